#include "KXSalvage.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <set>
#include <tuple>

#include "../common/KXBytes.h"
#include "../common/KXRaise.h"
#include "../container/KXContainerImage.h"
#include "../container/KXMultiStreamFile.h"
#include "../engine/KXBlockLayout.h"
#include "../engine/KXDecode.h"
#include "../engine/KXSamples.h"
#include "../setup/KXChannelQueries.h"
#include "../api/KXRecording.h"

namespace kxd {

namespace {

std::string Seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", s);
    return text;
}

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
int BlockStreamLevel(const char* name) {
    if (std::strncmp(name, "DBDATA", 9) == 0) return -1;
    if (std::strncmp(name, "IBDATA", 6) == 0 && name[6] >= '0' && name[6] < char('0' + kLevels) && name[7] == 0)
        return name[6] - '0';
    return -2;
}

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
};

bool CSalvager::ReadHeader() {
    uint8_t header[kFileHeaderBytes];
    const size_t got = file_->ReadAt(0, header, sizeof header);
    try {
        // A flag byte other than 0 is no reason to lose anything: the repair
        // writes its own.
        const CFileHeader decoded = DecodeFileHeader(header, got, file_->Size());
        version_ = decoded.formatVersion;
        headerSize_ = decoded.pageHeaderSize;
        headerText_ = decoded.Text();
        directoryEntry_ = decoded.directory;
    } catch (const CKXFailure& failure) {
        return Fail(failure.Reason());
    }
    return true;
}

Walked CSalvager::Walk(const CStreamEntry& entry, const std::vector<int64_t>& table, bool holes, bool pastCut) const {
    Walked w;
    w.entry = entry;
    const bool usable = entry.PageDataSize > 0 && entry.LastPageNumber >= 0 && entry.LastPageUsed >= 0 &&
                        entry.LastPageUsed <= entry.PageDataSize;
    if (entry.firstPage < 0) return w;
    if (!usable) {
        w.loss = "its directory entry describes no stream";
        return w;
    }
    w.promisedPages = int64_t(entry.LastPageNumber) + 1;
    w.promisedBytes = int64_t(entry.LastPageNumber) * entry.PageDataSize + entry.LastPageUsed;
    const int64_t span = headerSize_ + int64_t(entry.PageDataSize);
    int64_t pos = entry.firstPage;
    int64_t before = -1;  // position of page k - 1, where it was read
    // Whether pos is where the stream's own links put page k (the entry, the
    // page table, the link forward of a page taken), not only where a page
    // that names the page before lies: a page moved there keeps the link
    // back of its old place, so the page after it is found from pos alone
    // where pos is trusted.
    bool trusted = true;
    for (int64_t k = 0; k <= entry.LastPageNumber; ++k) {
        const int64_t avail = k == entry.LastPageNumber ? entry.LastPageUsed : entry.PageDataSize;
        CPageHeader page;
        bool cut = false;  // the page lies past the end of the file, or partly
        // Why the page at p cannot be page k; "" where it can. Its number
        // and its links must agree with its neighbours: a page of another
        // stream of the same number (copied over it, or swapped with it)
        // would otherwise be read as this stream's.
        const auto check = [&](int64_t p) -> std::string {
            cut = p >= 0 && p > file_->Size() - kPageLinksSize;  // p may be any link: no sum with it
            const std::string where = "page " + std::to_string(k) + " at byte " + std::to_string(p);
            if (p < kDirectoryEntryOffset || !ReadLinks(p, page))
                return p < 0 ? "page " + std::to_string(k) + " has no position" : where + " lies past the end of the file";
            if (page.PageNumber != k)
                return where + " is page " + std::to_string(page.PageNumber) + " of some stream, not page " + std::to_string(k);
            if (k == 0 && page.PrevPage >= 0)
                return where + " names byte " + std::to_string(page.PrevPage) + " as the page before, but is the first";
            if (k > 0 && before >= 0 && page.PrevPage != before)
                return where + " names byte " + std::to_string(page.PrevPage) + " as the page before, not byte " + std::to_string(before);
            // A page that ends the chain before the directory's last page
            // may be another stream's last page: it cannot be told from a
            // page whose link forward was spoiled, so it is not taken.
            // The page table's mark says the same where the stream keeps no
            // table, or its table names pages of it but not this one's next;
            // where its table is lost it says nothing (the page after is
            // looked for).
            const bool ends = page.NextPage == -2 ? (entry.PageTableFlag == 0 || !table.empty()) && size_t(k + 1) >= table.size()
                                                  : page.NextPage < 0;
            if (k < entry.LastPageNumber && ends)
                return where + (page.NextPage == -2 ? " leads to page " + std::to_string(k + 1) + ", which the page table misses"
                                                    : " has no next page, the directory promises " + std::to_string(w.promisedPages)) +
                       ": it may be another stream's last page";
            // A link forward to a page that belongs after another one says
            // this page is a copy of that other: a link spoiled at random
            // leads to no such page.
            CPageHeader after;
            if (page.NextPage >= kDirectoryEntryOffset && ReadLinks(page.NextPage, after) && after.PageNumber == k + 1 &&
                after.PrevPage != p)
                return where + " leads to byte " + std::to_string(page.NextPage) + ", the page after byte " +
                       std::to_string(after.PrevPage) + ": it is another stream's page";
            cut = p + headerSize_ + avail > file_->Size();
            if (cut) return where + " lies partly past the end of the file";
            if (tags_.size() < kSearchedTags) tags_.insert(page.tag);
            return "";
        };
        std::string bad = check(pos);
        // A link past the end of the file, or to a page cut by it, is what a
        // cut leaves: the page is gone, and a search of the file would only
        // cost a read of it. A link to what is no page k may be wrong.
        if (!bad.empty() && before >= 0 && !cut) {
            // The link to it may be what is wrong: the page whose link back
            // names the page before is the one.
            const int64_t found = PageAfter(before, k, span);
            if (found >= 0 && found != pos && check(found).empty()) {
                w.relinked.push_back(k);
                pos = found;
                bad.clear();
                check(pos);  // page holds this page's header again
            }
        }
        if (!bad.empty()) {
            // Where the page after it is still found, the stream goes on with
            // a hole, if its reader can do without the bytes: the page table
            // finds it, or, where this page is in the file but spoiled, the
            // page after names its place as the page before.
            // A page the end of the file cuts is the file's last: the pages
            // after it can only lie before it, where pages do not follow
            // each other through the file, and a search for them costs a
            // read of it (pastCut).
            int64_t after = -1;
            if (holes && k < entry.LastPageNumber)
                after = size_t(k + 1) < table.size()                 ? table[size_t(k + 1)]
                        : (!cut || pastCut) && pos >= 0 && trusted ? PageAfter(pos, k + 1, span)
                                                                    : -1;
            if (after >= 0) {
                if (w.hole.empty()) w.hole = bad;
                trusted = size_t(k + 1) < table.size();
                w.pages.push_back(-1);
                w.bytes += avail;
                pos = after;
                before = -1;
                continue;
            }
            w.loss = bad;
            w.cut = cut;
            break;
        }
        w.pages.push_back(pos);
        w.bytes += avail;
        before = pos;
        if (k == entry.LastPageNumber) break;
        trusted = true;
        if (page.NextPage != -2) {
            pos = page.NextPage;  // check() saw that it leads on
        } else if (size_t(k + 1) < table.size()) {
            pos = table[size_t(k + 1)];
        } else {
            // The page table is lost: the page after names this one as its
            // page before.
            pos = PageAfter(pos, k + 1, span);
            trusted = false;
            if (pos < 0) {
                w.loss = "page " + std::to_string(k + 1) + " is missing from the page table";
                break;
            }
            w.relinked.push_back(k + 1);
        }
    }
    // Lost pages at the end are a cut, not a hole.
    while (!w.pages.empty() && w.pages.back() < 0) {
        w.pages.pop_back();
        w.bytes = int64_t(w.pages.size()) * entry.PageDataSize;
    }
    if (std::find(w.pages.begin(), w.pages.end(), -1) == w.pages.end()) w.hole.clear();
    Lay(w);
    return w;
}

void CSalvager::Lay(Walked& w) const {
    w.pieces.clear();
    auto drop = w.dropped.begin();
    int64_t offset = 0, at = 0;
    for (int64_t pos : w.pages) {
        const int64_t n = std::min<int64_t>(w.entry.PageDataSize, w.bytes - offset);
        // The page's bytes [offset, offset + n) but the dropped ranges.
        for (int64_t from = offset; from < offset + n;) {
            while (drop != w.dropped.end() && drop->second <= from) ++drop;
            int64_t to = offset + n;
            if (drop != w.dropped.end() && drop->first <= from) {
                from = std::min(to, drop->second);
                continue;
            }
            if (drop != w.dropped.end()) to = std::min(to, drop->first);
            const int64_t source = pos < 0 ? -1 : pos + headerSize_ + (from - offset);
            if (!w.pieces.empty() && (source < 0) == (w.pieces.back().from < 0) &&
                (source < 0 || source == w.pieces.back().from + w.pieces.back().length))
                w.pieces.back().length += to - from;
            else
                w.pieces.push_back({source, to - from, at});
            at += to - from;
            from = to;
        }
        offset += n;
    }
}

int64_t CSalvager::PageAfter(int64_t previous, int64_t number, int64_t span) const {
    if (!scanned_) ScanPages();
    const auto it = std::lower_bound(found_.begin(), found_.end(), FoundPage{previous, number, INT64_MIN});
    // Two pages that both claim the place leave it unknown.
    if (it == found_.end() || it->previous != previous || it->number != number) return -1;
    if (std::next(it) != found_.end() && std::next(it)->previous == previous && std::next(it)->number == number) return -1;
    const auto inside = std::upper_bound(headers_.begin(), headers_.end(), it->position);
    if (inside != headers_.end() && *inside < it->position + span) return -1;
    return it->position;
}

bool CSalvager::ReadLinks(int64_t p, CPageHeader& page) const {
    if (p != linksAt_) {
        uint8_t raw[kPageLinksSize];
        if (p < 0 || file_->ReadAt(p, raw, sizeof raw) != sizeof raw) return false;
        links_ = DecodePageHeader(raw);
        linksAt_ = p;
    }
    page = links_;
    return true;
}

void CSalvager::ScanPages() const {
    scanned_ = true;
    constexpr size_t kChunk = size_t(1) << 20;
    std::vector<uint8_t> chunk(kChunk + kPageLinksSize);
    std::set<uint8_t> firstBytes;
    for (const uint32_t tag : tags_) firstBytes.insert(uint8_t(tag));
    const int64_t size = file_->Size();
    for (int64_t at = 0; at < size; at += int64_t(kChunk)) {
        const size_t got = file_->ReadAt(at, chunk.data(), chunk.size());
        if (got < 4) break;
        const uint8_t* p = chunk.data();
        const uint8_t* end = chunk.data() + std::min(got, kChunk);
        // The usual tags all start with 'P': memchr finds the candidates.
        const auto nextCandidate = [&]() -> const uint8_t* {
            if (firstBytes.size() == 1) return static_cast<const uint8_t*>(std::memchr(p, *firstBytes.begin(), size_t(end - p)));
            for (; p < end; ++p)
                if (firstBytes.count(*p)) return p;
            return nullptr;
        };
        while ((p = nextCandidate()) != nullptr) {
            const size_t off = size_t(p - chunk.data());
            ++p;
            if (off + kPageLinksSize > got || !tags_.count(LoadU32(chunk.data() + off))) continue;
            // The tags are what a search can find pages by; they decide
            // nothing else.
            const CPageHeader page = DecodePageHeader(chunk.data() + off);
            const int64_t number = page.PageNumber, previous = page.PrevPage;
            // Bytes of data that merely hold a tag (a stream named
            // "___PAGES" in the directory) rarely link to places a page can
            // lie (in the file, or past a cut of it).
            const auto place = [](int64_t link) { return link == -1 || (link >= kDirectoryEntryOffset && link < (int64_t(1) << 48)); };
            if (number < 0 || !place(previous) || (!place(page.NextPage) && page.NextPage != -2)) continue;
            if (headers_.size() < kScannedPages) headers_.push_back(at + int64_t(off));
            // The page before may lie past a cut: the page is still the one after it.
            if (number <= 0 || previous < kDirectoryEntryOffset) continue;
            // A file full of tags is a damaged one: the search stays bounded.
            if (found_.size() >= kScannedPages) break;
            found_.push_back({previous, number, at + int64_t(off)});
        }
        if (found_.size() >= kScannedPages) break;
    }
    std::sort(found_.begin(), found_.end());
}

// The piece holding byte `at` of the repaired stream; end() past its end.
std::vector<Piece>::const_iterator PieceAt(const Walked& w, int64_t at) {
    auto it = std::upper_bound(w.pieces.begin(), w.pieces.end(), at, [](int64_t a, const Piece& p) { return a < p.at; });
    if (it == w.pieces.begin()) return w.pieces.end();
    --it;
    return at < it->at + it->length ? it : w.pieces.end();
}

bool CSalvager::InHole(const Walked& w, int64_t from, int64_t n) const {
    if (w.hole.empty() || n <= 0) return false;
    for (auto it = PieceAt(w, from); it != w.pieces.end() && it->at < from + n; ++it)
        if (it->from < 0) return true;
    return false;
}

std::vector<uint8_t> CSalvager::Bytes(const Walked& w) const {
    std::vector<uint8_t> out(size_t(w.Kept()));
    for (const Piece& p : w.pieces)
        if (p.from >= 0) file_->ReadAt(p.from, out.data() + p.at, size_t(p.length));
    return out;
}

std::unique_ptr<CReadOnlyFile> CSalvager::Image(const std::vector<uint8_t>& events) const {
    CContainerImageBuilder builder(file_, version_, headerText_);
    for (size_t i = 0; i < streams_.size(); ++i) {
        const Walked& w = streams_[i];
        builder.BeginStream(w.entry.name, w.entry.PageDataSize > 0 ? w.entry.PageDataSize : 4096);
        if (i == eventStream_) {
            builder.AppendBytes(events);
            continue;
        }
        for (const Piece& p : w.pieces) {
            if (p.from < 0) builder.AppendZeros(p.length);
            else builder.AppendFromSource(p.from, p.length);
        }
        if (const auto more = appended_.find(w.entry.name); more != appended_.end()) builder.AppendBytes(more->second);
        if (const auto over = overwrites_.find(w.entry.name); over != overwrites_.end())
            for (const auto& [offset, bytes] : over->second) builder.Overwrite(offset, bytes);
    }
    return builder.Build();
}

void CSalvager::Report(const Walked& w) {
    const bool table = std::strncmp(w.entry.name, "___PAGES", 9) == 0;
    SalvageStream s;
    s.name = w.entry.name;
    s.pages = w.promisedPages;
    s.pagesPresent = int64_t(std::count_if(w.pages.begin(), w.pages.end(), [](int64_t p) { return p >= 0; }));
    s.bytes = w.promisedBytes;
    s.bytesPresent = w.bytes - (int64_t(w.pages.size()) - s.pagesPresent) * w.entry.PageDataSize;
    s.loss = w.loss;
    if (!w.relinked.empty()) {
        // Nothing is lost, but the file's own links do not lead there.
        const std::string relinked = std::to_string(w.relinked.size()) + " pages (the first: page " +
                                     std::to_string(w.relinked.front()) +
                                     ") are not where the links forward say; they were found by their links back";
        s.loss = s.loss.empty() ? relinked : relinked + "; " + s.loss;
    }
    if (!w.hole.empty()) {
        const std::string lost = std::to_string(int64_t(w.pages.size()) - s.pagesPresent) + " pages in the middle are lost";
        const std::string hole = w.gap.empty() ? lost + " and kept as holes (the first: " + w.hole + ")"
                                               : lost + " (the first: " + w.hole + "); " + w.gap;
        s.loss = s.loss.empty() ? hole : hole + "; " + s.loss;
    }
    if (!s.loss.empty() && !table) report_.whole = false;
    // A stream reported again (its holes decided) replaces what was said.
    for (SalvageStream& said : report_.streams)
        if (said.name == s.name) {
            said = s;
            return;
        }
    report_.streams.push_back(s);
}

const Walked* CSalvager::StreamNamed(const char* name) const {
    for (const Walked& w : streams_)
        if (std::strncmp(w.entry.name, name, 9) == 0) return &w;
    return nullptr;
}

std::vector<uint8_t> CSalvager::StreamBytes(const Walked& w, int64_t offset, int64_t n) const {
    std::vector<uint8_t> out(static_cast<size_t>(n));
    for (auto it = PieceAt(w, offset); it != w.pieces.end() && it->at < offset + n; ++it) {
        const int64_t from = std::max(offset, it->at), to = std::min(offset + n, it->at + it->length);
        if (it->from >= 0) file_->ReadAt(it->from + (from - it->at), out.data() + (from - offset), size_t(to - from));
    }
    return out;
}

// An asynchronous channel whose values run out before storing ends keeps
// its own end instead of ending storing for every channel: the block its
// values run out in keeps the samples whose value and time stamp are both
// whole (copied after the end of the values' stream, the header pointing
// there), every later block says it holds none. Only values go; the
// headers themselves cannot be done without (the blocks' reduced values of
// every channel lie beside them), so where one is missing, storing has to
// end at its block.
int64_t CSalvager::TrimAsynchronous(CKXRecording& probe, const std::vector<ChannelDescription>& channels) {
    int64_t headerEnd = std::numeric_limits<int64_t>::max();
    const CSampleReader reader(probe.Reader().Engine());
    for (const ChannelDescription& d : channels) {
        if (d.kind != ChannelType::Async && d.kind != ChannelType::Text) continue;
        const CKXChannel& c = probe.Channel(d.index);
        if (!c.Async) continue;
        std::vector<std::pair<int64_t, int64_t>>& lost = trimmed_[d.index];
        lost.clear();
        int64_t missing = -1;
        try {
            missing = reader.VisitAsyncBlocks(c, [&](const CSampleReader::AsyncBlockPlace& p) {
                const Walked* records = StreamNamed(p.records->Name());
                const Walked* data = StreamNamed(p.data->Name());
                // A header among bytes the repair added, or over another's
                // (a damaged layout), is left as it is.
                if (records == nullptr || data == nullptr || p.headerAt > records->Kept() - kAsyncHeaderBytes) return;
                const auto key = std::make_pair(std::string(records->entry.name), p.headerAt);
                const auto seen = judged_.find(key);
                if (seen != judged_.end()) {
                    if (seen->second) lost.push_back({p.start, p.start + p.span});
                    return;
                }
                if (p.count == 0) {
                    judged_[key] = false;
                    return;
                }
                // Whole: the values and the time stamps after them.
                // Whole: the values and the time stamps after them, none
                // of them in a hole.
                const int64_t length = data->Kept();
                const int64_t n = p.count;
                const bool fits = p.valuesAt >= 0 && p.valuesAt <= length && p.sampleBytes > 0 &&
                                  n <= (length - p.valuesAt) / p.sampleBytes;
                const int64_t stampsAt = fits ? p.valuesAt + n * p.sampleBytes : 0;
                const int64_t stamped = fits ? std::min<int64_t>(n, (length - stampsAt) / 4) : 0;  // stamps there
                if (stamped == n && !InHole(*data, p.valuesAt, stampsAt + 4 * n - p.valuesAt)) {
                    judged_[key] = false;
                    return;
                }
                auto& over = overwrites_[records->entry.name];
                const auto next = over.lower_bound(p.headerAt);
                if ((next != over.end() && next->first < p.headerAt + kAsyncHeaderBytes) ||
                    (next != over.begin() && std::prev(next)->first + kAsyncHeaderBytes > p.headerAt))
                    return;
                judged_[key] = true;
                ++trims_;
                lost.push_back({p.start, p.start + p.span});
                // The samples whose value and time stamp are both there. Only
                // a damaged file has many such blocks or samples: what is
                // looked at and kept stays bounded, so memory stays flat.
                std::vector<uint8_t>& tail = appended_[data->entry.name];
                std::vector<int64_t> kept;
                const int64_t room = (kAppendedBytes - int64_t(tail.size())) / (p.sampleBytes + 4);
                for (int64_t i = 0; i < std::min(stamped, kScannedSamples) && int64_t(kept.size()) < room; ++i)
                    if (!InHole(*data, p.valuesAt + i * p.sampleBytes, p.sampleBytes) && !InHole(*data, stampsAt + 4 * i, 4))
                        kept.push_back(i);
                // The whole header is put in place: its count, the bytes
                // between as they are, its values' position.
                std::vector<uint8_t> header = StreamBytes(*records, p.headerAt, kAsyncHeaderBytes);
                for (int i = 0; i < 4; ++i) header[size_t(i)] = uint8_t(uint32_t(kept.size()) >> (8 * i));
                over[p.headerAt] = header;
                if (kept.empty()) return;
                const int64_t position = length + int64_t(tail.size()) - p.dataBase;
                for (int64_t i : kept) {
                    const std::vector<uint8_t> value = StreamBytes(*data, p.valuesAt + i * p.sampleBytes, p.sampleBytes);
                    tail.insert(tail.end(), value.begin(), value.end());
                }
                for (int64_t i : kept) {
                    const std::vector<uint8_t> stamp = StreamBytes(*data, stampsAt + 4 * i, 4);
                    tail.insert(tail.end(), stamp.begin(), stamp.end());
                }
                for (int i = 0; i < 8; ++i) over[p.headerAt][size_t(16 + i)] = uint8_t(uint64_t(position) >> (8 * i));
            });
        } catch (const CSourceFailure&) {
            throw;  // the source failed, not the file
        } catch (const std::exception&) {
            continue;  // its layout cannot be read: the probe names it
        }
        if (missing >= 0) headerEnd = std::min(headerEnd, missing);
    }
    return headerEnd;
}

// Streams a channel's own rows or values must not share a name with.
bool SystemStream(const char* name) {
    return BlockStreamLevel(name) >= -1 || std::strncmp(name, "DBASDAT", 7) == 0 || std::strncmp(name, "SETUP", 5) == 0 ||
           std::strncmp(name, "EVENTS", 6) == 0 || std::strcmp(name, "SVINFO") == 0 || std::strcmp(name, "SVDATA2") == 0 ||
           std::strcmp(name, "___PAGES") == 0;
}

bool SharedAsyncValues(const char* name) {
    return std::strncmp(name, "DBASDAT", 7) == 0 && name[7] >= '0' && name[7] <= '2' && name[8] == 0;
}

// The block streams and the shared streams of asynchronous values can do
// with holes: a hole in rows becomes a storing gap (GapsFor) or ends them
// where storing has to end (EndAtHole), values are read only where a block
// header points, and the blocks that point into a hole are dropped
// (TrimAsynchronous). So can the rows and the values channels keep in
// streams of their own, where each such stream has one layout: not named
// twice, not as rows and as values, not like a stream of the system.
bool CSalvager::SortStreams(CKXRecording& r, const std::vector<ChannelDescription>& channels) {
    const CDataLoadEngine& engine = r.Reader().Engine();
    const COnlineInfo* info = r.Reader().Setup().OnlineInfo.get();
    rows_.clear();
    values_.clear();
    rowsKnown_ = true;
    if (info != nullptr && engine.DBStream() != nullptr) rows_.push_back({"DBDATA", -1, 0, info->DBOffset});
    for (int level = 0; level < kLevels; ++level)
        if (info != nullptr && engine.IBStream(level) != nullptr)
            rows_.push_back({"IBDATA" + std::to_string(level), level, 0, info->IBOffset[size_t(level)]});
    const size_t shared = rows_.size();
    try {
        std::set<const CKXChannel*> seen;
        for (const ChannelDescription& d : channels) {
            const CKXChannel& c = Storage(r.Channel(d.index));
            if (!HasOwnStreams(c) || !seen.insert(&c).second) continue;
            for (const OwnRows& own : OwnRowsOf(engine, c))
                if (own.stream != nullptr) rows_.push_back({own.stream->Name(), own.level, own.base, own.stride});
            if (c.Async)
                if (const CVirtualStream* values = engine.Container().FindStream(c.OfflineInfo->DBStreamName.c_str()))
                    values_.insert(values->Name());
        }
    } catch (const CSourceFailure&) {
        throw;  // the source failed, not the file
    } catch (const std::exception&) {
        rowsKnown_ = false;
    }
    std::set<std::string> named;
    for (size_t k = 0; k < rows_.size(); ++k)
        if (!named.insert(rows_[k].stream).second || values_.count(rows_[k].stream) || (k >= shared && SystemStream(rows_[k].stream.c_str())))
            rowsKnown_ = false;
    for (const std::string& name : values_)
        if (SystemStream(name.c_str())) rowsKnown_ = false;
    if (!rowsKnown_) {
        rows_.resize(shared);
        values_.clear();
    }
    bool ended = false;
    for (Walked& w : streams_) {
        if (w.hole.empty() || BlockStreamLevel(w.entry.name) >= -1 || SharedAsyncValues(w.entry.name) ||
            RowsOf(w) != nullptr || values_.count(w.entry.name))
            continue;
        EndAtHole(w);
        Report(w);
        ended = true;
    }
    return ended;
}

const Rows* CSalvager::RowsOf(const Walked& w) const {
    for (const Rows& x : rows_)
        if (x.stream == w.entry.name) return &x;
    return nullptr;
}

bool CSalvager::IsRows(const Walked& w) const { return BlockStreamLevel(w.entry.name) >= -1 || RowsOf(w) != nullptr; }

// A lost page in the middle of rows takes with it the blocks whose rows
// touch it, in every stream of rows alike: DBDATA, each IB level and the
// channels' own rows are numbered by the stored blocks, so leaving those
// blocks out of all of them and stopping storing around them keeps every
// later block where it was in time. A level's record covers several blocks,
// so a gap in it is whole records, and a gap elsewhere must be widened to
// whole records of every level kept, lest one cover blocks on both sides.
// Samples come first: the rows of samples and of asynchronous block headers
// are kept, and a level of reduced values only where keeping it costs no
// block more; else it is left out of the repair (leftOut), whose finer
// levels still give an overview. That needs standard storing, streams of
// rows of one layout each, and gaps of whole blocks of storing intervals
// whose start offset every rate divider divides; a gap may take an
// interval's first or last blocks, or all of them, but no block's row that
// two intervals share.
bool CSalvager::GapsFor(CKXRecording& r, const CKXEventHelper& events, int64_t blockSize, GapPlan& result) const {
    const CDataLoadEngine& engine = r.Reader().Engine();
    const COnlineInfo* info = r.Reader().Setup().OnlineInfo.get();
    // In mixed storing the levels hold every block of the acquisition, stored
    // or not: only the rows of samples are numbered by the stored blocks, and
    // a level with a hole ends there.
    const bool mixed = engine.Kind() == Mixed;
    if (!rowsKnown_ || (engine.Kind() != Standard && !mixed) || info == nullptr || info->DBOffset <= 0 ||
        engine.DBStream() == nullptr)
        return false;
    // A divided rate's samples lie at the interval's start offset plus
    // multiples of its divider. Storing that stops and starts again at the
    // edges of blocks keeps them in their places only where every divider
    // divides that offset: else a sample either side would move or be read
    // from a block left out.
    int64_t dividers = 1;
    std::set<std::string> headers;  // rows holding asynchronous block headers
    try {
        std::vector<ChannelDescription> channels = r.Channels();
        for (const ChannelDescription& d : r.TextChannels()) channels.push_back(d);
        for (const ChannelDescription& d : channels) {
            const CKXChannel& c = Storage(r.Channel(d.index));
            if (c.SingleValue) continue;
            if (!c.Async) {
                const int64_t div = c.SRDiv;
                if (div <= 0 || blockSize % div != 0) return false;
                dividers = std::lcm(dividers, div);
                continue;
            }
            // A channel whose records have no place reads nothing anyway.
            try {
                const int32_t level = c.StoredFirstAsyncIBLevel;
                if (level < 0 || level >= kLevels) continue;
                const IBRecords place = IBRecordsOf(engine, c, level, ReducedSize(c) + kAsyncHeaderBytes);
                if (place.stream != nullptr) headers.insert(place.stream->Name());
            } catch (const CSourceFailure&) {
                throw;
            } catch (const std::exception&) {
            }
        }
    } catch (const CSourceFailure&) {
        throw;  // the source failed, not the file
    } catch (const std::exception&) {
        return false;
    }
    // Blocks a row of each stream of rows holds.
    std::map<std::string, int64_t> perRow;
    for (const Rows& x : rows_) {
        if (x.stride <= 0) return false;
        if (x.level < 0) {
            perRow[x.stream] = 1;
            continue;
        }
        const int64_t span = engine.LevelSpan(x.level);
        if (span <= 0 || span % blockSize != 0) return false;
        perRow[x.stream] = span / blockSize;
    }
    // The stored blocks whose rows touch a lost page, by stream.
    std::map<std::string, std::vector<std::pair<int64_t, int64_t>>> lostOf;
    for (const Walked& w : streams_) {
        if (w.hole.empty() || !IsRows(w)) continue;
        const Rows* x = RowsOf(w);
        if (x == nullptr) return false;  // a level the reader does not read
        const int64_t blocks = perRow.at(x->stream);
        const int64_t page = w.entry.PageDataSize;
        for (size_t k = 0; k < w.pages.size(); ++k) {
            if (w.pages[k] >= 0) continue;
            const int64_t a = int64_t(k) * page, b = a + page;
            if (b <= x->base) return false;  // the bytes before the rows
            int64_t from = 0, to = 0;
            // A setup whose rows and levels no recording has gives no gap.
            if (__builtin_mul_overflow((std::max(a, x->base) - x->base) / x->stride, blocks, &from) ||
                __builtin_mul_overflow((b - x->base + x->stride - 1) / x->stride, blocks, &to) ||
                to > std::numeric_limits<int32_t>::max())
                return false;
            lostOf[x->stream].push_back({from, to});
        }
    }
    // The intervals, as the reader forms them from the events: blocks whole
    // ones from the start block on, the stop block's left out.
    std::optional<StoringInterval> open;
    std::vector<StoringInterval> intervals = FormIntervals(events.events, blockSize, &open);
    if (open) {  // storing that never stopped
        open->stopBlock = std::numeric_limits<int32_t>::max() / 2;
        open->stopEvent = events.events.size();
        intervals.push_back(*open);
    }
    const int64_t stored = CDataLoadEngine::StreamLength(*engine.DBStream()) / info->DBOffset;
    // The gaps that keeping the rows named needs, in whole records of unit
    // blocks; none where one of them would not lie inside an interval.
    const auto plan = [&](const std::vector<const Rows*>& kept, int64_t unit) -> std::optional<std::vector<Gap>> {
        std::vector<std::pair<int64_t, int64_t>> lost;
        for (const Rows* x : kept)
            if (const auto holes = lostOf.find(x->stream); holes != lostOf.end())
                for (const auto& [from, to] : holes->second) lost.push_back({from / unit * unit, (to + unit - 1) / unit * unit});
        std::sort(lost.begin(), lost.end());
        std::vector<std::pair<int64_t, int64_t>> merged;
        for (const auto& blocks : lost) {
            if (!merged.empty() && blocks.first <= merged.back().second) merged.back().second = std::max(merged.back().second, blocks.second);
            else merged.push_back(blocks);
        }
        // Each interval's part of the blocks lost: a stop where it starts and
        // a start where it ends; at an edge of the interval its own start
        // moves to the next block's start, or its stop to the gap's. Rows
        // two intervals share (a stop inside a block numbers that block
        // like the next interval's first) make no gap.
        std::vector<Gap> planned;
        for (const auto& [from, to] : merged) {
            // Rows past the last the streams hold are a cut, not a gap.
            if (to >= stored) return std::nullopt;
            int64_t covered = from;
            for (const StoringInterval& iv : intervals) {
                const int64_t first = iv.firstStoredBlock;
                const int64_t rows = int64_t(iv.stopBlock) - iv.startBlock + (iv.stopOffset > 0 ? 1 : 0);
                const int64_t a = std::max(from, first), b = std::min(to, first + rows);
                if (a >= b) continue;
                if (a != covered) return std::nullopt;  // rows of no interval, or of two
                // A stop inside a block shares that block's row with the next
                // interval (which the check above refuses): the stop stays.
                if ((b == first + rows && iv.stopOffset != 0) || iv.startOffset % dividers != 0) return std::nullopt;
                // Its stop and start are events of 32-bit block numbers.
                if (iv.startBlock + (b - first) > std::numeric_limits<int32_t>::max() / 2) return std::nullopt;
                // An edge moves a record the interval has.
                if ((a == first && iv.startEvent >= events.events.size()) || (b == first + rows && iv.stopEvent >= events.events.size()))
                    return std::nullopt;
                planned.push_back({a, b, iv.startBlock, first, iv.startEvent, iv.stopEvent, a == first, b == first + rows});
                covered = b;
            }
            if (covered != to) return std::nullopt;
        }
        // Leaving the gap's rows out moves every later row down, and its
        // stop and start make the reader number every later interval's rows
        // that much lower: they agree only where each interval before the
        // gap's has its rows before the gap and each after it after. (A
        // start that follows a start without a stop numbers its interval's
        // rows from before the rows of the interval it replaced.)
        for (const Gap& g : planned) {
            bool passed = false;  // the gap's own interval
            for (const StoringInterval& iv : intervals) {
                if (iv.startEvent == g.opening && iv.stopEvent == g.closing) {
                    passed = true;
                    continue;
                }
                const int64_t rows = int64_t(iv.stopBlock) - iv.startBlock + (iv.stopOffset > 0 ? 1 : 0);
                if (passed ? iv.firstStoredBlock < g.to : iv.firstStoredBlock + std::max<int64_t>(0, rows) > g.from)
                    return std::nullopt;
            }
        }
        return planned;
    };
    // Samples and headers first, then the levels from the finest on.
    std::vector<const Rows*> kept, optional;
    int64_t unit = 1;
    for (const Rows& x : rows_) {
        if (mixed && x.level >= 0) {
            if (lostOf.count(x.stream)) result.ended.insert(x.stream);
        } else if (x.level < 0 || headers.count(x.stream)) {
            kept.push_back(&x);
            unit = std::max(unit, perRow.at(x.stream));
        } else {
            optional.push_back(&x);
        }
    }
    std::stable_sort(optional.begin(), optional.end(),
                     [&](const Rows* a, const Rows* b) { return perRow.at(a->stream) < perRow.at(b->stream); });
    const std::optional<std::vector<Gap>> needed = plan(kept, unit);
    if (!needed) return false;
    const auto sameBlocks = [](const std::vector<Gap>& a, const std::vector<Gap>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                          [](const Gap& x, const Gap& y) { return x.from == y.from && x.to == y.to; });
    };
    for (const Rows* x : optional) {
        kept.push_back(x);
        const int64_t wider = std::max(unit, perRow.at(x->stream));
        const std::optional<std::vector<Gap>> with = plan(kept, wider);
        if (with && sameBlocks(*with, *needed)) {
            unit = wider;
        } else {
            kept.pop_back();
            result.leftOut.insert(x->stream);
        }
    }
    result.gaps = *needed;
    for (const Rows* x : kept) result.gapped.insert(x->stream);
    return !result.gaps.empty() || !result.leftOut.empty() || !result.ended.empty();
}

void CSalvager::Drop(CKXRecording& r, int64_t blockSize, const GapPlan& plan) {
    const std::vector<Gap>& gaps = plan.gaps;
    const CDataLoadEngine& engine = r.Reader().Engine();
    const double rate = r.Reader().Setup().SampleRate;
    std::string said;
    for (const Gap& g : gaps) {
        const double from = double((g.startBlock + g.from - g.firstStored) * blockSize) / rate;
        const double to = double((g.startBlock + g.to - g.firstStored) * blockSize) / rate;
        said += std::string(said.empty() ? "" : ", ") + "blocks " + std::to_string(g.from) + " to " +
                std::to_string(g.to - 1) + " (" + Seconds(from) + " to " + Seconds(to) + " s)";
    }
    for (Walked& w : streams_) {
        const Rows* x = RowsOf(w);
        if (x == nullptr) continue;
        const int64_t blocks = x->level < 0 ? 1 : engine.LevelSpan(x->level) / blockSize;
        if (plan.ended.count(x->stream)) {
            EndAtHole(w);
            continue;
        }
        if (plan.leftOut.count(x->stream)) {
            // An empty stream of a level reads as no level.
            w.dropped = {{0, w.bytes}};
            Lay(w);
            const std::string why = "left out of the repair, reduced values only (" +
                                    (blocks == 1 ? std::string("a record a block") : "a record of " + std::to_string(blocks) + " blocks") +
                                    "): ";
            if (w.hole.empty()) w.loss = why + "its records would lie across the gap in storing, " + said;
            else w.gap = why + "a gap for them would cost blocks of samples";
            continue;
        }
        if (x->stride <= 0 || blocks <= 0 || !plan.gapped.count(x->stream)) continue;
        for (const Gap& g : gaps) {
            // Gaps lie within the blocks DBDATA holds; a stream of rows may
            // hold fewer.
            int64_t a = 0, b = 0;
            if (__builtin_mul_overflow(g.from / blocks, x->stride, &a) || __builtin_add_overflow(a, x->base, &a)) a = w.bytes;
            if (__builtin_mul_overflow(g.to / blocks, x->stride, &b) || __builtin_add_overflow(b, x->base, &b)) b = w.bytes;
            a = std::min(w.bytes, a);
            b = std::min(w.bytes, b);
            if (a < b) w.dropped.push_back({a, b});
        }
        Lay(w);
        if (w.hole.empty()) continue;
        w.gap = "left out with their blocks in every block stream, a gap in storing: " + said;
    }
}

void CSalvager::EndAtHole(Walked& w) const {
    const auto first = std::find(w.pages.begin(), w.pages.end(), -1);
    w.pages.erase(first, w.pages.end());
    w.relinked.erase(std::remove_if(w.relinked.begin(), w.relinked.end(), [&w](int64_t k) { return k >= int64_t(w.pages.size()); }),
                     w.relinked.end());
    w.bytes = int64_t(w.pages.size()) * w.entry.PageDataSize;
    w.loss = w.hole;
    w.hole.clear();
    Lay(w);
}

// Base-rate sample position just after a time; the largest position for a
// time that is no number (a damaged time stamp says nowhere to end storing).
int64_t PositionAfter(double seconds, double rate) {
    const double p = std::floor(seconds * rate + 1e-6) + 1;
    if (std::isnan(p)) return std::numeric_limits<int64_t>::max();
    return p < 0 ? 0 : p > 4e18 ? int64_t(4e18) : int64_t(p);
}

// The sample counts at which each storing interval's samples end, where an
// interval's stored blocks begin before the end of the blocks of the one
// before (a start that follows a start without a stop): there the samples
// do not lie in the stream in their order. Empty where they do.
std::vector<int64_t> IntervalEnds(CKXRecording& r, const ChannelDescription& d) {
    const std::vector<StoringInterval>& intervals = r.Reader().Engine().Intervals();
    bool inOrder = true;
    for (size_t j = 1; j < intervals.size(); ++j)
        inOrder = inOrder && intervals[j].firstStoredBlock >=
                                 intervals[j - 1].firstStoredBlock + intervals[j - 1].stopBlock - intervals[j - 1].startBlock;
    std::vector<int64_t> ends;
    if (inOrder || d.kind == ChannelType::Single) return ends;
    int64_t n = 0;
    try {
        for (size_t j = 0; j < intervals.size(); ++j) ends.push_back(n += r.SampleCount(d.index, j));
    } catch (const CSourceFailure&) {
        throw;  // the source failed, not the file
    } catch (const std::exception&) {
    }
    return ends;
}

// Whether samples (or texts) [0, count) of a channel read: a read needs the
// bytes of every one before it, so reading the first and the last is enough,
// and where the intervals' samples do not lie in order (ends), the last of
// each interval before. The time of the last, where time is given.
bool Readable(CKXRecording& r, const ChannelDescription& d, int64_t count, double* time = nullptr,
              const std::vector<int64_t>& ends = {}) {
    if (count <= 0) return true;
    // A damaged setup can put the first sample where no stream is.
    if (count > 1 && !Readable(r, d, 1)) return false;
    for (const int64_t end : ends)
        if (end > 0 && end < count && !Readable(r, d, end)) return false;
    try {
        if (d.kind == ChannelType::Text) {
            const auto last = r.Texts(d.index, count - 1, 1);
            if (time != nullptr && !last.empty()) *time = last.front().first;
            return true;
        }
        std::vector<double> values(size_t(std::max(1, d.arraySize))), times(1);
        r.ReadSamples(d.index, count - 1, 1, values.data(), times.data());
        if (time != nullptr) *time = times[0];
        return true;
    } catch (const CSourceFailure&) {
        throw;  // the source failed, not the file
    } catch (const std::exception&) {
        return false;
    }
}

// A stream's holes are kept until the setup says whether its reader can do
// with them (SortStreams); the setup and the events are read before, and
// only as far as they are whole.
bool HoleTolerant(const CStreamEntry& e) {
    return std::strncmp(e.name, "SETUP", 5) != 0 && std::strncmp(e.name, "EVENTS", 6) != 0;
}

// The event stream of the repair: the records kept, in their order, and
// records of our own, each before the kept record it names (after the last
// where it names none), in order.
struct EventPlan {
    std::vector<size_t> records;
    std::vector<std::pair<size_t, std::vector<uint8_t>>> inserted;
    // Records kept whose block and offset change, by record.
    std::map<size_t, std::pair<int32_t, int32_t>> moved;
};

std::unique_ptr<CReadOnlyFile> CSalvager::Run() {
    report_ = SalvageReport{};
    report_.whole = true;
    if (!ReadHeader()) return nullptr;

    // The directory first: its pages give the entries of every other stream.
    // A spoiled page of it loses the entries whose bytes it holds: the
    // names and lengths of those streams are only there.
    const Walked directory = Walk(directoryEntry_, {}, true);
    if ((directory.pages.empty() || directory.pages.front() < 0) && directoryEntry_.firstPage >= 0) {
        Fail("the directory's first page cannot be read: " + (directory.pages.empty() ? directory.loss : directory.hole));
        return nullptr;
    }
    const std::vector<uint8_t> dir = Bytes(directory);
    const int32_t entrySize = EntrySize(version_);
    // Entries past the end the directory's entry gives it are skipped, as
    // the reader skips them: only those inside it and not in the file are lost.
    const int64_t count = dir.size() >= 4 ? DirectoryEntriesHeld(LoadI32(dir.data()), directory.promisedBytes, version_) : 0;
    // By their place in the directory, which the page tables name them by.
    std::vector<CStreamEntry> entries;
    std::vector<bool> lostEntry;
    for (int64_t i = 0; i < count; ++i) {
        if (int64_t(dir.size()) >= 4 + (i + 1) * entrySize && InHole(directory, 4 + i * entrySize, entrySize)) {
            int64_t last = i;
            while (last + 1 < count && int64_t(dir.size()) >= 4 + (last + 2) * entrySize &&
                   InHole(directory, 4 + (last + 1) * entrySize, entrySize))
                ++last;
            report_.lostStreams.push_back((last == i ? "entry " + std::to_string(i) : "entries " + std::to_string(i) + " to " + std::to_string(last)) +
                                          ": in a lost page of the directory (" + directory.hole + ")");
            report_.whole = false;
            entries.resize(size_t(last + 1));
            lostEntry.resize(size_t(last + 1), true);
            i = last;
            continue;
        }
        if (int64_t(dir.size()) < 4 + (i + 1) * entrySize) {
            report_.lostStreams.push_back("entry " + std::to_string(i) + ": " +
                                          (directory.loss.empty() ? "the directory ends before it" : directory.loss));
            report_.whole = false;
            // The rest lie past the same point.
            if (i + 1 < count && report_.lostStreams.size() >= 8) {
                report_.lostStreams.push_back("entries " + std::to_string(i + 1) + " to " + std::to_string(count - 1));
                break;
            }
            continue;
        }
        entries.push_back(DecodeStreamEntry(dir.data() + 4 + i * entrySize, version_));
        lostEntry.push_back(false);
    }
    if (!directory.loss.empty() || !directory.hole.empty() || !directory.relinked.empty()) report_.whole = false;

    // Page tables, for the streams whose pages link through them.
    std::map<size_t, std::vector<int64_t>> tables;
    for (const CStreamEntry& e : entries) {
        if (std::strncmp(e.name, "___PAGES", 9) != 0) continue;
        const Walked pages = Walk(e, {});
        // Reported, but its loss costs nothing where the pages link to
        // each other: a stream that needed it reports its own loss.
        Report(pages);
        const std::vector<uint8_t> raw = Bytes(pages);
        const int64_t records = raw.size() >= 8 ? PageTableRecordsHeld(LoadI32(raw.data() + 4), int64_t(raw.size())) : 0;
        for (int64_t i = 0; i < records; ++i) {
            const CPageTableRecord record = DecodePageTableRecord(raw.data() + kPageTableHeader + i * kPageTableRecord);
            if (record.index >= 0 && size_t(record.index) < entries.size() && entries[size_t(record.index)].PageTableFlag != 0)
                tables[size_t(record.index)].push_back(record.position);
        }
        break;
    }

    // Pages that do not follow each other through the file: a page the end
    // of the file cuts may have pages after it, before it in the file.
    const auto scattered = [](const Walked& w) {
        int64_t last = -1;
        for (int64_t p : w.pages) {
            if (p >= 0 && p < last) return true;
            last = std::max(last, p);
        }
        return false;
    };
    bool anyScattered = scattered(directory);
    std::vector<size_t> entryOf;  // of each stream walked
    for (size_t i = 0; i < entries.size(); ++i) {
        // The repaired file links its pages directly: no page tables.
        if (std::strncmp(entries[i].name, "___PAGES", 9) == 0 || lostEntry[i]) continue;
        const auto table = tables.find(i);
        streams_.push_back(Walk(entries[i], table != tables.end() ? table->second : std::vector<int64_t>{}, HoleTolerant(entries[i])));
        entryOf.push_back(i);
        anyScattered = anyScattered || scattered(streams_.back());
    }
    for (size_t k = 0; k < streams_.size(); ++k) {
        const CStreamEntry& e = entries[entryOf[k]];
        if (anyScattered && streams_[k].cut && HoleTolerant(e)) {
            const auto table = tables.find(entryOf[k]);
            streams_[k] = Walk(e, table != tables.end() ? table->second : std::vector<int64_t>{}, true, true);
        }
        Report(streams_[k]);
    }
    for (const char* name : {"EVENTS_", "EVENTS"})
        for (size_t i = 0; i < streams_.size() && eventStream_ == SIZE_MAX; ++i)
            if (std::strncmp(streams_[i].entry.name, name, 9) == 0) eventStream_ = i;
    if (eventStream_ == SIZE_MAX) {
        Fail("the file has no event stream: nothing says when the samples were stored");
        return nullptr;
    }

    // Events up to the last whole record.
    std::vector<uint8_t> events = Bytes(streams_[eventStream_]);
    CKXEventHelper parsed;
    bool eventsBroken = !streams_[eventStream_].loss.empty();
    const auto parse = [&] {
        CMultiStreamFile container;
        try {
            container.Open(Image(events));
            parsed.oldEventLayout = container.HeaderVersion() < 710;
            parsed.LoadEvents(*container.FindStream(streams_[eventStream_].entry.name));
        } catch (const CKXFailure&) {
            // What was read before the failure stays.
            eventsBroken = true;
        }
    };
    parse();
    if (eventsBroken && parsed.streamVersion == 0) {
        Fail("the event stream's first bytes cannot be read");
        return nullptr;
    }
    const int64_t firstRecord = parsed.streamVersion == 1 ? 8 : 4;
    const auto compose = [&](const EventPlan& plan) {
        // A whole stream that needs no change stays byte for byte.
        if (!eventsBroken && plan.inserted.empty() && plan.moved.empty() && plan.records.size() == parsed.events.size())
            return events;
        std::vector<uint8_t> out(events.begin(), events.begin() + std::min<int64_t>(firstRecord, int64_t(events.size())));
        auto own = plan.inserted.begin();
        for (size_t k = 0; k <= plan.records.size(); ++k) {
            for (; own != plan.inserted.end() && own->first <= k; ++own) out.insert(out.end(), own->second.begin(), own->second.end());
            if (k == plan.records.size()) break;
            const size_t r = plan.records[k];
            const int64_t from = r == 0 ? firstRecord : parsed.recordEnds[r - 1];
            const size_t at = out.size();
            out.insert(out.end(), events.begin() + from, events.begin() + parsed.recordEnds[r]);
            if (const auto m = plan.moved.find(r); m != plan.moved.end()) {
                // Its block and offset follow its version, behind the first
                // start marker after the type code, as the reader finds them.
                static const uint8_t marker[] = {0x86, 'E', 'v', 'e', 'n', 't', 'S'};
                const auto begin = out.begin() + ptrdiff_t(at) + 4;
                const auto found = std::search(begin, out.end(), std::begin(marker), std::end(marker));
                if (out.end() - found >= ptrdiff_t(sizeof marker) + 12) {
                    const size_t field = size_t(found - out.begin()) + sizeof marker + 4;
                    for (int i = 0; i < 4; ++i) {
                        out[field + size_t(i)] = uint8_t(uint32_t(m->second.first) >> (8 * i));
                        out[field + 4 + size_t(i)] = uint8_t(uint32_t(m->second.second) >> (8 * i));
                    }
                }
            }
        }
        if (parsed.streamVersion == 1 && out.size() >= 8) {
            const int32_t n = int32_t(plan.records.size() + plan.inserted.size());
            for (int i = 0; i < 4; ++i) out[size_t(4 + i)] = uint8_t(uint32_t(n) >> (8 * i));
        }
        return out;
    };
    EventPlan plan;
    for (size_t r = 0; r < parsed.events.size(); ++r) plan.records.push_back(r);
    if (eventsBroken) report_.whole = false;

    // The recording as the file holds it; its setup must parse.
    std::string setupLoss;
    for (const char* name : {"SETUP___", "SETUP__", "SETUP_", "SETUP"})
        for (const Walked& w : streams_)
            if (setupLoss.empty() && std::strncmp(w.entry.name, name, 9) == 0 && !w.loss.empty())
                setupLoss = "the setup stream is cut (" + std::to_string(w.bytes) + " of " + std::to_string(w.promisedBytes) +
                            " bytes: " + w.loss + "), nothing interprets the data";
    CKXRecording first;
    try {
        first.Open(Image(compose(plan)));
    } catch (const CKXFailure& failure) {
        Fail(setupLoss.empty() ? failure.Reason() : setupLoss);
        return nullptr;
    }
    if (!first.Reader().Setup().Document) {
        Fail(setupLoss.empty() ? "the setup does not parse: nothing interprets the data" : setupLoss);
        return nullptr;
    }
    report_.recoverable = true;
    const double rate = first.Reader().Setup().SampleRate;
    const int64_t blockSize = std::max(1, first.Reader().Setup().BlockSize);
    int32_t recordVersion = 1;
    for (const auto& e : parsed.events) recordVersion = std::max(recordVersion, std::min(e->recordVersion, 4));
    const auto position = [&](const CEventEntry& e) { return int64_t(e.block) * blockSize + e.offset; };

    // What the setup and the events promise.
    std::vector<ChannelDescription> channels;
    try {
        channels = first.Channels();
        for (const ChannelDescription& d : first.TextChannels()) channels.push_back(d);
    } catch (const CKXFailure& failure) {
        Fail("the channel list cannot be read: " + failure.Reason());
        return nullptr;
    }
    if (SortStreams(first, channels)) {
        try {
            first.Open(Image(compose(plan)));
        } catch (const CKXFailure& failure) {
            Fail(failure.Reason());
            return nullptr;
        }
    }
    // An asynchronous channel whose block headers are not all there counts
    // what the setup says it holds.
    std::map<int32_t, int64_t> expected;
    for (const ChannelDescription& d : channels) {
        try {
            expected[d.index] = first.SampleCount(d.index);
        } catch (const CSourceFailure&) {
            throw;  // the source failed, not the file
        } catch (const std::exception&) {
            const int64_t said = Storage(first.Channel(d.index)).AsyncSamples;
            expected[d.index] = first.Channel(d.index).Async && said > 0 ? said : -1;
        }
    }
    const std::vector<IntervalSeconds> promised = first.Intervals();

    // Holes in the rows: storing gaps where they can be, else the streams
    // end at them. Either way the recording is opened again as the repair
    // now holds it; what it promised is the file's, from above.
    if (std::any_of(streams_.begin(), streams_.end(), [this](const Walked& w) { return !w.hole.empty() && IsRows(w); })) {
        GapPlan gapPlan;
        if (GapsFor(first, parsed, blockSize, gapPlan)) {
            Drop(first, blockSize, gapPlan);
            const std::vector<Gap>& gaps = gapPlan.gaps;
            // A stop where each gap starts, a start where it ends, among the
            // interval's records by their positions.
            // At an edge of the interval its own record moves instead, and
            // an interval whose blocks all go loses both.
            EventPlan gapped;
            std::set<size_t> gone;
            std::vector<std::pair<size_t, std::vector<uint8_t>>> before;  // by the record they come before
            for (const Gap& g : gaps) {
                const int64_t stop = g.startBlock + (g.from - g.firstStored), start = g.startBlock + (g.to - g.firstStored);
                if (g.first && g.last) {
                    gone.insert(g.opening);
                    gone.insert(g.closing);
                } else if (g.first) {
                    gapped.moved[g.opening] = {int32_t(start), 0};
                } else if (g.last) {
                    gapped.moved[g.closing] = {int32_t(stop), 0};
                } else {
                    size_t at = g.opening == SIZE_MAX ? 0 : g.opening + 1;
                    for (const auto& [block, type] : {std::pair{stop, kStopEvent}, std::pair{start, kStartEvent}}) {
                        while (at < g.closing && position(*parsed.events[at]) < block * blockSize) ++at;
                        before.push_back({at, PlainEventRecord(type, recordVersion, int32_t(block), 0)});
                    }
                }
                gaps_.push_back({double(stop * blockSize) / rate, double(start * blockSize) / rate});
            }
            for (size_t r = 0; r < parsed.events.size(); ++r)
                if (!gone.count(r)) gapped.records.push_back(r);
            for (auto& [r, bytes] : before)
                gapped.inserted.push_back(
                    {size_t(std::lower_bound(gapped.records.begin(), gapped.records.end(), r) - gapped.records.begin()), std::move(bytes)});
            events = compose(gapped);
            parse();
            plan = EventPlan{};
            for (size_t r = 0; r < parsed.events.size(); ++r) plan.records.push_back(r);
        } else {
            for (Walked& w : streams_)
                if (!w.hole.empty() && IsRows(w)) EndAtHole(w);
        }
        for (const Walked& w : streams_)
            if (IsRows(w)) Report(w);
        try {
            first.Open(Image(compose(plan)));
        } catch (const CKXFailure& failure) {
            Fail(failure.Reason());
            return nullptr;
        }
    }

    // Storing that never stopped: closed for now where the data streams end,
    // then cut back below to what every channel reads.
    const CEventEntry* lastStoring = nullptr;
    int64_t skipped = 0, lastStop = 0;
    for (const auto& e : parsed.events) {
        if (e->eventType == kStartEvent) {
            skipped += std::max<int64_t>(0, e->block - lastStop);
            lastStoring = e.get();
        } else if (e->eventType == kStopEvent) {
            lastStop = e->block;
            lastStoring = e.get();
        }
    }
    const bool neverStopped = lastStoring != nullptr && lastStoring->eventType == kStartEvent;
    int64_t end = std::numeric_limits<int64_t>::max();
    if (neverStopped) {
        const CDataLoadEngine& engine = first.Reader().Engine();
        const COnlineInfo* info = first.Reader().Setup().OnlineInfo.get();
        int64_t blocks = 0;  // DB blocks the streams hold, the most any says
        if (info != nullptr && engine.DBStream() != nullptr && info->DBOffset > 0)
            blocks = CDataLoadEngine::StreamLength(*engine.DBStream()) / info->DBOffset;
        for (int level = 0; level < kLevels && info != nullptr; ++level)
            if (engine.IBStream(level) != nullptr && info->IBOffset[size_t(level)] > 0)
                blocks = std::max<int64_t>(blocks, (CDataLoadEngine::StreamLength(*engine.IBStream(level)) /
                                                        info->IBOffset[size_t(level)] * engine.LevelSpan(level) +
                                                    blockSize - 1) / blockSize);
        const int64_t firstStored = lastStoring->block - skipped;
        const int64_t stop = std::max(position(*lastStoring),
                                      std::min<int64_t>(int64_t(lastStoring->block) + blocks - firstStored,
                                                        std::numeric_limits<int32_t>::max() / 2) * blockSize);
        end = stop;
        plan.inserted.push_back(
            {plan.records.size(), PlainEventRecord(kStopEvent, recordVersion, int32_t(stop / blockSize), int32_t(stop % blockSize))});
        report_.storingClosed = true;
        report_.whole = false;
    }

    // Where every channel can still be read: a read needs the bytes of every
    // sample before it, so what reads is a prefix, found by bisection, once
    // the asynchronous channels have been given their own ends. A channel
    // that does not even count (an asynchronous one walks all its blocks to
    // the end of storing) may read once storing ends earlier: the probe runs
    // again on the shortened recording, which only ever shortens.
    struct Outcome {
        EventPlan plan;
        int64_t end = 0;
        bool closed = false;
        // A block header the asynchronous channels need is missing, or a
        // channel's own streams end before the others: storing could go on
        // without those channels.
        bool alone = false;
        std::map<int32_t, std::string> problems;
    };
    // together: storing ends where such a header is missing or such
    // streams end; else it goes on, and those channels are lost.
    const auto probeAll = [&](bool together) {
        Outcome o{plan, end, report_.storingClosed, false, {}};
        for (int round = 0; round < kProbeRounds; ++round) {
            o.problems.clear();
            CKXRecording probe;
            probe.Open(Image(compose(o.plan)));
            // The probe reads the repair as trimmed: opened again only where
            // this round trimmed something.
            const int64_t trims = trims_;
            const int64_t headerEnd = TrimAsynchronous(probe, channels);
            int64_t readEnd = together ? headerEnd : std::numeric_limits<int64_t>::max();
            o.alone = o.alone || headerEnd != std::numeric_limits<int64_t>::max();
            if (trims_ != trims) probe.Open(Image(compose(o.plan)));
            for (const ChannelDescription& d : channels) {
                int64_t n = 0;
                try {
                    n = probe.SampleCount(d.index);
                } catch (const CSourceFailure&) {
                    throw;  // the source failed, not the file
                } catch (const std::exception& e) {
                    o.problems[d.index] = e.what();
                    continue;
                }
                const std::vector<int64_t> ends = IntervalEnds(probe, d);
                if (Readable(probe, d, n, nullptr, ends)) continue;
                const CKXChannel& c = probe.Channel(d.index);
                if (d.kind == ChannelType::Single || (c.SingleValue && !c.Async) || !Readable(probe, d, 1)) {
                    o.problems[d.index] = "no value of it can be read";
                    continue;
                }
                int64_t good = 1, bad = n;  // counts of samples that read, that do not
                while (bad - good > 1) {
                    const int64_t mid = good + (bad - good) / 2;
                    (Readable(probe, d, mid, nullptr, ends) ? good : bad) = mid;
                }
                double last = 0;
                Readable(probe, d, good, &last);
                if (HasOwnStreams(Storage(c))) {
                    o.alone = true;
                    if (!together) {
                        o.problems[d.index] = "its own streams end at " + Seconds(last) + " s, before storing does";
                        continue;
                    }
                }
                readEnd = std::min(readEnd, PositionAfter(last, rate));
            }
            if (readEnd != std::numeric_limits<int64_t>::max()) {
                o.end = readEnd;
                // Intervals past the end go, the one it falls in stops there;
                // every other event stays.
                EventPlan cut;
                size_t closing = 0;  // where a stop of our own goes: after the last storing event kept
                bool stopped = true;
                for (size_t r = 0; r < parsed.events.size(); ++r) {
                    const CEventEntry& e = *parsed.events[r];
                    const bool storingEvent = e.eventType == kStartEvent || e.eventType == kStopEvent;
                    if (storingEvent && (e.eventType == kStartEvent ? position(e) >= o.end : position(e) > o.end)) continue;
                    if (storingEvent) {
                        stopped = e.eventType == kStopEvent;
                        closing = cut.records.size() + 1;
                    }
                    cut.records.push_back(r);
                }
                if (!stopped)
                    cut.inserted.push_back(
                        {closing, PlainEventRecord(kStopEvent, recordVersion, int32_t(o.end / blockSize), int32_t(o.end % blockSize))});
                o.plan = cut;
                o.closed = true;
            }
            if (readEnd == std::numeric_limits<int64_t>::max()) break;  // nothing cut: the next round would agree
        }
        return o;
    };
    // Samples (texts) a repair holds, its problem channels left out.
    const auto recovered = [&](const Outcome& o) {
        CKXRecording r;
        r.Open(Image(compose(o.plan)));
        int64_t n = 0;
        for (const ChannelDescription& d : channels) {
            if (o.problems.count(d.index)) continue;
            try {
                n += r.SampleCount(d.index);
            } catch (const CSourceFailure&) {
                throw;  // the source failed, not the file
            } catch (const std::exception&) {
            }
        }
        return n;
    };
    // Where the block headers end before the samples do (a block stream cut
    // ahead of the others, as in a file whose streams lie one after another),
    // or a channel's own streams end early (a stream laid out after the
    // others), ending storing there may cost every other channel more than
    // those channels hold: whichever keeps more is the repair.
    Outcome chosen = probeAll(true);
    if (chosen.alone) {
        Outcome without = probeAll(false);
        if (recovered(without) > recovered(chosen)) chosen = std::move(without);
    }
    plan = chosen.plan;
    end = chosen.end;
    std::map<int32_t, std::string> problems = chosen.problems;
    if (chosen.closed) {
        report_.storingClosed = true;
        report_.whole = false;
    }
    if (report_.storingClosed) report_.closedAt = double(end) / rate;

    // A recording without single values has no SVINFO or SVDATA2, so the
    // reader takes their absence for "none stored": where directory entries
    // are lost, that absence says nothing, and such a value is not known.
    if (!report_.lostStreams.empty() &&
        (first.Reader().Engine().SVInfoStream() == nullptr || first.Reader().Engine().SVDataStream() == nullptr))
        for (const ChannelDescription& d : channels) {
            const CKXChannel& c = first.Channel(d.index);
            if (c.SingleValue && !c.Async && !problems.count(d.index) && !HasOwnStreams(c))
                problems[d.index] = "its value's stream (SVINFO or SVDATA2) may be among the directory entries lost";
        }

    CKXRecording result;
    result.Open(Image(compose(plan)));
    const std::vector<StoringInterval> closedIntervals = result.Reader().Engine().Intervals();
    for (const ChannelDescription& d : channels) {
        SalvageChannel c;
        c.name = d.name;
        c.expected = expected[d.index];
        if (const auto p = problems.find(d.index); p != problems.end()) c.problem = p->second;
        try {
            if (c.problem.empty()) c.recovered = result.SampleCount(d.index);
        } catch (const CSourceFailure&) {
            throw;  // the source failed, not the file
        } catch (const std::exception& e) {
            c.problem = e.what();
        }
        if (!c.problem.empty()) {
            // None of its values can be read.
            c.recovered = 0;
            report_.whole = false;
        }
        // A single value, a text among them, is no series in time.
        const CKXChannel& stored = first.Channel(d.index);
        if (!(stored.SingleValue && !stored.Async)) {
            // Blocks whose samples went, then what lies past the end of
            // storing, within what the intervals promised.
            std::vector<std::pair<double, double>> gone;
            if (const auto t = trimmed_.find(d.index); t != trimmed_.end())
                for (const auto& [from, to] : t->second) gone.push_back({double(from) / rate, double(to) / rate});
            gone.insert(gone.end(), gaps_.begin(), gaps_.end());
            if (report_.storingClosed) {
                // A divided rate's samples end at the last whole step of
                // its divider from the start of the interval closed.
                int64_t from = end;
                const int64_t div = Storage(stored).SRDiv;
                if (!stored.Async && div > 1 && !closedIntervals.empty()) {
                    const int64_t start = closedIntervals.back().startSample;
                    if (start <= end) from = start + (end - start) / div * div;
                }
                gone.push_back({double(from) / rate, std::numeric_limits<double>::infinity()});
            }
            std::sort(gone.begin(), gone.end());
            // Ranges with no sample of the channel between them are one.
            const auto noneBetween = [&](double from, double to) {
                if (!c.problem.empty() || d.kind == ChannelType::Text) return false;
                try {
                    const int64_t i = result.FirstSampleAtOrAfter(d.index, from);
                    if (i >= c.recovered) return true;
                    std::vector<double> value(size_t(std::max(1, d.arraySize)));
                    double t = 0;
                    result.ReadSamples(d.index, i, 1, value.data(), &t);
                    return t >= to;
                } catch (const CSourceFailure&) {
                    throw;  // the source failed, not the file
                } catch (const std::exception&) {
                    return false;
                }
            };
            const IntervalSeconds* lastIn = nullptr;  // the interval of the last range
            for (const IntervalSeconds& iv : promised)
                for (const auto& [from, to] : gone) {
                    const double a = std::max(iv.start, from), b = std::min(iv.stop, to);
                    if (a >= b) continue;
                    if (!c.lost.empty() && (c.lost.back().second >= a || (lastIn == &iv && noneBetween(c.lost.back().second, a))))
                        c.lost.back().second = std::max(c.lost.back().second, b);
                    else
                        c.lost.push_back({a, b});
                    lastIn = &iv;
                }
            if (const auto t = trimmed_.find(d.index); t != trimmed_.end() && !t->second.empty()) report_.whole = false;
        }
        report_.channels.push_back(c);
    }
    return Image(compose(plan));
}

}  // namespace

int64_t SalvageReport::SamplesExpected() const {
    int64_t n = 0;
    for (const SalvageChannel& c : channels) n += std::max<int64_t>(0, c.expected);
    return n;
}

int64_t SalvageReport::SamplesRecovered() const {
    int64_t n = 0;
    for (const SalvageChannel& c : channels) n += c.recovered;
    return n;
}

std::unique_ptr<CReadOnlyFile> Salvage(std::shared_ptr<const CReadOnlyFile> file, SalvageReport& report) {
    return CSalvager(std::move(file), report).Run();
}

void OpenSalvaged(CKXRecording& recording, const char* fileName, SalvageReport& report) {
    std::string why;
    std::unique_ptr<CReadOnlyFile> file = CReadOnlyFile::Open(fileName, &why);
    if (!file) Raise(kxCannotOpenFile, "cannot open the file: " + why);
    OpenSalvaged(recording, std::move(file), report);
}

void OpenSalvaged(CKXRecording& recording, std::unique_ptr<CReadOnlyFile> file, SalvageReport& report) {
    report = SalvageReport{};
    std::unique_ptr<CReadOnlyFile> repaired = Salvage(std::move(file), report);
    if (!repaired) Raise(kxFileCorrupt, "nothing can be recovered: " + report.reason);
    recording.Open(std::move(repaired));
}

}  // namespace kxd
