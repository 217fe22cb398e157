// The converter's CSV export of a recording from anywhere: every channel of
// the list ticked, written to a temporary file that is removed again.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "ChannelList.h"
#include "CsvExport.h"
#include "KXReaderBinding.h"

namespace {

std::string TempName(const char* what) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/kxd_fuzz_csv_" + std::to_string(::getpid()) + what;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool initialised = KXInit() == 0;
    if (!initialised) return 0;
    static const std::string source = TempName(".kxd");
    static const std::string target = TempName(".csv");
    if (std::FILE* f = std::fopen(source.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    TKXFileInfo info;
    if (KXOpenDataFile(source.c_str(), &info) == kxOK) {
        try {
            const std::vector<TKXChannel> records = kxconv::ReadChannelRecords();
            kxconv::TChannelList list;
            list.Fill(records);
            for (int i = 0; i < list.Count(); ++i) list.SetChecked(i, true);
            // Bounded work per input: a damaged count may promise billions of lines.
            int64_t lines = 0;
            for (const TKXChannel& c : records)
                lines = std::max<int64_t>(lines, KXGetScaledSamplesCount(c.dwIndex) * std::max(1, c.dwArraySize));
            if (lines <= 200000) {
                kxconv::TExportSettings settings;
                settings.fileName = target;
                settings.sourceFileName = source;
                kxconv::ExportToCsv(settings, list.Items(), records);
            }
        } catch (const std::exception&) {
            // A failed export is an answer; what matters is that it leaves no file.
        }
    }
    KXCloseDataFile();
    std::remove(target.c_str());
    std::remove(source.c_str());
    return 0;
}
