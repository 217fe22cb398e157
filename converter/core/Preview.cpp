#include "Preview.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kxconv {

namespace {

// Where storing ran, from the start and stop events: a gap lies between two
// times that fall into different intervals (or outside all of them).
class TIntervals {
public:
    explicit TIntervals(KXDataReaderLib::IKXReader& reader) {
        const int32_t count = reader.EventListCount();
        if (count <= 0) return;
        std::vector<TKXEvent> events(static_cast<size_t>(count));
        if (reader.EventList(events.data()) != 0) return;
        double start = -1;
        for (const TKXEvent& e : events) {
            const int32_t type = e.dwEventType;
            const double time = e.dTimeStamp;
            if (type == 1) start = time;
            if (type == 2 && start >= 0) {
                stops_.push_back(time);
                start = -1;
            }
        }
        std::sort(stops_.begin(), stops_.end());
    }
    // The number of storing stops at or before time t.
    size_t Index(double t) const { return size_t(std::upper_bound(stops_.begin(), stops_.end(), t) - stops_.begin()); }

private:
    std::vector<double> stops_;
};

// Gathers (time, min, max) items in time order into pixel columns.
class TColumns {
public:
    TColumns(TPreview& preview, int width, const TIntervals& intervals)
        : p_(preview), width_(width), intervals_(intervals) {}

    void Add(double time, double minimum, double maximum) { AddSpan(time, time, minimum, maximum); }

    // Extremes that hold from one time to another (a block's): every column
    // they reach gets them, so no column between two block starts is left out.
    void AddSpan(double from, double to, double minimum, double maximum) {
        if (!std::isfinite(minimum) || !std::isfinite(maximum)) return;
        const double span = p_.end - p_.start;
        const auto at = [&](double t) { return span > 0 ? (t - p_.start) / span * width_ : 0.0; };
        const int first = std::clamp(int(at(from)), 0, width_ - 1);
        const int last = to > from ? std::clamp(int(std::ceil(at(to))) - 1, first, width_ - 1) : first;
        const size_t interval = intervals_.Index(from);
        for (int column = first; column <= last; ++column) AddTo(column, interval, minimum, maximum);
    }

private:
    void AddTo(int column, size_t interval, double minimum, double maximum) {
        const bool gap = interval != lastInterval_ && !p_.points.empty();
        lastInterval_ = interval;
        // A column already drawn (a block reaching back into it) takes the
        // extremes too; points stay in column order.
        auto same = p_.points.rbegin();
        while (same != p_.points.rend() && same->column > column) ++same;
        if (same != p_.points.rend() && same->column == column) {
            same->minimum = std::min(same->minimum, minimum);
            same->maximum = std::max(same->maximum, maximum);  // a gap inside one column does not show
        } else if (same != p_.points.rbegin()) {
            p_.points.insert(same.base(), {column, minimum, maximum, gap});
        } else {
            p_.points.push_back({column, minimum, maximum, gap});
        }
        p_.low = std::min(p_.low, minimum);
        p_.high = std::max(p_.high, maximum);
    }

    TPreview& p_;
    int width_;
    const TIntervals& intervals_;
    size_t lastInterval_ = std::numeric_limits<size_t>::max();
};

bool FromBlocks(KXDataReaderLib::IKXReader& reader, const TKXChannel& channel, int width, const TIntervals& intervals,
                TPreview& preview) {
    int32_t count = 0;
    double duration = 0;
    if (reader.ReducedValuesCount(channel.dwIndex, count, duration) != 0 || count <= 0 || !(duration > 0)) return false;
    std::vector<TKXReducedValue> records(size_t(std::min<int32_t>(count, 1 << 14)));
    TKXReducedValue last{};
    if (reader.ReducedValues(channel.dwIndex, count - 1, 1, &last) != 0) return false;
    TKXReducedValue first{};
    if (reader.ReducedValues(channel.dwIndex, 0, 1, &first) != 0) return false;
    preview.start = first.dTimeStamp;
    preview.end = last.dTimeStamp + duration;
    TColumns columns(preview, width, intervals);
    for (int32_t at = 0; at < count; at += int32_t(records.size())) {
        const int32_t n = std::min<int32_t>(int32_t(records.size()), count - at);
        if (reader.ReducedValues(channel.dwIndex, at, n, records.data()) != 0) return false;
        for (int32_t i = 0; i < n; ++i)
            columns.AddSpan(records[size_t(i)].dTimeStamp, records[size_t(i)].dTimeStamp + duration, records[size_t(i)].dMin,
                            records[size_t(i)].dMax);
    }
    preview.fromBlocks = true;
    return true;
}

// The core's exact envelope, one column a pixel: a channel of any length is
// drawn from exactly its samples, whole blocks standing for theirs where
// their statistics agree with them.
bool FromEnvelope(KXDataReaderLib::IKXReader& reader, const TKXChannel& channel, int width, const TIntervals& intervals,
                  TPreview& preview) {
    const int64_t count = reader.ScaledSamplesCount(channel.dwIndex);
    if (count <= 0 || channel.dwArraySize > 1) return false;
    double firstTime = 0, lastTime = 0, value = 0;
    if (reader.ScaledSamples(channel.dwIndex, 0, 1, &value, &firstTime) != 0 ||
        reader.ScaledSamples(channel.dwIndex, count - 1, 1, &value, &lastTime) != 0 || !(lastTime > firstTime))
        return false;
    std::vector<KXDataReaderLib::IKXReader::TEnvelopeColumn> envelope;
    try {
        // Just past the last sample, so that it lies in the last column.
        envelope = reader.Envelope(channel.dwIndex, firstTime, std::nextafter(lastTime, lastTime + 1), width);
    } catch (const std::exception&) {
        return false;  // a reader without the core's envelope
    }
    preview.start = firstTime;
    preview.end = lastTime;
    // Column j is pixel j: the envelope's columns are the plot's.
    double lastSample = 0;
    for (int j = 0; j < int(envelope.size()); ++j) {
        const auto& c = envelope[size_t(j)];
        if (c.count <= 0 || std::isnan(c.minimum)) continue;
        const bool gap = !preview.points.empty() && intervals.Index(c.tFirst) != intervals.Index(lastSample);
        preview.points.push_back({j, c.minimum, c.maximum, gap});
        preview.low = std::min(preview.low, c.minimum);
        preview.high = std::max(preview.high, c.maximum);
        lastSample = c.tLast;
    }
    return true;
}

void FromSamples(KXDataReaderLib::IKXReader& reader, const TKXChannel& channel, int width, const TIntervals& intervals,
                 TPreview& preview) {
    const int64_t count = reader.ScaledSamplesCount(channel.dwIndex);
    if (count <= 0) return;
    const int64_t arraySize = std::max<int32_t>(1, channel.dwArraySize);
    double firstTime = 0, lastTime = 0;
    std::vector<double> one(static_cast<size_t>(arraySize));
    if (reader.ScaledSamples(channel.dwIndex, 0, 1, one.data(), &firstTime) != 0 ||
        reader.ScaledSamples(channel.dwIndex, count - 1, 1, one.data(), &lastTime) != 0)
        return;
    preview.start = firstTime;
    preview.end = lastTime > firstTime ? lastTime : firstTime + 1;
    TColumns columns(preview, width, intervals);
    // All samples, or runs of them spread evenly over the channel.
    const int64_t run = std::max<int64_t>(1, 65536 / arraySize);
    const int64_t runs = count <= kPreviewSamples ? (count + run - 1) / run : std::max<int64_t>(1, kPreviewSamples / run);
    const double step = count <= kPreviewSamples ? double(run) : double(count) / double(runs);
    std::vector<double> values(static_cast<size_t>(run * arraySize)), times(static_cast<size_t>(run));
    for (int64_t r = 0; r < runs; ++r) {
        const int64_t at = int64_t(double(r) * step);
        const int32_t n = int32_t(std::min(run, count - at));
        if (n <= 0) break;
        if (reader.ScaledSamples(channel.dwIndex, at, n, values.data(), times.data()) != 0) return;
        for (int32_t i = 0; i < n; ++i) {
            const auto sample = values.begin() + i * arraySize;
            const auto [lo, hi] = std::minmax_element(sample, sample + arraySize);
            columns.Add(times[size_t(i)], *lo, *hi);
        }
    }
}

}  // namespace

TPreview ComputePreview(KXDataReaderLib::IKXReader& reader, const TKXChannel& channel, int width, int32_t listPosition,
                        int64_t sampleBudget) {
    TPreview preview;
    preview.low = std::numeric_limits<double>::infinity();
    preview.high = -std::numeric_limits<double>::infinity();
    width = std::max(1, width);
    const TIntervals intervals(reader);
    int32_t kind = 0;
    double rate = 0;
    const bool asynchronous = listPosition >= 0 && reader.ChannelKind(listPosition, kind, rate) == 0 && kind == 1;
    // Up to the budget every sample is read: the exact envelope, and no
    // trust in block statistics a recorder may have filled from elsewhere.
    // Beyond it the blocks stand for the samples.
    const int64_t count = reader.ScaledSamplesCount(channel.dwIndex);
    if (asynchronous) {
        FromSamples(reader, channel, width, intervals, preview);
        preview.separatePoints = true;
    } else if (count <= sampleBudget) {
        FromSamples(reader, channel, width, intervals, preview);
    } else if (!FromEnvelope(reader, channel, width, intervals, preview) &&
               !FromBlocks(reader, channel, width, intervals, preview)) {
        preview = TPreview{};
        preview.low = std::numeric_limits<double>::infinity();
        preview.high = -std::numeric_limits<double>::infinity();
        FromSamples(reader, channel, width, intervals, preview);
    }
    if (preview.points.empty()) {
        preview.low = preview.high = 0;
    }
    return preview;
}

}  // namespace kxconv
