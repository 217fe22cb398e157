/*
 * Turns changes of ticked channels, time range and cursors into requests to a CViewWorker and
 * shows its answers as lanes and statistics. Request and RequestCursors number what they ask; the
 * answers are queued back to the window's thread, where ShowView and ShowCursors drop those whose
 * number is no longer the newest. The window also holds a recording of its own, which supplies
 * names, units and the readout without going through the worker. OpenFile replaces both, then sets
 * the extent and fills the list, before it asks for the first view. Exports run kxdconvert as a
 * separate process.
 */
#include "ViewerWindow.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>
#include <cmath>

#include "KXWindows1252.h"
#include "common/KXRaise.h"
#include "remote/KXHttpFile.h"

namespace kxview {

namespace {

// QString::fromStdString takes its bytes as UTF-8, so text from the recording goes through
// TextToUtf8 first.
QString Utf8(const std::string& bytes) { return QString::fromStdString(kxd::TextToUtf8(bytes)); }

// Lane colours, one after another.
QColor LaneColor(int k) {
    static const QColor colors[] = {QColor(31, 119, 180), QColor(214, 39, 40), QColor(44, 160, 44), QColor(148, 103, 189),
                                    QColor(255, 127, 14), QColor(140, 86, 75), QColor(227, 119, 194), QColor(23, 190, 207)};
    // Colours repeat after eight lanes: lane 8 gets the blue of lane 0 again. k must not be
    // negative, as the remainder would then index before the array.
    return colors[k % 8];
}

// Seconds as -From and -To take them: every digit, so the range is exact.
QString Seconds(double t) { return QString::number(t, 'g', 17); }

constexpr int kRole = Qt::UserRole;  // an item's setup index

}  // namespace

TViewerWindow::TViewerWindow() {
    setObjectName("ViewerWindow");
    setWindowTitle("kxdview");
    // The members hold these widgets as plain pointers; their Qt parents own and delete them.
    auto* splitter = new QSplitter(this);
    auto* side = new QWidget(splitter);
    auto* sideLayout = new QVBoxLayout(side);
    sideLayout->setContentsMargins(4, 4, 4, 4);
    filter_ = new QLineEdit(side);
    filter_->setObjectName("Filter");
    filter_->setPlaceholderText("Filter channels");
    filter_->setClearButtonEnabled(true);
    list_ = new QListWidget(side);
    list_->setObjectName("Channels");
    oneLane_ = new QCheckBox("All in one lane", side);
    oneLane_->setObjectName("OneLane");
    sideLayout->addWidget(filter_);
    sideLayout->addWidget(list_, 1);
    sideLayout->addWidget(oneLane_);
    cursors_ = new QLabel(side);
    cursors_->setObjectName("CursorStatistics");
    cursors_->setWordWrap(true);
    // Rich text is fixed here rather than detected, so a name or message put into this label or
    // the readout must be HTML-escaped first, as ShowCursors and ReadoutAt do.
    cursors_->setTextFormat(Qt::RichText);
    sideLayout->addWidget(cursors_);

    auto* right = new QWidget(splitter);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    plot_ = new TPlotWidget(range_, right);
    readout_ = new QLabel(right);
    readout_->setObjectName("Readout");
    readout_->setTextFormat(Qt::RichText);
    // Room for two lines is kept from the start, so a readout that wraps once does not change the
    // plot's height while the pointer moves.
    readout_->setMinimumHeight(readout_->fontMetrics().height() * 2);
    readout_->setWordWrap(true);
    rightLayout->addWidget(plot_, 1);
    rightLayout->addWidget(readout_);
    splitter->addWidget(side);
    splitter->addWidget(right);
    // Extra width goes to the plot (index 1) when the window grows.
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({240, 900});
    setCentralWidget(splitter);

    auto* bar = addToolBar("View");
    bar->setObjectName("ToolBar");
    bar->setMovable(false);
    bar->addAction("&Open...", this, [this] {
        const QString file = QFileDialog::getOpenFileName(this, "Open recording", QFileInfo(file_).absolutePath(),
                                                          "Recordings (*.kxd);;All files (*)");
        if (file.isEmpty()) return;
        try {
            OpenFile(file);
        } catch (const kxd::CKXFailure& failure) {
            QMessageBox::critical(this, "Open recording",
                                  QString("%1:\n%2: %3").arg(QDir::toNativeSeparators(file),
                                                              QString::fromStdString(kxd::StatusName(failure.Status())),
                                                              QString::fromStdString(failure.Reason())));
        } catch (const kxd::CSourceFailure& failure) {
            // A server that failed while the recording opened.
            QMessageBox::critical(this, "Open recording", QString("%1:\n%2").arg(file, QString::fromStdString(failure.what())));
        }
    });
    // Changing range_ here does not fetch data by itself, so the action asks for the new view
    // explicitly.
    bar->addAction("&Fit all", this, [this] {
        range_.Fit();
        Request();
    });
    bar->addAction("&Back", this, [this] {
        if (range_.Back()) Request();
    });
    bar->addAction("&Export range...", this, [this] { ChooseExport(); });
    bar->addAction("Save &picture...", this, [this] { SavePicture(); });
    status_ = new QLabel(this);
    status_->setObjectName("Status");
    statusBar()->addWidget(status_, 1);
    status_->setText("Wheel: zoom at the pointer; drag: pan; right-drag or Ctrl+drag: zoom to a range; "
                     "click / Shift+click: cursors; +/-, arrows, Home, Backspace");

    // The filter only hides rows. A hidden channel keeps its tick, so it is still drawn, read out
    // and exported, because ShownChannels and ExportRange go over all rows.
    connect(filter_, &QLineEdit::textChanged, this, [this](const QString& text) {
        for (int i = 0; i < list_->count(); ++i)
            list_->item(i)->setHidden(!list_->item(i)->text().contains(text, Qt::CaseInsensitive));
    });
    // Ticks decide both the lanes and the channels with cursor statistics, so both are asked for
    // anew. FillList blocks this signal while it builds the rows.
    connect(list_, &QListWidget::itemChanged, this, [this] {
        Request();
        RequestCursors();
    });
    connect(oneLane_, &QCheckBox::toggled, plot_, &TPlotWidget::SetOneLane);
    // Pan and zoom ask for a view only; the statistics depend on the cursors and the ticks, not on
    // the visible range.
    connect(plot_, &TPlotWidget::RangeChanged, this, &TViewerWindow::Request);
    connect(plot_, &TPlotWidget::CursorsChanged, this, &TViewerWindow::RequestCursors);
    connect(plot_, &TPlotWidget::PointerAt, this, [this](double t) { readout_->setText(ReadoutAt(t)); });
    resize(1200, 720);
}

// The worker's callbacks capture this window, so the worker goes first, while the other members
// still exist.
TViewerWindow::~TViewerWindow() { worker_.reset(); }

void TViewerWindow::OpenFile(const QString& file) {
    // Both readers open first: a file that fails leaves the window as it was.
    kxd::CKXRecording recording;
    recording.Open(kxd::OpenLocation(file.toStdString()));
    // The callbacks run on the worker's thread, where widgets must not be touched. invokeMethod
    // with this window as context queues the call to the window's thread, and Qt discards calls
    // still queued when the window is destroyed. The inner lambdas are mutable so that the result
    // can be moved on instead of copied.
    auto worker = std::make_unique<CViewWorker>(
        file.toStdString(),
        [this](TViewResult r) { QMetaObject::invokeMethod(this, [this, r = std::move(r)]() mutable { ShowView(std::move(r)); }); },
        [this](TCursorResult r) {
            QMetaObject::invokeMethod(this, [this, r = std::move(r)]() mutable { ShowCursors(std::move(r)); });
        });
    worker_ = std::move(worker);
    recording_.Open(kxd::OpenLocation(file.toStdString()));
    file_ = file;
    setWindowTitle(QFileInfo(file).fileName() + " - kxdview");

    // An empty span to begin with: the first interval replaces both ends, and later ones can only
    // widen it. Intervals 2 to 5 and 8 to 9 give the extent 2 to 9.
    double start = std::numeric_limits<double>::infinity(), stop = -start;
    std::vector<std::pair<double, double>> intervals;
    for (const kxd::IntervalSeconds& iv : recording_.Intervals()) {
        intervals.emplace_back(iv.start, iv.stop);
        start = std::min(start, iv.start);
        stop = std::max(stop, iv.stop);
    }
    // Without an interval of positive length the extent runs from 0 to the recording's duration,
    // but at least one second: a duration of 0.2 gives 0 to 1, so the range is never empty.
    if (!(stop > start)) start = 0, stop = std::max(1.0, recording_.Info().dDuration);
    range_.SetExtent({start, stop});
    plot_->SetIntervals(intervals);
    std::vector<TMarker> events;
    // Start and stop events get no marker; the plot receives the recorded intervals separately.
    for (const kxd::EventDescription& e : recording_.Events())
        if (e.type != kxd::kStartEvent && e.type != kxd::kStopEvent) events.push_back({e.time, Utf8(e.text)});
    plot_->SetEvents(events);
    // The old cursors were times in the previous recording.
    plot_->SetCursors(std::nullopt, std::nullopt);
    // The list must be filled before the request, which reads the ticks from it; as the list's
    // signals are blocked during filling, nothing else would ask for the first view.
    FillList();
    Request();
}

void TViewerWindow::FillList() {
    // Each new row and its tick would otherwise emit itemChanged and send a request for a
    // half-built list.
    const QSignalBlocker quiet(list_);
    list_->clear();
    // Counts the rows added, whether they end up ticked or not, so only the first four can start
    // ticked, and a text channel among them stays unticked. With three sample channels and two
    // text channels, rows 0 to 2 start ticked.
    int ticked = 0;
    const auto add = [&](const kxd::ChannelDescription& d) {
        if (d.kind == kxd::ChannelType::Single) return;  // a value, not a series: the readout has none
        const QString unit = Utf8(d.unit);
        auto* item = new QListWidgetItem(Utf8(d.name) + (unit.isEmpty() ? "" : " [" + unit + "]"), list_);
        // The row number cannot stand for the channel, since single values are skipped and text
        // channels are appended; the setup index travels with the item.
        item->setData(kRole, d.index);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // The first few are shown at once.
        item->setCheckState(ticked++ < 4 && d.kind != kxd::ChannelType::Text ? Qt::Checked : Qt::Unchecked);
    };
    for (const kxd::ChannelDescription& d : recording_.Channels()) add(d);
    for (const kxd::ChannelDescription& d : recording_.TextChannels()) add(d);
}

// Returns setup indices in list order. That order becomes the lane order and so picks the colours:
// unticking a channel moves the later ones up by one colour.
std::vector<int32_t> TViewerWindow::ShownChannels() const {
    std::vector<int32_t> shown;
    for (int i = 0; i < list_->count(); ++i)
        if (list_->item(i)->checkState() == Qt::Checked) shown.push_back(list_->item(i)->data(kRole).toInt());
    return shown;
}

void TViewerWindow::Request() {
    if (!worker_) return;
    TViewRequest r;
    // The number makes answers to earlier requests recognisable. After three quick zooms only the
    // answer numbered for the third is shown.
    r.generation = ++generation_;
    r.channels = ShownChannels();
    r.t0 = range_.Current().t0;
    r.t1 = range_.Current().t1;
    r.columns = plot_->Columns();
    settled_ = false;
    worker_->Ask(std::move(r));
    // Repaints at once, without waiting for the worker; ShowView brings the new lanes later.
    plot_->update();
}

void TViewerWindow::RequestCursors() {
    const std::optional<double> a = plot_->CursorA(), b = plot_->CursorB();
    // With a cursor missing there is nothing to compute. A result still on its way needs no new
    // number to be dropped, because ShowCursors checks both cursors too.
    if (!a || !b || !worker_) {
        cursors_->setText(a ? QString("Cursor 1 at %1 s; Shift+click sets cursor 2").arg(*a, 0, 'g', 10) : QString());
        return;
    }
    TCursorRequest r;
    r.generation = ++cursorGeneration_;
    r.channels = ShownChannels();
    // Cursor 2 may lie left of cursor 1: cursors at 7 and 3 ask for 3 to 7.
    r.a = std::min(*a, *b);
    r.b = std::max(*a, *b);
    cursors_->setText("Between the cursors: ...");
    worker_->Ask(std::move(r));
}

void TViewerWindow::ShowView(TViewResult result) {
    if (result.generation != generation_) return;  // an older view
    std::vector<TLane> lanes;
    int k = 0;
    for (TLaneData& data : result.lanes) {
        // Setup indices mean something only within one file. OpenFile ends with a new request
        // number, so an index from the previous file's view does not get here.
        const kxd::ChannelDescription d = recording_.Describe(data.index);
        TLane lane;
        lane.index = data.index;
        lane.name = Utf8(d.name);
        lane.unit = Utf8(d.unit);
        lane.asynchronous = d.kind == kxd::ChannelType::Async;
        lane.text = d.kind == kxd::ChannelType::Text;
        lane.color = LaneColor(k++);
        lane.data = std::move(data);
        lanes.push_back(std::move(lane));
    }
    plot_->SetLanes(std::move(lanes));
    settled_ = true;
}

void TViewerWindow::ShowCursors(TCursorResult result) {
    if (result.generation != cursorGeneration_ || !plot_->CursorA() || !plot_->CursorB()) return;
    // The result carries no times, so the heading takes them from the plot, ordered as in
    // RequestCursors.
    const double a = std::min(*plot_->CursorA(), *plot_->CursorB()), b = std::max(*plot_->CursorA(), *plot_->CursorB());
    QString text = QString("<b>%1 s to %2 s</b> (&Delta;t %3 s)").arg(a, 0, 'g', 10).arg(b, 0, 'g', 10).arg(b - a, 0, 'g', 10);
    for (const TCursorStatistics& s : result.channels) {
        const QString name = Utf8(recording_.Describe(s.index).name).toHtmlEscaped();
        // An error takes precedence over the count. A text channel without error or count gets no
        // line, as having no samples is normal for it.
        if (!s.error.empty()) text += "<br>" + name + ": " + QString::fromStdString(s.error).toHtmlEscaped();
        else if (s.count > 0)
            text += QString("<br>%1: min %2, max %3, mean %4 (%5 samples)")
                        .arg(name)
                        .arg(s.min, 0, 'g', 7)
                        .arg(s.max, 0, 'g', 7)
                        .arg(s.mean, 0, 'g', 7)
                        .arg(s.count);
        else if (recording_.Describe(s.index).kind != kxd::ChannelType::Text)
            text += "<br>" + name + ": no samples";
    }
    cursors_->setText(text);
}

// Reads from the window's own recording on the window's thread, at each pointer signal, so the
// work per channel is kept to a search and at most two candidates.
QString TViewerWindow::ReadoutAt(double time) {
    QString text = QString("<b>%1 s</b>").arg(time, 0, 'g', 10);
    if (!recording_.IsOpen()) return text;
    for (int32_t index : ShownChannels()) {
        const kxd::ChannelDescription d = recording_.Describe(index);
        QString part;
        try {
            if (d.kind == kxd::ChannelType::Text) {
                // The pointer moves often: the first text at or after the
                // time is searched, reading a text a step, not all of them.
                const int64_t count = recording_.SampleCount(index);
                const auto textAt = [&](int64_t i) { return recording_.Texts(index, i, 1).front(); };
                int64_t low = 0, high = count;
                // Ends with low at the first text not before the time, or at count if there is
                // none. For texts at 1, 2 and 3 s and time 2.4, low ends at 2; of the candidates 1
                // and 2, the text at 2 s is nearer and is shown.
                while (low < high) {
                    const int64_t mid = low + (high - low) / 2;
                    if (textAt(mid).first < time) low = mid + 1;
                    else high = mid;
                }
                std::optional<std::pair<double, std::string>> nearest;
                for (int64_t i : {low - 1, low}) {
                    if (i < 0 || i >= count) continue;
                    auto text = textAt(i);
                    if (!nearest || std::abs(text.first - time) < std::abs(nearest->first - time)) nearest = std::move(text);
                }
                if (nearest) part = QString("\"%1\" at %2 s").arg(Utf8(nearest->second).toHtmlEscaped()).arg(nearest->first, 0, 'g', 10);
            } else {
                // The nearest sample: the first at or after the time, or the one before.
                const int64_t count = recording_.SampleCount(index);
                const int64_t after = recording_.FirstSampleAtOrAfter(index, time);
                // The buffer has room for all elements of an array sample, though only the first
                // is shown.
                const int width = std::max(1, d.arraySize);
                std::vector<double> values(static_cast<size_t>(width));
                // NaN marks that no sample has been taken yet. It needs its own test below, since
                // a comparison with NaN is false and would reject the first candidate.
                double best = 0, bestTime = std::nan("");
                // Either neighbour may fall outside the recording and is then skipped. On a tie
                // the earlier one stays: for samples at 1 and 2 s, time 1.5 shows the one at 1 s.
                for (int64_t i : {after - 1, after}) {
                    if (i < 0 || i >= count) continue;
                    double t = 0;
                    recording_.ReadSamples(index, i, 1, values.data(), &t);
                    if (std::isnan(bestTime) || std::abs(t - time) < std::abs(bestTime - time)) best = values[0], bestTime = t;
                }
                if (!std::isnan(bestTime)) part = QString("%1 %2 at %3 s").arg(best, 0, 'g', 8).arg(Utf8(d.unit).toHtmlEscaped()).arg(bestTime, 0, 'g', 10);
            }
        } catch (const std::exception& e) {
            // A channel that cannot be read shows its error in its own place, and the others are
            // still read.
            part = QString::fromStdString(e.what()).toHtmlEscaped();
        }
        if (!part.isEmpty()) text += "&nbsp;&nbsp; " + Utf8(d.name).toHtmlEscaped() + ": " + part;
    }
    return text;
}

QStringList TViewerWindow::ExportRange(const QString& target, bool dryRun) {
    QStringList names;
    for (int i = 0; i < list_->count(); ++i) {
        if (list_->item(i)->checkState() != Qt::Checked) continue;
        const kxd::ChannelDescription d = recording_.Describe(list_->item(i)->data(kRole).toInt());
        if (d.kind != kxd::ChannelType::Text) names << Utf8(d.name);
    }
    double from = range_.Current().t0, to = range_.Current().t1;
    // Two different cursors take precedence over the view; cursors at the same time would leave an
    // empty range, so the view is used then.
    if (plot_->CursorA() && plot_->CursorB() && *plot_->CursorA() != *plot_->CursorB()) {
        from = std::min(*plot_->CursorA(), *plot_->CursorB());
        to = std::max(*plot_->CursorA(), *plot_->CursorB());
    }
    const QStringList args = {file_, "-Dest:" + target, "-Channels:" + names.join(","), "-From:" + Seconds(from),
                              "-To:" + Seconds(to)};
    // A dry run stops before a process is created or the previous one is touched.
    if (dryRun) return args;
    QString program = converter_;
    if (program.isEmpty()) {
        program = QDir(QCoreApplication::applicationDirPath()).filePath("kxdconvert");
        // The bare name leaves the search to the system's path.
        if (!QFileInfo(program).isExecutable()) program = "kxdconvert";
    }
    // Deleting a QProcess kills it if it still runs, so a new export ends the previous one.
    delete export_;
    export_ = new QProcess(this);
    connect(export_, &QProcess::finished, this, [this, target](int code, QProcess::ExitStatus) {
        const QString err = QString::fromUtf8(export_->readAllStandardError()).trimmed();
        status_->setText(code == 0 ? "Exported " + QDir::toNativeSeparators(target) : err.isEmpty() ? "The export failed." : err);
    });
    // A program that cannot be started emits errorOccurred but not finished, so both are needed,
    // and both are connected before start.
    connect(export_, &QProcess::errorOccurred, this, [this, program](QProcess::ProcessError) {
        status_->setText("Cannot run " + program + ": " + export_->errorString());
    });
    status_->setText("Exporting to " + QDir::toNativeSeparators(target) + " ...");
    // start does not wait: the arguments are returned while the converter may still be running,
    // and the status line tells the outcome later. They are passed as a list, without a shell, so
    // spaces in names need no quoting.
    export_->start(program, args);
    return args;
}

void TViewerWindow::ChooseExport() {
    if (file_.isEmpty()) return;
    // completeBaseName drops only the last suffix: run.1.kxd suggests run.1.csv.
    const QString target = QFileDialog::getSaveFileName(this, "Export range", QFileInfo(file_).completeBaseName() + ".csv",
                                                        "CSV (*.csv);;HDF5 (*.h5 *.hdf5);;MAT (*.mat)");
    if (!target.isEmpty()) ExportRange(target);
}

void TViewerWindow::SavePicture() {
    const QString target = QFileDialog::getSaveFileName(this, "Save picture", QFileInfo(file_).completeBaseName() + ".png",
                                                        "PNG (*.png)");
    if (target.isEmpty()) return;
    // grab renders the plot widget alone, without the channel list, readout or statistics.
    status_->setText(plot_->grab().save(target, "PNG") ? "Saved " + QDir::toNativeSeparators(target)
                                                       : "Cannot write " + QDir::toNativeSeparators(target));
}

}  // namespace kxview
