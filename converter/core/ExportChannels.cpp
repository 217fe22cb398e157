/*
 * Turns the ticked items of the channel list into TExportChannel objects, cuts them to a time
 * range and passes them to the writer of one format. ExportRecording is the full path, with format
 * checks, block statistics, a time base and messages for the user; the ExportTo... functions go
 * through ExportTicked to one fixed writer. The samples are not loaded up front but pulled later
 * through Need or ForEachChunk, with Load refilling the buffers. KeepTimeRange has to run before
 * the first Load, because it moves the library index that sample 0 stands for.
 */
#include "ExportChannels.h"

#include <algorithm>
#include <future>

#include "CsvExport.h"
#include "Hdf5Export.h"
#include "MatExport.h"
#include "ChannelList.h"

namespace kxconv {

namespace {

// Values read per library call: at most this many for one channel, and
// this many for all channels together (a CSV export holds a chunk of every
// channel at once), but never fewer than the floor, so calls stay few.
constexpr int64_t kChunkValues = 1 << 16;
constexpr int64_t kAllChunksValues = 1 << 17;
constexpr int64_t kChunkFloor = 1 << 10;

// A dot counts only after the last slash or backslash: "run.d/data" has no extension,
// "run.d/data.MAT" gives ".mat". Only A to Z are changed, whatever the locale, so the bytes of
// other UTF-8 letters stay as they are.
std::string LowerExtension(const std::string& name) {
    const size_t slash = name.find_last_of("/\\");
    const size_t dot = name.rfind('.');
    std::string extension;
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) extension = name.substr(dot);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return extension;
}

}  // namespace

// Whole samples only: 65536 values at an array size of 1000 make 65 samples. An array larger than
// chunkValues would round down to 0, and a loop stepping by 0 samples would never end, hence the
// minimum of 1.
int64_t TExportChannel::ChunkSamples() const { return std::max<int64_t>(1, chunkValues / arraySize); }

void TExportChannel::Load(int64_t s) {
    first = s;
    // The last chunk is shorter: with 100000 plain samples and chunks of 65536, Load(65536) holds
    // 34464. s has to lie below count.
    held = std::min(ChunkSamples(), count - s);
    // The buffers only grow; the library writes every value and time of a
    // plain channel. An array channel gets zeros where the library writes
    // less than its record says (a synchronous array channel delivers one
    // value per sample).
    if (values.size() < size_t(held * arraySize)) values.resize(size_t(held * arraySize));
    if (times.size() < size_t(held)) times.resize(size_t(held));
    if (arraySize > 1) std::fill(values.begin(), values.begin() + held * arraySize, 0.0);
    // first counts from the start of the kept time range; adding offset gives the library's own
    // sample index.
    const int32_t status = reader->ScaledSamples(record->dwIndex, offset + first, int32_t(held), values.data(), times.data());
    if (status != 0)
        throw KXDataReaderLib::EKXError(status, reader->WhyReadFailed(record->dwIndex, offset + first, int32_t(held)));
}

void ForEachChunk(TExportChannel& c, const std::function<void()>& use, const std::function<void()>& after, bool overlap) {
    if (!overlap) {
        // The step uses the held that Load has just set, so Need must run before it is read.
        for (int64_t s = 0; s < c.count; s += c.held) {
            c.Need(s);
            use();
            after();
        }
        return;
    }
    // ahead reads into buffers of its own: c's are moved aside while it is
    // copied, so that they are not copied with it.
    std::vector<double> values = std::move(c.values), times = std::move(c.times);
    TExportChannel ahead = c;
    c.values = std::move(values);
    c.times = std::move(times);
    c.Need(0);
    for (int64_t s = 0; s < c.count;) {
        const int64_t next = s + c.held;
        // Declared after ahead: a use() that throws waits here for the read.
        std::future<void> reading;
        // From here until get() the reader belongs to the other thread, so use() must work from
        // c's buffers alone and not ask for further samples.
        if (next < c.count) reading = std::async(std::launch::async, [&ahead, next] { ahead.Load(next); });
        use();
        if (reading.valid()) reading.get();  // a failed read fails here
        after();
        if (next >= c.count) break;
        // The swap gives c the filled buffers and leaves ahead the used ones to refill, so two
        // pairs of buffers serve the whole channel and no values are copied.
        std::swap(c.values, ahead.values);
        std::swap(c.times, ahead.times);
        c.first = ahead.first;
        c.held = ahead.held;
        s = next;
    }
}

std::vector<TExportChannel> TickedChannels(const std::vector<TChannelListItem>& items,
                                           const std::vector<TKXChannel>& records, KXDataReaderLib::IKXReader& reader) {
    std::vector<TExportChannel> channels;
    for (const TChannelListItem& item : items) {
        // item.data is the index into records; items without a valid one are passed over even when
        // ticked.
        if (!item.checked || item.data < 0 || size_t(item.data) >= records.size()) continue;
        TExportChannel c;
        c.reader = &reader;
        // A pointer into the caller's vector: records must outlive the channels and must not be
        // resized meanwhile.
        c.record = &records[size_t(item.data)];
        c.listPosition = item.data;
        // At least 1, since ChunkSamples divides by it.
        c.arraySize = std::max<int64_t>(1, c.record->dwArraySize);
        c.count = std::max<int64_t>(0, reader.ScaledSamplesCount(c.record->dwIndex));
        // A single value counts 1 also where none was stored; only a read
        // tells, and only the library's core tells that from damage.
        if (c.count == 1) {
            std::vector<double> values(size_t(c.arraySize));
            double time = 0;
            // Both conditions are needed: a failed read of a value that is stored leaves count at
            // 1, so the later Load fails and reports it instead of the channel quietly going out
            // empty.
            if (reader.ScaledSamples(c.record->dwIndex, 0, 1, values.data(), &time) != 0 && !reader.ValueStored(c.record->dwIndex)) {
                c.count = 0;
                c.noValue = true;
            }
        }
        channels.push_back(std::move(c));
    }
    if (channels.empty()) throw KXDataReaderLib::EUserMistake("No channel to export selected.");
    // One or two channels get 65536 values each, four get 32768, and beyond 128 channels the floor
    // of 1024 applies.
    const int64_t share = std::clamp<int64_t>(kAllChunksValues / int64_t(channels.size()), kChunkFloor, kChunkValues);
    for (TExportChannel& c : channels) c.chunkValues = share;
    return channels;
}

// With samples every 0.1 s from time 0, from = 1 and to = 2 give begin 10 and end 20: offset 10,
// count 10, and the sample at 2.0 is left out. A range that ends before it begins gives count 0.
// When ChannelKind fails, the channel is cut like any series.
void KeepTimeRange(std::vector<TExportChannel>& channels, std::optional<double> from, std::optional<double> to,
                   KXDataReaderLib::IKXReader& reader) {
    if (!from && !to) return;
    for (TExportChannel& c : channels) {
        int32_t kind = 0;
        double rate = 0;
        if (reader.ChannelKind(c.listPosition, kind, rate) == 0 && kind == 2) continue;
        const int64_t begin = from ? reader.FirstSampleAtOrAfter(c.record->dwIndex, *from) : 0;
        // Without an upper bound the old count is the end, so it has to be read before count is
        // overwritten below.
        const int64_t end = to ? reader.FirstSampleAtOrAfter(c.record->dwIndex, *to) : c.count;
        c.offset = begin;
        c.count = std::max<int64_t>(0, end - begin);
    }
}

// Weighted by array size, so a sample of 100 values counts 100 times a plain one. It takes the end
// of the chunk now in c's buffers as the position, which leaves out a chunk that ForEachChunk is
// still reading ahead. The sums are doubles, and the result is capped at 1.
double ReadShare(const std::vector<TExportChannel>& channels) {
    double total = 0, read = 0;
    for (const TExportChannel& c : channels) {
        total += double(c.count * c.arraySize);
        read += double((c.first + c.held) * c.arraySize);
    }
    return total > 0 ? std::min(1.0, read / total) : 1.0;
}

void Pump(const TExportPump& pump, const std::vector<TExportChannel>& channels) {
    if (pump && !pump(ReadShare(channels))) throw KXDataReaderLib::ECancelled();
}

void RefuseWhatOnlyCsvHolds(const TExportSettings& settings, TExportFormat format) {
    if (settings.reducedLevel && format != TExportFormat::Csv)
        throw KXDataReaderLib::EUserMistake("Block statistics are written as CSV: choose a name ending in .csv.");
    if (settings.rate && format != TExportFormat::Csv)
        throw KXDataReaderLib::EUserMistake("A time base (-Rate) is written as CSV: choose a name ending in .csv.");
}

// Only the last extension decides: "run.csv.mat" is MAT, and "run.txt" is CSV, which
// ExportFileName then makes "run.txt.csv".
TExportFormat FormatOf(const std::string& fileName) {
    const std::string extension = LowerExtension(fileName);
    if (extension == ".h5" || extension == ".hdf5") return TExportFormat::Hdf5;
    if (extension == ".mat") return TExportFormat::Mat;
    return TExportFormat::Csv;
}

std::string ExportFileName(const std::string& name, TExportFormat format) {
    return format == TExportFormat::Csv && LowerExtension(name) != ".csv" ? name + ".csv" : name;
}

std::string NoValueNote(const std::vector<TExportChannel>& channels) {
    std::string names;
    size_t count = 0;
    for (const TExportChannel& c : channels) {
        if (!c.noValue) continue;
        names += std::string(count++ ? ", " : "") + "\"" + FieldText(c.record->lpName, sizeof c.record->lpName) + "\"";
    }
    if (count == 0) return "";
    return "No value was stored for " + names + (count == 1 ? "; it is" : "; they are") + " exported without values.";
}

std::string MixedRatesHint(const std::vector<TExportChannel>& channels) {
    // Sample counts tell rates apart: channels at one rate hold as many.
    int64_t first = -1;
    for (const TExportChannel& c : channels) {
        // Also passes over channels left with no samples, by noValue or by the time range, so they
        // cannot cause the hint.
        if (c.count <= 1) continue;  // a single value has no rate
        if (first < 0) first = c.count;
        else if (c.count != first)
            return "The channels hold different numbers of samples: row i of the CSV holds sample i of each, so a row's "
                   "values are from different times (HDF5 and MAT keep each channel's own times).";
    }
    return "";
}

void ExportRecording(const TExportSettings& settings, TExportFormat format, const std::vector<TChannelListItem>& items,
                     const std::vector<TKXChannel>& records, const TExportPump& pump,
                     KXDataReaderLib::IKXReader& reader) {
    // Comes first, so that a wrong combination is refused before any channel is probed.
    RefuseWhatOnlyCsvHolds(settings, format);
    std::vector<TExportChannel> channels = TickedChannels(items, records, reader);
    // Leaves before KeepTimeRange, which counts in samples and not in blocks; the bounds still
    // reach the writer in settings.
    if (settings.reducedLevel) return WriteReducedCsv(settings, channels, pump);
    KeepTimeRange(channels, settings.from, settings.to, reader);
    if (settings.rate) return WriteTimeBaseCsv(settings, channels, pump, reader);
    if (const std::string note = NoValueNote(channels); !note.empty() && settings.note) settings.note(note);
    if (const std::string hint = MixedRatesHint(channels); format == TExportFormat::Csv && !hint.empty() && settings.hint)
        settings.hint(hint);
    const TExportWriter write = format == TExportFormat::Hdf5 ? WriteHdf5 : format == TExportFormat::Mat ? WriteMat : WriteCsv;
    write(settings, channels, pump);
}

namespace {

void ExportTicked(TExportWriter write, const TExportSettings& settings, const std::vector<TChannelListItem>& items,
                  const std::vector<TKXChannel>& records, const TExportPump& pump, KXDataReaderLib::IKXReader& reader) {
    std::vector<TExportChannel> channels = TickedChannels(items, records, reader);
    // The same exception as in ExportRecording: block statistics get their channels uncut. No note
    // or hint is sent from here.
    if (write != WriteReducedCsv) KeepTimeRange(channels, settings.from, settings.to, reader);
    write(settings, channels, pump);
}

}  // namespace

void ExportToCsv(const TExportSettings& settings, const std::vector<TChannelListItem>& items,
                 const std::vector<TKXChannel>& records, const TExportPump& pump, KXDataReaderLib::IKXReader& reader) {
    ExportTicked(WriteCsv, settings, items, records, pump, reader);
}

void ExportReducedToCsv(const TExportSettings& settings, const std::vector<TChannelListItem>& items,
                        const std::vector<TKXChannel>& records, const TExportPump& pump, KXDataReaderLib::IKXReader& reader) {
    ExportTicked(WriteReducedCsv, settings, items, records, pump, reader);
}

void ExportToHdf5(const TExportSettings& settings, const std::vector<TChannelListItem>& items,
                  const std::vector<TKXChannel>& records, const TExportPump& pump, KXDataReaderLib::IKXReader& reader) {
    ExportTicked(WriteHdf5, settings, items, records, pump, reader);
}

void ExportToMat(const TExportSettings& settings, const std::vector<TChannelListItem>& items,
                 const std::vector<TKXChannel>& records, const TExportPump& pump, KXDataReaderLib::IKXReader& reader) {
    ExportTicked(WriteMat, settings, items, records, pump, reader);
}

}  // namespace kxconv
