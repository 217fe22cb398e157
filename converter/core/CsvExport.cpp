#include "CsvExport.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "KXSaveFile.h"
#include "NumberFormat.h"

namespace kxconv {

namespace {

constexpr int64_t kChunkValues = 1 << 16;  // values read per library call
constexpr size_t kFlushBytes = 1 << 20;

// One ticked channel: its samples arrive in chunks as the lines need them.
struct Column {
    KXDataReaderLib::IKXReader* reader = nullptr;
    int32_t index = 0;
    int64_t arraySize = 1;
    int64_t count = 0;
    int64_t lines = 0;
    int64_t first = 0;  // first sample in the buffers
    int64_t held = 0;   // samples in the buffers
    std::vector<double> values;
    std::vector<double> times;

    // Makes sample s available.
    void Need(int64_t s) {
        if (s >= first && s < first + held) return;
        const int64_t chunk = std::max<int64_t>(1, kChunkValues / arraySize);
        first = s;
        held = std::min(chunk, count - s);
        values.assign(size_t(held * arraySize), 0.0);
        times.assign(size_t(held), 0.0);
        KXDataReaderLib::Check(reader->ScaledSamples(index, first, int32_t(held), values.data(), times.data()));
    }
};

// The output file: a temporary beside the target, renamed over it at the end.
class Output {
public:
    explicit Output(const std::string& target) : file_(target) {
        if (!file_.Open()) Fail("Cannot create file", "cannot create the file");
    }
    std::string& Buffer() { return buffer_; }
    void Flush() {
        if (!file_.Write(buffer_.data(), buffer_.size())) Fail("Cannot write file", "cannot write the file");
        buffer_.clear();
    }
    void Commit() {
        Flush();
        if (!file_.Commit()) Fail("Cannot write file", "cannot write the file");
    }

private:
    [[noreturn]] void Fail(const std::string& message, const std::string& what) const {
        throw KXDataReaderLib::EFileError(message + " \"" + file_.Target() + "\". " + file_.Error(), file_.Target(),
                                          what + ": " + file_.Error());
    }

    kxd::CSaveFile file_;
    std::string buffer_;
};

}  // namespace

char ColumnSeparator(int index) { return index == 0 ? '\t' : index == 1 ? ' ' : ';'; }

std::string CsvFileName(const std::string& name) {
    const size_t slash = name.find_last_of("/\\");
    const size_t dot = name.rfind('.');
    std::string extension;
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) extension = name.substr(dot);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return extension == ".csv" ? name : name + ".csv";
}

void RefuseSourceAsTarget(const std::string& source, const std::string& target) {
    if (source.empty()) return;
    std::error_code error;
    if (std::filesystem::equivalent(source, target, error))
        throw std::runtime_error("Cannot export to \"" + target + "\": it is the source file.");
}

void ExportToCsv(const TExportSettings& settings, const std::vector<TChannelListItem>& items,
                 const std::vector<TKXChannel>& records, const std::function<bool()>& pump,
                 KXDataReaderLib::IKXReader& reader) {
    const char sep = settings.columnSeparator;
    const char dec = settings.decimalSeparator;
    std::string header = std::string("Time[sec]") + sep;
    std::vector<const TKXChannel*> ticked;
    for (const TChannelListItem& item : items) {
        if (!item.checked || item.data < 0 || size_t(item.data) >= records.size()) continue;
        const TKXChannel& c = records[size_t(item.data)];
        ticked.push_back(&c);
        header += FieldBytes(c.lpName, sizeof c.lpName) + "[" + FieldBytes(c.lpUnit, sizeof c.lpUnit) + "]" + sep;
    }
    if (ticked.empty()) throw KXDataReaderLib::EUserMistake("No channel to export selected.");

    std::vector<Column> columns(ticked.size());
    int64_t lines = 0;
    for (size_t i = 0; i < ticked.size(); ++i) {
        Column& col = columns[i];
        col.reader = &reader;
        col.index = ticked[i]->dwIndex;
        col.arraySize = std::max<int64_t>(1, ticked[i]->dwArraySize);
        col.count = std::max<int64_t>(0, reader.ScaledSamplesCount(col.index));
        col.lines = col.count * col.arraySize;
        lines = std::max(lines, col.lines);
    }

    RefuseSourceAsTarget(settings.sourceFileName, settings.fileName);
    Output out(settings.fileName);
    std::string& buffer = out.Buffer();
    buffer += header;
    buffer += "\r\n";
    auto lastPump = std::chrono::steady_clock::now();
    for (int64_t r = 0; r < lines; ++r) {
        bool timeWritten = false;
        for (Column& col : columns) {
            if (r >= col.lines) continue;
            const int64_t sample = r / col.arraySize;
            col.Need(sample);
            if (!timeWritten) {
                AppendFixed(buffer, col.times[size_t(sample - col.first)], 4, dec);
                buffer += sep;
                timeWritten = true;
            }
            AppendFixed(buffer, col.values[size_t(r - col.first * col.arraySize)], 6, dec);
            buffer += sep;
        }
        buffer += "\r\n";
        if (buffer.size() >= kFlushBytes) {
            out.Flush();
            const auto now = std::chrono::steady_clock::now();
            if (pump && now - lastPump > std::chrono::milliseconds(40)) {
                if (!pump()) throw KXDataReaderLib::ECancelled();
                lastPump = now;
            }
        }
    }
    out.Commit();
}

}  // namespace kxconv
