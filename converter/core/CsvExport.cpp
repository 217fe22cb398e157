#include "CsvExport.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "ExportChannels.h"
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
    // A line is formatted into a buffer of its own, room for the longest
    // numbers, and appended whole: one copy a line, not one a value.
    std::vector<char> line((columns.size() + 1) * (kLongestNumber + 1) + 2);
    for (int64_t r = 0; r < lines; ++r) {
        char* p = line.data();
        bool timeWritten = false;
        for (TExportChannel& col : columns) {
            if (r >= col.count * col.arraySize) continue;
            const int64_t sample = col.arraySize == 1 ? r : r / col.arraySize;  // no division for plain channels
            col.Need(sample);
            if (!timeWritten) {
                p = FormatFixedTo<4>(p, col.times[size_t(sample - col.first)], dec);
                *p++ = sep;
                timeWritten = true;
            }
            p = FormatFixedTo<6>(p, col.values[size_t(r - col.first * col.arraySize)], dec);
            *p++ = sep;
        }
        *p++ = '\r';
        *p++ = '\n';
        buffer.append(line.data(), size_t(p - line.data()));
        if (buffer.size() >= kFlushBytes) {
            out.Flush();
            const auto now = std::chrono::steady_clock::now();
            if (pump && now - lastPump > std::chrono::milliseconds(40)) {
                Pump(pump, columns);
                lastPump = now;
            }
        }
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
