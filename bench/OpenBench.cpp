// Opening a recording whose setup has 10,000 or 50,000 stored channels: the
// time should grow with the count, not faster.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#ifdef KXD_BENCH_PUGIXML
#include <pugixml.hpp>
#endif

#include "KXDataReaderLib.h"
#include "RecordingWriter.h"
#include "SetupWriter.h"

namespace {

std::string ChannelSetup(int channels) {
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
    return kxdtest::SetupDocument(spec);
}

std::string ChannelFile(int channels, bool ordered) {
    kxdtest::RecordingSpec recording;
    recording.setup = ChannelSetup(channels);
    recording.shufflePages = !ordered;
    const std::string path =
        (std::filesystem::temp_directory_path() / ("kxd-bench-open-" + std::to_string(channels) + (ordered ? "-ordered" : "") + ".kxd")).string();
    kxdtest::WriteFile(path, kxdtest::BuildRecording(recording).bytes);
    return path;
}

// Arguments: the number of channels; 1 for the setup's pages in file order
// (as a recorder writes them), 0 for pages scattered at random.
void BM_OpenChannelFile(benchmark::State& state) {
    const std::string path = ChannelFile(int(state.range(0)), state.range(1) != 0);
    KXInit();
    TKXFileInfo info;
    for (auto _ : state) {
        if (KXOpenDataFile(path.c_str(), &info) != kxOK) state.SkipWithError("open failed");
        benchmark::DoNotOptimize(KXGetChannelListCount());
        KXCloseDataFile();
    }
    KXDeInit();
    std::remove(path.c_str());
    // Time per channel: flat in the count where the open is linear.
    state.counters["per_channel"] =
        benchmark::Counter(double(state.range(0)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
// 20,000 shows where the setup's working set outgrows the processor's caches.
BENCHMARK(BM_OpenChannelFile)->ArgsProduct({{10000, 20000, 50000}, {0, 1}})->Unit(benchmark::kMillisecond);

#ifdef KXD_BENCH_PUGIXML
// What an open cannot go below: a fast general parser building its tree of
// the same setup, then a walk that reads every stored key and every field of
// every channel element, numbers converted.
void BM_PugixmlParseAndWalk(benchmark::State& state) {
    const std::string setup = ChannelSetup(int(state.range(0)));
    for (auto _ : state) {
        pugi::xml_document doc;
        if (!doc.load_buffer(setup.data(), setup.size())) state.SkipWithError("parse failed");
        const pugi::xml_node system = doc.document_element().child("System").child("KarvexSetup");
        double sum = 0;
        size_t keys = 0;
        for (const pugi::xml_node stored : system.child("StoredChannels").children())
            keys += std::char_traits<char>::length(stored.attribute("Index").value());
        for (const pugi::xml_node device : system.child("Devices").children("Device"))
            for (const pugi::xml_node channel : device.children())
                for (const pugi::xml_node field : channel.children()) sum += std::strtod(field.child_value(), nullptr);
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(keys);
    }
}
BENCHMARK(BM_PugixmlParseAndWalk)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
