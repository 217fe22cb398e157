#pragma once
// What kxdinfo finds in a recording: the container, the recording's
// settings, its channels, header entries, text channels and events, and the
// problems an integrity check turns up. Built on the library's core; the
// report holds texts as UTF-8 (the library's bytes as kxd::TextToUtf8 reads them).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "KXDataReaderLib.h"
#include "api/KXRecording.h"
#include "repair/KXSalvage.h"

namespace kxdinfo {

// Notes are facts a healthy recording may have (a value never stored).
using Severity = kxd::Severity;

struct Problem {
    Severity severity;
    std::string where;
    std::string reason;
};

struct StreamInfo {
    std::string name;
    int64_t bytes = 0;  // as the directory entry promises them
    int64_t pages = 0;
    int32_t pageSize = 0;
    bool pageTable = false;
};

struct IntervalInfo {
    double start = 0;  // seconds
    double stop = 0;
    int64_t samples = 0;  // of the base rate
};

struct ChannelInfo {
    int32_t position = 0;  // in the channel list; -1 for text channels and header entries
    int32_t index = 0;     // in the setup: what the sample exports take
    std::string name, unit;
    std::string kind;      // sync, async, single, text, bit, CAN or array
    double rate = 0;       // samples per second; 0 for a single value
    int64_t samples = 0;   // -1 when they cannot be counted
    int32_t arraySize = 1;
};

struct EventInfo {
    std::string type;
    double time = 0;
    std::string text;
};

struct Report {
    std::string file;
    KXStatus status = kxOK;  // of the open
    std::string reason;      // why the open failed
    bool containerRead = false;
    int32_t formatVersion = 0;
    std::string headerText;
    std::vector<StreamInfo> streams;

    bool recordingRead = false;
    double sampleRate = 0, startTime = 0, duration = 0;
    int32_t storingType = 0;    // the library's: 0 standard, 1 reduced, 2 mixed
    int32_t headerStoring = 0;  // what the container's header text says, the same way
    int32_t blockSize = 0;
    std::vector<IntervalInfo> intervals;
    std::vector<int32_t> reducedLevels;
    std::vector<ChannelInfo> channels;
    std::vector<std::pair<std::string, std::string>> headerEntries;  // name, text
    std::vector<ChannelInfo> textChannels;
    int64_t eventCount = 0;
    std::map<std::string, int64_t> eventsByType;
    std::vector<EventInfo> events;  // listed, in stream order

    std::vector<Problem> problems;
    // For a file with an error: what a salvage (kxdrecover) would recover.
    std::optional<kxd::SalvageReport> salvage;

    // 0 opened without error, 1 opened with an error, 2 not opened.
    int ExitStatus() const;
};

// Opens, describes and checks one file. Never throws for a bad file.
Report Inspect(const std::string& path);

// A text of the recording (up to the first NUL) as UTF-8: its bytes where
// they are UTF-8, else read as Windows-1252.
std::string ToUtf8(const std::string& bytes);

// What a report prints; all by default. Events are the first five unless
// every one is asked for.
struct Sections {
    bool streams = true, channels = true, events = true, summary = true;
    bool allEvents = false;
};

// Plain aligned text for a terminal of 100 columns.
std::string TextReport(const Report& report, const Sections& sections);
// One JSON document (see the man page for its schema).
std::string JsonReport(const Report& report, const Sections& sections);

}  // namespace kxdinfo
