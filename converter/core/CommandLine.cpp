#include "CommandLine.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "KXReaderBinding.h"

namespace kxconv {

namespace {

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
        if (lower(text[i]) != lower(prefix[i])) return false;
    }
    return true;
}

constexpr const char* kSwitches[] = {"Source", "Dest", "OpenExport", "Export", "Format", "MatVersion"};

bool IsSwitch(const std::string& arg) {
    if (arg.empty() || (arg[0] != '-' && arg[0] != '/')) return false;
#if defined(_WIN32)
    return true;
#else
    // /home/me/run.kxd is a file name; /Export is a switch.
    if (arg[0] == '-') return true;
    for (const char* name : kSwitches)
        if (StartsWithNoCase(arg.substr(1), name)) return true;
    return false;
#endif
}

// Whether the switch takes a value, which may be the next parameter.
bool TakesValue(const std::string& arg) {
    for (const char* name : {"Source", "Dest", "Format", "MatVersion"})
        if (arg.size() == std::string(name).size() + 1 && StartsWithNoCase(arg.substr(1), name)) return true;
    return false;
}

// The first parameter that is neither a switch nor a switch's value.
std::optional<std::string> DataFile(const std::vector<std::string>& args) {
    for (size_t i = 0; i < args.size(); ++i) {
        if (!IsSwitch(args[i])) return args[i];
        if (TakesValue(args[i]) && i + 1 < args.size() && !IsSwitch(args[i + 1])) ++i;
    }
    return std::nullopt;
}

}  // namespace

const char* const kUsage =
    "Usage: kxdconverter [data file] [switches]\n"
    "  -Source:<file>  load this data file\n"
    "  -Dest:<file>    write the export to this file (.csv, .h5/.hdf5 or .mat)\n"
    "  -OpenExport     open the exported file afterwards\n"
    "  -Export         export, then close the program (a data file named on its\n"
    "                  own is loaded first)\n"
    "  -Format:<name>  CSV, HDF5 or MAT, whatever the destination's extension\n"
    "  -MatVersion:7.3 write MAT 7.3 even where MAT 5 would do\n"
    "Switches start with - or /; names are not case-sensitive. A value may follow\n"
    "the name directly, after a colon, or as the next parameter. A parameter\n"
    "starting with / is a file name unless a switch's name follows the /.\n";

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
    const bool exporting = FindSwitch(args, "Export");
    std::optional<std::string> source = FindSwitchValue(args, "Source");
    // "kxdconverter run.kxd -Export" exports run.kxd: with -Export a data file
    // named on its own is loaded first; without it the first parameter is.
    const bool lone = !source && exporting && DataFile(args).has_value();
    if (lone) source = DataFile(args);
    if (source) {
        window.SetSourceName(*source);
        window.LoadSourceFile();
    }
    if (const std::optional<std::string> dest = FindSwitchValue(args, "Dest")) window.SetDestName(*dest);
    window.SetOpenAfterExport(FindSwitch(args, "OpenExport"));
    std::optional<TExportFormat> format;
    if (const std::optional<std::string> name = FindSwitchValue(args, "Format")) {
        if (StartsWithNoCase(*name, "CSV") && name->size() == 3) format = TExportFormat::Csv;
        else if (StartsWithNoCase(*name, "HDF5") && name->size() == 4) format = TExportFormat::Hdf5;
        else if (StartsWithNoCase(*name, "MAT") && name->size() == 3) format = TExportFormat::Mat;
        else throw KXDataReaderLib::EUserMistake("Unknown format \"" + *name + "\": use CSV, HDF5 or MAT.");
    }
    bool mat73 = false;
    if (const std::optional<std::string> version = FindSwitchValue(args, "MatVersion")) {
        if (*version != "5" && *version != "7.3")
            throw KXDataReaderLib::EUserMistake("Unknown MAT version \"" + *version + "\": use 5 or 7.3.");
        mat73 = *version == "7.3";
    }
    if (format || mat73) window.SetExportFormat(format, mat73);
    if (exporting) {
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
