/*
 * Writes the ticked channels and the recording's events into one HDF5 file, or, where HDF5 is not
 * built in, refuses the format. WriteHdf5 fills a temporary file through the helpers of CWriter:
 * file attributes first, then a group per channel with its values and times, then the event table.
 * ForEachChunk supplies the samples and may read ahead on another thread, while the HDF5 calls
 * stay on the calling one. The HDF5 handles must be closed before Commit puts the file in place.
 */
#include "Hdf5Export.h"

#include "ExportChannels.h"

#if defined(KXD_HAVE_HDF5)

#include "Hdf5Handle.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "ExportChannels.h"
#include "ExportTarget.h"

namespace kxconv {

namespace {

// Holds the target's final name, so that its errors name the file the user chose and not the
// temporary one.
class CWriter {
public:
    explicit CWriter(const std::string& target) : target_(target) {}

    [[noreturn]] void Fail(const std::string& what) const { CannotWriteFile(target_, what); }
    // HDF5 reports failure by a negative id. Returning the good id lets the call stand inside the
    // constructor of the handle that will own it.
    hid_t Check(hid_t id, const char* what) const {
        if (id < 0) Fail(what);
        return id;
    }

    void StringAttribute(hid_t object, const char* name, const std::string& value) const {
        CHid type(H5Tcopy(H5T_C_S1), H5Tclose);
        H5Tset_size(type, H5T_VARIABLE);
        H5Tset_cset(type, H5T_CSET_UTF8);
        CHid space(H5Screate(H5S_SCALAR), H5Sclose);
        CHid attribute(Check(H5Acreate2(object, name, type, space, H5P_DEFAULT, H5P_DEFAULT), "HDF5 attribute"), H5Aclose);
        const char* text = value.c_str();
        // For a variable-length string HDF5 expects the address of a char pointer, hence &text and
        // not text. The string ends at its first NUL.
        if (H5Awrite(attribute, type, &text) < 0) Fail("HDF5 attribute");
    }

    void NumberAttribute(hid_t object, const char* name, double value) const {
        CHid space(H5Screate(H5S_SCALAR), H5Sclose);
        // Stored as little-endian 64-bit on any machine; the write below names the native type and
        // HDF5 converts.
        CHid attribute(Check(H5Acreate2(object, name, H5T_IEEE_F64LE, space, H5P_DEFAULT, H5P_DEFAULT), "HDF5 attribute"),
                       H5Aclose);
        if (H5Awrite(attribute, H5T_NATIVE_DOUBLE, &value) < 0) Fail("HDF5 attribute");
    }

    // A float64 dataset of rows x columns (columns 0: one dimension), chunked
    // and compressed.
    hid_t Dataset(hid_t group, const char* name, hsize_t rows, hsize_t columns) const {
        const int rank = columns == 0 ? 1 : 2;
        const hsize_t dims[2] = {rows, columns};
        CHid space(H5Screate_simple(rank, dims, nullptr), H5Sclose);
        CHid create(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
        const hsize_t width = std::max<hsize_t>(1, columns);
        // Aims at 65536 values a chunk: 65536 rows for one column, 8192 for 8 columns, and 1 row
        // once there are more than 65536 columns. A chunk must not exceed a fixed dimension, so
        // 100 rows give 100, and it must not be 0, so an empty dataset still asks for 1.
        const hsize_t chunk[2] = {std::max<hsize_t>(1, std::min<hsize_t>(rows, std::max<hsize_t>(1, 65536 / width))), width};
        H5Pset_chunk(create, rank, chunk);
        H5Pset_shuffle(create);  // bytes of equal weight together: smaller and faster to compress
        // Filters run in the order they are added, so shuffle has to come before deflate, and both
        // need the chunked layout set above. Level 1 favours speed over size.
        H5Pset_deflate(create, 1);
        return Check(H5Dcreate2(group, name, H5T_IEEE_F64LE, space, H5P_DEFAULT, create, H5P_DEFAULT), "HDF5 dataset");
    }

    // Writes rows [first, first + n) of a dataset from data.
    void Rows(hid_t dataset, hsize_t first, hsize_t n, hsize_t columns, const double* data) const {
        // data is packed row by row from its start, as the channel buffers are, so the memory
        // space is just n rows; only the file side is shifted by first. With rank 1 the second
        // entries of the arrays are ignored.
        const int rank = columns == 0 ? 1 : 2;
        const hsize_t start[2] = {first, 0};
        const hsize_t count[2] = {n, columns};
        CHid file(H5Dget_space(dataset), H5Sclose);
        CHid memory(H5Screate_simple(rank, count, nullptr), H5Sclose);
        if (H5Sselect_hyperslab(file, H5S_SELECT_SET, start, nullptr, count, nullptr) < 0 ||
            H5Dwrite(dataset, H5T_NATIVE_DOUBLE, memory, file, H5P_DEFAULT, data) < 0)
            Fail("HDF5 write");
    }

private:
    std::string target_;
};

// Any other kind, including the 0 set when ChannelKind fails, is named "sync".
std::string KindName(int32_t kind) { return kind == 1 ? "async" : kind == 2 ? "single" : "sync"; }

}  // namespace

bool Hdf5Available() { return true; }

void Hdf5Prepare() {
    // H5dont_atexit has to precede other HDF5 calls to have effect; the static makes it run once,
    // however often this function is called.
    static const bool noCleanUpAtExit = H5dont_atexit() >= 0;
    (void)noCleanUpAtExit;
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);  // failures are reported by status, not printed
}

// channels must not be empty, since the reader is taken from the first; TickedChannels sees to
// that by throwing when nothing is ticked.
void WriteHdf5(const TExportSettings& settings, std::vector<TExportChannel>& channels, const TExportPump& pump) {
    // The events and channel kinds come from the reader the channels are read with.
    KXDataReaderLib::IKXReader& reader = *channels.front().reader;
    // Checked before the temporary file is created, so a refusal leaves nothing to clear away.
    RefuseSourceAsTarget(settings.sourceFileName, settings.fileName);
    Hdf5Prepare();

    const std::string& target = settings.fileName;
    // Declared outside the block that owns the HDF5 handles: when an exception passes through,
    // they are closed before out is destroyed.
    TExportTarget out(target, TExportTarget::Mode::ByName);
    const std::string& temp = out.TempPath();
    const CWriter w(target);
    // Once a chunk: a chunk is a few milliseconds of work.
    auto maybePump = [&] { Pump(pump, channels); };
    // The library reads the next chunk while HDF5 writes this one.
    const bool overlap = ExportThreads(settings) > 1;
    {
        CHid access(StrongCloseAccess(), H5Pclose);
        CHid file(H5Fcreate(temp.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, access), H5Fclose);
        if (file.Bad()) out.CannotCreate();
        // Only the file name is kept, without its folders.
        w.StringAttribute(file, "source", std::filesystem::path(settings.sourceFileName).filename().string());
        w.NumberAttribute(file, "sample_rate", settings.fileInfo.dSampleRate);
        w.NumberAttribute(file, "duration", settings.fileInfo.dDuration);
        w.NumberAttribute(file, "start_time", settings.fileInfo.dStartStoreTime);
        CHid group(w.Check(H5Gcreate2(file, "channels", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), "HDF5 group"), H5Gclose);
        for (size_t i = 0; i < channels.size(); ++i) {
            TExportChannel& c = channels[i];
            char name[24];
            // Numbered by position among the ticked channels, not in the recording: "000", "001"
            // and so on. Three digits keep names in order up to "999"; the buffer holds the 20
            // digits of the largest 64-bit index.
            std::snprintf(name, sizeof name, "%03zu", i);
            CHid g(w.Check(H5Gcreate2(group, name, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), "HDF5 group"), H5Gclose);
            w.StringAttribute(g, "name", FieldText(c.record->lpName, sizeof c.record->lpName));
            w.StringAttribute(g, "unit", FieldText(c.record->lpUnit, sizeof c.record->lpUnit));
            w.StringAttribute(g, "description", FieldText(c.record->lpDescription, sizeof c.record->lpDescription));
            int32_t kind = 0;
            double rate = 0;
            // A channel whose kind cannot be told is still exported, as "sync" with rate 0.
            if (reader.ChannelKind(c.listPosition, kind, rate) != 0) kind = 0, rate = 0;
            w.StringAttribute(g, "kind", KindName(kind));
            w.NumberAttribute(g, "rate", rate);
            // 0 asks Dataset and Rows for one dimension, so a plain channel's values have the same
            // shape as its times.
            const hsize_t columns = c.arraySize > 1 ? hsize_t(c.arraySize) : 0;
            CHid values(w.Dataset(g, "values", hsize_t(c.count), columns), H5Dclose);
            CHid times(w.Dataset(g, "time", hsize_t(c.count), 0), H5Dclose);
            ForEachChunk(
                c,
                [&] {
                    // Rows count from the start of the kept time range, so c.first is used without
                    // c.offset and row 0 is the first kept sample.
                    w.Rows(values, hsize_t(c.first), hsize_t(c.held), columns, c.values.data());
                    w.Rows(times, hsize_t(c.first), hsize_t(c.held), 0, c.times.data());
                },
                maybePump, overlap);
        }

        // Events: type, its name, time, text.
        struct Event {
            int32_t type;
            const char* typeName;
            double time;
            const char* text;
        };
        // The whole event list is written; settings.from and settings.to cut only the channels.
        const int32_t count = std::max(0, reader.EventListCount());
        // One element more than needed, so the vector is never empty.
        std::vector<TKXEvent> list(size_t(count) + 1);
        if (count > 0) KXDataReaderLib::Check(reader.EventList(list.data()));
        std::vector<std::string> texts, names;
        std::vector<Event> events;
        for (int32_t e = 0; e < count; ++e) {
            texts.push_back(FieldText(list[size_t(e)].lpEventText, sizeof list[size_t(e)].lpEventText));
            names.push_back(KXDataReaderLib::EventTypeName(list[size_t(e)].dwEventType));
        }
        // A second loop, because the events keep pointers into texts and names: adding to those
        // vectors can move their strings and leave earlier pointers dangling. Both must stay
        // unchanged until H5Dwrite is done.
        for (int32_t e = 0; e < count; ++e)
            events.push_back({list[size_t(e)].dwEventType, names[size_t(e)].c_str(), list[size_t(e)].dTimeStamp, texts[size_t(e)].c_str()});
        CHid text(H5Tcopy(H5T_C_S1), H5Tclose);
        H5Tset_size(text, H5T_VARIABLE);
        H5Tset_cset(text, H5T_CSET_UTF8);
        CHid memory(H5Tcreate(H5T_COMPOUND, sizeof(Event)), H5Tclose);
        // HOFFSET ties each field to its place in Event, padding included; a member added to the
        // struct needs its own H5Tinsert to be written.
        H5Tinsert(memory, "type", HOFFSET(Event, type), H5T_NATIVE_INT32);
        H5Tinsert(memory, "type_name", HOFFSET(Event, typeName), text);
        H5Tinsert(memory, "time", HOFFSET(Event, time), H5T_NATIVE_DOUBLE);
        H5Tinsert(memory, "text", HOFFSET(Event, text), text);
        const hsize_t n = hsize_t(count);
        CHid space(H5Screate_simple(1, &n, nullptr), H5Sclose);
        CHid events_(w.Check(H5Dcreate2(file, "events", memory, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), "HDF5 dataset"),
                     H5Dclose);
        // Without events the dataset is still created, with 0 rows, so readers find "events" in
        // any case.
        if (count > 0 && H5Dwrite(events_, memory, H5S_ALL, H5S_ALL, H5P_DEFAULT, events.data()) < 0) w.Fail("HDF5 write");
        if (H5Fflush(file, H5F_SCOPE_GLOBAL) < 0) w.Fail("HDF5 flush");
    }
    // Outside the block on purpose: the handles are closed by now, so the file is complete and no
    // longer held open when it takes the target's place.
    out.Commit();
}

}  // namespace kxconv

#else

#include "ExportChannels.h"
#include "MatExport.h"

namespace kxconv {

bool Hdf5Available() { return false; }

void Hdf5Prepare() {}

// Refuses at once, without reading a channel or creating a file here.
void WriteHdf5(const TExportSettings&, std::vector<TExportChannel>&, const TExportPump&) {
    RefuseUnbuiltFormat(TExportFormat::Hdf5, false);
}

}  // namespace kxconv

#endif
