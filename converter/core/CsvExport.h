#pragma once
// The CSV export: a time column and one column per ticked channel, in list
// order.
//
// Bytes: the header "Time[sec]" sep, then name "[" unit "]" sep per ticked
// channel (the library's bytes); then line r holds the time of the first
// ticked channel that reaches it ("%.4f") and sep, and for every ticked
// channel that reaches line r its value ("%.6f") and sep. An array channel
// of A values takes A lines per sample. Every line ends with CR LF.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ChannelList.h"
#include "ExportChannels.h"

namespace kxconv {

struct TExportSettings {
    std::string fileName;  // UTF-8 path
    // The recording being exported: never overwritten, whatever the names.
    std::string sourceFileName;
    // Its file information, for the formats that keep it.
    TKXFileInfo fileInfo{};
    // MAT 7.3 even where MAT 5 would do; MAT 5 or nothing (by default MAT 5
    // where it holds the channels, else 7.3).
    bool matVersion73 = false;
    bool matVersion5 = false;
    char columnSeparator = '\t';
    char decimalSeparator = '.';
    // The header's texts as UTF-8 behind a byte-order mark, which spreadsheet
    // programs recognise; otherwise the library's Windows-1252 bytes.
    bool utf8 = false;
    // Block statistics instead of samples (CSV only): those of a stored
    // level (0 to 5), or of the finest level each channel stores
    // (kFinestLevel); each row combines this many of them.
    std::optional<int> reducedLevel;
    int64_t combine = 1;
    // Only the samples with from <= time < to (of block statistics: the
    // blocks starting there; single values stay whole).
    std::optional<double> from, to;
    // Every channel on one time base (CSV only): rows a second, and how a
    // row takes its value ("previous", "linear", "nearest").
    std::optional<double> rate;
    std::string method = "previous";
    // Threads that format the lines of a CSV export (0: one a core; 1: all
    // on the thread that reads). The file's bytes are the same either way.
    int threads = 0;
    // Rows a thread formats at a time (0: about a megabyte of numbers); tests
    // make it small to cut short exports into many blocks.
    int64_t rowsPerTask = 0;
    // Told what the user should know of an export that succeeds (channels
    // that had no value), once, before the file is written.
    std::function<void(const std::string&)> note;
    // Told what a command line's user should know of the layout (channels of
    // different rates sharing rows); a window without a status line leaves
    // it out.
    std::function<void(const std::string&)> hint;
};

// The column separator of the separator box's item index: TAB, space, ";".
char ColumnSeparator(int index);

// The name the export writes to: name itself when its extension is ".csv" in
// any letter case, else name + ".csv".
std::string CsvFileName(const std::string& name);

// Throws when target names the source file itself (the same file by any
// name, through links or another spelling); the recording would be lost.
void RefuseSourceAsTarget(const std::string& source, const std::string& target);

// The cores this process may run on (fewer than the machine has where it is
// confined to some): what exports and batches share by default.
int DefaultThreads();

// The threads an export formats on: settings.threads, else one a core.
int ExportThreads(const TExportSettings& settings);

// Writes the CSV. Values are read in chunks and lines written as they are
// complete, into a temporary file beside the target that replaces it at the
// end; a failure leaves no file and an existing one untouched. pump is called
// now and then (see TExportPump); when it answers false the export stops with
// ECancelled, leaving no file either.
void ExportToCsv(const TExportSettings& settings, const std::vector<TChannelListItem>& items,
                 const std::vector<TKXChannel>& records, const TExportPump& pump = {},
                 KXDataReaderLib::IKXReader& reader = KXDataReaderLib::Library());

// The block statistics a recording stores, as CSV: "Time[sec]", then per
// ticked channel "name Min[unit]", "name Max[unit]", "name Avg[unit]",
// "name RMS[unit]". A row combines 10^level stored blocks (minimum of the
// minima, maximum of the maxima, mean of the averages, root mean square of
// the RMS values) and carries its first block's time; a channel without
// that row (fewer blocks, or none stored: arrays, single values) has empty
// fields there. Written as ExportToCsv writes, with its guarantees.
void ExportReducedToCsv(const TExportSettings& settings, const std::vector<TChannelListItem>& items,
                        const std::vector<TKXChannel>& records, const TExportPump& pump = {},
                        KXDataReaderLib::IKXReader& reader = KXDataReaderLib::Library());

}  // namespace kxconv
