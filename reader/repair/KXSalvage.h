#pragma once
// Salvage: everything a cut or damaged recording still holds, as a recording
// every reader opens. The damaged file is never written; the repair is an
// image (see KXContainerImage) that the tolerant open reads and kxdrecover
// writes out.
//
// What is kept:
//   streams   each one up to its last whole page: a page past the end of the
//             file, a link that leads nowhere, a page whose tag or number is
//             wrong ends the stream there, unless the page after is found
//             by its link back (its PrevPage names the page before, and its
//             number is the next): a lost or wrong link forward, of any
//             stream (the directory and the page table among them), costs
//             nothing. The shared streams of asynchronous values go on past
//             such a page where the page table finds the pages after it: the
//             lost page is a hole, and the blocks whose samples lie in it
//             keep those that do not. So do the block streams (DBDATA,
//             IBDATA), where the blocks a lost page touches become a gap in
//             storing (every block stream alike; at an interval's edge its
//             start or stop moves). A level of reduced values whose records
//             would cover both sides of a gap, or that has a hole itself, is
//             left out of the repair rather than a block of samples;
//   events    up to the last whole record;
//   storing   an interval whose samples are not all in the file (cut, or
//             never stopped) ends just after the last sample every channel
//             can still be read at; intervals wholly past it are dropped. No
//             value is invented and no time stamp moves.
//   asynchronous channels (texts among them) end on their own where only
//             their values run out: their later blocks hold no samples in
//             the repair, and storing goes on for the other channels. A
//             missing block header ends storing (beside it lie the block's
//             reduced values of every channel), unless going on without the
//             channels that need it keeps more samples.
// Nothing is recoverable when the file header, the directory's first page
// or the setup stream is lost, or the setup does not parse.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../platform/KXFile.h"

namespace kxd {

class CKXRecording;

struct SalvageStream {
    std::string name;
    int64_t pages = 0, pagesPresent = 0;  // promised by the directory, whole in the file
    int64_t bytes = 0, bytesPresent = 0;
    std::string loss;  // why the rest is lost; "" when the stream is whole
};

struct SalvageChannel {
    std::string name;  // the library's Windows-1252 bytes
    int64_t expected = -1;  // samples the setup and the events promise; -1 where they cannot tell
    int64_t recovered = 0;
    std::vector<std::pair<double, double>> lost;  // time ranges, seconds
    std::string problem;  // why its values cannot be read at all, or ""
};

struct SalvageReport {
    bool recoverable = false;  // false: nothing to interpret (reason says why)
    std::string reason;
    bool whole = true;  // nothing lost: the repair answers as the file does
    std::vector<SalvageStream> streams;
    std::vector<SalvageChannel> channels;
    std::vector<std::string> lostStreams;  // directory entries that could not be read
    bool storingClosed = false;  // storing ended where the samples end
    double closedAt = 0;         // seconds
    int64_t SamplesExpected() const;
    int64_t SamplesRecovered() const;
};

// The repaired recording; null when nothing is recoverable. Reads the file
// once; memory is the page headers, the directory and the event stream.
std::unique_ptr<CReadOnlyFile> Salvage(std::shared_ptr<const CReadOnlyFile> file, SalvageReport& report);

// The tolerant open: recording opens whatever a cut or damaged file still
// holds, with what was lost in report. Throws CKXFailure (kxCannotOpenFile,
// or kxFileCorrupt with the reason) when nothing is recoverable; recording
// is then left as it was.
void OpenSalvaged(CKXRecording& recording, const char* fileName, SalvageReport& report);
void OpenSalvaged(CKXRecording& recording, std::unique_ptr<CReadOnlyFile> file, SalvageReport& report);

}  // namespace kxd
