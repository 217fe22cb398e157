/*
 * Resamples recorded channels onto evenly spaced rows. OnTimeBase replaces NaN bounds, fixes the
 * total row count and builds the times of just the requested rows. Every row is matched once to a
 * storing interval, and all channels share that match. For each channel, bisection finds the short
 * sample range the rows need, one read fetches it, and Fill writes the channel's columns.
 * TimeBaseRows goes through the same bounds and count, so both agree on the number of rows.
 */
#include "KXTimeBase.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "KXRecording.h"

namespace kxd {

Resampling ResamplingNamed(const std::string& name) {
    if (name == "previous") return Resampling::Previous;
    if (name == "linear") return Resampling::Linear;
    if (name == "nearest") return Resampling::Nearest;
    throw std::invalid_argument("unknown method \"" + name + "\": use previous, linear or nearest");
}

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int64_t kMaxRows = int64_t(1) << 31;

// One channel's column(s) over the rows; interval[r] is the storing
// interval of row r, -1 in a gap.
void Fill(const std::vector<double>& rows, const std::vector<int>& interval, const std::vector<IntervalSeconds>& intervals,
          const std::vector<double>& times, const std::vector<double>& values, int64_t width, Resampling method,
          double* out) {
    const size_t n = times.size();
    const size_t rowCount = rows.size();
    size_t after = 0;  // the first sample later than the row's time
    // Row times rise, so `after` only moves forward and one pass over the samples serves all rows.
    for (size_t r = 0; r < rowCount; ++r) {
        const double t = rows[r];
        while (after < n && times[after] <= t) ++after;
        const int iv = interval[r];
        bool hasPrevious = false, hasNext = false;
        if (iv >= 0) {
            const IntervalSeconds& span = intervals[size_t(iv)];
            // A sample from before the interval's start does not count, so the first rows of an
            // interval stay NaN until it has a sample of its own.
            hasPrevious = after > 0 && times[after - 1] >= span.start;
            hasNext = after < n && times[after] < span.stop;
        }
        for (int64_t k = 0; k < width; ++k) {
            double v = kNaN;
            if (hasPrevious) {
                const double before = values[(after - 1) * size_t(width) + size_t(k)];
                switch (method) {
                case Resampling::Previous: v = before; break;
                case Resampling::Linear:
                    // An exact hit is taken before asking for a next sample, so a row on the
                    // interval's final sample still gets a value.
                    if (times[after - 1] == t) {
                        v = before;
                    } else if (hasNext) {
                        const double t0 = times[after - 1], t1 = times[after];
                        const double next = values[after * size_t(width) + size_t(k)];
                        // With 10 at 1 s and 20 at 3 s, a row at 1.5 s gives 10 + 10 * 0.25 =
                        // 12.5.
                        v = before + (next - before) * ((t - t0) / (t1 - t0));
                    }
                    break;
                case Resampling::Nearest:
                    // With samples at 1 s and 3 s, a row at 2.5 s takes the later one; at 2 s the
                    // strict comparison keeps the earlier one.
                    v = hasNext && times[after] - t < t - times[after - 1] ? values[after * size_t(width) + size_t(k)]
                                                                           : before;
                    break;
                }
            }
            out[size_t(k) * rowCount + r] = v;
        }
    }
}

}  // namespace

namespace {

// The first row and the row count of the time base from `from` to before `to`.
int64_t RowCount(double from, double to, double rate) {
    const double span = (to - from) * rate;
    // The negated test also catches a NaN span, and it has to come before the conversion to an
    // integer below.
    if (!(span < double(kMaxRows)))
        throw std::invalid_argument("the time base would have more than 2^31 rows: choose a lower rate or a shorter range");
    // An empty or reversed range is no error; it has no rows. Otherwise the estimate starts two
    // low and the loops settle it with the same formula that makes the row times: 0 to 1 s at rate
    // 10 starts at 8 and ends at 10, as 9 / 10 < 1 but 10 / 10 is not.
    if (!(span > 0)) return 0;
    // Rows are from + k / rate while before `to`: the estimate, then exactly.
    int64_t n = std::max<int64_t>(0, int64_t(std::ceil(span)) - 2);
    while (from + double(n) / rate < to) ++n;
    while (n > 0 && !(from + double(n - 1) / rate < to)) --n;
    return n;
}

// The first sample of a channel later than t (count when none is): sample
// times do not decrease, so one sample at a time by bisection.
int64_t FirstAfter(CKXRecording& recording, int32_t index, int64_t count, int64_t width, double t) {
    std::vector<double> value(static_cast<size_t>(width));
    double time = 0;
    // Samples below `low` are at or before t, those from `high` on are later; the loop ends when
    // the two meet.
    int64_t low = 0, high = count;
    while (low < high) {
        const int64_t mid = low + (high - low) / 2;
        recording.ReadSamples(index, mid, 1, value.data(), &time);
        if (time > t) high = mid;
        else low = mid + 1;
    }
    return low;
}

// NaN bounds: the first storing interval's start, the last one's stop.
void Bounds(const std::vector<IntervalSeconds>& intervals, double& from, double& to) {
    // `from` is settled first because `to` falls back on it: with no intervals the range is empty
    // and yields no rows.
    if (std::isnan(from)) from = intervals.empty() ? 0 : intervals.front().start;
    if (std::isnan(to)) to = intervals.empty() ? from : intervals.back().stop;
}

}  // namespace

int64_t TimeBaseRows(CKXRecording& recording, double rate, double from, double to) {
    if (!(rate > 0) || !std::isfinite(rate)) throw std::invalid_argument("the rate must be a positive number of samples a second");
    Bounds(recording.Intervals(), from, to);
    return RowCount(from, to, rate);
}

TimeBaseTable OnTimeBase(CKXRecording& recording, const std::vector<int32_t>& channels, double rate, Resampling method,
                         double from, double to, int64_t firstRow, int64_t rowCount) {
    if (!(rate > 0) || !std::isfinite(rate)) throw std::invalid_argument("the rate must be a positive number of samples a second");
    const std::vector<IntervalSeconds> intervals = recording.Intervals();
    Bounds(intervals, from, to);
    std::vector<ChannelDescription> described;
    TimeBaseTable table;
    for (int32_t index : channels) {
        described.push_back(recording.Describe(index));
        // This reference holds only until the next push_back, so it is not used beyond this pass.
        const ChannelDescription& d = described.back();
        if (d.kind == ChannelType::Text)
            throw std::invalid_argument("\"" + d.name + "\" is a text channel: it has no values to put on a time base");
        if (d.arraySize == 1) table.columns.push_back(d.name);
        else
            for (int32_t k = 0; k < d.arraySize; ++k) table.columns.push_back(d.name + "[" + std::to_string(k) + "]");
    }
    const int64_t total = RowCount(from, to, rate);
    // Clamping makes a first row past the end give an empty table instead of an error.
    firstRow = std::clamp<int64_t>(firstRow, 0, total);
    const int64_t last = rowCount < 0 ? total : std::min(total, firstRow + rowCount);
    // Each time is computed from its own index, not by adding up steps, so rounding does not build
    // up and a piece has the same times as the whole.
    for (int64_t k = firstRow; k < last; ++k) table.times.push_back(from + double(k) / rate);
    const size_t rows = table.times.size();
    std::vector<int> interval(rows, -1);
    // Intervals include their start but not their stop: with 0..5 and 8..10, a row at 5 stays -1
    // and a row at 8 gets interval 1.
    for (size_t r = 0, iv = 0; r < rows; ++r) {
        const double t = table.times[r];
        while (iv < intervals.size() && intervals[iv].stop <= t) ++iv;
        if (iv < intervals.size() && intervals[iv].start <= t) interval[r] = int(iv);
    }
    table.values.resize(table.columns.size() * rows);
    size_t column = 0;
    std::vector<double> times, values;
    for (const ChannelDescription& d : described) {
        const int64_t count = recording.SampleCount(d.index);
        const int64_t width = std::max<int32_t>(1, d.arraySize);
        // The samples the rows need: from the last at or before the first
        // row to the first after the last row.
        int64_t begin = 0, end = 0;
        if (rows > 0 && count > 0) {
            // With samples at 0, 1, 2, 3, 4 and rows from 1.5 to 2.5, the searches give 2 and 3,
            // so begin is 1, end is 4 and samples 1 to 3 are read.
            begin = std::max<int64_t>(0, FirstAfter(recording, d.index, count, width, table.times.front()) - 1);
            end = std::min(count, FirstAfter(recording, d.index, count, width, table.times.back()) + 1);
        }
        times.assign(size_t(end - begin), 0);
        values.assign(size_t((end - begin) * width), 0);
        if (end > begin) recording.ReadSamples(d.index, begin, end - begin, values.data(), times.data());
        Fill(table.times, interval, intervals, times, values, width, method, table.values.data() + column * rows);
        column += size_t(width);
    }
    return table;
}

}  // namespace kxd
