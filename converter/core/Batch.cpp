/*
 * Turns a command line into a list of conversions, runs them side by side and reports on each.
 * PlanBatch settles the switches and every target before anything starts, so a mistake in them is
 * refused before the first conversion. RunBatch lets worker threads take jobs from a shared
 * counter and call the runner, while the calling thread alone prints and counts the results they
 * queue under one mutex. ChildRunner supplies a runner that starts a process per job with the
 * arguments from JobArguments.
 */
#include "Batch.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "ChildProcess.h"
#include "CommandLine.h"
#include "ExportChannels.h"
#include "KXPath.h"
#include "KXReaderBinding.h"

namespace kxconv {

namespace {

// The switches a conversion of one file takes over from the batch's command line.

std::string Extension(TExportFormat format) {
    switch (format) {
    case TExportFormat::Hdf5: return ".h5";
    case TExportFormat::Mat: return ".mat";
    case TExportFormat::Csv: break;
    }
    return ".csv";
}

}  // namespace

// A file given with -Source counts like one named on its own, so "-Export -Source:a.kxd b.kxd" is
// a batch of two. With -DestDir a single file is enough, as its target has to be worked out from
// the folder.
bool IsBatch(const std::vector<std::string>& args) {
    if (!FindSwitch(args, "Export")) return false;
    const size_t files = DataFiles(args).size() + (FindSwitchValue(args, "Source") ? 1 : 0);
    return files > 1 || FindSwitchValue(args, "DestDir").has_value();
}

TBatch PlanBatch(const std::vector<std::string>& args, int cores) {
    using KXDataReaderLib::EUsage;
    // Runs first because it also refuses unknown switches and bad values, here once instead of in
    // each child process.
    const TExportOptions options = ReadExportOptions(args);
    TBatch batch;
    batch.jobsAtOnce = std::max(1, cores);
    if (const std::optional<std::string> jobs = FindSwitchValue(args, "Jobs")) {
        // At most four digits, so std::stoi cannot overflow; the digit test also rules out signs
        // and blanks, which std::stoi would accept.
        const bool digits = !jobs->empty() && jobs->size() <= 4 &&
                            std::all_of(jobs->begin(), jobs->end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!digits || std::stoi(*jobs) < 1)
            throw EUsage("-Jobs needs a number of conversions at a time, 1 or more, not \"" + *jobs + "\".");
        batch.jobsAtOnce = std::stoi(*jobs);
    }
    // FindSwitch compares what follows the first dash, so "-quiet" here matches --quiet.
    batch.quiet = FindSwitch(args, "Quiet") || FindSwitch(args, "-quiet");
    std::vector<std::string> sources;
    if (const std::optional<std::string> source = FindSwitchValue(args, "Source")) sources.push_back(*source);
    for (const std::string& file : DataFiles(args)) sources.push_back(file);
    if (sources.empty()) throw EUsage("-Export with -DestDir needs the data files to convert.");
    if (FindSwitchValue(args, "Dest") && sources.size() > 1)
        throw EUsage("-Dest names one file; for several data files use -DestDir.");

    const std::optional<std::string> destDir = FindSwitchValue(args, "DestDir");
    if (destDir && destDir->empty()) throw EUsage("-DestDir needs a folder.");
    const std::string extension = Extension(options.format.value_or(TExportFormat::Csv));
    std::map<std::string, std::string> written;  // target -> source
    for (const std::string& source : sources) {
        // A recording on a server is named after its URL's last segment.
        const std::filesystem::path path = kxd::FsPath(KXDataReaderLib::LocalNameOf(source));
        const std::filesystem::path folder = destDir ? kxd::FsPath(*destDir) : path.parent_path();
        // Only the last extension is replaced: day.1.kxd becomes day.1.csv. Without -DestDir the
        // folder is the source's own, which is empty for a bare file name and leaves the target
        // relative.
        const std::string target = kxd::NameOf(folder / path.stem()) + extension;
        // Normalised as text, so ./run.csv and run.csv count as one target. run.kxd and run.dat in
        // one folder clash too, since both become run.csv.
        const std::string key = kxd::NameOf(kxd::FsPath(target).lexically_normal());
        if (const auto [it, fresh] = written.emplace(key, source); !fresh)
            throw EUsage("\"" + KXDataReaderLib::ShownName(it->second) + "\" and \"" + KXDataReaderLib::ShownName(source) +
                         "\" would both be written to \"" + target + "\".");
        batch.jobs.push_back({source, target});
    }
    // The values are passed on in the colon form, which keeps one that starts with "-" attached to
    // its switch in the child. Switches not marked perFile, such as -Jobs and -DestDir, stay with
    // the batch.
    for (const TSwitchSpec& s : Switches())
        if (s.perFile)
            if (const std::optional<std::string> value = FindSwitchValue(args, s.name))
                batch.exportSwitches.push_back("-" + std::string(s.name) + ":" + *value);
    // FindSwitchValue cannot supply the level, as it would take a following file name for it, so
    // the switch is rebuilt from the checked option.
    if (options.reducedLevel)
        batch.exportSwitches.push_back(*options.reducedLevel == kFinestLevel ? "-Reduced"
                                                                              : "-Reduced:" + std::to_string(*options.reducedLevel));
    if (FindSwitch(args, "Salvage")) batch.exportSwitches.push_back("-Salvage");
    // Conversions side by side share the cores instead of each taking all.
    if (!options.threads) {
        // The number that can really run together counts: with 8 cores, -Jobs:8 and 3 files, 3 run
        // at once and each gets 8 / 3 = 2 threads. A -Threads given by the user has been passed on
        // above instead.
        const int atOnce = std::max(1, std::min<int>(batch.jobsAtOnce, int(batch.jobs.size())));
        batch.exportSwitches.push_back("-Threads:" + std::to_string(std::max(1, std::max(1, cores) / atOnce)));
    }
    return batch;
}

// The result names one file and has no -DestDir, so IsBatch is false for it and the child converts
// the file itself instead of planning another batch.
std::vector<std::string> JobArguments(const TBatch& batch, const TBatchJob& job) {
    // Values after a colon: a file name starting with "-" or "/" stays a value.
    std::vector<std::string> args{"-Source:" + job.source, "-Dest:" + job.target};
    args.insert(args.end(), batch.exportSwitches.begin(), batch.exportSwitches.end());
    args.push_back("-Export");
    return args;
}

int RunBatch(const TBatch& batch, const TJobRunner& runner, std::FILE* out, std::FILE* err,
             TTerminalProgress* progress) {
    std::vector<double> sizes;
    double total = 0;
    for (const TBatchJob& job : batch.jobs) {
        std::error_code error;
        const auto size = std::filesystem::file_size(kxd::FsPath(job.source), error);
        // A size that cannot be read, as for a URL, counts as 0: it only weighs in the progress,
        // and the runner reports a source it cannot convert.
        sizes.push_back(error ? 0.0 : double(size));
        total += sizes.back();
    }

    std::mutex mutex;
    std::condition_variable finished;
    std::deque<std::pair<size_t, TJobResult>> results;
    std::atomic<size_t> next{0};
    auto work = [&] {
        // The atomic increment hands each index to exactly one worker. A worker stops at the first
        // index past the end, so the counter may finish above the number of jobs.
        for (size_t i = next++; i < batch.jobs.size(); i = next++) {
            TJobResult result = runner(batch.jobs[i]);
            std::lock_guard lock(mutex);
            results.emplace_back(i, std::move(result));
            finished.notify_one();
        }
    };
    std::vector<std::thread> workers;
    // jobsAtOnce must be at least 1, as PlanBatch ensures: with jobs but no workers the loop below
    // would wait forever.
    const size_t threads = std::min(batch.jobs.size(), size_t(batch.jobsAtOnce));
    for (size_t t = 0; t < threads; ++t) workers.emplace_back(work);

    size_t done = 0, converted = 0;
    double doneBytes = 0;
    while (done < batch.jobs.size()) {
        std::deque<std::pair<size_t, TJobResult>> arrived;
        {
            std::unique_lock lock(mutex);
            // The time limit lets the loop go round, and the progress be redrawn, while long
            // conversions deliver nothing. The predicate covers results queued before the wait
            // began.
            finished.wait_for(lock, std::chrono::milliseconds(200), [&] { return !results.empty(); });
            // Taking the whole queue in one swap keeps the lock short, so workers are not held up
            // by the printing.
            arrived.swap(results);
        }
        for (auto& [i, result] : arrived) {
            const TBatchJob& job = batch.jobs[i];
            ++done;
            doneBytes += sizes[i];
            if (progress) progress->Clear();  // the message goes on a line of its own
            if (result.converted) {
                ++converted;
                if (!batch.quiet) std::fprintf(out, "%s -> %s\n", job.source.c_str(), job.target.c_str());
                // Its notes (channels left out, values never stored), named by the file.
                for (size_t at = 0; !batch.quiet && at < result.message.size();) {
                    // The last line may lack its newline; the end of the message then closes it.
                    // Empty lines are skipped.
                    const size_t end = std::min(result.message.find('\n', at), result.message.size());
                    if (end > at) std::fprintf(err, "%s: %s: %s\n", batch.program.c_str(), job.source.c_str(), result.message.substr(at, end - at).c_str());
                    at = end + 1;
                }
            } else {
                // The child's line already ends in a newline, and on Windows perhaps a carriage
                // return; one is added again when printing.
                std::string message = result.message;
                while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
                if (message.empty()) message = batch.program + ": " + job.source + ": the conversion failed";
                std::fprintf(err, "%s\n", message.c_str());
            }
            // Flushed per result, so that lines on the two streams keep their order when both go
            // to one terminal or log.
            std::fflush(out);
            std::fflush(err);
        }
        if (progress && done < batch.jobs.size())
            progress->Update(std::to_string(done) + " of " + std::to_string(batch.jobs.size()) + " files converted",
                             total > 0 ? doneBytes / total : double(done) / double(batch.jobs.size()), total);
    }
    // Every result has been taken by now, so the workers have no job left and the join is short.
    for (std::thread& t : workers) t.join();
    if (progress) progress->Clear();
    if (!batch.quiet)
        std::fprintf(out, "%zu of %zu files converted\n", converted, batch.jobs.size());
    return converted == batch.jobs.size() ? 0 : 1;
}

TJobRunner ChildRunner(const std::string& program, const TBatch& batch) {
    // Program and batch are captured by value, so the runner stays usable after the caller's own
    // copies are gone.
    return [program, batch](const TBatchJob& job) {
        const TChildResult child = RunChild(program, JobArguments(batch, job));
        TJobResult result;
        result.message = child.errors;
        if (!child.started) {
            result.message = batch.program + ": " + job.source + ": cannot start \"" + program + "\"";
        } else if (child.signal != 0) {
            result.message = batch.program + ": " + job.source + ": the conversion stopped on signal " + std::to_string(child.signal);
        } else {
            // Any status but 0 counts as failed, and the child's own standard error then serves as
            // the message.
            result.converted = child.exitStatus == 0;
        }
        return result;
    };
}

}  // namespace kxconv
