#pragma once

#include <algorithm>
#include <cstring>
#include <string_view>

namespace kxd {

// Copies at most n - 1 bytes of source (up to its first NUL) to destination,
// zero-fills the rest of the first n - 1 bytes and puts a NUL at n - 1.
// Requires n >= 1 and room for n bytes.
inline void CopyBounded(char* destination, std::string_view source, size_t n) {
    const size_t end = source.find('\0');
    if (end != std::string_view::npos) source = source.substr(0, end);
    const size_t copied = std::min(source.size(), n - 1);
    std::memcpy(destination, source.data(), copied);
    std::memset(destination + copied, 0, n - copied);
}

}  // namespace kxd
