#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "ChannelList.h"
#include "LibraryFixture.h"
#include "Preview.h"

using namespace kxdtest;
using namespace kxconv;

namespace {

class Preview : public LibraryFixture {
protected:
    // Checks what every preview must be: columns in order and in range, each
    // once, its minimum below its maximum, the range covering them all.
    static void ExpectWellFormed(const TPreview& p, int width) {
        for (size_t i = 0; i < p.points.size(); ++i) {
            const TPreviewPoint& point = p.points[i];
            EXPECT_GE(point.column, 0);
            EXPECT_LT(point.column, width);
            if (i > 0) {
                EXPECT_GT(point.column, p.points[i - 1].column);
            }
            EXPECT_LE(point.minimum, point.maximum);
            EXPECT_GE(point.minimum, p.low);
            EXPECT_LE(point.maximum, p.high);
        }
    }
};

}  // namespace

// From the block statistics: one point per column at most, the blocks'
// extremes in every column they reach, a gap where storing stopped and
// nowhere else.
TEST_F(Preview, BlockStatisticsWithAGap) {
    DataRecording rec;
    rec.intervals = {{0, 20000}, {40000, 60000}};
    DataChannel c = SyncChannel("500000;0", "P", "bar", [](int64_t s) { return double(s % 100); });
    c.reduced = [](int, int64_t b) { return std::array<double, 4>{-double(b), double(b), 0, 1}; };
    rec.channels = {c};
    Open(rec);
    const std::vector<TKXChannel> records = ReadChannelRecords();
    for (int width : {1, 37, 300, 1000}) {
        // A budget below its 40,000 samples: the blocks stand for them.
        const TPreview p = ComputePreview(KXDataReaderLib::Library(), records[0], width, -1, 1000);
        SCOPED_TRACE(width);
        ExpectWellFormed(p, width);
        EXPECT_TRUE(p.fromBlocks);
        EXPECT_LE(p.points.size(), size_t(width));
        EXPECT_EQ(p.start, 0.0);
        EXPECT_DOUBLE_EQ(p.end, 60.0);
        EXPECT_EQ(p.low, -399.0);  // 400 stored blocks of 100 samples
        EXPECT_EQ(p.high, 399.0);
        const auto gaps = std::count_if(p.points.begin(), p.points.end(), [](const TPreviewPoint& q) { return q.gapBefore; });
        EXPECT_EQ(gaps, width == 1 ? 0 : 1);
        if (width >= 300) {
            // The gap lies between 20 s and 40 s: no column there has a point.
            const auto at = std::find_if(p.points.begin(), p.points.end(), [](const TPreviewPoint& q) { return q.gapBefore; });
            EXPECT_GE(at->column, width * 40 / 60 - 1);
            EXPECT_LE((at - 1)->column, width * 20 / 60);
        }
    }
}

// Without block statistics (an asynchronous array): from the samples, each
// column spanning its samples' values.
TEST_F(Preview, SamplesOfAnAsynchronousArray) {
    DataRecording rec;
    rec.intervals = {{0, 10000}};
    rec.channels = {AsyncArrayChannel("500000;0", "Spectrum", 3, 500, 0.02, [](int i, int k) { return double(i % 50 + 10 * k); })};
    Open(rec);
    const std::vector<TKXChannel> records = ReadChannelRecords();
    const TPreview p = ComputePreview(KXDataReaderLib::Library(), records[0], 100);
    ExpectWellFormed(p, 100);
    EXPECT_FALSE(p.fromBlocks);
    EXPECT_EQ(p.points.size(), 100u);  // 500 samples over 100 columns
    EXPECT_EQ(p.low, 0.0);
    EXPECT_EQ(p.high, 49.0 + 20.0);
    EXPECT_EQ(p.start, 0.0);
    EXPECT_NEAR(p.end, 499 * 0.02, 1e-6);  // async times are stored as singles
    // A channel with no samples gives an empty preview, not a failure.
    rec.channels[0].samples.clear();
    Open(rec);
    EXPECT_TRUE(ComputePreview(KXDataReaderLib::Library(), ReadChannelRecords()[0], 100).points.empty());
}

// An asynchronous channel: its samples as separate points at their times,
// never its block statistics, which fill blocks without samples.
TEST_F(Preview, AnAsynchronousChannelIsItsSamples) {
    DataRecording rec;
    rec.intervals = {{0, 60000}};
    DataChannel speed = AsyncArrayChannel("500000;0", "Speed", 1, 10, 6.0, [](int i, int) { return 511.0 + 12 * i; });
    speed.reduced = [](int, int64_t) { return std::array<double, 4>{0, 0, 0, 0}; };
    rec.channels = {speed};
    Open(rec);
    const std::vector<TKXChannel> records = ReadChannelRecords();
    const int width = 120;
    const TPreview p = ComputePreview(KXDataReaderLib::Library(), records[0], width, 0);
    ExpectWellFormed(p, width);
    EXPECT_TRUE(p.separatePoints);
    EXPECT_FALSE(p.fromBlocks);
    EXPECT_EQ(p.low, 511.0);
    EXPECT_EQ(p.high, 511.0 + 12 * 9);
    ASSERT_EQ(p.points.size(), 10u);
    for (size_t i = 0; i < p.points.size(); ++i) {
        const double time = 6.0 * double(i);
        EXPECT_EQ(p.points[i].column, std::clamp(int((time - p.start) / (p.end - p.start) * width), 0, width - 1));
        EXPECT_EQ(p.points[i].minimum, 511.0 + 12 * double(i));
    }
}

// Within the budget: the exact envelope, each column's minimum and maximum
// over exactly its samples, whatever the blocks say (here: nonsense, as a
// recorder's statistics of a derived channel can be).
TEST_F(Preview, TheExactEnvelopeOfAChannelThatFits) {
    DataRecording rec;
    rec.intervals = {{0, 25000}, {30000, 50000}};
    DataChannel c = SyncChannel("500000;0", "Sine", "V", [](int64_t s) { return std::sin(double(s) * 0.0157); });
    c.reduced = [](int, int64_t b) { return std::array<double, 4>{-100.0 - double(b), 100.0, 0, 1}; };
    rec.channels = {c};
    Open(rec);
    const std::vector<TKXChannel> records = ReadChannelRecords();
    const int64_t n = KXGetScaledSamplesCount(records[0].dwIndex);
    std::vector<double> values(static_cast<size_t>(n));
    std::vector<double> times(static_cast<size_t>(n));
    ASSERT_EQ(KXGetScaledSamples(records[0].dwIndex, 0, int32_t(n), values.data(), times.data()), 0);
    for (int width : {1, 37, 300, 1000, 2000}) {
        SCOPED_TRACE(width);
        const TPreview p = ComputePreview(KXDataReaderLib::Library(), records[0], width);
        ExpectWellFormed(p, width);
        EXPECT_FALSE(p.fromBlocks);
        std::map<int, std::pair<double, double>> envelope;
        for (int64_t i = 0; i < n; ++i) {
            const int column = std::clamp(int((times[size_t(i)] - p.start) / (p.end - p.start) * width), 0, width - 1);
            auto [it, fresh] = envelope.try_emplace(column, values[size_t(i)], values[size_t(i)]);
            it->second.first = std::min(it->second.first, values[size_t(i)]);
            it->second.second = std::max(it->second.second, values[size_t(i)]);
        }
        ASSERT_EQ(p.points.size(), envelope.size());
        for (const TPreviewPoint& point : p.points) {
            EXPECT_EQ(point.minimum, envelope.at(point.column).first) << point.column;
            EXPECT_EQ(point.maximum, envelope.at(point.column).second) << point.column;
        }
    }
}

// Beyond the budget, with the recording opened as the converter opens it:
// the core's exact envelope, each pixel column's extremes over exactly the
// samples in it, whether the channel's block statistics are true (and stand
// for whole blocks) or nonsense (and are not used), with a gap where
// storing stopped.
TEST_F(Preview, BeyondTheBudgetTheExactEnvelopeStill) {
    DataRecording rec;
    rec.intervals = {{0, 25000}, {30000, 50000}};
    const auto wave = [](int64_t s) { return std::round(1000 * std::sin(double(s) * 0.0157)) + double(s % 7); };
    DataChannel truthful = SyncChannel("500000;0", "True", "V", wave);
    truthful.reduced = SyncStatistics(rec, wave);
    DataChannel nonsense = SyncChannel("500000;1", "Nonsense", "V", wave);
    nonsense.reduced = [](int, int64_t b) { return std::array<double, 4>{-100.0 - double(b), 100.0, 0, 1}; };
    rec.channels = {truthful, nonsense};
    TKXFileInfo info;
    ASSERT_EQ(KXDataReaderLib::Library().Open(KXDataReaderLib::WideFileName(Write(rec)), info), kxOK);
    const std::vector<TKXChannel> records = ReadChannelRecords(KXDataReaderLib::Library());
    for (const TKXChannel& record : records) {
        const int64_t n = KXGetScaledSamplesCount(record.dwIndex);
        std::vector<double> values(static_cast<size_t>(n)), times(static_cast<size_t>(n));
        ASSERT_EQ(KXGetScaledSamples(record.dwIndex, 0, int32_t(n), values.data(), times.data()), 0);
        const double t0 = times.front(), t1 = std::nextafter(times.back(), times.back() + 1);
        for (int width : {1, 37, 300, 1000}) {
            SCOPED_TRACE(std::string(record.lpName) + " in " + std::to_string(width));
            const TPreview p = ComputePreview(KXDataReaderLib::Library(), record, width, -1, 1000);
            ExpectWellFormed(p, width);
            EXPECT_FALSE(p.fromBlocks);
            std::vector<double> edges;
            for (int j = 1; j < width; ++j) edges.push_back(t0 + (t1 - t0) * double(j) / double(width));
            std::map<int, std::pair<double, double>> envelope;
            for (int64_t i = 0; i < n; ++i) {
                const int column = int(std::upper_bound(edges.begin(), edges.end(), times[size_t(i)]) - edges.begin());
                auto [it, fresh] = envelope.try_emplace(column, values[size_t(i)], values[size_t(i)]);
                it->second.first = std::min(it->second.first, values[size_t(i)]);
                it->second.second = std::max(it->second.second, values[size_t(i)]);
            }
            ASSERT_EQ(p.points.size(), envelope.size());
            for (const TPreviewPoint& point : p.points) {
                ASSERT_EQ(point.minimum, envelope.at(point.column).first) << point.column;
                ASSERT_EQ(point.maximum, envelope.at(point.column).second) << point.column;
            }
            const auto gaps = std::count_if(p.points.begin(), p.points.end(), [](const TPreviewPoint& q) { return q.gapBefore; });
            EXPECT_EQ(gaps, width == 1 ? 0 : 1);
        }
    }
    KXDataReaderLib::Library().Close();
}
