/*
 * Cuts streams into linked pages and writes them, with a directory of entries, as one container
 * file in memory. BuildContainer first counts the pages, then gives each one a file position, and
 * only then fills the page tables and the directory, whose contents name those positions. That
 * order works because the sizes of both depend on counts alone, so filling them later moves
 * nothing. Layout carries a stream through these steps, PutEntry writes its directory entry, and
 * the PutLE and Patch functions store numbers with the low byte first.
 */
#include "ContainerWriter.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <numeric>
#include <random>
#include <stdexcept>

namespace kxdtest {

namespace {

// Indexed by format version less one. Each must stay 25 characters long, the length BuildContainer
// copies without the closing zero.
const char* const kSignatures[] = {
    "MULTI_STREAM_FILE_VER0100",
    "MULTI_STREAM_FILE_VER0200",
    "MULTI_STREAM_FILE_VER0201",
    "MULTI_STREAM_FILE_VER0210",
};

// The sum of what PutEntry writes: four fields of 8 bytes and three of 4 make 44, the page-table
// flag adds one from version 2 and a zero byte one more from version 3. The two functions must
// change together.
int EntrySizeOf(int version) { return version == 1 ? 44 : version == 2 ? 45 : 46; }

// One stream as laid out: its bytes cut into pages.
struct Layout {
    StreamSpec spec;
    int32_t pageCount = 0;
    std::vector<int64_t> positions;

    // With 150 bytes in pages of 64 there are three pages, and the last uses 150 - 128 = 22. A
    // stream that fills its pages exactly gives the whole page size, not 0.
    int32_t LastPageUsed() const {
        if (pageCount == 0) return 0;
        return int32_t(spec.data.size() - size_t(pageCount - 1) * size_t(spec.pageDataSize));
    }
};

// Rounds up, so 65 bytes in pages of 64 take two pages. The page data size is the divisor and must
// be above 0.
int32_t PageCount(const StreamSpec& s) {
    if (s.data.empty()) return s.pageWhenEmpty ? 1 : 0;
    return int32_t((s.data.size() + size_t(s.pageDataSize) - 1) / size_t(s.pageDataSize));
}

// Needs the final page positions, so it runs only after the slots are placed. A stream without
// pages gets -1 for its first and last position.
void PutEntry(Bytes& out, const Layout& l, int version) {
    const StreamSpec& s = l.spec;
    PutLE64(out, int64_t(s.data.size()));
    char name[8] = {};
    std::memcpy(name, s.name.data(), std::min<size_t>(8, s.name.size()));
    out.insert(out.end(), name, name + 8);
    PutLE64(out, l.pageCount ? l.positions.front() : -1);
    PutLE64(out, l.pageCount ? l.positions.back() : -1);
    PutLE32(out, s.overrideLastPageUsed ? s.entryLastPageUsed : l.LastPageUsed());
    // The index of the last page, not the count: one page and no page both give 0, and only the
    // positions tell them apart.
    PutLE32(out, l.pageCount ? l.pageCount - 1 : 0);
    if (version >= 3) out.push_back(0);
    PutLE32(out, s.overridePageDataSize ? s.entryPageDataSize : s.pageDataSize);
    if (version >= 2) out.push_back(s.pageTable ? 1 : 0);
}

}  // namespace

// The shift works on the unsigned value, so negative links keep their two's complement bytes: -2
// becomes FE FF FF FF.
void PutLE32(Bytes& out, int32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(uint32_t(value) >> (8 * i)));
}

void PutLE64(Bytes& out, int64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(uint8_t(uint64_t(value) >> (8 * i)));
}

// at() throws for an offset outside the file, so a patch cannot lengthen the image.
void PatchI32(Bytes& bytes, int64_t offset, int32_t value) {
    for (int i = 0; i < 4; ++i) bytes.at(size_t(offset) + size_t(i)) = uint8_t(uint32_t(value) >> (8 * i));
}

void PatchI64(Bytes& bytes, int64_t offset, int64_t value) {
    for (int i = 0; i < 8; ++i) bytes.at(size_t(offset) + size_t(i)) = uint8_t(uint64_t(value) >> (8 * i));
}

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // A failed open leaves the stream in a failed state too, so this one check covers both opening
    // and writing.
    if (!out) throw std::runtime_error("cannot write " + path);
}

ContainerImage BuildContainer(const ContainerSpec& spec) {
    const int version = spec.formatVersion;
    if (version < 1 || version > 4) throw std::invalid_argument("format version");
    const int entrySize = EntrySizeOf(version);
    const int32_t headerSize = version == 1 ? 24 : 32;

    // Directory order: the streams as given, then ___PAGES when any stream
    // keeps a page table.
    std::vector<Layout> streams;
    for (const StreamSpec& s : spec.streams) streams.push_back({s, PageCount(s), {}});
    std::vector<size_t> tabled;
    for (size_t i = 0; i < streams.size(); ++i)
        if (streams[i].spec.pageTable || streams[i].spec.listedWithoutFlag) tabled.push_back(i);
    size_t recordCount = 0;
    for (size_t i : tabled) recordCount += size_t(streams[i].pageCount);
    if (!tabled.empty()) {
        StreamSpec pages;
        // This stream is not in tabled, so its own pages are chained by their links alone.
        pages.name = "___PAGES";
        pages.pageDataSize = spec.pagesPageDataSize;
        pages.data.resize(8 + 12 * recordCount);  // filled once positions are known
        streams.push_back({pages, PageCount(pages), {}});
    }
    Layout directory;
    directory.spec.name = "___INDEX";
    directory.spec.pageDataSize = spec.directoryPageDataSize;
    directory.spec.data.resize(4 + size_t(entrySize) * (streams.size() + size_t(spec.trailingEntries)));
    directory.pageCount = PageCount(directory.spec);

    // Every page of every stream gets a slot; shuffling the slots scatters the
    // pages through the file.
    std::vector<Layout*> all{&directory};
    // These pointers reach into the vector, so no stream may be added to it from here on.
    for (Layout& l : streams) all.push_back(&l);
    std::vector<std::pair<Layout*, int32_t>> slots;
    for (Layout* l : all)
        for (int32_t k = 0; k < l->pageCount; ++k) slots.emplace_back(l, k);
    if (spec.shufflePages) {
        std::shuffle(slots.begin(), slots.end(), std::mt19937(spec.seed));
    } else if (spec.recorderOrder) {
        // A page's place: how far into its stream it lies; the setup and the
        // directory before everything.
        const auto place = [&](const std::pair<Layout*, int32_t>& slot) {
            const Layout& l = *slot.first;
            if (&l == &directory || l.spec.name == "SETUP___") return -1.0;
            // Page 1 of 4 lies at 0.25 and page 1 of 2 at 0.5. The stable sort keeps directory
            // order among equal places, so the first pages follow each other stream by stream.
            return double(slot.second) / double(l.pageCount);
        };
        std::stable_sort(slots.begin(), slots.end(), [&](const auto& a, const auto& b) { return place(a) < place(b); });
    }
    // The file head takes 25 bytes of signature, 4 of text length, 96 of text and one zero, 126
    // together, then the directory's own entry. After the loop this is the file size.
    int64_t at = 126 + entrySize;
    for (Layout* l : all) l->positions.assign(size_t(l->pageCount), -1);
    for (auto& [l, k] : slots) {
        l->positions[size_t(k)] = at;
        at += headerSize + l->spec.pageDataSize;
    }

    // Contents that depend on positions: the page tables and the directory.
    if (!tabled.empty()) {
        Bytes table;
        PutLE32(table, 0);
        PutLE32(table, int32_t(recordCount));
        // Records of different streams interleave; each stream's stay in page order.
        for (int32_t k = 0;; ++k) {
            bool any = false;
            for (size_t i : tabled) {
                if (k >= streams[i].pageCount) continue;
                any = true;
                PutLE32(table, int32_t(i));
                PutLE64(table, streams[i].positions[size_t(k)]);
            }
            if (!any) break;
        }
        // Exactly as long as the zeros it replaces, so the page count and positions worked out
        // above still hold.
        streams.back().spec.data = table;
    }
    Bytes dir;
    PutLE32(dir, spec.overrideDirectoryCount ? spec.directoryCount : int32_t(streams.size()) + spec.trailingEntries);
    for (const Layout& l : streams) PutEntry(dir, l, version);
    for (int i = 0; i < spec.trailingEntries; ++i) {
        // An entry of size 0 with a name of zero bytes and -1 for both positions.
        Layout none;
        none.spec.pageDataSize = 64;
        PutEntry(dir, none, version);
    }
    directory.spec.data = dir;

    ContainerImage image;
    image.pageHeaderSize = headerSize;
    Bytes& out = image.bytes;
    out.assign(kSignatures[version - 1], kSignatures[version - 1] + 25);
    PutLE32(out, int32_t(spec.headerText.size()));
    Bytes area(96, 0);
    std::copy_n(spec.headerText.begin(), std::min<size_t>(96, spec.headerText.size()), area.begin());
    out.insert(out.end(), area.begin(), area.end());
    out.push_back(0);
    // The directory is not among the streams it lists, so its entry goes here, straight before the
    // first page.
    PutEntry(out, directory, version);
    out.resize(size_t(at), 0);

    for (Layout* l : all) {
        image.pages[l->spec.name] = l->positions;
        image.pageDataSizes[l->spec.name] = l->spec.pageDataSize;
        for (int32_t k = 0; k < l->pageCount; ++k) {
            Bytes page;
            const bool pag1 = version >= 2 && k % 2 == 1;  // both tags occur
            char tag[4] = {};
            const std::string chosen = spec.pageTag.empty() ? (pag1 ? "PAG1" : "PAGE") : spec.pageTag;
            std::memcpy(tag, chosen.data(), std::min<size_t>(4, chosen.size()));
            page.insert(page.end(), tag, tag + 4);
            PutLE32(page, k);
            PutLE64(page, k > 0 ? l->positions[size_t(k) - 1] : -1);
            // A page's links are the file positions of its neighbours' headers, with -1 before the
            // first page. A stream chained through its table writes -2 on the last page as well,
            // whatever lastNextPage says.
            if (k + 1 == l->pageCount) PutLE64(page, l->spec.linkThroughTable ? -2 : l->spec.lastNextPage);
            else if (l->spec.linkThroughTable) PutLE64(page, -2);
            else PutLE64(page, l->positions[size_t(k) + 1]);
            page.resize(size_t(headerSize), 0);
            const size_t from = size_t(k) * size_t(l->spec.pageDataSize);
            // The inner min keeps the unsigned difference from wrapping. The single page of an
            // empty stream copies nothing and is filled with zeros below.
            const size_t n = std::min(l->spec.data.size() - std::min(from, l->spec.data.size()),
                                      size_t(l->spec.pageDataSize));
            page.insert(page.end(), l->spec.data.begin() + ptrdiff_t(from), l->spec.data.begin() + ptrdiff_t(from + n));
            page.resize(size_t(headerSize + l->spec.pageDataSize), 0);
            std::copy(page.begin(), page.end(), out.begin() + l->positions[size_t(k)]);
        }
    }
    return image;
}

}  // namespace kxdtest
