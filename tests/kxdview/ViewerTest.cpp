// kxdview without a display: the view range's gestures, the window's
// gestures, the readout against the library's samples, and a range export
// against the converter's own.

#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <QWheelEvent>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <tuple>

#include "Catalogue.h"
#include "DataWriter.h"
#include "TempDir.h"
#include "ViewWorker.h"
#include "ViewerWindow.h"

using kxview::TRange;
using kxview::TViewRange;

namespace {

bool Near(double a, double b) { return std::abs(a - b) <= 1e-9 * std::max(1.0, std::abs(b)); }

// Runs the window's events until the view's data arrived.
void Settle(kxview::TViewerWindow& w) {
    QElapsedTimer clock;
    clock.start();
    while (!w.Settled() && clock.elapsed() < 10000) {
        QCoreApplication::processEvents();
        QThread::msleep(2);
    }
    QVERIFY(w.Settled());
}

}  // namespace

class ViewerTest : public QObject {
    Q_OBJECT

private slots:
    // Each gesture moves the range as asked; Back undoes a gesture whole.
    void GesturesMoveTheRange() {
        TViewRange r;
        r.SetExtent({0, 100});
        r.ZoomAt(25, 0.5);  // 25 stays a quarter in
        QVERIFY(Near(r.Current().t0, 12.5) && Near(r.Current().t1, 62.5));
        r.ZoomAt(25, 0.5);
        QVERIFY(Near(r.Current().t0, 18.75) && Near(r.Current().t1, 43.75));
        r.Pan(0.2);
        QVERIFY(Near(r.Current().t0, 23.75) && Near(r.Current().t1, 48.75));
        r.Pan(0.2);
        r.Show({40, 41});
        QVERIFY(Near(r.Current().t0, 40) && Near(r.Current().t1, 41));
        QVERIFY(r.Back());  // the rectangle
        QVERIFY(Near(r.Current().t0, 28.75));
        QVERIFY(r.Back());  // both pan steps
        QVERIFY(Near(r.Current().t0, 18.75));
        QVERIFY(r.Back());  // both wheel steps
        QCOMPARE(r.Current(), (TRange{0, 100}));
        QVERIFY(!r.Back());
        // Out no further than twice the extent, never off it, never narrower
        // than a microsecond.
        r.ZoomAt(50, 100);
        QVERIFY(Near(r.Current().Span(), 200));
        r.Show({1000, 1010});
        QVERIFY(Near(r.Current().t0, 95) && Near(r.Current().t1, 105));
        r.ZoomAt(100, 1e-12);
        QVERIFY(Near(r.Current().Span(), TViewRange::kNarrowest));
        r.Fit();
        QCOMPARE(r.Current(), (TRange{0, 100}));
    }

    // The window's wheel, keys and drag move its range; every view's data
    // arrive from the worker.
    void TheWindowZoomsAndPans() {
        kxdtest::TempDir dir;
        const std::string file = dir.Write("kinds.kxd", kxdtest::BuildDataRecording(kxdtest::KindsRecording().rec).bytes);
        kxview::TViewerWindow w;
        w.resize(1000, 600);
        w.OpenFile(QString::fromStdString(file));
        w.show();
        Settle(w);
        kxview::TPlotWidget* plot = w.Plot();
        const TRange all = w.Range().Current();
        QCOMPARE(all, (TRange{0, 2.5}));
        const double x = plot->XOf(1.0);
        QWheelEvent wheel(QPointF(x, 100), plot->mapToGlobal(QPointF(x, 100)), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(plot, &wheel);
        QVERIFY(Near(w.Range().Current().Span(), 2.5 * 0.8));
        QVERIFY(std::abs(plot->TimeAt(x) - 1.0) < 1e-9);  // 1 s stays under the pointer
        Settle(w);
        const TRange zoomed = w.Range().Current();
        QTest::keyClick(plot, Qt::Key_Right);
        QVERIFY(Near(w.Range().Current().t0, zoomed.t0 + 0.1 * zoomed.Span()));
        QTest::mousePress(plot, Qt::LeftButton, Qt::NoModifier, QPoint(500, 100));
        QTest::mouseMove(plot, QPoint(400, 100));
        QTest::mouseRelease(plot, Qt::LeftButton, Qt::NoModifier, QPoint(400, 100));
        QVERIFY(w.Range().Current().t0 > zoomed.t0 + 0.1 * zoomed.Span());  // dragged to the left: later times
        QTest::keyClick(plot, Qt::Key_Backspace);
        QVERIFY(Near(w.Range().Current().t0, zoomed.t0 + 0.1 * zoomed.Span()));
        QTest::keyClick(plot, Qt::Key_Home);
        QCOMPARE(w.Range().Current(), all);
        Settle(w);
        // Four channels shown: each lane has its envelope of one column a pixel.
        QCOMPARE(int(plot->Lanes().size()), 4);
        for (const kxview::TLane& lane : plot->Lanes())
            QVERIFY(lane.data.samples || int(lane.data.columns.size()) == plot->Columns());
    }

    // The worker shares a view's columns among its recordings: every lane it
    // hands back is the library's envelope of the whole view (or the
    // samples, where the view holds few), whatever the zoom.
    void TheWorkersLanesAreTheLibrarysEnvelopes() {
        kxdtest::TempDir dir;
        const std::string file = dir.Write("kinds.kxd", kxdtest::BuildDataRecording(kxdtest::KindsRecording().rec).bytes);
        std::mutex mutex;
        std::condition_variable arrived;
        std::optional<kxview::TViewResult> result;
        kxview::CViewWorker worker(
            file,
            [&](kxview::TViewResult r) {
                std::lock_guard lock(mutex);
                result = std::move(r);
                arrived.notify_all();
            },
            {});
        kxd::CKXRecording rec;
        rec.Open(file.c_str());
        std::vector<int32_t> channels;
        for (const kxd::ChannelDescription& d : rec.Channels()) channels.push_back(d.index);
        uint64_t generation = 0;
        for (const auto& [t0, t1, columns] : {std::tuple{0.0, 2.5, 997}, std::tuple{0.3, 1.9, 64}, std::tuple{-1.0, 3.5, 1920},
                                              std::tuple{1.0, 1.2, 5}, std::tuple{0.0, 2.5, 3}}) {
            kxview::TViewRequest request{++generation, channels, t0, t1, columns};
            worker.Ask(request);
            std::unique_lock lock(mutex);
            QVERIFY(arrived.wait_for(lock, std::chrono::seconds(20), [&] { return result && result->generation == generation; }));
            QCOMPARE(result->lanes.size(), channels.size());
            for (size_t k = 0; k < channels.size(); ++k) {
                const kxview::TLaneData& lane = result->lanes[k];
                if (lane.samples || !lane.texts.empty() || lane.columns.empty()) continue;
                QVERIFY2(lane.error.empty(), lane.error.c_str());
                const std::vector<kxd::EnvelopeColumn> want = kxd::Envelope(rec, channels[k], t0, t1, columns);
                QCOMPARE(lane.columns.size(), want.size());
                for (size_t j = 0; j < want.size(); ++j) {
                    const kxd::EnvelopeColumn &g = lane.columns[j], &e = want[j];
                    const auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
                    QVERIFY2(g.count == e.count && same(g.min, e.min) && same(g.max, e.max) && same(g.tFirst, e.tFirst) &&
                                 same(g.tLast, e.tLast),
                             qPrintable(QString("channel %1, column %2 of %3").arg(channels[k]).arg(j).arg(columns)));
                }
            }
        }
    }

    // The readout names each shown channel's nearest sample and its time, as
    // the library reads it.
    void TheReadoutIsTheNearestSample() {
        kxdtest::TempDir dir;
        const kxdtest::CatalogueRecording kinds = kxdtest::KindsRecording();
        const std::string file = dir.Write("kinds.kxd", kxdtest::BuildDataRecording(kinds.rec).bytes);
        kxview::TViewerWindow w;
        w.OpenFile(QString::fromStdString(file));
        // The text channel too: its nearest text.
        const QList<QListWidgetItem*> log = w.ChannelList()->findItems("Log", Qt::MatchStartsWith);
        QCOMPARE(log.size(), 1);
        log.front()->setCheckState(Qt::Checked);
        for (const auto& [t, text] : {std::pair{0.0, "Log: \"valve open\" at 0.25 s"}, {1.2, "Log: \"valve open\" at 0.25 s"},
                                      {1.3, "Log: \"pump \u20ac on\" at 2.25 s"}, {9.0, "Log: \"pump \u20ac on\" at 2.25 s"}})
            QVERIFY2(w.ReadoutAt(t).contains(QString::fromUtf8(text)), qPrintable(w.ReadoutAt(t)));
        for (const double t : {0.0, 0.3337, 1.7, 2.2501, 9.0}) {
            const QString text = w.ReadoutAt(t);
            for (const kxdtest::ExpectedChannel& e : kinds.expected) {
                if (e.name != "Int16" && e.name != "Async int32") continue;
                size_t best = 0;
                for (size_t i = 0; i < e.times.size(); ++i)
                    if (std::abs(e.times[i] - t) < std::abs(e.times[best] - t)) best = i;
                const QString want = QString::fromStdString(e.name) + ": " + QString::number(e.values[best * size_t(e.arraySize)], 'g', 8) +
                                     " u at " + QString::number(e.times[best], 'g', 10) + " s";
                QVERIFY2(text.contains(want), qPrintable(text + " lacks " + want));
            }
        }
    }

    // The range export is the converter's: the same bytes as kxdconverter
    // with -From and -To on the same channels, for the view and the cursors.
    void TheRangeExportIsTheConvertersExport() {
        const QString convert = qEnvironmentVariable("KXD_CONVERT"), converter = qEnvironmentVariable("KXD_CONVERTER");
        if (convert.isEmpty() || converter.isEmpty()) QSKIP("the converter's programs are not given");
        kxdtest::TempDir dir;
        const QString file = QString::fromStdString(
            dir.Write("kinds.kxd", kxdtest::BuildDataRecording(kxdtest::KindsRecording().rec).bytes));
        kxview::TViewerWindow w;
        w.SetConverter(convert);
        w.OpenFile(file);
        w.Range().Show({0.4, 2.2});
        for (const bool cursors : {false, true}) {
            if (cursors) w.Plot()->SetCursors(2.0, 0.61);
            const QString target = QString::fromStdString(dir.File(cursors ? "cursors.csv" : "view.csv"));
            const QStringList args = w.ExportRange(target);
            QVERIFY(w.ExportProcess()->waitForFinished(30000));
            QCOMPARE(w.ExportProcess()->exitCode(), 0);
            // The range exactly: the cursors', in either order, else the view's.
            QCOMPARE(args.filter("-From:").value(0).mid(6).toDouble(), cursors ? 0.61 : 0.4);
            QCOMPARE(args.filter("-To:").value(0).mid(4).toDouble(), cursors ? 2.0 : 2.2);
            QStringList same = args;
            same[1] = "-Dest:" + target + ".want.csv";
            same << "-Export";
            QProcess direct;
            direct.start(converter, same);
            QVERIFY(direct.waitForFinished(30000));
            QCOMPARE(direct.exitCode(), 0);
            QFile a(target), b(target + ".want.csv");
            QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
            const QByteArray got = a.readAll();
            QVERIFY(got.count('\n') > 10);
            QCOMPARE(got, b.readAll());
        }
    }
};

QTEST_MAIN(ViewerTest)
#include "ViewerTest.moc"
