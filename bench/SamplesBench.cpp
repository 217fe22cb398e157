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

const std::string& RecordingPath(bool shuffled) {
    static const std::string scattered = kxdbench::Int16Recording("kxd-bench-samples.kxd", "1", 1.0);
    static const std::string ordered = kxdbench::Int16Recording("kxd-bench-samples-ordered.kxd", "1", 1.0, false);
    return shuffled ? scattered : ordered;
}

// Argument 1: the pages scattered over the file; 0: in order.
void BM_ReadInt16Channel(benchmark::State& state) {
    KXInit();
    TKXFileInfo info;
    if (KXOpenDataFile(RecordingPath(state.range(0) != 0).c_str(), &info) != kxOK) state.SkipWithError("open failed");
    std::vector<double> values(kSamples), times(kSamples);
    for (auto _ : state) {
        if (KXGetScaledSamples(3, 0, int32_t(kSamples), values.data(), times.data()) != kxOK) state.SkipWithError("read");
        benchmark::DoNotOptimize(values.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSamples);
    KXCloseDataFile();
    KXDeInit();
}
BENCHMARK(BM_ReadInt16Channel)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The same work without a file format: copy each block's slice out of memory,
// convert and scale every value, and compute its time stamp.
void BM_BaselineCopyAndConvert(benchmark::State& state) {
    const size_t blockBytes = 100 * 2 * kChannels;
    std::vector<uint8_t> raw(size_t(kSamples / 100) * blockBytes);
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = uint8_t(i * 31);
    std::vector<double> values(kSamples), times(kSamples);
    std::vector<uint8_t> slice(200);
    const double scale = 10.0 / 65536, offset = 0.0, rate = 1000.0;
    for (auto _ : state) {
        for (int64_t block = 0; block < kSamples / 100; ++block) {
            std::memcpy(slice.data(), raw.data() + block * blockBytes + 3 * 200, 200);
            for (int i = 0; i < 100; ++i) {
                int16_t v;
                std::memcpy(&v, slice.data() + 2 * i, 2);
                values[size_t(block * 100 + i)] = double(v) * scale + offset;
                times[size_t(block * 100 + i)] = double(block * 100 + i) / rate;
            }
        }
        benchmark::DoNotOptimize(values.data());
        benchmark::DoNotOptimize(times.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSamples);
}
BENCHMARK(BM_BaselineCopyAndConvert)->Unit(benchmark::kMillisecond);

}  // namespace

// An asynchronous channel of 1,000,000 samples read in chunks of 1,000
// (argument 1) or in one call (argument 0).
const std::string& AsyncRecordingPath() {
    static const std::string path = [] {
        kxdtest::DataRecording rec;
        rec.intervals = {{0, 2000000}};
        kxdtest::DataChannel c;
        c.key = "500000;1";
        c.element = kxdtest::ChannelElement("OutputChannel", c.key, "Async");
        c.kind = kxdtest::DataChannel::Kind::Async;
        c.dataType = 2;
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
    const int64_t chunk = state.range(0) != 0 ? 1000 : n;
    std::vector<double> values(static_cast<size_t>(n)), times(static_cast<size_t>(n));
    for (auto _ : state) {
        for (int64_t at = 0; at < n; at += chunk)
            KXGetScaledSamples(0, at, int32_t(std::min(chunk, n - at)), values.data() + at, times.data() + at);
        benchmark::DoNotOptimize(values.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
    KXCloseDataFile();
    KXDeInit();
}
BENCHMARK(BM_ReadAsyncChannel)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
