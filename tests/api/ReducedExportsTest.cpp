/*
 * Builds recordings whose reduced values are known for each block, opens them through the fixture
 * and checks the counts, times, scaling and names the exports give. Stats makes the stored
 * statistics a function of level and block, and Measured puts them into a channel, so expected
 * values can be worked out by hand. A block of 100 samples at 1000 samples a second lasts 0.1 s.
 * Each channel also appears as four derived channels, numbered channel * 4 plus 0 for the maximum,
 * 1 for the minimum, 2 for the average and 3 for the RMS.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "LibraryFixture.h"

using namespace kxdtest;

namespace {

// Raw statistics of IB block b of level L, distinct for every block.
std::array<double, 4> Stats(int level, int64_t block) {
    // Levels lie 1000 apart and blocks 10 apart, so values stay distinct for up to 100 blocks a
    // level. Block 4 of level 0 gives 41, 42, 43 and 1.5.
    const double base = 1000.0 * level + 10.0 * double(block);
    // The order is minimum, maximum, average, RMS; the derived channels put the maximum first.
    return {base + 1, base + 2, base + 3, 1.5};
}

DataChannel Measured(const std::string& key, const std::string& name) {
    DataChannel c;
    c.key = key;
    c.element = ChannelElement("OutputChannel", key, name).Value("Unit", "bar");
    c.dataType = 2;
    // The samples run from 0 to 99 in each block and do not agree with Stats: block 4 has a
    // largest sample of 99 but a stored maximum of 42. A test can therefore tell stored values
    // from recalculated ones.
    c.raw = [](int64_t s) { return Encode(2, double(s % 100)); };
    c.reduced = Stats;
    return c;
}

class Reduced : public LibraryFixture {};

}  // namespace

TEST_F(Reduced, CountsAndTimesInStandardStoring) {
    DataRecording rec;
    rec.intervals = {{0, 1000}};
    rec.channels = {Measured("500000;0", "Pressure")};
    // Minimum, maximum and average are expected as raw * 2 + 1.
    rec.channels[0].element.Value("Scale", 2.0).Value("Offset", 1.0);
    Open(rec);
    int32_t count = -1;
    double duration = 0;
    ASSERT_EQ(KXGetReducedValuesCount(0, &count, &duration), kxOK);
    EXPECT_EQ(count, 10);
    // The duration is that of one block, not of the recording.
    EXPECT_DOUBLE_EQ(duration, 0.1);
    std::vector<TKXReducedValue> records(10);
    ASSERT_EQ(KXGetReducedValues(0, 0, 10, records.data()), kxOK);
    for (int b = 0; b < 10; ++b) {
        EXPECT_DOUBLE_EQ(records[size_t(b)].dTimeStamp, b * 0.1);
        EXPECT_EQ(records[size_t(b)].dMin, (10.0 * b + 1) * 2 + 1);
        EXPECT_EQ(records[size_t(b)].dMax, (10.0 * b + 2) * 2 + 1);
        EXPECT_EQ(records[size_t(b)].dAve, (10.0 * b + 3) * 2 + 1);
        EXPECT_EQ(records[size_t(b)].dRMS, 1.5);  // unscaled without OrigScale
    }
    // A window inside, and positions past the end are not written.
    std::vector<TKXReducedValue> two(3);
    // Positions 8 and 9 are the last of the ten, so the third record asked for does not exist. The
    // call still succeeds and must leave this marker alone.
    two[2].dMin = -7;
    ASSERT_EQ(KXGetReducedValues(0, 8, 3, two.data()), kxOK);
    // Block 8 stores a minimum of 81, and 81 * 2 + 1 = 163.
    EXPECT_EQ(two[0].dMin, 163.0);
    EXPECT_EQ(two[2].dMin, -7.0);

    // A single sample more begins an eleventh block, which counts as a whole one.
    rec.intervals = {{0, 1001}};
    Open(rec);
    ASSERT_EQ(KXGetReducedValuesCount(0, &count, &duration), kxOK);
    EXPECT_EQ(count, 11);

    // 500 samples give 5 blocks and 300 give 3. The times below jump from 0.4 to 1.0 over the
    // pause, while the stored blocks are numbered on without a gap.
    rec.intervals = {{0, 500}, {1000, 1300}};
    Open(rec);
    ASSERT_EQ(KXGetReducedValuesCount(0, &count, &duration), kxOK);
    EXPECT_EQ(count, 8);
    std::vector<double> values(8), times(8);
    ASSERT_EQ(KXGetRecudedDataF(2, times.data(), values.data(), 0, 8), kxOK);  // derived 2: average
    EXPECT_EQ(times, (std::vector<double>{0, 0.1, 0.2, 0.3, 0.4, 1.0, 1.1, 1.2}));
    EXPECT_EQ(values[5], (10.0 * 5 + 3) * 2 + 1);  // the second interval continues at stored block 5
}

// A damaged event stream can stop storing before it started. Such an
// interval holds no blocks; the count never turns negative.
TEST_F(Reduced, IntervalStoppedBeforeItsStartAddsNoBlocks) {
    DataRecording rec;
    rec.intervals = {{0, 1000}};
    rec.channels = {Measured("500000;0", "Pressure")};
    // The stop at 0 lies before the start at 50000, so a plain stop minus start would be negative
    // and pull the total below the 10 blocks of the first interval.
    rec.extraEvents = {EventAt(1, 50000, 100), EventAt(2, 0, 100)};
    Open(rec);
    int32_t count = -1;
    double duration = 0;
    ASSERT_EQ(KXGetReducedValuesCount(0, &count, &duration), kxOK);
    EXPECT_EQ(count, 10);
}

TEST_F(Reduced, MixedStoringCountsEveryIBBlock) {
    DataRecording rec;
    rec.headerText = "kxd recording  .x VER7.1.0 mixed storing";
    // The interval alone covers 4 blocks, (700 - 300) / 100. In mixed storing the blocks before it
    // count as well, which makes 7.
    rec.intervals = {{300, 700}};
    rec.channels = {Measured("500000;0", "Pressure")};
    Open(rec);
    int32_t count = 0;
    double duration = 0;
    ASSERT_EQ(KXGetReducedValuesCount(0, &count, &duration), kxOK);
    EXPECT_EQ(count, 7);  // blocks 0..6 are in the stream
    std::vector<double> values(7), times(7);
    ASSERT_EQ(KXGetRecudedDataF(0, times.data(), values.data(), 0, 7), kxOK);
    // Times count from the start of the recording: from the interval's start at 0.3 s, this would
    // be 0.7.
    EXPECT_DOUBLE_EQ(times[4], 0.4);
    EXPECT_EQ(values[4], 42.0);  // maximum of block 4
}

TEST_F(Reduced, RMSWithOrigScaleAndOwnStreams) {
    DataRecording rec;
    rec.intervals = {{0, 300}};
    DataChannel scaled = Measured("500000;0", "Scaled");
    // The RMS is multiplied by OrigScale alone, 1.5 * 2 = 3.0, while the minimum of block 1 is
    // multiplied by Scale, 11 * 4 = 44.
    scaled.element.Value("OrigScale", 2.0).Value("Scale", 4.0);
    DataChannel own = Measured("500000;1", "Own");
    own.own = true;
    // This channel keeps its records in a stream of its own, as doubles. It has no scale, so the
    // stored values come back unchanged.
    own.reducedDouble = true;
    rec.channels = {scaled, own};
    Open(rec);
    TKXReducedValue r[3];
    ASSERT_EQ(KXGetReducedValues(0, 0, 3, r), kxOK);
    EXPECT_EQ(r[1].dRMS, 3.0);
    EXPECT_EQ(r[1].dMin, 11.0 * 4);
    ASSERT_EQ(KXGetReducedValues(1, 0, 3, r), kxOK);
    EXPECT_EQ(r[2].dMax, 22.0);
    EXPECT_EQ(r[2].dRMS, 1.5);
}

TEST_F(Reduced, DerivedChannelsNamesIndexesAndInfo) {
    DataRecording rec;
    rec.intervals = {{0, 1000}};
    rec.channels = {Measured("500000;0", "Pressure"), Measured("500000;1", "Temperat"), Measured("500000;2", "Flow")};
    Open(rec);
    // Three channels with four derived ones each.
    ASSERT_EQ(KXGetReducedDataChannelCountF(), 12);
    char name[64];
    ASSERT_EQ(KXGetReducedDataChannelNameF(5, name, sizeof name), kxOK);
    EXPECT_STREQ(name, "Temperat_Min");
    ASSERT_EQ(KXGetReducedDataChannelNameF(7, name, sizeof name), kxOK);
    EXPECT_STREQ(name, "Temperat_RMS");
    // Size 8 includes the terminator, so the name is cut to seven characters and the call still
    // succeeds.
    ASSERT_EQ(KXGetReducedDataChannelNameF(4, name, 8), kxOK);
    EXPECT_STREQ(name, "Tempera");
    EXPECT_EQ(KXGetReducedDataChannelNameF(12, name, sizeof name), kxError);
    EXPECT_EQ(KXGetReducedDataChannelNameF(-1, name, sizeof name), kxError);
    EXPECT_EQ(KXGetReducedDataChannelNameF(0, nullptr, 8), kxNoMemAlloc);

    EXPECT_EQ(KXGetReducedDataChannelIndexF("Temperat_Ave"), 6);
    // Names are compared with regard to case, and a channel's name without a suffix, as in "Flow"
    // below, matches nothing.
    EXPECT_EQ(KXGetReducedDataChannelIndexF("temperat_Ave"), -1);
    EXPECT_EQ(KXGetReducedDataChannelIndexF("Flow_Max"), 8);
    EXPECT_EQ(KXGetReducedDataChannelIndexF("Flow"), -1);
    EXPECT_EQ(KXGetReducedDataChannelIndexF(nullptr), -1);

    char xUnit[16], yUnit[16];
    double xStart = -1, rate = 0;
    int32_t length = 0;
    // Derived channel 9 is 2 * 4 + 1, the minimum of Flow.
    ASSERT_EQ(KXGetRecudedDataChannelInfoF(9, xUnit, sizeof xUnit, yUnit, sizeof yUnit, &xStart, &length, &rate), kxOK);
    EXPECT_STREQ(xUnit, "Seconds");
    EXPECT_STREQ(yUnit, "bar");
    EXPECT_EQ(xStart, 0.0);
    EXPECT_EQ(length, 10);
    EXPECT_DOUBLE_EQ(rate, 10.0);  // SampleRate / BlockSize
    ASSERT_EQ(KXGetRecudedDataChannelInfoF(9, xUnit, 4, yUnit, 2, &xStart, &length, &rate), kxOK);
    EXPECT_STREQ(xUnit, "Sec");
    EXPECT_STREQ(yUnit, "b");
    EXPECT_EQ(KXGetRecudedDataChannelInfoF(12, xUnit, 4, yUnit, 4, &xStart, &length, &rate), kxError);

    std::vector<double> values(3);
    // Starts at block 2 and reads three: 10 * b + 2 gives 22, 32 and 42.
    ASSERT_EQ(KXGetRecudedYDataF(8, values.data(), 2, 3), kxOK);  // Flow maximum
    EXPECT_EQ(values, (std::vector<double>{22, 32, 42}));
    EXPECT_EQ(KXGetRecudedYDataF(8, nullptr, 0, 1), kxNoMemAlloc);
    // With a count of 0 nothing is to be written, so a null buffer is accepted.
    EXPECT_EQ(KXGetRecudedYDataF(8, nullptr, 0, 0), kxOK);
}

TEST_F(Reduced, SingleValueAndArrayChannelsHaveNone) {
    DataRecording rec;
    rec.intervals = {{0, 1000}};
    DataChannel single;
    single.key = "500000;0";
    single.element = ChannelElement("OutputChannel", single.key, "single");
    single.kind = DataChannel::Kind::Single;
    single.single = Encode(2, 5);
    rec.channels = {single};
    Open(rec);
    int32_t count = -1;
    double duration = 0;
    ASSERT_EQ(KXGetReducedValuesCount(0, &count, &duration), kxOK);
    // A channel without reduced values is no error: the call succeeds with a count of 0. Channel 1
    // does not exist and gives kxError.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(KXGetReducedValuesCount(1, &count, &duration), kxError);
    EXPECT_EQ(KXGetReducedValuesCount(0, nullptr, &duration), kxNoMemAlloc);
    // The null buffer is reported even though this channel has no values to write.
    EXPECT_EQ(KXGetReducedValues(0, 0, 1, nullptr), kxNoMemAlloc);
}
