// The window on the offscreen platform: what a user sees and presses.

#include <QAbstractButton>
#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <fstream>
#include <iterator>
#include <sstream>

#include "Catalogue.h"
#include "DataWriter.h"
#include "KXDataReaderLib.h"
#include "ChannelPresets.h"
#include "CsvExport.h"
#include "LibraryFixture.h"
#include "MainWnd.h"
#include "PreviewPlot.h"
#include "SalvagedSource.h"
#include "TempDir.h"

using namespace kxdtest;

namespace {

// The window with its message boxes caught instead of shown.
class TestWnd : public TMainWnd {
public:
    // The arguments are command-line switches such as "-Source:" and "-Export". The reader is the
    // real library unless a test passes its own; it is taken by reference, so it has to outlive
    // the window.
    explicit TestWnd(std::vector<std::string> args = {},
                     KXDataReaderLib::IKXReader& reader = KXDataReaderLib::Library())
        : TMainWnd(std::move(args), false, reader) {}
    QStringList errors, infos, warnings;
    // Answers for the questions the window asks.
    bool confirm = true;
    QString name;
    // A drop as the window receives it (a synthetic drop event is not
    // delivered without a drag in progress).
    void Drop(QDropEvent* event) { dropEvent(event); }
    // An event as the window's filter sees it on its way to a child.
    bool Filter(QObject* child, QEvent* event) { return eventFilter(child, event); }

protected:
    // Sorts each message into a list by its kind, with infos taking whatever is neither an error
    // nor a warning. Tests compare whole lists, so a message too many fails them as well as one
    // missing. A real box would wait for a click that no test makes.
    void ShowMessage(Message kind, const QString& text) override {
        (kind == Message::Error ? errors : kind == Message::Warning ? warnings : infos) << text;
    }
    // Read at the moment of the question, so a test can change the answer between two clicks on
    // the same window.
    bool Confirm(const QString&) override { return confirm; }
    QString AskName(const QString&, const QString&) override { return name; }
public:
    // Conversions of a batch, as the window hands them on: the job and the
    // export switches it gets; the file is written by the test itself.
    QStringList jobs;

protected:
    // The lambda takes the batch by value, so it does not depend on the reference after this call
    // returns. It also holds the window, which must live until the last conversion has ended.
    kxconv::TJobRunner BatchRunner(const kxconv::TBatch& batch) override {
        return [this, batch](const kxconv::TBatchJob& job) {
            std::string switches;
            for (const std::string& s : batch.exportSwitches) switches += " " + s;
            {
                // Static, so that all runners share one lock: conversions may run side by side,
                // and the list of jobs must not be appended to by two threads at once. Their order
                // in the list is whatever order they came in.
                static std::mutex mutex;
                std::lock_guard lock(mutex);
                jobs << QString::fromStdString(job.source + " -> " + job.target + switches);
            }
            // Creates the target, so that whoever looks for the file after the conversion finds
            // one.
            std::ofstream(job.target) << "converted\n";
            return kxconv::TJobResult{true, ""};
        };
    }
};

// A library that knows one recording of three channels, whatever the name:
// the window must get everything it shows and exports through the binding.
class FakeReader final : public KXDataReaderLib::IKXReader {
public:
    // Counts the open initialisations: 0 for the first, 1 for a nested one. DeInit counts down and
    // returns 0 when the last is given back, so a test can see from the count whether the window
    // pairs its calls.
    int32_t Init() override { return ++inits == 1 ? 0 : 1; }
    int32_t DeInit() override { return --inits == 0 ? 0 : 1; }
    int32_t Version() override { return 4242; }
    // Keeps the name it was asked for and opens it whatever it is. The 8.0 and 0.5 agree with the
    // samples below: 4 samples, each 1/8 s after the last, span 0.5 s.
    int32_t Open(const std::u16string& fileName, TKXFileInfo& info) override {
        opened = fileName;
        info = {8.0, 0.0, 0.5};
        return 0;
    }
    int32_t Close() override { return 0; }
    int32_t ChannelListCount() override { return 3; }
    // Fills three entries, so the caller must have room for as many as ChannelListCount() says.
    // The indices run from 10 to 12 and not from 0, so that code which passes a place in the list
    // instead of dwIndex gets a count of -1.
    int32_t ChannelList(TKXChannel* list) override {
        for (int32_t i = 0; i < 3; ++i) {
            list[i] = TKXChannel{};
            list[i].dwIndex = 10 + i;
            std::snprintf(list[i].lpName, sizeof list[i].lpName, "Fake %c", 'A' + i);
            std::snprintf(list[i].lpUnit, sizeof list[i].lpUnit, "u");
            list[i].dwArraySize = 1;
        }
        return 0;
    }
    int64_t ScaledSamplesCount(int32_t channelIndex) override { return channelIndex >= 10 && channelIndex < 13 ? 4 : -1; }
    // Each value tells its channel and place: channel 11 at position 2 gives (11 - 10) * 100 + 2 =
    // 102, at 2 / 8 = 0.25 s. The expected CSV text in the binding test is made up of these
    // numbers.
    int32_t ScaledSamples(int32_t channelIndex, int64_t position, int32_t count, double* values, double* times) override {
        for (int32_t k = 0; k < count; ++k) {
            values[k] = (channelIndex - 10) * 100 + double(position + k);
            times[k] = double(position + k) / 8.0;
        }
        return 0;
    }
    int32_t ChannelKind(int32_t, int32_t& kind, double& rate) override {
        kind = 0;
        rate = 8.0;
        return 0;
    }
    int32_t EventListCount() override { return 0; }
    int32_t EventList(TKXEvent*) override { return 0; }
    // Succeeds with a count of 0, so the window has to manage without reduced values for these
    // channels.
    int32_t ReducedValuesCount(int32_t, int32_t& count, double& duration) override {
        count = 0;
        duration = 0.1;
        return 0;
    }
    int32_t ReducedValues(int32_t, int32_t, int32_t, TKXReducedValue*) override { return 0; }
    int inits = 0;
    std::u16string opened;
};

// Writes a recording of 200 samples per channel and returns its full path. Sample s of channel i
// holds i * 1000 + s, so that a value read back tells where it came from: 1199 is sample 199 of
// channel 1.
std::string Recording(const TempDir& dir, const std::string& name, int channels) {
    DataRecording rec;
    rec.intervals = {{0, 200}};
    for (int i = 0; i < channels; ++i) {
        DataChannel c;
        c.key = "500000;" + std::to_string(i);
        c.element = ChannelElement("OutputChannel", c.key, "Channel " + std::to_string(i)).Value("Unit", "V");
        c.dataType = 4;
        // The type given to Encode must be the channel's dataType, or the raw bytes would be read
        // as something else.
        c.raw = [i](int64_t s) { return Encode(4, double(i * 1000 + s)); };
        rec.channels.push_back(c);
    }
    return dir.Write(name, BuildDataRecording(rec).bytes);
}

// Looks a widget up by its object name. The result is null if the name or the type does not fit,
// and the tests use it without asking, so renaming a component in the window breaks them here.
QTreeWidget* List(TMainWnd& w, const char* name) { return w.findChild<QTreeWidget*>(name); }
QLineEdit* Edit(TMainWnd& w, const char* name) { return w.findChild<QLineEdit*>(name); }

// A recording long enough that its export is still running when a test
// steps in (8 channels of 1,000,000 samples), loaded into the window, and an
// older export of the name the window will write.
std::string LoadLongRecordingOverAnOlderExport(TMainWnd& w, const TempDir& dir) {
    DataRecording big;
    big.intervals = {{0, 1000000}};
    for (int i = 0; i < 8; ++i)
        big.channels.push_back(SyncChannel("500000;" + std::to_string(i), "C" + std::to_string(i), "V",
                                           [i](int64_t s) { return double(s + i); }));
    Edit(w, "LabeledEdit1")->setText(QString::fromStdString(dir.Write("big.kxd", BuildDataRecording(big).bytes)));
    w.LoadSourceFile();
    // The older export is made and named only after the load, because loading puts a suggested
    // name of its own in the target field.
    const std::string target = dir.Write("big.csv", ToBytes("an older export"));
    Edit(w, "LabeledEdit2")->setText(QString::fromStdString(target));
    return target;
}

// After a stopped export: the older export as it was, and nothing else but
// the recording (no temporary file left).
void ExpectOnlyTheOlderExport(const TempDir& dir, const std::string& target) {
    std::ifstream in(target, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // A QCOMPARE that fails here returns from this helper alone; the test that called it is marked
    // as failed but runs on.
    QCOMPARE(QString::fromStdString(text.str()), QString("an older export"));
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.Path())) ++files;
    // Two files are the recording and the older export; a temporary file left behind would make it
    // three.
    QCOMPARE(files, 2);
}

// The first column of each row from top to bottom, so that comparing the list checks the order as
// well as the names.
QStringList Captions(QTreeWidget* list) {
    QStringList captions;
    for (int i = 0; i < list->topLevelItemCount(); ++i) captions << list->topLevelItem(i)->text(0);
    return captions;
}

}  // namespace

// Qt Test runs each private slot as a test of its own, with init() before it and cleanup() after
// it. No window is shared: each test builds its own, and what passes from one window to another
// within a test goes through the files and the settings folder.
class MainWndTest : public QObject {
    Q_OBJECT

    // Each test keeps its channel presets and registrations in a folder of
    // its own, gone after it also when a check ends it early.
    std::unique_ptr<TempDir> config_;

private slots:
    // Must come before the first window of the test, so that the presets it reads are those of
    // this empty folder and not the user's own.
    void init() {
        config_ = std::make_unique<TempDir>();
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config_->Path()));
    }
    // Runs also after a failed test. The variable is dropped first, so that it does not point at a
    // folder that is gone.
    void cleanup() {
        qunsetenv("XDG_CONFIG_HOME");
        config_.reset();
    }

    void FormHasItsComponents() {
        TestWnd w;
        QCOMPARE(w.windowTitle(), QString("Quorvane kxd Converter (Version 1.0)"));
        for (const char* name : {"LabeledEdit1", "Button1", "GroupBox1", "ListView1", "Splitter1", "Panel1", "Panel2",
                                 "ToolBar1", "tbtnMoveUp", "tbtnMoveDown", "cbChannelPreset", "ToolButton5",
                                 "ToolButton6", "ListView2", "GroupBox2", "LabeledEdit2", "Button2", "ProgressBar1",
                                 "Button4", "Label1", "cbSeperator", "edDecimal", "CheckBox1", "Button3", "OpenDialog1",
                                 "SaveDialog1", "Timer1"})
            QVERIFY2(w.findChild<QObject*>(name) != nullptr, name);
        // Nothing is loaded, so there is no channel to move.
        QVERIFY(!w.findChild<QToolButton*>("tbtnMoveUp")->isEnabled());
        QVERIFY(!w.findChild<QPushButton*>("btnView")->isEnabled());  // nothing loaded to view
        QCOMPARE(w.findChild<QToolButton*>("ToolButton5")->toolTip(), QString("Load channel preset"));
        QCOMPARE(w.findChild<QComboBox*>("cbSeperator")->currentText(), QString("TAB"));
        QCOMPARE(Edit(w, "edDecimal")->text(), QString("."));
        QCOMPARE(w.findChild<QComboBox*>("cbChannelPreset")->lineEdit()->placeholderText(), QString("Channel order"));
    }

    // The recording has 200 samples per channel at 1000 per second, hence the 0.20 in the duration
    // row. Of its ten channels, those at places 0 to 5 come up ticked and 6 to 9 do not.
    void LoadingShowsInformationAndTicksTheFirstSix() {
        TempDir dir;
        TestWnd w;
        Edit(w, "LabeledEdit1")->setText(QString::fromStdString(Recording(dir, "ten.kxd", 10)));
        w.LoadSourceFile();
        QTreeWidget* info = List(w, "ListView1");
        QCOMPARE(info->topLevelItemCount(), 6);
        QCOMPARE(info->topLevelItem(0)->text(1), QString("ten.kxd"));
        QCOMPARE(info->topLevelItem(2)->text(1), QString("1000"));
        QCOMPARE(info->topLevelItem(3)->text(1), QString("0.20"));
        QCOMPARE(info->topLevelItem(4)->text(1), QString("10"));
        // This row shows the number that the binding's Version() returns; the test with the fake
        // reader finds 4242 in the same place.
        QCOMPARE(info->topLevelItem(5)->text(1), QString("3000015"));
        QTreeWidget* channels = List(w, "ListView2");
        QCOMPARE(channels->topLevelItemCount(), 10);
        QCOMPARE(channels->topLevelItem(0)->text(0), QString("Channel 0[V]"));
        for (int i = 0; i < 10; ++i)
            QCOMPARE(channels->topLevelItem(i)->checkState(0), i < 6 ? Qt::Checked : Qt::Unchecked);
        QVERIFY(Edit(w, "LabeledEdit2")->text().endsWith("ten.csv"));
        // The move buttons wait for a selected channel that can move that way.
        QVERIFY(!w.findChild<QToolButton*>("tbtnMoveUp")->isEnabled());
        // The first channel can only go down, so selecting it leaves the up button off and turns
        // the down button on.
        channels->setCurrentItem(channels->topLevelItem(0));
        QVERIFY(!w.findChild<QToolButton*>("tbtnMoveUp")->isEnabled());
        QVERIFY(w.findChild<QToolButton*>("tbtnMoveDown")->isEnabled());
    }

    // The fake reader takes the library's place for the whole way from loading to the written CSV.
    // Whatever the window fetched past the binding would not match the fake's names and numbers.
    void WindowWorksOnlyThroughTheBinding() {
        TempDir dir;
        FakeReader fake;
        {
            // Building the window initialises the reader once. The inner scope ends its life
            // before the count is looked at again.
            TestWnd w({}, fake);
            QCOMPARE(fake.inits, 1);
            // No such file exists on disk, so the load succeeds only if the window leaves the
            // opening to the reader.
            Edit(w, "LabeledEdit1")->setText("/nowhere/fake.kxd");
            w.LoadSourceFile();
            QCOMPARE(fake.opened, std::u16string(u"/nowhere/fake.kxd"));
            QCOMPARE(List(w, "ListView1")->topLevelItem(4)->text(1), QString("3"));
            QCOMPARE(List(w, "ListView1")->topLevelItem(5)->text(1), QString("4242"));
            QCOMPARE(Captions(List(w, "ListView2")), (QStringList{"Fake A[u]", "Fake B[u]", "Fake C[u]"}));
            const QString out = QString::fromStdString(dir.File("fake.csv"));
            Edit(w, "LabeledEdit2")->setText(out);
            w.Export();
            QVERIFY(w.errors.isEmpty());
            std::ifstream in(out.toStdString(), std::ios::binary);
            std::stringstream csv;
            csv << in.rdbuf();
            // The whole text is compared: a tab after every column, the last included, lines ended
            // by CR and LF, four decimals for the time and six for the values. The third row is
            // position 2: 2 / 8 = 0.2500 s with 2, 102 and 202.
            QCOMPARE(QString::fromStdString(csv.str()),
                     QString("Time[sec]\tFake A[u]\tFake B[u]\tFake C[u]\t\r\n"
                             "0.0000\t0.000000\t100.000000\t200.000000\t\r\n"
                             "0.1250\t1.000000\t101.000000\t201.000000\t\r\n"
                             "0.2500\t2.000000\t102.000000\t202.000000\t\r\n"
                             "0.3750\t3.000000\t103.000000\t203.000000\t\r\n"));
        }
        // The window has given back each initialisation it made.
        QCOMPARE(fake.inits, 0);
    }

    void MovingAndDraggingChannels() {
        TempDir dir;
        TestWnd w;
        Edit(w, "LabeledEdit1")->setText(QString::fromStdString(Recording(dir, "four.kxd", 4)));
        w.LoadSourceFile();
        QTreeWidget* list = List(w, "ListView2");
        list->setCurrentItem(list->topLevelItem(0));
        w.tbtnMoveUpClick();  // the first stays
        QCOMPARE(Captions(list).first(), QString("Channel 0[V]"));
        w.tbtnMoveDownClick();
        QCOMPARE(Captions(list), (QStringList{"Channel 1[V]", "Channel 0[V]", "Channel 2[V]", "Channel 3[V]"}));
        // The selection goes along with the moved channel, so that pressing the button again moves
        // the same one further.
        QCOMPARE(list->currentItem()->text(0), QString("Channel 0[V]"));

        // Drag the first item onto the third: it ends in second place.
        list->setCurrentItem(list->topLevelItem(0));
        // The order is 1, 0, 2, 3 at this point. Channel 1 is taken out and put in before the row
        // it is dropped on, Channel 2, which gives 0, 1, 2, 3. The drop point is the middle of
        // that row in the list's own viewport.
        static_cast<TChannelListView*>(list)->DropAt(list->visualItemRect(list->topLevelItem(2)).center());
        QCOMPARE(Captions(list), (QStringList{"Channel 0[V]", "Channel 1[V]", "Channel 2[V]", "Channel 3[V]"}));

        // Unticking a channel reaches the export.
        list->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
        // The tick is set on the tree's item, but the export reads the window's channel list, so
        // the change has to arrive there.
        QVERIFY(!w.Channels().Item(1).checked);
    }

    void FailedOpenShowsTheFileStatusAndReason() {
        TempDir dir;
        // Three hundred letters x: long enough to be read as a header, but without the signature a
        // recording starts with.
        const std::string bad = dir.Write("bad.kxd", Bytes(300, 'x'));
        {
            TestWnd w;
            const QString good = QString::fromStdString(Recording(dir, "good.kxd", 3));
            Edit(w, "LabeledEdit1")->setText(good);
            w.LoadSourceFile();
            // The user's work on the open recording: a channel unticked and moved.
            List(w, "ListView2")->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
            List(w, "ListView2")->setCurrentItem(List(w, "ListView2")->topLevelItem(2));
            w.tbtnMoveUpClick();
            // A copy, not a reference, so that it still holds the state before the failed load
            // when the two are compared.
            const std::vector<kxconv::TChannelListItem> before = w.Channels().Items();
            w.LoadDroppedFiles({QString::fromStdString(bad)});
            QCOMPARE(w.errors, QStringList{QString::fromStdString(bad + ": kxFileCorrupt: file header: no recording signature at byte 0; "
                                                                        "kxdinfo \"" + bad + "\" tells more")});
            // The recording before stays loaded, its ticks and order as they
            // were; the name that failed stays in the field to be corrected.
            QCOMPARE(Edit(w, "LabeledEdit1")->text(), QString::fromStdString(bad));
            QCOMPARE(List(w, "ListView1")->topLevelItem(0)->text(1), QString("good.kxd"));
            QCOMPARE(List(w, "ListView2")->topLevelItemCount(), 3);
            QCOMPARE(w.Channels().Items().size(), before.size());
            // Compared place by place, so a channel that went back to its old position is noticed
            // as well as a lost tick.
            for (size_t i = 0; i < before.size(); ++i) {
                QCOMPARE(w.Channels().Items()[i].checked, before[i].checked);
                QCOMPARE(w.Channels().Items()[i].data, before[i].data);
            }
            QVERIFY(w.findChild<QPushButton*>("Button3")->isEnabled());
        }
        // With nothing loaded before, a failed open leaves nothing stale.
        TestWnd fresh;
        // The same bad file in a window that had nothing loaded: here there is no earlier
        // recording to keep, so the lists stay empty and the controls stay off.
        fresh.LoadDroppedFiles({QString::fromStdString(bad)});
        QCOMPARE(List(fresh, "ListView1")->topLevelItemCount(), 0);
        QCOMPARE(List(fresh, "ListView2")->topLevelItemCount(), 0);
        QVERIFY(!fresh.findChild<QPushButton*>("Button3")->isEnabled());
        QVERIFY(!fresh.findChild<QComboBox*>("cbChannelPreset")->isEnabled());
    }

    // A recording that no longer opens but still holds samples: the window
    // offers what can be read and names what was lost.
    void DamagedRecordingLoadsWhatCanBeRead() {
        TempDir dir;
        const std::string whole = Recording(dir, "whole.kxd", 3);
        std::ifstream in(whole, std::ios::binary);
        const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The first cut that the library refuses and a salvage recovers.
        std::string damaged;
        // Tries 95 % of the file, then 90 %, and so on down to 25 %, and ends with the first cut
        // that serves. Each cut has a file of its own, named after its percentage.
        for (int percent = 95; percent > 20 && damaged.empty(); percent -= 5) {
            const std::string cut = dir.Write("cut" + std::to_string(percent) + ".kxd",
                                              Bytes(bytes.begin(), bytes.begin() + int64_t(bytes.size()) * percent / 100));
            TKXFileInfo info{};
            KXDataReaderLib::Library().Init();
            // Only the result of the opening is kept. The library is closed and given back in
            // either case, so that the salvage and the windows below start without a file open in
            // it.
            const bool opens = KXDataReaderLib::Library().Open(KXDataReaderLib::WideFileName(cut), info) == 0;
            KXDataReaderLib::Library().Close();
            KXDataReaderLib::Library().DeInit();
            // The salvage throws when it cannot recover the file. Such a cut is passed over, and
            // so is one that the library still opens, because the window would then have nothing
            // to ask.
            try {
                kxconv::TSalvagedSource salvaged(cut);
                if (!opens) damaged = cut;
            } catch (const std::exception&) {
            }
        }
        QVERIFY(!damaged.empty());
        // Answering no gives one error and an empty channel list. Answering yes gives no error, a
        // "Recovered:" row among the file's information, and channels to export.
        for (const bool yes : {false, true}) {
            TestWnd w;
            w.confirm = yes;
            w.LoadDroppedFiles({QString::fromStdString(damaged)});
            QCOMPARE(w.errors.size(), yes ? 0 : 1);
            QTreeWidget* info = List(w, "ListView1");
            QStringList captions;
            for (int i = 0; i < info->topLevelItemCount(); ++i) captions << info->topLevelItem(i)->text(0);
            QCOMPARE(captions.contains("Recovered:"), yes);
            QCOMPARE(List(w, "ListView2")->topLevelItemCount() > 0, yes);
        }
    }

    // Several recordings dropped at once: each converted to its own file
    // beside it with the form's options, a line each in the status line.
    void DroppingSeveralFilesConvertsEach() {
        TempDir dir;
        const QString first = QString::fromStdString(Recording(dir, "first.kxd", 2));
        const QString second = QString::fromStdString(Recording(dir, "second.kxd", 5));
        TestWnd w;
        // Entry 2 is the semicolon, as the switch expected below shows. Separator and decimal sign
        // are set to other values than the form starts with, so that the switches must come from
        // the form and not from defaults.
        w.findChild<QComboBox*>("cbSeperator")->setCurrentIndex(2);
        Edit(w, "edDecimal")->setText(",");
        auto* mime = new QMimeData();
        mime->setUrls({QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)});
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        w.Drop(&drop);
        // A drop event does not own its data, so the test deletes it, and only after the window
        // has dealt with the drop.
        delete mime;
        // Conversions may finish in either order, so the jobs are sorted before they are compared.
        w.jobs.sort();
        // The two conversions share the cores.
        const QString options = " -Separator:SEMICOLON -Decimal:, -Threads:" +
                                QString::number(std::max(1, kxconv::DefaultThreads() / 2));
        // Each job gets half the threads: 8 would make 4 for each, while a single one gives 1 / 2
        // = 0, which the maximum lifts back to 1.
        QCOMPARE(w.jobs, (QStringList{first + " -> " + QString::fromStdString(dir.File("first.csv")) + options,
                                      second + " -> " + QString::fromStdString(dir.File("second.csv")) + options}));
        const QString status = w.findChild<QLabel*>("StatusLabel")->text();
        QVERIFY2(status.contains("first.kxd -> ") && status.contains("second.kxd -> ") && status.endsWith("2 of 2 files converted"),
                 qPrintable(status));
        // Nothing was loaded: the form is as it was.
        QCOMPARE(List(w, "ListView2")->topLevelItemCount(), 0);
        QVERIFY(w.errors.isEmpty());
    }

    void CommandLineExportWritesTheFileAndCloses() {
        TempDir dir;
        const std::string source = Recording(dir, "cmd.kxd", 8);
        const std::string dest = dir.File("exported.csv");
        // The switches are only handed over here. The export runs once the window is shown and
        // events are processed, so the test waits, for at most 5 seconds, until the window has
        // closed itself.
        TestWnd w({"-Source:" + source, "-Dest:" + dest, "-Export"});
        w.show();
        QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), 5000);
        QVERIFY(w.errors.isEmpty());
        std::ifstream in(dest, std::ios::binary);
        std::stringstream csv;
        csv << in.rdbuf();
        const std::string text = csv.str();
        // A search that finds its text at position 0 means that the file begins with it. Of the
        // eight channels the header names 0 to 5, the six that loading ticks.
        QVERIFY(text.rfind("Time[sec]\tChannel 0[V]\tChannel 1[V]\tChannel 2[V]\tChannel 3[V]\tChannel 4[V]\tChannel 5[V]\t\r\n", 0) == 0);
        // The last row: sample 199 lies at 199 / 1000 = 0.1990 s, where channel 0 holds 199 and
        // channel 1 holds 1199.
        QVERIFY(text.find("0.1990\t199.000000\t1199.000000\t") != std::string::npos);
    }

    void ExportWithoutTickedChannelsIsReported() {
        TempDir dir;
        TestWnd w;
        Edit(w, "LabeledEdit1")->setText(QString::fromStdString(Recording(dir, "none.kxd", 2)));
        w.LoadSourceFile();
        QTreeWidget* list = List(w, "ListView2");
        for (int i = 0; i < 2; ++i) list->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
        Edit(w, "LabeledEdit2")->setText(QString::fromStdString(dir.File("out.txt")));
        w.Button3Click();
        QCOMPARE(w.warnings, QStringList{"No channel to export selected."});  // a mistake, not a failure
        QVERIFY(w.errors.isEmpty());
        // The target's name has been given its extension even though nothing was exported: .txt
        // belongs to no format, so .csv is added to it.
        QCOMPARE(Edit(w, "LabeledEdit2")->text(), QString::fromStdString(dir.File("out.txt.csv")));
    }

    void PresetButtonsFollowTheBox() {
        TempDir dir;
        TestWnd w;
        Edit(w, "LabeledEdit1")->setText(QString::fromStdString(Recording(dir, "p.kxd", 3)));
        w.LoadSourceFile();
        auto* box = w.findChild<QComboBox*>("cbChannelPreset");
        auto* load = w.findChild<QToolButton*>("ToolButton5");
        auto* save = w.findChild<QToolButton*>("ToolButton6");
        // A name that is typed but not yet saved can be saved but not loaded; saving it turns the
        // load button on.
        box->setEditText("Mine");
        QVERIFY(save->isEnabled());
        QVERIFY(!load->isEnabled());
        w.ToolButton6Click();
        QCOMPARE(box->currentText(), QString("Mine"));
        QVERIFY(load->isEnabled());
        // The first entry of the box is no preset that could be loaded, so choosing it turns the
        // button off again.
        box->setCurrentIndex(0);
        QVERIFY(!load->isEnabled());
        QVERIFY(w.errors.isEmpty());
    }

    void DropsOnTheFileNameFields() {
        TempDir dir;
        const QString recording = QString::fromStdString(Recording(dir, "dropped.kxd", 3));
        TestWnd w;
        QMimeData mime;
        // One QMimeData serves all the drops of this test, its list of files replaced before each.
        // The events only point to it, so it has to outlive them.
        mime.setUrls({QUrl::fromLocalFile(recording)});
        // On the source field: loaded, and the field names the file, not its address.
        QDropEvent onSource(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        // True means that the window has taken the event and the field does not see it. Otherwise
        // the field would handle the drop itself and insert the address as text.
        QVERIFY(w.Filter(Edit(w, "LabeledEdit1"), &onSource));
        QCOMPARE(Edit(w, "LabeledEdit1")->text(), recording);
        QCOMPARE(List(w, "ListView2")->topLevelItemCount(), 3);
        // On the CSV field: the name of the CSV file, nothing loaded.
        const QString csv = QString::fromStdString(dir.File("elsewhere.csv"));
        mime.setUrls({QUrl::fromLocalFile(csv)});
        QDropEvent onDest(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QVERIFY(w.Filter(Edit(w, "LabeledEdit2"), &onDest));
        QCOMPARE(Edit(w, "LabeledEdit2")->text(), csv);
        QCOMPARE(Edit(w, "LabeledEdit1")->text(), recording);
        // A recording dropped on the CSV field is loaded, not written over.
        const QString other = QString::fromStdString(Recording(dir, "other.kxd", 5));
        mime.setUrls({QUrl::fromLocalFile(other)});
        QDropEvent recordingOnDest(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QVERIFY(w.Filter(Edit(w, "LabeledEdit2"), &recordingOnDest));
        QCOMPARE(Edit(w, "LabeledEdit1")->text(), other);
        QCOMPARE(List(w, "ListView2")->topLevelItemCount(), 5);
        // Loading the dropped recording also names its export, so the CSV name from the drop
        // before has given way.
        QCOMPARE(QFileInfo(Edit(w, "LabeledEdit2")->text()).fileName(), QString("other.csv"));
        QVERIFY(w.errors.isEmpty());
    }

    // What a new user tripped over: Enter in the preset box, the Tab order
    // of the export options, the level's wording.
    void PresetBoxTabOrderAndLevelWording() {
        TempDir dir;
        TestWnd w;
        Edit(w, "LabeledEdit1")->setText(QString::fromStdString(Recording(dir, "small.kxd", 3)));
        w.LoadSourceFile();
        auto* presets = w.findChild<QComboBox*>("cbChannelPreset");
        // Counted before the key press, because an editable combo box by default adds the typed
        // text as a new entry on Enter.
        const int entries = presets->count();
        presets->setFocus();
        presets->setEditText("Never saved");
        QTest::keyClick(presets, Qt::Key_Return);
        QCOMPARE(presets->count(), entries);
        QStringList chain;
        const QStringList wanted = {"cbSeperator", "edDecimal", "cbReduced", "seReducedLevel", "CheckBox1", "Button3"};
        // Walks the focus chain from the first wanted field and notes the wanted names in the
        // order they are met, passing over other widgets between them. The chain is a ring, so the
        // limit of 200 steps ends the search if one of the names is missing.
        QWidget* at = w.findChild<QWidget*>("cbSeperator");
        for (int i = 0; i < 200 && chain.size() < wanted.size(); ++i, at = at->nextInFocusChain())
            if (wanted.contains(at->objectName()) && !chain.contains(at->objectName())) chain << at->objectName();
        QCOMPARE(chain, wanted);
        auto* level = w.findChild<QSpinBox*>("seReducedLevel");
        // The level's lowest setting is shown in words instead of as a number; a higher one shows
        // as "level" and its number.
        QCOMPARE(level->text(), QString("each block"));
        level->setValue(2);
        QCOMPARE(level->text(), QString("level 2"));
        // The file dialogs: titles that fit, room for their columns.
        for (const char* name : {"OpenDialog1", "SaveDialog1"}) {
            auto* dialog = w.findChild<QFileDialog*>(name);
            QVERIFY(dialog->windowTitle().size() <= 20);
            QVERIFY(dialog->width() >= 780);
        }
    }

    void EnterInTheSourceFieldLoads() {
        TempDir dir;
        TestWnd w;
        Edit(w, "LabeledEdit1")->setText(QString::fromStdString(Recording(dir, "typed.kxd", 4)));
        // The key goes straight to the field, so the window need not be shown for it.
        QTest::keyClick(Edit(w, "LabeledEdit1"), Qt::Key_Return);
        QCOMPARE(List(w, "ListView2")->topLevelItemCount(), 4);
        QVERIFY(w.findChild<QPushButton*>("Button3")->isEnabled());
        Edit(w, "LabeledEdit1")->setText(QString::fromStdString(dir.File("missing.kxd")));
        QTest::keyClick(Edit(w, "LabeledEdit1"), Qt::Key_Return);
        // The message is built from the file's name, the name of the status and the system's
        // reason. Comparing the whole list also makes sure that it is given once.
        QCOMPARE(w.errors, QStringList{QString::fromStdString(dir.File("missing.kxd") + ": kxCannotOpenFile: No such file or directory")});
        // A typo loses nothing: the recording before stays.
        QCOMPARE(List(w, "ListView2")->topLevelItemCount(), 4);
    }

    void NothingStaleAfterAFailedLoad() {
        TempDir dir;
        TestWnd w;
        w.LoadDroppedFiles({QString::fromStdString(dir.Write("bad.kxd", Bytes(300, 'x')))});
        // Called directly, because the export button is disabled in this state and a click on it
        // would do nothing. The handlers have to refuse by themselves too.
        w.Button3Click();
        QCOMPARE(w.warnings, QStringList{"No channel to export selected."});
        w.findChild<QComboBox*>("cbChannelPreset")->setEditText("Stale");
        w.ToolButton6Click();
        QCOMPARE(w.warnings.last(), QString("Load a data file before saving its channel order."));
        // The refused save must not have written anything; the presets are read back from the
        // test's own settings folder.
        QVERIFY(kxconv::ReadPresetNames(kxconv::TRegistry()).empty());
    }

    void ControlsFollowWhatCanBeDone() {
        TempDir dir;
        const std::string good = Recording(dir, "good.kxd", 3);
        // Both take the window as an argument and look the widget up again at each call, so they
        // serve the two windows below.
        auto exportEnabled = [](TMainWnd& w) { return w.findChild<QPushButton*>("Button3")->isEnabled(); };
        auto presetBox = [](TMainWnd& w) { return w.findChild<QComboBox*>("cbChannelPreset"); };
        {
            TestWnd w;  // nothing loaded
            QVERIFY(!exportEnabled(w));
            QVERIFY(!presetBox(w)->isEnabled());
            w.LoadDroppedFiles({QString::fromStdString(good)});  // a drop
            QVERIFY(exportEnabled(w));
            QVERIFY(presetBox(w)->isEnabled());
            auto* save = w.findChild<QToolButton*>("ToolButton6");
            // Blanks alone do not enable saving, and the handler, called directly, asks for a name
            // instead of storing an empty one.
            presetBox(w)->setEditText("   ");
            QVERIFY(!save->isEnabled());  // a name of blanks is no name
            w.ToolButton6Click();
            QCOMPARE(w.warnings, QStringList{"Enter a name for the channel preset."});
            presetBox(w)->setEditText("Run");
            QVERIFY(save->isEnabled());
        }
        {
            TestWnd w({"-Source:" + good});  // the command line, without -Export
            w.show();
            // The file from the command line is loaded only once events are processed, so the
            // button is asked again until it is enabled.
            QTRY_VERIFY_WITH_TIMEOUT(exportEnabled(w), 5000);
            QVERIFY(presetBox(w)->isEnabled());
            QVERIFY(!w.findChild<QToolButton*>("tbtnMoveUp")->isEnabled());
        }
    }

    void PresetsAreDeletedAndRenamed() {
        TempDir dir;
        TestWnd w;
        Edit(w, "LabeledEdit1")->setText(QString::fromStdString(Recording(dir, "p.kxd", 3)));
        w.LoadSourceFile();
        auto* box = w.findChild<QComboBox*>("cbChannelPreset");
        auto* remove = w.findChild<QToolButton*>("ToolButton7");
        auto* rename = w.findChild<QToolButton*>("ToolButton8");
        QVERIFY(!remove->isEnabled() && !rename->isEnabled());
        box->setEditText("First");
        w.ToolButton6Click();
        // Saved again in other letters: the same preset, still shown.
        box->setEditText("FIRST");
        // Names are matched without regard to case: "FIRST" finds the stored "First", so no second
        // preset appears and the box shows the stored spelling.
        w.ToolButton6Click();
        QCOMPARE(box->currentText(), QString("First"));
        QCOMPARE(kxconv::ReadPresetNames(kxconv::TRegistry()), std::vector<std::string>{"First"});
        QVERIFY(remove->isEnabled() && rename->isEnabled());

        // This is the answer the window gets when it asks for the new name. Afterwards only
        // "Second" may be in the store; if "First" were there too, the preset would have been
        // copied and not renamed.
        w.name = "Second";
        w.ToolButton8Click();
        QCOMPARE(box->currentText(), QString("Second"));
        QCOMPARE(kxconv::ReadPresetNames(kxconv::TRegistry()), std::vector<std::string>{"Second"});

        w.confirm = false;  // the user thinks again
        // With the question answered by no, the preset must still be there; the same click
        // answered by yes removes it and empties the box.
        w.ToolButton7Click();
        QCOMPARE(kxconv::ReadPresetNames(kxconv::TRegistry()).size(), size_t(1));
        w.confirm = true;
        w.ToolButton7Click();
        QVERIFY(kxconv::ReadPresetNames(kxconv::TRegistry()).empty());
        QCOMPARE(box->currentText(), QString());
        QVERIFY(w.errors.isEmpty());
    }

    void PresetMatchingNoChannelSaysSo() {
        TempDir dir;
        TestWnd w;
        Edit(w, "LabeledEdit1")->setText(QString::fromStdString(Recording(dir, "a.kxd", 2)));
        w.LoadSourceFile();
        auto* box = w.findChild<QComboBox*>("cbChannelPreset");
        // The preset is saved from a file whose channels are "Channel 0" and "Channel 1". The
        // second file has only "Elsewhere", so none of the preset's names is found in it.
        box->setEditText("Other");
        w.ToolButton6Click();
        // Another file whose channels have other names.
        DataRecording other;
        other.intervals = {{0, 10}};
        other.channels = {SyncChannel("500000;0", "Elsewhere", "m", [](int64_t) { return 1.0; })};
        Edit(w, "LabeledEdit1")->setText(QString::fromStdString(dir.Write("b.kxd", BuildDataRecording(other).bytes)));
        w.LoadSourceFile();
        box->setEditText("Other");
        w.ToolButton5Click();
        // Told as information, neither as an error nor as a warning, since the file and the preset
        // are both in order.
        QCOMPARE(w.infos, QStringList{"The channel preset \"Other\" matches no channel of this file."});
    }

    void ClosingDuringAnExportCancelsIt() {
        TempDir dir;
        TestWnd w;
        w.show();
        const std::string target = LoadLongRecordingOverAnOlderExport(w, dir);
        // The timer fires while Button3Click() is still running below, because the window goes on
        // processing events during an export. If the export were over within 100 ms, the check in
        // the lambda would fail, which is why the recording is a long one.
        QTimer::singleShot(100, &w, [&w] {
            QVERIFY(w.Exporting());
            w.close();
        });
        w.Button3Click();
        // Button3Click() returns only when the export has ended, so the window must be closed by
        // now and the folder can be looked at straight away.
        QVERIFY(!w.isVisible());
        QVERIFY(w.errors.isEmpty());
        ExpectOnlyTheOlderExport(dir, target);
    }

    // The bar shows how far a long export has come; Cancel (enabled only
    // while it runs) stops it, leaving no file and an older export as it was.
    void ProgressAdvancesAndCancelStopsTheExport() {
        TempDir dir;
        TestWnd w;
        w.show();
        const std::string target = LoadLongRecordingOverAnOlderExport(w, dir);
        auto* cancel = w.findChild<QPushButton*>("btnCancel");
        auto* bar = w.findChild<QProgressBar*>("ProgressBar1");
        QVERIFY(cancel != nullptr && bar != nullptr);
        // Nothing is running yet, so there is nothing to cancel.
        QVERIFY(!cancel->isEnabled());
        QVERIFY(!cancel->toolTip().isEmpty());
        QList<int> seen;
        QTimer watch;
        // Runs every 15 ms from within the export's own processing of events. Ticks outside an
        // export are ignored, so that seen holds only what the bar showed while the export ran.
        QObject::connect(&watch, &QTimer::timeout, &w, [&] {
            if (!w.Exporting()) return;
            QVERIFY(cancel->isEnabled());
            QVERIFY(bar->isTextVisible() && bar->maximum() == 100);
            seen << bar->value();
            // Once the bar has moved twice, the user has seen enough.
            if (seen.size() >= 3 && seen.last() > seen.first()) cancel->click();
        });
        watch.start(15);
        w.Button3Click();
        watch.stop();
        // Too few readings mean that the export ended early or did not let events through; the
        // message then gives the window's errors and the number of readings.
        QVERIFY2(seen.size() >= 3, qPrintable(w.errors.join(";") + QString(" seen %1").arg(seen.size())));
        // Equal neighbours are allowed, since the bar may stand still between two ticks, but it
        // must not go back.
        QVERIFY(std::is_sorted(seen.begin(), seen.end()));
        // The bar has moved, and it had not reached 100 at the last reading, so the export was
        // stopped under way and not after its end.
        QVERIFY(seen.last() > seen.first() && seen.last() < 100);
        QVERIFY(!cancel->isEnabled());
        QVERIFY(!w.Exporting());
        QVERIFY(w.isVisible());
        QVERIFY(w.errors.isEmpty());
        ExpectOnlyTheOlderExport(dir, target);
        // Said so, where the export's result is said; the bar, read while the
        // rest waits, keeps its normal colours.
        QCOMPARE(w.findChild<QLabel*>("StatusLabel")->text(), QString("Export cancelled; the existing file was kept."));
        QVERIFY(bar->isEnabled());
    }

    void AFinishedExportSaysWhatItWrote() {
        TempDir dir;
        TestWnd w;
        Edit(w, "LabeledEdit1")->setText(QString::fromStdString(Recording(dir, "done.kxd", 2)));
        w.LoadSourceFile();
        w.Button3Click();
        QVERIFY(w.errors.isEmpty());
        const QString status = w.findChild<QLabel*>("StatusLabel")->text();
        // The size begins with "0." because the file is small: 200 rows of at most 32 bytes are
        // about 6 KB, far below one megabyte. The digits and the time taken vary, so only the
        // fixed parts of the line are checked.
        QVERIFY2(status.startsWith("Exported done.csv (0.") && status.contains(" MB) in ") && status.contains("Open folder"),
                 qPrintable(status));
        QVERIFY(!status.contains("different numbers of samples"));
        // Channels of different rates in one CSV: the status says what its rows hold.
        Edit(w, "LabeledEdit1")->setText(QString::fromStdString(
            dir.Write("mixed.kxd", BuildDataRecording(kxdtest::KindsRecording().rec).bytes)));
        w.LoadSourceFile();
        w.Button3Click();
        QVERIFY2(w.findChild<QLabel*>("StatusLabel")->text().contains("different numbers of samples"),
                 qPrintable(w.findChild<QLabel*>("StatusLabel")->text()));
    }

    // The Save dialog's chosen type gives a name typed without an extension
    // its extension, and with it the export's format.
    void SaveDialogKeepsTheChosenType() {
        TempDir dir;
        TestWnd w;
        Edit(w, "LabeledEdit1")->setText(QString::fromStdString(Recording(dir, "typed.kxd", 2)));
        w.LoadSourceFile();
        for (const auto& [filter, want] : {std::pair<QString, QString>{"HDF5 (*.h5 *.hdf5)", "dlg.h5"},
                                           {"MAT (*.mat)", "dlg.mat"}, {"CSV (*.csv)", "dlg.csv"}}) {
            // Queued before the click, because Button2Click() does not return until the dialog is
            // closed; the timer then fires in the dialog's own event loop. The filter is copied
            // into the lambda by name, since C++17 does not let a lambda capture a structured
            // binding itself.
            QTimer::singleShot(0, &w, [&, filter = filter] {
                auto* dialog = w.findChild<QFileDialog*>("SaveDialog1");
                dialog->selectNameFilter(filter);
                dialog->selectFile(QString::fromStdString(dir.File("dlg")));
                // QFileDialog keeps accept() protected, while in QDialog it is public. The call is
                // virtual, so the file dialog's own version still runs and applies the chosen
                // type.
                static_cast<QDialog*>(dialog)->accept();
            });
            w.Button2Click();
            QCOMPARE(QFileInfo(Edit(w, "LabeledEdit2")->text()).fileName(), want);
        }
    }

    // The format box and the export name's extension agree: choosing a
    // format renames, typing an extension chooses; the CSV's options show
    // only for CSV; a name without an extension is written in the box's
    // format, and the next recording is named in it too.
    void TheFormatBoxAndTheNameAgree() {
        TempDir dir;
        TestWnd w;
        Edit(w, "LabeledEdit1")->setText(QString::fromStdString(Recording(dir, "first.kxd", 2)));
        w.LoadSourceFile();
        auto* box = w.findChild<QComboBox*>("cbFormat");
        QLineEdit* name = Edit(w, "LabeledEdit2");
        QCOMPARE(box->currentText(), QString("CSV"));
        QVERIFY(name->text().endsWith("first.csv"));
        QVERIFY(!w.findChild<QWidget*>("cbSeperator")->isHidden());
        // Setting the index in code does not send activated(), which Qt keeps for a choice made by
        // the user, so the test sends it itself.
        box->setCurrentIndex(1);
        emit box->activated(1);
        QVERIFY2(name->text().endsWith("first.h5"), qPrintable(name->text()));
        for (const char* csvOnly : {"Label1", "cbSeperator", "edDecimal", "cbReduced", "seReducedLevel"})
            QVERIFY2(w.findChild<QWidget*>(csvOnly)->isHidden(), csvOnly);
        // An extension in capitals chooses the format too.
        name->setText(QString::fromStdString(dir.File("typed.MAT")));
        QCOMPARE(box->currentText(), QString("MAT"));
        // Without an extension the box keeps the format it had, and the export below goes by it.
        name->setText(QString::fromStdString(dir.File("plain")));
        QCOMPARE(box->currentText(), QString("MAT"));
        w.Button3Click();
        QCOMPARE(name->text(), QString::fromStdString(dir.File("plain.mat")));
        QFile written(name->text());
        QVERIFY(written.open(QIODevice::ReadOnly));
        // A MAT file of version 5 opens with this text, so the format is proved by the content and
        // not only by the name.
        QVERIFY(written.read(10) == "MATLAB 5.0");
        Edit(w, "LabeledEdit1")->setText(QString::fromStdString(Recording(dir, "second.kxd", 2)));
        w.LoadSourceFile();
        // The suggested name for the next recording follows the format in the box, not CSV.
        QVERIFY2(name->text().endsWith("second.mat"), qPrintable(name->text()));
        box->setCurrentIndex(0);
        emit box->activated(0);
        QVERIFY2(name->text().endsWith("second.csv"), qPrintable(name->text()));
        QVERIFY(!w.findChild<QWidget*>("cbSeperator")->isHidden());
    }

    // A disabled tool button's icon is plainly fainter than its enabled one.
    void DisabledToolIconsLookDisabled() {
        TestWnd w;
        // Adds up the opacity of all pixels, so that a fainter icon gives a smaller sum whatever
        // its shape or colours.
        const auto ink = [](const QImage& image) {
            double sum = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) sum += qAlpha(image.pixel(x, y));
            return sum;
        };
        for (const char* name : {"ToolButton5", "ToolButton6", "ToolButton7", "ToolButton8", "tbtnMoveUp", "tbtnMoveDown"}) {
            const QIcon icon = w.findChild<QToolButton*>(name)->icon();
            const double on = ink(icon.pixmap(16, QIcon::Normal).toImage());
            const double off = ink(icon.pixmap(16, QIcon::Disabled).toImage());
            // The disabled icon may have at most half the opacity of the enabled one. An enabled
            // icon without any pixels would pass that comparison with 0 against 0, so its sum must
            // be above 0.
            QVERIFY2(on > 0 && off <= 0.5 * on, name);
        }
    }

    // The window fits a 1024-pixel screen, and 1366 pixels at 125 %.
    void TheWindowFitsASmallScreen() {
        TestWnd w;
        w.show();
        // At 125 % a screen of 1366 pixels offers 1366 / 1.25, about 1092, so 800 fits there as
        // well as on 1024.
        QVERIFY2(w.minimumSizeHint().width() <= 800, qPrintable(QString::number(w.minimumSizeHint().width())));
        QVERIFY(w.minimumSizeHint().height() <= 600);
    }

    // A single value shows as its value, not as a curve with a time axis.
    void ASingleValueShowsItsValue() {
        TempDir dir;
        TestWnd w;
        w.resize(900, 600);
        w.show();
        Edit(w, "LabeledEdit1")->setText(QString::fromStdString(
            dir.Write("singles.kxd", BuildDataRecording(kxdtest::KindsRecording({.extras = true}).rec).bytes)));
        w.LoadSourceFile();
        QTreeWidget* list = List(w, "ListView2");
        auto* plot = w.findChild<TPreviewPlot*>("Preview1");
        QStringList hints;
        // Selects each channel in turn and collects the hint of those shown as a single value,
        // together with the channel's caption. The caption lets the checks below find a channel
        // without knowing its place.
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            list->setCurrentItem(list->topLevelItem(i));
            if (plot->Hint().startsWith("Single value")) hints << list->topLevelItem(i)->text(0) + " = " + plot->Hint();
        }
        // Gain and Zero offset hold values, Never set none.
        QVERIFY2(hints.size() == 3, qPrintable(hints.join("; ")));
        // If no entry matches, value(0) gives an empty string, so the check fails with its message
        // and does not read past the end of the list.
        QVERIFY2(hints.filter("Never set").value(0).endsWith("Single value: none stored"), qPrintable(hints.join("; ")));
        QVERIFY2(hints.filter("Gain").value(0).contains(QRegularExpression("Single value: [-0-9.e]+ u$")), qPrintable(hints.join("; ")));
        // The loop ended on the last channel, a single value, for which no curve may be left in
        // the plot.
        QCOMPARE(plot->PointCount(), 0);
    }

    // Selecting a channel shows its curve: at most two points per pixel
    // column, drawn anew for the width the plot has after a resize.
    void SelectingAChannelFillsThePlot() {
        TempDir dir;
        DataRecording rec;
        // Together 300,000 samples with a gap of 100,000 between the intervals, far more than the
        // plot has columns, so the points must have been reduced.
        rec.intervals = {{0, 200000}, {300000, 400000}};
        DataChannel c = SyncChannel("500000;0", "Wave", "V", [](int64_t s) { return double(s % 1000); });
        c.reduced = [](int, int64_t b) { return std::array<double, 4>{double(b % 7), double(b % 7) + 1, 0, 1}; };
        rec.channels = {c, SyncChannel("500000;1", "Flat", "A", [](int64_t) { return 2.0; })};
        TestWnd w;
        w.resize(900, 600);
        w.show();
        Edit(w, "LabeledEdit1")->setText(QString::fromStdString(dir.Write("wave.kxd", BuildDataRecording(rec).bytes)));
        w.LoadSourceFile();
        auto* plot = w.findChild<TPreviewPlot*>("Preview1");
        QVERIFY(plot != nullptr);
        QCOMPARE(plot->PointCount(), 0);
        QTreeWidget* list = List(w, "ListView2");
        list->setCurrentItem(list->topLevelItem(0));
        // Kept for the comparison after the resize, which is how the test sees that the curve was
        // computed again and not merely squeezed.
        const int points = plot->PointCount();
        QVERIFY(points > 0);
        QVERIFY(points <= 2 * plot->PlotWidth());
        // Narrower: fewer columns, fewer points, after the resize has settled.
        plot->resize(plot->width() / 3, plot->height());
        // The curve is drawn anew only some time after the resize, so the count is asked for
        // repeatedly while events are processed.
        QTRY_VERIFY(plot->PointCount() < points);
        QVERIFY(plot->PointCount() <= 2 * plot->PlotWidth());
        // A channel with one constant value still has a curve, unlike a single value.
        list->setCurrentItem(list->topLevelItem(1));
        QVERIFY(plot->PointCount() > 0);
        // Without a file there is nothing to show.
        Edit(w, "LabeledEdit1")->setText(QString::fromStdString(dir.File("missing.kxd")));
        w.LoadTypedFile();
        QCOMPARE(plot->PointCount(), 0);
    }

    // A file with many channels shows how far the list has been filled.
    void LoadingManyChannelsShowsProgress() {
        TempDir dir;
        DataRecording rec;
        rec.intervals = {{0, 100}};
        for (int i = 0; i < 6000; ++i)
            rec.channels.push_back(SyncChannel("500000;" + std::to_string(i), "C" + std::to_string(i), "V",
                                               [](int64_t) { return 1.0; }));
        TestWnd w;
        w.show();
        auto* bar = w.findChild<QProgressBar*>("ProgressBar1");
        QList<int> seen;
        // Notes only the values set while the bar shows its text, so that changes made to it while
        // idle do not count as progress.
        QObject::connect(bar, &QProgressBar::valueChanged, &w, [&](int value) {
            if (bar->isTextVisible()) seen << value;
        });
        Edit(w, "LabeledEdit1")->setText(QString::fromStdString(dir.Write("many.kxd", BuildDataRecording(rec).bytes)));
        w.LoadSourceFile();
        QCOMPARE(List(w, "ListView2")->topLevelItemCount(), 6000);
        QVERIFY(seen.size() >= 10);
        QString list;
        // The values are put into one string so that a failed check can show the whole sequence.
        for (int v : seen) list += QString::number(v) + " ";
        QVERIFY2(std::is_sorted(seen.begin(), seen.end()), qPrintable(list));
        // The last value shown need not be 100, but the bar must have come close to the end before
        // it went idle.
        QVERIFY(seen.last() >= 90);
        QVERIFY(!bar->isTextVisible());  // idle again
    }

    void CommandLinePresetOrdersTheExport() {
        TempDir dir;
        const std::string source = Recording(dir, "p.kxd", 3);
        {
            TestWnd w;  // saves "Last first": channel 2 first, channel 0 unticked
            Edit(w, "LabeledEdit1")->setText(QString::fromStdString(source));
            w.LoadSourceFile();
            QTreeWidget* list = List(w, "ListView2");
            // The selection follows the moved channel, so two clicks take Channel 2 from the third
            // place to the first. The order is then 2, 0, 1.
            list->setCurrentItem(list->topLevelItem(2));
            w.tbtnMoveUpClick();
            w.tbtnMoveUpClick();
            // After the moves the second row is Channel 0. With its tick gone, the preset leaves
            // channels 2 and 1 to be exported, in that order.
            list->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
            w.findChild<QComboBox*>("cbChannelPreset")->setEditText("Last first");
            w.ToolButton6Click();
        }
        {
            const std::string dest = dir.File("preset.csv");
            // The preset's name is given in capitals and must still find "Last first". The window
            // above is gone by now, so the order can only come from the stored preset.
            TestWnd w({"-Source:" + source, "-Dest:" + dest, "-Preset:LAST FIRST", "-Export"});
            w.show();
            QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), 5000);
            QVERIFY(w.errors.isEmpty());
            std::ifstream in(dest, std::ios::binary);
            std::string header;
            std::getline(in, header);
            // Reading a line drops the LF but not the CR before it, so the CR belongs to the
            // expected text.
            QCOMPARE(QString::fromStdString(header), QString("Time[sec]\tChannel 2[V]\tChannel 1[V]\t\r"));
        }
        {
            // An unknown preset is named, and nothing is exported.
            TestWnd unknown({"-Source:" + source, "-Dest:" + dir.File("none.csv"), "-Preset:Nope", "-Export"});
            unknown.show();
            // Waits for the warning to arrive; the file is looked for only after that.
            QTRY_COMPARE_WITH_TIMEOUT(unknown.warnings, QStringList{"There is no channel preset \"Nope\"."}, 5000);
            QVERIFY(!std::filesystem::exists(dir.File("none.csv")));
        }
    }

    void EveryButtonHasItsOwnAccelerator() {
        TestWnd w;
        QStringList keys;
        // Takes in every button under the central widget, however deeply nested, check boxes
        // included.
        for (QAbstractButton* b : w.centralWidget()->findChildren<QAbstractButton*>()) {
            const int amp = b->text().indexOf('&');
            // The letter after the ampersand is the accelerator, put in lower case because Alt+E
            // and Alt+e are the same key. An ampersand at the very end has no letter after it and
            // is passed over.
            if (amp >= 0 && amp + 1 < b->text().size()) keys << b->text().mid(amp + 1, 1).toLower();
        }
        // Both Browse buttons, Register Context Menu, View, Open after export, Export,
        // Cancel, Block statistics.
        QCOMPARE(keys.size(), 8);
        // If two buttons shared a letter, fewer than eight would be left.
        keys.removeDuplicates();
        QCOMPARE(keys.size(), 8);
    }
};

// Supplies main() with a QApplication and runs the slots of the class above. The file included
// below it is made by moc; a class with Q_OBJECT declared in a .cpp file needs that code in the
// same file.
QTEST_MAIN(MainWndTest)
#include "MainWndTest.moc"
