#include "Conversion.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "Batch.h"
#include "ChannelPresets.h"
#include "ChildProcess.h"
#include "ConverterErrors.h"
#include "ExportChannels.h"
#include "KXPath.h"
#include "MatExport.h"
#include "NumberFormat.h"
#include "TerminalProgress.h"

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>
#endif

namespace kxconv {

// An absent column separator keeps what the caller put in settings, while the other fields here
// are overwritten even when their switch is absent: combine becomes 1 and threads 0. The decimal
// separator is not copied, so the caller has to set it.
void ApplyExportOptions(TExportSettings& settings, const TExportOptions& options) {
    settings.columnSeparator = options.columnSeparator.value_or(settings.columnSeparator);
    settings.matVersion73 = options.matVersion73;
    settings.matVersion5 = options.matVersion5;
    settings.utf8 = options.utf8;
    settings.rate = options.rate;
    settings.method = options.method;
    settings.reducedLevel = options.reducedLevel;
    settings.combine = options.combine.value_or(1);
    settings.from = options.from;
    settings.to = options.to;
    settings.threads = options.threads.value_or(0);
}

// The channel switches are applied in a fixed order, each on the result of the one before: preset,
// then all, then names. The format comes from the switch, or else from the file name in settings.
void ExportWithSwitches(const TExportSettings& settings, const TExportOptions& options, TChannelList& channels,
                        const TRegistry& registry, KXDataReaderLib::IKXReader& reader, const TExportPump& pump,
                        bool noWindow) {
    // Before any note: a format this build lacks is the one thing to say.
    RefuseUnbuiltFormat(options.format.value_or(FormatOf(settings.fileName)), settings.matVersion73);
    RefuseWhatOnlyCsvHolds(settings, options.format.value_or(FormatOf(settings.fileName)));
    if (options.preset) {
        // An empty result means that no stored preset matches; this is reported before the channel
        // list is changed.
        const std::string stored = StoredPresetName(registry, *options.preset);
        if (stored.empty()) throw KXDataReaderLib::EUserMistake("There is no channel preset \"" + *options.preset + "\".");
        LoadChannelPreset(registry, stored, channels, ReadChannelRecords(reader));
    }
    // Coming after the preset, this ticks the channels it left out without moving any.
    if (options.allChannels)
        for (int i = 0; i < channels.Count(); ++i) channels.SetChecked(i, true);
    if (!options.channelNames.empty()) TickNamedChannels(channels, ReadChannelRecords(reader), options.channelNames);
    // Only a selection nobody asked for is worth a note; with a preset, names or all channels the
    // user chose it.
    if (noWindow && !options.allChannels && !options.preset && options.channelNames.empty() && settings.note)
        if (const std::string note = LeftOutNote(channels); !note.empty()) settings.note(note);
    ExportRecording(settings, options.format.value_or(FormatOf(settings.fileName)), channels.Items(),
                    ReadChannelRecords(reader), pump, reader);
}

std::string UsageText(const std::string& program) {
    std::string text = kUsage;
    const std::string own = "kxdconverter";
    // The search resumes behind the inserted text. With "kxdconverter-cli" it skips 16 characters;
    // otherwise it would find the name inside its own replacement and never end.
    for (size_t at = text.find(own); at != std::string::npos; at = text.find(own, at + program.size()))
        text.replace(at, own.size(), program);
    return text;
}

// Returns the exit code when the command is finished here, or nullopt when the caller has to go on
// with args, as for a single file.
std::optional<int> RunProgramCommand(const std::vector<std::string>& args, const char* argv0, const std::string& program,
                                     const char* version) {
    // The whole list is searched before the batch is considered, so a help request after several
    // file names still converts nothing.
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h" || arg == "/?") {
            std::fputs(UsageText(program).c_str(), stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("%s %s\n", program.c_str(), version);
            return 0;
        }
    }
    if (!IsBatch(args)) return std::nullopt;
    // Several files: each converted by a copy of this program, this one only
    // schedules them and reports.
    try {
        TBatch batch = PlanBatch(args, DefaultThreads());
        batch.program = program;
        // The folder is made once here, before any child starts; one that already exists is no
        // error.
        if (const std::optional<std::string> folder = FindSwitchValue(args, "DestDir")) {
            std::error_code error;
            std::filesystem::create_directories(kxd::FsPath(*folder), error);
            if (error) {
                std::fprintf(stderr, "%s: %s: cannot create the folder: %s\n", program.c_str(), folder->c_str(),
                             error.message().c_str());
                return 1;
            }
        }
        TTerminalProgress progress;
        return RunBatch(batch, ChildRunner(OwnExecutable(argv0), batch), stdout, stderr, &progress);
    } catch (const KXDataReaderLib::EUsage& e) {
        // Exit code 2 marks a mistake in the command line, as in Run; other exceptions pass to the
        // caller.
        std::fprintf(stderr, "%s: %s\n", program.c_str(), e.what());
        return 2;
    }
}

// The reader is only borrowed and has to outlive this object, whose destructor still calls it.
TConversion::TConversion(KXDataReaderLib::IKXReader& reader, std::string program)
    : reader_(reader), program_(std::move(program)) {
    KXDataReaderLib::Check(reader_.Init());
}

TConversion::~TConversion() {
    reader_.Close();
    reader_.DeInit();
}

// Returns 0 for success, 2 for a usage mistake and 1 for any other failure or a salvaged recording
// that is not whole.
int TConversion::Run(const std::vector<std::string>& args) {
    try {
        ApplyCommandLine(args, *this);
        // What was lost, in one line, and the status of an export with losses.
        if (salvaged_ && !salvaged_->Whole()) {
            std::fprintf(stderr, "%s: %s: recovered %s\n", program_.c_str(), KXDataReaderLib::ShownName(source_).c_str(),
                         salvaged_->Summary().c_str());
            return 1;
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", HeadlessReport(e, source_, program_).c_str());
        return dynamic_cast<const KXDataReaderLib::EUsage*>(&e) != nullptr ? 2 : 1;
    }
}

// The old state is cleared first and loaded_ is set only once the reader has opened the file, so
// after a failed load Export finds no recording to convert.
void TConversion::LoadSourceFile() {
    reader_.Close();
    loaded_.clear();
    channels_.Clear();
    // The reader was closed above, before the salvaged source it may have been reading is
    // released.
    salvaged_.reset();
    if (salvage_) salvaged_ = std::make_unique<TSalvagedSource>(source_);
    // The reader opens the salvaged path if there is one, while loaded_ and the proposed
    // destination keep using the name the user gave.
    const std::u16string name = KXDataReaderLib::WideFileName(salvaged_ ? salvaged_->Path() : source_);
    if (const int32_t status = reader_.Open(name, info_); status != 0)
        throw KXDataReaderLib::EKXError(status, reader_.WhyOpenFailed(name));
    loaded_ = source_;
    channels_.Fill(ReadChannelRecords(reader_));
    // As the window proposes: the recording's name with .csv (a recording
    // on a server's in the working folder).
    const std::string local = KXDataReaderLib::LocalNameOf(source_);
    const size_t slash = local.find_last_of("/\\");
    const size_t dot = local.rfind('.');
    // A dot counts as an extension only behind the last slash: /data/run.kxd gives /data/run.csv,
    // and /data.d/run gives /data.d/run.csv. This replaces any earlier dest_, so a destination of
    // the user's own has to be set after loading.
    dest_ = (dot != std::string::npos && (slash == std::string::npos || dot > slash) ? local.substr(0, dot) : local) + ".csv";
}

void TConversion::Export() {
    if (loaded_.empty())
        throw KXDataReaderLib::EUsage("Name a data file to convert: " + program_ + " run.kxd (--help lists the switches).");
    // The format is settled first because the final file name depends on it; without a switch it
    // follows the extension of dest_.
    const std::string name = ExportFileName(dest_, options_.format.value_or(FormatOf(dest_)));
    // This setting is shared beyond this object, so it is written on each export, with "." when no
    // switch is given; settings takes its copy from it below.
    FormatSettings().DecimalSeparator = options_.decimalSeparator.value_or('.');
    TExportSettings settings;
    settings.fileName = name;
    settings.sourceFileName = loaded_;
    settings.fileInfo = info_;
    settings.columnSeparator = ColumnSeparator(0);
    settings.decimalSeparator = FormatSettings().DecimalSeparator;
    // Runs after the defaults above, so that a separator given as a switch replaces
    // ColumnSeparator(0).
    ApplyExportOptions(settings, options_);
    TTerminalProgress terminal;
    const std::string label = kxd::NameOf(kxd::FsPath(KXDataReaderLib::LocalNameOf(loaded_)).filename());
    std::error_code sizeError;
    const double bytes = double(std::filesystem::file_size(kxd::FsPath(loaded_), sizeError));
    settings.note = [&terminal](const std::string& text) {
        // The progress line is removed first, so the note does not run into it.
        terminal.Clear();
        std::fprintf(stderr, "%s\n", text.c_str());
    };
    // A hint is for a person at a terminal, not for a script or a batch.
    if (terminal.Active())
        settings.hint = [&terminal](const std::string& text) {
            terminal.Clear();
            std::fprintf(stderr, "%s\n", text.c_str());
        };
    // The callback redraws the progress line and returns true each time; the last argument says
    // there is no window, which allows the note on channels left out.
    ExportWithSwitches(settings, options_, channels_, registry_, reader_, [&](double share) {
        terminal.Update(label, share, bytes);
        return true;
    }, true);
    terminal.Clear();
    // The export is complete by now, so a failure to open the file prints a line and leaves the
    // exit code alone.
    if (openAfter_ && !OpenWithDesktop(name))
        std::fprintf(stderr, "No application is set up to open \"%s\".\n", name.c_str());
}

bool OpenWithDesktop(const std::string& file) {
#if defined(_WIN32)
    const auto result = reinterpret_cast<intptr_t>(
        ::ShellExecuteW(nullptr, L"open", kxd::WideName(file).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecute reports success with a value above 32; smaller ones are error codes.
    return result > 32;
#else
    // The file name travels as one argument of its own, and success needs both a started child and
    // exit status 0.
    const TChildResult child = RunChild("/usr/bin/xdg-open", {file});
    return child.started && child.exitStatus == 0;
#endif
}

}  // namespace kxconv
