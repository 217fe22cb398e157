#pragma once
// The data engine: which streams hold the recording's numbers, how the file
// was stored, and the storing intervals all sample positions are computed from.
//
// Streams (any may be absent):
//   "DBDATA"          synchronous samples, DB block after DB block
//   "DBASDAT0".."2"   asynchronous values and time stamps, by first IB level
//   "IBDATA0".."5"    IB blocks of level 0 to 5 (empty counts as absent)
//   "SVINFO"          per single-value channel: position and presence
//   "SVDATA2"         the single values

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "../container/KXMultiStreamFile.h"
#include "../events/KXEvents.h"
#include "../setup/KXXMLHelper.h"

namespace kxd {

enum StoringKind : int32_t { Standard = 0, Reduced = 1, Mixed = 2 };

// Where a read of an asynchronous channel stopped: the IB block it would
// have walked next, and how many samples of the channel lie before it. A
// later read from there on starts at that block instead of the first.
struct AsyncResume {
    size_t interval = 0;
    int64_t block = -1;  // -1: the interval's first block
    int64_t before = 0;
};

struct StoringInterval {
    int64_t startSample = 0;
    int64_t stopSample = 0;  // not stored itself
    int32_t startBlock = 0;
    int32_t startOffset = 0;
    int32_t stopBlock = 0;
    int32_t stopOffset = 0;
    int64_t firstStoredBlock = 0;  // among the DB blocks actually stored
    // The event records that open and close it, by their place in the list;
    // SIZE_MAX: none (storing from block 0 on, or never stopped).
    size_t startEvent = SIZE_MAX, stopEvent = SIZE_MAX;
};

// The storing intervals events make: a stop closes the interval opened by
// the latest start (or by block 0, offset 0 when none came first). Where
// storing never stopped, open (where given) gets the interval the last
// start opened, its stop left at its start; otherwise it is emptied.
std::vector<StoringInterval> FormIntervals(const std::vector<std::unique_ptr<CEventEntry>>& events, int64_t blockSize,
                                           std::optional<StoringInterval>* open = nullptr);

class CDataLoadEngine {
public:
    CDataLoadEngine(const CMultiStreamFile& container, const CKXXMLHelper& setup, const CKXEventHelper& events)
        : container_(container), setup_(setup), events_(events) {}
    virtual ~CDataLoadEngine() = default;

    void Prepare();
    double Duration() const;
    // Time of the last "storing stopped" event; -1 / SampleRate without one.
    double LastStopTime() const;
    // Back to the state of a new engine: the interval table, the caches and
    // the stream references (they point into the container's directory, which
    // the next open or close destroys) are dropped, the storing kind is
    // standard again.
    void Reset();

    static int64_t StreamLength(const CVirtualStream& stream) { return stream.Length(); }
    // Sample numbers covered by one IB block of level L; 1 below level 0.
    int32_t LevelSpan(int32_t level) const;

    StoringKind Kind() const { return kind_; }
    CVirtualStream* DBStream() const { return db_; }
    CVirtualStream* AsyncStream(int i) const { return async_[size_t(i)]; }
    CVirtualStream* IBStream(int level) const { return ib_[size_t(level)]; }
    CVirtualStream* SVInfoStream() const { return svInfo_; }
    CVirtualStream* SVDataStream() const { return svData_; }
    int32_t HighestIBLevel() const { return highestLevel_; }
    const std::vector<StoringInterval>& Intervals() const { return intervals_; }

    const CKXXMLHelper& Setup() const { return setup_; }
    const CMultiStreamFile& Container() const { return container_; }

    // Caches of asynchronous walks, so reading in chunks costs each block
    // once. Key: the channel and exactly the storing intervals walked (the
    // whole file, or the one interval of a trigger: a view of interval 0
    // alone starts where the whole file does, so the count is part of the
    // key). Values: where the walk's last read stopped, and the sample count.
    // Dropped by Reset, at every open and close.
    struct WalkKey {
        const void* channel;
        const StoringInterval* first;
        size_t intervals;
        bool operator<(const WalkKey& o) const {
            return std::tie(channel, first, intervals) < std::tie(o.channel, o.first, o.intervals);
        }
    };
    std::map<WalkKey, AsyncResume>& AsyncResumes() const { return asyncResumes_; }
    std::map<WalkKey, int64_t>& AsyncCounts() const { return asyncCounts_; }

    // Bytes of reduced streams read for block records, so the channels whose
    // records share the rows of one stream (every channel's record of a
    // block, side by side) read those rows once when they read the same
    // blocks one after another. Key: the stream and the position of the
    // window's first byte; a window holds the stream's bytes there, which do
    // not change while the file is open. The least recently used window
    // goes first; all go at Reset.
    struct RecordWindow {
        const CVirtualStream* stream = nullptr;
        int64_t at = 0;
        std::vector<uint8_t> bytes;
        uint64_t used = 0;
    };
    // The window holding count bytes of stream at pos, or null.
    const uint8_t* RecordBytes(const CVirtualStream* stream, int64_t pos, int64_t count) const;
    // Whether a window of stream ends at pos: a read from there reads on.
    bool ReadsOn(const CVirtualStream* stream, int64_t pos) const;
    // count bytes of stream at pos, which fill(destination) reads, in the
    // place of the least recently used window; a fill that throws leaves no
    // window.
    template <typename Fill>
    const uint8_t* ReadRecordWindow(const CVirtualStream* stream, int64_t pos, int64_t count, Fill&& fill) const {
        RecordWindow* oldest = &recordWindows_[0];
        for (RecordWindow& w : recordWindows_)
            if (w.used < oldest->used) oldest = &w;
        oldest->stream = nullptr;
        oldest->used = 0;
        oldest->at = pos;
        oldest->bytes.resize(size_t(count));
        fill(oldest->bytes.data());
        oldest->stream = stream;
        oldest->used = ++recordClock_;
        return oldest->bytes.data();
    }

private:
    const CMultiStreamFile& container_;
    const CKXXMLHelper& setup_;
    const CKXEventHelper& events_;

    StoringKind kind_ = Standard;
    CVirtualStream* db_ = nullptr;
    std::array<CVirtualStream*, 3> async_{};  // kAsyncValueStreams
    std::array<CVirtualStream*, kLevels> ib_{};
    CVirtualStream* svInfo_ = nullptr;
    CVirtualStream* svData_ = nullptr;
    int32_t highestLevel_ = 0;
    std::vector<StoringInterval> intervals_;
    mutable std::map<WalkKey, AsyncResume> asyncResumes_;
    mutable std::map<WalkKey, int64_t> asyncCounts_;
    static constexpr size_t kRecordWindows = 4;
    mutable std::array<RecordWindow, kRecordWindows> recordWindows_{};
    mutable uint64_t recordClock_ = 0;
};

}  // namespace kxd
