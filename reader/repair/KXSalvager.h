#pragma once
// Inside the repair: the salvager and what its steps share. Run (in
// KXSalvage.cpp) reads as the list of its steps; finding the pages of the
// streams is in KXFindPages.cpp, the storing gaps in place of lost blocks in
// KXPlanGaps.cpp, the asynchronous channels that end on their own in
// KXTrimAsync.cpp.

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "../api/KXRecording.h"
#include "../common/KXBytes.h"
#include "../container/KXStream.h"
#include "../engine/KXDataLoadEngine.h"
#include "../engine/KXStreamNames.h"
#include "../events/KXEvents.h"
#include "KXSalvage.h"

namespace kxd::repair {

// "%.6g" of a number of seconds.
std::string Seconds(double s);

// Probes of a shortened recording; each round can only shorten it further.
constexpr int kProbeRounds = 3;
// Bytes a stream may gain: the samples kept of blocks whose values run out.
constexpr int64_t kAppendedBytes = 8 << 20;
// Page headers a search of the file keeps (24 MiB).
constexpr size_t kScannedPages = size_t(1) << 20;
// Samples of one such block looked at.
constexpr int64_t kScannedSamples = 1 << 16;


// Bytes of a stream in the repair: from the file (their position), or
// zeros for a lost page (from -1); at: where they start in the stream.
struct Piece {
    int64_t from, length, at;
};

// A stream as far as its pages are whole.
struct Walked {
    CStreamEntry entry;
    std::vector<int64_t> pages;  // positions, page 0 on; -1 a page lost in the middle
    int64_t bytes = 0;           // in those pages
    std::string hole;            // why the first lost page in the middle is lost; "" none
    std::vector<int64_t> relinked;  // pages found by their link back, their own link being wrong
    int64_t promisedPages = 0, promisedBytes = 0;
    std::string loss;
    bool cut = false;  // it ends at a page the end of the file cuts
    // Byte ranges of the pages left out of the repair (blocks of a storing
    // gap), in order; what is kept of the pages, as the repair holds it.
    std::vector<std::pair<int64_t, int64_t>> dropped;
    std::string gap;  // what became of its holes where they are a storing gap; "" none
    std::vector<Piece> pieces;
    int64_t Kept() const { return pieces.empty() ? 0 : pieces.back().at + pieces.back().length; }
};

// The blocks a stream holds, numbered by the stored blocks: DBDATA (-1,
// a block a row) and IBDATA0 to IBDATA5 (their level, a record a row);
// -2 for any other stream.
int BlockStreamLevel(const char* name);

// A stream of rows numbered by the stored blocks: DBDATA, IBDATA0 to
// IBDATA5, and the rows channels keep in streams of their own. Row k (of
// level -1: a stored block a row; else of that IB level) at base + k * stride.
struct Rows {
    std::string stream;
    int32_t level;
    int64_t base, stride;
};

// A storing gap in place of lost blocks: stored blocks [from, to) of an
// interval, whose first stored block is firstStored and which starts at
// block startBlock; the event records that open it (SIZE_MAX: none) and
// close it (the count of records: none).
struct Gap {
    int64_t from, to;
    int64_t startBlock, firstStored;
    size_t opening, closing;
    // It takes the interval's first blocks (its start moves to the gap's
    // end), its last (its stop moves to the gap's start), or both (the
    // interval goes): an interval of no samples would still count a record
    // of reduced values.
    bool first = false, last = false;
};

// What becomes of the holes in the rows: the gaps, the streams of rows that
// lose the gaps' blocks, those left out of the repair, those that end at
// their first hole.
struct GapPlan {
    std::vector<Gap> gaps;
    std::set<std::string> gapped, leftOut, ended;
};

// The event stream of the repair: the records kept, in their order, and
// records of our own, each before the kept record it names (after the last
// where it names none), in order.
struct EventPlan {
    std::vector<size_t> records;
    std::vector<std::pair<size_t, std::vector<uint8_t>>> inserted;
    // Records kept whose block and offset change, by record.
    std::map<size_t, std::pair<int32_t, int32_t>> moved;
};

class CSalvager {
public:
    CSalvager(std::shared_ptr<const CReadOnlyFile> file, SalvageReport& report) : file_(std::move(file)), report_(report) {}

    std::unique_ptr<CReadOnlyFile> Run();

private:
    bool ReadHeader();
    // holes: pages lost in the middle that the page table steps over are
    // kept as holes (their bytes zeros nothing reads) instead of ending it.
    // pastCut: pages after one the end of the file cuts are looked for too.
    Walked Walk(const CStreamEntry& entry, const std::vector<int64_t>& table, bool holes = false, bool pastCut = false) const;
    // The pieces of w's pages, its dropped ranges left out.
    void Lay(Walked& w) const;
    // Whether any of the n bytes from offset on lie in a lost page.
    bool InHole(const Walked& w, int64_t from, int64_t n) const;
    // Where page `number` of a stream lies, found by its link back to the
    // page before it (at previous): where a link forward is lost or wrong,
    // the page headers of the file still tell. -1 where no page, or more
    // than one, says so.
    // span: the bytes a page of the stream takes, header and data; a page
    // whose span holds another page's header is none (a header moved there
    // alone, its data left behind).
    int64_t PageAfter(int64_t previous, int64_t number, int64_t span) const;
    void ScanPages() const;
    // The number and links of the page at p; false where the file does not
    // hold its header. The walk looks at each page and the one after it.
    bool ReadLinks(int64_t p, CPageHeader& page) const;
    std::vector<uint8_t> Bytes(const Walked& w) const;
    // The image of the streams as walked, the event stream replaced.
    std::unique_ptr<CReadOnlyFile> Image(const std::vector<uint8_t>& events) const;
    void Report(const Walked& w);
    // Lets asynchronous channels (texts among them) end on their own: see
    // the definition. Returns the sample number where a header the walk
    // needs is missing, the largest number where none is.
    int64_t TrimAsynchronous(CKXRecording& probe, const std::vector<ChannelDescription>& channels);
    const Walked* StreamNamed(const char* name) const;
    // Where the holes of the block streams can be storing gaps, the gaps and
    // the streams of reduced values left out instead (see the definition);
    // false where they cannot.
    bool GapsFor(CKXRecording& r, const CKXEventHelper& events, int64_t blockSize, GapPlan& plan) const;
    // Which streams are rows (rows_) and which hold asynchronous values by
    // position (values_); every other stream ends at its first hole.
    // Returns whether a stream was ended.
    bool SortStreams(CKXRecording& r, const std::vector<ChannelDescription>& channels);
    const Rows* RowsOf(const Walked& w) const;
    bool IsRows(const Walked& w) const;
    // Carries out the plan on the streams of rows.
    void Drop(CKXRecording& r, int64_t blockSize, const GapPlan& plan);
    // Ends a stream at its first hole.
    void EndAtHole(Walked& w) const;
    // n bytes of a walked stream from offset on (a lost page's as zeros).
    std::vector<uint8_t> StreamBytes(const Walked& w, int64_t offset, int64_t n) const;
    // The steps of Run, in order: the pages of every stream; the events up
    // to the last whole record; the recording as the file holds it (its
    // setup must parse); holes in the rows as storing gaps, or ends; a stop
    // for storing that never stopped; the end every channel reads to; what
    // each channel lost. A bool step false: nothing is recoverable.
    bool FindPages();
    bool ReadEvents();
    bool OpenAsTheFileHoldsIt();
    bool PlanGaps();
    void CloseStoringThatNeverStopped();
    void ProbeReadableEnd();
    void ReportChannels();
    // The events as the event stream now holds them (events_).
    void ParseEvents();
    // The event stream with plan's records and records of our own.
    std::vector<uint8_t> Compose(const EventPlan& plan) const;
    // Base-rate sample position of an event.
    int64_t Position(const CEventEntry& e) const;
    bool Fail(const std::string& reason) {
        report_.recoverable = false;
        report_.whole = false;
        report_.reason = reason;
        return false;
    }

    std::shared_ptr<const CReadOnlyFile> file_;
    SalvageReport& report_;
    int32_t version_ = 0;
    int32_t headerSize_ = 32;
    std::string headerText_;
    CStreamEntry directoryEntry_;
    std::vector<Walked> streams_;  // in directory order
    // Every page header of the file by its link back, once one is needed.
    struct FoundPage {
        int64_t previous, number, position;
        bool operator<(const FoundPage& o) const {
            return std::tie(previous, number, position) < std::tie(o.previous, o.number, o.position);
        }
    };
    mutable int64_t linksAt_ = -1;  // the page ReadLinks read last
    mutable CPageHeader links_;
    // The tags of the pages the walks took: what a search of the file
    // looks for (a file may tag its pages with anything).
    static constexpr size_t kSearchedTags = 8;
    mutable std::set<uint32_t> tags_ = {LoadU32(reinterpret_cast<const uint8_t*>("PAGE")),
                                        LoadU32(reinterpret_cast<const uint8_t*>("PAG1"))};
    mutable bool scanned_ = false;
    mutable std::vector<FoundPage> found_;
    mutable std::vector<int64_t> headers_;  // where every page header the search found lies, in order
    size_t eventStream_ = SIZE_MAX;

    // What the repair changes in the streams it keeps, by stream name:
    // bytes put in place of the file's, bytes after the file's.
    std::map<std::string, std::map<int64_t, std::vector<uint8_t>>> overwrites_;
    std::map<std::string, std::vector<uint8_t>> appended_;
    // Async headers already judged (stream, position), and whether their
    // block lost samples.
    std::map<std::pair<std::string, int64_t>, bool> judged_;
    // Per channel, the sample-number ranges of its blocks that lost samples.
    std::map<int32_t, std::vector<std::pair<int64_t, int64_t>>> trimmed_;
    int64_t trims_ = 0;
    // The storing gaps made in place of lost blocks, seconds.
    std::vector<std::pair<double, double>> gaps_;
    // The streams of rows, where the setup gives them one layout each (else
    // no gaps are made: rowsKnown_ false); the streams channels of their
    // own keep asynchronous values in.
    std::vector<Rows> rows_;
    bool rowsKnown_ = false;
    std::set<std::string> values_;

    // The event stream (its bytes, as parsed, whether it is cut, where its
    // first record lies) and the plan of the repair's.
    std::vector<uint8_t> events_;
    CKXEventHelper parsed_;
    bool eventsBroken_ = false;
    int64_t firstRecord_ = 4;
    EventPlan plan_;
    // The recording as the file holds it, and what it promises.
    CKXRecording first_;
    double rate_ = 1;
    int64_t blockSize_ = 1;
    int32_t recordVersion_ = 1;
    std::vector<ChannelDescription> channels_;
    std::map<int32_t, int64_t> expected_;     // samples, by channel
    std::vector<IntervalSeconds> promised_;
    int64_t end_ = std::numeric_limits<int64_t>::max();  // where storing ends, base-rate samples
    std::map<int32_t, std::string> problems_;            // channels whose values cannot be read
};

// The piece holding byte `at` of the repaired stream; end() past its end.
std::vector<Piece>::const_iterator PieceAt(const Walked& w, int64_t at);

}  // namespace kxd::repair
