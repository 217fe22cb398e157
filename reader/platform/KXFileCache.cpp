#include <algorithm>
#include <cstring>

#include "KXFile.h"

namespace kxd {

namespace {

// The many small reads of block slices and page headers share a few cached
// pieces of the file.
//
// A piece is read whole when reading has moved on from the piece before it,
// as a stream whose pages lie in file order is read; a piece met out of turn
// brings in only the window around what is asked, so pages scattered over the
// file cost what they hold and not the piece around each of them.
constexpr int kPieceBits = 16;
constexpr size_t kPieceSize = size_t(1) << kPieceBits;
constexpr size_t kWindow = size_t(1) << 14;
constexpr int kPieces = 16;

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

    // Slices of blocks are decoded straight from the cached piece instead of
    // being copied out first.
    const uint8_t* View(int64_t pos, size_t count) const override {
        if (count == 0 || Clip(pos, count) != count) return nullptr;
        const size_t offset = size_t(pos & int64_t(kPieceSize - 1));
        if (offset + count > kPieceSize) return nullptr;
        const Piece& piece = Load(pos, count);
        if (offset + count > piece.hi) return nullptr;  // the file is shorter than it was
        return memory_.data() + size_t(&piece - pieces_) * kPieceSize + offset;
    }

private:
    struct Piece {
        int64_t number = -1;
        // The bytes of the piece that were read: [lo, hi), hi short of what
        // was asked where the file is shorter than it was.
        size_t lo = 0;
        size_t hi = 0;
        uint64_t used = 0;
    };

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
        if (number != lastNumber_ + 1) {
            lo = offset & ~(kWindow - 1);
            hi = std::min(kPieceSize, (end + kWindow - 1) & ~(kWindow - 1));
            // A window that meets the part already there grows it instead.
            if (found && slot->hi >= lo && slot->lo <= hi) {
                lo = std::min(lo, slot->lo);
                hi = std::max(hi, slot->hi);
            }
        }
        const int64_t start = (number << kPieceBits) + int64_t(lo);
        const size_t want = size_t(std::min<int64_t>(int64_t(hi - lo), Size() - start));
        uint8_t* data = memory_.data() + size_t(slot - pieces_) * kPieceSize;
        slot->number = number;
        slot->lo = lo;
        slot->hi = lo + raw_->ReadAt(start, data + lo, want);
        slot->used = ++clock_;
        lastNumber_ = number;
        return *slot;
    }

    std::unique_ptr<CReadOnlyFile> raw_;
    mutable std::vector<uint8_t> memory_;
    mutable Piece pieces_[kPieces];
    mutable uint64_t clock_ = 0;
    mutable int64_t lastNumber_ = -2;
};

}  // namespace

std::unique_ptr<CReadOnlyFile> CReadOnlyFile::Cached(std::unique_ptr<CReadOnlyFile> raw) {
    return std::make_unique<CCachedFile>(std::move(raw));
}

}  // namespace kxd
