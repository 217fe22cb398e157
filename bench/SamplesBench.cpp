// Reading one int16 channel of a recording with 8 channels of 2,000,000
// samples each (BlockSize 100), against a baseline that copies and converts
// the same raw bytes from memory.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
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
