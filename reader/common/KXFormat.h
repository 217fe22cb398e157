#pragma once

#include <charconv>
#include <string>

namespace kxd {

// The text "%.<decimals>f" gives in the C locale, whatever locale the process
// runs in: the decimal point is always ".".
inline std::string FormatFixed(double value, int decimals) {
    // 309 integer digits, the point, the decimals and a sign fit.
    std::string text(size_t(decimals) + 330, '\0');
    const auto result = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, decimals);
    text.resize(size_t(result.ptr - text.data()));
    return text;
}

}  // namespace kxd
