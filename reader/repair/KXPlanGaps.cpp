// Lost pages of the block streams as storing gaps, or ends.

#include "KXSalvager.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <set>
#include <tuple>

#include "../common/KXBytes.h"
#include "../common/KXRaise.h"
#include "../container/KXContainerImage.h"
#include "../container/KXMultiStreamFile.h"
#include "../engine/KXBlockLayout.h"
#include "../engine/KXDecode.h"
#include "../engine/KXSamples.h"
#include "../setup/KXChannelQueries.h"

namespace kxd::repair {

int BlockStreamLevel(const char* name) {
    int32_t level = -1;
    const StreamRole role = RoleOf(name, &level);
    return role == StreamRole::Samples ? -1 : role == StreamRole::Reduced ? level : -2;
}

// Streams a channel's own rows or values must not share a name with.
bool SystemStream(const char* name) { return RoleOf(name) != StreamRole::Other; }

bool SharedAsyncValues(const char* name) { return RoleOf(name) == StreamRole::AsyncValues; }

// The block streams and the shared streams of asynchronous values can do
// with holes: a hole in rows becomes a storing gap (GapsFor) or ends them
// where storing has to end (EndAtHole), values are read only where a block
// header points, and the blocks that point into a hole are dropped
// (TrimAsynchronous). So can the rows and the values channels keep in
// streams of their own, where each such stream has one layout: not named
// twice, not as rows and as values, not like a stream of the system.
bool CSalvager::SortStreams(CKXRecording& r, const std::vector<ChannelDescription>& channels) {
    const CDataLoadEngine& engine = r.Reader().Engine();
    const COnlineInfo* info = r.Reader().Setup().OnlineInfo.get();
    rows_.clear();
    values_.clear();
    rowsKnown_ = true;
    if (info != nullptr && engine.DBStream() != nullptr) rows_.push_back({kSampleStreamName, -1, 0, info->DBOffset});
    for (int level = 0; level < kLevels; ++level)
        if (info != nullptr && engine.IBStream(level) != nullptr)
            rows_.push_back({ReducedStreamName(level), level, 0, info->IBOffset[size_t(level)]});
    const size_t shared = rows_.size();
    try {
        std::set<const CKXChannel*> seen;
        for (const ChannelDescription& d : channels) {
            const CKXChannel& c = Storage(r.Channel(d.index));
            if (!HasOwnStreams(c) || !seen.insert(&c).second) continue;
            for (const OwnRows& own : OwnRowsOf(engine, c))
                if (own.stream != nullptr) rows_.push_back({own.stream->Name(), own.level, own.base, own.stride});
            if (c.Async)
                if (const CVirtualStream* values = engine.Container().FindStream(c.OfflineInfo->DBStreamName.c_str()))
                    values_.insert(values->Name());
        }
    } catch (const CSourceFailure&) {
        throw;  // the source failed, not the file
    } catch (const std::exception&) {
        rowsKnown_ = false;
    }
    std::set<std::string> named;
    for (size_t k = 0; k < rows_.size(); ++k)
        if (!named.insert(rows_[k].stream).second || values_.count(rows_[k].stream) || (k >= shared && SystemStream(rows_[k].stream.c_str())))
            rowsKnown_ = false;
    for (const std::string& name : values_)
        if (SystemStream(name.c_str())) rowsKnown_ = false;
    if (!rowsKnown_) {
        rows_.resize(shared);
        values_.clear();
    }
    bool ended = false;
    for (Walked& w : streams_) {
        if (w.hole.empty() || BlockStreamLevel(w.entry.name) >= -1 || SharedAsyncValues(w.entry.name) ||
            RowsOf(w) != nullptr || values_.count(w.entry.name))
            continue;
        EndAtHole(w);
        Report(w);
        ended = true;
    }
    return ended;
}

const Rows* CSalvager::RowsOf(const Walked& w) const {
    for (const Rows& x : rows_)
        if (x.stream == w.entry.name) return &x;
    return nullptr;
}

bool CSalvager::IsRows(const Walked& w) const { return BlockStreamLevel(w.entry.name) >= -1 || RowsOf(w) != nullptr; }

// A lost page in the middle of rows takes with it the blocks whose rows
// touch it, in every stream of rows alike: DBDATA, each IB level and the
// channels' own rows are numbered by the stored blocks, so leaving those
// blocks out of all of them and stopping storing around them keeps every
// later block where it was in time. A level's record covers several blocks,
// so a gap in it is whole records, and a gap elsewhere must be widened to
// whole records of every level kept, lest one cover blocks on both sides.
// Samples come first: the rows of samples and of asynchronous block headers
// are kept, and a level of reduced values only where keeping it costs no
// block more; else it is left out of the repair (leftOut), whose finer
// levels still give an overview. That needs standard storing, streams of
// rows of one layout each, and gaps of whole blocks of storing intervals
// whose start offset every rate divider divides; a gap may take an
// interval's first or last blocks, or all of them, but no block's row that
// two intervals share.
bool CSalvager::GapsFor(CKXRecording& r, const CKXEventHelper& events, int64_t blockSize, GapPlan& result) const {
    const CDataLoadEngine& engine = r.Reader().Engine();
    const COnlineInfo* info = r.Reader().Setup().OnlineInfo.get();
    // In mixed storing the levels hold every block of the acquisition, stored
    // or not: only the rows of samples are numbered by the stored blocks, and
    // a level with a hole ends there.
    const bool mixed = engine.Kind() == Mixed;
    if (!rowsKnown_ || (engine.Kind() != Standard && !mixed) || info == nullptr || info->DBOffset <= 0 ||
        engine.DBStream() == nullptr)
        return false;
    // A divided rate's samples lie at the interval's start offset plus
    // multiples of its divider. Storing that stops and starts again at the
    // edges of blocks keeps them in their places only where every divider
    // divides that offset: else a sample either side would move or be read
    // from a block left out.
    int64_t dividers = 1;
    std::set<std::string> headers;  // rows holding asynchronous block headers
    try {
        std::vector<ChannelDescription> channels = r.Channels();
        for (const ChannelDescription& d : r.TextChannels()) channels.push_back(d);
        for (const ChannelDescription& d : channels) {
            const CKXChannel& c = Storage(r.Channel(d.index));
            if (c.SingleValue) continue;
            if (!c.Async) {
                const int64_t div = c.SRDiv;
                if (div <= 0 || blockSize % div != 0) return false;
                dividers = std::lcm(dividers, div);
                continue;
            }
            // A channel whose records have no place reads nothing anyway.
            try {
                const int32_t level = c.StoredFirstAsyncIBLevel;
                if (level < 0 || level >= kLevels) continue;
                const IBRecords place = IBRecordsOf(engine, c, level, ReducedSize(c) + kAsyncHeaderBytes);
                if (place.stream != nullptr) headers.insert(place.stream->Name());
            } catch (const CSourceFailure&) {
                throw;
            } catch (const std::exception&) {
            }
        }
    } catch (const CSourceFailure&) {
        throw;  // the source failed, not the file
    } catch (const std::exception&) {
        return false;
    }
    // Blocks a row of each stream of rows holds.
    std::map<std::string, int64_t> perRow;
    for (const Rows& x : rows_) {
        if (x.stride <= 0) return false;
        if (x.level < 0) {
            perRow[x.stream] = 1;
            continue;
        }
        const int64_t span = engine.LevelSpan(x.level);
        if (span <= 0 || span % blockSize != 0) return false;
        perRow[x.stream] = span / blockSize;
    }
    // The stored blocks whose rows touch a lost page, by stream.
    std::map<std::string, std::vector<std::pair<int64_t, int64_t>>> lostOf;
    for (const Walked& w : streams_) {
        if (w.hole.empty() || !IsRows(w)) continue;
        const Rows* x = RowsOf(w);
        if (x == nullptr) return false;  // a level the reader does not read
        const int64_t blocks = perRow.at(x->stream);
        const int64_t page = w.entry.PageDataSize;
        for (size_t k = 0; k < w.pages.size(); ++k) {
            if (w.pages[k] >= 0) continue;
            const int64_t a = int64_t(k) * page, b = a + page;
            if (b <= x->base) return false;  // the bytes before the rows
            int64_t from = 0, to = 0;
            // A setup whose rows and levels no recording has gives no gap.
            if (__builtin_mul_overflow((std::max(a, x->base) - x->base) / x->stride, blocks, &from) ||
                __builtin_mul_overflow((b - x->base + x->stride - 1) / x->stride, blocks, &to) ||
                to > std::numeric_limits<int32_t>::max())
                return false;
            lostOf[x->stream].push_back({from, to});
        }
    }
    // The intervals, as the reader forms them from the events: blocks whole
    // ones from the start block on, the stop block's left out.
    std::optional<StoringInterval> open;
    std::vector<StoringInterval> intervals = FormIntervals(events.events, blockSize, &open);
    if (open) {  // storing that never stopped
        open->stopBlock = std::numeric_limits<int32_t>::max() / 2;
        open->stopEvent = events.events.size();
        intervals.push_back(*open);
    }
    const int64_t stored = CDataLoadEngine::StreamLength(*engine.DBStream()) / info->DBOffset;
    // The gaps that keeping the rows named needs, in whole records of unit
    // blocks; none where one of them would not lie inside an interval.
    const auto plan = [&](const std::vector<const Rows*>& kept, int64_t unit) -> std::optional<std::vector<Gap>> {
        std::vector<std::pair<int64_t, int64_t>> lost;
        for (const Rows* x : kept)
            if (const auto holes = lostOf.find(x->stream); holes != lostOf.end())
                for (const auto& [from, to] : holes->second) lost.push_back({from / unit * unit, (to + unit - 1) / unit * unit});
        std::sort(lost.begin(), lost.end());
        std::vector<std::pair<int64_t, int64_t>> merged;
        for (const auto& blocks : lost) {
            if (!merged.empty() && blocks.first <= merged.back().second) merged.back().second = std::max(merged.back().second, blocks.second);
            else merged.push_back(blocks);
        }
        // Each interval's part of the blocks lost: a stop where it starts and
        // a start where it ends; at an edge of the interval its own start
        // moves to the next block's start, or its stop to the gap's. Rows
        // two intervals share (a stop inside a block numbers that block
        // like the next interval's first) make no gap.
        std::vector<Gap> planned;
        for (const auto& [from, to] : merged) {
            // Rows past the last the streams hold are a cut, not a gap.
            if (to >= stored) return std::nullopt;
            int64_t covered = from;
            for (const StoringInterval& iv : intervals) {
                const int64_t first = iv.firstStoredBlock;
                const int64_t rows = int64_t(iv.stopBlock) - iv.startBlock + (iv.stopOffset > 0 ? 1 : 0);
                const int64_t a = std::max(from, first), b = std::min(to, first + rows);
                if (a >= b) continue;
                if (a != covered) return std::nullopt;  // rows of no interval, or of two
                // A stop inside a block shares that block's row with the next
                // interval (which the check above refuses): the stop stays.
                if ((b == first + rows && iv.stopOffset != 0) || iv.startOffset % dividers != 0) return std::nullopt;
                // Its stop and start are events of 32-bit block numbers.
                if (iv.startBlock + (b - first) > std::numeric_limits<int32_t>::max() / 2) return std::nullopt;
                // An edge moves a record the interval has.
                if ((a == first && iv.startEvent >= events.events.size()) || (b == first + rows && iv.stopEvent >= events.events.size()))
                    return std::nullopt;
                planned.push_back({a, b, iv.startBlock, first, iv.startEvent, iv.stopEvent, a == first, b == first + rows});
                covered = b;
            }
            if (covered != to) return std::nullopt;
        }
        // Leaving the gap's rows out moves every later row down, and its
        // stop and start make the reader number every later interval's rows
        // that much lower: they agree only where each interval before the
        // gap's has its rows before the gap and each after it after. (A
        // start that follows a start without a stop numbers its interval's
        // rows from before the rows of the interval it replaced.)
        for (const Gap& g : planned) {
            bool passed = false;  // the gap's own interval
            for (const StoringInterval& iv : intervals) {
                if (iv.startEvent == g.opening && iv.stopEvent == g.closing) {
                    passed = true;
                    continue;
                }
                const int64_t rows = int64_t(iv.stopBlock) - iv.startBlock + (iv.stopOffset > 0 ? 1 : 0);
                if (passed ? iv.firstStoredBlock < g.to : iv.firstStoredBlock + std::max<int64_t>(0, rows) > g.from)
                    return std::nullopt;
            }
        }
        return planned;
    };
    // Samples and headers first, then the levels from the finest on.
    std::vector<const Rows*> kept, optional;
    int64_t unit = 1;
    for (const Rows& x : rows_) {
        if (mixed && x.level >= 0) {
            if (lostOf.count(x.stream)) result.ended.insert(x.stream);
        } else if (x.level < 0 || headers.count(x.stream)) {
            kept.push_back(&x);
            unit = std::max(unit, perRow.at(x.stream));
        } else {
            optional.push_back(&x);
        }
    }
    std::stable_sort(optional.begin(), optional.end(),
                     [&](const Rows* a, const Rows* b) { return perRow.at(a->stream) < perRow.at(b->stream); });
    const std::optional<std::vector<Gap>> needed = plan(kept, unit);
    if (!needed) return false;
    const auto sameBlocks = [](const std::vector<Gap>& a, const std::vector<Gap>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                          [](const Gap& x, const Gap& y) { return x.from == y.from && x.to == y.to; });
    };
    for (const Rows* x : optional) {
        kept.push_back(x);
        const int64_t wider = std::max(unit, perRow.at(x->stream));
        const std::optional<std::vector<Gap>> with = plan(kept, wider);
        if (with && sameBlocks(*with, *needed)) {
            unit = wider;
        } else {
            kept.pop_back();
            result.leftOut.insert(x->stream);
        }
    }
    result.gaps = *needed;
    for (const Rows* x : kept) result.gapped.insert(x->stream);
    return !result.gaps.empty() || !result.leftOut.empty() || !result.ended.empty();
}

void CSalvager::Drop(CKXRecording& r, int64_t blockSize, const GapPlan& plan) {
    const std::vector<Gap>& gaps = plan.gaps;
    const CDataLoadEngine& engine = r.Reader().Engine();
    const double rate = r.Reader().Setup().SampleRate;
    std::string said;
    for (const Gap& g : gaps) {
        const double from = double((g.startBlock + g.from - g.firstStored) * blockSize) / rate;
        const double to = double((g.startBlock + g.to - g.firstStored) * blockSize) / rate;
        said += std::string(said.empty() ? "" : ", ") + "blocks " + std::to_string(g.from) + " to " +
                std::to_string(g.to - 1) + " (" + Seconds(from) + " to " + Seconds(to) + " s)";
    }
    for (Walked& w : streams_) {
        const Rows* x = RowsOf(w);
        if (x == nullptr) continue;
        const int64_t blocks = x->level < 0 ? 1 : engine.LevelSpan(x->level) / blockSize;
        if (plan.ended.count(x->stream)) {
            EndAtHole(w);
            continue;
        }
        if (plan.leftOut.count(x->stream)) {
            // An empty stream of a level reads as no level.
            w.dropped = {{0, w.bytes}};
            Lay(w);
            const std::string why = "left out of the repair, reduced values only (" +
                                    (blocks == 1 ? std::string("a record a block") : "a record of " + std::to_string(blocks) + " blocks") +
                                    "): ";
            if (w.hole.empty()) w.loss = why + "its records would lie across the gap in storing, " + said;
            else w.gap = why + "a gap for them would cost blocks of samples";
            continue;
        }
        if (x->stride <= 0 || blocks <= 0 || !plan.gapped.count(x->stream)) continue;
        for (const Gap& g : gaps) {
            // Gaps lie within the blocks DBDATA holds; a stream of rows may
            // hold fewer.
            int64_t a = 0, b = 0;
            if (__builtin_mul_overflow(g.from / blocks, x->stride, &a) || __builtin_add_overflow(a, x->base, &a)) a = w.bytes;
            if (__builtin_mul_overflow(g.to / blocks, x->stride, &b) || __builtin_add_overflow(b, x->base, &b)) b = w.bytes;
            a = std::min(w.bytes, a);
            b = std::min(w.bytes, b);
            if (a < b) w.dropped.push_back({a, b});
        }
        Lay(w);
        if (w.hole.empty()) continue;
        w.gap = "left out with their blocks in every block stream, a gap in storing: " + said;
    }
}

void CSalvager::EndAtHole(Walked& w) const {
    const auto first = std::find(w.pages.begin(), w.pages.end(), -1);
    w.pages.erase(first, w.pages.end());
    w.relinked.erase(std::remove_if(w.relinked.begin(), w.relinked.end(), [&w](int64_t k) { return k >= int64_t(w.pages.size()); }),
                     w.relinked.end());
    w.bytes = int64_t(w.pages.size()) * w.entry.PageDataSize;
    w.loss = w.hole;
    w.hole.clear();
    Lay(w);
}


bool CSalvager::PlanGaps() {
    // Holes in the rows: storing gaps where they can be, else the streams
    // end at them. Either way the recording is opened again as the repair
    // now holds it; what it promised is the file's, from above.
    if (std::any_of(streams_.begin(), streams_.end(), [this](const Walked& w) { return !w.hole.empty() && IsRows(w); })) {
        GapPlan gapPlan;
        if (GapsFor(first_, parsed_, blockSize_, gapPlan)) {
            Drop(first_, blockSize_, gapPlan);
            const std::vector<Gap>& gaps = gapPlan.gaps;
            // A stop where each gap starts, a start where it ends, among the
            // interval's records by their positions.
            // At an edge of the interval its own record moves instead, and
            // an interval whose blocks all go loses both.
            EventPlan gapped;
            std::set<size_t> gone;
            std::vector<std::pair<size_t, std::vector<uint8_t>>> before;  // by the record they come before
            for (const Gap& g : gaps) {
                const int64_t stop = g.startBlock + (g.from - g.firstStored), start = g.startBlock + (g.to - g.firstStored);
                if (g.first && g.last) {
                    gone.insert(g.opening);
                    gone.insert(g.closing);
                } else if (g.first) {
                    gapped.moved[g.opening] = {int32_t(start), 0};
                } else if (g.last) {
                    gapped.moved[g.closing] = {int32_t(stop), 0};
                } else {
                    size_t at = g.opening == SIZE_MAX ? 0 : g.opening + 1;
                    for (const auto& [block, type] : {std::pair{stop, kStopEvent}, std::pair{start, kStartEvent}}) {
                        while (at < g.closing && Position(*parsed_.events[at]) < block * blockSize_) ++at;
                        before.push_back({at, PlainEventRecord(type, recordVersion_, int32_t(block), 0)});
                    }
                }
                gaps_.push_back({double(stop * blockSize_) / rate_, double(start * blockSize_) / rate_});
            }
            for (size_t r = 0; r < parsed_.events.size(); ++r)
                if (!gone.count(r)) gapped.records.push_back(r);
            for (auto& [r, bytes] : before)
                gapped.inserted.push_back(
                    {size_t(std::lower_bound(gapped.records.begin(), gapped.records.end(), r) - gapped.records.begin()), std::move(bytes)});
            events_ = Compose(gapped);
            ParseEvents();
            plan_ = EventPlan{};
            for (size_t r = 0; r < parsed_.events.size(); ++r) plan_.records.push_back(r);
        } else {
            for (Walked& w : streams_)
                if (!w.hole.empty() && IsRows(w)) EndAtHole(w);
        }
        for (const Walked& w : streams_)
            if (IsRows(w)) Report(w);
        try {
            first_.Open(Image(Compose(plan_)));
        } catch (const CKXFailure& failure) {
            Fail(failure.Reason());
            return false;
        }
    }
    return true;
}

}  // namespace kxd::repair
