#include "CommandLine.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "KXReaderBinding.h"

namespace kxconv {

namespace {

bool IsSwitch(const std::string& arg) { return !arg.empty() && (arg[0] == '-' || arg[0] == '/'); }

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
        if (lower(text[i]) != lower(prefix[i])) return false;
    }
    return true;
}

}  // namespace

const char* const kUsage =
    "Usage: kxdconverter [data file] [switches]\n"
    "  -Source:<file>  load this data file\n"
    "  -Dest:<file>    write the CSV to this file\n"
    "  -OpenExport     open the CSV file after the export\n"
    "  -Export         export, then close the program\n"
    "Switches start with - or /; names are not case-sensitive. A value may follow\n"
    "the name directly, after a colon, or as the next parameter.\n";

std::optional<std::string> FindSwitchValue(const std::vector<std::string>& args, const std::string& name) {
    for (size_t i = 0; i < args.size(); ++i) {
        if (!IsSwitch(args[i])) continue;
        const std::string rest = args[i].substr(1);
        if (!StartsWithNoCase(rest, name)) continue;
        if (rest.size() == name.size()) {
            if (i + 1 < args.size() && !IsSwitch(args[i + 1])) return args[i + 1];
            return std::string();
        }
        std::string value = rest.substr(name.size());
        if (value[0] == ':') value.erase(0, 1);
        return value;
    }
    return std::nullopt;
}

bool FindSwitch(const std::vector<std::string>& args, const std::string& name) {
    for (const std::string& arg : args)
        if (IsSwitch(arg) && arg.size() == name.size() + 1 && StartsWithNoCase(arg.substr(1), name)) return true;
    return false;
}

void ApplyCommandLine(const std::vector<std::string>& args, IStartupActions& window) {
    const std::optional<std::string> source = FindSwitchValue(args, "Source");
    if (source) {
        window.SetSourceName(*source);
        window.LoadSourceFile();
    }
    if (const std::optional<std::string> dest = FindSwitchValue(args, "Dest")) window.SetDestName(*dest);
    window.SetOpenAfterExport(FindSwitch(args, "OpenExport"));
    if (FindSwitch(args, "Export")) {
        window.Export();
        window.Close();
    } else if (!source && !args.empty()) {
        window.SetSourceName(args[0]);
        window.LoadSourceFile();
    }
}

namespace {

// Why a file cannot be read, as the system says it.
std::string WhyUnreadable(const std::string& path) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) return "it is a folder";
    errno = 0;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fclose(f);
        return "";
    }
    return std::strerror(errno);
}

}  // namespace

std::string HeadlessReport(const std::exception& error, const std::string& source) {
    const std::string program = "kxdconverter: ";
    if (const auto* file = dynamic_cast<const KXDataReaderLib::EFileError*>(&error))
        return program + file->File() + ": " + file->Reason();
    if (const auto* kx = dynamic_cast<const KXDataReaderLib::EKXError*>(&error)) {
        std::string line = program + source + ": " + KXDataReaderLib::StatusName(kx->Status());
        if (kx->Status() == int32_t(KXDataReaderLib::TKXStatus::kxCannotOpenFile)) {
            const std::string why = WhyUnreadable(source);
            if (!why.empty()) line += ": " + why;
        } else if (kx->Status() == int32_t(KXDataReaderLib::TKXStatus::kxFileCorrupt) ||
                   kx->Status() == int32_t(KXDataReaderLib::TKXStatus::kxError)) {
            line += ": the file is damaged or no recording; kxdinfo \"" + source + "\" tells what is wrong";
        }
        return line;
    }
    return program + source + ": " + error.what();
}

}  // namespace kxconv
