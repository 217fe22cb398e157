/*
 * Builds the numbered stream names and maps a name back to its role, trying the fixed names first
 * and then each numbered one, so both directions share one spelling.
 */
#include "KXStreamNames.h"

#include <cstring>

#include "../setup/KXChannel.h"

namespace kxd {

std::string ReducedStreamName(int32_t level) { return "IBDATA" + std::to_string(level); }

std::string AsyncValueStreamName(int32_t level) { return "DBASDAT" + std::to_string(level); }

StreamRole RoleOf(const char* name, int32_t* level) {
    if (level != nullptr) *level = -1;
    // Nine characters take in the terminator of an eight-character name, so the match is exact:
    // "SETUP" differs from "SETUP_" at the sixth character. A shorter limit such as five would
    // confuse the two.
    const auto is = [name](const char* other) { return std::strncmp(name, other, 9) == 0; };
    for (const char* setup : kSetupStreamNames)
        if (is(setup)) return StreamRole::Setup;
    for (const char* events : kEventStreamNames)
        if (is(events)) return StreamRole::Events;
    if (is(kSampleStreamName)) return StreamRole::Samples;
    if (is(kSingleInfoStreamName)) return StreamRole::SingleInfo;
    if (is(kSingleDataStreamName)) return StreamRole::SingleData;
    if (is(kPageTableStreamName)) return StreamRole::PageTable;
    // "IBDATA3" matches at k = 3 and reports level 3; a number past the last level falls through
    // to Other.
    for (int32_t k = 0; k < kLevels; ++k)
        if (is(ReducedStreamName(k).c_str())) {
            if (level != nullptr) *level = k;
            return StreamRole::Reduced;
        }
    for (int32_t k = 0; k < kAsyncValueStreams; ++k)
        if (is(AsyncValueStreamName(k).c_str())) {
            if (level != nullptr) *level = k;
            return StreamRole::AsyncValues;
        }
    return StreamRole::Other;
}

}  // namespace kxd
