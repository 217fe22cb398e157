// Escaping and unescaping of stored names and texts.

#include "KXXmlDocument.h"

#include "KXUtf8.h"

namespace kxd {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One UTF-16 code unit as UTF-8. A lone surrogate cannot be written as valid
// UTF-8 and becomes U+FFFD, as the system's own conversion does.
void AppendUnit(std::string& out, uint32_t unit) {
    if (unit == 0) return;
    AppendUtf8(out, unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
}

struct Entity {
    std::string_view name;  // behind the "&", with its ";"
    char byte;
};
constexpr Entity kEntities[] = {{"amp;", '&'}, {"quot;", '"'}, {"apos;", '\''}, {"lt;", '<'}, {"gt;", '>'}};

}  // namespace

std::string DecodeXmlText(std::string_view source) {
    std::string out;
    out.reserve(source.size());
    const size_t n = source.size();
    size_t i = 0;
    while (i < n) {
        const size_t amp = source.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(source.substr(i));
            break;
        }
        out.append(source.substr(i, amp - i));
        i = amp + 1;
        if (i < n && source[i] == '#') {
            // Any number of digits, none included; the value keeps its low 16
            // bits, and the byte that ends the digits (normally ";") goes too.
            size_t j = i + 1;
            uint32_t value = 0;
            if (j < n && (source[j] == 'x' || source[j] == 'X')) {
                for (++j; j < n && HexDigit(source[j]) >= 0; ++j) value = (value * 16 + uint32_t(HexDigit(source[j]))) & 0xFFFF;
            } else {
                for (; j < n && source[j] >= '0' && source[j] <= '9'; ++j) value = (value * 10 + uint32_t(source[j] - '0')) & 0xFFFF;
            }
            AppendUnit(out, value);
            i = j + 1;
            continue;
        }
        bool known = false;
        for (const Entity& e : kEntities) {
            if (source.substr(i, e.name.size()) == e.name) {
                out += e.byte;
                i += e.name.size();
                known = true;
                break;
            }
        }
        // An "&" that starts no reference stands for itself.
        if (!known) out += '&';
    }
    return out;
}

std::string EncodeXmlText(std::string_view source) {
    std::string out;
    out.reserve(EncodedLength(source));
    for (size_t i = 0; i < source.size(); ++i) {
        switch (source[i]) {
        case '&':
            // Character references pass through unchanged.
            out += i + 1 < source.size() && source[i + 1] == '#' ? "&" : "&amp;";
            break;
        case '>': out += "&gt;"; break;
        case '<': out += "&lt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += source[i];
        }
    }
    return out;
}

size_t EncodedLength(std::string_view source) {
    size_t length = 0;
    for (size_t i = 0; i < source.size(); ++i) {
        switch (source[i]) {
        case '&': length += i + 1 < source.size() && source[i + 1] == '#' ? 1 : 5; break;
        case '>':
        case '<': length += 4; break;
        case '"':
        case '\'': length += 6; break;
        default: length += 1;
        }
    }
    return length;
}

std::string GetText(const CXmlText& text, bool raw) { return raw ? std::string(text.text) : DecodeXmlText(text.text); }

}  // namespace kxd
