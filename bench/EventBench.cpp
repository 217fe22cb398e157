// Reading 100,000 events one by one through the per-item exports.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>

#include "KXDataReaderLib.h"
#include "RecordingWriter.h"
#include "SetupWriter.h"

namespace {

constexpr int kEvents = 100000;

// Alternates the event types 20 and 21 and gives event i block i, so no two events share a block.
// The setup comes from an empty spec, as the benchmark reads nothing but events.
std::string EventFile() {
    kxdtest::EventStreamSpec events;
    for (int i = 0; i < kEvents; ++i) {
        kxdtest::EventSpec e;
        e.type = i % 2 == 0 ? 20 : 21;
        e.block = i;
        e.text = u"F5";
        e.extraText = u"Notice text";
        events.events.push_back(e);
    }
    kxdtest::RecordingSpec recording;
    recording.setup = kxdtest::SetupDocument({});
    recording.events = kxdtest::EventStream(events);
    const std::string path = (std::filesystem::temp_directory_path() / "kxd-bench-events.kxd").string();
    kxdtest::WriteFile(path, kxdtest::BuildRecording(recording).bytes);
    return path;
}

void BM_ReadEventsOneByOne(benchmark::State& state) {
    const std::string path = EventFile();
    KXInit();
    TKXFileInfo info;
    // A failed open does not return from here: after SkipWithError the range-for below runs no
    // iteration, and the cleanup at the end still happens.
    if (KXOpenDataFile(path.c_str(), &info) != kxOK) state.SkipWithError("open failed");
    char text[200];
    for (auto _ : state) {
        const int32_t count = KXGetEventListCount();
        double sum = 0;
        for (int32_t i = 0; i < count; ++i) {
            sum += KXGetEventTimeF(i);
            KXGetEventTextF(i, text, sizeof text);
        }
        benchmark::DoNotOptimize(sum);
    }
    // An item is one event, so the rate is events per second; writing and opening the file lie
    // outside the timed loop.
    state.SetItemsProcessed(int64_t(state.iterations()) * kEvents);
    KXCloseDataFile();
    KXDeInit();
    std::remove(path.c_str());
}
BENCHMARK(BM_ReadEventsOneByOne)->Unit(benchmark::kMillisecond);

}  // namespace
