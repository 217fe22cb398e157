#pragma once
// Writes event streams.

#include <cstdint>
#include <string>
#include <vector>

#include "ContainerWriter.h"

namespace kxdtest {

struct EventSpec {
    int32_t type = 1;
    int32_t block = 0;
    int32_t offset = 0;
    int32_t recordVersion = 2;
    std::u16string text;  // the event's own text (record version 2 and later)
    std::vector<int32_t> values;  // record version 3 and later
    int32_t version4Value = 0;
    std::u16string extraText;  // notice, module and alarm frames
    uint8_t alarmByte = 0;
    int32_t voiceLength = 0;  // bytes of the voice recording
    // Record version 5 of start, trigger and video start events: 0 an empty
    // trigger block, 1 a block with a short channel list, 2 with a long one.
    int triggerBlock = 0;
    Bytes beforeStart;  // between the type code and the start marker
    Bytes beforeEnd;    // between the base frame's last field and its end marker
};

struct EventStreamSpec {
    int32_t version = 2;
    bool oldLayout = false;  // texts as bytes instead of UTF-16
    bool endCode = true;     // version 2: finish with the code -1
    std::vector<EventSpec> events;
};

// recordEnds, when given, gets where each event's record ends in the stream.
Bytes EventStream(const EventStreamSpec& spec, std::vector<int64_t>* recordEnds = nullptr);

// An event at a sample position of a recording with the given block size.
EventSpec EventAt(int32_t type, int64_t sample, int32_t blockSize);

}  // namespace kxdtest
