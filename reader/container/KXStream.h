#pragma once
// Byte streams of a data file. Every stream of the container is a chain of
// pages; a CVirtualStream hides the chain behind one continuous byte sequence
// with a 64-bit position.
//
// Page layout at the page's file position:
//
//   offset  size  field
//        0     4  tag "PAGE" or "PAG1" (any other tag is read like "PAGE")
//        4     4  int32 PageNumber, from 0 within the stream
//        8     8  int64 PrevPage: file position of the preceding page, -1 none
//       16     8  int64 NextPage: file position of the following page, -1 none,
//                 -2 take it from the stream's page table
//       24     8  two int32, "PAG1" only, not used
//  PageHeaderSize PageDataSize  data area (header is 24 bytes in format 1, else 32)
//
// Every page but the last holds PageDataSize bytes, the last LastPageUsed.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KXDataReaderLib.h"
#include "../platform/KXFile.h"

namespace kxd {

class CMultiStreamFile;

class CStream {
public:
    virtual ~CStream() = default;
    // origin 0 = from the start, 1 = from the current position, 2 = from the end.
    virtual int64_t Seek(int64_t offset, int32_t origin) = 0;
    // Streams of a data file are read-only: always -1.
    virtual int32_t Write(const void* buffer, int32_t count) = 0;
    virtual int32_t Read(void* buffer, int32_t count) = 0;
};

// The data file itself.
class CFileStream final : public CStream {
public:
    explicit CFileStream(std::unique_ptr<CReadOnlyFile> file) : file_(std::move(file)) {}

    // New file position; 0 without a file.
    int64_t Seek(int64_t offset, int32_t origin) override;
    int32_t Write(const void*, int32_t) override { return -1; }
    // 1 after reading up to count bytes at the file position, -1 without a file.
    int32_t Read(void* buffer, int32_t count) override;

    // What the page reader uses: the bytes actually delivered, so that a page
    // lying partly past the end of the file is noticed.
    size_t ReadAt(int64_t pos, void* buffer, size_t count) const {
        return file_ ? file_->ReadAt(pos, buffer, count) : 0;
    }
    size_t ReadAlone(int64_t pos, void* buffer, size_t count) const {
        return file_ ? file_->ReadAlone(pos, buffer, count) : 0;
    }
    size_t Gather(const std::vector<CReadOnlyFile::Extent>& extents, uint8_t* out) const {
        return file_ ? file_->Gather(extents.data(), extents.size(), out) : 0;
    }
    int64_t Size() const { return file_ ? file_->Size() : 0; }

private:
    std::unique_ptr<CReadOnlyFile> file_;
    int64_t position_ = 0;
};

// The header of the page that holds a stream's current position.
struct CFilePage {
    int64_t position = -1;  // file position of the page
    int64_t NextPage = -1;
    int64_t PrevPage = -1;
    int32_t PageNumber = 0;
};

// The fields of a page header that say where a page belongs. The tag decides
// nothing: a page of any tag is read like "PAGE", and the "PAG1" fields
// after the links are not used.
constexpr int kPageLinksSize = 24;  // tag, number and both links
struct CPageHeader {
    uint32_t tag = 0;  // its four bytes, little-endian
    int32_t PageNumber = 0;
    int64_t PrevPage = -1;
    int64_t NextPage = -1;
};
// p holds kPageLinksSize bytes from the page's position on.
CPageHeader DecodePageHeader(const uint8_t* p);

// Fields of a directory entry that the reader uses.
struct CStreamEntry {
    char name[9] = {};
    int64_t firstPage = -1;
    int64_t lastPage = -1;
    int32_t LastPageUsed = 0;
    int32_t LastPageNumber = 0;
    int32_t PageDataSize = 0;
    uint8_t PageTableFlag = 0;
};

class CVirtualStream final : public CStream {
public:
    CVirtualStream(const CMultiStreamFile& container, const CStreamEntry& entry, int32_t directoryIndex);

    // Throws kxError when the position cannot be reached; then the stream
    // stays where it was. An unknown origin gives -1.
    int64_t Seek(int64_t offset, int32_t origin) override;
    int32_t Write(const void*, int32_t) override { return -1; }
    // The stream's length, found from its last page without moving the
    // position (a position behind a damaged page could not be returned to).
    // Throws kxError where a seek to the end would, and also where the
    // current page cannot be read.
    int64_t Length() const;
    // count when every byte was delivered; -1 when the end of the stream (or a
    // page that cannot be read) came first, with the bytes up to it delivered.
    int32_t Read(void* buffer, int32_t count) override;
    // As Read, for bytes that say nothing of the reads after them (see
    // CReadOnlyFile::ReadAlone).
    int32_t ReadAlone(void* buffer, int32_t count);
    // Where the count bytes from the position on lie in the file, appended
    // to extents (one a page); the position moves past them, as a Read of
    // them would move it. False where the stream ends or a page cannot be
    // read first (ReadProblem says why), with the extents up to it appended.
    bool Extents(int64_t count, std::vector<CReadOnlyFile::Extent>& extents);
    // Copies the bytes of extents (as Extents gave them) from the file into
    // out; how many were delivered, fewer where the file has been shortened.
    size_t Gather(const std::vector<CReadOnlyFile::Extent>& extents, uint8_t* out) const;

    const char* Name() const { return entry_.name; }
    int32_t DirectoryIndex() const { return directoryIndex_; }
    uint8_t PageTableFlag() const { return entry_.PageTableFlag; }
    const CStreamEntry& Entry() const { return entry_; }

    // Page k of the stream, in the order the ___PAGES records list them.
    void AppendPageTableEntry(int64_t pagePosition) { pageTable_.push_back(pagePosition); }
    size_t PageTableSize() const { return pageTable_.size(); }

    // Whether the current page's header could be read; false also for a
    // stream without pages.
    bool HasCurrentPage() const { return currentValid_; }
    // Why the first page could not be read.
    std::string WhyNoFirstPage() const { return Usable() ? PageLost(0, entry_.firstPage) : Unusable(); }
    // Empty when the entry can describe a stream; else why not.
    std::string EntryProblem() const { return Usable() ? std::string() : Unusable(); }
    // The bytes the directory entry promises: every page full but the last.
    int64_t PromisedSize() const {
        if (entry_.firstPage < 0 || !Usable()) return 0;
        return int64_t(entry_.LastPageNumber) * entry_.PageDataSize + entry_.LastPageUsed;
    }
    // Why the last Read delivered less than asked before the stream's end;
    // empty when it ended at the end or delivered everything.
    const std::string& ReadProblem() const { return readProblem_; }

private:
    // Throws kxError with the stream's name before what.
    [[noreturn]] void Fail(const std::string& what) const;
    int32_t ReadPages(void* buffer, int32_t count, bool alone);
    std::string Unusable() const;
    // Why page number at pos could not be loaded.
    std::string PageLost(int32_t number, int64_t pos) const;
    // Why the walk towards target could not move past page.
    std::string NextLost(const CFilePage& page, int64_t target) const;
    // Entry sizes that cannot describe a stream: such a stream delivers no
    // bytes and every seek into it fails.
    bool Usable() const;
    // Reads the header at pos into page; false when the header lies outside
    // the file or is not page `expectedNumber` of this stream. Checking the
    // number is what keeps a looping chain of links from being followed.
    bool LoadPage(int64_t pos, int32_t expectedNumber, CFilePage& page) const;
    // LoadPage, for a page already read and checked at pos as it was then.
    bool LoadCheckedPage(int64_t pos, int32_t expectedNumber, CFilePage& page);
    int64_t NextPagePosition(const CFilePage& page) const;
    int32_t PageAvail(const CFilePage& page) const;
    // The bytes from the position on that lie on one page: their file
    // position at and how many of up to count, moving to the next page
    // where the current one is used up; 0 where the stream ends there or
    // the next page cannot be read (then readProblem_ says which).
    int32_t PageRun(int64_t count, int64_t& at);
    std::string PastTheEnd() const;
    bool IsLastPage(const CFilePage& page) const { return page.PageNumber == entry_.LastPageNumber; }
    // Moves page to its successor; remembers the chain while it is walked.
    bool MoveNext(CFilePage& page);
    int64_t SeekFromStart(int64_t target);
    int64_t SeekRelative(CFilePage page, int32_t offsetInPage, int64_t target);

    const CMultiStreamFile& container_;
    CStreamEntry entry_;
    int32_t directoryIndex_;
    CFilePage current_;
    bool currentValid_ = false;
    int32_t OffsetInPage_ = 0;
    std::vector<int64_t> pageTable_;
    // Positions of pages 0..n-1 as found by following NextPage from the first
    // page: a seek from the start jumps to the nearest one it already knows
    // instead of walking the whole chain again. Same pages, same result.
    std::vector<int64_t> chain_;
    // Headers of pages read and checked before, by page number, for the pages
    // the page table or the chain numbers (so the file bounds its size): a
    // read that comes back to a page takes its links from here instead of
    // reading its header again. Where pages are scattered over the file, that
    // read is a system call of its own beside the one for the data. The
    // memo's position is -1 for a page not checked yet.
    struct CCheckedPage {
        int64_t position = -1;
        int64_t NextPage = -1;
        int64_t PrevPage = -1;
    };
    std::vector<CCheckedPage> checked_;
    std::string readProblem_;
};

}  // namespace kxd
