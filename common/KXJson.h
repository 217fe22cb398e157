#pragma once
// JSON's two leaves as the tools write them: a UTF-8 text quoted and
// escaped, and a number exactly (null for one that is not finite).

#include <cmath>
#include <cstdio>
#include <string>

namespace kxd {

inline std::string Quoted(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04x", c);
                out += esc;
            } else {
                out += char(c);
            }
        }
    }
    return out + "\"";
}

inline std::string Json(double x) {
    if (!std::isfinite(x)) return "null";
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", x);
    return text;
}

}  // namespace kxd
