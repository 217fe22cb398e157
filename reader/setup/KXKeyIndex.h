#pragma once
// Indexes 0, 1, 2, ... by a text key, several under one key, in one flat
// table: a setup of tens of thousands of channels is indexed with a few
// allocations. The slots hold only hash bits and an index (8 bytes), so the
// table of 50,000 keys stays within the processor's second-level cache;
// everything else is kept by index and read in the order keys were added.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kxd {

class CKeyIndex {
public:
    // Room for count indexes without growing.
    void Reserve(size_t count);
    // Adds the next index (0 for the first call) under key; true when no
    // index had that key yet.
    bool Add(std::string_view key);
    // The n-th index added under key (from 0), or -1.
    int32_t Find(std::string_view key, size_t n = 0) const;
    size_t Size() const { return next_.size(); }
    void Clear() { *this = CKeyIndex(); }

private:
    struct Slot {
        uint32_t hash = 0;  // low bits of the key's hash
        int32_t first = -1;  // the key's first index; -1: empty
    };
    std::string_view Key(int32_t index) const {
        const size_t begin = index == 0 ? 0 : keyEnds_[size_t(index) - 1];
        return std::string_view(keys_).substr(begin, keyEnds_[size_t(index)] - begin);
    }
    size_t Locate(std::string_view key, size_t hash) const;
    void Resize(size_t slots);

    std::vector<Slot> slots_;  // a power of two, at most half full
    // By index: the next index with its key (-1: none), and for a key's
    // first index the last one with it.
    std::vector<int32_t> next_;
    std::vector<int32_t> last_;
    std::string keys_;  // every index's key, one after the other
    std::vector<size_t> keyEnds_;
};

}  // namespace kxd
