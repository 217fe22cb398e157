/*
 * Lays out a paged container file as a virtual image, without copying the source's bytes. Each
 * stream collects runs that point into the source, into one shared memory buffer or at zeros;
 * Build applies the overwrites, assigns page positions, adds the directory as a last stream and
 * cuts the runs into pages. The result is a read-only file that answers reads from an ordered
 * segment list. Appends and overwrites go to the stream begun last, so BeginStream must come
 * first. Build moves the source and the buffer into the image, so a builder serves for one image.
 */
#include "KXContainerImage.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "KXMultiStreamFile.h"

namespace kxd {

namespace {


// Low byte first: 258 becomes 2, 1, 0, 0. Shifting the unsigned value makes -1 four 0xFF bytes.
void Put32(std::vector<uint8_t>& out, int32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(uint32_t(v) >> (8 * i)));
}

void Put64(std::vector<uint8_t>& out, int64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(uint8_t(uint64_t(v) >> (8 * i)));
}

// The image: segments laid end to end, each from memory, from the source
// or zeros.
class CImage final : public CReadOnlyFile {
public:
    enum class Kind : uint8_t { Memory, Source, Zeros };
    // Segments must be pushed in rising `at` without gaps: ReadAt bisects on `at` and then simply
    // steps to the next one.
    struct Segment {
        int64_t at;  // in the image
        int64_t length;
        Kind kind;
        int64_t offset;  // in memory_ or the source
    };

    CImage(std::shared_ptr<const CReadOnlyFile> source, std::vector<uint8_t> memory, std::vector<Segment> segments,
           int64_t size)
        : CReadOnlyFile(size), source_(std::move(source)), memory_(std::move(memory)), segments_(std::move(segments)) {}

    size_t ReadAt(int64_t pos, void* buffer, size_t count) const override {
        count = Clip(pos, count);
        auto* out = static_cast<uint8_t*>(buffer);
        size_t done = 0;
        // Finds the first segment that starts after pos; the one before it holds pos. With starts
        // 0, 100 and 132, pos 110 lands on 132 and steps back to 100.
        auto it = std::upper_bound(segments_.begin(), segments_.end(), pos,
                                   [](int64_t p, const Segment& s) { return p < s.at; });
        if (it == segments_.begin()) return 0;
        --it;
        while (done < count && it != segments_.end()) {
            const int64_t here = pos + int64_t(done);
            // Above zero only for the first segment of a read; later ones are entered at their
            // start.
            const int64_t into = here - it->at;
            const size_t n = size_t(std::min<int64_t>(int64_t(count - done), it->length - into));
            switch (it->kind) {
            case Kind::Memory: std::memcpy(out + done, memory_.data() + it->offset + into, n); break;
            case Kind::Zeros: std::memset(out + done, 0, n); break;
            case Kind::Source:
                // A source that delivers less (shortened meanwhile) ends the read.
                if (source_->ReadAt(it->offset + into, out + done, n) != n) return done;
                break;
            }
            done += n;
            ++it;
        }
        return done;
    }

private:
    std::shared_ptr<const CReadOnlyFile> source_;
    std::vector<uint8_t> memory_;
    std::vector<Segment> segments_;
};

}  // namespace

CContainerImageBuilder::CContainerImageBuilder(std::shared_ptr<const CReadOnlyFile> source, int32_t formatVersion,
                                               std::string headerText)
    : source_(std::move(source)), formatVersion_(formatVersion), headerText_(std::move(headerText)) {
    // Build uses the version to index the signature table, so it must be in range from here on.
    if (formatVersion_ < 1 || formatVersion_ > 4) throw std::invalid_argument("container format version outside 1..4");
    // The text has a fixed area ahead of the directory's entry, so a longer one is cut, and Build
    // records the cut length.
    if (headerText_.size() > size_t(kHeaderTextArea)) headerText_.resize(size_t(kHeaderTextArea));
}

void CContainerImageBuilder::BeginStream(const std::string& name, int32_t pageDataSize) {
    // The page size is a divisor in Build.
    if (pageDataSize <= 0) throw std::invalid_argument("a page holds at least one byte");
    // The cut to 8 bytes matters later: Build copies the name into an 8-byte field by the name's
    // own length.
    streams_.push_back({name.substr(0, 8), pageDataSize, 0, {}, {}});
}

void CContainerImageBuilder::AppendFromSource(int64_t offset, int64_t length) {
    if (length <= 0) return;
    streams_.back().runs.push_back({From::Source, offset, length});
    streams_.back().length += length;
}

void CContainerImageBuilder::AppendBytes(const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return;
    // The offset is taken before the bytes are appended. Runs hold offsets rather than pointers,
    // so they survive the buffer's growth.
    streams_.back().runs.push_back({From::Memory, int64_t(memory_.size()), int64_t(bytes.size())});
    streams_.back().length += int64_t(bytes.size());
    memory_.insert(memory_.end(), bytes.begin(), bytes.end());
}

void CContainerImageBuilder::AppendZeros(int64_t length) {
    if (length <= 0) return;
    streams_.back().runs.push_back({From::Zeros, 0, length});
    streams_.back().length += length;
}

void CContainerImageBuilder::Overwrite(int64_t offset, const std::vector<uint8_t>& bytes) {
    Stream& s = streams_.back();
    if (bytes.empty()) return;
    // An overwrite replaces bytes already appended and never lengthens the stream: 8 bytes in a
    // stream of 100 may start at 92 but not at 93.
    if (offset < 0 || offset > s.length - int64_t(bytes.size())) throw std::invalid_argument("an overwrite lies outside its stream");
    s.overwrites.push_back({offset, {From::Memory, int64_t(memory_.size()), int64_t(bytes.size())}});
    memory_.insert(memory_.end(), bytes.begin(), bytes.end());
}

// Rebuilds the run list as kept and replaced pieces in turn. One source run of 100 bytes with 8
// overwritten at 40 becomes source 0..40, 8 bytes of memory, source 48..100. The total stays the
// same, so the stream's length remains right.
void CContainerImageBuilder::Settle(Stream& s) {
    if (s.overwrites.empty()) return;
    // `keep` cannot go back, so the overwrites must be in order of offset.
    std::sort(s.overwrites.begin(), s.overwrites.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Run> runs;
    size_t run = 0;       // the run that holds stream offset runStart + into
    int64_t runStart = 0;
    // The original bytes of [from, to), to only ever moving on.
    const auto keep = [&](int64_t from, int64_t to) {
        // Testing the range first keeps `run` within the list when nothing is left to keep, as
        // after an overwrite that ends the stream.
        while (from < to) {
            while (runStart + s.runs[run].length <= from) runStart += s.runs[run++].length;
            const Run& r = s.runs[run];
            const int64_t take = std::min(to, runStart + r.length) - from;
            runs.push_back({r.from, r.from == From::Zeros ? 0 : r.offset + (from - runStart), take});
            from += take;
        }
    };
    int64_t at = 0;
    for (const auto& [offset, bytes] : s.overwrites) {
        // Overwrites that just touch are accepted; sharing a byte throws.
        if (offset < at) throw std::invalid_argument("overwrites overlap");
        keep(at, offset);
        runs.push_back(bytes);
        at = offset + bytes.length;
    }
    keep(at, s.length);
    s.runs = std::move(runs);
    s.overwrites.clear();
}

std::unique_ptr<CReadOnlyFile> CContainerImageBuilder::Build() {
    const int32_t entrySize = EntrySize(formatVersion_);
    const int64_t headerSize = formatVersion_ == 1 ? 24 : 32;
    for (Stream& s : streams_) Settle(s);

    // The directory is a stream too, the last one laid out: its bytes are the
    // entries, which need every other stream's page positions.
    Stream directory{"___INDEX", 4096, 4 + int64_t(entrySize) * int64_t(streams_.size()), {}, {}};
    // Rounds up: 5000 bytes in pages of 4096 take 2 pages, and an empty stream takes none.
    const auto pages = [](const Stream& s) { return s.length == 0 ? int64_t(0) : (s.length + s.pageDataSize - 1) / s.pageDataSize; };
    std::vector<const Stream*> all;
    for (const Stream& s : streams_) all.push_back(&s);
    all.push_back(&directory);
    int64_t at = kDirectoryEntryOffset + entrySize;
    std::vector<int64_t> firstPage;
    for (const Stream* s : all) {
        firstPage.push_back(at);
        // The last page takes its full size too, so page k always lies k steps after the first.
        at += pages(*s) * (headerSize + s->pageDataSize);
    }
    const int64_t size = at;

    // Writes 44 bytes for version 1, 45 for 2 and 46 from 3 on. This has to equal EntrySize, from
    // which the directory's length and the first page's position were already worked out.
    const auto entry = [&](std::vector<uint8_t>& out, const Stream& s, int64_t first) {
        const int64_t n = pages(s);
        Put64(out, s.length);
        char name[8] = {};
        std::memcpy(name, s.name.data(), s.name.size());
        out.insert(out.end(), name, name + 8);
        const int64_t step = headerSize + s.pageDataSize;
        Put64(out, n > 0 ? first : -1);
        Put64(out, n > 0 ? first + (n - 1) * step : -1);
        // Bytes used in the last page, then that page's index: 5000 bytes in pages of 4096 give
        // 904 and 1.
        Put32(out, n > 0 ? int32_t(s.length - (n - 1) * s.pageDataSize) : 0);
        Put32(out, n > 0 ? int32_t(n - 1) : 0);
        if (formatVersion_ >= 3) out.push_back(0);
        Put32(out, s.pageDataSize);
        if (formatVersion_ >= 2) out.push_back(0);
    };

    std::vector<uint8_t> dirBytes;
    Put32(dirBytes, int32_t(streams_.size()));
    for (size_t i = 0; i < streams_.size(); ++i) entry(dirBytes, streams_[i], firstPage[i]);
    // `all` points at this directory, so the run added here is seen by the page loop below, just
    // as for other streams.
    directory.runs.push_back({From::Memory, int64_t(memory_.size()), int64_t(dirBytes.size())});
    memory_.insert(memory_.end(), dirBytes.begin(), dirBytes.end());

    std::vector<CImage::Segment> segments;
    const auto memorySegment = [&](int64_t where, const std::vector<uint8_t>& bytes) {
        segments.push_back({where, int64_t(bytes.size()), CImage::Kind::Memory, int64_t(memory_.size())});
        memory_.insert(memory_.end(), bytes.begin(), bytes.end());
    };
    std::vector<uint8_t> head(kSignatures[formatVersion_ - 1], kSignatures[formatVersion_ - 1] + kSignatureLength);
    Put32(head, int32_t(headerText_.size()));
    head.insert(head.end(), headerText_.begin(), headerText_.end());
    head.resize(size_t(kDirectoryEntryOffset), 0);  // the rest of the text area and the flag byte
    entry(head, directory, firstPage.back());
    memorySegment(0, head);

    for (size_t i = 0; i < all.size(); ++i) {
        const Stream& s = *all[i];
        const int64_t n = pages(s);
        const int64_t step = headerSize + s.pageDataSize;
        // The position in the runs carries over from page to page, since a run may span pages and
        // a page may take several runs.
        size_t run = 0;
        int64_t intoRun = 0;
        for (int64_t k = 0; k < n; ++k) {
            const int64_t pos = firstPage[i] + k * step;
            std::vector<uint8_t> page = {'P', 'A', 'G', 'E'};
            Put32(page, int32_t(k));
            // Pages are linked both ways by their position in the image, with -1 at either end of
            // the chain.
            Put64(page, k > 0 ? pos - step : -1);
            Put64(page, k + 1 < n ? pos + step : -1);
            // The fields above fill 24 bytes, the whole header in version 1; later versions get 8
            // zero bytes more.
            page.resize(size_t(headerSize), 0);
            memorySegment(pos, page);
            // The page's bytes: pieces of the runs, then zeros to its end.
            int64_t filled = 0;
            const int64_t want = std::min<int64_t>(s.pageDataSize, s.length - k * s.pageDataSize);
            // With pages of 100 bytes and runs of 150 and 30, page 0 takes 100 from the first run;
            // page 1 takes its other 50, then the 30, and 20 zeros follow.
            while (filled < want) {
                const Run& r = s.runs[run];
                const int64_t take = std::min(want - filled, r.length - intoRun);
                const CImage::Kind kind = r.from == From::Source   ? CImage::Kind::Source
                                          : r.from == From::Memory ? CImage::Kind::Memory
                                                                   : CImage::Kind::Zeros;
                segments.push_back({pos + headerSize + filled, take, kind, kind == CImage::Kind::Zeros ? 0 : r.offset + intoRun});
                filled += take;
                intoRun += take;
                if (intoRun == r.length) {
                    ++run;
                    intoRun = 0;
                }
            }
            if (filled < s.pageDataSize)
                segments.push_back({pos + headerSize + filled, s.pageDataSize - filled, CImage::Kind::Zeros, 0});
        }
    }
    return std::make_unique<CImage>(std::move(source_), std::move(memory_), std::move(segments), size);
}

}  // namespace kxd
