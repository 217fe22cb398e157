// The envelopes a viewer asks for: the full length of N channels at a
// screen's width of columns, then a view zoomed by steps of 8 around the
// middle down to a few samples a column, each the median of five: the same
// view asked again, and panned (each of the five a tenth of the span on from
// the one before). With the file in the page cache (read it once first).
//
//   kxd_bench_envelope FILE [CHANNELS [COLUMNS [THREADS [SPAN]]]]   (write FILE with kxd_bench_info write)
//
// SPAN (seconds, one of the spans printed) measures that view alone, ten
// times five, for a profile of it.
// THREADS share the columns as kxdview's worker does, each with a
// recording of its own.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "api/KXEnvelope.h"
#include "api/KXRecording.h"

namespace {

// The envelopes of the channels over [t0, t1), side by side, each recording
// (in a thread of its own) computing its share of the columns, as kxdview's
// worker shares a view.
void Envelopes(std::vector<std::unique_ptr<kxd::CKXRecording>>& recs, const std::vector<int32_t>& channels, double t0,
               double t1, int columns) {
    std::vector<std::thread> threads;
    const int64_t n = int64_t(recs.size());
    for (int64_t r = 0; r < n; ++r)
        threads.emplace_back([&, r] {
            kxd::EnvelopeColumns(*recs[size_t(r)], channels, t0, t1, columns, int32_t(columns * r / n),
                                 int32_t(columns * (r + 1) / n));
        });
    for (std::thread& t : threads) t.join();
}

// Seconds for the envelopes of the channels over [t0, t1), median of five,
// each shifted by `shift` seconds from the one before.
double Median(std::vector<std::unique_ptr<kxd::CKXRecording>>& recs, const std::vector<int32_t>& channels, double t0,
              double t1, int columns, double shift = 0) {
    std::vector<double> runs;
    for (int k = 0; k < 5; ++k) {
        const auto start = std::chrono::steady_clock::now();
        Envelopes(recs, channels, t0 + k * shift, t1 + k * shift, columns);
        runs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(runs.begin(), runs.end());
    return runs[2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: kxd_bench_envelope FILE [CHANNELS [COLUMNS [THREADS [SPAN]]]]\n");
        return 2;
    }
    const size_t wanted = argc > 2 ? size_t(std::atoi(argv[2])) : 16;
    const int columns = argc > 3 ? std::atoi(argv[3]) : 1920;
    const int threads = argc > 4 ? std::max(1, std::atoi(argv[4])) : 1;
    const double only = argc > 5 ? std::atof(argv[5]) : 0.0;
    std::vector<std::unique_ptr<kxd::CKXRecording>> recs;
    for (int k = 0; k < threads; ++k) {
        recs.push_back(std::make_unique<kxd::CKXRecording>());
        recs.back()->Open(argv[1]);
    }
    kxd::CKXRecording& rec = *recs.front();
    std::vector<int32_t> channels;
    for (const kxd::ChannelDescription& d : rec.Channels())
        if (channels.size() < wanted) channels.push_back(d.index);
    const double t0 = rec.Intervals().front().start, t1 = rec.Intervals().back().stop;
    const double rate = rec.Rate(channels.front());
    // The first envelope also checks each channel's statistics once.
    const auto start = std::chrono::steady_clock::now();
    Envelopes(recs, channels, t0, t1, columns);
    std::printf("%zu channels, %d columns, %d threads, %.0f s at %.0f Hz\n", channels.size(), columns, threads, t1 - t0, rate);
    std::printf("first full view (statistics checked): %.1f ms\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * 1e3);
    std::printf("%14s %14s %10s %10s\n", "span (s)", "samples/column", "ms", "pan ms");
    for (double span = t1 - t0; span * rate / columns >= 0.2; span /= 8) {
        if (only > 0 && std::abs(span - only) > 0.01 * only) continue;
        const double middle = (t0 + t1) / 2;
        for (int k = 0; k < (only > 0 ? 10 : 1); ++k) {
            const double same = Median(recs, channels, middle - span / 2, middle + span / 2, columns);
            // The full length cannot be panned.
            const double pan = span < t1 - t0 ? Median(recs, channels, middle - span / 2, middle + span / 2, columns, span / 10)
                                              : same;
            std::printf("%14.6g %14.4g %10.2f %10.2f\n", span, span * rate / columns, same * 1e3, pan * 1e3);
        }
    }
    return 0;
}
