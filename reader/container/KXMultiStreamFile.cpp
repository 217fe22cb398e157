/*
 * Opens a container and gives each directory entry a stream object that reads its pages. The file
 * header is decoded first, and the directory's own entry in it yields the stream from which all
 * other entries are read; page tables, if wanted, come last because they are themselves a stream
 * of the directory. The decoding functions work on plain bytes and keep no state. The streams
 * refer back to the container for its file and page header size, so both must be set before a
 * stream reads any data.
 */
#include "KXMultiStreamFile.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "../common/KXBytes.h"
#include "../common/KXRaise.h"

namespace kxd {

namespace {

// '0' and any other character both give 0, so a missing or odd version part counts as nothing.
int32_t Digit(char c) { return c >= '1' && c <= '9' ? c - '0' : 0; }

}  // namespace

int32_t EntrySize(int32_t formatVersion) {
    switch (formatVersion) {
    case 1: return 44;
    case 2: return 45;
    default: return 46;
    }
}

CStreamEntry DecodeStreamEntry(const uint8_t* p, int32_t formatVersion) {
    CStreamEntry e;
    std::memcpy(e.name, p + 8, 8);
    e.name[8] = '\0';
    e.firstPage = LoadI64(p + 16);
    e.lastPage = LoadI64(p + 24);
    e.LastPageUsed = LoadI32(p + 32);
    e.LastPageNumber = LoadI32(p + 36);
    // The extra byte at 40 in formats 3 and 4 moves both fields by one: the flag is byte 44 in
    // format 2 and byte 45 after that, the entry's last byte either way.
    const int sizeAt = formatVersion >= 3 ? 41 : 40;
    e.PageDataSize = LoadI32(p + sizeAt);
    e.PageTableFlag = formatVersion >= 2 ? p[sizeAt + 4] : 0;
    return e;
}

CFileHeader DecodeFileHeader(const uint8_t* p, size_t got, int64_t fileSize) {
    CFileHeader h;
    if (got < size_t(kDirectoryEntryOffset))
        Raise(kxFileCorrupt, "file header: the file has " + std::to_string(fileSize) + " bytes, the header alone needs " +
                                 std::to_string(kDirectoryEntryOffset));
    for (int v = 0; v < 4 && h.formatVersion == 0; ++v)
        if (std::memcmp(p, kSignatures[v], kSignatureLength) == 0) h.formatVersion = v + 1;
    if (h.formatVersion == 0) Raise(kxFileCorrupt, "file header: no recording signature at byte 0");
    h.pageHeaderSize = h.formatVersion == 1 ? 24 : 32;
    h.textLength = LoadI32(p + kSignatureLength);
    if (h.textLength < 0 || h.textLength > kHeaderTextArea)
        Raise(kxFileCorrupt, "file header: header text length " + std::to_string(h.textLength) + " outside 0..96");
    std::memcpy(h.area, p + kSignatureLength + 4, kHeaderTextArea);
    h.area[h.textLength] = '\0';
    h.flag = p[kDirectoryEntryOffset - 1];
    // The entry's size is known only once the signature has given the version: format 1 needs 126
    // + 44 = 170 bytes, formats 3 and 4 need 172.
    if (got < size_t(kDirectoryEntryOffset + EntrySize(h.formatVersion)))
        Raise(kxFileCorrupt, "file header: the file ends inside the directory's own entry");
    h.directory = DecodeStreamEntry(p + kDirectoryEntryOffset, h.formatVersion);
    return h;
}

int64_t DirectoryEntriesHeld(int32_t count, int64_t size, int32_t formatVersion) {
    // A negative count or a size below 4 gives 0. With a count of 5 and 142 bytes in format 3,
    // (142 - 4) / 46 = 3 entries are read.
    return std::max<int64_t>(0, std::min<int64_t>(count, (size - 4) / EntrySize(formatVersion)));
}

int64_t PageTableRecordsHeld(int32_t count, int64_t size) {
    return std::max<int64_t>(0, std::min<int64_t>(count, (size - kPageTableHeader) / kPageTableRecord));
}

CPageTableRecord DecodePageTableRecord(const uint8_t* p) { return {LoadI32(p), LoadI64(p + 4)}; }

int32_t FindText(const char* pattern, const char* text) {
    if (text == nullptr || pattern == nullptr || *text == '\0' || *pattern == '\0') return -1;
    for (int32_t s = 0; text[s] != '\0'; ++s) {
        // The end of the text is tested before the end of the pattern, which is why a match at the
        // very end fails: "VER" is found at 0 in "VER7" but not at all in "XVER".
        for (int32_t k = 0; text[s + k] == pattern[k]; ) {
            ++k;
            if (text[s + k] == '\0') break;
            if (pattern[k] == '\0') return s;
        }
    }
    return -1;
}

CMultiStreamFile::CMultiStreamFile() { Reset(); }

CMultiStreamFile::~CMultiStreamFile() { Close(); }

void CMultiStreamFile::Reset() {
    formatVersion_ = 0;
    pageHeaderSize_ = 0;
    // The entry keeps its first page of -1, so the stream built from it reads nothing and
    // DirectoryStream() still has an object to return.
    CStreamEntry entry;
    std::memcpy(entry.name, "___INDEX", 8);
    directoryStream_ = std::make_unique<CVirtualStream>(*this, entry, -1);
}

void CMultiStreamFile::Close() {
    if (!file_) return;
    while (!directory_.empty()) directory_.pop_back();
    directoryStream_.reset();
    file_.reset();
    Reset();
}

void CMultiStreamFile::Open(const char* fileName) {
    Close();
    Reset();
    std::string why;
    std::unique_ptr<CReadOnlyFile> handle = CReadOnlyFile::Open(fileName, &why);
    if (!handle) Raise(kxCannotOpenFile, "cannot open the file: " + why);
    Open(std::move(handle));
}

void CMultiStreamFile::Open(std::unique_ptr<CReadOnlyFile> handle) {
    Close();
    Reset();
    if (!handle) Raise(kxCannotOpenFile, "no file given");
    // The file must be in place before any stream is made, since a stream's constructor reads its
    // first page header through it.
    file_ = std::make_unique<CFileStream>(std::move(handle));

    uint8_t header[kFileHeaderBytes];
    const size_t got = file_->ReadAt(0, header, sizeof header);
    const CFileHeader decoded = DecodeFileHeader(header, got, file_->Size());
    formatVersion_ = decoded.formatVersion;
    pageHeaderSize_ = decoded.pageHeaderSize;
    std::memcpy(headerText_, decoded.area, sizeof headerText_);
    headerFlag_ = decoded.flag;
    if (headerFlag_ != 0) Raise(kxFileCorrupt, "file header: flag byte 125 is " + std::to_string(headerFlag_) + ", not 0");

    directoryStream_ = std::make_unique<CVirtualStream>(*this, decoded.directory, -1);
    // A directory without pages is accepted and leaves the list empty; only a first page that is
    // promised but unreadable is refused.
    if (directoryStream_->Entry().firstPage >= 0 && !directoryStream_->HasCurrentPage())
        Raise(kxError, "stream ___INDEX: " + directoryStream_->WhyNoFirstPage());

    ReadDirectory();
    if (LoadPageTables) ReadPageTables();
}

void CMultiStreamFile::ReadDirectory() {
    CVirtualStream& dir = *directoryStream_;
    const int64_t size = dir.Seek(0, 2);
    dir.Seek(0, 0);
    uint8_t raw[4];
    if (dir.Read(raw, 4) != 4) return;
    const int32_t entrySize = EntrySize(formatVersion_);
    const int64_t fit = DirectoryEntriesHeld(LoadI32(raw), size, formatVersion_);
    uint8_t entry[46];
    for (int64_t i = 0; i < fit; ++i) {
        // The loop is already limited to what the stream holds, so a short read here means a page
        // is lost, and the open fails rather than leaving out streams.
        if (dir.Read(entry, entrySize) != entrySize)
            Raise(kxError, "stream ___INDEX: entry " + std::to_string(i) + " cannot be read");
        directory_.push_back(std::make_unique<CVirtualStream>(*this, DecodeStreamEntry(entry, formatVersion_),
                                                              int32_t(directory_.size())));
    }
}

void CMultiStreamFile::ReadPageTables() {
    CVirtualStream* pages = FindStream("___PAGES");
    if (pages == nullptr) return;
    const int64_t size = pages->Seek(0, 2);
    pages->Seek(0, 0);
    uint8_t raw[kPageTableRecord];
    if (pages->Read(raw, 8) != 8) return;
    const int64_t fit = PageTableRecordsHeld(LoadI32(raw + 4), size);
    for (int64_t i = 0; i < fit; ++i) {
        // Unlike a directory entry, an unreadable record only ends the loading; positions handed
        // out so far stay.
        if (pages->Read(raw, kPageTableRecord) != kPageTableRecord) return;
        const CPageTableRecord record = DecodePageTableRecord(raw);
        if (record.index < 0 || size_t(record.index) >= directory_.size()) continue;
        CVirtualStream& owner = *directory_[size_t(record.index)];
        // A position's place in the owner's table is its page number, so the records must be taken
        // in stream order.
        if (owner.PageTableFlag() != 0) owner.AppendPageTableEntry(record.position);
    }
}

CVirtualStream* CMultiStreamFile::FindStream(const char* name) const {
    if (name == nullptr) return nullptr;
    for (const auto& stream : directory_)
        if (std::strncmp(stream->Name(), name, 9) == 0) return stream.get();
    return nullptr;
}

int32_t CMultiStreamFile::HeaderVersion() const {
    const int32_t p = FindText("VER", headerText_);
    const char* v = "6";
    // A match at index 0 is not used, and without a usable one the result is 600. "VER7.1.2"
    // further in gives 700 + 10 + 2 = 712; the length tests keep each index inside the string.
    if (headerText_[15] == '.' && headerText_[16] == 'x' && p > 0) v = headerText_ + p + 3;
    const size_t n = std::strlen(v);
    int32_t result = n > 0 ? 100 * Digit(v[0]) : 0;
    if (n >= 3 && v[1] == '.') result += 10 * Digit(v[2]);
    if (n >= 5 && v[3] == '.') result += Digit(v[4]);
    return result;
}

}  // namespace kxd
