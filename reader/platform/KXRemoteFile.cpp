#include <algorithm>
#include <cstring>
#include <list>
#include <unordered_map>

#include "KXFile.h"

namespace kxd {

namespace {

// A source where every read is a request that costs a round trip (a server,
// an object behind an interpreter), cached in blocks so that the many small
// reads of page headers and block slices turn into few large requests.
//
// Which blocks a request fetches:
// - the blocks the read needs that the cache lacks, as runs of consecutive
//   blocks; runs less than kJoin apart are one request, the blocks between
//   fetched too (a request costs more than the bytes of a short gap);
// - a run that starts at or just after where a recent request ended (within
//   kJoin) continues that request: it starts where it ended and asks for
//   four times as much as it did, up to kMaxRequest, so reading on through
//   a stream's pages in file order takes requests of a megabyte and more.
//   The cache holds four times kMaxRequest, so the blocks a request brought
//   in ahead of the reading stay while the next one comes in. A few such
//   places are followed at once: reading one channel walks its data pages
//   and its block records side by side;
// - any other run is just what the read needs, so pages scattered over the
//   file cost what they hold.
// A read of kMaxRequest or more goes to the source directly.
constexpr int kBlockBits = 14;
constexpr size_t kBlock = size_t(1) << kBlockBits;
constexpr size_t kBlocks = 1024;  // 16 MiB
constexpr size_t kMaxRequest = size_t(1) << 22;
constexpr int64_t kJoin = int64_t(1) << 16;
constexpr size_t kPlaces = 4;

// Cache key: the block number (position >> kBlockBits); a block holds the
// source's bytes of its span as they were when fetched, fewer only at the
// source's end. Blocks are dropped least recently used first. The places
// where requests ended only choose what to fetch, never what a read gives.
class CRemoteFile final : public CReadOnlyFile {
public:
    CRemoteFile(std::unique_ptr<CReadOnlyFile> raw, std::vector<uint8_t> head, std::vector<uint8_t> tail)
        : CReadOnlyFile(raw->Size()),
          raw_(std::move(raw)),
          // Not written ahead: only the blocks used take memory.
          memory_(std::make_unique_for_overwrite<uint8_t[]>(kBlocks * kBlock)) {
        // The bytes the source read while it was opened are the first request's.
        const size_t whole = std::min(head.size(), kBlocks / 2 * kBlock);
        for (size_t at = 0; at < whole; at += kBlock) {
            const size_t n = std::min(kBlock, whole - at);
            if (n < kBlock && int64_t(whole) < Size()) break;
            std::memcpy(Insert(int64_t(at >> kBlockBits), n), head.data() + at, n);
        }
        if (whole > 0) Ended(int64_t(whole), whole);
        // The tail ends at the source's end; its first block may start
        // inside one, whose bytes then are not all there: left out.
        const int64_t tailAt = Size() - int64_t(tail.size());
        for (int64_t at = (tailAt + int64_t(kBlock) - 1) & ~int64_t(kBlock - 1); at < Size() && tailAt >= 0; at += int64_t(kBlock)) {
            const size_t n = size_t(std::min<int64_t>(int64_t(kBlock), Size() - at));
            if (Held(at >> kBlockBits) || free_ >= kBlocks) break;
            std::memcpy(Insert(at >> kBlockBits, n), tail.data() + (at - tailAt), n);
        }
    }

    size_t ReadAt(int64_t pos, void* buffer, size_t count) const override {
        count = Clip(pos, count);
        if (count == 0) return 0;
        auto* out = static_cast<uint8_t*>(buffer);
        if (count >= kMaxRequest) return raw_->ReadAt(pos, out, count);
        const Extent extent{pos, count};
        Fetch(&extent, 1);
        return Copy(pos, out, count);
    }

    size_t Gather(const Extent* extents, size_t n, uint8_t* out) const override {
        // More than half the cache could push out its own first blocks.
        uint64_t total = 0;
        for (size_t i = 0; i < n; ++i) total += extents[i].count;
        if (total > kBlocks / 2 * kBlock) return CReadOnlyFile::Gather(extents, n, out);
        Fetch(extents, n);
        size_t done = 0;
        for (size_t i = 0; i < n; ++i) {
            const size_t want = Clip(extents[i].pos, extents[i].count);
            const size_t got = want == 0 ? 0 : Copy(extents[i].pos, out + done, want);
            done += got;
            if (got != extents[i].count) break;
        }
        return done;
    }

    size_t ReadInto(int64_t pos, const Buffer* buffers, size_t n) const override {
        size_t total = 0;
        for (size_t i = 0; i < n; ++i) total += buffers[i].count;
        const Extent extent{pos, Clip(pos, total)};
        if (extent.count < kMaxRequest) Fetch(&extent, 1);
        return CReadOnlyFile::ReadInto(pos, buffers, n);
    }

private:
    struct Slot {
        int64_t block = -1;
        size_t size = 0;  // bytes held; kBlock but at the source's end
        std::list<size_t>::iterator age;
    };

    // Copies what the cache holds of [pos, pos + count); stops at the first
    // byte it lacks (the source ended there).
    size_t Copy(int64_t pos, uint8_t* out, size_t count) const {
        size_t done = 0;
        while (done < count) {
            const int64_t at = pos + int64_t(done);
            const auto found = index_.find(at >> kBlockBits);
            if (found == index_.end()) break;
            Slot& slot = slots_[found->second];
            Touch(found->second);
            const size_t offset = size_t(at & int64_t(kBlock - 1));
            if (offset >= slot.size) break;
            const size_t n = std::min(count - done, slot.size - offset);
            std::memcpy(out + done, memory_.get() + found->second * kBlock + offset, n);
            done += n;
        }
        return done;
    }

    bool Held(int64_t block) const { return index_.count(block) != 0; }

    // Brings in every block the extents need that the cache lacks. The
    // extents are at most half the cache, and what one call fetches beyond
    // them a quarter, so nothing it needs is pushed out before it is copied.
    void Fetch(const Extent* extents, size_t n) const {
        const int64_t lastBlock = (Size() - 1) >> kBlockBits;
        runs_.clear();
        int64_t needed = 0;
        for (size_t i = 0; i < n; ++i) {
            const size_t count = Clip(extents[i].pos, extents[i].count);
            if (count == 0) continue;
            const int64_t first = extents[i].pos >> kBlockBits;
            const int64_t last = (extents[i].pos + int64_t(count) - 1) >> kBlockBits;
            for (int64_t b = first; b <= last; ++b) {
                if (const auto held = index_.find(b); held != index_.end()) {
                    Touch(held->second);
                    continue;
                }
                if (!runs_.empty() && b >= runs_.back().first && b < runs_.back().second) continue;
                if (!runs_.empty() && b >= runs_.back().second &&
                    (b - runs_.back().second) * int64_t(kBlock) <= kJoin) {
                    needed += b + 1 - runs_.back().second;
                    runs_.back().second = b + 1;
                } else {
                    runs_.push_back({b, b + 1});
                    ++needed;
                }
            }
        }
        int64_t spare = std::max<int64_t>(0, int64_t(kBlocks / 4) - needed);
        for (auto [first, end] : runs_) {
            // A run that goes on from where a request ended goes on with it.
            const int64_t startPos = first * int64_t(kBlock);
            size_t place = kPlaces;
            for (size_t p = 0; p < places_.size(); ++p)
                if (places_[p].end <= startPos + int64_t(kBlock) && startPos - places_[p].end <= kJoin) place = p;
            if (place != kPlaces) {
                const int64_t from = std::max<int64_t>(places_[place].end >> kBlockBits, 0);
                const int64_t grow = int64_t((std::min(kMaxRequest, 4 * places_[place].size) + kBlock - 1) / kBlock);
                const int64_t length = end - first;
                first = std::min(first, from);
                end = std::max(end, std::min(first + grow, end + spare));
                spare -= std::max<int64_t>(0, end - first - length);
            }
            end = std::min(end, lastBlock + 1);
            // Blocks already held at the ends are not asked for again.
            while (first < end && Held(first)) ++first;
            while (end > first && Held(end - 1)) --end;
            if (first < end) Request(first, end, place);
        }
    }

    // One request for blocks [first, end), received straight into the slots
    // of the blocks it brings (blocks already held into a scratch block).
    // They are known to the cache only once the request has succeeded, so a
    // source that fails (throws) leaves no block of it.
    void Request(int64_t first, int64_t end, size_t place) const {
        const int64_t pos = first * int64_t(kBlock);
        buffers_.clear();
        taken_.clear();
        for (int64_t b = first; b < end; ++b) {
            const size_t n = size_t(std::min<int64_t>(int64_t(kBlock), Size() - b * int64_t(kBlock)));
            if (Held(b)) {
                buffers_.push_back({sink_.get(), n});
                continue;
            }
            const size_t slot = Take();
            taken_.push_back({b, slot});
            buffers_.push_back({memory_.get() + slot * kBlock, n});
        }
        size_t got = 0;
        try {
            got = raw_->ReadInto(pos, buffers_.data(), buffers_.size());
        } catch (...) {
            for (const auto& [block, slot] : taken_) ages_.splice(ages_.end(), ages_, slots_[slot].age);
            throw;
        }
        for (const auto& [block, slot] : taken_) {
            const int64_t at = (block - first) * int64_t(kBlock);
            // A block short of its bytes where the source ended early is
            // kept with what arrived, so the read delivers that much.
            const size_t n = size_t(std::clamp<int64_t>(int64_t(got) - at, 0, int64_t(kBlock)));
            if (n == 0) {
                ages_.splice(ages_.end(), ages_, slots_[slot].age);
                continue;
            }
            slots_[slot].block = block;
            slots_[slot].size = n;
            index_[block] = slot;
        }
        if (place != kPlaces) places_.erase(places_.begin() + std::ptrdiff_t(place));
        Ended(pos + int64_t(got), got);
    }

    // A slot for a block, at the front of the ages: a fresh one, else the
    // least recently used one, which the cache forgets.
    size_t Take() const {
        size_t s;
        if (free_ < kBlocks) {
            s = free_++;
            ages_.push_front(s);
            slots_[s].age = ages_.begin();
        } else {
            s = ages_.back();
            if (slots_[s].block >= 0) index_.erase(slots_[s].block);
            Touch(s);
        }
        slots_[s].block = -1;
        slots_[s].size = 0;
        return s;
    }

    void Ended(int64_t end, size_t size) const {
        if (places_.size() == kPlaces) places_.erase(places_.begin());
        places_.push_back({end, std::max(size, kBlock)});
    }

    uint8_t* Insert(int64_t block, size_t size) const {
        const size_t s = Take();
        slots_[s].block = block;
        slots_[s].size = size;
        index_[block] = s;
        return memory_.get() + s * kBlock;
    }

    void Touch(size_t s) const { ages_.splice(ages_.begin(), ages_, slots_[s].age); }

    struct Place {
        int64_t end;  // where a request ended
        size_t size;  // what it asked for
    };

    std::unique_ptr<CReadOnlyFile> raw_;
    std::unique_ptr<uint8_t[]> memory_;
    mutable Slot slots_[kBlocks];
    mutable std::list<size_t> ages_;  // slots, most recently used first
    mutable size_t free_ = 0;         // slots never used: free_ .. kBlocks - 1
    mutable std::unordered_map<int64_t, size_t> index_;
    mutable std::vector<Place> places_;
    mutable std::vector<std::pair<int64_t, int64_t>> runs_;
    mutable std::vector<Buffer> buffers_;
    mutable std::vector<std::pair<int64_t, size_t>> taken_;  // block, slot
    std::unique_ptr<uint8_t[]> sink_ = std::make_unique_for_overwrite<uint8_t[]>(kBlock);
};

}  // namespace

std::unique_ptr<CReadOnlyFile> CReadOnlyFile::Remote(std::unique_ptr<CReadOnlyFile> raw, std::vector<uint8_t> head,
                                                     std::vector<uint8_t> tail) {
    return std::make_unique<CRemoteFile>(std::move(raw), std::move(head), std::move(tail));
}

}  // namespace kxd
