#pragma once
// Export tests: a recording written, opened through the library, and its
// channel list filled as the window fills it.

#include <string>
#include <vector>

#include "Catalogue.h"
#include "ChannelList.h"
#include "CsvExport.h"
#include "ExportChannels.h"
#include "LibraryFixture.h"

namespace kxdtest {

class ExportFixture : public LibraryFixture {
protected:
    // Opened through the binding, as the converter opens a file.
    void OpenForExport(const DataRecording& recording) {
        source_ = Write(recording);
        ASSERT_EQ(KXDataReaderLib::Library().Open(KXDataReaderLib::WideFileName(source_), info_), kxOK);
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

    // Every channel of the catalogue's kinds recording ticked; its last
    // channel, "Never set", is a single value the recorder never stored.
    void OpenNeverSet() {
        OpenForExport(KindsRecording({.extras = true}).rec);
        for (int i = 0; i < list_.Count(); ++i) list_.SetChecked(i, true);
        ASSERT_EQ(kxconv::FieldText(records_.back().lpName, sizeof records_.back().lpName), "Never set");
    }
    // Exports in a format; the notes it gave.
    std::vector<std::string> ExportNoting(kxconv::TExportSettings settings) {
        std::vector<std::string> notes;
        settings.note = [&](const std::string& note) { notes.push_back(note); };
        kxconv::ExportRecording(settings, kxconv::FormatOf(settings.fileName), list_.Items(), records_, {},
                                KXDataReaderLib::Library());
        return notes;
    }
    static inline const std::string kNeverSetNote = "No value was stored for \"Never set\"; it is exported without values.";

    std::string source_;
    TKXFileInfo info_{};
    std::vector<TKXChannel> records_;
    kxconv::TChannelList list_;
};

}  // namespace kxdtest
