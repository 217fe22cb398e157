/*
 * Serves reads and seeks from a string it owns and refuses writes with -1. The position stays
 * between 0 and the length, because Seek raises beyond that, and Read relies on it.
 */
#pragma once
// A stream over bytes in memory, for feeding the readers without a file.

#include <algorithm>
#include <cstring>
#include <string>

#include "common/KXRaise.h"
#include "container/KXStream.h"

namespace kxdtest {

class MemoryStream final : public kxd::CStream {
public:
    explicit MemoryStream(std::string bytes) : bytes_(std::move(bytes)) {}

    int64_t Seek(int64_t offset, int32_t origin) override {
        const int64_t base = origin == 0 ? 0 : origin == 1 ? position_ : int64_t(bytes_.size());
        if (origin < 0 || origin > 2) return -1;
        const int64_t target = base + offset;
        if (target < 0 || target > int64_t(bytes_.size())) kxd::Raise(kxError, "memory stream: position " + std::to_string(target) + " outside the bytes");
        return position_ = target;
    }
    int32_t Write(const void*, int32_t) override { return -1; }
    int32_t Read(void* buffer, int32_t count) override {
        if (count <= 0) return count;
        // A short read still copies what is left and moves the position to the end, but returns
        // -1: with 3 bytes left, asking for 8 copies 3.
        const size_t n = std::min(size_t(count), bytes_.size() - size_t(position_));
        std::memcpy(buffer, bytes_.data() + position_, n);
        position_ += int64_t(n);
        return n == size_t(count) ? count : -1;
    }

private:
    std::string bytes_;
    int64_t position_ = 0;
};

}  // namespace kxdtest
