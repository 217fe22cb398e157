// The envelopes a viewer asks for: the full length of N channels at a
// screen's width of columns, then a view zoomed by steps of 8 around the
// middle down to a few samples a column, each the median of five. With the
// file in the page cache (read it once first).
//
//   kxd_bench_envelope FILE [CHANNELS [COLUMNS]]     (write FILE with kxd_bench_info write)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "api/KXEnvelope.h"
#include "api/KXRecording.h"

namespace {

// Seconds for the envelopes of the channels over [t0, t1), median of five.
double Median(kxd::CKXRecording& rec, const std::vector<int32_t>& channels, double t0, double t1, int columns) {
    std::vector<double> runs;
    for (int k = 0; k < 5; ++k) {
        const auto start = std::chrono::steady_clock::now();
        for (int32_t index : channels) kxd::Envelope(rec, index, t0, t1, columns);
        runs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(runs.begin(), runs.end());
    return runs[2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: kxd_bench_envelope FILE [CHANNELS [COLUMNS]]\n");
        return 2;
    }
    const size_t wanted = argc > 2 ? size_t(std::atoi(argv[2])) : 16;
    const int columns = argc > 3 ? std::atoi(argv[3]) : 1920;
    kxd::CKXRecording rec;
    rec.Open(argv[1]);
    std::vector<int32_t> channels;
    for (const kxd::ChannelDescription& d : rec.Channels())
        if (channels.size() < wanted) channels.push_back(d.index);
    const double t0 = rec.Intervals().front().start, t1 = rec.Intervals().back().stop;
    const double rate = rec.Rate(channels.front());
    // The first envelope also checks each channel's statistics once.
    const auto start = std::chrono::steady_clock::now();
    for (int32_t index : channels) kxd::Envelope(rec, index, t0, t1, columns);
    std::printf("%zu channels, %d columns, %.0f s at %.0f Hz\n", channels.size(), columns, t1 - t0, rate);
    std::printf("first full view (statistics checked): %.1f ms\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * 1e3);
    std::printf("%14s %14s %10s\n", "span (s)", "samples/column", "ms");
    for (double span = t1 - t0; span * rate / columns >= 0.2; span /= 8) {
        const double middle = (t0 + t1) / 2;
        std::printf("%14.6g %14.4g %10.2f\n", span, span * rate / columns,
                    Median(rec, channels, middle - span / 2, middle + span / 2, columns) * 1e3);
    }
    return 0;
}
