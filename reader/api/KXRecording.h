#pragma once
// One open recording, for the tools built on the core (the inspector, the
// Python module, and whatever reads recordings beside the exports): each
// question about a recording has its answer here, worked out by the same
// engine classes the exports call, so no tool computes a channel's kind, rate
// or count for itself. Texts are the library's Windows-1252 bytes; the tools
// convert them.
//
// Not thread-safe: the streams' positions and the engine's caches are state.
// A caller with several threads holds one lock of its own around each call.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../engine/KXReduced.h"
#include "../engine/KXTrigger.h"
#include "KXDataReader.h"

namespace kxd {

enum class ChannelType : int32_t { Sync, Async, Single, Text };
const char* KindName(ChannelType kind);  // "sync", "async", "single", "text"
// "start", "stop", "keyboard", ... or "type N".
std::string EventTypeLabel(int32_t type);

struct ChannelDescription {
    int32_t index = 0;      // what the sample calls take
    int32_t position = -1;  // in the channel list; -1 for text channels
    std::string name, unit, description;  // as the channel records give them
    uint32_t color = 0;
    ChannelType kind = ChannelType::Sync;
    // How it is stored beyond its kind: "bit" (a line of a digital port),
    // "CAN" (a signal of a message), "array" (several values a sample), "".
    std::string form;
    int32_t arraySize = 1;
    // Samples per second of a synchronous channel: the base rate over its
    // divider; 0 for the others (see CKXRecording::Rate).
    double rate = 0;
};

struct IntervalSeconds {
    double start = 0, stop = 0;  // seconds
    int64_t samples = 0;         // of the base rate
};

struct EventDescription {
    int32_t type = 0;
    double time = 0;
    std::string text;  // what the event list gives
};

// Block statistics compared with the samples of their blocks.
struct StatisticsCheck {
    int64_t checked = 0;      // blocks compared (whole ones, with samples)
    int64_t disagreeing = 0;  // of them
    std::string first;        // the first that disagrees, in words
};

enum class Severity : int32_t { Note, Warning, Error };
struct RecordingProblem {
    Severity severity;
    std::string where;
    std::string reason;
};

class CKXRecording {
public:
    // Closes the file open before, if any. Throws CKXFailure with the
    // open's status and reason; what the open reached stays readable
    // through Reader() (an inspector shows it).
    void Open(const char* fileName);
    void Open(std::unique_ptr<CReadOnlyFile> file);
    bool IsOpen() const { return reader_.IsOpen(); }
    CKXDataReader& Reader() { return reader_; }

    const TKXFileInfo& Info() const { return info_; }
    // The library's storing type (KXGetStoringType).
    int32_t StoringType() { return reader_.Setup().DataStoreMode; }
    // How the header text says the file was stored.
    StoringKind Storing() { return reader_.Engine().Kind(); }
    int32_t BlockSize() { return reader_.Setup().BlockSize; }
    std::vector<IntervalSeconds> Intervals();
    // IB levels the file holds streams of.
    std::vector<int32_t> ReducedLevels();

    std::vector<ChannelDescription> Channels();      // in list order
    std::vector<ChannelDescription> TextChannels();  // not in the list
    ChannelDescription Describe(int32_t index, int32_t position = -1);
    // The channel of an index; throws std::out_of_range for none.
    const CKXChannel& Channel(int32_t index);

    // Samples per second: a synchronous channel's nominal rate; for an
    // asynchronous one (a text channel's too) the samples it holds over the
    // stored seconds, 0 without stored seconds; 0 for a single value. (The
    // trigger view's rate of an asynchronous channel is the setup's own count
    // over the stored seconds, which a derived channel may not have.)
    double Rate(int32_t index);
    // Samples of a channel (texts of a text channel; 0 for a single value
    // never stored); of one storing interval.
    int64_t SampleCount(int32_t index);
    int64_t SampleCount(int32_t index, size_t interval);
    // Whether a single-value channel holds a value: a recorder that never got
    // one marks it as not stored, which is a fact about the recording.
    bool ValueStored(int32_t index);
    // The first sample whose time is at or after t, searched among samples
    // from .. to - 1 (to -1: all); to when none is. Times rise with the
    // index, so a search reads a few samples (regular ones are found by
    // their spacing).
    int64_t FirstSampleAtOrAfter(int32_t index, double t, int64_t from = 0, int64_t to = -1);
    // Samples start .. start + count - 1: count * array size values and
    // count time stamps; any count (read in calls the engine can take).
    void ReadSamples(int32_t index, int64_t start, int64_t count, double* values, double* times);
    // Whether two channels' samples lie side by side in the recording's
    // blocks, numbered alike, so that ReadSideBySide reads them together.
    bool SideBySide(int32_t a, int32_t b);
    // The channels in groups that ReadSideBySide reads with profit: side by
    // side, their slices close enough together in a block that reading the
    // part holding them all costs less than reading each (a span of 4 KiB
    // at most, or no more than twice their bytes), 16 at most. Every index
    // is in one group; a channel read alone is a group of one.
    std::vector<std::vector<int32_t>> SideBySideGroups(const std::vector<int32_t>& indices);
    // Samples start .. start + count - 1 of channels that lie side by side
    // (each with the first SideBySide), each as ReadSamples gives it, the
    // part of a block holding all their slices read once: values[k] gets
    // channel k's count values, times the time stamps, the same for all.
    void ReadSideBySide(const std::vector<int32_t>& indices, int64_t start, int64_t count, double* const* values,
                        double* times);
    ReducedCountResult ReducedCount(int32_t index, int32_t level = CReducedReader::kChannelLevel);
    // Reduced records with every statistic in the channel's units, the RMS
    // too (the exports give it as stored for a channel without OrigScale).
    void ReadReduced(int32_t index, int64_t start, int64_t count, TKXReducedValue* records,
                     int32_t level = CReducedReader::kChannelLevel);
    // ReadReduced's records for what needs only their times and extremes (an
    // envelope): dTimeStamp, dMin and dMax as ReadReduced gives them, the
    // RMS left as stored (no square roots for nothing).
    void ReadBlockExtremes(int32_t index, int64_t start, int64_t count, TKXReducedValue* records,
                           int32_t level = CReducedReader::kChannelLevel);
    // The RMS of records the exports gave, in the channel's units.
    void ToPhysicalRms(int32_t index, TKXReducedValue* records, int64_t count);
    // A text channel's values (a text single value is one at time 0).
    std::vector<std::pair<double, std::string>> Texts(int32_t index);
    // Texts start .. start + count - 1 of them (within TextValuesCount).
    std::vector<std::pair<double, std::string>> Texts(int32_t index, int64_t start, int64_t count);
    // The listed events (the exports' list); with alarms, every event read.
    std::vector<EventDescription> Events(bool withAlarms = false);
    // Header entries: name and text as KXGetHeaderEntryTextF gives it. A
    // text that cannot be read throws, or is empty when asked to go on.
    std::vector<std::pair<std::string, std::string>> HeaderEntries(bool goOn = false);
    TriggerChannelInfo TriggerInfo(int32_t trigger, int32_t position);

    // A channel's block statistics against its samples, blocks spread over
    // the channel; whether they agree, found once per channel and kept: a
    // reader trusts the statistics only then (a recorder may fill a derived
    // channel's from another channel's).
    StatisticsCheck CheckStatistics(int32_t index, int64_t blocksToCheck = 24);
    bool StatisticsAgree(int32_t index);

    // The integrity check: every stream read once, every channel's first and
    // last value, the storing intervals and events, the reduced streams.
    // Facts about a healthy recording (a value never stored) are notes.
    std::vector<RecordingProblem> Check();

    // What envelopes keep of the open file between calls (KXEnvelope.cpp
    // alone knows what it holds); dropped when another file opens.
    struct EnvelopeMemory;
    std::shared_ptr<EnvelopeMemory>& EnvelopeMemo() { return envelopeMemo_; }

private:
    // The base rate over the channel's divider; 0 without a divider.
    double NominalRate(const CKXChannel& channel);

    TKXFileInfo info_{};
    CKXDataReader reader_;
    std::map<int32_t, bool> statisticsAgree_;  // of the open file, by channel
    std::shared_ptr<EnvelopeMemory> envelopeMemo_;
};

}  // namespace kxd
