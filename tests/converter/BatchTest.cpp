/*
 * Follows a command line with several recordings from the decision that it is a batch to the final
 * report. IsBatch decides, PlanBatch turns the arguments into jobs, a limit on how many run at
 * once and the switches handed on, JobArguments writes out the command line of one job, and
 * RunBatch runs the jobs and sums up. No recording is converted: the runner passed to RunBatch is
 * a lambda that invents results, and the planned names are compared as text. Reports go to
 * temporary files that are read back, and the progress line is checked by itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "Batch.h"
#include "KXReaderBinding.h"
#include "TerminalProgress.h"
#include "TempDir.h"

using namespace kxconv;

namespace {

// What a stream received, read back.
class Captured {
public:
    // A file from tmpfile is open for writing and reading and disappears when it is closed, so
    // nothing is left behind.
    Captured() : file_(std::tmpfile()) {}
    ~Captured() { std::fclose(file_); }
    std::FILE* File() { return file_; }
    std::string Text() {
        // A stream open for both needs a flush or a repositioning between writing and reading; the
        // rewind also makes the text start at the first byte written.
        std::fflush(file_);
        std::rewind(file_);
        std::string text;
        char buffer[256];
        // The buffer is not null-terminated, so exactly n bytes are appended each time; a count of
        // 0 ends the loop.
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) text.append(buffer, n);
        return text;
    }

private:
    std::FILE* file_;
};

// Puts all jobs into one string, such as "a.kxd>a.csv;b.kxd>b.csv;", so that a single comparison
// covers their number, order and names.
std::string Targets(const TBatch& batch) {
    std::string text;
    for (const TBatchJob& job : batch.jobs) text += job.source + ">" + job.target + ";";
    return text;
}

}  // namespace

// Besides -Export a batch needs a second file or a -DestDir: one file with -DestDir:out is a
// batch, one file with -Dest is not. A file given by -Source counts like a bare name.
TEST(Batch, WhichCommandLinesAreBatches) {
    const struct {
        std::vector<std::string> args;
        bool batch;
    } cases[] = {
        {{"-Export", "a.kxd", "b.kxd"}, true},
        {{"a.kxd", "b.kxd", "c.kxd", "-Export"}, true},
        {{"-Source:a.kxd", "b.kxd", "-Export"}, true},
        {{"a.kxd", "-DestDir:out", "-Export"}, true},
        {{"a.kxd", "-Export"}, false},                   // one file: the window's own export
        {{"a.kxd", "b.kxd"}, false},                     // no -Export: the window opens the first
        {{"-Source:a.kxd", "-Dest:x.csv", "-Export"}, false},
        {{"-Export", "-Format", "CSV", "a.kxd"}, false},  // CSV is the switch's value
    };
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        EXPECT_EQ(IsBatch(c.args), c.batch) << line;
    }
}

// A file in a folder, with the system's separator.
std::string In(const std::string& folder, const std::string& name) {
    return (std::filesystem::path(folder) / name).string();
}

TEST(Batch, TargetsSwitchesAndJobs) {
    // Without -Jobs the limit is the number of cores, here 4. The threads for each job are the
    // cores divided by the jobs that can really run together: two files under -Jobs:16 still get 4
    // / 2 = 2, and -Jobs:1 gets all 4. A -Threads given by the user is passed on as it is. Only
    // the last extension is replaced, so run.1.kxd becomes run.1.csv, and a value given as a
    // separate word is passed on after a colon.
    const struct {
        std::vector<std::string> args;
        std::string targets;
        int jobs;
        std::vector<std::string> passed;
    } cases[] = {
        // Conversions side by side share the 4 cores between them.
        {{"-Export", "d/a.kxd", "b.KXD"}, "d/a.kxd>" + In("d", "a.csv") + ";b.KXD>b.csv;", 4, {"-Threads:2"}},
        {{"-Export", "d/a.kxd", "run.1.kxd", "-DestDir:out"},
         "d/a.kxd>" + In("out", "a.csv") + ";run.1.kxd>" + In("out", "run.1.csv") + ";", 4, {"-Threads:2"}},
        {{"-Export", "a.kxd", "b.kxd", "-Format:HDF5", "-Jobs:2"}, "a.kxd>a.h5;b.kxd>b.h5;", 2,
         {"-Format:HDF5", "-Threads:2"}},
        {{"-Export", "a.kxd", "b.kxd", "-Format", "mat", "-MatVersion:7.3", "-Jobs", "16"},
         "a.kxd>a.mat;b.kxd>b.mat;", 16, {"-Format:mat", "-MatVersion:7.3", "-Threads:2"}},
        {{"-Export", "a.kxd", "b.kxd", "-Separator:SEMICOLON", "-Decimal:,", "-Encoding:UTF8", "-Channels:ALL",
          "-Preset:Mine", "--quiet"},
         "a.kxd>a.csv;b.kxd>b.csv;", 4,
         {"-Separator:SEMICOLON", "-Decimal:,", "-Channels:ALL", "-Encoding:UTF8", "-Preset:Mine", "-Threads:2"}},
        {{"-Export", "a.kxd", "b.kxd", "c.kxd", "-Jobs:1"}, "a.kxd>a.csv;b.kxd>b.csv;c.kxd>c.csv;", 1, {"-Threads:4"}},
        {{"-Export", "a.kxd", "b.kxd", "-Threads:3"}, "a.kxd>a.csv;b.kxd>b.csv;", 4, {"-Threads:3"}},
    };
    for (const auto& c : cases) {
        const TBatch batch = PlanBatch(c.args, 4);
        EXPECT_EQ(Targets(batch), c.targets);
        EXPECT_EQ(batch.jobsAtOnce, c.jobs) << c.targets;
        std::vector<std::string> got = batch.exportSwitches, want = c.passed;
        // Both sides are sorted because the order of the switches handed on is not part of what is
        // checked.
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << c.targets;
    }
    // --quiet ends up as a field of the batch and not among the switches for the single
    // conversions, as the table above shows.
    EXPECT_TRUE(PlanBatch({"-Export", "a.kxd", "b.kxd", "--quiet"}, 1).quiet);
    EXPECT_FALSE(PlanBatch({"-Export", "a.kxd", "b.kxd"}, 1).quiet);
#if !defined(_WIN32)  // there "/" starts a switch
    // What one conversion gets: values after a colon, so a name starting
    // with "/" stays a value.
    const TBatch batch = PlanBatch({"-Export", "/data/x.kxd", "b.kxd", "-Separator:TAB"}, 1);
    // Two files on one core would come to half a thread each; the share must not drop below 1.
    EXPECT_EQ(JobArguments(batch, batch.jobs[0]),
              (std::vector<std::string>{"-Source:/data/x.kxd", "-Dest:/data/x.csv", "-Separator:TAB", "-Threads:1", "-Export"}));
#endif
}

TEST(Batch, CommandLinesItCannotFollowAreUsageErrors) {
    const std::vector<std::string> cases[] = {
        {"-Export", "a.kxd", "b.kxd", "-Jobs:0"},
        {"-Export", "a.kxd", "b.kxd", "-Jobs:-1"},
        {"-Export", "a.kxd", "b.kxd", "-Jobs:two"},
        {"-Export", "a.kxd", "b.kxd", "-Jobs:"},
        {"-Export", "a.kxd", "b.kxd", "-Dest:x.csv"},
        {"-Export", "x/run.kxd", "y/run.kxd", "-DestDir:out"},  // both would be out/run.csv
        {"-Export", "a.kxd", "b.kxd", "-Separator:PIPE"},
        {"-Export", "a.kxd", "b.kxd", "-Encoding:LATIN9"},
        {"-Export", "-DestDir:out"},
    };
    // The label is the fourth argument, which in the rows of four is the offending switch. The
    // remainder keeps the index inside the shorter row: 3 % 2 = 1 picks -DestDir:out.
    for (const auto& args : cases) EXPECT_THROW(PlanBatch(args, 2), KXDataReaderLib::EUsage) << args[3 % args.size()];
}

TEST(Batch, EveryFileIsReportedAndOnlyAllConvertedIsSuccess) {
    TBatch batch;
    // The jobs are made by hand, without PlanBatch, so the targets simply get .csv added, as in
    // a.kxd.csv.
    for (const char* name : {"a.kxd", "bad.kxd", "c.kxd"}) batch.jobs.push_back({name, std::string(name) + ".csv"});
    batch.jobsAtOnce = 2;
    std::atomic<int> running{0}, most{0};
    const TJobRunner runner = [&](const TBatchJob& job) {
        const int now = ++running;
        // Raises most to now unless another thread has already stored as much. A failed exchange
        // loads the current value into seen, and the condition is then tested again.
        for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        // Keeps each job running long enough for a second one to overlap it; without the pause
        // most might never reach 2.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        --running;
        TJobResult result;
        result.converted = job.source != "bad.kxd";
        // A failure's message is printed as it stands, so it brings its own prefix. The note of a
        // converted file comes without one, and RunBatch puts the program and file name in front.
        if (!result.converted) result.message = "kxdconverter: bad.kxd: kxFileCorrupt\n";
        if (job.source == "c.kxd") result.message = "5 of 11 channels left out\n";  // a note of a converted file
        return result;
    };
    Captured out, err;
    EXPECT_EQ(RunBatch(batch, runner, out.File(), err.File()), 1);
    const std::string converted = out.Text();
    EXPECT_NE(converted.find("a.kxd -> a.kxd.csv\n"), std::string::npos);
    EXPECT_NE(converted.find("c.kxd -> c.kxd.csv\n"), std::string::npos);
    EXPECT_EQ(converted.find("bad"), std::string::npos);
    EXPECT_NE(converted.find("2 of 3 files converted\n"), std::string::npos);
    const std::string failed = err.Text();
    EXPECT_NE(failed.find("kxdconverter: bad.kxd: kxFileCorrupt\n"), std::string::npos);
    EXPECT_NE(failed.find("kxdconverter: c.kxd: 5 of 11 channels left out\n"), std::string::npos);
    // Exactly two lines: the failure and the note, each reported once and nothing besides.
    EXPECT_EQ(std::count(failed.begin(), failed.end(), '\n'), 2);
    // The limit is both reached and kept, although three jobs were waiting.
    EXPECT_EQ(most, 2);

    // All converted, quietly: nothing on either stream, exit status 0.
    batch.jobs.erase(batch.jobs.begin() + 1);
    // The runner still returns a note for c.kxd, so the empty error stream below shows that quiet
    // drops notes as well.
    batch.quiet = true;
    batch.jobsAtOnce = 8;
    Captured quietOut, quietErr;
    EXPECT_EQ(RunBatch(batch, runner, quietOut.File(), quietErr.File()), 0);
    EXPECT_EQ(quietOut.Text(), "");
    EXPECT_EQ(quietErr.Text(), "");
}

TEST(Batch, ProgressLine) {
    EXPECT_EQ(ProgressLine("run.kxd", 0.0, 0.1, 1e9), "run.kxd    0%");
    EXPECT_EQ(ProgressLine("run.kxd", 0.25, 2.0, 400e6), "run.kxd   25%  50.0 MB/s  0:06 left");
    EXPECT_EQ(ProgressLine("2 of 8 files converted", 0.5, 65.0, 1e9), "2 of 8 files converted   50%  7.7 MB/s  1:05 left");
    // A share above 1 is shown as 100%.
    EXPECT_EQ(ProgressLine("x", 1.7, 1.0, 1.0).substr(0, 7), "x  100%");
    // Not a terminal: nothing is drawn.
    Captured err;
    {
        // The inner block destroys the object before the text is read, so output from its
        // destructor would be caught too.
        TTerminalProgress progress(err.File());
        EXPECT_FALSE(progress.Active());
        progress.Update("run.kxd", 0.5, 1e6);
    }
    EXPECT_EQ(err.Text(), "");
}
