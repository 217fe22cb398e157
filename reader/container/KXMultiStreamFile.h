#pragma once
// The data file: a container of named, paged streams.
//
// File header:
//
//   offset  size  field
//        0    25  signature "MULTI_STREAM_FILE_VER0100" / 0200 / 0201 / 0210
//       25     4  int32 header text length n, 0..96
//       29    96  header text area; the first n bytes are the header text
//      125     1  flag byte, must be 0
//      126  44-46 the directory stream's own entry
//
// Stream entry (size by format version: 44, 45, 46, 46):
//
//   offset  size  field
//        0     8  int64, not used
//        8     8  name, NUL-padded; 8 characters have no terminator
//       16     8  int64 first page position, -1 none
//       24     8  int64 last page position, -1 none
//       32     4  int32 LastPageUsed
//       36     4  int32 LastPageNumber
//       40     1  uint8, not used                          formats 3 and 4
//    40/41     4  int32 PageDataSize
//    44/45     1  uint8 PageTableFlag                      formats 2 to 4
//
// The directory stream holds an int32 entry count and the entries. The
// ___PAGES stream holds an int32 (not used), an int32 record count and
// records of int32 directory index + int64 page position, in page order.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KXStream.h"

namespace kxd {

constexpr int kSignatureLength = 25;
constexpr int kHeaderTextArea = 96;
constexpr int64_t kDirectoryEntryOffset = 126;
// The signature of each format version, 1 to 4.
constexpr const char* kSignatures[] = {
    "MULTI_STREAM_FILE_VER0100",
    "MULTI_STREAM_FILE_VER0200",
    "MULTI_STREAM_FILE_VER0201",
    "MULTI_STREAM_FILE_VER0210",
};

// Entry size of a format version (1 to 4).
int32_t EntrySize(int32_t formatVersion);

// The file header and the directory stream's own entry.
struct CFileHeader {
    int32_t formatVersion = 0;
    int32_t pageHeaderSize = 0;
    int32_t textLength = 0;
    char area[kHeaderTextArea + 1] = {};  // the text area, a NUL after the text
    uint8_t flag = 0;                      // must be 0 for the file to open
    CStreamEntry directory;
    std::string Text() const { return std::string(area, size_t(textLength)); }
};
// Bytes of the header and the longest entry: what DecodeFileHeader reads.
constexpr size_t kFileHeaderBytes = size_t(kDirectoryEntryOffset) + 46;
// Decodes the first `got` bytes of a file of fileSize bytes (got may be
// fewer than kFileHeaderBytes where the file is that short). Throws
// kxFileCorrupt naming what is wrong; the flag byte is the caller's to judge.
CFileHeader DecodeFileHeader(const uint8_t* p, size_t got, int64_t fileSize);

// How many of the count entries a directory stream of size bytes holds:
// an entry that runs past its end is skipped, as are those after it.
int64_t DirectoryEntriesHeld(int32_t count, int64_t size, int32_t formatVersion);

// The ___PAGES stream: an int32 not used, the int32 record count, then the
// records. Those a stream of size bytes holds of the count; a record names
// a stream by its directory index and gives the position of its next page.
constexpr int64_t kPageTableHeader = 8;
constexpr int64_t kPageTableRecord = 12;
int64_t PageTableRecordsHeld(int32_t count, int64_t size);
struct CPageTableRecord {
    int32_t index;
    int64_t position;
};
CPageTableRecord DecodePageTableRecord(const uint8_t* p);
// Decodes one entry; p holds EntrySize(formatVersion) bytes.
CStreamEntry DecodeStreamEntry(const uint8_t* p, int32_t formatVersion);

// Index of the first occurrence of pattern in text that is followed by at
// least one more character; -1 otherwise (a match at the very end of the text
// does not count).
int32_t FindText(const char* pattern, const char* text);

class CMultiStreamFile {
public:
    CMultiStreamFile();
    ~CMultiStreamFile();
    CMultiStreamFile(const CMultiStreamFile&) = delete;
    CMultiStreamFile& operator=(const CMultiStreamFile&) = delete;

    // Throws kxCannotOpenFile, kxFileCorrupt or kxError. A failed open may
    // keep what it reached until the next Open or Close.
    void Open(const char* fileName);
    // The same for a file already opened (or held in memory).
    void Open(std::unique_ptr<CReadOnlyFile> file);
    void Close();

    // First stream of the directory whose name equals name exactly; null when
    // there is none. Valid until the next Open or Close.
    CVirtualStream* FindStream(const char* name) const;

    const char* HeaderText() const { return headerText_; }
    // Three-digit version taken from the header text (e.g. 712 for 7.1.2).
    int32_t HeaderVersion() const;

    bool LoadPageTables = false;

    int32_t FormatVersion() const { return formatVersion_; }
    int32_t PageHeaderSize() const { return pageHeaderSize_; }
    const CFileStream* FileStream() const { return file_.get(); }
    CVirtualStream& DirectoryStream() { return *directoryStream_; }
    const std::vector<std::unique_ptr<CVirtualStream>>& Directory() const { return directory_; }

private:
    void Reset();
    void ReadDirectory();
    void ReadPageTables();

    std::unique_ptr<CFileStream> file_;
    std::unique_ptr<CVirtualStream> directoryStream_;
    std::vector<std::unique_ptr<CVirtualStream>> directory_;
    char headerText_[kHeaderTextArea + 1] = {};
    uint8_t headerFlag_ = 0;
    int32_t formatVersion_ = 0;
    int32_t pageHeaderSize_ = 0;
};

}  // namespace kxd
