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
// Samples, and block records, read in one call.
constexpr int64_t kChunk = int64_t(1) << 16;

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
            blockCount_ = blocks.count;
            blockDuration_ = blocks.blockDuration;
            intervals_ = rec_.Intervals();
            tick_ = 0.25 / rec_.Reader().Setup().SampleRate;
            useBlocks_ = blockCount_ > 0 && blockDuration_ > 0 && std::isfinite(tick_);
            perBlock_ = useBlocks_ ? std::max<int64_t>(1, samples_ / blockCount_) : 0;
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

    // The column's whole blocks give their extremes; the samples around
    // them are read. Samples read beside a block's edge may be the block's
    // too: an extreme taken twice is the same extreme.
    void WithBlocks(int32_t j, EnvelopeColumn& column, int64_t a, int64_t b) {
        const double start = Edge(j), end = Edge(j + 1);
        if (block_ < 0) block_ = FirstBlockFrom(start);
        int64_t rawFrom = a;
        double runEnd = kNaN;  // where the run of adjoining blocks taken ends
        for (; block_ < blockCount_; ++block_) {
            const TKXReducedValue& r = Block(block_);
            const double t = r.dTimeStamp;
            if (t + blockDuration_ > end - tick_) break;  // reaches into the next column
            if (t < start + tick_ || !Whole(t)) continue;
            if (!(std::abs(t - runEnd) < tick_)) {
                // A new run: the samples before it.
                if (!std::isnan(runEnd)) rawFrom = rec_.FirstSampleAtOrAfter(index_, runEnd - tick_, rawFrom, b);
                Raw(column, rawFrom, rec_.FirstSampleAtOrAfter(index_, t + tick_, rawFrom, b));
            }
            Take(column, r.dMin, r.dMax);
            runEnd = t + blockDuration_;
        }
        if (!std::isnan(runEnd)) rawFrom = rec_.FirstSampleAtOrAfter(index_, runEnd - tick_, rawFrom, b);
        Raw(column, rawFrom, b);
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

    // Block records come in chunks; columns ask for them in rising order.
    const TKXReducedValue& Block(int64_t p) {
        if (p < heldFrom_ || p >= heldFrom_ + int64_t(held_.size())) {
            heldFrom_ = p;
            held_.resize(size_t(std::min(kChunk, blockCount_ - p)));
            rec_.ReadReduced(index_, p, int64_t(held_.size()), held_.data());
        }
        return held_[size_t(p - heldFrom_)];
    }

    // The first block whose start lies at or after t; block times rise with
    // their position.
    int64_t FirstBlockFrom(double t) {
        int64_t low = 0, high = blockCount_;
        TKXReducedValue r{};
        while (low < high) {
            const int64_t mid = low + (high - low) / 2;
            rec_.ReadReduced(index_, mid, 1, &r);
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
        for (int64_t p = FirstBlockFrom(t0_); p < blockCount_; ++p) {
            const TKXReducedValue& r = Block(p);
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
    int64_t blockCount_ = 0;
    double blockDuration_ = 0;
    double tick_ = 0;
    int64_t perBlock_ = 0;  // samples a block holds, about
    int64_t first_ = -1, last_ = -1;  // the column's first and last sample
    std::vector<IntervalSeconds> intervals_;
    int64_t block_ = -1;  // the next block to look at; -1 before the first column that uses blocks
    int64_t heldFrom_ = 0;
    std::vector<TKXReducedValue> held_;
    std::vector<double> values_, times_;
};

}  // namespace

std::vector<EnvelopeColumn> Envelope(CKXRecording& recording, int32_t index, double t0, double t1, int32_t n,
                                     int32_t element, const std::function<bool()>& cancelled) {
    return CEnvelope(recording, index, t0, t1, n, element, cancelled).Run();
}

}  // namespace kxd
