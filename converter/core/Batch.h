#pragma once
// Converting many recordings from one command line:
//
//   kxdconverter -Export a.kxd b.kxd c.kxd [-DestDir:DIR] [-Jobs:N] [--quiet] [export switches]
//
// Each recording becomes its own file (its name with the format's extension,
// beside it or in DIR), converted by a process of its own, N at a time (the
// library reads one recording per process). A line per file tells how it
// went; the exit status is 0 only when every file converted.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "TerminalProgress.h"

namespace kxconv {

struct TBatchJob {
    std::string source;
    std::string target;
};

struct TBatch {
    std::vector<TBatchJob> jobs;
    int jobsAtOnce = 1;
    bool quiet = false;
    // The converting program's name, for the messages about its processes.
    std::string program = "kxdconverter";
    // The export switches every conversion gets, as the command line gave them.
    std::vector<std::string> exportSwitches;
};

// Whether the command line asks for a batch: -Export with more than one data
// file, or with -DestDir.
bool IsBatch(const std::vector<std::string>& args);

// The batch a command line asks for; throws EUsage for -Jobs that is not a
// positive number, for -Dest with several files, for unknown export switch
// values, and for two recordings that would be written to the same file.
// cores is the default for -Jobs.
TBatch PlanBatch(const std::vector<std::string>& args, int cores);

// How one conversion went.
struct TJobResult {
    bool converted = false;
    // The converting process's message (its one line on standard error, or
    // its notes when it converted), or why it did not run to its end.
    std::string message;
};

// Converts one job; called from several threads at once.
using TJobRunner = std::function<TJobResult(const TBatchJob& job)>;

// Runs the jobs, jobsAtOnce at a time, writing a line per converted file to
// out (unless quiet) and one per failed file to err as each finishes, then
// (unless quiet) the count; progress, if given, shows the share of the
// recordings' bytes converted meanwhile. Returns the exit status: 0 when
// every file converted, else 1.
int RunBatch(const TBatch& batch, const TJobRunner& runner, std::FILE* out, std::FILE* err,
             TTerminalProgress* progress = nullptr);

// Converts a job with a process of program (this converter): its exit
// status says whether it converted, its standard error why not.
TJobRunner ChildRunner(const std::string& program, const TBatch& batch);

// The arguments of the process that converts one job: -Source, -Dest,
// -Export and the batch's export switches.
std::vector<std::string> JobArguments(const TBatch& batch, const TBatchJob& job);

}  // namespace kxconv
