#pragma once
// Export tests: a recording written, opened through the library, and its
// channel list filled as the window fills it.

#include <string>
#include <vector>

#include "ChannelList.h"
#include "CsvExport.h"
#include "LibraryFixture.h"

namespace kxdtest {

class ExportFixture : public LibraryFixture {
protected:
    void OpenForExport(const DataRecording& recording) {
        source_ = Write(recording);
        ASSERT_EQ(KXOpenDataFile(source_.c_str(), &info_), kxOK);
        records_ = kxconv::ReadChannelRecords();
        list_.Fill(records_);
    }
    // Settings for an export of the open recording to name in the test's folder.
    kxconv::TExportSettings Settings(const std::string& name) const {
        kxconv::TExportSettings settings;
        settings.fileName = dir_.File(name);
        settings.sourceFileName = source_;
        settings.fileInfo = info_;
        return settings;
    }

    std::string source_;
    TKXFileInfo info_{};
    std::vector<TKXChannel> records_;
    kxconv::TChannelList list_;
};

}  // namespace kxdtest
