// kxdrecover: a new, consistent recording with everything a cut or damaged
// one still holds, and a report of what was lost. The input is only read.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "KXMain.h"
#include "KXPath.h"
#include "KXSaveFile.h"
#include "repair/KXRepairReport.h"
#include "repair/KXSalvage.h"
#include "common/KXRaise.h"
#include "remote/KXHttpFile.h"

namespace {

// Salvages one recording into a readable result, copies that to a save file in chunks and commits
// it as the last step. The arguments and the output path are checked before the input is opened,
// so a usage error touches neither file. Each failure after that leaves through Fail with status
// 2. Messages go to standard error and the report to standard output.
const char kUsage[] =
    "usage: kxdrecover IN -o OUT [--json] [--force]\n"
    "\n"
    "Writes OUT, a recording with everything IN still holds (streams up to their\n"
    "last whole page, events up to the last whole record, storing closed where\n"
    "the samples end), and reports what was lost. IN is never written.\n"
    "\n"
    "  -o OUT       the recording to write (beside it first, renamed at the end)\n"
    "  --json       the report as one JSON document on standard output\n"
    "  --force      replace OUT when it exists (never IN)\n"
    "  -h, --help   this text\n"
    "  --version    the program's version\n"
    "\n"
    "Exit status: 0 IN was whole (OUT answers as IN does), 1 recovered with\n"
    "losses, 2 nothing recoverable or IN is no recording, 64 usage.\n";

int Usage(const std::string& why) {
    std::fprintf(stderr, "kxdrecover: %s\n%s", why.c_str(), kUsage);
    return 64;
}

// Hands the status back, so a caller can report and leave in one statement.
int Fail(const std::string& file, const std::string& why, int status) {
    std::fprintf(stderr, "kxdrecover: %s: %s\n", file.c_str(), why.c_str());
    return status;
}

int Main(const std::vector<std::string>& argv) {
    std::string in, out;
    bool json = false, force = false, options = true;
    for (size_t i = 1; i < argv.size(); ++i) {
        const std::string& arg = argv[i];
        if (options && arg == "--") {
            options = false;
        } else if (options && (arg == "-h" || arg == "--help")) {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (options && arg == "--version") {
            std::printf("kxdrecover %s\n", KXD_VERSION);
            return 0;
        } else if (options && arg == "--json") {
            json = true;
        } else if (options && arg == "--force") {
            force = true;
        } else if (options && (arg == "-o" || arg == "--output")) {
            // The next argument is taken as the file whatever it looks like, even with a leading
            // dash, and the loop then skips it. A later -o replaces an earlier one.
            if (i + 1 >= argv.size()) return Usage("-o needs the file to write");
            out = argv[++i];
        } else if (options && arg.size() > 1 && arg[0] == '-') {
            return Usage("unknown option " + arg);
        } else if (in.empty()) {
            in = arg;
        } else {
            return Usage("one recording at a time: " + arg);
        }
    }
    if (in.empty()) return Usage("no recording given");
    if (out.empty()) return Usage("no output given (-o OUT)");

    // With an error code these calls return false where they would otherwise throw. An input that
    // is no local path, such as a URL, thus simply does not count as equivalent.
    std::error_code error;
    const std::filesystem::path inPath = kxd::FsPath(in), outPath = kxd::FsPath(out);
    if (std::filesystem::exists(outPath, error)) {
        // Compares the files themselves and not their spelling, so a link or a relative path to
        // the input is caught as well. It must come before the test of --force, which would
        // otherwise allow the input to be replaced.
        if (std::filesystem::equivalent(inPath, outPath, error))
            return Usage(out + " is the recording itself: it is only ever read");
        if (!force) return Usage(out + " exists: --force replaces it");
    }

    // A recording on a server is read there; messages show its URL without
    // credentials.
    const std::string shown = kxd::NameForMessages(in);
    std::unique_ptr<kxd::CReadOnlyFile> file;
    try {
        file = kxd::OpenLocation(in);
    } catch (const kxd::CKXFailure& failure) {
        return Fail(shown, failure.Reason(), 2);
    }
    kxd::SalvageReport report;
    std::unique_ptr<kxd::CReadOnlyFile> repaired;
    try {
        // Ownership of the input passes to Salvage. The report is filled through the reference,
        // and its reason is needed below even when no file comes back.
        repaired = kxd::Salvage(std::move(file), report);
    } catch (const std::exception& e) {
        return Fail(shown, std::string("the salvage failed: ") + e.what(), 2);
    }
    // Printed before the result is tested, so an input with nothing to recover still gets its JSON
    // document. The document does not mean that OUT was written; the exit status tells that.
    if (json) std::printf("%s\n", kxd::SalvageJson(report).c_str());
    if (!repaired) return Fail(shown, "nothing can be recovered: " + report.reason, 2);

    kxd::CSaveFile save(out);
    if (!save.Open()) return Fail(out, "cannot create the file: " + save.Error(), 2);
    std::vector<uint8_t> chunk(size_t(1) << 20);
    // Copies at most 1 MiB at a time. With full reads, 2,500,000 bytes go in steps of 1,048,576,
    // 1,048,576 and 402,848.
    for (int64_t at = 0; at < repaired->Size();) {
        size_t n = 0;
        try {
            n = repaired->ReadAt(at, chunk.data(), size_t(std::min<int64_t>(int64_t(chunk.size()), repaired->Size() - at)));
        } catch (const std::exception& e) {
            return Fail(shown, e.what(), 2);  // the save file goes unwritten
        }
        // A read of nothing before the end would leave the position unchanged and the loop running
        // forever. A short read is fine, as the position moves by the bytes actually read.
        if (n == 0) return Fail(shown, "the file changed while it was read", 2);
        if (!save.Write(chunk.data(), n)) return Fail(out, "cannot write the file: " + save.Error(), 2);
        at += int64_t(n);
    }
    // Commit comes only after the last chunk is written, so a copy that stops early never reaches
    // it.
    if (!save.Commit()) return Fail(out, "cannot write the file: " + save.Error(), 2);
    // The text report waits for the commit, so it is not printed for an output that could not be
    // written.
    if (!json) std::fputs(kxd::SalvageText(report).c_str(), stdout);
    return report.whole ? 0 : 1;
}

}  // namespace

KXD_PROGRAM_MAIN(Main)
