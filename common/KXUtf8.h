#pragma once
// One character of the Basic Multilingual Plane as UTF-8: what the library's
// texts become wherever they are shown or written as Unicode.

#include <string>

namespace kxd {

// c below 0x10000 and no surrogate.
inline void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

}  // namespace kxd
