// kxdview's painting of a view: the lanes of N channels drawn from their
// envelopes at a screen's width of columns, for the full length and the
// views zoomed by steps of 8 around the middle (as kxd_bench_envelope
// measures their envelopes), each the median of seven paintings into an
// image, offscreen. A pan or zoom step costs the envelope and this.
//
//   QT_QPA_PLATFORM=offscreen kxd_bench_view_paint FILE [CHANNELS [COLUMNS]]

#include <QApplication>
#include <QPixmap>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "PlotWidget.h"
#include "ViewRange.h"
#include "api/KXEnvelope.h"
#include "api/KXRecording.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: kxd_bench_view_paint FILE [CHANNELS [COLUMNS]]\n");
        return 2;
    }
    QApplication app(argc, argv);
    const size_t wanted = argc > 2 ? size_t(std::atoi(argv[2])) : 16;
    const int columns = argc > 3 ? std::atoi(argv[3]) : 1920;
    kxd::CKXRecording rec;
    rec.Open(argv[1]);
    std::vector<int32_t> channels;
    for (const kxd::ChannelDescription& d : rec.Channels())
        if (channels.size() < wanted) channels.push_back(d.index);
    const double t0 = rec.Intervals().front().start, t1 = rec.Intervals().back().stop;
    const double rate = rec.Rate(channels.front());
    kxview::TViewRange range;
    range.SetExtent({t0, t1});
    kxview::TPlotWidget plot(range);
    plot.resize(columns + kxview::TPlotWidget::kLeft + kxview::TPlotWidget::kRight, 1000);
    std::printf("%zu lanes, %d columns\n%14s %14s %10s\n", channels.size(), plot.Columns(), "span (s)", "samples/column",
                "paint ms");
    for (double span = t1 - t0; span * rate / columns >= 0.2; span /= 8) {
        const double middle = (t0 + t1) / 2;
        range.Show({middle - span / 2, middle + span / 2});
        const kxview::TRange& shown = range.Current();
        // What the worker hands the plot: the samples where the view holds
        // few, else the envelopes.
        const int64_t from = rec.FirstSampleAtOrAfter(channels.front(), shown.t0);
        const int64_t to = rec.FirstSampleAtOrAfter(channels.front(), shown.t1, from);
        const bool samples = double(to - from) <= kxview::CViewWorker::kSamplesPerColumn * plot.Columns();
        std::vector<std::vector<kxd::EnvelopeColumn>> envelopes;
        if (!samples) envelopes = kxd::Envelopes(rec, channels, shown.t0, shown.t1, plot.Columns());
        std::vector<kxview::TLane> lanes;
        for (size_t k = 0; k < channels.size(); ++k) {
            kxview::TLane lane;
            lane.index = channels[k];
            lane.name = QString::number(channels[k]);
            lane.color = QColor::fromHsv(int(k * 37 % 360), 200, 180);
            lane.data.index = channels[k];
            if (samples) {
                const int64_t first = std::max<int64_t>(0, from - 1), last = std::min(rec.SampleCount(channels[k]), to + 1);
                lane.data.samples = true;
                lane.data.values.resize(size_t(last - first));
                lane.data.times.resize(size_t(last - first));
                rec.ReadSamples(channels[k], first, last - first, lane.data.values.data(), lane.data.times.data());
            } else {
                lane.data.columns = std::move(envelopes[k]);
            }
            lanes.push_back(std::move(lane));
        }
        plot.SetLanes(std::move(lanes));
        std::vector<double> runs;
        for (int k = 0; k < 7; ++k) {
            const auto start = std::chrono::steady_clock::now();
            const QPixmap image = plot.grab();
            runs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        std::sort(runs.begin(), runs.end());
        std::printf("%14.6g %14.4g %10.2f\n", span, span * rate / columns, runs[3] * 1e3);
    }
    return 0;
}
