// Writes the recordings the Python tests read, and beside them expected.json:
// for every channel the values and time stamps our writer stored, computed
// from the same functions that produced the raw bytes.
//
//   kxd_python_recordings OUTDIR  ->  kinds.kxd, extras.kxd, offsets.kxd, stats.kxd, mat5.kxd, second.kxd,
//                                     big.kxd, expected.json

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "Catalogue.h"

using namespace kxdtest;

namespace {

const std::vector<std::pair<int64_t, int64_t>> kIntervals = {{0, 1024}, {2048, 2560}};
constexpr double kRate = 1024;
constexpr int32_t kBlock = 64;

void Numbers(std::FILE* out, const std::vector<double>& values) {
    std::fputc('[', out);
    for (size_t i = 0; i < values.size(); ++i) std::fprintf(out, "%s%.17g", i ? ", " : "", values[i]);
    std::fputc(']', out);
}

void WriteExpected(const std::string& path, const CatalogueRecording& f) {
    std::FILE* out = std::fopen(path.c_str(), "w");
    if (out == nullptr) throw std::runtime_error("cannot write " + path);
    std::fprintf(out, "{\"sample_rate\": %.17g, \"block_size\": %d, \"intervals\": [", f.rec.sampleRate, f.rec.blockSize);
    for (size_t i = 0; i < kIntervals.size(); ++i)
        std::fprintf(out, "%s[%.17g, %.17g]", i ? ", " : "", double(kIntervals[i].first) / kRate, double(kIntervals[i].second) / kRate);
    std::fprintf(out, "],\n \"channels\": [");
    for (size_t i = 0; i < f.expected.size(); ++i) {
        const ExpectedChannel& e = f.expected[i];
        std::fprintf(out, "%s\n  {\"name\": \"%s\", \"kind\": \"%s\", \"array_size\": %d, \"values\": ", i ? "," : "",
                     e.name.c_str(), e.kind.c_str(), e.arraySize);
        Numbers(out, e.values);
        std::fprintf(out, ", \"times\": ");
        Numbers(out, e.times);
        std::fputc('}', out);
    }
    std::fprintf(out, "],\n \"reduced\": {\"channel\": \"Int16\", \"level\": 0, \"records\": [");
    for (size_t i = 0; i < f.reduced.size(); ++i) {
        std::fprintf(out, "%s", i ? ", " : "");
        Numbers(out, std::vector<double>(f.reduced[i].begin(), f.reduced[i].end()));
    }
    std::fprintf(out, "]}}\n");
    std::fclose(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kxd_python_recordings OUTDIR\n");
        return 2;
    }
    try {
        const std::string dir = argv[1];
        const CatalogueRecording kinds = KindsRecording();
        WriteFile(dir + "/kinds.kxd", BuildDataRecording(kinds.rec).bytes);
        WriteExpected(dir + "/expected.json", kinds);
        // The same with channels in streams of their own and single values,
        // one of them never stored.
        WriteFile(dir + "/extras.kxd", BuildDataRecording(KindsRecording({.extras = true}).rec).bytes);
        // A second recording with other values, to hold open beside the first.
        DataRecording second;
        second.sampleRate = kRate;
        second.blockSize = kBlock;
        second.intervals = kIntervals;
        DataChannel int16 = VariableChannel("500000;0", "Int16", 2);
        int16.raw = [](int64_t s) { return Encode(2, double(s % 50)); };
        int16.element.Value("Scale", 1.0).Value("Offset", 0.0);
        second.channels = {int16};
        WriteFile(dir + "/second.kxd", BuildDataRecording(second).bytes);
        // Asynchronous samples taken at synchronous times (every 37 ms), whose
        // float32 offsets miss those times by a little.
        DataRecording offsets;
        offsets.sampleRate = 1000;
        offsets.blockSize = 100;
        offsets.intervals = {{0, 2000}};
        DataChannel sync = VariableChannel("500000;0", "Sync", 7);
        sync.raw = [](int64_t s) { return Encode(7, double(s)); };
        sync.element.Value("Scale", 1.0).Value("Offset", 0.0);
        DataChannel async = VariableChannel("500000;1", "Async", 7);
        async.kind = DataChannel::Kind::Async;
        for (int k = 0; 37 * k < 2000; ++k) async.samples.push_back({0.037 * k, Encode(7, double(k))});
        async.asyncSamplesEntry = int64_t(async.samples.size());
        offsets.channels = {sync, async};
        WriteFile(dir + "/offsets.kxd", BuildDataRecording(offsets).bytes);
        // Block statistics computed from the samples, of an int16 channel
        // scaled by 0.01 with an offset of 3: every statistic, the RMS too,
        // comes out in the channel's units.
        DataRecording stats;
        stats.sampleRate = 1000;
        stats.blockSize = 100;
        stats.intervals = {{0, 6000}};
        DataChannel scaled = VariableChannel("500000;0", "Scaled", 2);
        const auto rawOf = [](int64_t s) { return double((s * 37) % 1000 - 500); };
        scaled.raw = [rawOf](int64_t s) { return Encode(2, rawOf(s)); };
        scaled.element.Value("Scale", 0.01).Value("Offset", 3.0);
        scaled.reduced = [rawOf](int level, int64_t block) {
            int64_t span = 100;
            for (int k = 0; k < level; ++k) span *= 20;
            double low = 0, high = 0, sum = 0, squares = 0;
            int64_t n = 0;
            for (int64_t s = block * span; s < std::min<int64_t>((block + 1) * span, 6000); ++s, ++n) {
                const double v = rawOf(s);
                low = n ? std::min(low, v) : v;
                high = n ? std::max(high, v) : v;
                sum += v;
                squares += v * v;
            }
            return n == 0 ? std::array<double, 4>{} : std::array<double, 4>{low, high, sum / double(n), std::sqrt(squares / double(n))};
        };
        stats.channels = {scaled};
        WriteFile(dir + "/stats.kxd", BuildDataRecording(stats).bytes);
        // More than 64 MiB of values and times, for a MAT 5 export of a size
        // that was once written as MAT 7.3: 4.5 million doubles.
        DataRecording mat5;
        mat5.sampleRate = 1000;
        mat5.blockSize = 1000;
        mat5.pageDataSize = 65536;
        mat5.shufflePages = false;
        mat5.intervals = {{0, 4500000}};
        DataChannel halves = VariableChannel("500000;0", "Halves", 7);
        halves.raw = [](int64_t s) { return Encode(7, 0.5 * double(s)); };
        mat5.channels = {halves};
        WriteFile(dir + "/mat5.kxd", BuildDataRecording(mat5).bytes);
        // One long channel, for reads that take a while: 2^22 int16 samples.
        DataRecording big;
        big.sampleRate = kRate;
        big.blockSize = 1024;
        big.pageDataSize = 65536;
        big.intervals = {{0, int64_t(1) << 22}};
        DataChannel values = VariableChannel("500000;0", "Big", 2);
        values.raw = [](int64_t s) { return Encode(2, double(s % 1000)); };
        big.channels = {values};
        WriteFile(dir + "/big.kxd", BuildDataRecording(big).bytes);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
