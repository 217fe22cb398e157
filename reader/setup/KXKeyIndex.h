#pragma once
// Indexes 0, 1, 2, ... by a text key, several under one key, in one flat
// table: a setup of tens of thousands of channels is indexed with a few
// allocations, and a lookup reads one slot array instead of a chain of nodes
// spread over the heap.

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
        uint32_t key = 0;   // which distinct key: its bytes end at keyEnds_[key] in keys_
        int32_t first = -1;  // -1: empty
        int32_t last = -1;
    };
    std::string_view Key(uint32_t key) const {
        const size_t begin = key == 0 ? 0 : keyEnds_[key - 1];
        return std::string_view(keys_).substr(begin, keyEnds_[key] - begin);
    }
    size_t Locate(std::string_view key, size_t hash) const;
    void Resize(size_t slots);

    std::vector<Slot> slots_;  // a power of two, at most half full
    std::vector<int32_t> next_;  // by index: the next index with its key, or -1
    std::string keys_;
    std::vector<size_t> keyEnds_;
};

}  // namespace kxd
