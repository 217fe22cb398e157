/*
 * Reads the command line: it tells switches, their values and data files apart, checks the export
 * switches and carries the result out on a window. The table in Switches() decides what counts as
 * a switch and which ones may take the next parameter as their value, so the lookups agree on
 * every parameter. ReadExportOptions refuses anything it cannot follow by throwing EUsage, and
 * ApplyCommandLine calls it before it loads a file. The report functions at the end turn an
 * exception into one line for the user.
 */
#include <charconv>
#include "CommandLine.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <cmath>
#include <algorithm>
#include <filesystem>

#include "KXPath.h"
#include "KXReaderBinding.h"

namespace kxconv {

// The table behind all parsing here: each entry has the name, whether it takes a value, and
// whether a batch hands that value to each conversion. A new switch needs its entry here, or
// RefuseUnknownSwitches rejects it. One name may begin another, as Dest does DestDir, since
// KnownName prefers the longest.
const std::vector<TSwitchSpec>& Switches() {
    // -Reduced takes its level only after a colon ("-Reduced run.kxd" names a
    // file); a batch hands it on itself, with the level checked.
    static const std::vector<TSwitchSpec> switches = {
        {"Source", true, false},    {"Dest", true, false},      {"DestDir", true, false}, {"OpenExport", false, false},
        {"Export", false, false},   {"Format", true, true},     {"MatVersion", true, true}, {"Channels", true, true},
        {"Separator", true, true},  {"Decimal", true, true},    {"Encoding", true, true}, {"Preset", true, true},
        {"Jobs", true, false},      {"Quiet", false, false},    {"Reduced", false, false}, {"Salvage", false, false},
        {"Rate", true, true},       {"Method", true, true},     {"Combine", true, true},  {"From", true, true},
        {"To", true, true},         {"Threads", true, true},
    };
    return switches;
}

namespace {

constexpr long long kMostCombined = 1'000'000'000;
constexpr int kMostThreads = 256;

std::string FormatSeconds(double t) {
    char text[32];
    // Six significant digits without trailing zeros, so 12.50 shows as 12.5.
    std::snprintf(text, sizeof text, "%g", t);
    return text;
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        // Folds A to Z only and ignores the locale, so switches read the same on every system.
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
        if (lower(text[i]) != lower(prefix[i])) return false;
    }
    return true;
}

// The known switch a parameter's text (after its "-" or "/") starts with,
// the longest one: -DestDir:x is DestDir, not Dest with the value "Dir:x".
std::string KnownName(const std::string& rest) {
    // Stays empty when no switch fits. Without the rule of the longest name, -MatVersion and the
    // like would depend on the order of the table as soon as a shorter name began the same way.
    std::string found;
    for (const TSwitchSpec& s : Switches())
        if (StartsWithNoCase(rest, s.name) && std::string(s.name).size() > found.size()) found = s.name;
    return found;
}

bool IsSwitch(const std::string& arg) {
    if (arg.empty() || (arg[0] != '-' && arg[0] != '/')) return false;
#if defined(_WIN32)
    // Paths do not normally start with a slash here, so every such parameter is a switch.
    return true;
#else
    // /home/me/run.kxd is a file name; /Export is a switch.
    if (arg[0] == '-') return true;
    // A prefix is enough, because a value may follow the name directly, as in /Format:CSV.
    for (const TSwitchSpec& s : Switches())
        if (StartsWithNoCase(arg.substr(1), s.name)) return true;
    return false;
#endif
}

// Whether the switch takes a value, which may be the next parameter.
bool TakesValue(const std::string& arg) {
    // The parameter must be the bare name: -Dest may take the next parameter, while -Dest:out.csv
    // has its value already and leaves the next one to be a data file.
    for (const TSwitchSpec& s : Switches())
        if (s.takesValue && arg.size() == std::string(s.name).size() + 1 && StartsWithNoCase(arg.substr(1), s.name)) return true;
    return false;
}

std::string Lower(std::string text) {
    for (char& c : text) c = c >= 'A' && c <= 'Z' ? char(c + 32) : c;
    return text;
}

// Edits (insert, delete, replace, swap two neighbours) from a to b.
size_t Distance(const std::string& a, const std::string& b) {
    // d[i][j] is the number of edits between the first i characters of a and the first j of b. The
    // first row and column are pure insertions and deletions.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            // Two swapped neighbours cost one edit instead of two: "fromat" is 1 away from
            // "format".
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// Whether a switch parameter names a switch the program knows, in a form it
// takes: a value switch followed by its value or nothing, another one alone
// (-Reduced with its level).
bool Known(const std::string& arg) {
    const std::string rest = arg.substr(1);
    // Accepted apart from the table, as its second dash keeps it from matching Quiet there.
    if (arg == "--quiet") return true;
    const std::string name = KnownName(rest);
    if (name.empty()) return false;
    // -Exports is refused, since Export takes no value and the text is longer than the name.
    // -Reduced with anything behind it passes here; ReadExportOptions checks the level.
    for (const TSwitchSpec& s : Switches())
        if (s.name == name) return s.takesValue || rest.size() == name.size() || name == "Reduced";
    return false;
}

// The first parameter that is neither a switch nor a switch's value.
std::optional<std::string> DataFile(const std::vector<std::string>& args) {
    const std::vector<std::string> files = DataFiles(args);
    return files.empty() ? std::nullopt : std::optional<std::string>(files.front());
}

}  // namespace

// Text for the user only; parsing goes by Switches(). A changed switch, default or limit has to be
// changed here as well.
const char* const kUsage =
    "Usage: kxdconverter [data file] [switches]\n"
    "  -Source:<file>  load this data file\n"
    "  -Dest:<file>    write the export to this file (.csv, .h5/.hdf5 or .mat)\n"
    "  -OpenExport     open the exported file afterwards\n"
    "  -Export         export, then close the program (a data file named on its\n"
    "                  own is loaded first)\n"
    "  -Format:<name>  CSV, HDF5 or MAT, whatever the destination's extension\n"
    "  -MatVersion:<v> 5 or 7.3 (default: MAT 5, which every program reads, where it\n"
    "                  holds the channels, else 7.3)\n"
    "  -Channels:ALL   export every channel; -Channels:<name>,<name> the ones named\n"
    "                  (without it or -Preset: the first six, as the window ticks them)\n"
    "  -Preset:<name>  tick and order the channels as the saved preset does\n"
    "  -Separator:<s>  CSV column separator: TAB, SEMICOLON, COMMA, SPACE or a character\n"
    "  -Decimal:<.|,>  CSV decimal mark\n"
    "  -Encoding:<e>   CSV texts: ANSI (Windows-1252, the default) or UTF8 (with a BOM)\n"
    "  -Rate:<Hz>      CSV: every ticked channel on one time base, a row every 1/Hz s\n"
    "                  (-Method:previous, the last sample at or before the row; linear;\n"
    "                  nearest), empty where a channel has no sample yet or storing\n"
    "                  stopped\n"
    "  -Salvage        export what a cut or damaged recording still holds (exit\n"
    "                  status 1 and a line naming what was lost)\n"
    "  -Reduced[:<l>]  the stored block statistics (min, max, average, RMS per channel)\n"
    "                  instead of the samples, CSV only: each channel's finest blocks,\n"
    "                  or those of the stored level l (0 to 5; each level's blocks\n"
    "                  span several of the level below)\n"
    "  -Combine:<n>    with -Reduced: n blocks in a row (min of the minima, max of\n"
    "                  the maxima, mean of the averages, RMS of the RMS values)\n"
    "  -From:<s> -To:<s>  only the samples from s seconds on / before s seconds\n"
    "                  (-Reduced: the blocks starting there; single values stay)\n"
    "  -Threads:<n>    CSV: format the lines on n threads (default: one a core;\n"
    "                  the bytes are the same with any number)\n"
    "Several files: kxdconverter -Export a.kxd b.kxd ... converts each to its own\n"
    "file (its name with .csv, .h5 or .mat, beside it):\n"
    "  -DestDir:<dir>  write them into this folder instead (created if need be)\n"
    "  -Jobs:<n>       convert n files at a time (default: the number of cores)\n"
    "  --quiet         no line per converted file (failures are still reported)\n"
    "  --version       the program's version\n"
    "Switches start with - or /; names are not case-sensitive. A value may follow\n"
    "the name directly, after a colon, or as the next parameter. A parameter\n"
    "starting with / is a file name unless a switch's name follows the /.\n";

std::vector<std::string> DataFiles(const std::vector<std::string>& args) {
    std::vector<std::string> files;
    for (size_t i = 0; i < args.size(); ++i) {
        // In "-Dest out.csv a.kxd" the file out.csv is skipped as the value of -Dest, so a.kxd is
        // the only data file. A switch that follows is never taken as a value and is looked at in
        // its own turn.
        if (!IsSwitch(args[i])) files.push_back(args[i]);
        else if (TakesValue(args[i]) && i + 1 < args.size() && !IsSwitch(args[i + 1])) ++i;
    }
    return files;
}

// The first parameter that fits wins. No value at all (nullopt) means the switch is absent, while
// an empty string means it was given without a value, which lets callers refuse "-Preset" alone.
std::optional<std::string> FindSwitchValue(const std::vector<std::string>& args, const std::string& name) {
    for (size_t i = 0; i < args.size(); ++i) {
        if (!IsSwitch(args[i])) continue;
        const std::string rest = args[i].substr(1);
        if (!StartsWithNoCase(rest, name)) continue;
        // A longer known switch that starts the same way is that switch.
        if (const std::string known = KnownName(rest); known.size() > name.size()) continue;
        // The bare name takes the next parameter unless that is a switch. A value starting with
        // "-" must therefore be attached, as in -From:-2.
        if (rest.size() == name.size()) {
            if (i + 1 < args.size() && !IsSwitch(args[i + 1])) return args[i + 1];
            return std::string();
        }
        std::string value = rest.substr(name.size());
        // Only one colon is removed, so -Separator:: means the character ":". The value has at
        // least one character here, as the text is longer than the name.
        if (value[0] == ':') value.erase(0, 1);
        return value;
    }
    return std::nullopt;
}

// Fits the bare name only: -Export is found, but neither -Export:x nor -Reduced:2. Switches that
// carry a value are looked up with FindSwitchValue.
bool FindSwitch(const std::vector<std::string>& args, const std::string& name) {
    for (const std::string& arg : args)
        if (IsSwitch(arg) && arg.size() == name.size() + 1 && StartsWithNoCase(arg.substr(1), name)) return true;
    return false;
}

void RefuseUnknownSwitches(const std::vector<std::string>& args) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Data files pass, as do known switches together with the value they take from the next
        // parameter.
        if (!IsSwitch(arg) || Known(arg)) {
            if (IsSwitch(arg) && TakesValue(arg) && i + 1 < args.size() && !IsSwitch(args[i + 1])) ++i;
            continue;
        }
        // The name as typed, up to a value after a colon.
        const std::string typed = arg.substr(arg.rfind('-', 1) == 1 ? 2 : 1);
        // For --Format:CSV the name is "Format": both dashes and the value are dropped, so the
        // comparison below finds distance 0 and suggests -Format.
        const std::string name = typed.substr(0, typed.find(':'));
        std::string closest;
        size_t best = 3;  // three edits or more are no typing slip
        for (const TSwitchSpec& s : Switches())
            if (const size_t d = Distance(Lower(name), Lower(s.name)); d < best) {
                best = d;
                closest = s.name;
            }
        throw KXDataReaderLib::EUsage("Unknown switch \"" + arg + "\"" + (closest.empty() ? "" : "; did you mean -" + closest + "?") +
                                      " (--help lists them)");
    }
}

// Fills in only what the command line gives; an option left empty tells the caller to use its own
// default, as PlanBatch does with the format. Checks that involve two switches come after both
// have been read, so the order on the command line does not matter.
TExportOptions ReadExportOptions(const std::vector<std::string>& args) {
    RefuseUnknownSwitches(args);
    TExportOptions options;
    // The whole value must match apart from letter case. The size test is needed because
    // StartsWithNoCase alone would take "CSVX" for CSV.
    const auto is = [](const std::string& value, const char* name) {
        return value.size() == std::string(name).size() && StartsWithNoCase(value, name);
    };
    if (const std::optional<std::string> name = FindSwitchValue(args, "Format")) {
        if (is(*name, "CSV")) options.format = TExportFormat::Csv;
        else if (is(*name, "HDF5")) options.format = TExportFormat::Hdf5;
        else if (is(*name, "MAT")) options.format = TExportFormat::Mat;
        else throw KXDataReaderLib::EUsage("Unknown format \"" + *name + "\": use CSV, HDF5 or MAT.");
    }
    if (const std::optional<std::string> version = FindSwitchValue(args, "MatVersion")) {
        // Compared as text, so "7" or "5.0" is refused.
        if (*version != "5" && *version != "7.3")
            throw KXDataReaderLib::EUsage("Unknown MAT version \"" + *version + "\": use 5 or 7.3.");
        // Both flags are set from the same value, so exactly one of them is true once a version
        // has been given.
        options.matVersion73 = *version == "7.3";
        options.matVersion5 = *version == "5";
    }
    if (const std::optional<std::string> channels = FindSwitchValue(args, "Channels")) {
        if (is(*channels, "ALL")) {
            options.allChannels = true;
        } else {
            // Names as the channel list shows them, separated by commas.
            for (size_t start = 0; start <= channels->size();) {
                const size_t comma = std::min(channels->find(',', start), channels->size());
                const std::string name = channels->substr(start, comma - start);
                if (name.empty()) throw KXDataReaderLib::EUsage("-Channels needs ALL or channel names separated by commas.");
                options.channelNames.push_back(name);
                start = comma + 1;
            }
        }
    }
    if (const std::optional<std::string> sep = FindSwitchValue(args, "Separator")) {
        // The words are tried before the single character. Line ends are refused because they
        // separate the rows. The size counts bytes, so a character that takes two bytes in UTF-8
        // is refused too.
        if (is(*sep, "TAB")) options.columnSeparator = '\t';
        else if (is(*sep, "SEMICOLON")) options.columnSeparator = ';';
        else if (is(*sep, "COMMA")) options.columnSeparator = ',';
        else if (is(*sep, "SPACE")) options.columnSeparator = ' ';
        else if (sep->size() == 1 && (*sep)[0] != '\r' && (*sep)[0] != '\n') options.columnSeparator = (*sep)[0];
        else throw KXDataReaderLib::EUsage("Unknown separator \"" + *sep + "\": use TAB, SEMICOLON, COMMA, SPACE or one character.");
    }
    if (const std::optional<std::string> decimal = FindSwitchValue(args, "Decimal")) {
        if (*decimal != "." && *decimal != ",")
            throw KXDataReaderLib::EUsage("Unknown decimal mark \"" + *decimal + "\": use . or ,.");
        // The check has left one character, either "." or ",".
        options.decimalSeparator = (*decimal)[0];
    }
    // With no -Decimal the mark is taken as ".", so -Separator:. alone is refused. Equal
    // characters would make 1.5 look like two columns.
    if (options.columnSeparator && *options.columnSeparator == options.decimalSeparator.value_or('.'))
        throw KXDataReaderLib::EUsage(std::string("The column separator is the decimal mark \"") + *options.columnSeparator +
                                      "\": choose another with -Separator or -Decimal.");
    if (const std::optional<std::string> preset = FindSwitchValue(args, "Preset")) {
        if (preset->empty()) throw KXDataReaderLib::EUsage("-Preset needs the name of a channel preset.");
        options.preset = *preset;
    }
    // Goes through all parameters, so the last -Reduced counts, unlike FindSwitchValue, which
    // takes the first.
    for (const std::string& arg : args) {
        // -Reduced, -Reduced:2 (not FindSwitchValue: a following file name is no level).
        if (arg.size() < 8 || (arg[0] != '-' && arg[0] != '/') || !StartsWithNoCase(arg.substr(1), "Reduced")) continue;
        // Eight characters are the dash and the name alone: no level was given, and each channel's
        // finest blocks are meant.
        if (arg.size() == 8) {
            options.reducedLevel = kFinestLevel;
            continue;
        }
        // The colon may be left out: -Reduced:2 and -Reduced2 both give level 2. "-Reduced:"
        // leaves an empty text, which is refused.
        const std::string level = arg[8] == ':' ? arg.substr(9) : arg.substr(8);
        if (level.size() != 1 || level[0] < '0' || level[0] > '5')
            throw KXDataReaderLib::EUsage("Unknown block statistics level \"" + level + "\": use a stored level, 0 to 5.");
        options.reducedLevel = level[0] - '0';
    }
    // Seconds, as the recording's times count them.
    const auto seconds = [&](const char* name) -> std::optional<double> {
        const std::optional<std::string> value = FindSwitchValue(args, name);
        if (!value) return std::nullopt;
        char* end = nullptr;
        const double t = std::strtod(value->c_str(), &end);
        // The end pointer must reach the end of the text, so "12.5s" is refused. An empty text
        // needs its own test, as strtod stops at its end too. Values such as "inf" and "nan" are
        // read by strtod but are no usable time.
        if (value->empty() || end != value->c_str() + value->size() || !std::isfinite(t))
            throw KXDataReaderLib::EUsage("Unknown time \"" + *value + "\" for -" + name + ": give seconds, as 12.5.");
        return t;
    };
    options.from = seconds("From");
    options.to = seconds("To");
    // Tested only when both are given. Equal times are refused as well, because the range includes
    // its start but not its end and would be empty.
    if (options.from && options.to && !(*options.from < *options.to))
        throw KXDataReaderLib::EUsage("-From must lie before -To: nothing lies from " + FormatSeconds(*options.from) + " s to " +
                                      FormatSeconds(*options.to) + " s.");
    if (const std::optional<std::string> combine = FindSwitchValue(args, "Combine")) {
        // Checked after -Reduced has been read above, so it may stand on either side of -Combine.
        if (!options.reducedLevel) throw KXDataReaderLib::EUsage("-Combine joins rows of block statistics: give -Reduced too.");
        const char* end = combine->c_str() + combine->size();
        long long n = 0;
        // from_chars takes no leading blank or plus sign and reports an overflow as an error, so a
        // huge number is refused instead of wrapping around. "at" must reach the end, which
        // rejects "10x".
        const auto [at, error] = std::from_chars(combine->c_str(), end, n);
        if (combine->empty() || at != end || error != std::errc() || n < 1 || n > kMostCombined)
            throw KXDataReaderLib::EUsage("Unknown number of blocks a row \"" + *combine + "\": use 1 to " +
                                          std::to_string(kMostCombined) + ".");
        options.combine = n;
    }
    if (const std::optional<std::string> threads = FindSwitchValue(args, "Threads")) {
        const char* end = threads->c_str() + threads->size();
        int n = 0;
        // The same strict reading as for -Combine: the text must be a whole number within the
        // limits.
        const auto [at, error] = std::from_chars(threads->c_str(), end, n);
        if (threads->empty() || at != end || error != std::errc() || n < 1 || n > kMostThreads)
            throw KXDataReaderLib::EUsage("Unknown number of threads \"" + *threads + "\": use 1 to " +
                                          std::to_string(kMostThreads) + ".");
        options.threads = n;
    }
    if (const std::optional<std::string> rate = FindSwitchValue(args, "Rate")) {
        char* end = nullptr;
        const double hz = std::strtod(rate->c_str(), &end);
        // Written as !(hz > 0) so that a NaN, for which every comparison is false, is refused
        // along with zero and negative rates.
        if (rate->empty() || end != rate->c_str() + rate->size() || !(hz > 0) || !std::isfinite(hz))
            throw KXDataReaderLib::EUsage("Unknown rate \"" + *rate + "\": give the rows a second of the time base, a number above 0.");
        options.rate = hz;
    }
    if (const std::optional<std::string> method = FindSwitchValue(args, "Method")) {
        // Refused rather than ignored, so that nobody takes the samples for interpolated when no
        // time base was asked for.
        if (!options.rate) throw KXDataReaderLib::EUsage("-Method chooses how -Rate fills its rows: give -Rate too.");
        if (is(*method, "previous")) options.method = "previous";
        else if (is(*method, "linear")) options.method = "linear";
        else if (is(*method, "nearest")) options.method = "nearest";
        else throw KXDataReaderLib::EUsage("Unknown method \"" + *method + "\": use previous, linear or nearest.");
    }
    if (options.rate && options.reducedLevel)
        throw KXDataReaderLib::EUsage("-Rate puts samples on a time base, -Reduced writes block statistics: choose one.");
    if (const std::optional<std::string> encoding = FindSwitchValue(args, "Encoding")) {
        // ANSI is accepted but sets nothing, as it is the default.
        if (is(*encoding, "UTF8") || is(*encoding, "UTF-8")) options.utf8 = true;
        else if (!is(*encoding, "ANSI")) throw KXDataReaderLib::EUsage("Unknown encoding \"" + *encoding + "\": use ANSI or UTF8.");
    }
    return options;
}

// The order of the calls matters: salvaging is switched on before the load it affects, the
// destination and options are in place before the export, and closing comes last.
void ApplyCommandLine(const std::vector<std::string>& args, IStartupActions& window) {
    // A switch the program cannot follow stops it before anything is loaded.
    const TExportOptions options = ReadExportOptions(args);
    const bool exporting = FindSwitch(args, "Export");
    // A file given with -Source takes precedence; a file named on its own is then not looked for.
    std::optional<std::string> source = FindSwitchValue(args, "Source");
    // "kxdconverter run.kxd -Export" exports run.kxd: with -Export a data file
    // named on its own is loaded first; without it the first parameter is.
    const bool lone = !source && exporting && DataFile(args).has_value();
    if (lone) source = DataFile(args);
    // A damaged recording is loaded as far as it can be read.
    if (FindSwitch(args, "Salvage")) window.SetSalvage(true);
    if (source) {
        window.SetSourceName(*source);
        window.LoadSourceFile();
    }
    if (const std::optional<std::string> dest = FindSwitchValue(args, "Dest")) window.SetDestName(*dest);
    window.SetOpenAfterExport(FindSwitch(args, "OpenExport"));
    if (options.Any()) window.SetExportOptions(options);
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
    // Asked first, since on some systems a folder can be opened for reading and would seem
    // readable.
    if (std::filesystem::is_directory(kxd::FsPath(path), error)) return "it is a folder";
    // Cleared so that an error left by an earlier call is not reported as the reason.
    errno = 0;
    if (std::FILE* f = kxd::OpenFile(path, "rb")) {
        std::fclose(f);
        // The file opens after all, so there is no reason to add, and the caller leaves the line
        // as it is.
        return "";
    }
    return std::strerror(errno);
}

}  // namespace

// Picks the wording by the type of the exception, from the special cases to the plain message. The
// name as given is used to look at the file, and its shown form goes into the text.
std::string FailureReport(const std::exception& error, const std::string& given) {
    // A command line it cannot follow is about no file.
    if (dynamic_cast<const KXDataReaderLib::EUsage*>(&error) != nullptr) return error.what();
    if (const auto* file = dynamic_cast<const KXDataReaderLib::EFileError*>(&error)) return file->File() + ": " + file->Reason();
    const std::string source = KXDataReaderLib::ShownName(given);
    if (const auto* kx = dynamic_cast<const KXDataReaderLib::EKXError*>(&error)) {
        std::string line = source + ": " + KXDataReaderLib::StatusName(kx->Status());
        // Only this status is explained by trying the file again: for a missing file the line
        // reads name, status, then the system's reason.
        if (kx->Status() == int32_t(KXDataReaderLib::TKXStatus::kxCannotOpenFile)) {
            // A server says why itself; a file the system does.
            const std::string why = KXDataReaderLib::IsUrl(given) ? kx->Reason() : WhyUnreadable(given);
            if (!why.empty()) line += ": " + why;
        } else if (!kx->Reason().empty()) {
            line += ": " + kx->Reason() + "; kxdinfo \"" + source + "\" tells more";
        } else if (kx->Status() == int32_t(KXDataReaderLib::TKXStatus::kxFileCorrupt) ||
                   kx->Status() == int32_t(KXDataReaderLib::TKXStatus::kxError)) {
            // These two statuses say little by themselves, so a hint is added when the library
            // gave no reason. Other statuses without a reason stand alone.
            line += ": the file is damaged or no recording; kxdinfo \"" + source + "\" tells what is wrong";
        }
        return line;
    }
    return source + ": " + error.what();
}

std::string HeadlessReport(const std::exception& error, const std::string& source, const std::string& program) {
    // The program's name in front tells whose message it is when several programs write to one
    // log.
    return program + ": " + FailureReport(error, source);
}

}  // namespace kxconv
