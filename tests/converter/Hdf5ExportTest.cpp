// The HDF5 export, read back with the HDF5 library itself: every value,
// time stamp, name and unit as the reader library gives them.

#include <hdf5.h>

#include <cstdio>
#include <filesystem>

#include "ChannelList.h"
#include "ExportChannels.h"
#include "Hdf5Export.h"
#include "ExportFixture.h"

using namespace kxdtest;
using namespace kxconv;

namespace {

// Exports a recording to HDF5 and reads the file back with the HDF5 C API, so that what was
// written is checked by other code than wrote it. One side of a comparison comes from the reader
// library through Library(); the other comes from Dataset(), Text() and Number(), which take an
// object the test has opened and close only the handles they open themselves. The recording must
// still be open in the reader library while the two are compared, because channel indices and the
// event count refer to the open file. The test of format names needs neither a recording nor HDF5.
class Hdf5Export : public ExportFixture {
protected:
    // All samples of a channel as the library reads them.
    static void Library(const TKXChannel& c, std::vector<double>& values, std::vector<double>& times) {
        const int64_t n = KXGetScaledSamplesCount(c.dwIndex);
        // An array channel has one time per sample but several values: 4 samples of 3 elements
        // give 12 values and 4 times. The count must not be negative, since the cast to size_t
        // would make it huge.
        values.assign(size_t(n * std::max(1, c.dwArraySize)), 0.0);
        times.assign(size_t(n), 0.0);
        if (n > 0) {
            ASSERT_EQ(KXGetScaledSamples(c.dwIndex, 0, int32_t(n), values.data(), times.data()), kxOK);
        }
    }
    static std::vector<double> Dataset(hid_t group, const char* name, std::vector<hsize_t>& dims) {
        const hid_t set = H5Dopen2(group, name, H5P_DEFAULT);
        const hid_t space = H5Dget_space(set);
        // Sized to the rank first, because the next call writes one extent per dimension into it.
        dims.assign(size_t(H5Sget_simple_extent_ndims(space)), 0);
        H5Sget_simple_extent_dims(space, dims.data(), nullptr);
        // Extents of {4, 3} multiply to 12, and one extent of 0 makes the total 0, which skips the
        // read and returns an empty vector.
        hsize_t total = 1;
        for (hsize_t d : dims) total *= d;
        std::vector<double> data(total);
        if (total > 0) H5Dread(set, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, data.data());
        H5Sclose(space);
        H5Dclose(set);
        return data;
    }
    static std::string Text(hid_t object, const char* name) {
        const hid_t attribute = H5Aopen(object, name, H5P_DEFAULT);
        const hid_t type = H5Aget_type(attribute);
        char* text = nullptr;
        // Read with the attribute's own type, a variable-length string: the library allocates the
        // text and stores its address here, so it has to be given back with H5free_memory once it
        // is copied.
        H5Aread(attribute, type, &text);
        std::string result = text != nullptr ? text : "";
        H5free_memory(text);
        H5Tclose(type);
        H5Aclose(attribute);
        return result;
    }
    static double Number(hid_t object, const char* name) {
        const hid_t attribute = H5Aopen(object, name, H5P_DEFAULT);
        double value = 0;
        H5Aread(attribute, H5T_NATIVE_DOUBLE, &value);
        H5Aclose(attribute);
        return value;
    }
};

// The intervals hold 70,000 and 20,000 samples, so the first alone runs past one chunk, and
// samples 70000 to 79999 are left out between them. The array channel brings a second dimension,
// and the degree sign a unit that is not plain ASCII.
DataRecording Mixed() {
    DataRecording rec;
    rec.sampleRate = 1024;
    rec.blockSize = 64;
    rec.intervals = {{0, 70000}, {80000, 100000}};  // several chunks of 65,536 values
    rec.channels = {SyncChannel("500000;0", "Pressure", "bar", [](int64_t s) { return 0.5 * double(s); }),
                    AsyncArrayChannel("500000;1", "Spectrum", 3, 40, 0.5, [](int i, int k) { return 10 * i + k; }),
                    SyncChannel("500000;2", "Temperature", "\xC2\xB0" "C", [](int64_t s) { return -double(s % 7); })};
    EventSpec key;
    key.type = 20;
    key.text = u"F5";
    rec.extraEvents = {key};
    return rec;
}

}  // namespace

TEST_F(Hdf5Export, EveryValueTimeNameAndUnitReadsBack) {
    if (!Hdf5Available()) GTEST_SKIP() << "built without HDF5";
    OpenForExport(Mixed());
    const TKXFileInfo& info = info_;
    const std::vector<TKXChannel>& records = records_;
    // Read and written on one thread, and with the next chunk read while one is written.
    for (int threads : {1, 2}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    TExportSettings settings = Settings("out.h5");
    settings.threads = threads;
    ExportToHdf5(settings, list_.Items(), records);

    const hid_t file = H5Fopen(settings.fileName.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    ASSERT_GE(file, 0);
    EXPECT_EQ(Text(file, "source"), "rec.kxd");
    EXPECT_EQ(Number(file, "sample_rate"), 1024);
    EXPECT_EQ(Number(file, "duration"), info.dDuration);
    const char* groups[] = {"/channels/000", "/channels/001", "/channels/002"};
    const char* kinds[] = {"sync", "async", "sync"};
    for (size_t i = 0; i < 3; ++i) {
        const hid_t g = H5Gopen2(file, groups[i], H5P_DEFAULT);
        ASSERT_GE(g, 0) << groups[i];
        EXPECT_EQ(Text(g, "name"), FieldText(records[i].lpName, sizeof records[i].lpName));
        EXPECT_EQ(Text(g, "unit"), FieldText(records[i].lpUnit, sizeof records[i].lpUnit));
        EXPECT_EQ(Text(g, "kind"), kinds[i]);
        std::vector<double> values, times;
        Library(records[i], values, times);
        std::vector<hsize_t> dims;
        EXPECT_EQ(Dataset(g, "values", dims), values) << groups[i];
        // Looks at the extents left by the call for "values"; the call for "time" below writes
        // over them.
        EXPECT_EQ(dims.size(), records[i].dwArraySize > 1 ? 2u : 1u);
        EXPECT_EQ(dims[0], times.size());
        EXPECT_EQ(Dataset(g, "time", dims), times) << groups[i];
        H5Gclose(g);
    }
    // The loop compared units with the reader's records; this one is held against the literal
    // UTF-8 bytes.
    EXPECT_EQ(Text(H5Gopen2(file, "/channels/002", H5P_DEFAULT), "unit"), "\xC2\xB0" "C");
    const hid_t events = H5Dopen2(file, "events", H5P_DEFAULT);
    const hid_t space = H5Dget_space(events);
    EXPECT_EQ(H5Sget_simple_extent_npoints(space), KXGetEventListCount());
    H5Sclose(space);
    H5Dclose(events);
    H5Fclose(file);
    }
}

TEST_F(Hdf5Export, AFailedOrCancelledExportLeavesNothing) {
    if (!Hdf5Available()) GTEST_SKIP() << "built without HDF5";
    OpenForExport(Mixed());
    const std::vector<TKXChannel>& records = records_;
    const TChannelList& list = list_;
    TExportSettings settings = Settings("");

    settings.fileName = dir_.File("no/such/folder/out.h5");
    EXPECT_THROW(ExportToHdf5(settings, list.Items(), records), KXDataReaderLib::EFileError);

    settings.fileName = dir_.Write("old.h5", ToBytes("an older export"));
    int calls = 0;
    // The first report returns true (1 < 2) and the second false, so the export is stopped after
    // it has got under way.
    const auto stop = [&calls](double) { return ++calls < 2; };
    EXPECT_THROW(ExportToHdf5(settings, list.Items(), records, stop), KXDataReaderLib::ECancelled);
    EXPECT_TRUE(Read(settings.fileName) == "an older export");
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) left.push_back(entry.path().filename().string());
    // A directory is listed in no fixed order, so the names are sorted before they are compared.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"old.h5", "rec.kxd"}));
}

TEST(ExportFormats, TheNameChoosesTheFormat) {
    const struct {
        const char* name;
        TExportFormat format;
        const char* written;
    } cases[] = {
        {"run.csv", TExportFormat::Csv, "run.csv"},     {"run.CSV", TExportFormat::Csv, "run.CSV"},
        {"run.txt", TExportFormat::Csv, "run.txt.csv"}, {"run", TExportFormat::Csv, "run.csv"},
        {"run.h5", TExportFormat::Hdf5, "run.h5"},      {"RUN.HDF5", TExportFormat::Hdf5, "RUN.HDF5"},
        {"run.mat", TExportFormat::Mat, "run.mat"},     {"dir.h5/run", TExportFormat::Csv, "dir.h5/run.csv"},
    };
    // The extension counts in any case of letters, and only in the last part of the path:
    // "dir.h5/run" is CSV. A name whose extension belongs to no format keeps it and gains one, as
    // "run.txt" becomes "run.txt.csv".
    for (const auto& c : cases) {
        EXPECT_EQ(FormatOf(c.name), c.format) << c.name;
        EXPECT_EQ(ExportFileName(c.name, FormatOf(c.name)), c.written) << c.name;
    }
}

// A single value never stored is a channel of 0 values; the others hold the
// library's values.
TEST_F(Hdf5Export, AValueNeverStoredIsAChannelOfNoValues) {
    if (!Hdf5Available()) GTEST_SKIP() << "built without HDF5";
    OpenNeverSet();
    const TExportSettings settings = Settings("out.h5");
    EXPECT_EQ(ExportNoting(settings), std::vector<std::string>{kNeverSetNote});
    const hid_t file = H5Fopen(settings.fileName.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    ASSERT_GE(file, 0);
    for (size_t i = 0; i < records_.size(); ++i) {
        char group[32];
        std::snprintf(group, sizeof group, "/channels/%03zu", i);
        const hid_t g = H5Gopen2(file, group, H5P_DEFAULT);
        ASSERT_GE(g, 0) << group;
        std::vector<double> values, times;
        // For the last channel both vectors stay empty, so its datasets must exist and hold
        // nothing.
        if (i + 1 < records_.size()) Library(records_[i], values, times);
        std::vector<hsize_t> dims;
        EXPECT_EQ(Dataset(g, "values", dims), values) << group;
        EXPECT_EQ(Dataset(g, "time", dims), times) << group;
        H5Gclose(g);
    }
    H5Fclose(file);
}
