#pragma once
// kxdview's window: the channel list with a filter, the plot, the readout at
// the pointer, the cursors' statistics, and the exports of what is shown.

#include <QMainWindow>
#include <memory>
#include <optional>
#include <string>

#include "PlotWidget.h"
#include "ViewRange.h"
#include "ViewWorker.h"
#include "api/KXRecording.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProcess;

namespace kxview {

class TViewerWindow final : public QMainWindow {
    Q_OBJECT
public:
    TViewerWindow();
    ~TViewerWindow() override;

    // Opens a recording; throws CKXFailure (the window keeps what it showed).
    void OpenFile(const QString& file);
    // What the tests drive.
    TPlotWidget* Plot() { return plot_; }
    TViewRange& Range() { return range_; }
    QListWidget* ChannelList() { return list_; }
    // The readout at a time, as the window shows it: per shown channel its
    // nearest sample's value and time.
    QString ReadoutAt(double time);
    // Exports the shown channels over the cursors' range (or the view) by
    // kxdconvert; returns its arguments, runs it unless dryRun.
    QStringList ExportRange(const QString& target, bool dryRun = false);
    // True when the shown data are those of the newest request.
    bool Settled() const { return settled_; }
    // The kxdconvert that exports run: by default the one installed beside
    // this program, else the one on the path.
    void SetConverter(const QString& program) { converter_ = program; }
    QProcess* ExportProcess() { return export_; }

private:
    void Request();
    void RequestCursors();
    void ShowView(TViewResult result);
    void ShowCursors(TCursorResult result);
    void FillList();
    void ChooseExport();
    void SavePicture();
    std::vector<int32_t> ShownChannels() const;

    kxd::CKXRecording recording_;  // the window's own: names, readout
    std::unique_ptr<CViewWorker> worker_;
    QString file_;
    TViewRange range_;
    TPlotWidget* plot_ = nullptr;
    QListWidget* list_ = nullptr;
    QLineEdit* filter_ = nullptr;
    QCheckBox* oneLane_ = nullptr;
    QLabel* readout_ = nullptr;
    QLabel* cursors_ = nullptr;
    QLabel* status_ = nullptr;
    QProcess* export_ = nullptr;
    QString converter_;
    uint64_t generation_ = 0, cursorGeneration_ = 0;
    bool settled_ = true;
};

}  // namespace kxview
