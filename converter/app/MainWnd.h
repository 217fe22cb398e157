#pragma once
// The main window: wires the form's widgets to the converter core.

#include <QElapsedTimer>
#include <QMainWindow>
#include <QTreeWidget>

#include <exception>
#include <string>
#include <vector>

#include <memory>

#include "Batch.h"
#include "SalvagedSource.h"
#include "ChannelList.h"
#include "CommandLine.h"
#include "KXReaderBinding.h"
#include "Registry.h"

class QCheckBox;
class QComboBox;
class QFileDialog;
class QLineEdit;
class QLabel;
class QProgressBar;
class QSpinBox;
class QPushButton;
class QTimer;
class QToolButton;

class TMainWnd;

// ListView2: a report list with check boxes whose items are reordered by
// dragging one onto another.
class TChannelListView : public QTreeWidget {
public:
    TChannelListView(TMainWnd& window, QWidget* parent);
    // The drop of the selected item at a point of the list (a drag from the
    // list onto itself).
    void DropAt(const QPoint& point);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    TMainWnd& window_;
};

class TMainWnd : public QMainWindow, public kxconv::IStartupActions {
public:
    // headless: failures go to standard error and end the program with a
    // nonzero status instead of waiting at a message box.
    // reader is the library the window works through; it must outlive the window.
    TMainWnd(std::vector<std::string> arguments, bool headless = false,
             KXDataReaderLib::IKXReader& reader = KXDataReaderLib::Library());
    ~TMainWnd() override;

    void RefreshPresets();
    void LoadDataFile();
    void SetControlsEnabled(bool enabled);

    // IStartupActions.
    void SetSourceName(const std::string& name) override;
    void SetSalvage(bool salvage) override { salvage_ = salvage; }
    void LoadSourceFile() override;
    void SetDestName(const std::string& name) override;
    void SetOpenAfterExport(bool open) override;
    void SetExportOptions(const kxconv::TExportOptions& options) override;
    void Export() override;
    void Close() override;

    const kxconv::TChannelList& Channels() const { return channels_; }
    const TKXFileInfo& FileInfo() const { return FFileInfo; }
    int ExitCode() const { return exitCode_; }

    // Handlers, public so the tests can press what a user presses.
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    // Stops a running export: its file goes, an existing one stays.
    void btnCancelClick();
    void tbtnMoveUpClick();
    void tbtnMoveDownClick();
    void ToolButton5Click();
    void ToolButton6Click();
    void ToolButton7Click();  // delete the chosen preset
    void ToolButton8Click();  // rename the chosen preset
    void Timer1Timer();
    void DropChannel(int target);
    // One file loads; several convert, each to its own file beside it, with
    // the form's options (the batch of the command line), a line each in
    // the status line.
    void LoadDroppedFiles(const QStringList& files);
    void ConvertFiles(const QStringList& files);
    // Loads the file named in the source field, reporting a failure.
    void LoadTypedFile();
    bool Exporting() const { return exporting_; }

protected:
    enum class Message { Error, Info, Warning };
    // Shows a message box (or, headless, writes to standard error).
    virtual void ShowMessage(Message kind, const QString& text);
    void ShowError(const std::exception& error);
    // Runs what a control asks for; a failure is shown (ShowError) and
    // answered false. The one place a user's action meets an exception.
    template <typename Action>
    bool Run(Action&& action) {
        try {
            action();
            return true;
        } catch (const std::exception& e) {
            ShowError(e);
            return false;
        }
    }
    // Asks a yes/no question; a name (empty when the user cancels).
    virtual bool Confirm(const QString& question);
    virtual QString AskName(const QString& question, const QString& initial);
    // Converts one file of a batch: by a copy of this program.
    virtual kxconv::TJobRunner BatchRunner(const kxconv::TBatch& batch);

    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // A close during an export cancels the export first.
    void closeEvent(QCloseEvent* event) override;
    // Drops on the two file-name fields, Enter in the source field.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildForm();
    void ReleaseDataFile();
    // Opens name and fills the form from it; throws on failure, with the
    // form emptied.
    void OpenDataFile(const QString& name);
    // The file information of the open recording.
    void ShowFileInfo(const QString& name);
    void FillChannelList();
    void RefreshChannelView();
    void ListView2Change();
    void cbChannelPresetChange();
    // Enables each control that can act now: a file is loaded, a channel is
    // selected, a preset name is given, no export runs.
    void UpdateControls();
    bool FileLoaded() const { return !loadedFile_.isEmpty(); }
    void CreateDialogs();
    void HideCompletion(QFileDialog* dialog);
    // Fills the preset box anew and shows the stored preset of that name.
    void SelectPreset(const QString& name);
    void ExportToCsv();
    // Shows the selected channel's curve in the plot, for its present width.
    void UpdatePreview();
    // The progress bar at a share of the work: percent and the time left,
    // estimated from the time so far.
    void ShowProgress(double done);
    void OpenExportFile();
    void ProcessMessages();

    KXDataReaderLib::IKXReader& reader_;
    int32_t FKXVersion = 0;
    TKXFileInfo FFileInfo{};
    // The recording the library has open: an export must not replace it.
    QString loadedFile_;
    std::vector<std::string> arguments_;
    bool headless_;
    int exitCode_ = 0;
    // What the command line asked for beyond the form's controls.
    kxconv::TExportOptions options_;
    bool exporting_ = false;
    bool cancelRequested_ = false;
    bool closeAfterExport_ = false;
    QElapsedTimer progressClock_;
    kxconv::TChannelList channels_;
    kxconv::TRegistry registry_;
    // -Salvage: a damaged recording loads as far as it can be read.
    bool salvage_ = false;
    // The repair the library has open instead of a damaged recording.
    std::unique_ptr<kxconv::TSalvagedSource> salvaged_;

    QLineEdit* LabeledEdit1 = nullptr;
    QPushButton* Button1 = nullptr;
    QTreeWidget* ListView1 = nullptr;
    QToolButton* tbtnMoveUp = nullptr;
    QToolButton* tbtnMoveDown = nullptr;
    QComboBox* cbChannelPreset = nullptr;
    QToolButton* ToolButton5 = nullptr;
    QToolButton* ToolButton6 = nullptr;
    QToolButton* ToolButton7 = nullptr;
    QToolButton* ToolButton8 = nullptr;
    TChannelListView* ListView2 = nullptr;
    class TPreviewPlot* Preview1 = nullptr;
    QLineEdit* LabeledEdit2 = nullptr;
    QPushButton* Button2 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    // How the last export ended: written (where, how big, how long) or
    // cancelled (and whether an older file stayed).
    QLabel* StatusLabel = nullptr;
    bool targetExisted_ = false;
    // What the export's layout means for its reader (rows that mix times).
    QString exportHint_;
    QPushButton* Button4 = nullptr;
    QComboBox* cbFormat = nullptr;
    kxconv::TExportFormat ChosenFormat() const;
    // Shows the CSV's options only while CSV is chosen.
    void ShowFormatOptions();
    QLabel* Label1 = nullptr;
    QLabel* DecimalLabel = nullptr;
    QComboBox* cbSeperator = nullptr;
    QLineEdit* edDecimal = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    QCheckBox* cbReduced = nullptr;
    QSpinBox* seReducedLevel = nullptr;
    // The block statistics level the form asks for (kxconv::kFinestLevel for
    // "each block").
    int FormReducedLevel() const;
    QPushButton* Button3 = nullptr;
    // Opens the loaded recording in kxdview, found beside this program.
    QPushButton* btnView = nullptr;
    void ViewRecording();
    QString ViewerProgram() const;
    QPushButton* btnCancel = nullptr;
    QFileDialog* OpenDialog1 = nullptr;
    QFileDialog* SaveDialog1 = nullptr;
    QTimer* Timer1 = nullptr;
};

// The application title, also the window caption.
extern const char* const kApplicationTitle;
