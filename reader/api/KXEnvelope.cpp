#include "KXEnvelope.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "../engine/KXSamples.h"

namespace kxd {

namespace {

// A column of at most this many blocks' worth of samples reads them all:
// finding its whole blocks and the samples around them costs about as much.
constexpr int64_t kRawBlocks = 3;
// Samples read in one call.
constexpr int64_t kChunk = int64_t(1) << 16;
// Block records read in one call: a few pages of the stream, since a column
// takes only some of each level's.
constexpr int64_t kRecords = int64_t(1) << 10;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

void Take(EnvelopeColumn& column, double low, double high) {
    // NaN values (a float channel may hold them) take no part in the extremes.
    if (!std::isnan(low)) column.min = std::isnan(column.min) ? low : std::min(column.min, low);
    if (!std::isnan(high)) column.max = std::isnan(column.max) ? high : std::max(column.max, high);
}

class CEnvelope {
public:
    CEnvelope(CKXRecording& recording, int32_t index, double t0, double t1, int32_t n, int32_t element,
              const std::function<bool()>& cancelled)
        : rec_(recording), index_(index), t0_(t0), t1_(t1), n_(n), element_(element), cancelled_(cancelled) {}

    std::vector<EnvelopeColumn> Run() {
        const CKXChannel& c = rec_.Channel(index_);
        if (c.IsText) throw std::invalid_argument("a text channel has no envelope");
        width_ = std::max(1, ArraySize(c));
        if (element_ < 0 || element_ >= width_)
            throw std::invalid_argument("element " + std::to_string(element_) + " of an array of " + std::to_string(width_));
        if (n_ < 1) throw std::invalid_argument("an envelope needs at least one column");
        if (!(t1_ > t0_)) throw std::invalid_argument("an envelope's end must lie after its start");
        columns_.assign(size_t(n_), EnvelopeColumn{kNaN, kNaN, kNaN, kNaN, 0});
        samples_ = rec_.SampleCount(index_);
        if (samples_ == 0) {
            if (rec_.Storing() == Reduced) BlocksOnly();
            return std::move(columns_);
        }
        FromSamples();
        return std::move(columns_);
    }

private:
    // Computed one way wherever it is needed, so columns meet exactly.
    double Edge(int32_t j) const { return j == n_ ? t1_ : t0_ + (t1_ - t0_) * double(j) / double(n_); }

    void FromSamples() {
        std::vector<int64_t> at(size_t(n_) + 1);
        int64_t from = 0;
        for (int32_t j = 0; j <= n_; ++j) at[size_t(j)] = from = rec_.FirstSampleAtOrAfter(index_, Edge(j), from, samples_);
        // Block statistics stand for samples only where they agree with them.
        useBlocks_ = width_ == 1 && rec_.StatisticsAgree(index_);
        if (useBlocks_) {
            const ReducedCountResult blocks = rec_.ReducedCount(index_);
            intervals_ = rec_.Intervals();
            tick_ = 0.25 / rec_.Reader().Setup().SampleRate;
            useBlocks_ = blocks.count > 0 && blocks.blockDuration > 0 && std::isfinite(tick_);
            perBlock_ = useBlocks_ ? std::max<int64_t>(1, samples_ / blocks.count) : 0;
            // A long column takes the coarsest blocks that fit in it, finer
            // ones towards its edges, samples only at the very edges.
            if (useBlocks_) {
                levels_.emplace_back(CReducedReader::kChannelLevel, blocks.count, blocks.blockDuration);
                for (const int32_t level : rec_.CoarserLevelsThatAgree(index_)) {
                    const ReducedCountResult coarse = rec_.ReducedCount(index_, level);
                    levels_.emplace_back(level, coarse.count, coarse.blockDuration);
                }
            }
        }
        for (int32_t j = 0; j < n_; ++j) {
            const int64_t a = at[size_t(j)], b = at[size_t(j) + 1];
            if (b <= a) continue;
            if (cancelled_ && cancelled_()) throw EnvelopeCancelled();
            EnvelopeColumn& column = columns_[size_t(j)];
            column.count = b - a;
            first_ = a;
            last_ = b - 1;
            if (!useBlocks_ || b - a <= kRawBlocks * perBlock_) Raw(column, a, b);
            else WithBlocks(j, column, a, b);
            // The reads of the column's edges have given these, as a rule.
            if (std::isnan(column.tFirst)) column.tFirst = TimeAt(a);
            if (std::isnan(column.tLast)) column.tLast = TimeAt(b - 1);
        }
    }

    // The column's whole blocks give their extremes, the coarsest that fit
    // first; the samples around them are read. Samples read beside a
    // block's edge may be the block's too: an extreme taken twice is the
    // same extreme.
    void WithBlocks(int32_t j, EnvelopeColumn& column, int64_t a, int64_t b) {
        start_ = Edge(j);
        end_ = Edge(j + 1);
        a_ = a;
        b_ = b;
        Cover(int(levels_.size()) - 1, start_, end_, column);
    }

    // Covers [lo, hi) of the column with whole blocks of level k where they
    // fit, and what lies between them with finer levels (below the finest:
    // samples). A block must lie a tick inside the column's own edges, where
    // a sample's time and a block's may round apart, but may end exactly
    // where a coarser block taken begins.
    void Cover(int k, double lo, double hi, EnvelopeColumn& column) {
        if (k < 0) {
            Samples(lo, hi, column);
            return;
        }
        Level& level = levels_[size_t(k)];
        const double from = lo == start_ ? lo + tick_ : lo - tick_;
        const double to = hi == end_ ? hi - tick_ : hi + tick_;
        if (to - from < level.duration) {
            Cover(k - 1, lo, hi, column);
            return;
        }
        double gap = lo;  // where the part not yet covered begins
        int64_t p = Seek(level, from);
        for (; p < level.count; ++p) {
            const TKXReducedValue r = Block(level, p);
            const double t = r.dTimeStamp;
            if (t + level.duration > to) break;  // reaches past hi
            if (t < from || !Whole(t, level.duration)) continue;
            if (t > gap) Cover(k - 1, gap, t, column);
            Take(column, r.dMin, r.dMax);
            gap = t + level.duration;
        }
        // The block that reaches past hi lies in what comes next.
        level.cursor = p;
        if (hi > gap) Cover(k - 1, gap, hi, column);
    }

    // The samples of [lo, hi) of the column, from a tick before lo and up to
    // a tick after hi where those are the edges of blocks taken.
    void Samples(double lo, double hi, EnvelopeColumn& column) {
        const int64_t from = lo == start_ ? a_ : rec_.FirstSampleAtOrAfter(index_, lo - tick_, a_, b_);
        const int64_t to = hi == end_ ? b_ : rec_.FirstSampleAtOrAfter(index_, hi + tick_, from, b_);
        Raw(column, from, to);
    }

    // A block holds all its samples only inside one storing interval: one a
    // start or stop cuts also covers samples of another.
    bool Whole(double t, double duration) const {
        auto after = std::upper_bound(intervals_.begin(), intervals_.end(), t + tick_,
                                      [](double v, const IntervalSeconds& iv) { return v < iv.start; });
        if (after == intervals_.begin()) return false;
        const IntervalSeconds& iv = *std::prev(after);
        return t + duration <= iv.stop + tick_;
    }

    void Raw(EnvelopeColumn& column, int64_t from, int64_t to) {
        for (int64_t at = from; at < to; at += kChunk) {
            const int64_t n = std::min(kChunk, to - at);
            values_.resize(size_t(n * width_));
            times_.resize(size_t(n));
            rec_.ReadSamples(index_, at, n, values_.data(), times_.data());
            if (at == first_) column.tFirst = times_[0];
            if (at + n - 1 == last_) column.tLast = times_[size_t(n - 1)];
            double low = kNaN, high = kNaN;
            for (int64_t i = 0; i < n; ++i) {
                const double v = values_[size_t(i * width_ + element_)];
                if (std::isnan(v)) continue;
                low = std::isnan(low) ? v : std::min(low, v);
                high = std::isnan(high) ? v : std::max(high, v);
            }
            Take(column, low, high);
        }
    }

    double TimeAt(int64_t i) {
        values_.resize(size_t(width_));
        double time = 0;
        rec_.ReadSamples(index_, i, 1, values_.data(), &time);
        return time;
    }

    // One stored level's blocks, read in chunks: columns ask for them in
    // rising order, from a cursor that only moves on.
    struct Level {
        Level(int32_t l, int64_t n, double d) : level(l), count(n), duration(d) {}
        int32_t level;
        int64_t count;
        double duration;
        int64_t cursor = 0;
        int64_t heldFrom = 0;
        std::vector<TKXReducedValue> held;
    };

    const TKXReducedValue& Block(Level& l, int64_t p) {
        if (p < l.heldFrom || p >= l.heldFrom + int64_t(l.held.size())) {
            l.heldFrom = p;
            l.held.resize(size_t(std::min(kRecords, l.count - p)));
            rec_.ReadReduced(index_, p, int64_t(l.held.size()), l.held.data(), l.level);
        }
        return l.held[size_t(p - l.heldFrom)];
    }

    double TimeOf(Level& l, int64_t p) {
        if (p >= l.heldFrom && p < l.heldFrom + int64_t(l.held.size())) return l.held[size_t(p - l.heldFrom)].dTimeStamp;
        TKXReducedValue r{};
        rec_.ReadReduced(index_, p, 1, &r, l.level);
        return r.dTimeStamp;
    }

    // The first block at or after the cursor that starts at or after t
    // (block times rise with their position): steps that double from the
    // cursor, then halving, so a far jump reads a few records, not all
    // between.
    int64_t Seek(Level& l, double t) {
        int64_t low = l.cursor;  // every block before low starts before t
        if (low >= l.count || TimeOf(l, low) >= t) return low;
        int64_t step = 1;
        while (low + step < l.count && TimeOf(l, low + step) < t) {
            low += step;
            step *= 2;
        }
        int64_t high = std::min(low + step, l.count);  // starts at or after t, or the end
        ++low;
        while (low < high) {
            const int64_t mid = low + (high - low) / 2;
            if (TimeOf(l, mid) < t) low = mid + 1;
            else high = mid;
        }
        return l.cursor = low;
    }

    // Reduced storing keeps blocks only: each column takes the blocks that
    // start in it.
    void BlocksOnly() {
        const ReducedCountResult blocks = rec_.ReducedCount(index_);
        if (blocks.count <= 0 || width_ != 1) return;
        Level l(CReducedReader::kChannelLevel, blocks.count, blocks.blockDuration);
        for (int64_t p = Seek(l, t0_); p < l.count; ++p) {
            const TKXReducedValue& r = Block(l, p);
            const double t = r.dTimeStamp;
            if (t >= t1_) break;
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
    const int32_t element_;
    const std::function<bool()>& cancelled_;
    int32_t width_ = 1;
    int64_t samples_ = 0;
    std::vector<EnvelopeColumn> columns_;

    bool useBlocks_ = false;
    double tick_ = 0;
    int64_t perBlock_ = 0;  // samples a block holds, about
    int64_t first_ = -1, last_ = -1;  // the column's first and last sample
    std::vector<IntervalSeconds> intervals_;
    std::vector<Level> levels_;  // the finest first
    // The column being covered: its edges and its samples' [a_, b_).
    double start_ = 0, end_ = 0;
    int64_t a_ = 0, b_ = 0;
    std::vector<double> values_, times_;
};

}  // namespace

std::vector<EnvelopeColumn> Envelope(CKXRecording& recording, int32_t index, double t0, double t1, int32_t n,
                                     int32_t element, const std::function<bool()>& cancelled) {
    return CEnvelope(recording, index, t0, t1, n, element, cancelled).Run();
}

}  // namespace kxd
