/*
 * Writes the file type and the two convert entries that a file manager offers for *.kxd, each
 * holding a command line that starts this program. One of two RegisterContextMenu bodies is
 * compiled: the Windows one goes through TRegistry, the other writes three text files below
 * DataHome() and then runs the desktop's database tools. A key or file that cannot be written ends
 * the registration with an exception, and what was written before it stays.
 */
#include "ContextMenu.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "Registry.h"

#if !defined(_WIN32)
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;
#endif

namespace kxconv {

namespace {

// A desktop-entry Exec argument: quoted, with the characters the format
// reserves escaped, so a program path with spaces or "%" stays one argument.
[[maybe_unused]] std::string QuoteExecArgument(const std::string& text) {
    // With /opt/50% a/kxd the result is "/opt/50%% a/kxd", quotes included; a "$" gets two
    // backslashes before it, and a backslash becomes four.
    std::string out = "\"";
    for (char c : text) {
        // Two backslashes in the file become one after the string escapes,
        // which then escapes the character inside the quotes.
        if (c == '\\') out += "\\\\\\\\";
        else if (c == '"' || c == '`' || c == '$') out += std::string("\\\\") + c;
        else if (c == '%') out += "%%";
        else out += c;
    }
    return out + "\"";
}

[[maybe_unused]] void WriteText(const std::filesystem::path& path, const std::string& text) {
    // A folder that already exists sets no error, so registering again passes here.
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) throw std::runtime_error("Cannot create folder \"" + path.parent_path().string() + "\". " + error.message());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffered text, so a full disk shows in the stream's state before it is
    // tested below.
    out.close();
    if (!out) throw std::runtime_error("Cannot write file \"" + path.string() + "\". " + std::strerror(errno));
}

// Lets the desktop pick up the new type and entries; missing tools are fine.
[[maybe_unused]] void RunIfPresent(const char* tool, const std::string& argument) {
#if !defined(_WIN32)
    pid_t pid = 0;
    char* argv[] = {const_cast<char*>(tool), const_cast<char*>(argument.c_str()), nullptr};
    // A nonzero result, such as for a tool that is not found on PATH, is ignored.
    if (posix_spawnp(&pid, tool, nullptr, nullptr, argv, environ) == 0) {
        int status = 0;
        // Waiting reaps the child and makes the call synchronous; the tool's exit status is not
        // looked at.
        waitpid(pid, &status, 0);
    }
#else
    (void)tool;
    (void)argument;
#endif
}

}  // namespace

std::string DataHome() {
    // An empty or relative XDG_DATA_HOME is ignored and the fallback below applies.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data == '/') return data;
    const char* home = std::getenv("HOME");
    return (std::filesystem::path(home != nullptr ? home : "/tmp") / ".local" / "share").string();
}

#if defined(_WIN32)

// The Explorer verbs, below the file type's class key when ".kxd" names one.
void RegisterContextMenu(const std::string& programPath) {
    TRegistry registry;
    const std::string extension = "Software\\Classes\\.kxd";
    if (!registry.CreateKey(extension)) throw std::runtime_error("Cannot create the registry key " + extension + ".");
    const std::optional<std::string> type = registry.ReadString(extension, "");
    // A class name such as "kxdfile" read from the extension's key puts the verbs below
    // Software\Classes\kxdfile; with none they go below .kxd itself.
    const std::string typeKey = type && !type->empty() ? "Software\\Classes\\" + *type : extension;
    struct Verb {
        const char* key;
        const char* caption;
        const char* switches;
    };
    for (const Verb& v : {Verb{"ConvertCSV", "&Convert to .csv file", " -Export"},
                          Verb{"ConvertCSVOpen", "&Convert to .csv file (open after)", " -Export -OpenExport"}}) {
        const std::string verb = typeKey + "\\shell\\" + v.key;
        const std::string command = verb + "\\command";
        // For C:\p.exe the first command reads "C:\p.exe" -Source:"%1" -Export; the quotes keep
        // paths with spaces whole, and Explorer puts the clicked file in place of %1.
        if (!registry.CreateKey(verb) || !registry.WriteString(verb, "", v.caption) || !registry.CreateKey(command) ||
            !registry.WriteString(command, "", "\"" + programPath + "\" -Source:\"%1\"" + v.switches))
            throw std::runtime_error("Cannot write the registry key " + verb + ".");
    }
}

#else

void RegisterContextMenu(const std::string& programPath) {
    const std::filesystem::path data(DataHome());
    // The desktop entries below refer to application/x-kxd, the type this package defines for
    // *.kxd.
    WriteText(data / "mime" / "packages" / "kxdconverter-kxd.xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
              "  <mime-type type=\"application/x-kxd\">\n"
              "    <comment>kxd measurement recording</comment>\n"
              "    <glob pattern=\"*.kxd\"/>\n"
              "  </mime-type>\n"
              "</mime-info>\n");
    struct Entry {
        const char* file;
        const char* name;
        const char* switches;
    };
    for (const Entry& e : {Entry{"kxdconverter-convert.desktop", "Convert to .csv file", "-Export"},
                           Entry{"kxdconverter-convert-open.desktop", "Convert to .csv file (open after)",
                                 "-Export -OpenExport"}}) {
        WriteText(data / "applications" / e.file,
                  std::string("[Desktop Entry]\nType=Application\nName=") + e.name + "\nExec=" +
                      QuoteExecArgument(programPath) + " -Source:%f " + e.switches +
                      "\nMimeType=application/x-kxd;\nNoDisplay=true\nTerminal=false\n");
    }
    // The tools build their databases from the files on disk, so they run after all three are
    // written.
    RunIfPresent("update-mime-database", (data / "mime").string());
    RunIfPresent("update-desktop-database", (data / "applications").string());
}

#endif

}  // namespace kxconv
