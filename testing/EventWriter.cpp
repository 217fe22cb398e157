/*
 * Serialises a list of event specs into one little-endian byte stream. Each record is its type, a
 * first section between 0x86 and 0x87 markers whose fields grow with the record version, an
 * optional trigger block, and for some types a second marked section. The marker and text helpers
 * append to the same growing buffer, so the order of calls is the layout.
 */
#include "EventWriter.h"

#include <algorithm>

namespace kxdtest {

namespace {

// The tag needs at least six characters; exactly six are copied, without the terminator.
void Marker(Bytes& out, uint8_t lead, const char* tag) {
    out.push_back(lead);
    out.insert(out.end(), tag, tag + 6);
}

// The prefix counts UTF-16 units, not bytes: "ab" writes 2, then four bytes, or two in the old
// layout, which keeps only low bytes.
void Text(Bytes& out, const std::u16string& text, bool oldLayout) {
    PutLE32(out, int32_t(text.size()));
    for (char16_t c : text) {
        out.push_back(uint8_t(c & 0xFF));
        if (!oldLayout) out.push_back(uint8_t(c >> 8));
    }
}

bool HasTriggerBlock(int32_t type) { return type == 1 || type == 3 || type == 11; }

}  // namespace

// Appends to recordEnds, without clearing it, the offset just past each record; the end code lies
// beyond the last.
Bytes EventStream(const EventStreamSpec& spec, std::vector<int64_t>* recordEnds) {
    Bytes out;
    PutLE32(out, spec.version);
    if (spec.version == 1) PutLE32(out, int32_t(spec.events.size()));
    for (const EventSpec& e : spec.events) {
        PutLE32(out, e.type);
        out.insert(out.end(), e.beforeStart.begin(), e.beforeStart.end());
        Marker(out, 0x86, "EventS");
        PutLE32(out, e.recordVersion);
        PutLE32(out, e.block);
        PutLE32(out, e.offset);
        PutLE32(out, 0);
        if (e.recordVersion >= 2) Text(out, e.text, spec.oldLayout);
        if (e.recordVersion >= 3) {
            PutLE32(out, int32_t(e.values.size()));
            for (int32_t v : e.values) PutLE32(out, v);
        }
        if (e.recordVersion >= 4) PutLE32(out, e.version4Value);
        out.insert(out.end(), e.beforeEnd.begin(), e.beforeEnd.end());
        Marker(out, 0x87, "EventS");

        // The presence byte is written even when no block follows.
        if (HasTriggerBlock(e.type) && e.recordVersion >= 5) {
            out.push_back(e.triggerBlock == 0 ? 0 : 1);
            if (e.triggerBlock != 0) {
                PutLE32(out, 7);
                out.push_back(2);
                if (e.triggerBlock == 1) {
                    out.push_back(3);  // three int16 channel numbers
                    for (int i = 0; i < 3; ++i) out.insert(out.end(), {uint8_t(i), 0});
                } else {
                    out.push_back(8);
                    out.push_back(2);  // two int32 channel numbers
                    PutLE32(out, 100);
                    PutLE32(out, 101);
                }
                PutLE32(out, 1);
                PutLE32(out, 2);
                PutLE64(out, 3);
                PutLE64(out, 4);
                PutLE32(out, 5);
                PutLE64(out, 6);
                PutLE32(out, 7);
            }
        }
        const char* second = e.type == 22 ? "VoiceS" : e.type == 21 ? "NoticS" : e.type == 24 ? "ModulS" : e.type == 25 ? "AlarmS" : nullptr;
        if (second == nullptr) {
            if (recordEnds) recordEnds->push_back(int64_t(out.size()));
            continue;
        }
        Marker(out, 0x86, second);
        PutLE32(out, 0);
        if (e.type == 22) {
            PutLE32(out, e.voiceLength);
            // A negative length is still written as given above, but the clamp keeps it from
            // becoming a huge size_t here.
            out.insert(out.end(), size_t(std::max(0, e.voiceLength)), uint8_t(0x86));  // looks like markers, is data
        } else {
            if (e.type == 25) out.push_back(e.alarmByte);
            Text(out, e.extraText, spec.oldLayout);
        }
        Marker(out, 0x87, second);
        if (recordEnds) recordEnds->push_back(int64_t(out.size()));
    }
    // The -1 stands where the next record's type would; version 1 has its count instead.
    if (spec.version >= 2 && spec.endCode) PutLE32(out, -1);
    return out;
}

// Sample 250 with blocks of 100 gives block 2, offset 50; blockSize must not be zero.
EventSpec EventAt(int32_t type, int64_t sample, int32_t blockSize) {
    EventSpec e;
    e.type = type;
    e.block = int32_t(sample / blockSize);
    e.offset = int32_t(sample % blockSize);
    return e;
}

}  // namespace kxdtest
