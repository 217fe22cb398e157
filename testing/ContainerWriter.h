#pragma once
// Writes data-file containers for the tests and the example recording.
//
// This writer knows the file layout on its own (it includes nothing of the
// reader but the public header), so a misreading of a layout cannot hide in
// both the reader and its tests.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kxdtest {

using Bytes = std::vector<uint8_t>;

struct StreamSpec {
    std::string name;  // at most 8 characters
    Bytes data;
    int32_t pageDataSize = 64;
    // List the stream's pages in ___PAGES and set its PageTableFlag.
    bool pageTable = false;
    // Write NextPage as -2 on every page, so the chain is only in ___PAGES.
    bool linkThroughTable = false;
    // An empty stream gets one page with no bytes used instead of no pages.
    bool pageWhenEmpty = false;
    // Values written into the directory entry instead of the true ones (the
    // pages are still laid out with the true page size).
    int32_t entryPageDataSize = 0;
    bool overridePageDataSize = false;
    int32_t entryLastPageUsed = 0;
    bool overrideLastPageUsed = false;
    // Records in ___PAGES although the entry's PageTableFlag is 0: the
    // reader drops them.
    bool listedWithoutFlag = false;
    // The last page's NextPage: -1, or -2 with no page-table entry after it.
    int64_t lastNextPage = -1;
};

struct ContainerSpec {
    int formatVersion = 4;  // 1 to 4
    std::string headerText = "kxd test file  .x VER7.1.0 ";
    std::vector<StreamSpec> streams;
    int32_t directoryPageDataSize = 100;
    int32_t pagesPageDataSize = 60;  // of ___PAGES
    // Place the pages in the file in a shuffled order (links stay correct).
    bool shufflePages = true;
    uint32_t seed = 7;
    // Without shuffling: the pages as a recorder appends them (the directory
    // and the setup first, then every other stream's pages interleaved as
    // they fill) instead of one stream after another.
    bool recorderOrder = false;
    // Entry count written into the directory instead of the number of streams.
    bool overrideDirectoryCount = false;
    int32_t directoryCount = 0;
    // Entries of no pages and no name after the last stream's (counted).
    int trailingEntries = 0;
    // Every page's tag; empty: "PAGE" and "PAG1" by turns (format 1: "PAGE").
    // Any other tag is read like "PAGE".
    std::string pageTag;
};

struct ContainerImage {
    Bytes bytes;
    int32_t pageHeaderSize = 0;
    // File positions of each stream's pages in page order; the directory
    // stream is "___INDEX", the page tables "___PAGES".
    std::map<std::string, std::vector<int64_t>> pages;
    // Each stream's page data size: a page takes the header and that many bytes.
    std::map<std::string, int32_t> pageDataSizes;

    int64_t PagePosition(const std::string& stream, size_t page) const { return pages.at(stream).at(page); }
};

ContainerImage BuildContainer(const ContainerSpec& spec);

// Damage helpers: each changes one thing of a built file.
void PatchI32(Bytes& bytes, int64_t offset, int32_t value);
void PatchI64(Bytes& bytes, int64_t offset, int64_t value);
void PutLE32(Bytes& out, int32_t value);
void PutLE64(Bytes& out, int64_t value);

Bytes ToBytes(const std::string& text);
void WriteFile(const std::string& path, const Bytes& bytes);

}  // namespace kxdtest
