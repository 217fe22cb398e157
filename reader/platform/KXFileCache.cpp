#include <algorithm>
#include <cstring>

#include "KXFile.h"

namespace kxd {

namespace {

// The many small reads of block slices and page headers share a few cached
// pieces of the file.
//
// A piece is read whole when reading runs on into it from the piece before,
// read to its end, as a stream whose pages lie in file order is read; any
// other piece brings in only the window around what is asked (and grows it
// as reading goes on), so pages scattered over the file, and the headers of
// pages whose slices are read past the cache, cost what they hold and not
// the piece around each of them.
constexpr int kPieceBits = 16;
constexpr size_t kPieceSize = size_t(1) << kPieceBits;
constexpr size_t kWindow = size_t(1) << 14;
constexpr int kPieces = 16;
// A gap between two extents of a gather up to which one read spanning both
// costs less than two: a system call costs about as much as copying 4 KiB
// out of the kernel's cache.
constexpr size_t kMergeGap = size_t(1) << 12;

// Cache key: the piece number (position >> kPieceBits), with the part of the
// piece read ([lo, hi)); a piece is dropped when the least recently used
// slot is taken for another. Nothing else is kept between calls.
class CCachedFile final : public CReadOnlyFile {
public:
    explicit CCachedFile(std::unique_ptr<CReadOnlyFile> raw)
        : CReadOnlyFile(raw->Size()), raw_(std::move(raw)), memory_(kPieces * kPieceSize) {}

    size_t ReadAt(int64_t pos, void* buffer, size_t count) const override {
        count = Clip(pos, count);
        auto* out = static_cast<uint8_t*>(buffer);
        // A large read gains nothing from the cache and would only evict it.
        if (count >= kPieceSize) return raw_->ReadAt(pos, out, count);
        size_t done = 0;
        while (done < count) {
            const int64_t at = pos + int64_t(done);
            const Piece& piece = Load(at, count - done);
            const size_t offset = size_t(at & int64_t(kPieceSize - 1));
            if (offset >= piece.hi) break;  // the file is shorter than it was
            const size_t n = std::min(count - done, piece.hi - offset);
            std::memcpy(out + done, memory_.data() + size_t(&piece - pieces_) * kPieceSize + offset, n);
            done += n;
        }
        return done;
    }

    size_t ReadAlone(int64_t pos, void* buffer, size_t count) const override {
        count = Clip(pos, count);
        if (const uint8_t* held = Held(pos, count)) {
            std::memcpy(buffer, held, count);
            return count;
        }
        return raw_->ReadAt(pos, buffer, count);
    }

    // Block slices for a read are gathered, and where they lie decides how
    // they are read (one extent alone is read as ReadAt reads it):
    // - an extent the cache already holds is copied from it;
    // - extents close together (gaps up to kMergeGap) form a group. Where a
    //   group's gaps hold more bytes than its extents, they are interleaved
    //   with what other reads want next (another channel's slices of the
    //   same blocks), so the group goes through the pieces, where those
    //   reads find them; so does an extent whose close neighbour is held,
    //   and one close to an extent read straight into place lately: that
    //   was another channel's slice of the same block, and the channels
    //   after these two want the bytes around them as well (the envelopes
    //   of channels side by side, a column's edges each);
    // - every other group, and each isolated extent, is read with one call
    //   straight into out, its gaps into a scratch buffer. The cache is left
    //   as it was: reads of far apart slices would only evict it.
    size_t Gather(const Extent* extents, size_t n, uint8_t* out) const override {
        // One extent alone says nothing of a pattern: it is read as any
        // small read is, and the reads after it (the next column's samples,
        // the page's slices after its header) find its window.
        if (n == 1) return ReadAt(extents[0].pos, out, extents[0].count);
        size_t done = 0;
        size_t i = 0;
        while (i < n) {
            const Extent& e = extents[i];
            if (e.count == 0) {
                ++i;
                continue;
            }
            if (const uint8_t* held = Held(e.pos, e.count)) {
                std::memcpy(out + done, held, e.count);
                done += e.count;
                ++i;
                continue;
            }
            size_t j = i + 1;
            uint64_t wanted = e.count;
            int64_t end = e.pos + int64_t(e.count);
            for (; j < n; ++j) {
                const Extent& f = extents[j];
                if (f.pos < end || uint64_t(f.pos - end) > kMergeGap || Held(f.pos, f.count) != nullptr) break;
                wanted += f.count;
                end = f.pos + int64_t(f.count);
            }
            const uint64_t span = uint64_t(end - e.pos);
            // An extent alone in its group only because its neighbour is
            // held lies among the bytes of other reads as well.
            const auto close = [&](size_t a, size_t b) {
                const int64_t gap = extents[b].pos - (extents[a].pos + int64_t(extents[a].count));
                return gap >= 0 && uint64_t(gap) <= kMergeGap;
            };
            const bool crowded = j == i + 1 && ((i > 0 && close(i - 1, i)) || (j < n && close(i, j)));
            size_t got = 0, asked = 0;
            if (2 * wanted < span || crowded || NearRecent(e.pos, end)) {
                for (size_t k = i; k < j; ++k) {
                    const size_t part = ReadAt(extents[k].pos, out + done + asked, extents[k].count);
                    got += part;
                    asked += extents[k].count;
                    if (part != extents[k].count) break;
                }
            } else {
                buffers_.clear();
                for (size_t k = i; k < j; ++k) {
                    if (k > i) {
                        const size_t gap = size_t(extents[k].pos - (extents[k - 1].pos + int64_t(extents[k - 1].count)));
                        if (gap > 0) buffers_.push_back({scratch_, gap});
                    }
                    buffers_.push_back({out + done + asked, extents[k].count});
                    asked += extents[k].count;
                }
                got = Delivered(raw_->ReadInto(e.pos, buffers_.data(), buffers_.size()));
                recent_[recentNext_++ % kRecent] = {e.pos, size_t(end - e.pos)};
            }
            done += got;
            if (got != asked) break;
            i = j;
        }
        return done;
    }

private:
    // Whether [pos, end) lies within kMergeGap of a group read straight into
    // place lately.
    bool NearRecent(int64_t pos, int64_t end) const {
        for (const Extent& r : recent_)
            if (r.count > 0 && pos <= r.pos + int64_t(r.count + kMergeGap) && r.pos <= end + int64_t(kMergeGap)) return true;
        return false;
    }

    // The bytes of the extents among buffers_ that a read of `read` bytes
    // filled, the gaps left out.
    size_t Delivered(size_t read) const {
        size_t wanted = 0;
        for (const Buffer& b : buffers_) {
            const size_t n = std::min(read, b.count);
            if (b.data != scratch_) wanted += n;
            read -= n;
            if (read == 0) break;
        }
        return wanted;
    }

    // The count bytes at pos where a piece holds them all; null otherwise.
    const uint8_t* Held(int64_t pos, size_t count) const {
        const int64_t number = pos >> kPieceBits;
        const size_t offset = size_t(pos & int64_t(kPieceSize - 1));
        for (const Piece& p : pieces_)
            if (p.number == number) {
                if (p.lo <= offset && offset + count <= p.hi)
                    return memory_.data() + size_t(&p - pieces_) * kPieceSize + offset;
                return nullptr;
            }
        return nullptr;
    }

    struct Piece {
        int64_t number = -1;
        // The bytes of the piece that were read: [lo, hi), hi short of what
        // was asked where the file is shorter than it was.
        size_t lo = 0;
        size_t hi = 0;
        uint64_t used = 0;
    };

    // Whether the piece was read whole: read in turn, or grown from its
    // start to its end by reading on. A window that merely ends at the end
    // of its piece says nothing of what comes next.
    bool RanThrough(int64_t number) const {
        for (const Piece& p : pieces_)
            if (p.number == number) return p.lo == 0 && p.hi == kPieceSize;
        return false;
    }

    // The piece holding pos, holding as much of [pos, pos + count) as lies in
    // it and in the file (pos lies within the file's size).
    const Piece& Load(int64_t pos, size_t count) const {
        const int64_t number = pos >> kPieceBits;
        const size_t offset = size_t(pos & int64_t(kPieceSize - 1));
        const size_t end = std::min(kPieceSize, offset + count);
        Piece* slot = &pieces_[0];
        bool found = false;
        for (Piece& p : pieces_) {
            if (p.number == number) {
                if (p.lo <= offset && end <= p.hi) {
                    p.used = ++clock_;
                    return p;
                }
                slot = &p;
                found = true;
                break;
            }
            if (p.used < slot->used) slot = &p;
        }
        size_t lo = 0, hi = kPieceSize;
        // Reading runs on into this piece from the one before when it starts
        // at its beginning; a read that lands further in has jumped.
        if (!RanThrough(number - 1) || offset >= kWindow) {
            lo = offset & ~(kWindow - 1);
            hi = std::min(kPieceSize, (end + kWindow - 1) & ~(kWindow - 1));
            // A window that meets the part already there grows it instead,
            // forwards at least by that part's size: reading on through a
            // piece costs a few reads, not one a window.
            if (found && slot->hi >= lo && slot->lo <= hi) {
                if (hi > slot->hi) hi = std::max(hi, std::min(kPieceSize, 2 * slot->hi - slot->lo));
                lo = std::min(lo, slot->lo);
                hi = std::max(hi, slot->hi);
            }
        }
        // A part that only grows forwards reads just what it lacks.
        const size_t from = found && lo == slot->lo && hi > slot->hi ? slot->hi : lo;
        const int64_t start = (number << kPieceBits) + int64_t(from);
        const size_t want = size_t(std::clamp<int64_t>(Size() - start, 0, int64_t(hi - from)));
        uint8_t* data = memory_.data() + size_t(slot - pieces_) * kPieceSize;
        slot->number = number;
        slot->lo = lo;
        slot->hi = from + raw_->ReadAt(start, data + from, want);
        slot->used = ++clock_;
        return *slot;
    }

    std::unique_ptr<CReadOnlyFile> raw_;
    mutable std::vector<uint8_t> memory_;
    mutable Piece pieces_[kPieces];
    mutable uint64_t clock_ = 0;
    mutable std::vector<Buffer> buffers_;
    mutable uint8_t scratch_[kMergeGap];
    // The groups read straight into place last (positions and spans), for
    // NearRecent; a ring.
    static constexpr size_t kRecent = 16;
    mutable Extent recent_[kRecent] = {};
    mutable size_t recentNext_ = 0;
};

}  // namespace

std::unique_ptr<CReadOnlyFile> CReadOnlyFile::Cached(std::unique_ptr<CReadOnlyFile> raw) {
    return std::make_unique<CCachedFile>(std::move(raw));
}

}  // namespace kxd
