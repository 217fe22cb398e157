#pragma once
// A container written anew from streams whose bytes come from another file
// (ranges of it) or from memory: what a repair writes. The image is itself
// a read-only file, so a reader opens it like any other without it ever
// being written out, and its bytes can be streamed to disk as they are. Its
// memory is the page headers, the directory and the bytes given in memory;
// everything else is read from the source file when asked for.
//
// Layout: the file header and the directory's own entry, then each stream's
// pages in stream order (the directory's last), each page full size (the
// last one padded with zeros), linked to its neighbours by position. No page
// tables: the links alone chain the pages.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../platform/KXFile.h"

namespace kxd {

class CContainerImageBuilder {
public:
    // formatVersion 1 to 4, as the source's; headerText up to 96 bytes.
    CContainerImageBuilder(std::shared_ptr<const CReadOnlyFile> source, int32_t formatVersion, std::string headerText);

    // Starts a stream (its name up to 8 bytes) whose pages hold pageDataSize
    // bytes; the bytes follow through the Append calls until the next.
    void BeginStream(const std::string& name, int32_t pageDataSize);
    void AppendFromSource(int64_t offset, int64_t length);
    void AppendBytes(const std::vector<uint8_t>& bytes);
    // Bytes nothing will read (where a stream's pages are lost in its middle).
    void AppendZeros(int64_t length);
    // Puts bytes in place of the current stream's from offset on (appended
    // already); overwrites may not overlap.
    void Overwrite(int64_t offset, const std::vector<uint8_t>& bytes);

    // The finished image; the builder is spent.
    std::unique_ptr<CReadOnlyFile> Build();

private:
    enum class From : uint8_t { Source, Memory, Zeros };
    struct Run {
        From from;
        int64_t offset;  // in the source, or in memory_
        int64_t length;
    };
    struct Stream {
        std::string name;
        int32_t pageDataSize;
        int64_t length = 0;
        std::vector<Run> runs;
        std::vector<std::pair<int64_t, Run>> overwrites;  // stream offset, bytes in memory_
    };
    // The stream's runs with its overwrites in place.
    static void Settle(Stream& stream);

    std::shared_ptr<const CReadOnlyFile> source_;
    int32_t formatVersion_;
    std::string headerText_;
    std::vector<Stream> streams_;
    std::vector<uint8_t> memory_;  // bytes given by AppendBytes
};

}  // namespace kxd
