/*
 * Finds child elements by name and turns their first text into numbers, flags, colors and strings.
 * The readers take a CChildSource, so the same call works on a plain element or on a CChildLookup
 * built once for many reads. Numeric, flag and color readers go through ValueView, which avoids a
 * copy unless the text holds a reference, and then parse the view; parsing does not depend on the
 * locale. A text that is present but not a number yields 0, not the fallback.
 */
#include "KXSetupValues.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace kxd {

namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Upper(a[i]) != Upper(b[i])) return false;
    return true;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool NameIs(const CXmlElement* element, std::string_view name) { return DecodesTo(element->name(), name); }

bool NameIsNoCase(const CXmlElement* element, std::string_view name) { return DecodesTo(element->name(), name, true); }

const CXmlElement* FindChildNoCase(const CXmlElement* parent, std::string_view name) {
    if (parent == nullptr) return nullptr;
    for (const CXmlElement* child : parent->children())
        if (NameIsNoCase(child, name)) return child;
    return nullptr;
}

// Length and uppercased first letter choose the chain, so "Name" and "NAME" meet in one: 4 * 31 +
// 78 = 202, which modulo 64 is bucket 10.
size_t CChildLookup::Bucket(size_t length, char first) { return (length * 31 + uint8_t(AsciiUpper(first))) % kBuckets; }

CChildLookup::CChildLookup(const CXmlElement* parent) : parent_(parent) {
    head_.fill(-1);
    if (parent == nullptr) return;
    const size_t count = parent->children().size();
    constexpr int32_t kEscaped = -2;
    if (count <= fewNext_.size()) {
        // next_ may point into this object's own array, which is why the class cannot be copied.
        next_ = fewNext_.data();
    } else {
        manyNext_.resize(count);
        next_ = manyNext_.data();
    }
    std::fill_n(next_, count, -1);
    for (size_t i = 0; i < count; ++i) {
        // A name with a reference can decode to another length or first letter, so its bucket
        // would be wrong. Such children are kept in a list of their own and compared on each
        // lookup that could still be answered by them.
        if (!HoldsReference(parent->children()[i]->name())) continue;
        escaped_.push_back(int32_t(i));
        next_[i] = kEscaped;
    }
    // Backwards, so that each chain runs in document order.
    for (size_t i = count; i-- > 0;) {
        const std::string_view name = parent->children()[i]->name();
        // An empty name matches only an empty one, which is looked up the plain way.
        if (next_[i] == kEscaped || name.empty()) continue;
        const size_t b = Bucket(name.size(), name[0]);
        next_[i] = head_[b];
        head_[b] = int32_t(i);
    }
}

const CXmlElement* CChildLookup::Find(std::string_view name) const {
    if (parent_ == nullptr) return nullptr;
    if (name.empty()) return FindChildNoCase(parent_, name);
    int32_t found = -1;
    for (int32_t i = head_[Bucket(name.size(), name[0])]; i >= 0; i = next_[i]) {
        if (DecodesTo(parent_->children()[size_t(i)]->name(), name, true)) {
            found = i;
            break;
        }
    }
    // An escaped child wins only if it stands earlier in the document than the chain's match. With
    // a match at 5, the escaped child 3 is still tried, while 7 ends the loop; this keeps the
    // result the same as FindChildNoCase.
    for (const int32_t i : escaped_) {
        if (found >= 0 && i > found) break;
        if (DecodesTo(parent_->children()[size_t(i)]->name(), name, true)) return parent_->children()[size_t(i)];
    }
    return found >= 0 ? parent_->children()[size_t(found)] : nullptr;
}

bool ValueText(CChildSource parent, std::string_view name, std::string& text) {
    const CXmlElement* child = parent.Find(name);
    if (child == nullptr || child->texts().empty()) return false;
    text = GetText(child->texts().front(), false);
    return true;
}

namespace {

// ValueText for the readers that parse the text: a text without a reference
// is its own decoding, so it is parsed where it lies; only one with a
// reference is decoded into storage.
bool ValueView(CChildSource parent, std::string_view name, std::string& storage, std::string_view& text) {
    const CXmlElement* child = parent.Find(name);
    if (child == nullptr || child->texts().empty()) return false;
    text = child->texts().front().text;
    // After decoding, text points into storage, otherwise into the document's own text, so the
    // caller must keep storage alive as long as it uses text.
    if (HoldsReference(text)) text = storage = DecodeXmlText(text);
    return true;
}

}  // namespace

int64_t ParseInt64(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Saturates instead of overflowing.
    uint64_t magnitude = 0;
    // The negative side reaches one further, so that the smallest int64_t can be read exactly.
    const uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1 : uint64_t(std::numeric_limits<int64_t>::max());
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        const uint64_t digit = uint64_t(text[i] - '0');
        // The test is made before multiplying, so the product cannot wrap. Once magnitude is at
        // the limit, each further digit leaves it there.
        magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
    }
    // Negating in unsigned arithmetic also works for 2^63, which has no positive int64_t.
    return negative ? int64_t(0 - magnitude) : int64_t(magnitude);
}

double ParseDouble(std::string_view text) {
    // Decimal point always ".", whatever the locale: the longest prefix of the
    // form [sign] digits [. digits] [e [sign] digits], after white space.
    size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) ++i;
    const size_t start = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t digits = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        for (; i < text.size() && IsDigit(text[i]); ++i) ++digits;
    }
    // Without a digit there is no number: "-", "." and "abc" all give 0.
    if (digits == 0) return 0.0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        // The exponent is taken only if a digit follows it, so "2e" and "2e+" read as 2.
        if (j < text.size() && IsDigit(text[j])) {
            for (; j < text.size() && IsDigit(text[j]); ++j) {}
            i = j;
        }
    }
    std::string number(text.substr(start, i - start));
    const bool negative = number[0] == '-';
    // from_chars accepts no leading "+", so the sign is removed here and applied to the result,
    // which also gives negative infinity and negative zero.
    if (number[0] == '+' || number[0] == '-') number.erase(0, 1);
    double value = 0.0;
    const auto result = std::from_chars(number.data(), number.data() + number.size(), value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        // Too large becomes infinite, too small zero.
        const size_t e = number.find_first_of("eE");
        // The sign of the exponent tells the two cases apart: "1e-400" gives 0 and "1e400"
        // infinity.
        const bool tiny = e != std::string::npos && number.find('-', e) != std::string::npos;
        value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    }
    return negative ? -value : value;
}

int32_t ReadInt(CChildSource parent, std::string_view name, int32_t fallback) {
    std::string storage;
    std::string_view text;
    if (!ValueView(parent, name, storage, text)) return fallback;
    // Values beyond 32 bits keep their low 32 bits: 4294967295 becomes -1.
    return int32_t(uint32_t(uint64_t(ParseInt64(text))));
}

int64_t ReadInt64(CChildSource parent, std::string_view name, int64_t fallback) {
    std::string storage;
    std::string_view text;
    return ValueView(parent, name, storage, text) ? ParseInt64(text) : fallback;
}

double ReadDouble(CChildSource parent, std::string_view name, double fallback) {
    std::string storage;
    std::string_view text;
    return ValueView(parent, name, storage, text) ? ParseDouble(text) : fallback;
}

bool ReadBool(CChildSource parent, std::string_view name, bool fallback) {
    std::string storage;
    std::string_view text;
    if (!ValueView(parent, name, storage, text)) return fallback;
    // Any text other than "true" in some mix of case is false, "1" included; the fallback serves
    // only when there is no text.
    return EqualNoCase(text, "TRUE");
}

std::string ReadString(CChildSource parent, std::string_view name, std::string_view fallback) {
    const CXmlElement* child = parent.Find(name);
    if (child == nullptr) return std::string(fallback);
    if (child->texts().empty()) return std::string();
    return GetText(child->texts().front(), false);
}

uint32_t ReadColor(CChildSource parent, std::string_view name) {
    std::string storage;
    std::string_view text;
    if (!ValueView(parent, name, storage, text)) return 0;
    if (text.size() == 7 && text[0] == '#') {
        uint32_t value = 0;
        // The loop includes the "#", which counts as a zero digit and is harmless in front:
        // "#0000FF" gives 255. Other characters that are not hexadecimal count as zero too.
        for (char c : text) {
            uint32_t nibble = 0;
            if (c >= '0' && c <= '9') nibble = uint32_t(c - '0');
            else if (c >= 'A' && c <= 'F') nibble = uint32_t(c - 'A' + 10);
            else if (c >= 'a' && c <= 'f') nibble = uint32_t(c - 'a' + 10);
            value = (value << 4) + nibble;
        }
        return value;
    }
    // Other texts are read as a decimal number, and a negative one keeps its bit pattern: -1 gives
    // 0xFFFFFFFF.
    return uint32_t(int32_t(uint32_t(uint64_t(ParseInt64(text)))));
}

size_t FoldLatin1(std::string_view source, char* out) {
    size_t o = 0;
    for (size_t i = 0; i < source.size(); ++i) {
        const uint8_t b = uint8_t(source[i]);
        // The bytes C3 A4 give (195 - 2) * 64 + 164 = 12516, which modulo 256 is E4. A high byte
        // at the end or before a NUL is copied as it is, so the NUL is not swallowed. Writing
        // never overtakes reading, so out may be the source's own buffer, as in ToLatin1.
        if (b >= 128 && i + 1 < source.size() && source[i + 1] != '\0') {
            out[o++] = char(uint8_t((b - 2) * 64 + uint8_t(source[i + 1])));
            ++i;
        } else {
            out[o++] = source[i];
        }
    }
    return o;
}

void ToLatin1(std::string& text) { text.resize(FoldLatin1(text, text.data())); }


}  // namespace kxd
