/*
 * Presents chains of pages in the file as continuous byte streams. A stream's position is a
 * current page plus an offset in it: seeks set the pair, and reads and extents advance it one page
 * run at a time. Every page header is checked against the page number expected there before the
 * page is used. Positions learned while walking, the page table and the headers already checked
 * are kept in the stream, so later seeks can start closer to their target.
 */
#include "KXStream.h"

#include <algorithm>
#include <string>

#include "../common/KXBytes.h"
#include "../common/KXRaise.h"
#include "KXMultiStreamFile.h"

namespace kxd {

namespace {
constexpr int kPageHeaderRead = kPageLinksSize;
}

CPageHeader DecodePageHeader(const uint8_t* p) { return {LoadU32(p), LoadI32(p + 4), LoadI64(p + 8), LoadI64(p + 16)}; }

int64_t CFileStream::Seek(int64_t offset, int32_t origin) {
    if (!file_) return 0;
    int64_t base = 0;
    if (origin == 1) base = position_;
    else if (origin == 2) base = file_->Size();
    else if (origin != 0) return position_;
    int64_t target = 0;
    // A move that would overflow or end before byte 0 leaves the position as it was and returns
    // it; a position past the end of the file is accepted.
    if (__builtin_add_overflow(base, offset, &target) || target < 0) return position_;
    position_ = target;
    return position_;
}

int32_t CFileStream::Read(void* buffer, int32_t count) {
    if (!file_) return -1;
    // The result is 1 even for a short read, so only the movement of the position shows how many
    // bytes arrived.
    if (count > 0) position_ += int64_t(file_->ReadAt(position_, buffer, size_t(count)));
    return 1;
}

CVirtualStream::CVirtualStream(const CMultiStreamFile& container, const CStreamEntry& entry, int32_t directoryIndex)
    : container_(container), entry_(entry), directoryIndex_(directoryIndex) {
    current_.position = entry_.firstPage;
    // An unreadable first page does not throw here: the stream exists without a current page, and
    // later calls report the reason. On success the chain starts with page 0, so an index into it
    // is a page number.
    if (entry_.firstPage >= 0 && Usable() && LoadPage(entry_.firstPage, 0, current_)) {
        currentValid_ = true;
        chain_.push_back(entry_.firstPage);
    }
}

void CVirtualStream::Fail(const std::string& what) const { Raise(kxError, std::string("stream ") + Name() + ": " + what); }

std::string CVirtualStream::Unusable() const {
    return "its entry describes no stream (PageDataSize " + std::to_string(entry_.PageDataSize) + ", LastPageNumber " +
           std::to_string(entry_.LastPageNumber) + ", LastPageUsed " + std::to_string(entry_.LastPageUsed) + ")";
}

// Goes through the reasons for which LoadPage refuses a page and names the first that fits; what
// remains is reported as a page that belongs elsewhere.
std::string CVirtualStream::PageLost(int32_t number, int64_t pos) const {
    const CFileStream* file = container_.FileStream();
    std::string where = "page " + std::to_string(number) + " at byte " + std::to_string(pos);
    if (number > entry_.LastPageNumber) return where + " lies beyond the stream's last page " + std::to_string(entry_.LastPageNumber);
    if (pos < 0) return "page " + std::to_string(number) + " has no position";
    if (file != nullptr && pos > file->Size() - kPageHeaderRead) return where + " lies past the end of the file";  // pos: any link
    return where + " is not that page of this stream";
}

std::string CVirtualStream::NextLost(const CFilePage& page, int64_t target) const {
    const int64_t next = NextPagePosition(page);
    if (next < 0)
        return "position " + std::to_string(target) + " lies past the end: page " + std::to_string(page.PageNumber) +
               " has no next page";
    return PageLost(page.PageNumber + 1, next);
}

// These limits carry the arithmetic elsewhere: a PageDataSize above 0 allows the division in
// SeekFromStart, and LastPageUsed within it keeps offsets inside the page's data area.
bool CVirtualStream::Usable() const {
    return entry_.PageDataSize > 0 && entry_.LastPageNumber >= 0 && entry_.LastPageUsed >= 0 &&
           entry_.LastPageUsed <= entry_.PageDataSize;
}

bool CVirtualStream::LoadPage(int64_t pos, int32_t expectedNumber, CFilePage& page) const {
    const CFileStream* file = container_.FileStream();
    if (file == nullptr || pos < 0 || expectedNumber < 0 || expectedNumber > entry_.LastPageNumber) return false;
    uint8_t raw[kPageHeaderRead];
    if (file->ReadAt(pos, raw, sizeof raw) != sizeof raw) return false;
    const CPageHeader header = DecodePageHeader(raw);
    // The page is filled in only after this check, so a failed load leaves the caller's page
    // untouched. MoveNext passes the current page itself, and SeekRelative still names the old
    // page in its message.
    if (header.PageNumber != expectedNumber) return false;
    page.position = pos;
    page.PageNumber = expectedNumber;
    page.PrevPage = header.PrevPage;
    page.NextPage = header.NextPage;
    return true;
}

bool CVirtualStream::LoadCheckedPage(int64_t pos, int32_t expectedNumber, CFilePage& page) {
    const size_t n = size_t(expectedNumber);
    // Number and position must both agree, as a link and the page table may place the same page
    // differently. Unchecked slots hold -1, so a negative pos must not match them. A negative
    // expectedNumber makes n huge, but this test and LoadPage both refuse it before n is used as
    // an index.
    if (expectedNumber >= 0 && n < checked_.size() && checked_[n].position == pos && pos >= 0) {
        page.position = pos;
        page.PageNumber = expectedNumber;
        page.NextPage = checked_[n].NextPage;
        page.PrevPage = checked_[n].PrevPage;
        return true;
    }
    if (!LoadPage(pos, expectedNumber, page)) return false;
    if (n < std::max(pageTable_.size(), chain_.size())) {
        if (checked_.size() <= n) checked_.resize(std::max(pageTable_.size(), chain_.size()));
        checked_[n] = {pos, page.NextPage, page.PrevPage};
    }
    return true;
}

int64_t CVirtualStream::NextPagePosition(const CFilePage& page) const {
    // The table is consulted before the last-page test, so that test applies only to direct links.
    // Without a table entry for the following page the chain ends here.
    if (page.NextPage == -2) {
        const size_t next = size_t(page.PageNumber) + 1;
        return next < pageTable_.size() ? pageTable_[next] : -1;
    }
    if (page.NextPage == -1 || IsLastPage(page)) return -1;
    return page.NextPage;
}

int32_t CVirtualStream::PageAvail(const CFilePage& page) const {
    // A page counts as full as soon as it has a next position, whether or not that page can be
    // loaded; one without a next position holds LastPageUsed bytes whatever its number.
    return NextPagePosition(page) >= 0 ? entry_.PageDataSize : entry_.LastPageUsed;
}

bool CVirtualStream::MoveNext(CFilePage& page) {
    const int64_t next = NextPagePosition(page);
    if (next < 0) return false;
    const int32_t number = page.PageNumber;
    // Only a page that is the chain's current tail may extend it. A page reached through the page
    // table or by going backwards may lie at another position or further along, and would break
    // the rule that the index is the page number. The size is compared first, which makes the
    // index valid.
    const bool onChain = size_t(number) + 1 == chain_.size() && chain_[size_t(number)] == page.position;
    // The position is added before loading because LoadCheckedPage remembers only headers whose
    // number is below the chain's or table's size. With three pages known, the chain must grow to
    // four for page 3 to be remembered. A failed load takes it back, so the chain holds checked
    // pages only.
    if (onChain) chain_.push_back(next);
    if (LoadCheckedPage(next, number + 1, page)) return true;
    if (onChain) chain_.pop_back();
    return false;
}

int32_t CVirtualStream::PageRun(int64_t count, int64_t& at) {
    // The move to the next page waits until more bytes are wanted, so a read ending exactly at a
    // page's end never touches the page after it, and a damaged one is reported only by the read
    // that needs it.
    if (OffsetInPage_ >= entry_.PageDataSize) {
        if (!MoveNext(current_)) {
            // Past the promised last page the stream simply ends.
            if (!IsLastPage(current_)) readProblem_ = NextLost(current_, int64_t(current_.PageNumber + 1) * entry_.PageDataSize);
            return 0;
        }
        OffsetInPage_ = 0;
    }
    // The limit goes by the page number, where PageAvail goes by the next position.
    const int32_t limit = IsLastPage(current_) ? entry_.LastPageUsed : entry_.PageDataSize;
    if (OffsetInPage_ >= limit) return 0;
    at = current_.position + container_.PageHeaderSize() + OffsetInPage_;
    // With pages of 4096 bytes, offset 4000 and 200 bytes wanted, this call gives 96; the next one
    // moves on and gives the other 104.
    return int32_t(std::min<int64_t>(count, limit - OffsetInPage_));
}

std::string CVirtualStream::PastTheEnd() const {
    return "page " + std::to_string(current_.PageNumber) + " at byte " + std::to_string(current_.position) +
           " lies partly past the end of the file";
}

int32_t CVirtualStream::Read(void* buffer, int32_t count) { return ReadPages(buffer, count, false); }

int32_t CVirtualStream::ReadAlone(void* buffer, int32_t count) { return ReadPages(buffer, count, true); }

int32_t CVirtualStream::ReadPages(void* buffer, int32_t count, bool alone) {
    readProblem_.clear();
    if (count <= 0) return count;
    if (!currentValid_) {
        if (entry_.firstPage >= 0) readProblem_ = WhyNoFirstPage();
        return -1;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    const CFileStream* file = container_.FileStream();
    int32_t remaining = count;
    while (remaining > 0) {
        int64_t at = 0;
        const int32_t chunk = PageRun(remaining, at);
        // Either the stream has ended, with readProblem_ still empty, or PageRun has recorded why
        // the next page is missing.
        if (chunk == 0) return -1;
        const size_t got = alone ? file->ReadAlone(at, out, size_t(chunk)) : file->ReadAt(at, out, size_t(chunk));
        // The offset moves by what arrived, before the shortfall is judged, so the position
        // matches the bytes delivered even when the read fails.
        OffsetInPage_ += int32_t(got);
        if (got != size_t(chunk)) {
            readProblem_ = PastTheEnd();
            return -1;
        }
        out += chunk;
        remaining -= chunk;
    }
    return count;
}

bool CVirtualStream::Extents(int64_t count, std::vector<CReadOnlyFile::Extent>& extents) {
    readProblem_.clear();
    if (count <= 0) return true;
    if (!currentValid_) {
        if (entry_.firstPage >= 0) readProblem_ = WhyNoFirstPage();
        return false;
    }
    // A current page can only have been loaded through an open file, so the file stream is there
    // once currentValid_ has been tested.
    const int64_t size = container_.FileStream()->Size();
    while (count > 0) {
        int64_t at = 0;
        const int32_t chunk = PageRun(count, at);
        if (chunk == 0) return false;
        // Nothing is read here that would reveal a short file, so the size is compared instead. A
        // run that crosses the end is left out whole and the position stays before it, whereas a
        // Read delivers the part that exists.
        if (at + chunk > size) {
            readProblem_ = PastTheEnd();
            return false;
        }
        extents.push_back({at, size_t(chunk)});
        OffsetInPage_ += chunk;
        count -= chunk;
    }
    return true;
}

size_t CVirtualStream::Gather(const std::vector<CReadOnlyFile::Extent>& extents, uint8_t* out) const {
    return container_.FileStream()->Gather(extents, out);
}

int64_t CVirtualStream::Seek(int64_t offset, int32_t origin) {
    switch (origin) {
    case 0:
        return SeekFromStart(offset);
    case 1: {
        if (entry_.firstPage < 0) {
            if (offset == 0) return 0;
            Fail("has no pages to move in");
        }
        if (!Usable()) Fail(Unusable());
        if (!currentValid_) Fail("its current page cannot be read");
        // Page 2 at offset 100 with pages of 4096 bytes is position 2 * 4096 + 100 = 8292.
        const int64_t cur = int64_t(current_.PageNumber) * entry_.PageDataSize + OffsetInPage_;
        if (offset == 0) return cur;
        int64_t target = 0;
        if (__builtin_add_overflow(cur, offset, &target)) Fail("position " + std::to_string(cur) + " + " + std::to_string(offset) + " overflows");
        return SeekRelative(current_, OffsetInPage_, target);
    }
    case 2: {
        if (entry_.lastPage < 0) {
            if (offset == 0) return 0;
            Fail("has no last page to seek from");
        }
        if (!Usable()) Fail(Unusable());
        if (offset > 0) Fail("seek " + std::to_string(offset) + " bytes past the end");
        CFilePage last;
        // The entry gives the last page's position directly, so finding the end needs no walk
        // along the chain; the number check catches an entry that points to another page.
        if (!LoadPage(entry_.lastPage, entry_.LastPageNumber, last)) Fail(PageLost(entry_.LastPageNumber, entry_.lastPage));
        const int32_t avail = PageAvail(last);
        const int64_t size = int64_t(last.PageNumber) * entry_.PageDataSize + avail;
        if (offset == 0) {
            current_ = last;
            currentValid_ = true;
            OffsetInPage_ = avail;
            return size;
        }
        // Only negative offsets get here, so the walk goes back from the last page along the
        // previous links.
        return SeekRelative(last, avail, size + offset);
    }
    default:
        return -1;
    }
}

int64_t CVirtualStream::Length() const {
    if (entry_.firstPage >= 0) {
        if (!Usable()) Fail(Unusable());
        if (!currentValid_) Fail("its current page cannot be read");
    }
    if (entry_.lastPage < 0) return 0;
    if (!Usable()) Fail(Unusable());
    CFilePage last;
    if (!LoadPage(entry_.lastPage, entry_.LastPageNumber, last)) Fail(PageLost(entry_.LastPageNumber, entry_.lastPage));
    return int64_t(last.PageNumber) * entry_.PageDataSize + PageAvail(last);
}

int64_t CVirtualStream::SeekFromStart(int64_t target) {
    if (entry_.firstPage < 0) {
        if (target == 0) return 0;
        Fail("has no pages; position " + std::to_string(target) + " does not exist");
    }
    if (target < 0) Fail("negative position " + std::to_string(target));
    if (!Usable()) Fail(Unusable());
    const int64_t pageSize = entry_.PageDataSize;
    const int64_t q = target / pageSize;
    // Reads of block slices seek forward a little at a time, mostly within
    // the page they are on: its header is already read and checked.
    if (currentValid_ && current_.PageNumber == q && target - q * pageSize <= PageAvail(current_)) {
        OffsetInPage_ = int32_t(target - q * pageSize);
        return target;
    }
    CFilePage page;
    int64_t base = 0;
    // A page table leads straight to the page; without an entry for it the chain has to be walked.
    if (size_t(q) < pageTable_.size()) {
        if (!LoadCheckedPage(pageTable_[size_t(q)], int32_t(q), page)) Fail(PageLost(int32_t(q), pageTable_[size_t(q)]));
        base = q * pageSize;
    } else {
        // The walk from the first page would stop on this page; start from
        // the farthest page of the chain already known on the way there.
        const int64_t stop = target == 0 ? 0 : (target - 1) / pageSize;
        // A target on a page boundary stops at the end of the page before it: 8192 with pages of
        // 4096 gives stop = 8191 / 4096 = 1, reached at offset 4096. So the end of a stream whose
        // last page is full can be reached, though no page follows. With an empty chain, known is
        // meaningless and the two lines below do not use it.
        const size_t known = size_t(std::min<int64_t>(stop, int64_t(chain_.size()) - 1));
        const int64_t start = chain_.empty() ? entry_.firstPage : chain_[known];
        const int32_t number = chain_.empty() ? 0 : int32_t(known);
        if (!LoadCheckedPage(start, number, page)) Fail(PageLost(number, start));
        base = int64_t(number) * pageSize;
    }
    int32_t offsetInPage = 0;
    // base is the stream position at which page starts. Whole pages are stepped over until the
    // target is at most one page away, and the last step checks that the page really holds that
    // many bytes.
    while (base < target) {
        if (target - base > pageSize) {
            if (!MoveNext(page)) Fail(NextLost(page, target));
            base += pageSize;
        } else {
            if (target - base > PageAvail(page))
                Fail("position " + std::to_string(target) + " lies past the end, on page " + std::to_string(page.PageNumber));
            offsetInPage = int32_t(target - base);
            base = target;
        }
    }
    // The stream's own position is set only now, after every step that can throw, so a failed seek
    // leaves it where it was.
    current_ = page;
    currentValid_ = true;
    OffsetInPage_ = offsetInPage;
    return target;
}

// The page comes by value, so the walk works on a copy and may start from the current page or from
// the last one.
int64_t CVirtualStream::SeekRelative(CFilePage page, int32_t offsetInPage, int64_t target) {
    if (target < 0) Fail("negative position " + std::to_string(target));
    const int64_t pageSize = entry_.PageDataSize;
    int64_t cur = int64_t(page.PageNumber) * pageSize + offsetInPage;
    if (target >= cur) {
        for (;;) {
            // cur is the position of offsetInPage on page. From 4000 to 4200 with pages of 4096,
            // the room is 96: cur becomes 4096 on page 1, and the remaining 104 become the offset.
            // A target exactly at a page's end stays on that page.
            const int64_t room = int64_t(PageAvail(page)) - offsetInPage;
            if (target - cur <= room) {
                offsetInPage += int32_t(target - cur);
                break;
            }
            cur += room;
            offsetInPage = 0;
            if (!MoveNext(page)) Fail(NextLost(page, target));
        }
    } else {
        for (;;) {
            const int64_t pageStart = int64_t(page.PageNumber) * pageSize;
            if (target >= pageStart) {
                offsetInPage = int32_t(target - pageStart);
                break;
            }
            // Each step must land on the page numbered one lower, so previous links that form a
            // loop are refused. As the target is not negative, the walk ends at page 0 at the
            // latest.
            if (page.PrevPage < 0 || !LoadPage(page.PrevPage, page.PageNumber - 1, page))
                Fail(PageLost(page.PageNumber - 1, page.PrevPage) + " (previous link of page " + std::to_string(page.PageNumber) + ")");
        }
    }
    current_ = page;
    currentValid_ = true;
    OffsetInPage_ = offsetInPage;
    return target;
}

}  // namespace kxd
