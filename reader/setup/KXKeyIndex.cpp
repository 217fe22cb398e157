/*
 * Maps text keys to the running indexes under which they were added, using open addressing with
 * linear probing. Add and Find both go through Locate, which yields either the key's slot or the
 * empty slot that ends its probe run. Further indexes under a key take no slot but are chained
 * through next_.
 */
#include "KXKeyIndex.h"

#include <functional>

namespace kxd {

namespace {

size_t SlotsFor(size_t count) {
    // Half the slots at least stay empty, which is what ends the probe loop in Locate: 9 keys need
    // 32 slots.
    size_t slots = 16;
    while (slots < count * 2) slots *= 2;
    return slots;
}

}  // namespace

void CKeyIndex::Reserve(size_t count) {
    next_.reserve(count);
    last_.reserve(count);
    keyEnds_.reserve(count);
    if (slots_.size() < SlotsFor(count)) Resize(SlotsFor(count));
}

// The slot holding key, or the empty slot where it would go.
size_t CKeyIndex::Locate(std::string_view key, size_t hash) const {
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& s = slots_[i];
        if (s.first < 0) return i;
        if (s.hash == uint32_t(hash) && Key(s.first) == key) return i;
    }
}

void CKeyIndex::Resize(size_t slots) {
    std::vector<Slot> old(slots);
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    for (const Slot& s : old) {
        if (s.first < 0) continue;
        // The stored bits place it: the table never has more than 2^32 slots.
        size_t i = s.hash & mask;
        while (slots_[i].first >= 0) i = (i + 1) & mask;
        slots_[i] = s;
    }
}

bool CKeyIndex::Add(std::string_view key) {
    // Growing comes before Locate, which needs a non-empty table and whose slot a resize would
    // move. The first key makes 32 slots, the 17th 128.
    if (slots_.size() < SlotsFor(next_.size() + 1)) Resize(SlotsFor(next_.size() + 1) * 2);
    const size_t hash = std::hash<std::string_view>()(key);
    const int32_t index = int32_t(next_.size());
    Slot& s = slots_[Locate(key, hash)];
    next_.push_back(-1);
    last_.push_back(index);
    keys_ += key;
    keyEnds_.push_back(keys_.size());
    if (s.first >= 0) {
        // last_ makes appending constant time: a key added as 0, 3 and 5 has next_[0] = 3,
        // next_[3] = 5 and last_[0] = 5.
        int32_t& last = last_[size_t(s.first)];
        next_[size_t(last)] = index;
        last = index;
        return false;
    }
    s = {uint32_t(hash), index};
    return true;
}

int32_t CKeyIndex::Find(std::string_view key, size_t n) const {
    if (slots_.empty()) return -1;
    int32_t index = slots_[Locate(key, std::hash<std::string_view>()(key))].first;
    for (; index >= 0 && n > 0; --n) index = next_[size_t(index)];
    return index;
}

}  // namespace kxd
