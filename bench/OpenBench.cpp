// Opening a recording whose setup has 10,000 or 50,000 stored channels: the
// time should grow with the count, not faster.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "KXDataReaderLib.h"
#include "RecordingWriter.h"
#include "SetupWriter.h"

namespace {

std::string ChannelFile(int channels) {
    kxdtest::SetupSpec spec;
    kxdtest::Xml device = kxdtest::Device("AI");
    for (int i = 0; i < channels; ++i) {
        const std::string key = "1;" + std::to_string(i);
        spec.storedChannels.push_back(kxdtest::StoredChannel(key));
        device.Add(kxdtest::ChannelElement("OutputChannel", key, "Channel " + std::to_string(i))
                       .Value("Unit", "mV").Value("Description", "Input of the test rig, channel " + std::to_string(i))
                       .Value("DataType", 2).Value("Scale", 0.5).Value("Offset", -3.0).Value("DisplayColor", "#00FF00")
                       .Value("Range", 20).Value("SRDiv", 1).Value("Shown", true).Value("Stored", true));
    }
    spec.devices = {device};
    kxdtest::RecordingSpec recording;
    recording.setup = kxdtest::SetupDocument(spec);
    const std::string path =
        (std::filesystem::temp_directory_path() / ("kxd-bench-open-" + std::to_string(channels) + ".kxd")).string();
    kxdtest::WriteFile(path, kxdtest::BuildRecording(recording).bytes);
    return path;
}

// Argument: the number of channels.
void BM_OpenChannelFile(benchmark::State& state) {
    const std::string path = ChannelFile(int(state.range(0)));
    KXInit();
    TKXFileInfo info;
    for (auto _ : state) {
        if (KXOpenDataFile(path.c_str(), &info) != kxOK) state.SkipWithError("open failed");
        benchmark::DoNotOptimize(KXGetChannelListCount());
        KXCloseDataFile();
    }
    KXDeInit();
    std::remove(path.c_str());
}
BENCHMARK(BM_OpenChannelFile)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace
