#pragma once
// The command line: -Source <data file>, -Dest <CSV file>, -OpenExport,
// -Export, -Format <CSV|HDF5|MAT>, -MatVersion <5|7.3>, -Channels ALL,
// -Channels <ALL|name,name,...>, -Separator <TAB|SEMICOLON|COMMA|SPACE|char>, -Decimal <.|,>,
// -Encoding <ANSI|UTF8>, -Preset <name>, -Reduced[:level]; a switch starts with
// "-" or "/" and its name is compared without regard to case. Where file
// names start with "/" (not on Windows), "/" starts a switch only when a
// known switch's name follows it.

#include <exception>
#include <optional>

#include "ExportChannels.h"
#include <string>
#include <vector>

namespace kxconv {

// Every switch the program knows, the one list the parser, the batch and the
// help agree on.
struct TSwitchSpec {
    const char* name;
    bool takesValue;  // a value may follow as the next parameter
    bool perFile;     // handed on to each file's conversion in a batch
};
const std::vector<TSwitchSpec>& Switches();

// Throws EUsage for a switch the program does not know (a misspelt one
// would otherwise be ignored), naming the closest known switch where one is
// near. ReadExportOptions does this first.
void RefuseUnknownSwitches(const std::vector<std::string>& args);

// A switch with a value: -Name:value, -Namevalue, or -Name followed by a
// parameter that does not start with "-" or "/" (else an empty value).
std::optional<std::string> FindSwitchValue(const std::vector<std::string>& args, const std::string& name);
// A switch without value: the whole parameter after "-" or "/" is the name.
bool FindSwitch(const std::vector<std::string>& args, const std::string& name);
// The parameters that are neither switches nor switches' values: data files
// named on their own, in order.
std::vector<std::string> DataFiles(const std::vector<std::string>& args);

// What the start-up step asks of the main window.
class IStartupActions {
public:
    virtual ~IStartupActions() = default;
    virtual void SetSourceName(const std::string& name) = 0;
    // With -Salvage, before the source is loaded: load what a damaged one
    // still holds.
    virtual void SetSalvage(bool) {}
    // Loads the data file named by SetSourceName, with the controls disabled
    // meanwhile; throws on failure.
    virtual void LoadSourceFile() = 0;
    virtual void SetDestName(const std::string& name) = 0;
    virtual void SetOpenAfterExport(bool open) = 0;
    // What the export switches ask for; only called when one is given.
    virtual void SetExportOptions(const struct TExportOptions& options) = 0;
    // Exports; throws on failure.
    virtual void Export() = 0;
    virtual void Close() = 0;
};

// The export switches.
struct TExportOptions {
    std::optional<TExportFormat> format;  // instead of the destination's extension
    bool matVersion73 = false;
    bool matVersion5 = false;
    std::optional<char> columnSeparator;
    std::optional<char> decimalSeparator;
    bool utf8 = false;         // CSV texts as UTF-8 with a byte-order mark
    bool allChannels = false;  // every channel ticked
    std::vector<std::string> channelNames;  // these ticked, in this order, the others not
    std::optional<std::string> preset;  // ticks and order from this saved preset
    // Block statistics instead of samples: a stored level (0 to 5), or
    // kFinestLevel for the finest each channel stores; rows combining this
    // many blocks each.
    std::optional<int> reducedLevel;
    std::optional<int64_t> combine;
    // Only the samples with from <= time < to, in seconds.
    std::optional<double> from, to;
    // Every ticked channel on one time base of this many rows a second, the
    // value at each row by method (previous, linear or nearest).
    std::optional<double> rate;
    std::string method = "previous";
    // Threads the CSV's lines are formatted on.
    std::optional<int> threads;
    bool Any() const {
        return format || matVersion73 || matVersion5 || columnSeparator || decimalSeparator || utf8 || allChannels ||
               !channelNames.empty() || preset || reducedLevel || rate || from || to || threads;
    }
};

// Reads the export switches; throws EUsage for a value it does not know, and
// for a column separator equal to the decimal mark.
TExportOptions ReadExportOptions(const std::vector<std::string>& args);

// The one-shot start-up step: applies the command line (args without the
// program name). A failure ends it and propagates to the caller. With
// -Export and no -Source, a data file named on its own is loaded first.
void ApplyCommandLine(const std::vector<std::string>& args, IStartupActions& window);

extern const char* const kUsage;

// The one line a failed command-line export prints without a display:
// "kxdconverter: <file>: <what>", naming the recording for a library status
// (with the system's reason for a file that cannot be opened, and where the
// full diagnosis of a damaged one is) and the output for a file that cannot
// be written.
std::string HeadlessReport(const std::exception& error, const std::string& source,
                           const std::string& program = "kxdconverter");
// The same without the program's name: what the window's error box says.
std::string FailureReport(const std::exception& error, const std::string& source);

}  // namespace kxconv
