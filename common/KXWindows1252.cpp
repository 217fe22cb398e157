#include "KXWindows1252.h"

#include <algorithm>

#include "KXUtf8.h"

namespace kxd {

std::string Windows1252ToUtf8(std::string_view bytes) {
    // 0x80..0x9F are the code page's own (the five it leaves out stay C1
    // controls, as Windows converts them); the rest of the upper half is Latin-1.
    static const char16_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                       0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char b : bytes) {
        if (b == 0) break;
        AppendUtf8(out, b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : b);
    }
    return out;
}

namespace {

// Bytes of the well-formed UTF-8 sequence starting at text[i], 0 for none, -1
// for one that the text ends inside of.
int SequenceAt(std::string_view text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b = byte(i);
    const int n = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    for (int k = 1; k < n; ++k) {
        if (i + size_t(k) >= text.size()) return -1;
        if ((byte(i + size_t(k)) & 0xC0) != 0x80) return 0;
    }
    if (n == 3 && ((b == 0xE0 && byte(i + 1) < 0xA0) || (b == 0xED && byte(i + 1) >= 0xA0))) return 0;  // overlong, surrogate
    if (n == 4 && ((b == 0xF0 && byte(i + 1) < 0x90) || (b == 0xF4 && byte(i + 1) >= 0x90))) return 0;  // overlong, too high
    return n;
}

}  // namespace

std::string TextToUtf8(std::string_view bytes) {
    const std::string_view text = bytes.substr(0, std::min(bytes.size(), bytes.find('\0')));
    bool high = false;
    size_t i = 0;
    while (i < text.size()) {
        const int n = SequenceAt(text, i);
        if (n == 0) return Windows1252ToUtf8(text);
        if (n < 0) break;  // cut off at the end
        high = high || n > 1;
        i += size_t(n);
    }
    return high ? std::string(text.substr(0, i)) : Windows1252ToUtf8(text);
}

}  // namespace kxd
