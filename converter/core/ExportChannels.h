#pragma once
// What every export format shares: the ticked channels in list order, each
// read from the library in chunks as a writer asks for its samples, and the
// format a destination's name asks for.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ChannelList.h"
#include "KXReaderBinding.h"

namespace kxconv {

// The block statistics level that is, for each channel, the finest it stores
// (the library's records of it).
constexpr int kFinestLevel = -1;

// Called now and then while an export runs, with the share of the samples
// read so far (0 to 1), so a window can process its messages and show
// progress; answering false cancels the export (ECancelled, no file left).
using TExportPump = std::function<bool(double done)>;

// One ticked channel. Memory stays at one chunk of values per channel
// whatever the recording's length, and the chunks of all channels together
// stay within a bound whatever their number.
struct TExportChannel {
    const TKXChannel* record = nullptr;
    int32_t listPosition = 0;  // in the library's channel list
    int64_t arraySize = 1;     // values per sample
    int64_t count = 0;         // samples
    int64_t offset = 0;        // the library's index of sample 0 (of a time range)
    // A single value the recorder never got: exported without values.
    bool noValue = false;
    int64_t first = 0;         // first sample in the buffers
    int64_t held = 0;          // samples in the buffers
    std::vector<double> values;
    std::vector<double> times;

    // Makes sample s available: values[(s - first) * arraySize ...], times[s - first].
    // Asked for every value written, so the check is inline and the read is not.
    void Need(int64_t s) {
        if (s < first || s >= first + held) Load(s);
    }
    void Load(int64_t s);
    // Samples read in one call: whole samples of at most chunkValues values.
    int64_t ChunkSamples() const;
    int64_t chunkValues = 1 << 16;

    KXDataReaderLib::IKXReader* reader = nullptr;
};

// The ticked items' channels in list order; throws EUserMistake when none is
// ticked. A single value that was never stored gets no samples (noValue);
// one that is stored but cannot be read keeps its sample and fails the
// export when it is read.
std::vector<TExportChannel> TickedChannels(const std::vector<TChannelListItem>& items,
                                           const std::vector<TKXChannel>& records, KXDataReaderLib::IKXReader& reader);
// Only the samples with from <= time < to (either bound may be missing) of
// each channel but a single value, which is no series in time.
void KeepTimeRange(std::vector<TExportChannel>& channels, std::optional<double> from, std::optional<double> to,
                   KXDataReaderLib::IKXReader& reader);

// The share of the channels' values read so far, 0 to 1 (1 when there are none).
double ReadShare(const std::vector<TExportChannel>& channels);
// Calls pump, if there is one, with the channels' read share; throws
// ECancelled when it answers false.
void Pump(const TExportPump& pump, const std::vector<TExportChannel>& channels);

// Goes through c's samples a chunk at a time: use() finds the chunk in c's
// buffers (c.first, c.held), then after() runs. With overlap the next chunk
// is read on another thread while use() writes the current one. The library
// is called from one thread at a time all the same, and after() only once
// that read is done, since a window's pumping may read as well.
void ForEachChunk(TExportChannel& c, const std::function<void()>& use, const std::function<void()>& after, bool overlap);

enum class TExportFormat { Csv, Hdf5, Mat };

// By the destination's extension (any letter case): .h5 and .hdf5 HDF5, .mat
// MAT, anything else CSV.
TExportFormat FormatOf(const std::string& fileName);
// The name an export writes to: for CSV the name with ".csv" appended unless
// it has it; the other formats take the name as it is.
std::string ExportFileName(const std::string& name, TExportFormat format);

struct TExportSettings;

// The writers: each takes the ticked channels worked out once, by
// ExportRecording (or by its ExportTo... function), and writes settings.fileName.
using TExportWriter = void (*)(const TExportSettings& settings, std::vector<TExportChannel>& channels,
                               const TExportPump& pump);
void WriteCsv(const TExportSettings& settings, std::vector<TExportChannel>& channels, const TExportPump& pump);
void WriteReducedCsv(const TExportSettings& settings, std::vector<TExportChannel>& channels, const TExportPump& pump);
void WriteHdf5(const TExportSettings& settings, std::vector<TExportChannel>& channels, const TExportPump& pump);
void WriteMat(const TExportSettings& settings, std::vector<TExportChannel>& channels, const TExportPump& pump);
// The channels on one time base (settings.rate), a row at a time in pieces.
void WriteTimeBaseCsv(const TExportSettings& settings, std::vector<TExportChannel>& channels, const TExportPump& pump,
                      KXDataReaderLib::IKXReader& reader);

// Throws EUserMistake for block statistics or a time base in another format
// than CSV.
void RefuseWhatOnlyCsvHolds(const TExportSettings& settings, TExportFormat format);

// The note an export gives on channels without values ("" when none).
std::string NoValueNote(const std::vector<TExportChannel>& channels);
// The hint a CSV export gives when its channels hold different numbers of
// samples, so that rows mix times ("" when they do not).
std::string MixedRatesHint(const std::vector<TExportChannel>& channels);

// Writes settings.fileName in the format given (the window and the command
// line take it from the name's extension). Channels without a value are
// named to settings.note.
void ExportRecording(const TExportSettings& settings, TExportFormat format, const std::vector<TChannelListItem>& items,
                     const std::vector<TKXChannel>& records, const TExportPump& pump,
                     KXDataReaderLib::IKXReader& reader);

}  // namespace kxconv
