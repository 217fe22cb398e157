/*
 * Looks up the recording's streams, tells the storing kind from the header text, and turns start
 * and stop events into the intervals and durations other code works with. Prepare fills this state
 * and needs the container, setup and events loaded before it; the const methods then read it until
 * Reset drops it. Beside it stands a small cache of record windows, which RecordBytes and ReadsOn
 * search and whose clock tells which window was used last.
 */
#include "KXDataLoadEngine.h"

#include <string>

#include "KXStreamNames.h"

namespace kxd {

void CDataLoadEngine::Reset() {
    kind_ = Standard;
    intervals_.clear();
    asyncResumes_.clear();
    asyncCounts_.clear();
    // The clock is left running: emptied windows have a used of 0 and so are refilled before any
    // window stamped by it.
    recordWindows_ = {};
    db_ = nullptr;
    async_.fill(nullptr);
    ib_.fill(nullptr);
    svInfo_ = nullptr;
    svData_ = nullptr;
    highestLevel_ = 0;
}

// The pointer leads into the window's own buffer and holds only until that window is refilled or
// reset.
const uint8_t* CDataLoadEngine::RecordBytes(const CVirtualStream* stream, int64_t pos, int64_t count) const {
    // A window of 100 bytes at 1000 serves 40 bytes at 1060 (60 <= 60) but not at 1061. The null
    // test keeps emptied windows from matching a null stream.
    for (RecordWindow& w : recordWindows_)
        if (w.stream == stream && w.stream != nullptr && pos >= w.at && pos - w.at <= int64_t(w.bytes.size()) - count) {
            // A hit counts as a use and so puts off the window's turn to be overwritten.
            w.used = ++recordClock_;
            return w.bytes.data() + (pos - w.at);
        }
    return nullptr;
}

bool CDataLoadEngine::ReadsOn(const CVirtualStream* stream, int64_t pos) const {
    for (const RecordWindow& w : recordWindows_)
        if (w.stream == stream && w.stream != nullptr && w.at + int64_t(w.bytes.size()) == pos) return true;
    return false;
}

int32_t CDataLoadEngine::LevelSpan(int32_t level) const {
    if (level < 0) return 1;
    // 32-bit products, as the file's own arithmetic; formed without overflow.
    uint32_t span = 1;
    // Each level multiplies the one below it: factors 10, 4 and 5 make a block of level 2 span 200
    // samples.
    for (int32_t k = 0; k <= level && k < kLevels; ++k) span *= uint32_t(setup_.LevelFactors[size_t(k)]);
    return int32_t(span);
}

void CDataLoadEngine::Prepare() {
    db_ = container_.FindStream(kSampleStreamName);
    for (int i = 0; i < kAsyncValueStreams; ++i) async_[size_t(i)] = container_.FindStream(AsyncValueStreamName(i).c_str());
    highestLevel_ = 0;
    for (int i = 0; i < kLevels; ++i) {
        CVirtualStream* s = container_.FindStream(ReducedStreamName(i).c_str());
        if (s != nullptr && StreamLength(*s) <= 0) s = nullptr;
        ib_[size_t(i)] = s;
        // Levels may have gaps. The highest one present wins, and 0 also stands for none, so the
        // stream itself still has to be tested.
        if (s != nullptr) highestLevel_ = i;
    }
    svInfo_ = container_.FindStream(kSingleInfoStreamName);
    svData_ = container_.FindStream(kSingleDataStreamName);

    const char* header = container_.HeaderText();
    // "mixed" is looked for first, so a header with both words counts as mixed.
    kind_ = FindText("mixed", header) >= 0 ? Mixed : FindText("reduced", header) >= 0 ? Reduced : Standard;

    intervals_ = FormIntervals(events_.events, events_.blockSize);
}

std::vector<StoringInterval> FormIntervals(const std::vector<std::unique_ptr<CEventEntry>>& events, int64_t blockSize,
                                           std::optional<StoringInterval>* open) {
    std::vector<StoringInterval> intervals;
    int64_t skipped = 0;
    int64_t lastStop = 0;
    StoringInterval next;  // the one the latest start opened
    bool opened = false;
    for (size_t k = 0; k < events.size(); ++k) {
        const CEventEntry& event = *events[k];
        if (event.eventType == kStartEvent) {
            next = StoringInterval{};
            next.startBlock = event.block;
            next.startOffset = event.offset;
            next.startSample = event.block * blockSize + event.offset;
            next.startEvent = k;
            // Block numbers count the time not stored as well, so the gaps are summed and taken
            // off. After a stop in block 5, a start in block 8 adds 3 and, with no earlier gap,
            // gets firstStoredBlock 8 - 3 = 5. A start in the block of the last stop adds nothing.
            const int64_t gap = int64_t(event.block) - lastStop;
            if (gap > 0) skipped += gap;
            next.firstStoredBlock = event.block - skipped;
            opened = true;
        } else if (event.eventType == kStopEvent) {
            StoringInterval interval = next;
            interval.stopSample = event.block * blockSize + event.offset;
            interval.stopBlock = event.block;
            interval.stopOffset = event.offset;
            interval.stopEvent = k;
            intervals.push_back(interval);
            lastStop = event.block;
            opened = false;
        }
    }
    if (open != nullptr) {
        open->reset();
        if (opened) {
            next.stopSample = next.startSample;
            next.stopBlock = next.startBlock;
            next.stopOffset = next.startOffset;
            *open = next;
        }
    }
    return intervals;
}

double CDataLoadEngine::Duration() const {
    const double sampleRate = setup_.SampleRate;
    if (kind_ == Mixed) {
        // Mixed files are measured by the blocks of one reduced stream, two levels below the
        // highest or level 0: with levels up to 4, 30 blocks of level 2 spanning 200 samples each
        // at 1000 samples per second give 6 seconds. A block cut short at the end is not counted.
        const int32_t level = highestLevel_ >= 2 ? highestLevel_ - 2 : 0;
        CVirtualStream* stream = ib_[size_t(level)];
        if (stream == nullptr || !setup_.OnlineInfo) return -1.0;
        const int32_t blockLength = setup_.OnlineInfo->IBOffset[size_t(level)];
        // Without a block length there is no number of blocks to count.
        if (blockLength <= 0) return -1.0;
        const int64_t blocks = StreamLength(*stream) / blockLength;
        return double(blocks) / sampleRate * double(LevelSpan(level));
    }
    return LastStopTime();
}

double CDataLoadEngine::LastStopTime() const {
    // Going backwards finds the last stop in list order. A stop in block 3 at offset 50, with
    // blocks of 100 samples at 1000 per second, gives 0.35 seconds.
    for (auto it = events_.events.rbegin(); it != events_.events.rend(); ++it) {
        if ((*it)->eventType != kStopEvent) continue;
        return double(int64_t((*it)->block) * events_.blockSize + (*it)->offset) / setup_.SampleRate;
    }
    return -1.0 / setup_.SampleRate;
}

}  // namespace kxd
