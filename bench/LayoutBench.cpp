// Reading one channel of a recording of 8 channels interleaved in blocks
// (4 x int16, 2 x int32, float, double; 1,200,000 samples each, 34 MB), on
// every page layout a file can have: pages of 4 KiB and 64 KiB, in file
// order, interleaved by stream as a recorder appends them, and shuffled,
// with blocks of 100 and 1,000 samples. Each read is set against two limits
// over exactly the same slices of the same file:
// - mapped: the file mapped into memory, every value converted and
//   time-stamped where it lies (what a reader gets with no copying at all);
// - pread: exactly the slices' bytes read with one pread a page piece, then
//   converted and time-stamped (what a reader through system calls gets).
// Arguments: page size, order (0 file order, 1 recorder order, 2 shuffled),
// block size, type (0 int16, 1 int32, 2 float, 3 double). Every benchmark
// reports s_per_sample; bench/layout_table.py makes the table of ratios.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "DataWriter.h"
#include "KXDataReaderLib.h"

namespace {

constexpr int64_t kSamples = 1200000;
constexpr double kRate = 1000.0;
constexpr int kChannels = 8;
constexpr int32_t kTypes[kChannels] = {2, 2, 2, 2, 4, 4, 5, 7};
constexpr int64_t kWidths[kChannels] = {2, 2, 2, 2, 4, 4, 4, 8};
// The channel read for each kind the decoders tell apart.
constexpr int kChannelOfKind[4] = {0, 4, 6, 7};
constexpr const char* kKindNames[4] = {"int16", "int32", "float", "double"};
constexpr const char* kOrderNames[3] = {"file order", "recorder order", "shuffled"};

double RawValue(int64_t s, int c) { return double((s * 7 + c) % 30000); }

struct Written {
    std::string path;
    std::vector<int64_t> pages;  // of DBDATA, in page order
    int64_t header = 0;
    int64_t pageData = 0;
    int64_t blockLength = 0;
    int64_t offsets[kChannels] = {};
};

// Writes the recording with that layout to path.
Written Write(const std::string& path, int64_t page, int64_t order, int64_t block) {
    kxdtest::DataRecording rec;
    rec.sampleRate = kRate;
    rec.blockSize = int32_t(block);
    rec.pageDataSize = int32_t(page);
    rec.shufflePages = order == 2;
    rec.recorderOrder = order == 1;
    rec.intervals = {{0, kSamples}};
    rec.ibLevels = 1;
    for (int c = 0; c < kChannels; ++c) {
        kxdtest::DataChannel ch;
        ch.key = "500000;" + std::to_string(c);  // a group whose values are not scaled by a range
        ch.element = kxdtest::ChannelElement("OutputChannel", ch.key, "Channel " + std::to_string(c)).Value("Scale", 1.0);
        ch.dataType = kTypes[c];
        ch.raw = [c, type = kTypes[c]](int64_t s) { return kxdtest::Encode(type, RawValue(s, c)); };
        rec.channels.push_back(ch);
    }
    const kxdtest::ContainerImage image = kxdtest::BuildDataRecording(rec);
    Written w;
    w.path = path;
    kxdtest::WriteFile(w.path, image.bytes);
    w.pages = image.pages.at("DBDATA");
    w.header = image.pageHeaderSize;
    w.pageData = page;
    // The writer lays each block out channel after channel.
    for (int c = 0; c < kChannels; ++c) {
        w.offsets[c] = w.blockLength;
        w.blockLength += block * kWidths[c];
    }
    return w;
}

const Written& Recording(int64_t page, int64_t order, int64_t block) {
    static std::map<std::tuple<int64_t, int64_t, int64_t>, Written> written;
    const auto key = std::make_tuple(page, order, block);
    if (const auto it = written.find(key); it != written.end()) return it->second;
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("kxd-bench-layout-" + std::to_string(page) + "-" + std::to_string(order) + "-" +
                               std::to_string(block) + ".kxd"))
                                 .string();
    return written.emplace(key, Write(path, page, order, block)).first->second;
}

struct Extent {
    int64_t pos;
    int64_t count;
};

// Where channel c's slice of every block lies in the file, a piece a page.
std::vector<Extent> SliceExtents(const Written& w, int64_t block, int c) {
    std::vector<Extent> extents;
    for (int64_t b = 0; b < kSamples / block; ++b) {
        int64_t at = b * w.blockLength + w.offsets[c];
        int64_t left = block * kWidths[c];
        while (left > 0) {
            const int64_t in = at % w.pageData;
            const int64_t n = std::min(left, w.pageData - in);
            extents.push_back({w.pages[size_t(at / w.pageData)] + w.header + in, n});
            at += n;
            left -= n;
        }
    }
    return extents;
}

// Converts the n values at p, scaled, with their time stamps, from sample s on.
template <typename T>
void ConvertAs(const uint8_t* p, int64_t n, int64_t& s, double* values, double* times, double scale) {
    double* v = values + s;
    double* t = times + s;
    const double first = double(s);
    for (int64_t i = 0; i < n; ++i) {
        T x;
        std::memcpy(&x, p + i * int64_t(sizeof(T)), sizeof(T));
        v[i] = double(x) * scale;
        t[i] = (first + double(i)) / kRate;
    }
    s += n;
}

void Convert(int kind, const uint8_t* p, int64_t bytes, int64_t& s, double* values, double* times, double scale) {
    switch (kind) {
    case 0: ConvertAs<int16_t>(p, bytes / 2, s, values, times, scale); break;
    case 1: ConvertAs<int32_t>(p, bytes / 4, s, values, times, scale); break;
    case 2: ConvertAs<float>(p, bytes / 4, s, values, times, scale); break;
    default: ConvertAs<double>(p, bytes / 8, s, values, times, scale); break;
    }
}

void Report(benchmark::State& state) {
    // Seconds a sample; layout_table.py shows nanoseconds.
    state.counters["s_per_sample"] =
        benchmark::Counter(double(kSamples), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetLabel(std::to_string(state.range(0) / 1024) + " KiB pages, " + kOrderNames[state.range(1)] + ", blocks of " +
                   std::to_string(state.range(2)) + ", " + kKindNames[state.range(3)]);
}

bool SameAsWritten(const std::vector<double>& values, int c) {
    for (int64_t s = 0; s < kSamples; s += 997)
        if (values[size_t(s)] != RawValue(s, c)) return false;
    return true;
}

void BM_Read(benchmark::State& state) {
    const Written& w = Recording(state.range(0), state.range(1), state.range(2));
    const int c = kChannelOfKind[state.range(3)];
    KXInit();
    TKXFileInfo info;
    if (KXOpenDataFile(w.path.c_str(), &info) != kxOK) state.SkipWithError("open failed");
    std::vector<TKXChannel> list(static_cast<size_t>(KXGetChannelListCount()));
    KXGetChannelList(list.data());
    std::vector<double> values(kSamples), times(kSamples);
    for (auto _ : state) {
        if (KXGetScaledSamples(list[size_t(c)].dwIndex, 0, int32_t(kSamples), values.data(), times.data()) != kxOK)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(values.data());
    }
    if (!SameAsWritten(values, c)) state.SkipWithError("values differ from the written ones");
    Report(state);
    KXCloseDataFile();
    KXDeInit();
}

void BM_LimitMapped(benchmark::State& state) {
    const Written& w = Recording(state.range(0), state.range(1), state.range(2));
    const int kind = int(state.range(3));
    const int c = kChannelOfKind[kind];
    const std::vector<Extent> extents = SliceExtents(w, state.range(2), c);
    const int fd = ::open(w.path.c_str(), O_RDONLY);
    struct stat st {};
    ::fstat(fd, &st);
    const auto* map = static_cast<const uint8_t*>(::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0));
    std::vector<double> values(kSamples), times(kSamples);
    volatile double scale = 1.0;
    for (auto _ : state) {
        int64_t s = 0;
        const double k = scale;
        for (const Extent& e : extents) Convert(kind, map + e.pos, e.count, s, values.data(), times.data(), k);
        benchmark::DoNotOptimize(values.data());
        benchmark::DoNotOptimize(times.data());
    }
    if (!SameAsWritten(values, c)) state.SkipWithError("values differ from the written ones");
    Report(state);
    ::munmap(const_cast<uint8_t*>(map), size_t(st.st_size));
    ::close(fd);
}

void BM_LimitPread(benchmark::State& state) {
    const Written& w = Recording(state.range(0), state.range(1), state.range(2));
    const int kind = int(state.range(3));
    const int c = kChannelOfKind[kind];
    const std::vector<Extent> extents = SliceExtents(w, state.range(2), c);
    const int fd = ::open(w.path.c_str(), O_RDONLY);
    std::vector<uint8_t> buffer(size_t(w.pageData));
    std::vector<double> values(kSamples), times(kSamples);
    volatile double scale = 1.0;
    for (auto _ : state) {
        int64_t s = 0;
        const double k = scale;
        for (const Extent& e : extents) {
            if (::pread(fd, buffer.data(), size_t(e.count), off_t(e.pos)) != ssize_t(e.count)) state.SkipWithError("pread");
            Convert(kind, buffer.data(), e.count, s, values.data(), times.data(), k);
        }
        benchmark::DoNotOptimize(values.data());
        benchmark::DoNotOptimize(times.data());
    }
    if (!SameAsWritten(values, c)) state.SkipWithError("values differ from the written ones");
    Report(state);
    ::close(fd);
}

void Layouts(benchmark::internal::Benchmark* b) {
    b->ArgNames({"page", "order", "block", "type"});
    for (int64_t page : {4096, 65536})
        for (int64_t order : {0, 1, 2})
            for (int64_t block : {100, 1000})
                for (int64_t type : {0, 1, 2, 3}) b->Args({page, order, block, type});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_Read)->Apply(Layouts);
BENCHMARK(BM_LimitMapped)->Apply(Layouts);
BENCHMARK(BM_LimitPread)->Apply(Layouts);

}  // namespace

// "write FILE PAGE ORDER BLOCK" writes one of the recordings for other
// benchmarks (bench/python_read.py); anything else runs the benchmarks.
int main(int argc, char** argv) {
    if (argc == 6 && std::string(argv[1]) == "write") {
        Write(argv[2], std::atoll(argv[3]), std::atoll(argv[4]), std::atoll(argv[5]));
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
