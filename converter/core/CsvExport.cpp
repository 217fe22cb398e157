#include "CsvExport.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "ExportChannels.h"
#include "KXSaveFile.h"
#include "NumberFormat.h"

namespace kxconv {

namespace {

constexpr size_t kFlushBytes = 1 << 20;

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

std::string CsvFileName(const std::string& name) { return ExportFileName(name, TExportFormat::Csv); }

void RefuseSourceAsTarget(const std::string& source, const std::string& target) {
    if (source.empty()) return;
    std::error_code error;
    if (std::filesystem::equivalent(source, target, error))
        throw std::runtime_error("Cannot export to \"" + target + "\": it is the source file.");
}

void ExportToCsv(const TExportSettings& settings, const std::vector<TChannelListItem>& items,
                 const std::vector<TKXChannel>& records, const TExportPump& pump,
                 KXDataReaderLib::IKXReader& reader) {
    const char sep = settings.columnSeparator;
    const char dec = settings.decimalSeparator;
    std::vector<TExportChannel> columns = TickedChannels(items, records, reader);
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
    for (int64_t r = 0; r < lines; ++r) {
        bool timeWritten = false;
        for (TExportChannel& col : columns) {
            if (r >= col.count * col.arraySize) continue;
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
                Pump(pump, columns);
                lastPump = now;
            }
        }
    }
    out.Commit();
}

}  // namespace kxconv
