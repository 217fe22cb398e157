/*
 * Checks how channel samples are counted and read back through the library's C calls. The tests
 * describe a DataRecording with its storing intervals and channels, pass it to Open, and compare
 * KXGetScaledSamplesCount and KXGetScaledSamples with numbers worked out from the functions that
 * produced the data. The calls take no handle: they answer for the recording opened last, so a
 * changed description counts only after another Open. Channel arguments are positions in
 * rec.channels, and sample positions count stored samples, so gaps between intervals take up no
 * positions. Later tests cover damaged streams, extreme positions, buffer limits and reading in
 * chunks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "LibraryFixture.h"

using namespace kxdtest;

namespace {

// Describes a synchronous channel whose raw data come from a function. The function receives the
// recording's sample number, not the channel's own index: with srdiv 2, the channel's sample 499
// holds value(998).
DataChannel Sync(const std::string& key, int32_t dataType, std::function<double(int64_t)> value, int32_t srdiv = 1) {
    DataChannel c;
    c.key = key;
    c.element = ChannelElement("OutputChannel", key, "channel " + key);
    c.dataType = dataType;
    c.srdiv = srdiv;
    // Both captures are copies, because the channel keeps this function after Sync has returned
    // and its arguments are gone.
    c.raw = [dataType, value](int64_t s) { return Encode(dataType, value(s)); };
    return c;
}

// Describes an asynchronous channel from pairs of time in seconds and value. Each value is encoded
// here at once, whereas Sync encodes only when its function is called.
DataChannel Async(const std::string& key, int32_t dataType, std::vector<std::pair<double, double>> samples, int level = 0) {
    DataChannel c;
    c.key = key;
    c.element = ChannelElement("OutputChannel", key, "async " + key);
    c.kind = DataChannel::Kind::Async;
    c.dataType = dataType;
    c.asyncLevel = level;
    for (auto [time, value] : samples) c.samples.push_back({time, Encode(dataType, value)});
    return c;
}

class Samples : public LibraryFixture {
protected:
    // All samples of a channel, read in one call.
    struct Read {
        std::vector<double> values, times;
    };
    // Sizes the buffers from the library's own count, so valuesPerSample must match the channel's
    // array size or the read has too little room. A count of -1, the answer for a bad channel, is
    // treated as 0 and gives empty vectors.
    Read All(int32_t channel, int32_t valuesPerSample = 1) {
        const int64_t n = KXGetScaledSamplesCount(channel);
        Read r;
        // NAN compares unequal to everything, itself included, so an element the read leaves out
        // fails the caller's comparison instead of passing as a plausible number.
        r.values.assign(size_t(std::max<int64_t>(n, 0) * valuesPerSample), NAN);
        r.times.assign(size_t(std::max<int64_t>(n, 0)), NAN);
        if (n > 0) {
            // EXPECT rather than ASSERT, since a fatal assertion returns without a value and does
            // not compile in a function that returns one.
            EXPECT_EQ(KXGetScaledSamples(channel, 0, int32_t(n), r.values.data(), r.times.data()), kxOK);
        }
        return r;
    }
};

}  // namespace

// Stores one channel for each data type from 0 to 11 and checks that scaling is raw * Scale +
// Offset. For type 0, sample 2 is stored as -100 + 2 = -98 and must read as -98 * 2 + 1 = -195.
TEST_F(Samples, EveryDataTypeAsASynchronousChannel) {
    DataRecording rec;
    rec.intervals = {{0, 250}};
    // Indexed by data type. The extremes tell widths and signs apart: 4000000000 does not fit a
    // signed 32-bit integer, and -5000000000 needs more than 32 bits.
    const double values[] = {-100, 100, -30000, 30000, -2000000000.0, 1.25, -5000000000.0, 1e-3, 4000000000.0, 0, 0, 0};
    for (int32_t type = 0; type <= 11; ++type) {
        DataChannel c = Sync("500000;" + std::to_string(type), type, [v = values[type]](int64_t s) { return v + double(s % 3); });
        c.element.Value("Scale", 2.0).Value("Offset", 1.0);
        if (type == 11) c.arraySize = 1;
        rec.channels.push_back(c);
    }
    Open(rec);
    for (int32_t type = 0; type <= 11; ++type) {
        ASSERT_EQ(KXGetScaledSamplesCount(type), 250) << type;
        const Read r = All(type);
        for (int64_t s : {0, 1, 2, 99, 100, 249}) {
            double raw = values[type] + double(s % 3);
            // The expected value takes the same trip through float as the stored one, so the
            // comparison can stay exact.
            if (type == 5) raw = double(float(raw));
            // Types 9 to 11 are expected to deliver raw 0 whatever was encoded, so just the offset
            // remains and each sample reads as 1.0.
            if (type >= 9) raw = 0;
            EXPECT_EQ(r.values[size_t(s)], raw * 2.0 + 1.0) << "type " << type << " sample " << s;
            // The comparison is exact, so the expected time is the quotient itself. Multiplying by
            // 0.001, which has no exact binary form, could differ in the last bit.
            EXPECT_EQ(r.times[size_t(s)], double(s) / 1000.0);
        }
    }
}

// Follows the count and the positions through two storing intervals, with and without a divider.
// An interval's stop is exclusive for synchronous channels: {0, 1000} holds samples 0 to 999.
TEST_F(Samples, SampleRateDividerAndStoringIntervals) {
    DataRecording rec;
    rec.intervals = {{0, 1001}};
    rec.channels = {Sync("500000;0", 4, [](int64_t s) { return double(s); }, 2)};
    Open(rec);
    // 1001 samples at divider 2 give 500, not 501: the incomplete last step is not counted.
    EXPECT_EQ(KXGetScaledSamplesCount(0), 500);

    rec.intervals = {{0, 1001}, {2050, 2500}};
    rec.channels = {Sync("500000;0", 4, [](int64_t s) { return double(s); }),
                    Sync("500000;1", 4, [](int64_t s) { return double(s); }, 2)};
    Open(rec);
    EXPECT_EQ(KXGetScaledSamplesCount(0), 1001 + 450);
    // The divider is applied to each interval on its own and the results are added: 1001 / 2 gives
    // 500 and 450 / 2 gives 225. Dividing the total, 1451 / 2, would give 725 as well, but later
    // positions depend on the split at 500.
    EXPECT_EQ(KXGetScaledSamplesCount(1), 500 + 225);
    // The first interval stops inside stored block 10, where the second goes
    // on: within a block the reader continues from the previous sample.
    std::vector<double> shared(2), sharedTimes(2);
    ASSERT_EQ(KXGetScaledSamples(0, 1000, 2, shared.data(), sharedTimes.data()), kxOK);
    EXPECT_EQ(shared[0], 1000.0);
    EXPECT_EQ(sharedTimes[1], 2.05);

    // With the stop at 1000 instead of 1001, position 1000 is now the first sample of the second
    // interval. The channels stay as they were; only the intervals are replaced before the next
    // Open.
    rec.intervals = {{0, 1000}, {2050, 2500}};
    Open(rec);
    EXPECT_EQ(KXGetScaledSamplesCount(0), 1000 + 450);

    const Read full = All(0);
    EXPECT_EQ(full.values[999], 999.0);
    EXPECT_EQ(full.values[1000], 2050.0);  // the second interval follows the first
    EXPECT_EQ(full.times[1000], 2.05);
    const Read half = All(1);
    EXPECT_EQ(half.values[499], 998.0);
    EXPECT_EQ(half.values[500], 2050.0);
    // Position 724 is 224 steps into the second interval, which starts at position 500: 2050 + 224
    // * 2 = 2498, hence 2.498 s.
    EXPECT_EQ(half.times[724], 2.498);

    // A read across the gap, starting inside the first interval.
    std::vector<double> values(4), times(4);
    ASSERT_EQ(KXGetScaledSamples(0, 998, 4, values.data(), times.data()), kxOK);
    EXPECT_EQ(values, (std::vector<double>{998, 999, 2050, 2051}));
    EXPECT_EQ(times, (std::vector<double>{0.998, 0.999, 2.05, 2.051}));

    // Reading in pieces gives what one read gives.
    std::vector<double> pieces;
    // 97 does not divide 1450, so pieces start at uneven places and one of them crosses the gap at
    // position 1000. The last starts at 1358 and is cut to 92 samples.
    for (int64_t at = 0; at < 1450; at += 97) {
        const int32_t n = int32_t(std::min<int64_t>(97, 1450 - at));
        std::vector<double> v(static_cast<size_t>(n)), t(static_cast<size_t>(n));
        ASSERT_EQ(KXGetScaledSamples(0, at, n, v.data(), t.data()), kxOK);
        pieces.insert(pieces.end(), v.begin(), v.end());
    }
    EXPECT_EQ(pieces, full.values);

    // Past the end nothing is written.
    values.assign(4, -7);
    // 1449 is the last position, holding 2050 + 449 = 2499. Asking for more than remains is no
    // error: the status is kxOK, and only the untouched -7 values show how little was read.
    ASSERT_EQ(KXGetScaledSamples(0, 1449, 4, values.data(), times.data()), kxOK);
    EXPECT_EQ(values, (std::vector<double>{2499, -7, -7, -7}));
}

// The header text alone selects the storing mode. The channel has data over 100 samples, yet under
// reduced storing the count is 0 and not an error.
TEST_F(Samples, ReducedStoringHasNoFullRateSamples) {
    DataRecording rec;
    rec.headerText = "kxd recording  .x VER7.1.0 reduced storing";
    rec.intervals = {{0, 100}};
    rec.channels = {Sync("500000;0", 2, [](int64_t) { return 1.0; })};
    Open(rec);
    EXPECT_EQ(KXGetScaledSamplesCount(0), 0);
}

// Channels marked own must count and read as the shared ones do, across intervals too. With
// divider 3, {0, 300} gives 100 samples and {1000, 1150} gives 50.
TEST_F(Samples, ChannelsWithStreamsOfTheirOwn) {
    DataRecording rec;
    rec.intervals = {{0, 300}, {1000, 1150}};
    DataChannel own = Sync("500000;0", 7, [](int64_t s) { return double(s) / 4; }, 3);
    own.own = true;
    DataChannel single;
    single.key = "500000;1";
    single.element = ChannelElement("OutputChannel", single.key, "own single");
    single.kind = DataChannel::Kind::Single;
    single.own = true;
    single.dataType = 5;
    single.single = Encode(5, 3.5);
    rec.channels = {own, single};
    Open(rec);
    ASSERT_EQ(KXGetScaledSamplesCount(0), 100 + 50);
    const Read r = All(0);
    EXPECT_EQ(r.values[0], 0.0);
    EXPECT_EQ(r.values[99], 297.0 / 4);
    EXPECT_EQ(r.values[100], 1000.0 / 4);
    // Position 149 is step 49 of the second interval: 1000 + 49 * 3 = 1147, so 1.147 s.
    EXPECT_EQ(r.times[149], 1.147);
    std::vector<double> values(3), times(3);
    ASSERT_EQ(KXGetScaledSamples(0, 98, 3, values.data(), times.data()), kxOK);
    EXPECT_EQ(values, (std::vector<double>{294.0 / 4, 297.0 / 4, 250.0}));

    EXPECT_EQ(KXGetScaledSamplesCount(1), 1);
    double value = 0, time = 0;
    ASSERT_EQ(KXGetScaledSamples(1, 0, 1, &value, &time), kxOK);
    EXPECT_EQ(value, 3.5);
    EXPECT_EQ(time, 1.15);  // the last storing stop

    // The change goes to rec.channels[1], because the vector holds copies and the local variable
    // no longer matters. A missing single value in an own stream makes the read fail, unlike the
    // shared case in SingleValues, where it returns kxOK.
    rec.channels[1].single.reset();  // presence byte 0
    Open(rec);
    EXPECT_EQ(KXGetScaledSamples(1, 0, 1, &value, &time), kxError);
}

// A single value is one sample for the whole recording, stamped with the last storing stop, here
// 420 / 1000 = 0.42 s. An array channel delivers all its elements as that one sample.
TEST_F(Samples, SingleValues) {
    DataRecording rec;
    rec.intervals = {{0, 100}, {300, 420}};
    DataChannel array;
    array.key = "500000;0";
    array.element = ChannelElement("OutputChannel", array.key, "array single");
    array.kind = DataChannel::Kind::Single;
    array.dataType = 4;
    array.arraySize = 4;
    // Puts an empty byte string in place first, since the loop appends through the optional, which
    // must hold a value before it is dereferenced.
    array.single = Bytes();
    for (int i = 0; i < 4; ++i) {
        const Bytes v = Encode(4, 10 * (i + 1));
        array.single->insert(array.single->end(), v.begin(), v.end());
    }
    // Copies type and array size from the channel above. Key, element and value must then be
    // replaced, or it would be a second channel with the same identity and data.
    DataChannel absent = array;
    absent.key = "500000;1";
    absent.element = ChannelElement("OutputChannel", absent.key, "absent");
    absent.single.reset();
    rec.channels = {array, absent};
    Open(rec);

    EXPECT_EQ(KXGetScaledSamplesCount(0), 1);
    std::vector<double> values(5, -1), times(2, -1);
    // Position 17 and count 3 make no difference for a single value: the one sample is written,
    // four values and one time, and the trailing -1 entries prove that nothing follows it.
    ASSERT_EQ(KXGetScaledSamples(0, 17, 3, values.data(), times.data()), kxOK);
    EXPECT_EQ(values, (std::vector<double>{10, 20, 30, 40, -1}));
    EXPECT_EQ(times, (std::vector<double>{0.42, -1}));

    EXPECT_EQ(KXGetScaledSamplesCount(1), 0);
    ASSERT_EQ(KXGetScaledSamples(1, 0, 1, values.data(), times.data()), kxOK);
    EXPECT_EQ(values[0], 10.0);  // untouched
    EXPECT_EQ(times[0], 0.42);   // only the time stamp
}

// Asynchronous samples carry their own times, so they are numbered through both intervals without
// a break. Reading two from position 2 crosses the gap and gives the samples at 0.1171875 s and
// 0.25 s.
TEST_F(Samples, AsynchronousSamplesOverTwoStoringIntervals) {
    DataRecording rec;
    // At 1024 samples per second the times used here are whole sample counts divided by a power of
    // two, for example 120 / 1024 = 0.1171875. They are exact in a double and can be compared for
    // equality.
    rec.sampleRate = 1024;
    rec.blockSize = 64;
    rec.intervals = {{0, 128}, {256, 384}};  // 0 .. 0.125 s and 0.25 .. 0.375 s
    rec.channels = {Async("500000;0", 5, {{0.0, 1}, {0.0625, 2}, {0.1171875, 3}, {0.25, 4}, {0.3125, 5}})};
    Open(rec);
    ASSERT_EQ(KXGetScaledSamplesCount(0), 5);
    const Read r = All(0);
    EXPECT_EQ(r.values, (std::vector<double>{1, 2, 3, 4, 5}));
    EXPECT_EQ(r.times, (std::vector<double>{0.0, 0.0625, 0.1171875, 0.25, 0.3125}));
    std::vector<double> values(2), times(2);
    ASSERT_EQ(KXGetScaledSamples(0, 2, 2, values.data(), times.data()), kxOK);
    EXPECT_EQ(values, (std::vector<double>{3, 4}));
    EXPECT_EQ(times, (std::vector<double>{0.1171875, 0.25}));
}

// For asynchronous samples both ends of the interval are inclusive, unlike the exclusive stop of
// synchronous channels. Of the samples at 70, 80, 200, 352 and 360, those at 80 and 352 belong,
// while 70 and 360 are left out of the count and the read.
TEST_F(Samples, AsynchronousSamplesOnTheIntervalBordersBelong) {
    DataRecording rec;
    rec.headerText = "kxd recording  .x VER7.1.0 mixed storing";
    rec.sampleRate = 1024;
    rec.blockSize = 64;
    rec.intervals = {{80, 352}};
    // In block 1 (from sample 64): one sample before the start; in block 5
    // (from 320): one after the stop.
    rec.channels = {Async("500000;0", 4, {{70 / 1024.0, 1}, {80 / 1024.0, 2}, {200 / 1024.0, 3}, {352 / 1024.0, 4},
                                          {360 / 1024.0, 5}})};
    Open(rec);
    ASSERT_EQ(KXGetScaledSamplesCount(0), 3);
    const Read r = All(0);
    EXPECT_EQ(r.values, (std::vector<double>{2, 3, 4}));
    EXPECT_EQ(r.times, (std::vector<double>{80 / 1024.0, 200 / 1024.0, 352 / 1024.0}));
}

// Reads an asynchronous array channel beside one with its own stream, at levels 1 and 2. The step
// of 0.0546875 s is 56 / 1024, so the ten arrays fall at samples 0 to 504, spread over several
// blocks of 64.
TEST_F(Samples, AsynchronousArraysAndOwnStreams) {
    DataRecording rec;
    rec.sampleRate = 1024;
    rec.blockSize = 64;
    rec.intervals = {{0, 640}};
    DataChannel array = AsyncArrayChannel("500000;0", "spectrum", 4, 10, 0.0546875, [](int i, int k) { return 100 * i + k; });
    array.asyncLevel = 1;
    DataChannel own = Async("500000;1", 7, {{0.015625, -1.5}, {0.5, 2.5}}, 2);
    own.own = true;
    rec.channels = {array, own};
    Open(rec);

    ASSERT_EQ(KXGetScaledSamplesCount(0), 10);
    const Read r = All(0, 4);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(r.times[size_t(i)], i * 0.0546875);
        // Values are grouped by sample: the four elements of sample i sit together from 4 * i on,
        // while there is one time per sample.
        for (int k = 0; k < 4; ++k) EXPECT_EQ(r.values[size_t(4 * i + k)], 100 * i + k);
    }
    ASSERT_EQ(KXGetScaledSamplesCount(1), 2);
    const Read o = All(1);
    EXPECT_EQ(o.values, (std::vector<double>{-1.5, 2.5}));
    EXPECT_EQ(o.times, (std::vector<double>{0.015625, 0.5}));
}

// Derived channels have no data of their own: the bit is cut from the port's samples and the
// signal from the bytes of the CAN message.
TEST_F(Samples, DigitalBitsAndCANSignalsReadThroughTheirStorage) {
    DataRecording rec;
    rec.sampleRate = 1024;
    rec.blockSize = 64;
    rec.intervals = {{0, 200}};
    DataChannel port = Sync("100;0", 2, [](int64_t s) { return double(s & 0xFFFF); });
    port.element = Xml("Port").Attr("Index", "0").Attr("DICount", "16").Value("Name", "Port 0");
    DataChannel bit = Derived("100;0;3");
    bit.element = ChannelElement("OutputChannel", bit.key, "Bit 3").Value("BitNo", 3).Value("DataType", 2);
    const DataChannel message =
        CanMessage("2000;0;5", "Message 5",
                   {{0.0625, Bytes{0x00, 0xA5, 0x3C, 0, 0, 0, 0, 0}}, {0.125, Bytes{0x00, 0x05, 0x01, 0, 0, 0, 0, 0}}},
                   {CanSignal("6", "Signal", 12, 8, 1, 0.5)});
    rec.channels = {port, bit, message, Derived("2000;0;5;6")};
    // Puts the channel elements, given in the order of rec.channels, under their devices. The
    // signal's element is already inside the message, so there is no need to place a fourth.
    rec.devices = [](std::vector<Xml> e) {
        return std::vector<Xml>{Device("DI").Add(e[0]), Device("Bits").Add(e[1]), Device("CAN").Add(Xml("Port").Add(e[2]))};
    };
    Open(rec);

    EXPECT_EQ(KXGetChannelListCount(), 2);  // the bit and the signal
    ASSERT_EQ(KXGetScaledSamplesCount(1), 200);
    const Read bits = All(1);
    // Sample s of the port holds s itself, so bit 3 is (s >> 3) & 1: 0 for 7, 1 for 8 and 15, and
    // 0 for 199, as 199 >> 3 is 24.
    for (int s : {0, 7, 8, 15, 199}) EXPECT_EQ(bits.values[size_t(s)], double((s >> 3) & 1)) << s;
    // The port is absent from the channel list but can still be read by its index, so indices run
    // over more channels than the list shows.
    const Read portValues = All(0);
    EXPECT_EQ(portValues.values[199], 199.0);

    ASSERT_EQ(KXGetScaledSamplesCount(3), 2);
    const Read signalValues = All(3);
    // The signal takes 8 bits from bit 12, lowest bits first: the high half of byte 1, then the
    // low half of byte 2. A5 3C gives 0xCA, which is -54 as a signed byte; 05 01 gives 0x10. Both
    // are then scaled by 0.5.
    EXPECT_EQ(signalValues.values, (std::vector<double>{-54 * 0.5, 0x10 * 0.5}));
    EXPECT_EQ(signalValues.times, (std::vector<double>{0.0625, 0.125}));
}

TEST_F(Samples, ArgumentChecksAndDamage) {
    DataRecording rec;
    rec.intervals = {{0, 100}};
    rec.channels = {Sync("500000;0", 2, [](int64_t) { return 1.0; }),
                    Async("500000;1", 2, {{0.01, 1}})};
    Open(rec);
    double value = 0, time = 0;
    // A count of 0 succeeds even without buffers. As soon as a sample is wanted, either missing
    // buffer gives kxNoMemAlloc, whereas a channel index out of range gives kxError, or -1 from
    // the count.
    EXPECT_EQ(KXGetScaledSamples(0, 0, 0, nullptr, nullptr), kxOK);
    EXPECT_EQ(KXGetScaledSamples(0, 0, 1, &value, nullptr), kxNoMemAlloc);
    EXPECT_EQ(KXGetScaledSamples(0, 0, 1, nullptr, &time), kxNoMemAlloc);
    EXPECT_EQ(KXGetScaledSamples(2, 0, 1, &value, &time), kxError);
    EXPECT_EQ(KXGetScaledSamples(-1, 0, 1, &value, &time), kxError);
    EXPECT_EQ(KXGetScaledSamplesCount(2), -1);
    EXPECT_EQ(KXGetScaledSamplesCount(-1), -1);

}

// Opens one recording repeatedly with different streams damaged. Damage must stay within the
// channels that use the stream: the synchronous read depends on DBDATA, the asynchronous one on
// IBDATA0 and DBASDAT0.
TEST_F(Samples, DamagedStreamsGiveStatusesNotCrashes) {
    DataRecording rec;
    rec.sampleRate = 1024;
    rec.blockSize = 64;
    rec.intervals = {{0, 640}};
    DataChannel badDivider = Sync("500000;2", 2, [](int64_t) { return 1.0; });
    badDivider.element.Value("SRDiv", 0);  // read before the writer's own value
    DataChannel unknownType = Sync("500000;3", 2, [](int64_t) { return 1.0; });
    unknownType.element.Value("DataType", 42).Value("Offset", 5.0);
    rec.channels = {Sync("500000;0", 2, [](int64_t s) { return double(s); }),
                    Async("500000;1", 2, {{0.01, 1}, {0.5, 2}}), badDivider, unknownType};

    struct Damage {
        const char* what;
        std::function<void(std::map<std::string, Bytes>&)> edit;
        // The synchronous count stays 640 in all cases, even where its read fails, so a valid
        // count does not promise readable data. The asynchronous count needs its streams and turns
        // into -1.
        int64_t syncCount, asyncCount;
        KXStatus syncRead, asyncRead;
    };
    const Damage cases[] = {
        {"intact", [](auto&) {}, 640, 2, kxOK, kxOK},
        {"DBDATA cut in half", [](auto& s) { s["DBDATA"].resize(s["DBDATA"].size() / 2); }, 640, 2, kxError, kxOK},
        {"DBDATA missing", [](auto& s) { s.erase("DBDATA"); }, 640, 2, kxError, kxOK},
        {"async count beyond the data",
         [](auto& s) { PatchI32(s["IBDATA0"], 16 + 16 /* slot of the async channel */, 1000000000); }, 640, -1, kxOK,
         kxError},
        {"async data missing", [](auto& s) { s.erase("DBASDAT0"); }, 640, -1, kxOK, kxError},
        {"IB stream missing", [](auto& s) { s.erase("IBDATA0"); }, 640, -1, kxOK, kxError},
    };
    for (const Damage& d : cases) {
        DataRecording damaged = rec;
        damaged.editStreams = d.edit;
        Open(damaged);
        EXPECT_EQ(KXGetScaledSamplesCount(0), d.syncCount) << d.what;
        EXPECT_EQ(KXGetScaledSamplesCount(1), d.asyncCount) << d.what;
        std::vector<double> values(640), times(640);
        EXPECT_EQ(KXGetScaledSamples(0, 0, 640, values.data(), times.data()), d.syncRead) << d.what;
        EXPECT_EQ(KXGetScaledSamples(1, 0, 2, values.data(), times.data()), d.asyncRead) << d.what;
        // SRDiv 0 cannot be divided by; an unknown data type reads as raw 0.
        EXPECT_EQ(KXGetScaledSamplesCount(2), -1) << d.what;
        EXPECT_EQ(KXGetScaledSamples(2, 0, 1, values.data(), times.data()), kxError) << d.what;
        EXPECT_EQ(KXGetScaledSamplesCount(3), 640) << d.what;
        // The unknown type still needs its bytes from DBDATA, so it is read only where that stream
        // is whole. Raw 0 plus offset 5 gives 5.0, replacing the 639.0 that channel 0 left in the
        // same buffer.
        if (d.syncRead == kxOK) {
            ASSERT_EQ(KXGetScaledSamples(3, 0, 640, values.data(), times.data()), kxOK) << d.what;
            EXPECT_EQ(values[639], 5.0) << d.what;
        }
    }
}

// Positions near the top of the 64-bit range must not overflow anywhere a
// read adds counts to them: they answer as reads past the end do.
TEST_F(Samples, PositionsAtTheTopOfTheRangeReadNothing) {
    for (const char* header : {"kxd recording  .x VER7.1.0 ", "kxd recording  .x VER7.1.0 reduced storing",
                               "kxd recording  .x VER7.1.0 mixed storing"}) {
        DataRecording rec;
        rec.headerText = header;
        rec.intervals = {{0, 300}};
        DataChannel own = Sync("500000;2", 2, [](int64_t s) { return double(s); });
        own.own = true;
        rec.channels = {Sync("500000;0", 2, [](int64_t s) { return double(s); }), Async("500000;1", 2, {{0.01, 1}}),
                        own};
        Open(rec);
        // Filled once per header and shared by the reads below, so a single stray write to values
        // in any of them would show in the check for 7.
        double values[4] = {7, 7, 7, 7}, times[4] = {7, 7, 7, 7};
        for (int32_t channel : {0, 1, 2}) {
            // Adding the count of 4 to either of the first two exceeds the 64-bit range, and 1 <<
            // 62 overflows once it is multiplied by 2 or more.
            for (int64_t position : {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max() - 2,
                                     int64_t(1) << 62}) {
                EXPECT_EQ(KXGetScaledSamples(channel, position, 4, values, times), kxOK) << header << channel;
                // The position travels as a double here. The largest 64-bit integer rounds up to
                // 2^63, which no longer fits back into int64_t, so the limit must be checked
                // before converting; 1e300 below is far beyond it.
                EXPECT_EQ(KXGetTriggerDataF(0, channel, values, times, double(position), 4), kxOK) << header;
            }
            EXPECT_EQ(KXGetTriggerDataF(0, channel, values, times, 1e300, 4), kxOK) << header << channel;
        }
        for (double v : values) EXPECT_EQ(v, 7.0) << header;
        TKXReducedValue reduced[4];
        EXPECT_EQ(KXGetReducedValues(0, std::numeric_limits<int32_t>::max(), 4, reduced), kxOK) << header;
        EXPECT_EQ(KXGetRecudedDataF(0, times, values, std::numeric_limits<int32_t>::max() - 1, 4), kxOK) << header;
    }
}

// A CAN signal taken from a message stored as an array of 4 has no axes of
// its own: its record says one value per sample, and a buffer sized by the
// record is all a read may write.
TEST_F(Samples, SignalOfAnArrayMessageWritesWhatItsRecordSays) {
    DataRecording rec;
    rec.sampleRate = 1024;
    rec.blockSize = 64;
    rec.intervals = {{0, 200}};
    DataChannel message;
    message.key = "2000;0;5";
    message.kind = DataChannel::Kind::Async;
    message.dataType = 6;
    message.arraySize = 4;
    message.element = ChannelElement("Message", message.key, "Message 5")
        .Add(Xml("OutputChannel").Value("UniqueId", "6").Value("Name", "Signal").Value("StartBit", 8)
                 .Value("BitLength", 8).Value("CANDataType", 0));
    // Each sample holds four 8-byte frames, and byte 1 of frame k is 10 * i + k. The signal covers
    // bits 8 to 15, exactly that byte, so the result tells which frame was used.
    for (int i = 0; i < 3; ++i) {
        Bytes raw;
        for (int k = 0; k < 4; ++k) {
            const Bytes frame{0, uint8_t(10 * i + k), 0, 0, 0, 0, 0, 0};
            raw.insert(raw.end(), frame.begin(), frame.end());
        }
        message.samples.push_back({0.0625 * (i + 1), raw});
    }
    DataChannel signal;
    signal.key = "2000;0;5;6";
    signal.kind = DataChannel::Kind::Derived;
    rec.channels = {message, signal};
    rec.devices = [](std::vector<Xml> e) { return std::vector<Xml>{Device("CAN").Add(Xml("Port").Add(e[0]))}; };
    Open(rec);

    TKXChannel record{};
    int32_t index = -1;
    ASSERT_EQ(KXGetChannelListCount(), 1);
    ASSERT_EQ(KXGetChannelList(&record), kxOK);
    // The list position and the channel index are different numbers: the list holds only the
    // signal, at position 0, while the sample calls need the index from its record.
    index = record.dwIndex;
    ASSERT_EQ(record.dwArraySize, 1);
    ASSERT_EQ(KXGetScaledSamplesCount(index), 3);
    // One guard value behind what the record asks for.
    std::vector<double> values(3 * size_t(record.dwArraySize) + 1, -1.0), times(3);
    ASSERT_EQ(KXGetScaledSamples(index, 0, 3, values.data(), times.data()), kxOK);
    // Only frame 0 of each sample counts, giving 0, 10 and 20. Writing all four frames would give
    // 0, 1, 2, 3 and destroy the guard.
    EXPECT_EQ(values, (std::vector<double>{0, 10, 20, -1}));
    EXPECT_EQ(times, (std::vector<double>{0.0625, 0.125, 0.1875}));
    std::fill(values.begin(), values.end(), -1.0);
    ASSERT_EQ(KXGetTriggerDataF(0, 0 /* list position */, values.data(), times.data(), 1.0, 2), kxOK);
    EXPECT_EQ(values, (std::vector<double>{10, 20, -1, -1}));
    std::vector<char> text(3 * size_t(record.dwArraySize) + 1, 'x');
    ASSERT_EQ(KXGetTextValues(index, 0, 3, text.data(), times.data()), kxOK);
    EXPECT_EQ(text.back(), 'x');
}

// Reading an asynchronous channel in chunks resumes where the last read
// stopped; whatever the order of the chunks, they give what one read gives.
TEST_F(Samples, AsynchronousChunksGiveWhatOneReadGives) {
    DataRecording rec;
    rec.sampleRate = 1024;
    rec.blockSize = 64;
    rec.intervals = {{0, 3000}, {5000, 9000}, {12000, 20000}};
    // Created with no samples, because the helper's even spacing cannot leave gaps; the loop below
    // adds them by hand.
    DataChannel spectrum = AsyncArrayChannel("500000;1", "Spectrum", 3, 0, 0.0, [](int, int) { return 0.0; });
    for (int i = 0; i < 4000; ++i) {
        const double t = 0.0049 * i;
        Bytes raw;
        for (int k = 0; k < 3; ++k) {
            // 3 * i + k stays below 12000, so the modulo does not wrap and no value occurs twice.
            // A chunk read from the wrong place cannot match by chance.
            const Bytes v = Encode(2, double((i * 3 + k) % 30000));
            raw.insert(raw.end(), v.begin(), v.end());
        }
        const int64_t s = int64_t(t * 1024);
        // Samples between the intervals are not stored.
        const bool stored = s < 3000 || (s >= 5000 && s < 9000) || (s >= 12000 && s < 20000);
        if (stored) spectrum.samples.push_back({t, raw});
    }
    rec.channels = {spectrum};
    Open(rec);
    const int64_t n = KXGetScaledSamplesCount(0);
    ASSERT_GT(n, 1000);
    ASSERT_EQ(KXGetScaledSamplesCount(0), n);  // counted once, then remembered
    std::vector<double> values(static_cast<size_t>(3 * n)), times(static_cast<size_t>(n));
    ASSERT_EQ(KXGetScaledSamples(0, 0, int32_t(n), values.data(), times.data()), kxOK);

    std::vector<double> chunkValues(static_cast<size_t>(3 * n), -1), chunkTimes(static_cast<size_t>(n), -1);
    auto read = [&](int64_t at, int32_t count) {
        // Each chunk goes to its final place, three values and one time per sample, so chunks may
        // arrive in any order and the whole buffer can be compared at the end.
        ASSERT_EQ(KXGetScaledSamples(0, at, count, chunkValues.data() + 3 * at, chunkTimes.data() + at), kxOK) << at;
    };
    for (int64_t at = 0; at < n; at += 97) read(at, int32_t(std::min<int64_t>(97, n - at)));
    EXPECT_EQ(chunkValues, values);
    EXPECT_EQ(chunkTimes, times);
    // Backwards, and with a trigger's read in between: the same.
    std::fill(chunkValues.begin(), chunkValues.end(), -1);
    std::fill(chunkTimes.begin(), chunkTimes.end(), -1);
    // Starts at the largest multiple of 50 below n, so the first chunk may be short: n = 1234
    // would start at 1200 with 34 samples. Going down, each read begins before the place where the
    // last one stopped.
    for (int64_t at = (n - 1) / 50 * 50; at >= 0; at -= 50) {
        read(at, int32_t(std::min<int64_t>(50, n - at)));
        double v[3], t;
        ASSERT_EQ(KXGetTriggerDataF(1, 0, v, &t, 0.0, 1), kxOK);
    }
    EXPECT_EQ(chunkValues, values);
    EXPECT_EQ(chunkTimes, times);
}
