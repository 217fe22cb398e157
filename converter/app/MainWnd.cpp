/*
 * Runs the converter's window: it loads a recording through the reader, lists its channels and
 * exports them as CSV, HDF5 or MAT. The order, ticks and selection live in channels_, and
 * ListView2 is rebuilt from it after a change of order. EnabledAgain disables the controls for the
 * length of an action, and UpdateControls then decides from the file, the selection and exporting_
 * which may act. An export pumps the event loop from its progress callback, which is how Cancel
 * gets through. Without a display the same code runs, with messages on stderr and an exit code.
 */
#include "MainWnd.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCompleter>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QShortcut>
#include <QSpinBox>
#include <QSplitter>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "ChannelPresets.h"
#include "ChildProcess.h"
#include "ContextMenu.h"
#include "Conversion.h"
#include "CsvExport.h"
#include "ExportChannels.h"
#include "NumberFormat.h"
#include "Preview.h"
#include "PreviewPlot.h"
#include "TerminalProgress.h"

const char* const kApplicationTitle = "Quorvane kxd Converter (Version 1.0)";

namespace {

// For texts. File names use the pair below instead, because decoding as UTF-8 replaces invalid
// bytes and could not give them back.
QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }
std::string ToUtf8(const QString& text) { return text.toStdString(); }
// File names: the same bytes in and out, UTF-8 or not.
QString FromFileName(const std::string& name) { return QString::fromStdU16String(KXDataReaderLib::WideFileName(name)); }
std::string ToFileName(const QString& name) { return KXDataReaderLib::NarrowFileName(name.toStdU16String()); }

// The name with its extension replaced (or added).
QString ChangeFileExt(const QString& name, const QString& extension) {
    // A dot counts only after the last slash: "a/run.kxd" becomes "a/run.csv", while
    // "/data.v2/run" has its dot in the folder's name and becomes "/data.v2/run.csv". With neither
    // a dot nor a slash both positions are -1, and the extension is appended.
    const int slash = std::max(name.lastIndexOf('/'), name.lastIndexOf('\\'));
    const int dot = name.lastIndexOf('.');
    return (dot > slash ? name.left(dot) : name) + extension;
}

// Re-enables the controls when an action ends, also after an error.
class EnabledAgain {
public:
    explicit EnabledAgain(TMainWnd& window) : window_(window) { window_.SetControlsEnabled(false); }
    // Enabling goes through UpdateControls, so the buttons come back in the state that the file
    // and the selection call for, not simply switched on.
    ~EnabledAgain() { window_.SetControlsEnabled(true); }

private:
    TMainWnd& window_;
};

// The stored level of block statistics: 0 ("each block") is each channel's
// finest, the levels above it the coarser blocks the recording stores.
class TLevelSpinBox final : public QSpinBox {
public:
    using QSpinBox::QSpinBox;

protected:
    // The spin box shows its special text in place of this one at the minimum, so level 0 appears
    // as "each block".
    QString textFromValue(int level) const override { return QString("level %1").arg(level); }
    int valueFromText(const QString& text) const override {
        // "level 3" leaves the digit 3, and "each block" leaves nothing, which stands for 0.
        const QString digits = QString(text).remove(QRegularExpression("[^0-9]"));
        return digits.isEmpty() ? 0 : digits.toInt();
    }
    // Text that does not match counts as unfinished, not as invalid, so that the user can type
    // through the states in between. The digits 0 to 5 match the range set in BuildForm.
    QValidator::State validate(QString& text, int&) const override {
        return text == "each block" || text.contains(QRegularExpression("^level [0-5]$")) ? QValidator::Acceptable
                                                                                         : QValidator::Intermediate;
    }
};

// The local files of a drop.
QStringList DroppedFiles(const QMimeData* data) {
    QStringList files;
    // URLs that are not local files are left out, so the list can be empty although the drop
    // carried URLs; the callers check for that.
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) files << QDir::toNativeSeparators(url.toLocalFile());
    return files;
}

// The format box's entries, in its order, and the extensions of each
// format's export names (the first is the one a name is given).
constexpr kxconv::TExportFormat kFormats[] = {kxconv::TExportFormat::Csv, kxconv::TExportFormat::Hdf5,
                                              kxconv::TExportFormat::Mat};

QStringList FormatExtensions(kxconv::TExportFormat format) {
    switch (format) {
        case kxconv::TExportFormat::Hdf5: return {"h5", "hdf5"};
        case kxconv::TExportFormat::Mat: return {"mat"};
        default: return {"csv"};
    }
}

int FormatIndex(kxconv::TExportFormat format) {
    // The position in kFormats doubles as the index in the format box.
    return int(std::find(std::begin(kFormats), std::end(kFormats), format) - std::begin(kFormats));
}

// The format an export name's extension says; none for another extension.
std::optional<kxconv::TExportFormat> FormatOfName(const QString& name) {
    // The suffix is what follows the last dot, in lower case, so "RUN.H5" is recognised as HDF5.
    const QString suffix = QFileInfo(name).suffix().toLower();
    for (kxconv::TExportFormat f : kFormats)
        if (FormatExtensions(f).contains(suffix)) return f;
    return std::nullopt;
}

// The name as the format writes it: another format's extension is replaced,
// any other extension kept and the format's appended.
QString WithFormat(const QString& name, kxconv::TExportFormat format) {
    // An empty name stays empty, so that choosing a format does not leave a bare ".csv" in the
    // field.
    if (name.isEmpty()) return name;
    const std::optional<kxconv::TExportFormat> now = FormatOfName(name);
    // "run.hdf5" stays as it is for HDF5, since both of that format's extensions count, not just
    // the first.
    if (now == format) return name;
    // The extra 1 takes off the dot: "run.hdf5" has 8 characters, less 4, less 1, which leaves
    // "run". For MAT that gives "run.mat", while "run.v2" has no known format and becomes
    // "run.v2.mat".
    const QString base = now ? name.left(name.size() - QFileInfo(name).suffix().size() - 1) : name;
    return base + "." + FormatExtensions(format).first();
}

// A tool button's icon whose disabled form is unmistakable: the style's own
// greying keeps coloured icons nearly as they are, so the disabled one is
// drawn faint.
QIcon ToolIcon(const QStyle* style, QStyle::StandardPixmap which) {
    const QIcon standard = style->standardIcon(which);
    QIcon icon;
    for (const int side : {16, 24, 32}) {
        const QPixmap normal = standard.pixmap(side, side);
        QPixmap faint(normal.size());
        // The copy takes over the pixel ratio, so that drawing at 0, 0 covers it at the same
        // logical size on a scaled screen too.
        faint.setDevicePixelRatio(normal.devicePixelRatio());
        faint.fill(Qt::transparent);
        QPainter painter(&faint);
        painter.setOpacity(0.3);
        painter.drawPixmap(0, 0, normal);
        // The painter has to let go of the pixmap before the pixmap is copied into the icon.
        painter.end();
        icon.addPixmap(normal, QIcon::Normal);
        icon.addPixmap(faint, QIcon::Disabled);
    }
    return icon;
}

QToolButton* ToolButton(QToolBar* bar, const char* name, QStyle::StandardPixmap icon, const char* hint) {
    auto* button = new QToolButton(bar);
    button->setObjectName(name);
    button->setIcon(ToolIcon(bar->style(), icon));
    button->setToolTip(hint);
    button->setStatusTip(hint);
    // A button starts disabled, since no recording is loaded yet; UpdateControls enables it once
    // it can act.
    button->setEnabled(false);
    bar->addWidget(button);
    return button;
}

}  // namespace

// --- ListView2 ---

TChannelListView::TChannelListView(TMainWnd& window, QWidget* parent) : QTreeWidget(parent), window_(window) {
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::InternalMove);
}

void TChannelListView::dragEnterEvent(QDragEnterEvent* event) {
    // The source is this list only for a drag that began in it. Other drags are passed up by
    // ignoring them, and so reach TMainWnd::dragEnterEvent.
    if (event->source() == this) QTreeWidget::dragEnterEvent(event);
    else event->ignore();  // files from outside go to the window
}

void TChannelListView::dragMoveEvent(QDragMoveEvent* event) {
    if (event->source() == this) QTreeWidget::dragMoveEvent(event);
    else event->ignore();
}

void TChannelListView::dropEvent(QDropEvent* event) {
    if (event->source() != this) {
        event->ignore();
        return;
    }
    // The base class is not called: it would move the row itself, and the view would no longer
    // follow from channels_.
    DropAt(event->position().toPoint());
    // After a drag that ends as a move, the view deletes the dragged row. By then the list has
    // been rebuilt, so a row of the new list would go missing.
    event->setDropAction(Qt::IgnoreAction);  // the list is rebuilt from the model
    event->accept();
}

void TChannelListView::DropAt(const QPoint& point) {
    QTreeWidgetItem* target = itemAt(point);
    // A drop on the empty space below the rows has no item under it and is passed on as -1.
    window_.DropChannel(target != nullptr ? indexOfTopLevelItem(target) : -1);
}

// --- The window ---

TMainWnd::TMainWnd(std::vector<std::string> arguments, bool headless, KXDataReaderLib::IKXReader& reader)
    : reader_(reader), arguments_(std::move(arguments)), headless_(headless) {
    KXDataReaderLib::Check(reader_.Init());
    FKXVersion = reader_.Version();
    // The form has to exist before the calls below, which fill and read its widgets.
    BuildForm();
    setWindowTitle(kApplicationTitle);
    setAcceptDrops(true);
    RefreshPresets();
    UpdateControls();
    // Without a display nobody sees the window: the command line is applied
    // at once instead of after 300 ms.
    if (headless_) Timer1->setInterval(0);
    // Started last, so that Timer1Timer applies the command line from the event loop, with the
    // constructor finished and the window able to show first.
    Timer1->start();
}

TMainWnd::~TMainWnd() {
    // The file is closed before the library is shut down. The widgets this touches still exist
    // here, as Qt deletes the child widgets after this body has run.
    ReleaseDataFile();
    reader_.DeInit();
}

// Called once, by the constructor. The widgets belong to their Qt parents and go with the window.
// The signals are connected at the end, so setting first values on the way triggers no handler.
void TMainWnd::BuildForm() {
    setObjectName("MainWnd");
    auto* client = new QWidget(this);
    setCentralWidget(client);
    resize(770, 485);
    QFont font("Tahoma");
    font.setPointSize(8);
    setFont(font);

    auto* layout = new QVBoxLayout(client);
    layout->addWidget(new QLabel("Filename:", client));
    auto* fileRow = new QHBoxLayout();
    LabeledEdit1 = new QLineEdit(client);
    LabeledEdit1->setObjectName("LabeledEdit1");
    LabeledEdit1->setToolTip("The data file; Enter loads it");
    Button1 = new QPushButton("&Browse", client);
    Button1->setObjectName("Button1");
    fileRow->addWidget(LabeledEdit1);
    fileRow->addWidget(Button1);
    layout->addLayout(fileRow);

    auto* GroupBox1 = new QGroupBox("Values:", client);
    GroupBox1->setObjectName("GroupBox1");
    auto* valuesLayout = new QHBoxLayout(GroupBox1);
    auto* Splitter1 = new QSplitter(GroupBox1);
    Splitter1->setObjectName("Splitter1");
    ListView1 = new QTreeWidget(Splitter1);
    ListView1->setObjectName("ListView1");
    ListView1->setColumnCount(2);
    ListView1->setHeaderLabels({"FileInfo", ""});
    // Wide enough for the longest caption.
    ListView1->setColumnWidth(0, ListView1->fontMetrics().horizontalAdvance("ChannelListCount:") + 16);
    ListView1->header()->setStretchLastSection(true);
    ListView1->setRootIsDecorated(false);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    auto* Panel1 = new QWidget(Splitter1);
    Panel1->setObjectName("Panel1");
    auto* panelLayout = new QVBoxLayout(Panel1);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    auto* Panel2 = new QWidget(Panel1);
    Panel2->setObjectName("Panel2");
    Panel2->setFixedHeight(22);
    auto* panel2Layout = new QHBoxLayout(Panel2);
    panel2Layout->setContentsMargins(0, 0, 0, 0);
    auto* ToolBar1 = new QToolBar(Panel2);
    ToolBar1->setObjectName("ToolBar1");
    ToolBar1->setIconSize(QSize(16, 16));
    panel2Layout->addWidget(ToolBar1);
    tbtnMoveUp = ToolButton(ToolBar1, "tbtnMoveUp", QStyle::SP_ArrowUp, "Move selected channel up");
    tbtnMoveDown = ToolButton(ToolBar1, "tbtnMoveDown", QStyle::SP_ArrowDown, "Move selected channel down");
    ToolBar1->addSeparator()->setObjectName("ToolButton3");
    cbChannelPreset = new QComboBox(ToolBar1);
    cbChannelPreset->setObjectName("cbChannelPreset");
    cbChannelPreset->setEditable(true);
    // A name typed and confirmed with Enter is saved by the save button,
    // never added to the list unsaved.
    cbChannelPreset->setInsertPolicy(QComboBox::NoInsert);
    cbChannelPreset->setFixedWidth(145);
    cbChannelPreset->setEnabled(false);
    ToolBar1->addWidget(cbChannelPreset);
    ToolButton5 = ToolButton(ToolBar1, "ToolButton5", QStyle::SP_DialogOpenButton, "Load channel preset");
    ToolButton6 = ToolButton(ToolBar1, "ToolButton6", QStyle::SP_DialogSaveButton, "Save channel preset");
    ToolButton7 = ToolButton(ToolBar1, "ToolButton7", QStyle::SP_TrashIcon, "Delete channel preset");
    ToolButton8 = ToolButton(ToolBar1, "ToolButton8", QStyle::SP_FileDialogDetailedView, "Rename channel preset");
    ToolBar1->addSeparator()->setObjectName("ToolButton4");
    ListView2 = new TChannelListView(*this, Panel1);
    ListView2->setObjectName("ListView2");
    ListView2->setHeaderLabels({"Channel"});
    ListView2->setColumnWidth(0, 300);
    ListView2->setRootIsDecorated(false);
    ListView2->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView2->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView2->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The list above, the selected channel's curve below.
    auto* Splitter2 = new QSplitter(Qt::Vertical, Panel1);
    Splitter2->setObjectName("Splitter2");
    Splitter2->addWidget(ListView2);
    Preview1 = new TPreviewPlot(Splitter2);
    Preview1->setObjectName("Preview1");
    Preview1->setToolTip("The selected channel's curve: minimum and maximum per pixel column");
    // The curve is computed for a number of pixel columns, so a new width needs a new computation.
    Preview1->onResized = [this] { UpdatePreview(); };
    Splitter2->addWidget(Preview1);
    Splitter2->setStretchFactor(0, 3);
    Splitter2->setStretchFactor(1, 2);
    panelLayout->addWidget(Panel2);
    panelLayout->addWidget(Splitter2);
    Splitter1->setSizes({282, 488});
    valuesLayout->addWidget(Splitter1);
    layout->addWidget(GroupBox1, 1);

    auto* GroupBox2 = new QGroupBox("Export:", client);
    GroupBox2->setObjectName("GroupBox2");
    auto* exportLayout = new QVBoxLayout(GroupBox2);
    auto* csvRow = new QHBoxLayout();
    csvRow->addWidget(new QLabel("Filename:", GroupBox2));
    LabeledEdit2 = new QLineEdit(GroupBox2);
    LabeledEdit2->setObjectName("LabeledEdit2");
    // Alt+B belongs to the data file's Browse.
    Button2 = new QPushButton("Bro&wse", GroupBox2);
    Button2->setObjectName("Button2");
    cbFormat = new QComboBox(GroupBox2);
    cbFormat->setObjectName("cbFormat");
    // The entries stand in the order of kFormats, and the save dialog's filters in CreateDialogs
    // follow it too. Indices are passed between the three, so a new format has to go to the same
    // place in each.
    cbFormat->addItems({"CSV", "HDF5", "MAT"});
    cbFormat->setToolTip("The export's format; the file name takes its extension");
    csvRow->addWidget(LabeledEdit2);
    csvRow->addWidget(cbFormat);
    csvRow->addWidget(Button2);
    exportLayout->addLayout(csvRow);
    ProgressBar1 = new QProgressBar(GroupBox2);
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setTextVisible(false);  // a percentage and the time left while exporting
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    exportLayout->addWidget(ProgressBar1);
    StatusLabel = new QLabel(GroupBox2);
    StatusLabel->setObjectName("StatusLabel");
    // The status line holds a link and line breaks, so Export has to escape the names it puts into
    // it.
    StatusLabel->setTextFormat(Qt::RichText);
    StatusLabel->setOpenExternalLinks(true);
    exportLayout->addWidget(StatusLabel);
    auto* optionsRow = new QHBoxLayout();
    Button4 = new QPushButton("Re&gister Context Menu", GroupBox2);
    Button4->setObjectName("Button4");
    Label1 = new QLabel("CSV column Separator:", GroupBox2);
    Label1->setObjectName("Label1");
    cbSeperator = new QComboBox(GroupBox2);
    cbSeperator->setObjectName("cbSeperator");
    // The index is what ColumnSeparator gets, and SetExportOptions sets 0 for a tab, 1 for a space
    // and 2 for a semicolon. A change of order has to be made there as well.
    cbSeperator->addItems({"TAB", "Space", ";  (Semicolon)"});
    cbSeperator->setCurrentIndex(0);
    edDecimal = new QLineEdit(".", GroupBox2);
    edDecimal->setObjectName("edDecimal");
    // One character is enough, as ExportToCsv reads just the first.
    edDecimal->setMaxLength(1);
    edDecimal->setFixedWidth(edDecimal->fontMetrics().horizontalAdvance("MM") + 16);
    CheckBox1 = new QCheckBox("&Open after export", GroupBox2);
    CheckBox1->setObjectName("CheckBox1");
    cbReduced = new QCheckBox("Bloc&k statistics", GroupBox2);
    cbReduced->setObjectName("cbReduced");
    cbReduced->setToolTip("Export the stored block statistics (min, max, average, RMS) instead of the samples: "
                          "a CSV short enough for a spreadsheet");
    seReducedLevel = new TLevelSpinBox(GroupBox2);
    seReducedLevel->setObjectName("seReducedLevel");
    seReducedLevel->setRange(0, 5);
    seReducedLevel->setSpecialValueText("each block");
    seReducedLevel->setToolTip("Which stored statistics: each block, or the longer blocks of a level the recording "
                               "stores (each spans several blocks of the level below)");
    seReducedLevel->setEnabled(false);
    Button3 = new QPushButton("&Export", GroupBox2);
    Button3->setObjectName("Button3");
    btnCancel = new QPushButton("&Cancel", GroupBox2);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setToolTip("Stop the export (Esc): its file is removed, an existing file stays as it was");
    // Two rows, so the window fits a small screen: what the CSV looks like,
    // then what to do.
    optionsRow->addWidget(Label1);
    optionsRow->addWidget(cbSeperator);
    DecimalLabel = new QLabel("Decimal Separator:", GroupBox2);
    optionsRow->addWidget(DecimalLabel);
    optionsRow->addWidget(edDecimal);
    optionsRow->addWidget(cbReduced);
    optionsRow->addWidget(seReducedLevel);
    optionsRow->addStretch();
    exportLayout->addLayout(optionsRow);
    auto* actionsRow = new QHBoxLayout();
    actionsRow->addWidget(Button4);
    btnView = new QPushButton("&View", GroupBox2);
    btnView->setObjectName("btnView");
    btnView->setToolTip("Look at the loaded recording in kxdview: every channel, exactly, at every zoom");
    btnView->setEnabled(false);
    actionsRow->addWidget(btnView);
    actionsRow->addStretch();
    actionsRow->addWidget(CheckBox1);
    actionsRow->addWidget(Button3);
    actionsRow->addWidget(btnCancel);
    exportLayout->addLayout(actionsRow);
    layout->addWidget(GroupBox2);
    // Tab goes through the export options as they stand, then to Export.
    const QList<QWidget*> order = {LabeledEdit2, cbFormat, Button2, cbSeperator, edDecimal, cbReduced, seReducedLevel,
                                   CheckBox1, Button3, btnCancel};
    // setTabOrder links one pair at a time, so the pairs are set from front to back to form a
    // chain.
    for (qsizetype i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);

    if (!headless_) CreateDialogs();
    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(300);

    connect(Button1, &QPushButton::clicked, this, &TMainWnd::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TMainWnd::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TMainWnd::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TMainWnd::Button4Click);
    connect(btnCancel, &QPushButton::clicked, this, &TMainWnd::btnCancelClick);
    connect(btnView, &QPushButton::clicked, this, &TMainWnd::ViewRecording);
    connect(cbReduced, &QCheckBox::toggled, this, [this] { UpdateControls(); });
    // The box and the name's extension say the same: choosing a format
    // renames, typing a format's extension chooses it.
    connect(cbFormat, &QComboBox::activated, this, [this](int index) {
        // This handler hangs on activated, which a user's choice emits and setCurrentIndex does
        // not. So the text handler below can set the box without coming back here, and the two do
        // not call each other in a circle.
        LabeledEdit2->setText(WithFormat(LabeledEdit2->text(), kFormats[index]));
        ShowFormatOptions();
    });
    connect(LabeledEdit2, &QLineEdit::textChanged, this, [this](const QString& name) {
        // An extension of no known format leaves the box as it was, so a half-typed name does not
        // switch the format.
        if (const std::optional<kxconv::TExportFormat> format = FormatOfName(name)) {
            cbFormat->setCurrentIndex(FormatIndex(*format));
            ShowFormatOptions();
        }
    });
    // Esc stops an export too; Alt+C stays the button's own key.
    connect(new QShortcut(Qt::Key_Escape, this), &QShortcut::activated, this, &TMainWnd::btnCancelClick);
    connect(tbtnMoveUp, &QToolButton::clicked, this, &TMainWnd::tbtnMoveUpClick);
    connect(tbtnMoveDown, &QToolButton::clicked, this, &TMainWnd::tbtnMoveDownClick);
    connect(ToolButton5, &QToolButton::clicked, this, &TMainWnd::ToolButton5Click);
    connect(ToolButton6, &QToolButton::clicked, this, &TMainWnd::ToolButton6Click);
    connect(ToolButton7, &QToolButton::clicked, this, &TMainWnd::ToolButton7Click);
    connect(ToolButton8, &QToolButton::clicked, this, &TMainWnd::ToolButton8Click);
    connect(LabeledEdit1, &QLineEdit::returnPressed, this, &TMainWnd::LoadTypedFile);
    // The line edits accept drops of their own, as text. The filter sees the events first and
    // takes those that carry files.
    LabeledEdit1->installEventFilter(this);
    LabeledEdit2->installEventFilter(this);
    // Both signals are needed: typing a name and picking one from the list each change what the
    // preset buttons can do.
    connect(cbChannelPreset, &QComboBox::editTextChanged, this, &TMainWnd::cbChannelPresetChange);
    connect(cbChannelPreset, &QComboBox::currentIndexChanged, this, &TMainWnd::cbChannelPresetChange);
    connect(Timer1, &QTimer::timeout, this, &TMainWnd::Timer1Timer);
    connect(ListView2, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) {
        const int i = ListView2->indexOfTopLevelItem(item);
        // Copies a tick made by the user into the model. RefreshChannelView blocks the list's
        // signals, so building the rows does not write back through here.
        if (i >= 0 && i < channels_.Count()) channels_.SetChecked(i, item->checkState(0) == Qt::Checked);
    });
    connect(ListView2, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        // The row's position is the position in channels_, as the rows are built in that order. No
        // current row is passed on as -1.
        channels_.Select(item != nullptr ? ListView2->indexOfTopLevelItem(item) : -1);
        UpdateControls();
        UpdatePreview();
    });
}

void TMainWnd::ShowMessage(Message kind, const QString& text) {
    if (headless_) {
        // Without a window the text goes to stderr, and nothing waits for an answer. Just an error
        // changes the exit code; warnings and notes leave it.
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        if (kind == Message::Error) exitCode_ = 1;
        return;
    }
    if (kind == Message::Error) QMessageBox::critical(this, kApplicationTitle, text);
    else if (kind == Message::Warning) QMessageBox::warning(this, kApplicationTitle, text);
    else QMessageBox::information(this, "Info", text);
}

bool TMainWnd::Confirm(const QString& question) {
    return QMessageBox::question(this, kApplicationTitle, question) == QMessageBox::Yes;
}

QString TMainWnd::AskName(const QString& question, const QString& initial) {
    bool ok = false;
    const QString name = QInputDialog::getText(this, kApplicationTitle, question, QLineEdit::Normal, initial, &ok);
    // Cancelling gives a null string, which the caller sees as an empty name and drops.
    return ok ? name : QString();
}

void TMainWnd::ShowError(const std::exception& error) {
    // A cancelled export was the user's wish; nothing to report.
    if (dynamic_cast<const KXDataReaderLib::ECancelled*>(&error) != nullptr) return;
    // Without a window a user's mistake is not handled here but goes on to the next branch, so
    // that it reaches stderr and the exit code.
    if (!headless_ && dynamic_cast<const KXDataReaderLib::EUserMistake*>(&error) != nullptr) {
        ShowMessage(Message::Warning, FromUtf8(error.what()));
        return;
    }
    if (headless_) {
        std::fprintf(stderr, "%s\n", kxconv::HeadlessReport(error, ToFileName(LabeledEdit1->text())).c_str());
        // A script can tell the two apart: 2 for a wrong command line, 1 for other failures.
        exitCode_ = dynamic_cast<const KXDataReaderLib::EUsage*>(&error) != nullptr ? 2 : 1;
        return;
    }
    // A failure of the library names the file, the core's reason and kxdinfo.
    if (dynamic_cast<const KXDataReaderLib::EKXError*>(&error) != nullptr) {
        ShowMessage(Message::Error, FromUtf8(kxconv::FailureReport(error, ToFileName(LabeledEdit1->text()))));
        return;
    }
    ShowMessage(Message::Error, FromUtf8(error.what()));
}

// Lets repaints and clicks through during a long action. Slots can therefore run in the middle of
// a load or an export, which is why the other controls are disabled meanwhile.
void TMainWnd::ProcessMessages() { QCoreApplication::processEvents(); }

void TMainWnd::SetControlsEnabled(bool enabled) {
    // The widgets are disabled one by one, not through their parent. A widget disabled by itself
    // stays so when its parent is enabled again, and the loop below and ExportToCsv rely on that.
    for (QWidget* w : centralWidget()->findChildren<QWidget*>()) w->setEnabled(enabled);
    // The bar and the status line are read, never used: in normal colours
    // while the rest waits.
    for (QWidget* w : {static_cast<QWidget*>(ProgressBar1), static_cast<QWidget*>(StatusLabel)})
        for (QWidget* up = w; up != nullptr && up != centralWidget(); up = up->parentWidget()) up->setEnabled(true);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    // Enabled again means: each control that can act.
    if (enabled) UpdateControls();
}

void TMainWnd::ReleaseDataFile() {
    // The reader closes first, because the file it has open may be the one that salvaged_ stands
    // for.
    reader_.Close();
    salvaged_.reset();
    FFileInfo = TKXFileInfo{};
    loadedFile_.clear();
    ListView1->clear();
    // The channels go with their file: after a failed load nothing stale is
    // shown, exported or saved as a preset.
    channels_.Clear();
    RefreshChannelView();
    Preview1->Clear("Select a channel to see its curve");
}

void TMainWnd::LoadDataFile() {
    // A recording that fails to open leaves the one before it loaded, with
    // its ticks and order: a typo or a stray drop loses no work.
    const QString previous = loadedFile_;
    // Copied, since OpenDataFile begins by clearing channels_ through ReleaseDataFile.
    const kxconv::TChannelList previousChannels = channels_;
    const QString previousDest = LabeledEdit2->text();
    // Moved out before OpenDataFile resets salvaged_, because the earlier recording may have to be
    // opened again from it. After a successful load it goes when this function ends.
    std::unique_ptr<kxconv::TSalvagedSource> previousSalvaged = std::move(salvaged_);
    try {
        OpenDataFile(LabeledEdit1->text());
    } catch (...) {
        if (!previous.isEmpty()) {
            // A recording that had been salvaged is opened again at the repaired source's path,
            // since its own name would fail as it did before.
            const std::u16string again = previousSalvaged ? KXDataReaderLib::WideFileName(previousSalvaged->Path())
                                                          : previous.toStdU16String();
            // Clears what the failed attempt left behind, such as a salvaged source that could not
            // be opened.
            ReleaseDataFile();
            // If the earlier recording does not open again either, the window stays empty.
            if (reader_.Open(again, FFileInfo) == 0) {
                salvaged_ = std::move(previousSalvaged);
                ShowFileInfo(previous);
                // The saved list is put back instead of being read anew, which would lose the
                // ticks and the order.
                channels_ = previousChannels;
                RefreshChannelView();
                // The name that failed stays in the field, to be corrected.
                LabeledEdit2->setText(previousDest);
            }
        }
        // The failure of the new file is still passed on to the caller, even when the earlier
        // recording is back.
        throw;
    }
}

void TMainWnd::OpenDataFile(const QString& name) {
    // The former recording goes before the new one is tried; LoadDataFile brings it back if this
    // throws.
    ReleaseDataFile();
    ProcessMessages();
    // The library reads the setup in one call: a busy bar meanwhile, a
    // percentage while the channel list is filled.
    ProgressBar1->setRange(0, 0);
    // Painted at once, since the Open below blocks the event loop and the bar would otherwise not
    // change until it returned.
    ProgressBar1->repaint();
    // A destructor resets the bar, so that it does not stay busy when one of the steps below
    // throws.
    struct Idle {
        QProgressBar* bar;
        ~Idle() {
            bar->setRange(0, 100);
            bar->setValue(0);
            bar->setTextVisible(false);
        }
    } idle{ProgressBar1};
    const std::string fileName = ToFileName(name);
    // When salvage_ is set, the repair comes before the first attempt to open, and its path is
    // opened in place of the name.
    if (salvage_) salvaged_ = std::make_unique<kxconv::TSalvagedSource>(fileName);
    std::u16string opened = salvaged_ ? KXDataReaderLib::WideFileName(salvaged_->Path()) : name.toStdU16String();
    int32_t status = reader_.Open(opened, FFileInfo);
    // A damaged recording: what it still holds, if the user wants it (asked
    // only where a salvage finds something).
    if (status != 0 && !salvaged_ && !headless_ && status != int32_t(KXDataReaderLib::TKXStatus::kxCannotOpenFile)) {
        std::unique_ptr<kxconv::TSalvagedSource> salvaged;
        try {
            // Building the source is the test itself. An EKXError means that nothing can be
            // recovered: the pointer stays empty, the user is not asked and the first status is
            // reported.
            salvaged = std::make_unique<kxconv::TSalvagedSource>(fileName);
        } catch (const KXDataReaderLib::EKXError&) {
        }
        if (salvaged && Confirm("The recording is damaged. Load what can be read?\n\n" + FromUtf8(salvaged->Summary()))) {
            // Ownership moves to the member before the file is opened, so that the source lives as
            // long as the recording stays loaded.
            salvaged_ = std::move(salvaged);
            opened = KXDataReaderLib::WideFileName(salvaged_->Path());
            status = reader_.Open(opened, FFileInfo);
        }
    }
    // The reason is asked for the name tried last, which is the salvaged path if the user agreed
    // to that.
    if (status != 0) throw KXDataReaderLib::EKXError(status, reader_.WhyOpenFailed(opened));
    // Comes after the check, because it also sets loadedFile_, which must name a recording that is
    // really open.
    ShowFileInfo(name);
    ProcessMessages();
    FillChannelList();
    // Named after the recording, in the format chosen (CSV unless changed);
    // a recording on a server after its URL's last segment.
    const QString local = FromFileName(KXDataReaderLib::LocalNameOf(fileName));
    // With HDF5 chosen, "run.kxd" first becomes "run.csv" and then "run.h5". Going by way of .csv
    // makes WithFormat replace the extension; it would append to .kxd, which it does not know.
    LabeledEdit2->setText(WithFormat(ChangeFileExt(local, ".csv"), ChosenFormat()));
}

void TMainWnd::ShowFileInfo(const QString& name) {
    // Besides showing the rows this records the name, which the export, the viewer and a later
    // failed load use. For a salvaged recording it is the name the user gave, not the repaired
    // file's path.
    loadedFile_ = name;
    ListView1->clear();
    const QFileInfo file(name);
    const auto row = [this](const QString& caption, const QString& value) {
        new QTreeWidgetItem(ListView1, {caption, value});
    };
    if (KXDataReaderLib::IsUrl(ToFileName(name))) {
        const QString shown = FromUtf8(KXDataReaderLib::ShownName(ToFileName(name)));
        row("Filename:", FromFileName(KXDataReaderLib::LocalNameOf(ToFileName(name))));
        // Keeps the text up to and including the last slash.
        row("Directory:", shown.left(shown.lastIndexOf('/') + 1));
    } else {
        row("Filename:", file.fileName());
        row("Directory:", QDir::toNativeSeparators(file.path()));
    }
    row("Sample Rate:", FromUtf8(kxconv::FormatFixed(FFileInfo.dSampleRate, 0)));
    row("Duration:", FromUtf8(kxconv::FormatFixed(FFileInfo.dDuration, 2)));
    row("ChannelListCount:", QString::number(reader_.ChannelListCount()));
    row("Library Version:", QString::number(FKXVersion));
    // What the repair left out of a damaged recording.
    if (salvaged_) {
        row("Recovered:", FromUtf8(salvaged_->Summary()));
        for (const std::string& loss : salvaged_->Losses()) row("Lost:", FromUtf8(loss));
    }
}

void TMainWnd::FillChannelList() {
    // Painting is held back while the rows are added, so the list is drawn once at the end. The
    // progress bar is another widget and still repaints.
    ListView2->setUpdatesEnabled(false);
    channels_.Fill(kxconv::ReadChannelRecords(reader_));
    RefreshChannelView();
    ListView2->setUpdatesEnabled(true);
}

void TMainWnd::RefreshChannelView() {
    // Clearing the list would report that no row is current, and the handler would store -1 as the
    // selection in channels_. With the signals blocked, the model keeps the selection that is put
    // back below.
    const QSignalBlocker blocker(ListView2);
    ListView2->clear();
    const std::vector<kxconv::TChannelListItem>& items = channels_.Items();
    // A long list shows how far it has come.
    const size_t step = items.size() > 5000 ? items.size() / 50 : 0;
    for (size_t i = 0; i < items.size(); ++i) {
        const kxconv::TChannelListItem& item = items[i];
        // For 10,000 channels the step is 200, so the bar is painted 50 times. Up to 5,000
        // channels the step is 0, and the bar is left alone.
        if (step > 0 && i % step == 0) {
            ProgressBar1->setRange(0, 100);
            ProgressBar1->setTextVisible(true);
            ProgressBar1->setFormat("Channels %p%");
            ProgressBar1->setValue(int(100 * i / items.size()));
            ProgressBar1->repaint();
        }
        auto* row = new QTreeWidgetItem(ListView2, {FromUtf8(item.caption)});
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsDragEnabled);
        // Were a row to accept drops, a channel dragged onto it would be taken as its child, but
        // the list is flat.
        row->setFlags(row->flags() & ~Qt::ItemIsDropEnabled);
        row->setCheckState(0, item.checked ? Qt::Checked : Qt::Unchecked);
        // This is the channel's place in the reader's list, not its row. It stays the same when
        // the user reorders, and UpdatePreview finds the record by it.
        row->setData(0, Qt::UserRole, item.data);
        row->setToolTip(0, FromUtf8(item.caption));
    }
    if (step > 0) {
        ProgressBar1->setTextVisible(false);
        ProgressBar1->setValue(0);
    }
    // The model knows where the selected channel is now, so after a move the highlight goes along
    // with it and not with the old row.
    if (channels_.Selected() >= 0) {
        QTreeWidgetItem* selected = ListView2->topLevelItem(channels_.Selected());
        ListView2->setCurrentItem(selected);
        ListView2->scrollToItem(selected);
    }
    // Called by hand, because the blocker still holds back the signal that would have led to
    // UpdateControls.
    ListView2Change();
}

void TMainWnd::ListView2Change() { UpdateControls(); }

void TMainWnd::cbChannelPresetChange() { UpdateControls(); }

void TMainWnd::UpdateControls() {
    if (Button3 == nullptr) return;  // the form is still being built
    // False during an export, which switches off the controls that need a file and leaves Cancel.
    const bool file = FileLoaded() && !exporting_;
    const int selected = channels_.Selected();
    // The first row cannot go up and the last cannot go down. With nothing selected the index is
    // -1, and both buttons are off.
    tbtnMoveUp->setEnabled(file && selected > 0);
    tbtnMoveDown->setEnabled(file && selected >= 0 && selected < channels_.Count() - 1);
    cbChannelPreset->setEnabled(file && channels_.CanUsePresets());
    const std::string name = ToUtf8(cbChannelPreset->currentText().trimmed());
    // Load, delete and rename need a preset that is stored under this name; saving needs just some
    // name, which may be new.
    const bool known = !name.empty() && !kxconv::StoredPresetName(registry_, name).empty();
    ToolButton5->setEnabled(cbChannelPreset->isEnabled() && known);
    ToolButton6->setEnabled(cbChannelPreset->isEnabled() && !name.empty());
    ToolButton7->setEnabled(cbChannelPreset->isEnabled() && known);
    ToolButton8->setEnabled(cbChannelPreset->isEnabled() && known);
    Button3->setEnabled(file);
    btnView->setEnabled(file);
    btnCancel->setEnabled(exporting_);
    // The level has a meaning only with block statistics ticked. Asking whether the box is enabled
    // as well keeps the level off while an action has disabled the form.
    seReducedLevel->setEnabled(cbReduced->isEnabled() && cbReduced->isChecked());
}

// A file dialog builds a file system model that watches folders and loads
// icons; a window that only exports from the command line without a display
// never shows one, so it goes without them.
void TMainWnd::CreateDialogs() {
    // May be called again at no cost: the constructor does so when there is a display, and the two
    // Browse buttons make sure of it before they use a dialog.
    if (OpenDialog1 != nullptr) return;
    OpenDialog1 = new QFileDialog(this);
    OpenDialog1->setObjectName("OpenDialog1");
    OpenDialog1->setDefaultSuffix("kxd");
    OpenDialog1->setNameFilter("*.kxd");
    // Several files can be chosen, and Button1Click then converts them as a batch.
    OpenDialog1->setFileMode(QFileDialog::ExistingFiles);
    SaveDialog1 = new QFileDialog(this);
    SaveDialog1->setObjectName("SaveDialog1");
    // In the order of the format box, as Button2Click picks the filter by the box's index.
    SaveDialog1->setNameFilters({"CSV (*.csv)", "HDF5 (*.h5 *.hdf5)", "MAT (*.mat)"});
    SaveDialog1->setAcceptMode(QFileDialog::AcceptSave);
    // Short titles that fit, and room for the names and dates of the files.
    OpenDialog1->setWindowTitle("Open a recording");
    SaveDialog1->setWindowTitle("Export to");
    for (QFileDialog* dialog : {OpenDialog1, SaveDialog1}) dialog->resize(780, 480);
}

void TMainWnd::HideCompletion(QFileDialog* dialog) {
    // The name field's completion list would stay on screen once the dialog is gone.
    for (QCompleter* completer : dialog->findChildren<QCompleter*>())
        if (completer->popup() != nullptr) completer->popup()->hide();
}

void TMainWnd::RefreshPresets() {
    // Filling the box would otherwise call UpdateControls, and with it look up a preset name,
    // again and again. Whoever refreshes the list updates the controls afterwards.
    const QSignalBlocker blocker(cbChannelPreset);
    cbChannelPreset->clear();
    // The empty first entry stands for no preset; UpdateControls turns the four preset buttons off
    // for it.
    cbChannelPreset->addItem("");
    for (const std::string& name : kxconv::ReadPresetNames(registry_)) cbChannelPreset->addItem(FromUtf8(name));
    cbChannelPreset->lineEdit()->setPlaceholderText("Channel order");
}

void TMainWnd::Button1Click() {
    Run([&] {
        EnabledAgain enabled(*this);
        CreateDialogs();
        OpenDialog1->selectFile(LabeledEdit1->text());
        const int result = OpenDialog1->exec();
        HideCompletion(OpenDialog1);
        // With more than one file chosen none is loaded into the window, and the recording loaded
        // before stays.
        if (result == QDialog::Accepted && OpenDialog1->selectedFiles().size() > 1) {
            ConvertFiles(OpenDialog1->selectedFiles());
        } else if (result == QDialog::Accepted && !OpenDialog1->selectedFiles().isEmpty()) {
            LabeledEdit1->setText(OpenDialog1->selectedFiles().first());
            LoadDataFile();
            RefreshPresets();
            // A newly loaded recording starts without a chosen preset, since its channels are in
            // the file's own order.
            cbChannelPreset->setCurrentIndex(-1);
            cbChannelPreset->setEditText("");
        }
    });
    // Outside Run, so the controls are brought up to date after a failed load too.
    ListView2Change();
    cbChannelPresetChange();
}

void TMainWnd::Button2Click() {
    EnabledAgain enabled(*this);
    CreateDialogs();
    // value gives an empty string when the box has no current entry, where indexing with -1 would
    // be out of range.
    SaveDialog1->selectNameFilter(SaveDialog1->nameFilters().value(cbFormat->currentIndex()));
    SaveDialog1->selectFile(LabeledEdit2->text());
    const int result = SaveDialog1->exec();
    HideCompletion(SaveDialog1);
    if (result == QDialog::Accepted && !SaveDialog1->selectedFiles().isEmpty()) {
        // A name typed without an extension takes the chosen type's, so the
        // export is written in the format the user picked.
        QString file = SaveDialog1->selectedFiles().first();
        // Takes the first extension in the filter's text, so "HDF5 (*.h5 *.hdf5)" gives "h5".
        static const QRegularExpression firstSuffix(R"(\*\.(\w+))");
        const QRegularExpressionMatch suffix = firstSuffix.match(SaveDialog1->selectedNameFilter());
        if (QFileInfo(file).suffix().isEmpty() && suffix.hasMatch()) file += "." + suffix.captured(1);
        // Setting the text fires the field's handler, so the format box follows the chosen name.
        LabeledEdit2->setText(file);
    }
}

void TMainWnd::Button3Click() {
    StatusLabel->clear();
    // A cancelled export ends as a failed one that ShowError does not report, so the status line
    // tells the user here whether an older file was kept.
    if (!Run([&] { Export(); }) && cancelRequested_) {
        StatusLabel->setText(targetExisted_ ? "Export cancelled; the existing file was kept."
                                            : "Export cancelled; no file was written.");
    }
    // closeEvent refused to close during the export and left this flag. With exporting_ false
    // again, the close now goes through.
    if (closeAfterExport_) close();
}

void TMainWnd::Export() {
    EnabledAgain enabled(*this);
    // A name without the extension .csv gets it appended, and is shown so.
    // The format follows the name's extension; only CSV appends its own.
    // -Format writes its format whatever the name; otherwise the box decides,
    // and the name gets its extension.
    const std::string typed = ToFileName(options_.format ? LabeledEdit2->text() : WithFormat(LabeledEdit2->text(), ChosenFormat()));
    // A format set on the command line takes priority; otherwise it is read from the name, which
    // by now carries the chosen format's extension.
    const QString name = FromFileName(kxconv::ExportFileName(typed, options_.format.value_or(kxconv::FormatOf(typed))));
    // The final name goes back into the field because ExportToCsv and OpenExportFile read it from
    // there.
    LabeledEdit2->setText(name);
    // Asked before the export starts, for the message after a cancel.
    targetExisted_ = QFileInfo::exists(name);
    QElapsedTimer clock;
    clock.start();
    ExportToCsv();
    const QFileInfo written(name);
    // Decimal megabytes: 2,500,000 bytes show as 2.50 MB. From 10 on one decimal is enough, so
    // 12,345,678 bytes show as 12.3 MB.
    const double megabytes = double(written.size()) / 1e6;
    StatusLabel->setText(QString("Exported %1 (%2 MB) in %3 s. <a href=\"%4\">Open folder</a>")
                             .arg(written.fileName().toHtmlEscaped())
                             .arg(megabytes, 0, 'f', megabytes < 10 ? 2 : 1)
                             .arg(double(clock.elapsed()) / 1000, 0, 'f', 1)
                             .arg(QUrl::fromLocalFile(written.absolutePath()).toString().toHtmlEscaped()) +
                         (exportHint_.isEmpty() ? QString() : "<br>" + exportHint_.toHtmlEscaped()));
    // Without a window the losses of a salvaged export are its status.
    if (headless_ && salvaged_ && !salvaged_->Whole()) {
        std::fprintf(stderr, "kxdconverter: %s: recovered %s\n", ToFileName(loadedFile_).c_str(), salvaged_->Summary().c_str());
        // Tells a script that the recording was not recovered whole, although the export file
        // itself was written.
        exitCode_ = 1;
    }
    if (CheckBox1->isChecked()) OpenExportFile();
}

// Export comes here for HDF5 and MAT as well, not just for CSV.
void TMainWnd::ExportToCsv() {
    // An emptied field is filled again with the separator last used, so that at(0) below has a
    // character to read.
    if (edDecimal->text().isEmpty()) edDecimal->setText(QString(QChar(kxconv::FormatSettings().DecimalSeparator)));
    kxconv::FormatSettings().DecimalSeparator = edDecimal->text().at(0).toLatin1();
    kxconv::TExportSettings settings;
    settings.fileName = ToFileName(LabeledEdit2->text());
    settings.sourceFileName = ToFileName(loadedFile_);
    settings.columnSeparator = kxconv::ColumnSeparator(cbSeperator->currentIndex());
    settings.decimalSeparator = kxconv::FormatSettings().DecimalSeparator;
    // Both flags are set before the first events are processed, so a Cancel click that arrives
    // from then on counts for this export.
    exporting_ = true;
    cancelRequested_ = false;
    // Resets the state on an exception too; with exporting_ left true, closeEvent would go on
    // refusing to close. It runs before the EnabledAgain of Export ends, so UpdateControls already
    // sees that the export is over.
    struct Done {
        TMainWnd& window;
        ~Done() {
            window.exporting_ = false;
            window.btnCancel->setEnabled(false);
        }
    } done{*this};
    // Everything else waits while the export runs; Cancel is what can act
    // (its group enabled again, the other controls in it stay disabled).
    for (QWidget* w = btnCancel; w != nullptr && w != centralWidget(); w = w->parentWidget()) w->setEnabled(true);
    // ShowProgress estimates the time left from this clock, so it starts with the export.
    progressClock_.start();
    ShowProgress(0);
    // Without a window, a terminal shows the progress instead.
    std::optional<kxconv::TTerminalProgress> terminal;
    if (headless_) terminal.emplace();
    const std::filesystem::path source(ToFileName(loadedFile_));
    const std::string label = source.filename().string();
    std::error_code sizeError;
    // The error_code form does not throw, so a source whose size cannot be asked, such as a URL,
    // does not end the export here.
    const double bytes = double(std::filesystem::file_size(source, sizeError));
    // Called with the share done so far. A click on Cancel is handled inside ProcessMessages, so
    // the return value of the same call already reports it, and false asks the export to stop.
    const auto pump = [&, this](double share) {
        if (terminal) terminal->Update(label, share, bytes);
        ShowProgress(share);
        ProcessMessages();
        return !cancelRequested_;
    };
    settings.fileInfo = FFileInfo;
    settings.note = [this](const std::string& text) { ShowMessage(Message::Info, FromUtf8(text)); };
    // A hint is for a person at a terminal, not for a script or a batch.
    exportHint_.clear();
    if (terminal && terminal->Active())
        settings.hint = [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); };
    else if (!headless_)
        settings.hint = [this](const std::string& text) { exportHint_ = FromUtf8(text); };
    // Applied before the level is replaced below, so that the form has the last word. A level from
    // the command line is not lost, as SetExportOptions has put it into the form.
    kxconv::ApplyExportOptions(settings, options_);
    // The form decides; -Combine from the command line still joins its rows.
    settings.reducedLevel.reset();
    if (cbReduced->isChecked()) settings.reducedLevel = FormReducedLevel();
    kxconv::ExportWithSwitches(settings, options_, channels_, registry_, reader_, pump, headless_);
    ShowProgress(1);
}

void TMainWnd::UpdatePreview() {
    if (headless_) return;  // nobody sees it
    const int selected = channels_.Selected();
    // Reached with no row selected too, for instance while the list is empty; the hint then takes
    // the place of the old curve.
    if (!FileLoaded() || selected < 0 || selected >= channels_.Count()) {
        Preview1->Clear("Select a channel to see its curve");
        return;
    }
    const std::vector<TKXChannel> records = kxconv::ReadChannelRecords(reader_);
    // Rows can be reordered, so the record is found through the item's stored position and not
    // through the row number.
    const int data = channels_.Items()[size_t(selected)].data;
    if (data < 0 || size_t(data) >= records.size()) return;
    const TKXChannel& record = records[size_t(data)];
    const QString unit = FromUtf8(kxconv::FieldText(record.lpUnit, sizeof record.lpUnit));
    // A single value is no curve over time: its value is what there is to see.
    int32_t kind = 0;
    double rate = 0;
    // (A value never stored is a single value too; its kind cannot be asked.)
    if ((reader_.ChannelKind(data, kind, rate) == 0 && kind == 2) || !reader_.ValueStored(record.dwIndex)) {
        const int64_t count = reader_.ScaledSamplesCount(record.dwIndex);
        // One sample of an array channel holds dwArraySize values, so the buffer has room for all
        // of them but needs a single time. At least one value is reserved, even where the size is
        // 0.
        std::vector<double> values(size_t(std::max(1, record.dwArraySize))), times(1);
        if (count <= 0 || reader_.ScaledSamples(record.dwIndex, 0, 1, values.data(), times.data()) != 0) {
            Preview1->Clear("Single value: none stored");
            return;
        }
        QString shown;
        // Three values appear as "1, 2.5, 3", with up to 7 significant digits.
        for (double v : values) shown += (shown.isEmpty() ? "" : ", ") + QString::number(v, 'g', 7);
        Preview1->Clear("Single value: " + shown + (unit.isEmpty() ? "" : " " + unit));
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The plot's width in pixels sets how many columns are computed, so the work is fitted to what
    // can be seen.
    kxconv::TPreview preview = kxconv::ComputePreview(reader_, record, Preview1->PlotWidth(), data);
    QApplication::restoreOverrideCursor();
    Preview1->Show(std::move(preview), FromUtf8(kxconv::FieldText(record.lpName, sizeof record.lpName)), unit);
}

void TMainWnd::ShowProgress(double done) {
    // The clamp keeps a share slightly outside 0 to 1 from giving a percentage beyond the bar's
    // range.
    const int percent = int(std::clamp(done, 0.0, 1.0) * 100);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(percent);
    ProgressBar1->setTextVisible(true);
    // The time left only once there is enough behind to estimate from.
    const double seconds = double(progressClock_.elapsed()) / 1000;
    if (done > 0.02 && done < 1 && seconds > 0.5) {
        // Assumes that the rest runs at the speed so far: a quarter done after 30 s leaves 30 *
        // 0.75 / 0.25 = 90 s, shown as 1:30. The 0.5 rounds to the nearest second.
        const int left = int(seconds * (1 - done) / done + 0.5);
        // arg fills in %1 and %2 and leaves %p alone, which the progress bar itself replaces with
        // the percentage.
        ProgressBar1->setFormat(QString("%p% - %1:%2 left").arg(left / 60).arg(left % 60, 2, 10, QChar('0')));
    } else {
        ProgressBar1->setFormat("%p%");
    }
}

void TMainWnd::btnCancelClick() {
    // Just leaves a request, which the progress callback passes on at its next call. Esc comes
    // here at other times as well, hence the check.
    if (exporting_) cancelRequested_ = true;
}

void TMainWnd::OpenExportFile() {
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(LabeledEdit2->text())))
        ShowMessage(Message::Warning, "No application is set up to open \"" + LabeledEdit2->text() + "\".");
}

void TMainWnd::Button4Click() {
    Run([&] {
        // The path of the running program is what gets registered, so a program moved elsewhere
        // has to be registered again.
        kxconv::RegisterContextMenu(ToUtf8(QCoreApplication::applicationFilePath()));
        ShowMessage(Message::Info, "Context menu registered.");
    });
}

void TMainWnd::tbtnMoveUpClick() {
    // The move is made in the model, and the view is then rebuilt from it. The same goes for
    // moving down and for a drop.
    channels_.MoveUp();
    RefreshChannelView();
}

void TMainWnd::tbtnMoveDownClick() {
    channels_.MoveDown();
    RefreshChannelView();
}

void TMainWnd::DropChannel(int target) {
    channels_.DropBefore(target);
    RefreshChannelView();
}

void TMainWnd::ToolButton5Click() {
    // The typed name is first turned into the spelling it is stored under, so the letter case
    // typed does not matter and messages show the stored form.
    const QString name = FromUtf8(kxconv::StoredPresetName(registry_, ToUtf8(cbChannelPreset->currentText().trimmed())));
    Run([&] {
        const int matched = kxconv::LoadChannelPreset(registry_, ToUtf8(name), channels_, kxconv::ReadChannelRecords(reader_));
        RefreshChannelView();
        // A preset from another recording may match none of these channels. That is no error, but
        // without a message the button would seem to do nothing.
        if (matched == 0) ShowMessage(Message::Info, "The channel preset \"" + name + "\" matches no channel of this file.");
    });
}

void TMainWnd::ToolButton6Click() {
    const QString name = cbChannelPreset->currentText().trimmed();
    if (!FileLoaded()) {
        ShowMessage(Message::Warning, "Load a data file before saving its channel order.");
        return;
    }
    if (name.isEmpty()) {
        ShowMessage(Message::Warning, "Enter a name for the channel preset.");
        return;
    }
    // When saving fails, the typed name stays in the box for another try instead of being replaced
    // by the reread list.
    if (!Run([&] { kxconv::SaveChannelPreset(registry_, ToUtf8(name), channels_, kxconv::ReadChannelRecords(reader_)); }))
        return;
    SelectPreset(name);
}

void TMainWnd::SelectPreset(const QString& name) {
    RefreshPresets();
    // Names are one preset whatever their letter case: show the one stored.
    cbChannelPreset->setCurrentIndex(cbChannelPreset->findText(FromUtf8(kxconv::StoredPresetName(registry_, ToUtf8(name)))));
    // Called directly, because the box sends no signal when the new index equals the one it
    // already had after the refresh.
    UpdateControls();
}

void TMainWnd::ToolButton7Click() {
    const QString name = FromUtf8(kxconv::StoredPresetName(registry_, ToUtf8(cbChannelPreset->currentText().trimmed())));
    // Confirmation comes after the lookup, so the question names the stored preset, and a name
    // that is not stored is dropped without asking.
    if (name.isEmpty() || !Confirm("Delete the channel preset \"" + name + "\"?")) return;
    Run([&] { kxconv::DeleteChannelPreset(registry_, ToUtf8(name)); });
    SelectPreset("");
    cbChannelPreset->setEditText("");
}

void TMainWnd::ToolButton8Click() {
    const QString name = FromUtf8(kxconv::StoredPresetName(registry_, ToUtf8(cbChannelPreset->currentText().trimmed())));
    if (name.isEmpty()) return;
    const QString to = AskName("New name of the channel preset \"" + name + "\":", name).trimmed();
    // The comparison minds letter case, so renaming "Test" to "test" counts as a change and goes
    // on.
    if (to.isEmpty() || to == name) return;
    if (!Run([&] { kxconv::RenameChannelPreset(registry_, ToUtf8(name), ToUtf8(to)); })) return;
    SelectPreset(to);
}

void TMainWnd::SetSourceName(const std::string& name) { LabeledEdit1->setText(FromFileName(name)); }

// Unlike LoadTypedFile this does not use Run, so a failure goes straight to the caller.
void TMainWnd::LoadSourceFile() {
    EnabledAgain enabled(*this);
    LoadDataFile();
}

void TMainWnd::SetDestName(const std::string& name) { LabeledEdit2->setText(FromFileName(name)); }

void TMainWnd::SetOpenAfterExport(bool open) { CheckBox1->setChecked(open); }

void TMainWnd::SetExportOptions(const kxconv::TExportOptions& options) {
    // The options are kept whole, beyond what the form can show: Export and ExportToCsv read the
    // format and the other switches from here.
    options_ = options;
    if (options.format) {
        cbFormat->setCurrentIndex(FormatIndex(*options.format));
        ShowFormatOptions();
    }
    // Separators the form can show are shown there.
    if (options.columnSeparator) {
        const int index = *options.columnSeparator == '\t' ? 0 : *options.columnSeparator == ' ' ? 1
                        : *options.columnSeparator == ';' ? 2 : -1;
        // A separator that the box does not list gives -1 and leaves the box alone; it remains in
        // options_ for the export.
        if (index >= 0) cbSeperator->setCurrentIndex(index);
    }
    if (options.decimalSeparator) edDecimal->setText(QString(QChar(*options.decimalSeparator)));
    if (options.reducedLevel) {
        cbReduced->setChecked(true);
        // A level below 0 is shown as 0, "each block", and FormReducedLevel turns that back into
        // kFinestLevel.
        seReducedLevel->setValue(std::max(0, *options.reducedLevel));
    }
}

void TMainWnd::Close() { close(); }

// With no entry current the index is -1, and the first format, CSV, is taken.
kxconv::TExportFormat TMainWnd::ChosenFormat() const { return kFormats[std::max(0, cbFormat->currentIndex())]; }

void TMainWnd::ShowFormatOptions() {
    // The separators and block statistics are the CSV's; the other formats
    // keep numbers as numbers and every sample.
    const bool csv = ChosenFormat() == kxconv::TExportFormat::Csv;
    for (QWidget* w : std::initializer_list<QWidget*>{Label1, cbSeperator, DecimalLabel, edDecimal, cbReduced, seReducedLevel})
        w->setVisible(csv);
}

QString TMainWnd::ViewerProgram() const {
    const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath("kxdview");
    // Both spellings are tested, but the name is returned without .exe, which Windows adds by
    // itself when starting a program.
    if (QFileInfo(beside).isExecutable() || QFileInfo(beside + ".exe").isExecutable()) return beside;
    // A build tree keeps it in its own folder.
    const QString built = QDir(QCoreApplication::applicationDirPath()).filePath("../tools/kxdview/kxdview");
    // As a last resort the bare name is returned, which QProcess looks up in the PATH.
    return QFileInfo(built).isExecutable() ? built : QString("kxdview");
}

void TMainWnd::ViewRecording() {
    if (!FileLoaded()) return;
    const QString program = ViewerProgram();
    // Started detached, so the viewer stays open when the converter closes. A false result means
    // that the program could not be started.
    if (!QProcess::startDetached(program, {loadedFile_}))
        ShowMessage(Message::Error, "Cannot start " + program + " to view \"" + loadedFile_ + "\".");
}

int TMainWnd::FormReducedLevel() const {
    return seReducedLevel->value() == 0 ? kxconv::kFinestLevel : seReducedLevel->value();
}

void TMainWnd::Timer1Timer() {
    // The timer would fire again after its interval, and the command line is to be applied once.
    Timer1->stop();
    // Without a display nobody could close the window after a failure.
    if (!Run([&] { kxconv::ApplyCommandLine(arguments_, *this); }) && headless_) close();
}

void TMainWnd::LoadTypedFile() {
    Run([&] {
        EnabledAgain enabled(*this);
        LoadDataFile();
    });
}

void TMainWnd::closeEvent(QCloseEvent* event) {
    if (exporting_) {
        // The export stops at its next step and removes its file; the window
        // closes once it has.
        cancelRequested_ = true;
        closeAfterExport_ = true;
        event->ignore();
        return;
    }
    // Reached with no export running. The base class decides whether the window closes, so its
    // answer is asked for below.
    QMainWindow::closeEvent(event);
    // A window never shown does not end the event loop when it closes.
    if (headless_ && event->isAccepted()) QCoreApplication::quit();
}

bool TMainWnd::eventFilter(QObject* watched, QEvent* event) {
    const bool edit = watched == LabeledEdit1 || watched == LabeledEdit2;
    if (edit && (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove)) {
        // One cast serves both kinds of event, since Qt derives QDragEnterEvent from
        // QDragMoveEvent.
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (drag->mimeData()->hasUrls()) {
            drag->acceptProposedAction();
            // True ends the handling here, so the line edit does not take the file's URL as text.
            // Drags without URLs go on to it as usual.
            return true;
        }
    } else if (edit && event->type() == QEvent::Drop) {
        auto* drop = static_cast<QDropEvent*>(event);
        if (drop->mimeData()->hasUrls()) {
            const QStringList files = DroppedFiles(drop->mimeData());
            drop->acceptProposedAction();
            // The CSV field takes the name; anywhere else a drop loads the file.
            // A recording dropped there is to be loaded, not written over.
            const bool recording = !files.isEmpty() && files.first().endsWith(".kxd", Qt::CaseInsensitive);
            if (watched == LabeledEdit2 && !recording) {
                if (!files.isEmpty()) LabeledEdit2->setText(files.first());
            } else {
                LoadDroppedFiles(files);
            }
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

kxconv::TJobRunner TMainWnd::BatchRunner(const kxconv::TBatch& batch) {
    // The batch is carried out by child processes of this same program, found through the first
    // argument it was started with.
    return kxconv::ChildRunner(kxconv::OwnExecutable(ToFileName(QCoreApplication::arguments().value(0)).c_str()), batch);
}

void TMainWnd::ConvertFiles(const QStringList& files) {
    StatusLabel->clear();
    Run([&] {
        EnabledAgain enabled(*this);
        std::vector<std::string> args;
        for (const QString& f : files) args.push_back(ToFileName(f));
        // The form's options, as the command line gives them.
        const char sep = kxconv::ColumnSeparator(cbSeperator->currentIndex());
        // The separator is passed by name, in the words the command line uses, so the batch is
        // planned from arguments as one typed by a user would be.
        args.push_back(std::string("-Separator:") + (sep == '\t' ? "TAB" : sep == ' ' ? "SPACE" : "SEMICOLON"));
        // An empty field passes nothing, which leaves the decimal separator to the batch's own
        // default.
        if (!edDecimal->text().isEmpty()) args.push_back("-Decimal:" + ToUtf8(edDecimal->text().left(1)));
        if (cbReduced->isChecked())
            args.push_back(FormReducedLevel() == kxconv::kFinestLevel ? "-Reduced" : "-Reduced:" + std::to_string(FormReducedLevel()));
        if (cbReduced->isChecked() && options_.combine) args.push_back("-Combine:" + std::to_string(*options_.combine));
        args.push_back("-Export");
        const kxconv::TBatch batch = kxconv::PlanBatch(args, kxconv::DefaultThreads());
        // What the batch says, a line a file and the count, into the status line.
        std::FILE* out = std::tmpfile();
        if (out == nullptr) throw std::runtime_error("Cannot convert several files: no temporary file for their report.");
        // The conversions run without a window, as a batch from the command
        // line does, whatever the display (this process's own platform is
        // chosen already).
        const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
        // Kept apart from the value, because a variable that is set but empty must not be confused
        // with one that is not set.
        const bool hadPlatform = qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // Child processes inherit the environment as it is when they start. The destructor puts
        // the old state back also when RunBatch throws, so programs started later, such as the
        // viewer, get a normal display.
        struct Restore {
            QByteArray value;
            bool set;
            ~Restore() { set ? qputenv("QT_QPA_PLATFORM", value) : qunsetenv("QT_QPA_PLATFORM"); }
        } restore{platform, hadPlatform};
        kxconv::RunBatch(batch, BatchRunner(batch), out, out);
        // The batch has written up to the end of the file, and C requires a repositioning before
        // the same stream is read.
        std::rewind(out);
        QStringList lines;
        char text[4096];
        while (std::fgets(text, sizeof text, out) != nullptr) lines << FromUtf8(text).trimmed();
        std::fclose(out);
        StatusLabel->setText(lines.join("<br>"));
    });
}

void TMainWnd::LoadDroppedFiles(const QStringList& files) {
    // A drop of something other than local files arrives here as an empty list and changes
    // nothing.
    if (files.isEmpty()) return;
    // Several files go to a batch with the form's options, and the window keeps its recording; a
    // single file is loaded.
    if (files.size() > 1) {
        ConvertFiles(files);
        return;
    }
    LabeledEdit1->setText(files.first().left(260));
    Run([&] {
        EnabledAgain enabled(*this);
        LoadDataFile();
    });
}

void TMainWnd::dragEnterEvent(QDragEnterEvent* event) {
    // Without this acceptance Qt would send no drop event, so a drag without URLs is refused here.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TMainWnd::dropEvent(QDropEvent* event) {
    // Takes the drops that no child widget accepted, including files dropped on the channel list,
    // which ignores drags from outside.
    const QStringList files = DroppedFiles(event->mimeData());
    event->acceptProposedAction();
    LoadDroppedFiles(files);
}
