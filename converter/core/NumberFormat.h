#pragma once
// Number formatting with the program-wide decimal separator: the converter
// writes numbers in ASCII with a chosen separator and no thousands separators,
// whatever the process locale.

#include <cstdint>
#include <cstring>
#include <string>

namespace kxconv {

struct TFormatSettings {
    char DecimalSeparator = '.';
};

// The program-wide settings (chosen at an export, used by all later formatting).
TFormatSettings& FormatSettings();

// The most characters FormatFixedTo writes.
constexpr size_t kLongestNumber = 340;

// Writes "%.<decimals>f" of value (decimals 0 to 9) with the given decimal
// separator at out, which must have room for kLongestNumber characters;
// returns the end.
// The bytes are those printf gives in the C locale: the exact binary value
// rounded half to even.
char* FormatFixedTo(char* out, double value, int decimals, char separator);

namespace detail {

extern const char kPairs[201];  // "00" to "99": digits are written two at a time
// The decimal digits of n; returns the end.
char* WriteDigits(char* out, uint64_t n);

// units / 10^D, the separator, then the D digits of units % 10^D: the
// fraction as independent pairs, no chain of divisions, each division by a
// constant (a multiplication).
template <int D>
inline char* WriteUnits(char* out, uint64_t units, char separator) {
    static_assert(D == 4 || D == 6);
    constexpr uint64_t kScale = D == 4 ? 10000 : 1000000;
    const uint64_t integer = units / kScale;
    if (integer < 10) *out++ = char('0' + integer);
    else out = WriteDigits(out, integer);
    *out++ = separator;
    const uint32_t f = uint32_t(units % kScale);
    if constexpr (D == 6) {
        const uint32_t low = f % 10000;
        std::memcpy(out, kPairs + 2 * (f / 10000), 2);
        std::memcpy(out + 2, kPairs + 2 * (low / 100), 2);
        std::memcpy(out + 4, kPairs + 2 * (low % 100), 2);
    } else {
        std::memcpy(out, kPairs + 2 * (f / 100), 2);
        std::memcpy(out + 2, kPairs + 2 * (f % 100), 2);
    }
    return out + D;
}

// The exact product a * b as two 64-bit words, from four 32-bit products:
// what a compiler without a 128-bit type (a 32-bit target) can do.
inline void MultiplyWords(uint64_t a, uint64_t b, uint64_t& high, uint64_t& low) {
    const uint64_t aLow = uint32_t(a), aHigh = a >> 32, bLow = uint32_t(b), bHigh = b >> 32;
    const uint64_t ll = aLow * bLow, lh = aLow * bHigh, hl = aHigh * bLow, hh = aHigh * bHigh;
    const uint64_t middle = (ll >> 32) + uint32_t(lh) + uint32_t(hl);  // at most 3 * (2^32 - 1)
    low = (middle << 32) | uint32_t(ll);
    high = hh + (lh >> 32) + (hl >> 32) + (middle >> 32);
}

// a * b exactly: one multiplication where the compiler has 128 bits.
inline void Multiply(uint64_t a, uint64_t b, uint64_t& high, uint64_t& low) {
#if defined(__SIZEOF_INT128__)
    const unsigned __int128 product = (unsigned __int128)a * b;
    low = uint64_t(product);
    high = uint64_t(product >> 64);
#else
    MultiplyWords(a, b, high, low);
#endif
}

// value * scale rounded half to even, for value = mantissa / 2^shift with
// shift from 1 to 63: the product formed exactly in two words, the shift
// splitting them with no 128-bit shift by a variable amount. False when the
// result does not fit in 63 bits.
inline bool ScaledUnits(uint64_t mantissa, int shift, uint64_t scale, uint64_t& units) {
    uint64_t high, low;
    Multiply(mantissa, scale, high, low);
    const uint64_t whole = (high << (64 - shift)) | (low >> shift);
    if ((high >> shift) != 0 || whole >= (uint64_t(1) << 63)) return false;
    const uint64_t rest = low & ((uint64_t(1) << shift) - 1);
    const uint64_t half = uint64_t(1) << (shift - 1);
    units = whole + ((rest > half || (rest == half && (whole & 1) != 0)) ? 1 : 0);
    return true;
}

}  // namespace detail

// FormatFixedTo for the exports' four and six decimals, with the common case
// inline, where a CSV export spends most of its time: finite values from
// about 0.0005 up to 2^53 / 10^D. Every other value goes to FormatFixedTo.
template <int D>
inline char* FormatFixedTo(char* out, double value, char separator) {
    static_assert(D == 4 || D == 6);
    constexpr uint64_t kScale = D == 4 ? 10000 : 1000000;
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    const int shift = 1075 - int((bits >> 52) & 0x7FF);  // value = mantissa / 2^shift
    uint64_t units;
    if (shift >= 1 && shift < 64 &&
        detail::ScaledUnits((bits & ((uint64_t(1) << 52) - 1)) | (uint64_t(1) << 52), shift, kScale, units)) {
        *out = '-';
        out += bits >> 63;
        return detail::WriteUnits<D>(out, units, separator);
    }
    return FormatFixedTo(out, value, D, separator);
}

inline void AppendFixed(std::string& out, double value, int decimals, char separator) {
    char buffer[kLongestNumber];
    out.append(buffer, FormatFixedTo(buffer, value, decimals, separator));
}

inline std::string FormatFixed(double value, int decimals) {
    std::string out;
    AppendFixed(out, value, decimals, FormatSettings().DecimalSeparator);
    return out;
}

}  // namespace kxconv
