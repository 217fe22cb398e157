// kxdinfo: describes .kxd recordings and checks their integrity.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Inspect.h"
#include "KXMain.h"
#include "common/KXRaise.h"

namespace {

// Reads the options, then inspects and prints the files one after another in the order given.
// Usage errors, help and version return before any file is opened, so a wrong option after a good
// file name stops the whole run. Reports go to standard output and open failures to standard
// error, and the exit status is the worst one met.
const char kUsage[] =
    "usage: kxdinfo [--json] [--streams] [--channels] [--events] FILE...\n"
    "\n"
    "Describes each recording (container, settings, channels, header entries,\n"
    "text channels, events) and checks its integrity.\n"
    "\n"
    "  --json       one JSON document per file, one per line\n"
    "  --streams    only the container's streams\n"
    "  --channels   only the channels, text channels and header entries\n"
    "  --events     only the events\n"
    "  -h, --help   this text\n"
    "  --version    the program's version\n"
    "\n"
    "Exit status: 0 every file opened without an error, 1 some file has an error\n"
    "(it may still be partly readable), 2 some file cannot be opened, 64 usage.\n";

int Usage(const std::string& why) {
    std::fprintf(stderr, "kxdinfo: %s\n%s", why.c_str(), kUsage);
    return 64;
}

}  // namespace

int Main(const std::vector<std::string>& argv) {
    const size_t argc = argv.size();
    bool json = false;
    kxdinfo::Sections sections;
    bool narrowed = false;
    // Starts with everything off and gathers the narrowing options, so --streams --events prints
    // both sections but no summary.
    kxdinfo::Sections only{false, false, false, false};
    std::vector<std::string> files;
    bool options = true;
    for (size_t i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // After "--" every argument is a file, even one that starts with a dash.
        if (options && arg == "--") {
            options = false;
        } else if (options && (arg == "-h" || arg == "--help")) {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (options && arg == "--version") {
            std::printf("kxdinfo %s\n", KXD_VERSION);
            return 0;
        } else if (options && arg == "--json") {
            json = true;
        } else if (options && (arg == "--streams" || arg == "--channels" || arg == "--events")) {
            narrowed = true;
            (arg == "--streams" ? only.streams : arg == "--channels" ? only.channels : only.events) = true;
        } else if (options && arg.size() > 1 && arg[0] == '-') {
            return Usage("unknown option " + arg);
        } else {
            files.push_back(arg);
        }
    }
    if (files.empty()) return Usage("no file given");
    if (narrowed) sections = only;
    // Asked for the events, one gets them all.
    sections.allEvents = only.events;

    int status = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        const kxdinfo::Report report = kxdinfo::Inspect(files[i]);
        // The statuses are ordered by gravity, so the maximum is the right one to keep: files with
        // 0, 2 and 1 give 2.
        status = std::max(status, report.ExitStatus());
        // A file that does not open: one line on standard error, and what
        // the open reached (the container) on standard output.
        if (report.status != kxOK) {
            // The two streams are buffered separately. Flushing on both sides keeps the message
            // between the reports of its neighbours when both go to the same place.
            std::fflush(stdout);
            std::fprintf(stderr, "kxdinfo: %s: %s: %s\n", report.file.c_str(), kxd::StatusName(report.status).c_str(),
                         report.reason.c_str());
            std::fflush(stderr);
        }
        // JSON is written for each file, opened or not, so the documents match the arguments one
        // to one.
        if (json) {
            std::fputs(kxdinfo::JsonReport(report, sections).c_str(), stdout);
        } else if (report.status == kxOK || report.containerRead) {
            if (i > 0) std::fputs("\n", stdout);
            std::fputs(kxdinfo::TextReport(report, sections).c_str(), stdout);
        }
    }
    return status;
}

KXD_PROGRAM_MAIN(Main)
