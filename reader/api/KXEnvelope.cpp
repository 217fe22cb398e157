#include "KXEnvelope.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

#include "../engine/KXSamples.h"

namespace kxd {

namespace {

// A column of at most this many blocks' worth of samples reads them all:
// finding its whole blocks and the samples around them costs about as much.
constexpr int64_t kRawBlocks = 3;
// Samples read in one call.
constexpr int64_t kChunk = int64_t(1) << 16;
// Block records read in one call.
constexpr int64_t kRecordChunk = 512;
// Columns each envelope computes before the next channel's take their turn.
constexpr int32_t kColumnsATurn = 4;
// Samples a turn's raw columns read at least.
constexpr int64_t kTurnSamples = 1024;

// Samples a read of channels side by side takes at most, and the reads a
// group keeps for its other members (a turn's columns each read a few).
constexpr int64_t kSideBySideSamples = 2048;
constexpr size_t kSideBySideReads = 16;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Block records summed up in groups of kGroup: where a column covers a
// group whose blocks make one run of whole blocks, the group's extremes
// stand for its records, so a column of many blocks reads only the records
// at its edges. A chunk's groups are summed up when its records are read
// whole, and kept for the open file, by channel: a view asked again after
// a zoom (the full length above all) reads only its columns' edges.
constexpr int64_t kGroup = 8;
constexpr int64_t kChunkGroups = kRecordChunk / kGroup;
static_assert(kRecordChunk % kGroup == 0);
// Columns of at least this many blocks take groups (and read only a group's
// records at their edges); narrower ones read whole chunks.
constexpr double kGroupColumns = 2.0 * double(kGroup);

struct BlockGroup {
    double min, max;
    double start, end;  // of its first block and its last; start NaN: not one run of whole blocks
};
using ChunkGroups = std::array<BlockGroup, size_t(kChunkGroups)>;
// The groups a recording keeps at most (4 bytes a block record, so 4
// million records: 16 channels of a recording of 4 hours at blocks of 0.1 s);
// when they are full they are dropped, and the views after that sum up what
// they read again.
constexpr size_t kMemoChunks = (size_t(16) << 20) / sizeof(ChunkGroups);

}  // namespace

struct CKXRecording::EnvelopeMemory {
    // By channel, by chunk of records: its groups, null before it is summed up.
    std::map<int32_t, std::vector<std::unique_ptr<ChunkGroups>>> channels;
    size_t chunks = 0;
};

namespace {

// Channels whose envelopes read the same samples at the same places, and
// whose slices lie side by side in the blocks: the first of them to want
// samples reads them for all, and the others find them here.
class CSideBySide {
public:
    CSideBySide(CKXRecording& recording, std::vector<int32_t> indices) : rec_(recording), indices_(std::move(indices)) {}

    // Member k's samples from at on, up to n (kSideBySideSamples at most),
    // into values and times; how many.
    int64_t Fetch(size_t k, int64_t at, int64_t n, std::vector<double>& values, std::vector<double>& times) {
        n = std::min(n, kSideBySideSamples);
        const Read* held = nullptr;
        for (const Read& r : reads_)
            if (r.count > 0 && at >= r.from && at < r.from + r.count) held = &r;
        if (held == nullptr) {
            Read& r = reads_[next_++ % kSideBySideReads];
            r.count = 0;  // until the read has succeeded
            r.values.resize(size_t(n) * indices_.size());
            r.times.resize(size_t(n));
            std::vector<double*> into;
            for (size_t m = 0; m < indices_.size(); ++m) into.push_back(r.values.data() + m * size_t(n));
            rec_.ReadSideBySide(indices_, at, n, into.data(), r.times.data());
            r.from = at;
            r.count = n;
            held = &r;
        }
        const int64_t got = std::min(n, held->from + held->count - at);
        const size_t i0 = size_t(at - held->from);
        const double* v = held->values.data() + k * size_t(held->count) + i0;
        values.assign(v, v + got);
        times.assign(held->times.begin() + std::ptrdiff_t(i0), held->times.begin() + std::ptrdiff_t(i0 + size_t(got)));
        return got;
    }

private:
    struct Read {
        int64_t from = 0, count = 0;
        std::vector<double> values;  // member m's at m * count
        std::vector<double> times;
    };
    CKXRecording& rec_;
    const std::vector<int32_t> indices_;
    Read reads_[kSideBySideReads];
    size_t next_ = 0;
};

void Take(double& min, double& max, double low, double high) {
    // NaN values (a float channel may hold them) take no part in the extremes.
    if (!std::isnan(low)) min = std::isnan(min) ? low : std::min(min, low);
    if (!std::isnan(high)) max = std::isnan(max) ? high : std::max(max, high);
}
void Take(EnvelopeColumn& column, double low, double high) { Take(column.min, column.max, low, high); }

class CEnvelope {
public:
    // Of columns [j0, j1) of n.
    CEnvelope(CKXRecording& recording, int32_t index, double t0, double t1, int32_t n, int32_t j0, int32_t j1,
              int32_t element, const std::function<bool()>& cancelled)
        : rec_(recording), index_(index), t0_(t0), t1_(t1), n_(n), j0_(j0), j1_(j1), element_(element),
          cancelled_(cancelled) {}

    // What the columns need: the samples at their edges, whether blocks
    // stand for samples. A recording of blocks only is done here.
    void Start() {
        const CKXChannel& c = rec_.Channel(index_);
        if (c.IsText) throw std::invalid_argument("a text channel has no envelope");
        width_ = std::max(1, ArraySize(c));
        if (element_ < 0 || element_ >= width_)
            throw std::invalid_argument("element " + std::to_string(element_) + " of an array of " + std::to_string(width_));
        if (n_ < 1) throw std::invalid_argument("an envelope needs at least one column");
        if (j0_ < 0 || j1_ > n_ || j0_ > j1_)
            throw std::invalid_argument("columns " + std::to_string(j0_) + " to " + std::to_string(j1_) + " of " +
                                        std::to_string(n_));
        if (!(t1_ > t0_)) throw std::invalid_argument("an envelope's end must lie after its start");
        columns_.assign(size_t(n_), EnvelopeColumn{kNaN, kNaN, kNaN, kNaN, 0});
        samples_ = rec_.SampleCount(index_);
        if (samples_ == 0) {
            if (rec_.Storing() == Reduced) BlocksOnly();
            return;
        }
        StartSamples();
    }

    std::vector<EnvelopeColumn> Result() { return std::move(columns_); }

    // Whether this envelope reads its samples where other's does: the same
    // columns' samples, and blocks that stand for them alike.
    bool ReadsLike(const CEnvelope& other) const {
        return !at_.empty() && width_ == 1 && other.width_ == 1 && at_ == other.at_ && useBlocks_ == other.useBlocks_ &&
               perBlock_ == other.perBlock_ && blockCount_ == other.blockCount_ && samples_ == other.samples_;
    }
    bool ReadsSamples() const { return !at_.empty() && width_ == 1; }
    int32_t Index() const { return index_; }
    void ReadBeside(std::shared_ptr<CSideBySide> group, size_t member) {
        group_ = std::move(group);
        member_ = member;
    }

    // Columns [j0, j1), after those before j0.
    void Columns(int32_t j0, int32_t j1) {
        if (!at_.empty()) FromSamples(j0, j1);
    }

private:
    // Computed one way wherever it is needed, so columns meet exactly.
    double Edge(int32_t j) const { return j == n_ ? t1_ : t0_ + (t1_ - t0_) * double(j) / double(n_); }

    void StartSamples() {
        std::vector<int64_t>& at = at_;
        at.assign(size_t(n_) + 1, 0);  // the part's edges: the other columns are not looked at
        int64_t from = 0;
        for (int32_t j = j0_; j <= j1_; ++j) at[size_t(j)] = from = rec_.FirstSampleAtOrAfter(index_, Edge(j), from, samples_);
        // Block statistics stand for samples only where they agree with them.
        useBlocks_ = width_ == 1 && rec_.StatisticsAgree(index_);
        if (useBlocks_) {
            const ReducedCountResult blocks = rec_.ReducedCount(index_);
            blockCount_ = blocks.count;
            blockDuration_ = blocks.blockDuration;
            intervals_ = rec_.Intervals();
            tick_ = 0.25 / rec_.Reader().Setup().SampleRate;
            useBlocks_ = blockCount_ > 0 && blockDuration_ > 0 && std::isfinite(tick_);
            perBlock_ = useBlocks_ ? std::max<int64_t>(1, samples_ / blockCount_) : 0;
        }
        if (useBlocks_) {
            std::shared_ptr<CKXRecording::EnvelopeMemory>& memo = rec_.EnvelopeMemo();
            if (!memo) memo = std::make_shared<CKXRecording::EnvelopeMemory>();
            memo_ = memo.get();
            chunks_ = &memo->channels[index_];
            chunks_->resize(size_t((blockCount_ + kRecordChunk - 1) / kRecordChunk));
            longColumns_ = (t1_ - t0_) / double(n_) >= kGroupColumns * blockDuration_;
        }
    }

    void FromSamples(int32_t j0, int32_t j1) {
        const std::vector<int64_t>& at = at_;
        const auto raw = [&](int32_t j) {
            const int64_t a = at[size_t(j)], b = at[size_t(j) + 1];
            return !useBlocks_ || b - a <= kRawBlocks * perBlock_;
        };
        for (int32_t j = j0; j < j1; ++j) {
            const int64_t a = at[size_t(j)], b = at[size_t(j) + 1];
            if (b <= a) continue;
            if (cancelled_ && cancelled_()) throw EnvelopeCancelled();
            EnvelopeColumn& column = columns_[size_t(j)];
            column.count = b - a;
            first_ = a;
            last_ = b - 1;
            if (raw(j)) {
                // Raw columns one after another read their samples together.
                if (j >= runEnd_)
                    for (runEnd_ = j + 1; runEnd_ < j1_ && raw(runEnd_); ++runEnd_) {
                    }
                // To the end of this turn's columns, whose rows the other
                // channels read next; a thousand samples at least.
                readUntil_ = std::max(at[size_t(std::min(runEnd_, j1))], std::min(at[size_t(runEnd_)], a + kTurnSamples));
                Raw(column, a, b);
            } else {
                readUntil_ = 0;
                WithBlocks(j, column, a, b);
            }
            // The reads of the column's edges have given these, as a rule.
            if (std::isnan(column.tFirst)) column.tFirst = TimeAt(a);
            if (std::isnan(column.tLast)) column.tLast = TimeAt(b - 1);
        }
    }

    // The column's whole blocks give their extremes; the samples around
    // them are read. Samples read beside a block's edge may be the block's
    // too: an extreme taken twice is the same extreme.
    void WithBlocks(int32_t j, EnvelopeColumn& column, int64_t a, int64_t b) {
        const double start = Edge(j), end = Edge(j + 1);
        if (block_ < 0) block_ = FirstBlockFrom(start);
        int64_t rawFrom = a;
        double runEnd = kNaN;  // where the run of adjoining blocks taken ends
        // A block, or a run of them, from `from` to `to` taken into the column.
        const auto take = [&](double from, double to, double low, double high) {
            if (!(std::abs(from - runEnd) < tick_)) {
                // A new run: the samples before it.
                if (!std::isnan(runEnd)) rawFrom = rec_.FirstSampleAtOrAfter(index_, runEnd - tick_, rawFrom, b);
                Raw(column, rawFrom, rec_.FirstSampleAtOrAfter(index_, from + tick_, rawFrom, b));
            }
            Take(column, low, high);
            runEnd = to;
        };
        while (block_ < blockCount_) {
            if (const std::optional<BlockGroup> g = longColumns_ ? Group(block_) : std::nullopt;
                g && g->start >= start + tick_ && g->end <= end - tick_) {
                take(g->start, g->end, g->min, g->max);
                block_ += kGroup;
                continue;
            }
            const TKXReducedValue& r = Block(block_);
            const double t = r.dTimeStamp;
            if (t + blockDuration_ > end - tick_) break;  // reaches into the next column
            if (t >= start + tick_ && Whole(t)) take(t, t + blockDuration_, r.dMin, r.dMax);
            ++block_;
        }
        if (!std::isnan(runEnd)) rawFrom = rec_.FirstSampleAtOrAfter(index_, runEnd - tick_, rawFrom, b);
        // The samples after the last whole block, and on to a block past
        // the column's end: the next column's first samples lie there (one
        // read for both, its slices read straight into place).
        readUntil_ = std::min(samples_, b + perBlock_);
        Raw(column, rawFrom, b);
        readUntil_ = 0;
    }

    // A block holds all its samples only inside one storing interval: one a
    // start or stop cuts also covers samples of another.
    bool Whole(double t) const {
        auto after = std::upper_bound(intervals_.begin(), intervals_.end(), t + tick_,
                                      [](double v, const IntervalSeconds& iv) { return v < iv.start; });
        if (after == intervals_.begin()) return false;
        const IntervalSeconds& iv = *std::prev(after);
        return t + blockDuration_ <= iv.stop + tick_;
    }

    // Samples [from, to) into the column, from the samples read last where
    // they hold them; a read goes on to readUntil_ where that lies further
    // (the end of a turn's raw columns, or into the next column's first
    // block), kChunk samples at most.
    void Raw(EnvelopeColumn& column, int64_t from, int64_t to) {
        for (int64_t at = from; at < to;) {
            if (at < heldSamplesFrom_ || at >= heldSamplesFrom_ + heldSamples_) {
                int64_t n = std::min(kChunk, std::max(to, readUntil_) - at);
                heldSamples_ = 0;  // until the read has succeeded
                if (group_) {
                    n = group_->Fetch(member_, at, n, values_, times_);
                } else {
                    values_.resize(size_t(n * width_));
                    times_.resize(size_t(n));
                    rec_.ReadSamples(index_, at, n, values_.data(), times_.data());
                }
                heldSamplesFrom_ = at;
                heldSamples_ = n;
            }
            const int64_t end = std::min(to, heldSamplesFrom_ + heldSamples_);
            const size_t i0 = size_t(at - heldSamplesFrom_), i1 = size_t(end - heldSamplesFrom_);
            if (at == first_) column.tFirst = times_[i0];
            if (end - 1 == last_) column.tLast = times_[i1 - 1];
            double low = kNaN, high = kNaN;
            for (size_t i = i0; i < i1; ++i) {
                const double v = values_[i * size_t(width_) + size_t(element_)];
                if (std::isnan(v)) continue;
                low = std::isnan(low) ? v : std::min(low, v);
                high = std::isnan(high) ? v : std::max(high, v);
            }
            Take(column, low, high);
            at = end;
        }
    }

    double TimeAt(int64_t i) {
        if (i >= heldSamplesFrom_ && i < heldSamplesFrom_ + heldSamples_) return times_[size_t(i - heldSamplesFrom_)];
        std::vector<double> value(static_cast<size_t>(width_));
        double time = 0;
        rec_.ReadSamples(index_, i, 1, value.data(), &time);
        return time;
    }

    // Block records come in chunks; columns ask for them in rising order.
    // Chunks no larger than the rows the engine keeps: the envelopes of
    // several channels of a recording, computed side by side, read each row
    // of block records once. Where a chunk's groups are summed up, columns
    // of many blocks read only the records of p's group.
    const TKXReducedValue& Block(int64_t p) {
        if (p < heldFrom_ || p >= heldFrom_ + int64_t(held_.size())) {
            const int64_t chunk = p / kRecordChunk;
            const bool summed = chunks_ != nullptr && (*chunks_)[size_t(chunk)] != nullptr;
            const int64_t from = summed && longColumns_ ? p : chunk * kRecordChunk;
            const int64_t to = std::min(blockCount_, summed && longColumns_ ? (p / kGroup + 1) * kGroup
                                                                            : (chunk + 1) * kRecordChunk);
            heldFrom_ = from;
            held_.resize(size_t(to - from));
            rec_.ReadBlockExtremes(index_, from, to - from, held_.data());
            if (chunks_ != nullptr && !summed) Sum(chunk);
        }
        return held_[size_t(p - heldFrom_)];
    }

    // The groups of a chunk of records just read whole (a last group short
    // of kGroup blocks is never taken).
    void Sum(int64_t chunk) {
        if (memo_->chunks >= kMemoChunks) {
            for (auto& [index, chunks] : memo_->channels)
                for (std::unique_ptr<ChunkGroups>& c : chunks) c.reset();
            memo_->chunks = 0;
        }
        auto groups = std::make_unique<ChunkGroups>();
        for (int64_t k = 0; k < kChunkGroups; ++k) {
            BlockGroup& group = (*groups)[size_t(k)];
            group = BlockGroup{kNaN, kNaN, kNaN, kNaN};
            const int64_t first = (chunk * kChunkGroups + k) * kGroup;
            if (first + kGroup > heldFrom_ + int64_t(held_.size())) continue;
            bool run = true;
            double end = kNaN;
            for (int64_t p = first; p < first + kGroup; ++p) {
                const TKXReducedValue& r = held_[size_t(p - heldFrom_)];
                const double t = r.dTimeStamp;
                run = run && Whole(t) && (p == first || std::abs(t - end) < tick_);
                end = t + blockDuration_;
                Take(group.min, group.max, r.dMin, r.dMax);
            }
            if (run) {
                group.start = held_[size_t(first - heldFrom_)].dTimeStamp;
                group.end = end;
            }
        }
        (*chunks_)[size_t(chunk)] = std::move(groups);
        ++memo_->chunks;
    }

    // p's group where p is a group's first block, its chunk summed up and
    // its blocks one run of whole blocks.
    std::optional<BlockGroup> Group(int64_t p) const {
        if (p % kGroup != 0) return std::nullopt;
        const std::unique_ptr<ChunkGroups>& groups = (*chunks_)[size_t(p / kRecordChunk)];
        if (!groups) return std::nullopt;
        const BlockGroup& g = (*groups)[size_t(p / kGroup % kChunkGroups)];
        if (std::isnan(g.start)) return std::nullopt;
        return g;
    }

    // The first block whose start lies at or after t; block times rise with
    // their position.
    int64_t FirstBlockFrom(double t) {
        int64_t low = 0, high = blockCount_;
        TKXReducedValue r{};
        while (low < high) {
            const int64_t mid = low + (high - low) / 2;
            rec_.ReadBlockExtremes(index_, mid, 1, &r);
            if (r.dTimeStamp < t) low = mid + 1;
            else high = mid;
        }
        return low;
    }

    // Reduced storing keeps blocks only: each column takes the blocks that
    // start in it.
    void BlocksOnly() {
        const ReducedCountResult blocks = rec_.ReducedCount(index_);
        blockCount_ = blocks.count;
        if (blockCount_ <= 0 || width_ != 1) return;
        for (int64_t p = FirstBlockFrom(Edge(j0_)); p < blockCount_; ++p) {
            const TKXReducedValue& r = Block(p);
            const double t = r.dTimeStamp;
            if (t >= Edge(j1_)) break;
            int32_t j = int32_t(std::clamp((t - t0_) / (t1_ - t0_) * double(n_), 0.0, double(n_ - 1)));
            while (j > 0 && t < Edge(j)) --j;
            while (j < n_ - 1 && t >= Edge(j + 1)) ++j;
            EnvelopeColumn& column = columns_[size_t(j)];
            if (column.count++ == 0) column.tFirst = t;
            column.tLast = t;
            Take(column, r.dMin, r.dMax);
        }
    }

    CKXRecording& rec_;
    const int32_t index_;
    const double t0_, t1_;
    const int32_t n_;
    const int32_t j0_, j1_;  // the part of the columns computed
    const int32_t element_;
    const std::function<bool()>& cancelled_;
    int32_t width_ = 1;
    int64_t samples_ = 0;
    std::vector<EnvelopeColumn> columns_;

    bool useBlocks_ = false;
    int64_t blockCount_ = 0;
    double blockDuration_ = 0;
    double tick_ = 0;
    int64_t perBlock_ = 0;  // samples a block holds, about
    int64_t first_ = -1, last_ = -1;  // the column's first and last sample
    std::vector<IntervalSeconds> intervals_;
    int64_t block_ = -1;  // the next block to look at; -1 before the first column that uses blocks
    int64_t heldFrom_ = 0;
    std::vector<TKXReducedValue> held_;
    // The recording's memo and the channel's groups in it, where blocks are used.
    CKXRecording::EnvelopeMemory* memo_ = nullptr;
    std::vector<std::unique_ptr<ChunkGroups>>* chunks_ = nullptr;
    bool longColumns_ = false;         // columns of many blocks: groups taken
    std::vector<int64_t> at_;  // column j's first sample; empty where no column has samples
    int32_t runEnd_ = 0;       // columns before it are in the run of raw columns read ahead for
    // The samples read last: [heldSamplesFrom_, + heldSamples_).
    std::vector<double> values_, times_;
    int64_t heldSamplesFrom_ = 0, heldSamples_ = 0;
    int64_t readUntil_ = 0;
    std::shared_ptr<CSideBySide> group_;  // where it reads its samples with others
    size_t member_ = 0;
};

// Envelopes that read the same samples of channels side by side share their reads.
void ReadSideBySide(CKXRecording& recording, std::vector<CEnvelope>& envelopes) {
    std::vector<int32_t> indices;
    std::vector<CEnvelope*> readers;
    for (CEnvelope& e : envelopes)
        if (e.ReadsSamples()) {
            indices.push_back(e.Index());
            readers.push_back(&e);
        }
    if (readers.size() < 2) return;
    for (const std::vector<int32_t>& group : recording.SideBySideGroups(indices)) {
        // Each index once in the group's order, with the envelopes it stands for.
        std::vector<std::vector<CEnvelope*>> alike;
        std::vector<bool> taken(readers.size(), false);
        for (int32_t index : group)
            for (size_t r = 0; r < readers.size(); ++r)
                if (!taken[r] && readers[r]->Index() == index) {
                    taken[r] = true;
                    auto same = std::find_if(alike.begin(), alike.end(),
                                             [&](const std::vector<CEnvelope*>& a) { return a.front()->ReadsLike(*readers[r]); });
                    if (same == alike.end()) alike.push_back({readers[r]});
                    else same->push_back(readers[r]);
                    break;
                }
        for (const std::vector<CEnvelope*>& members : alike) {
            if (members.size() < 2) continue;
            std::vector<int32_t> own;
            for (const CEnvelope* e : members) own.push_back(e->Index());
            auto shared = std::make_shared<CSideBySide>(recording, own);
            for (size_t k = 0; k < members.size(); ++k) members[k]->ReadBeside(shared, k);
        }
    }
}

}  // namespace

std::vector<std::vector<EnvelopeColumn>> EnvelopeColumns(CKXRecording& recording, const std::vector<int32_t>& indices,
                                                         double t0, double t1, int32_t n, int32_t j0, int32_t j1,
                                                         int32_t element, const std::function<bool()>& cancelled) {
    std::vector<CEnvelope> envelopes;
    envelopes.reserve(indices.size());
    for (int32_t index : indices) envelopes.emplace_back(recording, index, t0, t1, n, j0, j1, element, cancelled);
    for (CEnvelope& e : envelopes) e.Start();
    ReadSideBySide(recording, envelopes);
    // Side by side, a few columns each in turn: their blocks' records and
    // the samples at their edges lie in the same rows of the file.
    for (int32_t j = j0; j < j1; j += kColumnsATurn)
        for (CEnvelope& e : envelopes) e.Columns(j, std::min(j1, j + kColumnsATurn));
    std::vector<std::vector<EnvelopeColumn>> out;
    out.reserve(envelopes.size());
    for (CEnvelope& e : envelopes) out.push_back(e.Result());
    return out;
}

std::vector<std::vector<EnvelopeColumn>> Envelopes(CKXRecording& recording, const std::vector<int32_t>& indices,
                                                   double t0, double t1, int32_t n, int32_t element,
                                                   const std::function<bool()>& cancelled) {
    return EnvelopeColumns(recording, indices, t0, t1, n, 0, std::max(n, 0), element, cancelled);
}

std::vector<EnvelopeColumn> Envelope(CKXRecording& recording, int32_t index, double t0, double t1, int32_t n,
                                     int32_t element, const std::function<bool()>& cancelled) {
    return std::move(Envelopes(recording, {index}, t0, t1, n, element, cancelled).front());
}

}  // namespace kxd
