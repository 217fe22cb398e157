// The MAT export, read back with matio: every value, time stamp, name and
// unit as the reader library gives them.

#include <matio.h>

#include <cstdio>
#include <filesystem>

#include "ChannelList.h"
#include "ExportFixture.h"
#include "ExportChannels.h"
#include "MatExport.h"
#include "TempDir.h"

using namespace kxdtest;
using namespace kxconv;

namespace {

// A char array as text; MAT 7.3 keeps characters as UTF-16 units.
std::string Text(matvar_t* v) {
    // A missing field or one that isn't text comes back as "?", so the caller's comparison fails
    // with a readable value instead of dereferencing null.
    if (v == nullptr || v->class_type != MAT_C_CHAR) return "?";
    if (v->data_type == MAT_T_UINT16 || v->data_type == MAT_T_UTF16) {
        std::string text;
        // nbytes counts bytes, and each unit takes two, hence the halving.
        for (size_t i = 0; i < v->nbytes / 2; ++i) {
            const uint16_t u = static_cast<const uint16_t*>(v->data)[i];
            // Units from 0x80 become two UTF-8 bytes, a form that reaches up to 0x7FF. The degree
            // sign 0xB0 gives 0xC0 | 2 = 0xC2, then 0x80 | 0x30 = 0xB0.
            if (u < 0x80) text += char(u);
            else text += std::string{char(0xC0 | (u >> 6)), char(0x80 | (u & 0x3F))};
        }
        return text;
    }
    // The length comes from nbytes, so the data needs no terminating zero.
    return std::string(static_cast<const char*>(v->data), v->nbytes);
}

}  // namespace

TEST_F(ExportFixture, MatExportReadsBackWithMatio) {
    DataRecording rec;
    rec.sampleRate = 1024;
    rec.blockSize = 64;
    rec.intervals = {{0, 70000}};  // two chunks of 65,536 values
    // The array formula tells its two indices apart: (2, 1) gives 21 and (1, 2) gives 12, so
    // swapped rows and columns show up as wrong values.
    rec.channels = {SyncChannel("500000;0", "Pressure", "bar", [](int64_t s) { return 0.25 * double(s); }),
                    AsyncArrayChannel("500000;1", "Spectrum", 3, 20, 0.1, [](int i, int k) { return 10 * i + k; })};
    OpenForExport(rec);
    const std::vector<TKXChannel>& records = records_;
    // MAT 5 held in memory; MAT 7.3 streamed (as a big export is); each read
    // and written on one thread, and with the next chunk read while one is written.
    for (const bool mat73 : {false, true})
    for (int threads : {1, 2}) {
    SCOPED_TRACE(std::string(mat73 ? "MAT 7.3, " : "MAT 5, ") + std::to_string(threads) + " threads");
    // Both thread counts use the same file name, so the handle of one pass has to be closed before
    // the next pass exports.
    TExportSettings settings = Settings(mat73 ? "out73.mat" : "out5.mat");
    settings.matVersion73 = mat73;
    settings.threads = threads;
    ExportToMat(settings, list_.Items(), records);

    mat_t* mat = Mat_Open(settings.fileName.c_str(), MAT_ACC_RDONLY);
    ASSERT_NE(mat, nullptr);
    // Without this check, an export that ignored matVersion73 could still pass on its values
    // alone.
    EXPECT_EQ(Mat_GetVersion(mat), mat73 ? MAT_FT_MAT73 : MAT_FT_MAT5);
    matvar_t* file = Mat_VarRead(mat, "file");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(Text(Mat_VarGetStructFieldByName(file, "source", 0)), "rec.kxd");
    EXPECT_EQ(*static_cast<const double*>(Mat_VarGetStructFieldByName(file, "sample_rate", 0)->data), 1024.0);
    matvar_t* channels = Mat_VarRead(mat, "channels");
    ASSERT_NE(channels, nullptr);
    // The channels are a struct array of one row, so the second dimension is their number. It must
    // hold before fields are fetched by index.
    ASSERT_EQ(channels->dims[1], 2u);
    for (size_t i = 0; i < 2; ++i) {
        const TKXChannel& c = records[i];
        EXPECT_EQ(Text(Mat_VarGetStructFieldByName(channels, "name", i)), FieldText(c.lpName, sizeof c.lpName));
        EXPECT_EQ(Text(Mat_VarGetStructFieldByName(channels, "unit", i)), FieldText(c.lpUnit, sizeof c.lpUnit));
        const int64_t n = KXGetScaledSamplesCount(c.dwIndex);
        // A channel without an array size counts as one value per sample.
        const size_t a = size_t(std::max(1, c.dwArraySize));
        std::vector<double> values(size_t(n) * a), times(static_cast<size_t>(n));
        // The expected values come from the reader library, not from the formulas above, so the
        // export is held to what the library returns.
        ASSERT_EQ(KXGetScaledSamples(c.dwIndex, 0, int32_t(n), values.data(), times.data()), kxOK);
        matvar_t* v = Mat_VarGetStructFieldByName(channels, "values", i);
        matvar_t* t = Mat_VarGetStructFieldByName(channels, "time", i);
        // The shape is asserted first because the loops below index the data by n and a.
        ASSERT_EQ(v->dims[0], size_t(n));
        ASSERT_EQ(v->dims[1], a);
        const auto* got = static_cast<const double*>(v->data);
        for (size_t s = 0; s < size_t(n); ++s) {
            // MATLAB stores by column, the library by sample. With n = 20 and a = 3, element 1 of
            // sample 2 is got[2 + 1 * 20] = got[22] and values[2 * 3 + 1] = values[7].
            for (size_t k = 0; k < a; ++k) EXPECT_EQ(got[s + k * size_t(n)], values[s * a + k]) << i << " " << s;
            EXPECT_EQ(static_cast<const double*>(t->data)[s], times[s]);
        }
    }
    // The fetched fields belong to this struct, so v and t are dead from here on.
    Mat_VarFree(channels);
    Mat_VarFree(file);
    Mat_Close(mat);
    }
}

// A single value never stored is a channel of 0 values in both MAT versions;
// the others hold the library's values.
TEST_F(ExportFixture, MatExportOfAValueNeverStored) {
    OpenNeverSet();
    for (const bool mat73 : {false, true}) {
        SCOPED_TRACE(mat73 ? "MAT 7.3" : "MAT 5");
        TExportSettings settings = Settings(mat73 ? "out73.mat" : "out5.mat");
        settings.matVersion73 = mat73;
        // The export must succeed and give exactly this one note.
        EXPECT_EQ(ExportNoting(settings), std::vector<std::string>{kNeverSetNote});
        mat_t* mat = Mat_Open(settings.fileName.c_str(), MAT_ACC_RDONLY);
        ASSERT_NE(mat, nullptr);
        matvar_t* channels = Mat_VarRead(mat, "channels");
        ASSERT_NE(channels, nullptr);
        ASSERT_EQ(channels->dims[1], records_.size());
        for (size_t i = 0; i < records_.size(); ++i) {
            const TKXChannel& c = records_[i];
            // The last record is the one never stored. Its expected count is set to 0 here rather
            // than asked of the library.
            const size_t n = i + 1 < records_.size() ? size_t(KXGetScaledSamplesCount(c.dwIndex)) : 0;
            const size_t a = size_t(std::max(1, c.dwArraySize));
            std::vector<double> values(n * a), times(n);
            if (n > 0) {
                ASSERT_EQ(KXGetScaledSamples(c.dwIndex, 0, int32_t(n), values.data(), times.data()), kxOK);
            }
            matvar_t* v = Mat_VarGetStructFieldByName(channels, "values", i);
            matvar_t* t = Mat_VarGetStructFieldByName(channels, "time", i);
            // For the empty channel this is the whole value check: the loop below runs zero times
            // and never touches its data.
            ASSERT_EQ(v->dims[0], n) << i;
            const auto* got = static_cast<const double*>(v->data);
            for (size_t s = 0; s < n; ++s) {
                for (size_t k = 0; k < a; ++k) EXPECT_EQ(got[s + k * n], values[s * a + k]) << i << " " << s;
                EXPECT_EQ(static_cast<const double*>(t->data)[s], times[s]);
            }
        }
        Mat_VarFree(channels);
        Mat_Close(mat);
    }
}

// -MatVersion:5 refuses what MAT 5 cannot hold (2 GiB a variable), before a
// value is read and without leaving a file.
TEST(MatExport, MatVersion5RefusesWhatItCannotHold) {
    kxdtest::TempDir dir;
    TKXChannel record{};
    std::snprintf(record.lpName, sizeof record.lpName, "Huge");
    std::vector<TExportChannel> channels(1);
    // The channel only points to the record, which therefore has to outlive the call. No recording
    // is opened, so the refusal has to follow from the counts.
    channels[0].record = &record;
    // 300 * 2^20 samples at 16 bytes, 8 for the value and 8 for the time, make 4800 MiB.
    channels[0].count = int64_t(300) << 20;  // 4.7 GiB of values and times
    TExportSettings settings;
    settings.fileName = dir.File("huge.mat");
    settings.matVersion5 = true;
    try {
        WriteMat(settings, channels, {});
        // Reached only if nothing was thrown. An exception of another type isn't caught below and
        // fails the test too.
        ADD_FAILURE() << "MAT 5 took 4.7 GiB";
    } catch (const KXDataReaderLib::EUserMistake& e) {
        const std::string message = e.what();
        // rfind from position 0 tests for a prefix. Only the leading "48" of the size is fixed,
        // leaving the last digits free.
        EXPECT_EQ(message.rfind("MAT 5 holds at most 2 GiB in a variable; these channels need 48", 0), 0u) << message;
        EXPECT_NE(message.find(" MiB: write MAT 7.3 (-MatVersion:7.3) or HDF5."), std::string::npos) << message;
    }
    EXPECT_FALSE(std::filesystem::exists(settings.fileName));
}
