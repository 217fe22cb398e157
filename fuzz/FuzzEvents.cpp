// An event stream from anywhere: read into records, then every listed
// event's record, time and text, in both text layouts.

#include <cstddef>
#include <cstdint>
#include <string>

#include "MemoryStream.h"
#include "events/KXEvents.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (bool oldLayout : {false, true}) {
        kxd::CKXEventHelper events;
        events.oldEventLayout = oldLayout;
        kxdtest::MemoryStream stream(std::string(reinterpret_cast<const char*>(data), size));
        try {
            events.LoadEvents(stream);
        } catch (const kxd::CKXFailure&) {
            // The events read before the failure stay listed.
        }
        TKXEvent record;
        for (const kxd::CEventEntry* e : events.Listed()) {
            events.FillRecord(*e, record);
            events.EventTime(*e);
        }
    }
    return 0;
}
