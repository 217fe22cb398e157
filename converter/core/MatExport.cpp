#include "MatExport.h"

#include "ExportChannels.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "ExportTarget.h"
#include "Hdf5Export.h"
#include "KXPath.h"
#include "Mat73Export.h"

namespace kxconv {

namespace {

// MAT 5 keeps the size of a variable in 32 bits, and MATLAB reads up to 2 GiB.
constexpr uint64_t kMat5Limit = (uint64_t(1) << 31) - 1024;

// MAT 5, little-endian, uncompressed, written as it is read: every size is
// known before the first value (sample counts and array sizes come first),
// so each tag goes out ahead of its data and memory stays at a chunk.
//
//   file header   116 bytes of text, 8 bytes subsystem offset, uint16 version
//                 0x0100, "IM"
//   element       uint32 type, uint32 bytes, the bytes, padded to 8
//   miMATRIX (14) array flags (miUINT32: class, 0), dimensions (miINT32),
//                 name (miINT8), then: numbers as miDOUBLE (9) column after
//                 column; characters as miUTF8 (16), the dimensions counting
//                 characters (SciPy decodes UTF-16 units by the locale); a struct's
//                 field name length (a small miINT32 element: uint16 bytes 4,
//                 uint16 type, then the value 32), its names (miINT8, 32 bytes
//                 each), then each element's fields as miMATRIX elements
//                 without a name
enum : uint32_t { miINT8 = 1, miINT32 = 5, miUINT32 = 6, miDOUBLE = 9, miMATRIX = 14, miUTF8 = 16 };
enum : uint32_t { mxSTRUCT = 2, mxCHAR = 4, mxDOUBLE = 6 };
constexpr uint64_t kFieldNameLength = 32;

uint64_t Padded(uint64_t n) { return (n + 7) & ~uint64_t(7); }

// Characters of UTF-8 text: what a char array's dimensions count.
uint64_t Characters(const std::string& utf8) {
    uint64_t n = 0;
    for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
    return n;
}

// Bytes of a miMATRIX element (its tag included) without a name.
uint64_t MatrixHead(uint64_t nameBytes) { return 8 + 16 + 16 + 8 + Padded(nameBytes); }
uint64_t NumbersBytes(uint64_t count, const std::string& name = "") { return MatrixHead(name.size()) + 8 + 8 * count; }
uint64_t TextBytes(const std::string& utf8) { return MatrixHead(0) + 8 + Padded(utf8.size()); }
// The field name length is one small element (8 bytes), the names one element.
uint64_t StructBytes(const std::string& name, uint64_t fields, uint64_t elementsBytes) {
    return MatrixHead(name.size()) + 8 + 8 + kFieldNameLength * fields + elementsBytes;
}

class CMat5Writer {
public:
    explicit CMat5Writer(TExportTarget& out) : out_(out) {}

    void FileHeader(const std::string& text) {
        char header[128];
        std::memset(header, ' ', 116);
        std::memcpy(header, text.data(), std::min<size_t>(text.size(), 116));
        std::memset(header + 116, 0, 8);
        const uint16_t version = 0x0100;
        std::memcpy(header + 124, &version, 2);
        const uint16_t endian = ('M' << 8) | 'I';
        std::memcpy(header + 126, &endian, 2);
        Put(header, sizeof header);
    }
    // A matrix's head: its tag (bytes: the whole element, tag included), flags, dimensions, name.
    void MatrixStart(uint64_t bytes, uint32_t mxClass, uint64_t rows, uint64_t columns, const std::string& name = "") {
        Tag(miMATRIX, bytes - 8);
        Tag(miUINT32, 8);
        Word(mxClass);
        Word(0);
        Tag(miINT32, 8);
        Word(uint32_t(rows));
        Word(uint32_t(columns));
        Tag(miINT8, name.size());
        Put(name.data(), name.size());
        Pad(name.size());
    }
    void Numbers(const double* values, uint64_t count, uint64_t rows, uint64_t columns, const std::string& name = "") {
        MatrixStart(NumbersBytes(count, name), mxDOUBLE, rows, columns, name);
        Tag(miDOUBLE, 8 * count);
        Put(values, 8 * count);
    }
    void Text(const std::string& utf8) {
        MatrixStart(TextBytes(utf8), mxCHAR, 1, Characters(utf8));
        Tag(miUTF8, utf8.size());
        Put(utf8.data(), utf8.size());
        Pad(utf8.size());
    }
    void StructStart(uint64_t bytes, uint64_t columns, const std::vector<const char*>& fields, const std::string& name) {
        MatrixStart(bytes, mxSTRUCT, 1, columns, name);
        Word((4u << 16) | miINT32);  // small element: 4 bytes in its tag's word
        Word(uint32_t(kFieldNameLength));
        Tag(miINT8, kFieldNameLength * fields.size());
        for (const char* field : fields) {
            char padded[kFieldNameLength] = {};
            std::strncpy(padded, field, kFieldNameLength - 1);
            Put(padded, kFieldNameLength);
        }
    }
    // A numbers matrix whose values come later, count of them.
    void NumbersStart(uint64_t count, uint64_t rows, uint64_t columns) {
        MatrixStart(NumbersBytes(count), mxDOUBLE, rows, columns);
        Tag(miDOUBLE, 8 * count);
    }
    void Values(const double* values, size_t count) { Put(values, 8 * count); }
    uint64_t Written() const { return written_; }

private:
    void Tag(uint32_t type, uint64_t bytes) {
        Word(type);
        Word(uint32_t(bytes));
    }
    void Word(uint32_t w) { Put(&w, 4); }
    void Pad(uint64_t n) {
        static const char zeros[8] = {};
        Put(zeros, size_t(Padded(n) - n));
    }
    void Put(const void* data, size_t n) {
        out_.Write(data, n);
        written_ += n;
    }

    TExportTarget& out_;
    uint64_t written_ = 0;
};

}  // namespace

bool MatAvailable() { return true; }

bool Mat73Available() {
#if defined(KXD_HAVE_MATIO) && defined(KXD_HAVE_HDF5)
    return true;
#else
    return false;
#endif
}

void RefuseUnbuiltFormat(TExportFormat format, bool matVersion73) {
    if (format == TExportFormat::Hdf5 && !Hdf5Available())
        throw KXDataReaderLib::ENotBuilt("This converter was built without HDF5: export to CSV or MAT (.csv, .mat).");
    if (format == TExportFormat::Mat && matVersion73 && !Mat73Available())
        throw KXDataReaderLib::ENotBuilt(
            "This converter was built without MAT 7.3 (it needs HDF5): export to MAT 5 (-MatVersion:5) or CSV.");
}

void WriteMat(const TExportSettings& settings, std::vector<TExportChannel>& channels, const TExportPump& pump) {
    RefuseUnbuiltFormat(TExportFormat::Mat, settings.matVersion73);
    RefuseSourceAsTarget(settings.sourceFileName, settings.fileName);
#if defined(KXD_HAVE_MATIO) && defined(KXD_HAVE_HDF5)
    if (settings.matVersion73) return WriteMat73(settings, channels, pump);
#endif
    struct Texts {
        std::string name, unit, description;
    };
    std::vector<Texts> texts;
    uint64_t elements = 0;
    for (const TExportChannel& c : channels) {
        texts.push_back({FieldText(c.record->lpName, sizeof c.record->lpName), FieldText(c.record->lpUnit, sizeof c.record->lpUnit),
                         FieldText(c.record->lpDescription, sizeof c.record->lpDescription)});
        const Texts& t = texts.back();
        elements += TextBytes(t.name) + TextBytes(t.unit) + TextBytes(t.description) +
                    NumbersBytes(uint64_t(c.count) * uint64_t(c.arraySize)) + NumbersBytes(uint64_t(c.count));
    }
    const std::vector<const char*> channelFields = {"name", "unit", "description", "values", "time"};
    const uint64_t channelsBytes = StructBytes("channels", channelFields.size(), elements);
    if (channelsBytes > kMat5Limit) {
#if defined(KXD_HAVE_MATIO) && defined(KXD_HAVE_HDF5)
        if (!settings.matVersion5) return WriteMat73(settings, channels, pump);
#endif
        throw KXDataReaderLib::EUserMistake("MAT 5 holds at most 2 GiB in a variable; these channels need " +
                                            std::to_string((channelsBytes + (1 << 20) - 1) >> 20) +
                                            " MiB: write MAT 7.3 (-MatVersion:7.3) or HDF5.");
    }

    TExportTarget out(settings.fileName, TExportTarget::Mode::Stream);
    CMat5Writer w(out);
    w.FileHeader("MATLAB 5.0 MAT-file, written by kxdconverter");
    const std::string source = kxd::NameOf(kxd::FsPath(settings.sourceFileName).filename());
    const std::vector<const char*> fileFields = {"source", "sample_rate", "duration", "start_time"};
    w.StructStart(StructBytes("file", fileFields.size(), TextBytes(source) + 3 * NumbersBytes(1)), 1, fileFields, "file");
    w.Text(source);
    w.Numbers(&settings.fileInfo.dSampleRate, 1, 1, 1);
    w.Numbers(&settings.fileInfo.dDuration, 1, 1, 1);
    w.Numbers(&settings.fileInfo.dStartStoreTime, 1, 1, 1);

    w.StructStart(channelsBytes, channels.size(), channelFields, "channels");
    std::vector<double> column;
    for (size_t i = 0; i < channels.size(); ++i) {
        TExportChannel& c = channels[i];
        w.Text(texts[i].name);
        w.Text(texts[i].unit);
        w.Text(texts[i].description);
        // MATLAB keeps a matrix column after column: one pass over the
        // samples for each of an array channel's columns.
        w.NumbersStart(uint64_t(c.count) * uint64_t(c.arraySize), uint64_t(c.count), uint64_t(c.arraySize));
        // The library reads the next chunk while this one is written.
        const bool overlap = ExportThreads(settings) > 1;
        for (int64_t k = 0; k < c.arraySize; ++k) {
            ForEachChunk(
                c,
                [&] {
                    if (c.arraySize == 1) {
                        w.Values(c.values.data(), size_t(c.held));
                    } else {
                        column.resize(size_t(c.held));
                        for (int64_t r = 0; r < c.held; ++r) column[size_t(r)] = c.values[size_t(r * c.arraySize + k)];
                        w.Values(column.data(), column.size());
                    }
                },
                [&] { Pump(pump, channels); }, overlap);
        }
        w.NumbersStart(uint64_t(c.count), uint64_t(c.count), 1);
        ForEachChunk(c, [&] { w.Values(c.times.data(), size_t(c.held)); }, [] {}, overlap);
    }
    out.Commit();
}

}  // namespace kxconv
