// A disk that fills up during an export: the process may write only so many
// bytes to a file (RLIMIT_FSIZE), as a full disk would allow. Every format
// must then fail with the file named, leave no file of its own, and leave an
// older export of the same name as it was.

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "ChannelList.h"
#include "ExportChannels.h"
#include "Hdf5Export.h"
#include "ExportFixture.h"
#include "MatExport.h"

using namespace kxdtest;
using namespace kxconv;

namespace {

// Files may grow to `bytes` while it lives; writes past it fail with EFBIG.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &before_);
        signal(SIGXFSZ, SIG_IGN);  // a failed write, not a killed process
        rlimit limit = before_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &before_);
        signal(SIGXFSZ, SIG_DFL);
    }

private:
    rlimit before_{};
};

}  // namespace

TEST_F(ExportFixture, AFullDiskLeavesNoExportInAnyFormat) {
    DataRecording rec;
    rec.intervals = {{0, 200000}};
    for (int i = 0; i < 4; ++i)
        rec.channels.push_back(SyncChannel("500000;" + std::to_string(i), "C" + std::to_string(i), "V",
                                           [i](int64_t s) { return std::sin(0.001 * double(s + i)); }));
    OpenForExport(rec);
    const std::vector<TKXChannel>& records = records_;
    TChannelList& list = list_;
    for (int i = 0; i < list.Count(); ++i) list.SetChecked(i, true);

    for (const char* name : {"old.csv", "old.h5", "old.mat", "old73.mat"}) {
        const TExportFormat format = FormatOf(name);
        if ((format == TExportFormat::Hdf5 && !Hdf5Available()) || (format == TExportFormat::Mat && !MatAvailable())) continue;
        TExportSettings settings = Settings(name);
        dir_.Write(name, ToBytes("an older export"));
        settings.matVersion73 = std::string(name) == "old73.mat";  // streamed through HDF5
        try {
            const FileSizeLimit full(256 * 1024);
            ExportRecording(settings, format, list.Items(), records, {}, KXDataReaderLib::Library());
            ADD_FAILURE() << name << ": the export did not fail";
        } catch (const KXDataReaderLib::EFileError& e) {
            EXPECT_EQ(e.File(), settings.fileName) << name;
        }
        EXPECT_TRUE(Read(settings.fileName) == "an older export") << name;
    }
    // The formats' libraries stay usable after a failure.
    for (const char* name : {"after.h5", "after.mat"}) {
        const TExportSettings settings = Settings(name);
        ExportRecording(settings, FormatOf(name), list.Items(), records, {}, KXDataReaderLib::Library());
        EXPECT_GT(std::filesystem::file_size(settings.fileName), 100000u) << name;
        std::filesystem::remove(settings.fileName);
    }
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"old.csv", "old.h5", "old.mat", "old73.mat", "rec.kxd"}));
}

// Every format reports how far it has come, rising to the end, and stops
// when told to, leaving nothing of its own and an older export as it was.
TEST_F(ExportFixture, ProgressRisesAndCancelLeavesNothingInAnyFormat) {
    DataRecording rec;
    rec.intervals = {{0, 300000}};
    for (int i = 0; i < 3; ++i)
        rec.channels.push_back(SyncChannel("500000;" + std::to_string(i), "C" + std::to_string(i), "V",
                                           [i](int64_t s) { return double((s + i) % 1000); }));
    OpenForExport(rec);
    for (int i = 0; i < list_.Count(); ++i) list_.SetChecked(i, true);
    for (const char* name : {"out.csv", "out.h5", "out.mat", "out73.mat"}) {
        const TExportFormat format = FormatOf(name);
        if ((format == TExportFormat::Hdf5 && !Hdf5Available()) || (format == TExportFormat::Mat && !MatAvailable())) continue;
        TExportSettings settings = Settings(name);
        settings.matVersion73 = std::string(name) == "out73.mat";
        std::vector<double> seen;
        ExportRecording(settings, format, list_.Items(), records_, [&](double done) { seen.push_back(done); return true; },
                        KXDataReaderLib::Library());
        ASSERT_FALSE(seen.empty()) << name;
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << name;
        EXPECT_GE(seen.front(), 0.0) << name;
        EXPECT_LE(seen.back(), 1.0) << name;
        EXPECT_GE(seen.back(), 0.5) << name;

        dir_.Write(name, ToBytes("an older export"));
        EXPECT_THROW(ExportRecording(settings, format, list_.Items(), records_, [](double) { return false; },
                                     KXDataReaderLib::Library()),
                     KXDataReaderLib::ECancelled)
            << name;
        EXPECT_TRUE(Read(settings.fileName) == "an older export") << name;
        std::filesystem::remove(settings.fileName);
    }
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, (std::vector<std::string>{"rec.kxd"}));
}
