/*
 * Writes the exported channels as a MATLAB 7.3 file holding two variables: the struct "file" with
 * the recording's data and the struct array "channels". matio creates the file with its MATLAB
 * header, then the HDF5 library reopens it and writes the contents through CWriter. Each channel's
 * texts, values and times go into "#refs#" first, and the fields of "channels" then refer to them
 * by name. The work is done on a temporary file, which takes the target's name only after the HDF5
 * file is flushed and closed.
 */
#include "Mat73Export.h"

#if defined(KXD_HAVE_MATIO) && defined(KXD_HAVE_HDF5)

#include <matio.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "ExportChannels.h"
#include "ExportTarget.h"
#include "Hdf5Export.h"
#include "Hdf5Handle.h"

namespace kxconv {

namespace {

// The UTF-16 units of UTF-8 text (characters beyond them as U+FFFD).
std::vector<uint16_t> Utf16(const std::string& utf8) {
    std::vector<uint16_t> units;
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        const int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // Drops the length marker of the lead byte. For C3 A9 this leaves 3, and the next step
        // makes it 3 * 64 + 41 = 0xE9.
        uint32_t code = length == 1 ? c : length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
        // The second condition stops at the end of the text when a fixed-size field has cut its
        // last character short.
        for (int k = 1; k < length && i + size_t(k) < utf8.size(); ++k) code = (code << 6) | (utf8[i + size_t(k)] & 0x3F);
        // A character beyond 16 bits becomes one replacement unit, not a surrogate pair, so each
        // character takes one place in the char array.
        units.push_back(code > 0xFFFF ? 0xFFFD : uint16_t(code));
        i += size_t(length);
    }
    return units;
}

}  // namespace

// MAT 7.3 is an HDF5 file behind a 512-byte MATLAB header: a variable is a
// dataset (or a group for a struct) at the root with the attribute
// MATLAB_class; dimensions are stored reversed (MATLAB keeps columns); a
// char array is uint16 with MATLAB_int_decode 2; an empty array stores its
// dimensions with MATLAB_empty 1; a struct array's fields are datasets of
// references to the elements' values, kept in the group "#refs#", and the
// group lists its fields in MATLAB_fields. Written here value chunk by
// value chunk, so memory stays flat.
namespace mat73 {

// Writes MATLAB's conventions into an open HDF5 file that the caller owns. Failures go to fail_,
// which must not return: the code after a check goes on using the identifier.
class CWriter {
public:
    CWriter(hid_t file, std::function<void(const std::string&)> fail) : file_(file), fail_(std::move(fail)) {}

    // Checks an identifier before a CHid takes it over, since CHid itself accepts a negative one
    // silently.
    hid_t Check(hid_t id) const {
        if (id < 0) fail_("HDF5 write");
        return id;
    }
    // The unused second parameter sets this overload apart from the one for identifiers, as both
    // types are plain integers.
    void Check(herr_t status, const char*) const {
        if (status < 0) fail_("HDF5 write");
    }

    void Class(hid_t object, const char* name) const {
        CHid type(H5Tcopy(H5T_C_S1), H5Tclose);
        // The length excludes the terminating zero, so the attribute holds exactly the letters of
        // the class name.
        H5Tset_size(type, std::strlen(name));
        CHid space(H5Screate(H5S_SCALAR), H5Sclose);
        CHid attribute(Check(H5Acreate2(object, "MATLAB_class", type, space, H5P_DEFAULT, H5P_DEFAULT)), H5Aclose);
        Check(H5Awrite(attribute, type, name), "class");
    }

    void Fields(hid_t group, const std::vector<const char*>& names) const {
        std::vector<hvl_t> list;
        // Each entry only points at the caller's string, which must live until the write. The
        // const_cast is needed because hvl_t has a plain void pointer; writing only reads through
        // it.
        for (const char* n : names) list.push_back({std::strlen(n), const_cast<char*>(n)});
        CHid type(H5Tvlen_create(H5T_C_S1), H5Tclose);
        const hsize_t count = list.size();
        CHid space(H5Screate_simple(1, &count, nullptr), H5Sclose);
        CHid attribute(Check(H5Acreate2(group, "MATLAB_fields", type, space, H5P_DEFAULT, H5P_DEFAULT)), H5Aclose);
        Check(H5Awrite(attribute, type, list.data()), "fields");
    }

    // An empty MATLAB array of rows x columns.
    void Empty(hid_t where, const std::string& name, const char* cls, uint64_t rows, uint64_t columns) const {
        // These are the contents of the dataset, not its shape, so they stand in MATLAB's order,
        // rows first, and are not reversed.
        const uint64_t dims[2] = {rows, columns};
        const hsize_t two = 2;
        CHid space(H5Screate_simple(1, &two, nullptr), H5Sclose);
        CHid set(Check(H5Dcreate2(where, name.c_str(), H5T_STD_U64LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT)), H5Dclose);
        Check(H5Dwrite(set, H5T_NATIVE_UINT64, H5S_ALL, H5S_ALL, H5P_DEFAULT, dims), "empty");
        Class(set, cls);
        const uint8_t one = 1;
        CHid scalar(H5Screate(H5S_SCALAR), H5Sclose);
        CHid attribute(Check(H5Acreate2(set, "MATLAB_empty", H5T_STD_U8LE, scalar, H5P_DEFAULT, H5P_DEFAULT)), H5Aclose);
        Check(H5Awrite(attribute, H5T_NATIVE_UINT8, &one), "empty");
    }

    // A 1 x n char array of UTF-8 text.
    void Text(hid_t where, const std::string& name, const std::string& utf8) const {
        // Empty text takes the form for empty arrays, with the dimensions 1 x 0.
        if (utf8.empty()) return Empty(where, name, "char", 1, 0);
        const std::vector<uint16_t> units = Utf16(utf8);
        // Reversed: n x 1 here is a row of n characters in MATLAB.
        const hsize_t dims[2] = {units.size(), 1};
        CHid space(H5Screate_simple(2, dims, nullptr), H5Sclose);
        CHid set(Check(H5Dcreate2(where, name.c_str(), H5T_STD_U16LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT)), H5Dclose);
        Check(H5Dwrite(set, H5T_NATIVE_UINT16, H5S_ALL, H5S_ALL, H5P_DEFAULT, units.data()), "char");
        Class(set, "char");
        const int32_t decode = 2;
        CHid scalar(H5Screate(H5S_SCALAR), H5Sclose);
        CHid attribute(Check(H5Acreate2(set, "MATLAB_int_decode", H5T_STD_I32LE, scalar, H5P_DEFAULT, H5P_DEFAULT)), H5Aclose);
        Check(H5Awrite(attribute, H5T_NATIVE_INT32, &decode), "char");
    }

    void Scalar(hid_t where, const std::string& name, double value) const {
        const hsize_t dims[2] = {1, 1};
        CHid space(H5Screate_simple(2, dims, nullptr), H5Sclose);
        CHid set(Check(H5Dcreate2(where, name.c_str(), H5T_IEEE_F64LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT)), H5Dclose);
        Check(H5Dwrite(set, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, &value), "double");
        Class(set, "double");
    }

    // An n x columns double matrix to be filled by Rows; stored columns x n.
    hid_t Matrix(hid_t where, const std::string& name, hsize_t n, hsize_t columns) const {
        const hsize_t dims[2] = {columns, n};
        CHid space(H5Screate_simple(2, dims, nullptr), H5Sclose);
        CHid create(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
        // A chunk spans all columns and as many samples as make about 65,536 values: 16,384
        // samples for 4 columns. It is no longer than the matrix, since HDF5 refuses a chunk
        // larger than a fixed dimension, and never zero, even for arrays of more than 65,536
        // values. columns must be at least 1.
        const hsize_t chunk[2] = {columns, std::max<hsize_t>(1, std::min<hsize_t>(n, std::max<hsize_t>(1, 65536 / columns)))};
        H5Pset_chunk(create, 2, chunk);
        const hid_t set = Check(H5Dcreate2(where, name.c_str(), H5T_IEEE_F64LE, space, H5P_DEFAULT, create, H5P_DEFAULT));
        Class(set, "double");
        // The caller takes over the identifier and must close it.
        return set;
    }

    // Rows [first, first + n) of a matrix, from values sample by sample.
    void Rows(hid_t set, hsize_t first, hsize_t n, hsize_t columns, const double* values) {
        buffer_.resize(size_t(n * columns));
        // Turns samples into columns. Two samples of three values, a0 a1 a2 b0 b1 b2, are stored
        // as a0 b0 a1 b1 a2 b2, which matches the columns x n shape of the dataset.
        for (hsize_t s = 0; s < n; ++s)
            for (hsize_t k = 0; k < columns; ++k) buffer_[size_t(k * n + s)] = values[s * columns + k];
        // The rows are the second dimension in the file, so first goes there and the selection
        // covers all columns. The range must lie within the n given to Matrix.
        const hsize_t start[2] = {0, first};
        const hsize_t count[2] = {columns, n};
        CHid file(H5Dget_space(set), H5Sclose);
        CHid memory(H5Screate_simple(2, count, nullptr), H5Sclose);
        Check(H5Sselect_hyperslab(file, H5S_SELECT_SET, start, nullptr, count, nullptr), "rows");
        Check(H5Dwrite(set, H5T_NATIVE_DOUBLE, memory, file, H5P_DEFAULT, buffer_.data()), "rows");
    }

    // A struct array field: one reference per element, to /#refs#/name<i>.
    void References(hid_t group, const char* field, const std::vector<std::string>& targets) const {
        std::vector<hobj_ref_t> refs(targets.size());
        // HDF5 resolves the path when the reference is made, so the target must already exist in
        // "#refs#".
        for (size_t i = 0; i < targets.size(); ++i)
            Check(H5Rcreate(&refs[i], file_, ("/#refs#/" + targets[i]).c_str(), H5R_OBJECT, -1), "reference");
        const hsize_t dims[2] = {targets.size(), 1};
        CHid space(H5Screate_simple(2, dims, nullptr), H5Sclose);
        CHid set(Check(H5Dcreate2(group, field, H5T_STD_REF_OBJ, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT)), H5Dclose);
        Check(H5Dwrite(set, H5T_STD_REF_OBJ, H5S_ALL, H5S_ALL, H5P_DEFAULT, refs.data()), "reference");
    }

private:
    hid_t file_;
    std::function<void(const std::string&)> fail_;
    // Kept between calls to Rows, so that not every chunk allocates anew.
    std::vector<double> buffer_;
};

}  // namespace mat73


// Consumes the channels: their samples are read chunk by chunk while the matrices are filled.
void WriteMat73(const TExportSettings& settings, std::vector<TExportChannel>& channels, const TExportPump& pump) {
    const std::string& target = settings.fileName;
    const std::function<void(const std::string&)> fail = [&](const std::string& what) { CannotWriteFile(target, what); };
    TExportTarget out(target, TExportTarget::Mode::ByName);
    // Must come before matio, which uses the HDF5 library itself for this version of the format.
    Hdf5Prepare();
    // matio lays out the MATLAB header in front of the HDF5 file.
    mat_t* mat = Mat_CreateVer(out.TempPath().c_str(), nullptr, MAT_FT_MAT73);
    // matio has to let go of the file before HDF5 opens it again below; its close is checked
    // because the header is written by then or not at all.
    if (mat == nullptr || Mat_Close(mat) != 0) fail("MAT header");
    {
        // This block ends before Commit, so every identifier is closed when the file is renamed.
        // Within it they close in reverse order, the file after its groups and datasets.
        CHid access(StrongCloseAccess(), H5Pclose);
        CHid file(H5Fopen(out.TempPath().c_str(), H5F_ACC_RDWR, access), H5Fclose);
        mat73::CWriter w(file, fail);
        {
            CHid g(w.Check(H5Gcreate2(file, "file", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT)), H5Gclose);
            w.Class(g, "struct");
            // The names must match the datasets written below. This struct is a single element, so
            // its fields lie directly in the group, without references.
            w.Fields(g, {"source", "sample_rate", "duration", "start_time"});
            w.Text(g, "source", std::filesystem::path(settings.sourceFileName).filename().string());
            w.Scalar(g, "sample_rate", settings.fileInfo.dSampleRate);
            w.Scalar(g, "duration", settings.fileInfo.dDuration);
            w.Scalar(g, "start_time", settings.fileInfo.dStartStoreTime);
        }
        // Entry i of each list names a dataset of channel i: n0, u0, d0, v0 and t0 for the first.
        // The letter keeps the five kinds apart in their common group, and the equal order keeps
        // the fields of one element together.
        std::vector<std::string> names, units, descriptions, values, times;
        {
            CHid refs(w.Check(H5Gcreate2(file, "#refs#", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT)), H5Gclose);
            for (size_t i = 0; i < channels.size(); ++i) {
                TExportChannel& c = channels[i];
                const std::string n = std::to_string(i);
                names.push_back("n" + n);
                units.push_back("u" + n);
                descriptions.push_back("d" + n);
                values.push_back("v" + n);
                times.push_back("t" + n);
                w.Text(refs, names.back(), FieldText(c.record->lpName, sizeof c.record->lpName));
                w.Text(refs, units.back(), FieldText(c.record->lpUnit, sizeof c.record->lpUnit));
                w.Text(refs, descriptions.back(), FieldText(c.record->lpDescription, sizeof c.record->lpDescription));
                const hsize_t columns = hsize_t(c.arraySize);
                // A channel without samples still gets both entries, or the lists would differ in
                // length and later channels would shift; its empty values keep their column count.
                if (c.count == 0) {
                    w.Empty(refs, values.back(), "double", 0, columns);
                    w.Empty(refs, times.back(), "double", 0, 1);
                    continue;
                }
                CHid v(w.Matrix(refs, values.back(), hsize_t(c.count), columns), H5Dclose);
                CHid t(w.Matrix(refs, times.back(), hsize_t(c.count), 1), H5Dclose);
                // The library reads the next chunk while HDF5 writes this one.
                ForEachChunk(
                    c,
                    [&] {
                        // first and held give the place and length of the chunk in c, so values
                        // and times land in the same rows.
                        w.Rows(v, hsize_t(c.first), hsize_t(c.held), columns, c.values.data());
                        w.Rows(t, hsize_t(c.first), hsize_t(c.held), 1, c.times.data());
                    },
                    [&] { Pump(pump, channels); }, ExportThreads(settings) > 1);
            }
        }
        // Created only now, when all the targets of its references exist.
        CHid list(w.Check(H5Gcreate2(file, "channels", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT)), H5Gclose);
        w.Class(list, "struct");
        w.Fields(list, {"name", "unit", "description", "values", "time"});
        w.References(list, "name", names);
        w.References(list, "unit", units);
        w.References(list, "description", descriptions);
        w.References(list, "values", values);
        w.References(list, "time", times);
        // Flushed explicitly because CHid ignores the result of closing; a full disk would
        // otherwise go unnoticed and the file would be committed.
        if (H5Fflush(file, H5F_SCOPE_GLOBAL) < 0) fail("HDF5 flush");
    }
    // Reached only when nothing above has failed.
    out.Commit();
}

}  // namespace kxconv

#endif
