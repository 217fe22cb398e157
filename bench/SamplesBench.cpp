// Reading one int16 channel of a recording with 8 channels of 2,000,000
// samples each (BlockSize 100), against a baseline that copies and converts
// the same raw bytes from memory.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "BenchRecording.h"
#include "KXDataReaderLib.h"

namespace {

using kxdbench::kChannels;
using kxdbench::kSamples;

// Both recordings are requested on the first call, whichever argument it has, because both statics
// are set before the return; later calls just return a stored path. The two file names must
// differ, or one layout would overwrite the other.
const std::string& RecordingPath(bool shuffled) {
    static const std::string scattered = kxdbench::Int16Recording("kxd-bench-samples.kxd", "1", 1.0);
    static const std::string ordered = kxdbench::Int16Recording("kxd-bench-samples-ordered.kxd", "1", 1.0, false);
    return shuffled ? scattered : ordered;
}

// Argument 1: the pages scattered over the file; 0: in order.
void BM_ReadInt16Channel(benchmark::State& state) {
    KXInit();
    TKXFileInfo info;
    // Opening happens ahead of the loop, so its cost stays out of the result. SkipWithError before
    // the loop makes it run no iterations, while the close and deinit at the end still run.
    if (KXOpenDataFile(RecordingPath(state.range(0) != 0).c_str(), &info) != kxOK) state.SkipWithError("open failed");
    std::vector<double> values(kSamples), times(kSamples);
    for (auto _ : state) {
        // Channel 3 matches the baseline below, which takes the slice 3 * 200 bytes into its
        // block. The count is passed as int32_t, which 2,000,000 fits.
        if (KXGetScaledSamples(3, 0, int32_t(kSamples), values.data(), times.data()) != kxOK) state.SkipWithError("read");
        benchmark::DoNotOptimize(values.data());
    }
    // The widening to int64_t comes before the multiplication, so many iterations times 2,000,000
    // samples do not overflow. The report then shows samples per second.
    state.SetItemsProcessed(int64_t(state.iterations()) * kSamples);
    KXCloseDataFile();
    KXDeInit();
}
BENCHMARK(BM_ReadInt16Channel)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The same work without a file format: copy each block's slice out of memory,
// convert and scale every value, and compute its time stamp.
void BM_BaselineCopyAndConvert(benchmark::State& state) {
    // 100 samples of 2 bytes for 8 channels make 1,600 bytes a block, and 20,000 such blocks make
    // a buffer of 32,000,000 bytes.
    const size_t blockBytes = 100 * 2 * kChannels;
    std::vector<uint8_t> raw(size_t(kSamples / 100) * blockBytes);
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = uint8_t(i * 31);
    std::vector<double> values(kSamples), times(kSamples);
    std::vector<uint8_t> slice(200);
    // With this scale a raw 16384 becomes 2.5, and at this rate sample 1500 gets the time 1.5.
    const double scale = 10.0 / 65536, offset = 0.0, rate = 1000.0;
    for (auto _ : state) {
        for (int64_t block = 0; block < kSamples / 100; ++block) {
            // Block 2 of channel 3 starts at 2 * 1600 + 600 = 3800. The slice is copied out first,
            // so that the baseline has a copy step as well as a conversion.
            std::memcpy(slice.data(), raw.data() + block * blockBytes + 3 * 200, 200);
            for (int i = 0; i < 100; ++i) {
                int16_t v;
                // Copying the two bytes into an int16_t avoids reading through a cast pointer,
                // which the aliasing rules forbid.
                std::memcpy(&v, slice.data() + 2 * i, 2);
                values[size_t(block * 100 + i)] = double(v) * scale + offset;
                times[size_t(block * 100 + i)] = double(block * 100 + i) / rate;
            }
        }
        // Without these two calls the compiler could drop the stores, since nothing reads the
        // vectors afterwards.
        benchmark::DoNotOptimize(values.data());
        benchmark::DoNotOptimize(times.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSamples);
}
BENCHMARK(BM_BaselineCopyAndConvert)->Unit(benchmark::kMillisecond);

// One channel of each kind the decoders tell apart, 2,000,000 samples each,
// pages in order: int16, float, double, and a digital line of a 16-bit port.
const std::string& TypesRecordingPath() {
    // The lambda runs once, on the first call, and the static keeps the path. BM_ReadByType makes
    // that call before its loop, so building the file is not timed.
    static const std::string path = [] {
        kxdtest::DataRecording rec;
        rec.shufflePages = false;
        rec.intervals = {{0, kSamples}};
        rec.ibLevels = 1;
        // These type codes stand in the order of kTypeNames: 2 is int16, 5 float and 7 double.
        const int32_t types[] = {2, 5, 7};
        for (int i = 0; i < 3; ++i) {
            kxdtest::DataChannel c;
            c.key = "1;" + std::to_string(i);
            c.element = kxdtest::ChannelElement("OutputChannel", c.key, "Type " + std::to_string(types[i]));
            c.dataType = types[i];
            // The type is captured by value because the function is kept in the channel beyond
            // this loop pass. The remainder keeps values at 29999 or below, which int16 can hold;
            // sample 30000 starts again at 0.
            c.raw = [type = types[i]](int64_t s) { return kxdtest::Encode(type, double(s % 30000)); };
            rec.channels.push_back(c);
        }
        kxdtest::DataChannel port;
        port.key = "100;0";
        port.dataType = 2;
        port.element = kxdtest::Xml("Port").Attr("Index", "0").Attr("DICount", "16").Value("Name", "Port");
        // The mask keeps the port's word between 0 and 32767, so it stays a non-negative int16;
        // sample 32768 gives 0 again.
        port.raw = [](int64_t s) { return kxdtest::Encode(2, double(s & 0x7FFF)); };
        // The line gets no raw data here, as its values come from the port's words. Bit 3 of a
        // counting word changes every 8 samples: it is 0 for samples 0 to 7 and 1 for 8 to 15.
        kxdtest::DataChannel bit = kxdtest::Derived("100;0;3");
        bit.element = kxdtest::ChannelElement("OutputChannel", bit.key, "Bit 3").Value("BitNo", 3).Value("DataType", 2);
        rec.channels.push_back(port);
        rec.channels.push_back(bit);
        rec.devices = [](std::vector<kxdtest::Xml> e) {
            kxdtest::Xml ai = kxdtest::Device("AI");
            // The indices follow the push_back calls above: 0 to 2 the analog channels, 3 the
            // port, 4 the bit. A channel inserted earlier would shift e[3] and e[4].
            for (int i = 0; i < 3; ++i) ai.Add(e[size_t(i)]);
            return std::vector<kxdtest::Xml>{ai, kxdtest::Device("DI").Add(e[3]), kxdtest::Device("Bits").Add(e[4])};
        };
        const std::string file = (std::filesystem::temp_directory_path() / "kxd-bench-types.kxd").string();
        kxdtest::WriteFile(file, kxdtest::BuildDataRecording(rec).bytes);
        return file;
    }();
    return path;
}

// The benchmark argument indexes this table and also widths and offsets in BM_BaselineByType, so
// the three have to keep one order.
constexpr const char* kTypeNames[] = {"int16", "float", "double", "bit"};

// Argument: 0 int16, 1 float, 2 double, 3 the digital line (channel-list positions).
void BM_ReadByType(benchmark::State& state) {
    KXInit();
    TKXFileInfo info;
    if (KXOpenDataFile(TypesRecordingPath().c_str(), &info) != kxOK) state.SkipWithError("open failed");
    std::vector<TKXChannel> list(static_cast<size_t>(KXGetChannelListCount()));
    KXGetChannelList(list.data());
    // The argument is a position in the channel list, while KXGetScaledSamples takes the channel's
    // own index, so it is looked up here.
    const int32_t channel = list[size_t(state.range(0))].dwIndex;
    std::vector<double> values(kSamples), times(kSamples);
    for (auto _ : state) {
        if (KXGetScaledSamples(channel, 0, int32_t(kSamples), values.data(), times.data()) != kxOK) state.SkipWithError("read");
        benchmark::DoNotOptimize(values.data());
    }
    state.SetLabel(kTypeNames[state.range(0)]);
    state.SetItemsProcessed(int64_t(state.iterations()) * kSamples);
    KXCloseDataFile();
    KXDeInit();
}
BENCHMARK(BM_ReadByType)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// The limit for each: the same slices copied out of memory (blocks of 100
// values of every channel one after the other), converted, and their times.
void BM_BaselineByType(benchmark::State& state) {
    const size_t widths[] = {2, 4, 8, 2};
    // A block holds 100 * 16 = 1,600 bytes, the same as in the recording with 8 int16 channels.
    const size_t blockBytes = 100 * (2 + 4 + 8 + 2);
    // Each offset is the sum of the slices before it: 100 * 2 = 200, then 200 + 400 = 600, then
    // 600 + 800 = 1400. The last slice ends at 1600, the block's end.
    const size_t offsets[] = {0, 200, 600, 1400};
    const int kind = int(state.range(0));
    const size_t width = widths[kind];
    std::vector<uint8_t> raw(size_t(kSamples / 100) * blockBytes);
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = uint8_t(i * 31);
    std::vector<double> values(kSamples), times(kSamples);
    std::vector<uint8_t> slice(100 * width);
    const double rate = 1000.0;
    for (auto _ : state) {
        for (int64_t block = 0; block < kSamples / 100; ++block) {
            std::memcpy(slice.data(), raw.data() + size_t(block) * blockBytes + offsets[kind], slice.size());
            double* v = values.data() + block * 100;
            for (int i = 0; i < 100; ++i) {
                const uint8_t* p = slice.data() + size_t(i) * width;
                if (kind == 0) {
                    int16_t x;
                    std::memcpy(&x, p, 2);
                    v[i] = double(x);
                } else if (kind == 1) {
                    float x;
                    std::memcpy(&x, p, 4);
                    v[i] = double(x);
                } else if (kind == 2) {
                    // A stored double is already in the form of the result, so its 8 bytes go
                    // straight into place.
                    std::memcpy(&v[i], p, 8);
                } else {
                    int16_t x;
                    std::memcpy(&x, p, 2);
                    // A word of 8 gives 1 and a word of 7 gives 0. The mask leaves a single bit,
                    // so a negative word yields 0 or 1 too.
                    v[i] = double((x >> 3) & 1);
                }
                times[size_t(block * 100 + i)] = double(block * 100 + i) / rate;
            }
        }
        benchmark::DoNotOptimize(values.data());
        benchmark::DoNotOptimize(times.data());
    }
    state.SetLabel(kTypeNames[kind]);
    state.SetItemsProcessed(int64_t(state.iterations()) * kSamples);
}
BENCHMARK(BM_BaselineByType)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace

// An asynchronous channel of 1,000,000 samples read in one call (argument 0)
// or in chunks of the argument's size: 1,000 samples end where IB blocks end
// (about 52.6 samples each), 977 inside them.
const std::string& AsyncRecordingPath() {
    static const std::string path = [] {
        kxdtest::DataRecording rec;
        rec.intervals = {{0, 2000000}};
        kxdtest::DataChannel c;
        c.key = "500000;1";
        c.element = kxdtest::ChannelElement("OutputChannel", c.key, "Async");
        c.kind = kxdtest::DataChannel::Kind::Async;
        c.dataType = 2;
        // The samples lie 1.9 ms apart, so the last one, number 999,999, has the time 1899.9981 s.
        // Values wrap at 30000 to stay within int16.
        for (int i = 0; i < 1000000; ++i) c.samples.push_back({0.0019 * i, kxdtest::Encode(2, double(i % 30000))});
        rec.channels = {c};
        const std::string file = (std::filesystem::temp_directory_path() / "kxd-bench-async.kxd").string();
        kxdtest::WriteFile(file, kxdtest::BuildDataRecording(rec).bytes);
        return file;
    }();
    return path;
}

void BM_ReadAsyncChannel(benchmark::State& state) {
    KXInit();
    TKXFileInfo info;
    if (KXOpenDataFile(AsyncRecordingPath().c_str(), &info) != kxOK) state.SkipWithError("open failed");
    const int64_t n = KXGetScaledSamplesCount(0);
    // Argument 0 turns into a chunk of the full length, so the loop below makes one call.
    const int64_t chunk = state.range(0) != 0 ? state.range(0) : n;
    std::vector<double> values(static_cast<size_t>(n)), times(static_cast<size_t>(n));
    for (auto _ : state) {
        // The last chunk is cut to what remains: with 977 there are 1,023 full chunks and a last
        // one of 529 samples. Values and times land at their own offset, so the chunks together
        // fill both vectors without gaps.
        for (int64_t at = 0; at < n; at += chunk)
            KXGetScaledSamples(0, at, int32_t(std::min(chunk, n - at)), values.data() + at, times.data() + at);
        benchmark::DoNotOptimize(values.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
    KXCloseDataFile();
    KXDeInit();
}
BENCHMARK(BM_ReadAsyncChannel)->Arg(0)->Arg(1000)->Arg(977)->Unit(benchmark::kMillisecond);
