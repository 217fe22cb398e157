#include "CsvExport.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "ExportChannels.h"
#include "KXCores.h"
#include "ExportTarget.h"
#include "KXPath.h"
#include "NumberFormat.h"

namespace kxconv {

namespace {

constexpr size_t kFlushBytes = 1 << 20;

// The output file, written a buffer at a time.
class Output {
public:
    explicit Output(const std::string& target) : file_(target, TExportTarget::Mode::Stream) {}
    std::string& Buffer() { return buffer_; }
    void Flush() {
        file_.Write(buffer_.data(), buffer_.size());
        buffer_.clear();
    }
    void Commit() {
        Flush();
        file_.Commit();
    }
    // Text too long to be worth copying into the buffer: written as it is,
    // after what the buffer holds.
    void Write(std::string_view text) {
        if (!buffer_.empty()) Flush();
        file_.Write(text.data(), text.size());
    }

private:
    TExportTarget file_;
    std::string buffer_;
};

}  // namespace

char ColumnSeparator(int index) { return index == 0 ? '\t' : index == 1 ? ' ' : ';'; }

std::string CsvFileName(const std::string& name) { return ExportFileName(name, TExportFormat::Csv); }

void RefuseSourceAsTarget(const std::string& source, const std::string& target) {
    if (source.empty()) return;
    std::error_code error;
    if (std::filesystem::equivalent(kxd::FsPath(source), kxd::FsPath(target), error))
        throw std::runtime_error("Cannot export to \"" + target + "\": it is the source file.");
}

namespace {

// A block of lines: the numbers of rows [r0, r0 + rows) copied out of the
// channels' buffers, so that another thread can format them while the
// reading thread goes on. A column holds rows up to its own end (limit):
// its values lie at values[c * rows + i] for row r0 + i below it.
struct TRowsTask {
    int64_t r0 = 0;
    int64_t rows = 0;
    std::vector<int64_t> limit;
    std::vector<double> times;  // of each row: its first column's sample time
    std::vector<double> values;
    // The lines: text's first length bytes. A task is used again for later
    // rows, so its buffers are allocated (and the pages behind them
    // touched) once, not once a block.
    std::string text;
    size_t length = 0;
};

// Copies the rows' numbers out of the channels (reading them as needed).
void FillTask(TRowsTask& task, std::vector<TExportChannel>& columns) {
    const size_t n = size_t(task.rows);
    task.limit.resize(columns.size());
    task.times.resize(n);
    task.values.resize(columns.size() * n);
    // A row's time is that of the first column in order that reaches it:
    // the rows up to covered already have one.
    int64_t covered = task.r0;
    for (size_t c = 0; c < columns.size(); ++c) {
        TExportChannel& col = columns[c];
        const int64_t end = std::min(task.r0 + task.rows, col.count * col.arraySize);
        task.limit[c] = end;
        double* values = task.values.data() + c * n;
        // In runs of the rows the channel's buffers hold.
        for (int64_t r = task.r0; r < end;) {
            col.Need(col.arraySize == 1 ? r : r / col.arraySize);  // no division for plain channels
            const int64_t runEnd = std::min(end, (col.first + col.held) * col.arraySize);
            std::memcpy(values + (r - task.r0), col.values.data() + (r - col.first * col.arraySize),
                        size_t(runEnd - r) * sizeof(double));
            for (int64_t t = std::max(r, covered); t < runEnd; ++t)
                task.times[size_t(t - task.r0)] = col.times[size_t((col.arraySize == 1 ? t : t / col.arraySize) - col.first)];
            r = runEnd;
        }
        covered = std::max(covered, end);
    }
}

// The task's lines, as the export writes them.
void FormatTask(TRowsTask& task, char sep, char dec) {
    const size_t n = size_t(task.rows);
    // Lines are formatted straight into the text, which always has room for
    // the longest line there could be: no copy of a line or of the text.
    const size_t longest = (task.limit.size() + 1) * (kLongestNumber + 1) + 2;
    std::string& text = task.text;
    if (text.size() < n * (task.limit.size() + 1) * 12 + longest) text.resize(n * (task.limit.size() + 1) * 12 + longest);
    size_t at = 0;
    for (size_t i = 0; i < n; ++i) {
        if (text.size() - at < longest) text.resize(2 * text.size() + longest);
        const int64_t r = task.r0 + int64_t(i);
        char* const line = text.data() + at;
        char* p = FormatFixedTo<4>(line, task.times[i], dec);
        *p++ = sep;
        for (size_t c = 0; c < task.limit.size(); ++c) {
            if (r >= task.limit[c]) continue;
            p = FormatFixedTo<6>(p, task.values[c * n + i], dec);
            *p++ = sep;
        }
        *p++ = '\r';
        *p++ = '\n';
        at += size_t(p - line);
    }
    task.length = at;
}

// Threads that run formatting jobs in the order they are queued; the one
// who queued them takes the results in that order from their futures.
// Destroying the pool drops the jobs not yet started and waits for the
// running ones, so an export that fails or is cancelled stops at once.
class CFormatPool {
public:
    explicit CFormatPool(int threads) {
        for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { Work(); });
    }
    ~CFormatPool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
            queue_.clear();
        }
        wake_.notify_all();
        for (std::thread& t : workers_) t.join();
    }
    std::future<void> Run(std::function<void()> job) {
        std::packaged_task<void()> task(std::move(job));
        std::future<void> result = task.get_future();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(std::move(task));
        }
        wake_.notify_one();
        return result;
    }
    // Runs the oldest job not yet started on the calling thread, as a
    // worker would; false when none is waiting.
    bool RunOne() {
        std::packaged_task<void()> task;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (queue_.empty()) return false;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        task();
        return true;
    }

private:
    void Work() {
        for (;;) {
            std::packaged_task<void()> task;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
                if (stop_) return;
                task = std::move(queue_.front());
                queue_.pop_front();
            }
            task();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::packaged_task<void()>> queue_;
    bool stop_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace

int DefaultThreads() { return kxd::UsableCores(); }

int ExportThreads(const TExportSettings& settings) { return settings.threads > 0 ? settings.threads : DefaultThreads(); }

void WriteCsv(const TExportSettings& settings, std::vector<TExportChannel>& columns, const TExportPump& pump) {
    const char sep = settings.columnSeparator;
    const char dec = settings.decimalSeparator;
    std::string header = std::string(settings.utf8 ? "\xEF\xBB\xBF" : "") + "Time[sec]" + sep;
    const auto text = settings.utf8 ? FieldText : FieldBytes;
    int64_t lines = 0;
    for (const TExportChannel& c : columns) {
        header += text(c.record->lpName, sizeof c.record->lpName) + "[" + text(c.record->lpUnit, sizeof c.record->lpUnit) +
                  "]" + sep;
        lines = std::max(lines, c.count * c.arraySize);
    }

    RefuseSourceAsTarget(settings.sourceFileName, settings.fileName);
    Output out(settings.fileName);
    std::string& buffer = out.Buffer();
    buffer += header;
    buffer += "\r\n";
    // The first flush pumps at once, later ones at most every 40 ms.
    auto lastPump = std::chrono::steady_clock::time_point{};
    const auto write = [&](const TRowsTask& task) {
        const std::string_view lines(task.text.data(), task.length);
        if (lines.size() >= kFlushBytes / 4) {
            out.Write(lines);
        } else {
            buffer += lines;
            if (buffer.size() < kFlushBytes) return;
            out.Flush();
        }
        const auto now = std::chrono::steady_clock::now();
        if (pump && now - lastPump > std::chrono::milliseconds(40)) {
            Pump(pump, columns);
            lastPump = now;
        }
    };
    // Blocks of about a megabyte of numbers each. With several threads, this
    // thread reads and writes while the others format, a bounded number of
    // blocks ahead; the lines are the same whoever formats them.
    const int64_t rows = settings.rowsPerTask > 0 ? settings.rowsPerTask
                                                  : std::max<int64_t>(64, (int64_t(1) << 17) / int64_t(columns.size() + 1));
    const int threads = ExportThreads(settings);
    if (threads == 1) {
        TRowsTask task;
        for (task.r0 = 0; task.r0 < lines; task.r0 += rows) {
            task.rows = std::min(rows, lines - task.r0);
            FillTask(task, columns);
            FormatTask(task, sep, dec);
            write(task);
        }
    } else {
        CFormatPool pool(std::max(1, threads - 1));
        std::deque<std::pair<std::future<void>, std::shared_ptr<TRowsTask>>> pending;
        std::vector<std::shared_ptr<TRowsTask>> spare;  // written, to be filled again
        const size_t inFlight = size_t(2 * threads);
        const auto writeFirst = [&] {
            // Waiting for the oldest block, this thread formats as well.
            while (pending.front().first.wait_for(std::chrono::seconds(0)) != std::future_status::ready && pool.RunOne()) {
            }
            pending.front().first.get();
            write(*pending.front().second);
            spare.push_back(std::move(pending.front().second));
            pending.pop_front();
        };
        for (int64_t r0 = 0; r0 < lines; r0 += rows) {
            std::shared_ptr<TRowsTask> task;
            if (spare.empty()) {
                task = std::make_shared<TRowsTask>();
            } else {
                task = std::move(spare.back());
                spare.pop_back();
            }
            task->r0 = r0;
            task->rows = std::min(rows, lines - r0);
            FillTask(*task, columns);
            pending.emplace_back(pool.Run([task, sep, dec] { FormatTask(*task, sep, dec); }), task);
            // Written as soon as they are done, and waited for when too many are.
            while (!pending.empty() && (pending.size() >= inFlight ||
                                        pending.front().first.wait_for(std::chrono::seconds(0)) == std::future_status::ready))
                writeFirst();
        }
        while (!pending.empty()) writeFirst();
    }
    // A fast export can end within one pumping interval: the window's
    // progress still gets to the end.
    if (pump) Pump(pump, columns);
    out.Commit();
}

namespace {

// One channel's stored block statistics, read a chunk at a time: the
// library's records of its finest level, or a stored level's from the core.
struct TReducedColumn {
    const TKXChannel* record = nullptr;
    int level = kFinestLevel;
    int32_t offset = 0;  // the first block exported (of a time range)
    int32_t count = 0;  // blocks exported
    int32_t first = 0;  // first block held, counted from offset
    std::vector<TKXReducedValue> held;
    KXDataReaderLib::IKXReader* reader = nullptr;

    // The blocks that start in [from, to) where a range is given.
    void Count(std::optional<double> from, std::optional<double> to) {
        double duration = 0;
        if (level == kFinestLevel) KXDataReaderLib::Check(reader->ReducedValuesCount(record->dwIndex, count, duration));
        else reader->LevelReducedCount(record->dwIndex, level, count, duration);
        count = std::max(0, count);
        const int32_t begin = from ? FirstFrom(*from) : 0, end = to ? FirstFrom(*to) : count;
        offset = begin;
        count = std::max(0, end - begin);
        held.clear();
    }

    const TKXReducedValue& Block(int32_t b) {
        if (b < first || b >= first + int32_t(held.size())) {
            first = b;
            Read(offset + b, std::min<int32_t>(1 << 14, count - b));
        }
        return held[size_t(b - first)];
    }

private:
    void Read(int32_t at, int32_t n) {
        held.resize(size_t(n));
        if (level == kFinestLevel) {
            KXDataReaderLib::Check(reader->ReducedValues(record->dwIndex, at, n, held.data()));
            reader->ToPhysicalRms(record->dwIndex, held.data(), n);
        } else {
            reader->LevelReducedValues(record->dwIndex, level, at, n, held.data());
        }
    }

    // The first block starting at or after t (count when none does): block
    // times rise with their position.
    int32_t FirstFrom(double t) {
        int32_t low = 0, high = count;
        while (low < high) {
            const int32_t mid = low + (high - low) / 2;
            Read(mid, 1);
            if (held[0].dTimeStamp < t) low = mid + 1;
            else high = mid;
        }
        return low;
    }
};

}  // namespace

void WriteReducedCsv(const TExportSettings& settings, std::vector<TExportChannel>& channels, const TExportPump& pump) {
    const char sep = settings.columnSeparator;
    const char dec = settings.decimalSeparator;
    const int level = settings.reducedLevel.value_or(kFinestLevel);
    if (level < kFinestLevel || level > 5) throw KXDataReaderLib::EUsage("The block statistics level must be 0 to 5.");
    const int64_t group = settings.combine;
    if (group < 1) throw KXDataReaderLib::EUsage("Rows of block statistics combine at least one block.");

    std::vector<TReducedColumn> columns;
    std::string header = std::string(settings.utf8 ? "\xEF\xBB\xBF" : "") + "Time[sec]" + sep;
    const auto text = settings.utf8 ? FieldText : FieldBytes;
    int64_t rows = 0;
    for (const TExportChannel& c : channels) {
        TReducedColumn column;
        column.record = c.record;
        column.reader = c.reader;
        column.level = level;
        column.Count(settings.from, settings.to);
        rows = std::max(rows, (int64_t(column.count) + group - 1) / group);
        const std::string name = text(c.record->lpName, sizeof c.record->lpName);
        const std::string unit = "[" + text(c.record->lpUnit, sizeof c.record->lpUnit) + "]";
        for (const char* statistic : {" Min", " Max", " Avg", " RMS"}) header += name + statistic + unit + sep;
        columns.push_back(std::move(column));
    }

    RefuseSourceAsTarget(settings.sourceFileName, settings.fileName);
    Output out(settings.fileName);
    std::string& buffer = out.Buffer();
    buffer += header;
    buffer += "\r\n";
    for (int64_t r = 0; r < rows; ++r) {
        const int64_t begin = r * group;
        // The row's time: its first block's, of the first channel that has it.
        for (TReducedColumn& col : columns) {
            if (begin >= col.count) continue;
            AppendFixed(buffer, col.Block(int32_t(begin)).dTimeStamp, 4, dec);
            buffer += sep;
            break;
        }
        for (TReducedColumn& col : columns) {
            const int64_t end = std::min<int64_t>(begin + group, col.count);
            if (begin >= end) {
                buffer.append(4, sep);
                continue;
            }
            const TKXReducedValue head = col.Block(int32_t(begin));
            double minimum = head.dMin, maximum = head.dMax, sum = 0, squares = 0;
            for (int64_t b = begin; b < end; ++b) {
                const TKXReducedValue& v = col.Block(int32_t(b));
                minimum = std::min(minimum, v.dMin);
                maximum = std::max(maximum, v.dMax);
                sum += v.dAve;
                squares += v.dRMS * v.dRMS;
            }
            const double n = double(end - begin);
            for (double value : {minimum, maximum, sum / n, end - begin == 1 ? head.dRMS : std::sqrt(squares / n)}) {
                AppendFixed(buffer, value, 6, dec);
                buffer += sep;
            }
        }
        buffer += "\r\n";
        if (buffer.size() >= kFlushBytes) {
            out.Flush();
            if (pump && !pump(double(r + 1) / double(rows))) throw KXDataReaderLib::ECancelled();
        }
    }
    out.Commit();
}

}  // namespace kxconv

namespace kxconv {

void WriteTimeBaseCsv(const TExportSettings& settings, std::vector<TExportChannel>& channels, const TExportPump& pump,
                      KXDataReaderLib::IKXReader& reader) {
    const char sep = settings.columnSeparator;
    const char dec = settings.decimalSeparator;
    const double rate = settings.rate.value_or(0);
    std::string header = std::string(settings.utf8 ? "\xEF\xBB\xBF" : "") + "Time[sec]" + sep;
    const auto text = settings.utf8 ? FieldText : FieldBytes;
    std::vector<int32_t> indices;
    size_t columns = 0;
    for (const TExportChannel& c : channels) {
        indices.push_back(c.record->dwIndex);
        const std::string name = text(c.record->lpName, sizeof c.record->lpName);
        const std::string unit = "[" + text(c.record->lpUnit, sizeof c.record->lpUnit) + "]";
        // An array's elements side by side: each is a column of the table.
        for (int64_t k = 0; k < c.arraySize; ++k)
            header += (c.arraySize == 1 ? name : name + "[" + std::to_string(k) + "]") + unit + sep;
        columns += size_t(std::max<int64_t>(1, c.arraySize));
    }
    const double nan = std::nan("");
    const double from = settings.from.value_or(nan), to = settings.to.value_or(nan);
    const int64_t rows = reader.TimeBaseRows(rate, from, to);

    RefuseSourceAsTarget(settings.sourceFileName, settings.fileName);
    Output out(settings.fileName);
    std::string& buffer = out.Buffer();
    buffer += header;
    buffer += "\r\n";
    std::vector<char> line((columns + 1) * (kLongestNumber + 1) + 2);
    // A piece of rows at a time: memory stays at a piece whatever the length.
    constexpr int64_t kPiece = 1 << 16;
    for (int64_t first = 0; first < rows; first += kPiece) {
        const KXDataReaderLib::IKXReader::TTimeBase piece =
            reader.TimeBase(indices, rate, settings.method, from, to, first, std::min(kPiece, rows - first));
        const size_t n = piece.times.size();
        for (size_t r = 0; r < n; ++r) {
            char* p = FormatFixedTo<4>(line.data(), piece.times[r], dec);
            *p++ = sep;
            for (size_t c = 0; c < columns; ++c) {
                const double v = piece.values[c * n + r];
                // No value (none yet, or storing stopped): an empty field.
                if (!std::isnan(v)) p = FormatFixedTo<6>(p, v, dec);
                *p++ = sep;
            }
            *p++ = '\r';
            *p++ = '\n';
            buffer.append(line.data(), size_t(p - line.data()));
            if (buffer.size() >= kFlushBytes) out.Flush();
        }
        if (pump && !pump(double(first + int64_t(n)) / double(rows))) throw KXDataReaderLib::ECancelled();
    }
    out.Commit();
}

}  // namespace kxconv
