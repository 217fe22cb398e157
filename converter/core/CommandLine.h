#pragma once
// The command line: -Source <data file>, -Dest <CSV file>, -OpenExport,
// -Export; a switch starts with "-" or "/" and its name is compared without
// regard to case.

#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace kxconv {

// A switch with a value: -Name:value, -Namevalue, or -Name followed by a
// parameter that does not start with "-" or "/" (else an empty value).
std::optional<std::string> FindSwitchValue(const std::vector<std::string>& args, const std::string& name);
// A switch without value: the whole parameter after "-" or "/" is the name.
bool FindSwitch(const std::vector<std::string>& args, const std::string& name);

// What the start-up step asks of the main window.
class IStartupActions {
public:
    virtual ~IStartupActions() = default;
    virtual void SetSourceName(const std::string& name) = 0;
    // Loads the data file named by SetSourceName, with the controls disabled
    // meanwhile; throws on failure.
    virtual void LoadSourceFile() = 0;
    virtual void SetDestName(const std::string& name) = 0;
    virtual void SetOpenAfterExport(bool open) = 0;
    // Exports; throws on failure.
    virtual void Export() = 0;
    virtual void Close() = 0;
};

// The one-shot start-up step: applies the command line (args without the
// program name). A failure ends it and propagates to the caller.
void ApplyCommandLine(const std::vector<std::string>& args, IStartupActions& window);

extern const char* const kUsage;

// The one line a failed command-line export prints without a display:
// "kxdconverter: <file>: <what>", naming the recording for a library status
// (with the system's reason for a file that cannot be opened, and where the
// full diagnosis of a damaged one is) and the output for a file that cannot
// be written.
std::string HeadlessReport(const std::exception& error, const std::string& source);

}  // namespace kxconv
