/*
 * Checks how the converter turns its start arguments into calls on the window, registers its file
 * menu entries, words a failure when there is no display, and converts file names. The command
 * line tests pass an argument list to ApplyCommandLine together with a fresh Recorder, which takes
 * the window's place and writes the calls into one string, so a single comparison covers the
 * calls, their values and their order. A usage error must leave that string empty. The menu tests
 * differ between Windows and other systems, and the larger tests run from tables, where a new case
 * is a new row.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "Batch.h"
#include "CommandLine.h"
#include "ContextMenu.h"
#include "KXReaderBinding.h"
#include "Registry.h"
#include "TempDir.h"

using namespace kxconv;

namespace {

// Records what the start-up step asks of the window.
class Recorder : public IStartupActions {
public:
    void SetSourceName(const std::string& name) override { log += "source=" + name + ";"; }
    void LoadSourceFile() override {
        // Logged before the throw, so a failed load still shows in the log and can be told from a
        // load that was not asked for.
        log += "load;";
        if (failLoad) throw std::runtime_error("kxCannotOpenFile");
    }
    void SetDestName(const std::string& name) override { log += "dest=" + name + ";"; }
    // A call with false leaves no trace, so the expected strings cannot show whether it was made.
    void SetOpenAfterExport(bool open) override { log += open ? "open;" : ""; }
    void SetExportOptions(const TExportOptions& o) override {
        const auto& f = o.format;
        // The parts come in this fixed order whatever the order of the switches. An unset option
        // adds nothing, except the format, which then prints as "-": -MatVersion 7.3 without
        // -Format gives "format=-,7.3;". The check for an unset format has to come first, because
        // the later ones read its value.
        log += "format=" + std::string(!f ? "-" : *f == TExportFormat::Csv ? "CSV" : *f == TExportFormat::Hdf5 ? "HDF5" : "MAT") +
               (o.matVersion73 ? ",7.3" : "") + (o.columnSeparator ? ",sep=" + std::string(1, *o.columnSeparator) : "") +
               (o.decimalSeparator ? ",dec=" + std::string(1, *o.decimalSeparator) : "") + (o.utf8 ? ",utf8" : "") +
               (o.allChannels ? ",all" : "") + (o.preset ? ",preset=" + *o.preset : "") +
               (o.reducedLevel ? ",reduced=" + std::to_string(*o.reducedLevel) : "") +
               (o.combine ? ",combine=" + std::to_string(*o.combine) : "") +
               (o.threads ? ",threads=" + std::to_string(*o.threads) : "") + ";";
    }
    void Export() override { log += "export;"; }
    void Close() override { log += "close;"; }
    // Entries end in a semicolon and stand in call order, so a missing, repeated or misplaced call
    // changes the string.
    std::string log;
    bool failLoad = false;
};

}  // namespace

// Where a source and -Export are both given, the source is named and loaded before the destination
// and options are set, and the export and close come last, wherever the switches stand: "-Dest
// o.csv run.kxd -Export" still loads run.kxd first.
TEST(CommandLine, SwitchesAndTheirValueForms) {
    struct Case {
        std::vector<std::string> args;
        std::string log;
    };
    // A value may follow a colon, follow the switch's name directly, or be the next argument. An
    // argument that is itself a switch is not taken as the value, so "-Source -Export" sets an
    // empty name and keeps the export. No arguments means no calls, and -Export alone exports
    // without a load.
    const Case cases[] = {
        {{"-Source:/data/run 1.kxd", "-Export"}, "source=/data/run 1.kxd;load;export;close;"},
        {{"-Source:/d/a.kxd", "-Dest:/out/x.csv", "-Export"}, "source=/d/a.kxd;load;dest=/out/x.csv;export;close;"},
        {{"/source:x.kxd"}, "source=x.kxd;load;"},
        {{"-SOURCEx.kxd", "/EXPORT"}, "source=x.kxd;load;export;close;"},
        {{"-Source", "x.kxd", "-OpenExport", "-Export"}, "source=x.kxd;load;open;export;close;"},
        {{"-Source", "-Export"}, "source=;load;export;close;"},
        {{"-Dest:o.csv"}, "dest=o.csv;source=-Dest:o.csv;load;"},
        {{}, ""},
        // A data file on its own with -Export is loaded, then exported.
        {{"run.kxd", "-Export"}, "source=run.kxd;load;export;close;"},
        {{"-Dest", "o.csv", "run.kxd", "-Export"}, "source=run.kxd;load;dest=o.csv;export;close;"},
        {{"-Export"}, "export;close;"},
        // The format by name, and MAT 7.3 on request.
        {{"-Source:r.kxd", "-Dest:r.out", "-Format:hdf5", "-Export"}, "source=r.kxd;load;dest=r.out;format=HDF5;export;close;"},
        {{"-Source:r.kxd", "-Dest:r.mat", "-MatVersion", "7.3", "-Export"}, "source=r.kxd;load;dest=r.mat;format=-,7.3;export;close;"},
#if !defined(_WIN32)
        // A path is no switch: only a known switch's name makes "/" one (on
        // Windows "/" always starts one, and an unknown one is refused).
        {{"/data/run.kxd"}, "source=/data/run.kxd;load;"},
        {{"-Source", "/home/me/run.kxd", "-Export"}, "source=/home/me/run.kxd;load;export;close;"},
        {{"/home/me/run.kxd", "/export"}, "source=/home/me/run.kxd;load;export;close;"},
        {{"-Source:r.kxd", "-Dest", "/tmp/out.csv", "-Export"}, "source=r.kxd;load;dest=/tmp/out.csv;export;close;"},
#endif
    };
    for (const Case& c : cases) {
        Recorder r;
        ApplyCommandLine(c.args, r);
        // The row without arguments has no args[0] to read, hence the substitute label.
        EXPECT_EQ(r.log, c.log) << (c.args.empty() ? "(none)" : c.args[0]);
    }
}

// A misspelt switch would silently change the output: it stops the program
// (single and batch starts alike) before anything is loaded, naming the
// switch it probably meant.
TEST(CommandLine, UnknownSwitchesAreUsageErrors) {
    // The message quotes the argument as typed, value included, but suggests the switch in its own
    // spelling. "-Frobnicate" resembles no known switch and gets no suggestion. "--quite" stands
    // behind two file names, so the check has to cover the whole list.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"-Source:r.kxd", "-Seperator:SEMICOLON", "-Export"},
         "Unknown switch \"-Seperator:SEMICOLON\"; did you mean -Separator? (--help lists them)"},
        {{"-Source:r.kxd", "-Channel:ALL", "-Export"}, "Unknown switch \"-Channel:ALL\"; did you mean -Channels? (--help lists them)"},
        {{"-Exporter", "-Source:y.kxd"}, "Unknown switch \"-Exporter\"; did you mean -Export? (--help lists them)"},
#if defined(_WIN32)
        {{"r.kxd", "/EXPROT"}, "Unknown switch \"/EXPROT\"; did you mean -Export? (--help lists them)"},
#endif
        {{"-Frobnicate", "r.kxd"}, "Unknown switch \"-Frobnicate\" (--help lists them)"},
        {{"-Export", "a.kxd", "b.kxd", "--quite"}, "Unknown switch \"--quite\"; did you mean -Quiet? (--help lists them)"},
    };
    for (const auto& c : cases) {
        Recorder r;
        try {
            ApplyCommandLine(c.args, r);
            ADD_FAILURE() << c.args[0] << ": no usage error";
        } catch (const KXDataReaderLib::EUsage& e) {
            EXPECT_EQ(e.what(), c.message);
        }
        // The valid -Source in the same row must leave no trace either: the refusal comes before
        // the first call on the window.
        EXPECT_EQ(r.log, "");
        // Rows that count as a batch must be refused by the batch planner as well, so that neither
        // way of starting lets a misspelt switch through.
        if (IsBatch(c.args)) {
            EXPECT_THROW(PlanBatch(c.args, 2), KXDataReaderLib::EUsage);
        }
    }
    // Every form of a known switch passes.
    EXPECT_NO_THROW(RefuseUnknownSwitches({"-Sourcex.kxd", "/dest:y.csv", "-Reduced:2", "-Reduced", "--quiet", "-QUIET",
                                           "-DestDir", "out", "-Jobs:2", "-OpenExport", "-Export", "-Channels", "ALL"}));
}

TEST(CommandLine, AFailedLoadEndsTheStartUpStep) {
    Recorder r;
    r.failLoad = true;
    EXPECT_THROW(ApplyCommandLine({"-Source:x.kxd", "-Dest:y.csv", "-Export"}, r), std::runtime_error);
    // No destination, export or close follows the failed load; the exception reaches the caller
    // with the window still open.
    EXPECT_EQ(r.log, "source=x.kxd;load;");
}

#if defined(_WIN32)
TEST(ContextMenu, ExplorerVerbsInTheRegistry) {
    RegisterContextMenu("C:\\Program Files\\kxd\\kxdconverter.exe");
    RegisterContextMenu("C:\\Program Files\\kxd\\kxdconverter.exe");  // the same keys again
    TRegistry registry;
    const std::string verbs = "Software\\Classes\\.kxd\\shell\\";
    // In a Windows menu the "&" marks the next letter, here C, as the access key.
    EXPECT_EQ(registry.ReadString(verbs + "ConvertCSV", ""), "&Convert to .csv file");
    // The program and the %1 that Explorer replaces with the chosen file are both quoted, because
    // a space in either path would otherwise split it into several arguments.
    EXPECT_EQ(registry.ReadString(verbs + "ConvertCSV\\command", ""),
              "\"C:\\Program Files\\kxd\\kxdconverter.exe\" -Source:\"%1\" -Export");
    EXPECT_EQ(registry.ReadString(verbs + "ConvertCSVOpen\\command", ""),
              "\"C:\\Program Files\\kxd\\kxdconverter.exe\" -Source:\"%1\" -Export -OpenExport");
}
#else
TEST(ContextMenu, DesktopEntriesAndMimeType) {
    kxdtest::TempDir dir;
    // Sends the entries to the temporary directory instead of the user's own data directory; the 1
    // replaces a value that is already set.
    setenv("XDG_DATA_HOME", dir.Path().c_str(), 1);
    RegisterContextMenu("/opt/kxd tools/kxdconverter");
    RegisterContextMenu("/opt/kxd tools/kxdconverter");  // the same files again
    // A file that cannot be opened reads as empty text, so a missing entry fails the searches
    // below.
    const auto read = [](const std::filesystem::path& p) {
        std::ifstream in(p);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const std::filesystem::path data(dir.Path());
    const std::string convert = read(data / "applications" / "kxdconverter-convert.desktop");
    EXPECT_NE(convert.find("Name=Convert to .csv file\n"), std::string::npos);
    // The quotes keep the space in the program's path together. %f stands outside them, as the
    // desktop puts in the one chosen file as part of a single argument.
    EXPECT_NE(convert.find("Exec=\"/opt/kxd tools/kxdconverter\" -Source:%f -Export\n"), std::string::npos);
    EXPECT_NE(convert.find("MimeType=application/x-kxd;"), std::string::npos);
    const std::string open = read(data / "applications" / "kxdconverter-convert-open.desktop");
    EXPECT_NE(open.find("Name=Convert to .csv file (open after)\n"), std::string::npos);
    EXPECT_NE(open.find("-Source:%f -Export -OpenExport\n"), std::string::npos);
    // The desktop entries are offered by MIME type, so the desktop also needs this pattern to
    // recognise a .kxd file by its name.
    EXPECT_NE(read(data / "mime" / "packages" / "kxdconverter-kxd.xml").find("<glob pattern=\"*.kxd\"/>"),
              std::string::npos);
    // The environment belongs to the whole process, so later tests would still see the temporary
    // directory. A failed EXPECT does not return, so this line is reached then too.
    unsetenv("XDG_DATA_HOME");
}
#endif

// Without a display a failed export is one line: the program, the file it is
// about, and what went wrong there.
TEST(HeadlessReport, NamesTheFileTheStatusAndTheReason) {
    kxdtest::TempDir dir;
    // Never created, so the system's reason for this path is ENOENT, as the first row expects.
    const std::string missing = dir.File("missing.kxd");
    const std::string damaged = dir.Write("cut.kxd", kxdtest::Bytes(100, 7));
    using KXDataReaderLib::EKXError;
    // EKXError(2) appears twice with different endings, so the reason has to come from the path:
    // one is missing, the other a folder. An EFileError brings its own path, which takes the place
    // of the source: its row names /ro/out.csv although the damaged recording is passed.
    const struct {
        // An exception_ptr keeps the exception's real type, so one table can hold several classes.
        std::exception_ptr error;
        std::string source, expected;
    } cases[] = {
        {std::make_exception_ptr(EKXError(2)), missing,
         "kxdconverter: " + missing + ": kxCannotOpenFile: " + std::strerror(ENOENT)},
        {std::make_exception_ptr(EKXError(2)), dir.Path(), "kxdconverter: " + dir.Path() + ": kxCannotOpenFile: it is a folder"},
        {std::make_exception_ptr(EKXError(4)), damaged,
         "kxdconverter: " + damaged + ": kxFileCorrupt: the file is damaged or no recording; kxdinfo \"" + damaged +
             "\" tells what is wrong"},
        // The core's reason where the binding could learn it.
        {std::make_exception_ptr(EKXError(1, "stream DBDATA: page 3 at byte 50248 is not that page of this stream")), damaged,
         "kxdconverter: " + damaged + ": kxError: stream DBDATA: page 3 at byte 50248 is not that page of this stream; kxdinfo \"" +
             damaged + "\" tells more"},
        {std::make_exception_ptr(KXDataReaderLib::EFileError("Cannot create file \"/ro/out.csv\". Permission denied",
                                                             "/ro/out.csv", "cannot create the file: Permission denied")),
         damaged, "kxdconverter: /ro/out.csv: cannot create the file: Permission denied"},
        {std::make_exception_ptr(std::runtime_error("No channel to export selected.")), damaged,
         "kxdconverter: " + damaged + ": No channel to export selected."},
        {std::make_exception_ptr(KXDataReaderLib::EUsage("Unknown encoding \"x\": use ANSI or UTF8.")), "",
         "kxdconverter: Unknown encoding \"x\": use ANSI or UTF8."},
    };
    for (const auto& c : cases) {
        try {
            std::rethrow_exception(c.error);
        } catch (const std::exception& e) {
            // Caught by reference, the exception still has its own class here; a copy as
            // std::exception would lose the code, path and reason.
            EXPECT_EQ(HeadlessReport(e, c.source), c.expected);
        }
    }
}

TEST(CommandLine, ExportSwitches) {
    // A separator is given by name in any letter case or as the character itself: SEMICOLON gives
    // ";", "|" stays "|". -Encoding:ansi leaves utf8 unset and so adds nothing to the log.
    const struct {
        std::vector<std::string> args;
        std::string log;
    } cases[] = {
        {{"-Source:r.kxd", "-Separator:SEMICOLON", "-Decimal:,", "-Export"}, "source=r.kxd;load;format=-,sep=;,dec=,;export;close;"},
        {{"-Source:r.kxd", "-separator", "comma", "-Export"}, "source=r.kxd;load;format=-,sep=,;export;close;"},
        {{"-Source:r.kxd", "-Separator:|", "-Encoding:UTF8", "-Channels:ALL", "-Export"},
         "source=r.kxd;load;format=-,sep=|,utf8,all;export;close;"},
        {{"-Source:r.kxd", "-Separator:TAB", "-Encoding:ansi", "-Export"}, "source=r.kxd;load;format=-,sep=\t;export;close;"},
        {{"-Source:r.kxd", "-Preset", "Run 2", "-Export"}, "source=r.kxd;load;format=-,preset=Run 2;export;close;"},
        // Alone: each channel's finest stored blocks; with a level, that stored level.
        {{"-Source:r.kxd", "-Reduced", "-Export"}, "source=r.kxd;load;format=-,reduced=-1;export;close;"},
        {{"-Source:r.kxd", "/reduced:3", "-Export"}, "source=r.kxd;load;format=-,reduced=3;export;close;"},
        {{"-Source:r.kxd", "-Reduced:0", "-Combine", "100", "-Export"},
         "source=r.kxd;load;format=-,reduced=0,combine=100;export;close;"},
        {{"-Source:r.kxd", "-Threads:3", "-Export"}, "source=r.kxd;load;format=-,threads=3;export;close;"},
        // -Reduced takes no file name for its level.
        {{"-Reduced", "run.kxd", "-Export"}, "source=run.kxd;load;format=-,reduced=-1;export;close;"},
    };
    for (const auto& c : cases) {
        Recorder r;
        ApplyCommandLine(c.args, r);
        // The label reads args[1], so each row needs at least two arguments.
        EXPECT_EQ(r.log, c.log) << c.args[1];
    }
}

// A value the program does not know is a usage error, found before anything
// is loaded or exported.
TEST(CommandLine, UnknownValuesAreUsageErrors) {
    // Some values are refused for what stands beside them: -Combine:10 has no -Reduced, and COMMA
    // with "-Decimal:," would give columns and decimals the same character. The first row spells
    // out its type because the loop cannot deduce one from bare braces.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-Source:r.kxd", "-Format:xls", "-Export"}, {"-Source:r.kxd", "-MatVersion:6", "-Export"},
          {"-Source:r.kxd", "-Separator:TABS", "-Export"}, {"-Source:r.kxd", "-Decimal:;", "-Export"},
          {"-Source:r.kxd", "-Encoding:latin9", "-Export"}, {"-Source:r.kxd", "-Channels:A,,B", "-Export"},
          {"-Source:r.kxd", "-Separator:COMMA", "-Decimal:,", "-Export"}, {"-Source:r.kxd", "-Separator:.", "-Export"},
          {"-Source:r.kxd", "-Reduced:x", "-Export"}, {"-Source:r.kxd", "-Reduced:10", "-Export"},
          {"-Source:r.kxd", "-Reduced:6", "-Export"}, {"-Source:r.kxd", "-Combine:10", "-Export"},
          {"-Source:r.kxd", "-Reduced", "-Combine:0", "-Export"}, {"-Source:r.kxd", "-Reduced", "-Combine:1e3", "-Export"},
          {"-Source:r.kxd", "-Reduced", "-Combine:2000000000", "-Export"}, {"-Source:r.kxd", "-Threads:0", "-Export"},
          {"-Source:r.kxd", "-Threads:all", "-Export"}, {"-Source:r.kxd", "-Threads:1000", "-Export"}}) {
        Recorder r;
        EXPECT_THROW(ApplyCommandLine(args, r), KXDataReaderLib::EUsage) << args[1];
        EXPECT_EQ(r.log, "") << args[1];
    }
}

// Names pass through the window's Unicode fields and back as the same bytes:
// UTF-8 ones as their characters (on Windows, where names are UTF-8 inside
// and UTF-16 outside, these are all there are); elsewhere also bytes that
// are no UTF-8.
TEST(FileNames, BytesSurviveTheRoundTrip) {
    // The last name starts with a character above U+FFFF, which takes two UTF-16 units, a
    // surrogate pair.
    std::vector<std::string> names = {"plain.kxd", "Messung \xC3\xA9t\xC3\xA9.kxd", "\xF0\x9F\x93\x88.kxd"};
#if !defined(_WIN32)
    // Each name breaks UTF-8 differently: a lone Latin-1 byte, bytes that never occur in it, a
    // sequence cut short, an overlong "/", an encoded surrogate (U+D800), and a value just past
    // the last code point (0x110000).
    names.insert(names.end(), {"latin1-\xE9.kxd", "\xFF\xFE", "cut-\xC3", "overlong-\xC0\xAF", "surrogate-\xED\xA0\x80",
                               "\xF4\x90\x80\x80"});
    // A byte that is no UTF-8 becomes 0xDC00 plus its value, here 0xDC00 + 0xE9 = 0xDCE9. Valid
    // UTF-8 never yields such a unit on its own, so the way back can recognise it.
    EXPECT_EQ(KXDataReaderLib::WideFileName("a\xE9"), std::u16string(u"a\xDCE9"));
#endif
    for (const std::string& name : names)
        EXPECT_EQ(KXDataReaderLib::NarrowFileName(KXDataReaderLib::WideFileName(name)), name) << name;
    EXPECT_EQ(KXDataReaderLib::WideFileName("\xC3\xA9\xF0\x9F\x93\x88"), std::u16string(u"\u00E9\U0001F4C8"));
}
