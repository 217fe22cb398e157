#pragma once
// Converting from the command line. Both programs share it: kxdconverter
// (the window, which converts without being shown for -Export) and
// kxdconvert (no window and no toolkit: for servers and Windows consoles).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChannelList.h"
#include "CommandLine.h"
#include "CsvExport.h"
#include "KXReaderBinding.h"
#include "Registry.h"
#include "SalvagedSource.h"

namespace kxconv {

// What the command line's switches set of an export beyond the form's (or
// the defaults') separator, decimal mark and block statistics.
void ApplyExportOptions(TExportSettings& settings, const TExportOptions& options);

// The end of every command-line export, with or without a window: ticks what
// the switches ask for (a preset's channels, every channel, the named ones),
// then exports settings.fileName. Without a window (noWindow) nobody sees
// which channels the default ticks left out, so a note names them.
void ExportWithSwitches(const TExportSettings& settings, const TExportOptions& options, TChannelList& channels,
                        const TRegistry& registry, KXDataReaderLib::IKXReader& reader, const TExportPump& pump,
                        bool noWindow);

// What happens before a window or a conversion: --help, --version and a batch
// of files, each converted by a copy of this program. The exit status when
// the command line was one of those, else nothing.
std::optional<int> RunProgramCommand(const std::vector<std::string>& args, const char* argv0, const std::string& program,
                                     const char* version);

// The usage text with the program's own name.
std::string UsageText(const std::string& program);

// kxdconvert's conversion: the command line's steps on a reader alone,
// messages on standard error, the progress on a terminal.
class TConversion final : public IStartupActions {
public:
    TConversion(KXDataReaderLib::IKXReader& reader, std::string program);
    ~TConversion() override;
    TConversion(const TConversion&) = delete;
    TConversion& operator=(const TConversion&) = delete;

    // Applies the command line (with -Export); the exit status.
    int Run(const std::vector<std::string>& args);

    void SetSourceName(const std::string& name) override { source_ = name; }
    void SetSalvage(bool salvage) override { salvage_ = salvage; }
    void LoadSourceFile() override;
    void SetDestName(const std::string& name) override { dest_ = name; }
    void SetOpenAfterExport(bool open) override { openAfter_ = open; }
    void SetExportOptions(const TExportOptions& options) override { options_ = options; }
    void Export() override;
    void Close() override {}

private:
    KXDataReaderLib::IKXReader& reader_;
    std::string program_;
    std::string source_, loaded_, dest_;
    bool openAfter_ = false;
    TExportOptions options_;
    TKXFileInfo info_{};
    TChannelList channels_;
    TRegistry registry_;
    bool salvage_ = false;
    std::unique_ptr<TSalvagedSource> salvaged_;
};

// Opens a file with the program the desktop associates with it; false when
// none could be started.
bool OpenWithDesktop(const std::string& file);

}  // namespace kxconv
