// The CSV and HDF5 exports of 8 channels x 2,000,000 samples through the
// library, and a baseline that only formats the same numbers with std::to_chars.

#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "ChannelList.h"
#include "CsvExport.h"
#include "ExportChannels.h"
#include "BenchRecording.h"
#include "KXDataReaderLib.h"

namespace {

using kxdbench::kChannels;
using kxdbench::kSamples;

constexpr const char* kExtensions[] = {"csv", "h5", "mat"};

// The raw value Int16Recording stores, times the scale 0.01 that RecordingPath passes: channel 3
// at sample 10 gives 73 * 0.01 = 0.73. If the two formulas part, the baseline no longer formats
// the exported numbers.
double Value(int channel, int64_t s) { return double((s * 7 + channel) % 30000) * 0.01; }

// The static local writes the recording on the first call only, so the runs for the three formats
// share one file.
const std::string& RecordingPath() {
    static const std::string path = kxdbench::Int16Recording("kxd-bench-export.kxd", "500000", 0.01);
    return path;
}

// Argument: the destination's extension, 0 .csv, 1 .h5, 2 .mat. The counter "MB"
// is the size of the file written.
void BM_ExportEightChannels(benchmark::State& state) {
    KXInit();
    TKXFileInfo info;
    if (KXOpenDataFile(RecordingPath().c_str(), &info) != kxOK) state.SkipWithError("open failed");
    const std::vector<TKXChannel> records = kxconv::ReadChannelRecords();
    std::vector<kxconv::TChannelListItem> items;
    for (int c = 0; c < kChannels; ++c) items.push_back({"", true, c});
    kxconv::TExportSettings settings;
    settings.fileName =
        (std::filesystem::temp_directory_path() / ("kxd-bench-export." + std::string(kExtensions[state.range(0)]))).string();
    settings.fileInfo = info;
    const kxconv::TExportFormat format = kxconv::FormatOf(settings.fileName);
    for (auto _ : state) kxconv::ExportRecording(settings, format, items, records, {}, KXDataReaderLib::Library());
    state.SetItemsProcessed(int64_t(state.iterations()) * kSamples * kChannels);
    // Every iteration exports to the same path, so this is the size the last one left; it must be
    // read before the file is removed below.
    state.counters["MB"] = double(std::filesystem::file_size(settings.fileName)) / 1e6;
    KXCloseDataFile();
    KXDeInit();
    std::remove(settings.fileName.c_str());
}
BENCHMARK(BM_ExportEightChannels)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);

// Only the formatting of the same lines into memory.
void BM_BaselineFormatWithToChars(benchmark::State& state) {
    // Room for the longest line: the time 1999.9990, its tab and the line end take 12 bytes, and a
    // value up to 299.990000 with its tab takes 11 of the 14 reserved. The tabs and line ends are
    // stored without a check against end, so wider numbers need a larger estimate.
    std::vector<char> out(size_t(kSamples) * (12 + kChannels * 14));
    for (auto _ : state) {
        char* p = out.data();
        char* end = out.data() + out.size();
        for (int64_t s = 0; s < kSamples; ++s) {
            p = std::to_chars(p, end, double(s) / 1000.0, std::chars_format::fixed, 4).ptr;
            *p++ = '\t';
            for (int c = 0; c < kChannels; ++c) {
                p = std::to_chars(p, end, Value(c, s), std::chars_format::fixed, 6).ptr;
                *p++ = '\t';
            }
            *p++ = '\r';
            *p++ = '\n';
        }
        benchmark::DoNotOptimize(p);
    }
    // Counts values, not lines, as the export benchmark does, so the two rates compare directly.
    state.SetItemsProcessed(int64_t(state.iterations()) * kSamples * kChannels);
}
BENCHMARK(BM_BaselineFormatWithToChars)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
