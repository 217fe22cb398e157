// Finding the pages of every stream: the file header, the directory, the page
// tables, each stream walked by its links, pages found by their links back.

#include "KXSalvager.h"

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

namespace kxd::repair {

// A stream's holes are kept until the setup says whether its reader can do
// with them (SortStreams); the setup and the events are read before, and
// only as far as they are whole.
bool HoleTolerant(const CStreamEntry& e) {
    const StreamRole role = RoleOf(e.name);
    return role != StreamRole::Setup && role != StreamRole::Events;
}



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
            if (k == 0 && page.PrevPage != -1)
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
    const bool table = RoleOf(w.entry.name) == StreamRole::PageTable;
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


bool CSalvager::FindPages() {
    // The directory first: its pages give the entries of every other stream.
    // A spoiled page of it loses the entries whose bytes it holds: the
    // names and lengths of those streams are only there.
    const Walked directory = Walk(directoryEntry_, {}, true);
    if ((directory.pages.empty() || directory.pages.front() < 0) && directoryEntry_.firstPage >= 0) {
        Fail("the directory's first page cannot be read: " + (directory.pages.empty() ? directory.loss : directory.hole));
        return false;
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
        if (RoleOf(e.name) != StreamRole::PageTable) continue;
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
        if (RoleOf(entries[i].name) == StreamRole::PageTable || lostEntry[i]) continue;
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
    for (const char* name : kEventStreamNames)
        for (size_t i = 0; i < streams_.size() && eventStream_ == SIZE_MAX; ++i)
            if (std::strncmp(streams_[i].entry.name, name, 9) == 0) eventStream_ = i;
    if (eventStream_ == SIZE_MAX) {
        Fail("the file has no event stream: nothing says when the samples were stored");
        return false;
    }
    return true;
}

}  // namespace kxd::repair
