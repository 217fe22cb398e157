#include "MatExport.h"

#include "ExportChannels.h"

#if defined(KXD_HAVE_MATIO)

#include <matio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "ExportTarget.h"
#include "Mat73Export.h"

namespace kxconv {

namespace {

// MAT 5 keeps the size of a variable in 32 bits.
constexpr uint64_t kMat5Limit = (uint64_t(1) << 31) - 1024;
// matio writes a struct array whole: up to this much is held in memory and
// written as MAT 5, more is streamed as MAT 7.3.
constexpr uint64_t kHeldAtMost = uint64_t(64) << 20;

struct FreeVar {
    void operator()(matvar_t* v) const { Mat_VarFree(v); }
};
using Var = std::unique_ptr<matvar_t, FreeVar>;

// matio refers to the data, it does not copy it: the owners below live until
// the variables are written.
matvar_t* Text(const std::string& text) {
    size_t dims[2] = {1, text.size()};
    return Mat_VarCreate(nullptr, MAT_C_CHAR, MAT_T_UTF8, 2, dims, const_cast<char*>(text.data()), MAT_F_DONT_COPY_DATA);
}

matvar_t* Numbers(const double* data, size_t rows, size_t columns) {
    size_t dims[2] = {rows, columns};
    return Mat_VarCreate(nullptr, MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, const_cast<double*>(data), MAT_F_DONT_COPY_DATA);
}


}  // namespace

bool MatAvailable() { return true; }


void WriteMat(const TExportSettings& settings, std::vector<TExportChannel>& channels, const TExportPump& pump) {
    RefuseSourceAsTarget(settings.sourceFileName, settings.fileName);
    const std::string& target = settings.fileName;
    const std::function<void(const std::string&)> fail = [&](const std::string& what) {
        CannotWriteFile(target, what);
    };

    uint64_t total = 0;
    for (const TExportChannel& c : channels) total += 8 * uint64_t(c.count) * uint64_t(c.arraySize + 1);
#if defined(KXD_HAVE_HDF5)
    // Beyond what may be held in memory, or asked for: MAT 7.3, streamed.
    if (settings.matVersion73 || total > kHeldAtMost) return WriteMat73(settings, channels, pump);
#endif

    // Every channel's values, column after column as MATLAB keeps a matrix.
    struct Data {
        std::string name, unit, description;
        std::vector<double> values, times;
        size_t rows = 0, columns = 1;
    };
    std::vector<Data> data(channels.size());
    uint64_t bytes = 0;
    for (size_t i = 0; i < channels.size(); ++i) {
        TExportChannel& c = channels[i];
        Data& d = data[i];
        d.name = FieldText(c.record->lpName, sizeof c.record->lpName);
        d.unit = FieldText(c.record->lpUnit, sizeof c.record->lpUnit);
        d.description = FieldText(c.record->lpDescription, sizeof c.record->lpDescription);
        d.rows = size_t(c.count);
        d.columns = size_t(c.arraySize);
        d.values.resize(d.rows * d.columns);
        d.times.resize(d.rows);
        for (int64_t s = 0; s < c.count; s += c.held) {
            c.Need(s);
            for (int64_t k = 0; k < c.held; ++k) {
                d.times[size_t(s + k)] = c.times[size_t(k)];
                for (size_t a = 0; a < d.columns; ++a)
                    d.values[size_t(s + k) + a * d.rows] = c.values[size_t(k) * d.columns + a];
            }
            Pump(pump, channels);
        }
        bytes += 8 * (d.values.size() + d.times.size());
    }

    TExportTarget out(target, TExportTarget::Mode::ByName);
    const std::string& temp = out.TempPath();
    const mat_ft version = bytes < kMat5Limit && !settings.matVersion73 ? MAT_FT_MAT5 : MAT_FT_MAT73;
    mat_t* mat = Mat_CreateVer(temp.c_str(), nullptr, version);
    if (mat == nullptr) out.CannotCreate();
    const std::string source = std::filesystem::path(settings.sourceFileName).filename().string();
    bool written = true;
    {
        const char* fileFields[] = {"source", "sample_rate", "duration", "start_time"};
        size_t one[2] = {1, 1};
        Var file(Mat_VarCreateStruct("file", 2, one, fileFields, 4));
        Mat_VarSetStructFieldByName(file.get(), "source", 0, Text(source));
        Mat_VarSetStructFieldByName(file.get(), "sample_rate", 0, Numbers(&settings.fileInfo.dSampleRate, 1, 1));
        Mat_VarSetStructFieldByName(file.get(), "duration", 0, Numbers(&settings.fileInfo.dDuration, 1, 1));
        Mat_VarSetStructFieldByName(file.get(), "start_time", 0, Numbers(&settings.fileInfo.dStartStoreTime, 1, 1));
        written = Mat_VarWrite(mat, file.get(), MAT_COMPRESSION_NONE) == 0;

        const char* fields[] = {"name", "unit", "description", "values", "time"};
        size_t dims[2] = {1, data.size()};
        Var list(Mat_VarCreateStruct("channels", 2, dims, fields, 5));
        for (size_t i = 0; i < data.size(); ++i) {
            const Data& d = data[i];
            Mat_VarSetStructFieldByName(list.get(), "name", i, Text(d.name));
            Mat_VarSetStructFieldByName(list.get(), "unit", i, Text(d.unit));
            Mat_VarSetStructFieldByName(list.get(), "description", i, Text(d.description));
            Mat_VarSetStructFieldByName(list.get(), "values", i, Numbers(d.values.data(), d.rows, d.columns));
            Mat_VarSetStructFieldByName(list.get(), "time", i, Numbers(d.times.data(), d.rows, 1));
        }
        written = written && Mat_VarWrite(mat, list.get(), MAT_COMPRESSION_NONE) == 0;
    }
    if (Mat_Close(mat) != 0 || !written) fail("MAT write");
    // matio does not report every failed write (a full disk leaves a cut
    // file behind a success): the file must hold at least the raw values.
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(temp, error);
    if (error || size < bytes)
        fail("only " + std::to_string(error ? 0 : size) + " of at least " + std::to_string(bytes) +
             " bytes could be written (is the disk full?)");
    out.Commit();
}

}  // namespace kxconv

#else

#include <stdexcept>

#include "ExportChannels.h"

namespace kxconv {

bool MatAvailable() { return false; }

void WriteMat(const TExportSettings&, std::vector<TExportChannel>&, const TExportPump&) {
    throw std::runtime_error("This converter was built without MAT files (matio).");
}

}  // namespace kxconv

#endif
