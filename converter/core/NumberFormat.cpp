#include "NumberFormat.h"

#include <charconv>
#include <cstdint>
#include <cstring>

namespace kxconv {

namespace {

constexpr uint64_t kPowers[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};

char* WriteDigits(char* out, uint64_t n) {
    char digits[20];
    int count = 0;
    do {
        digits[count++] = char('0' + n % 10);
        n /= 10;
    } while (n != 0);
    while (count > 0) *out++ = digits[--count];
    return out;
}

}  // namespace

TFormatSettings& FormatSettings() {
    static TFormatSettings settings;
    return settings;
}

char* FormatFixedTo(char* out, double value, int decimals, char separator) {
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    const bool negative = (bits >> 63) != 0;
    const int exponent = int((bits >> 52) & 0x7FF);
    uint64_t mantissa = bits & ((uint64_t(1) << 52) - 1);
    // Fast path: finite values below 2^53, where value * 10^decimals is formed
    // exactly in 128 bits and rounded half to even by hand.
    if (exponent < 1075 && decimals >= 0 && decimals <= 9) {
        int shift;  // value = mantissa / 2^shift
        if (exponent == 0) {
            shift = 1074;
        } else {
            mantissa |= uint64_t(1) << 52;
            shift = 1075 - exponent;
        }
        const unsigned __int128 scaled = (unsigned __int128)mantissa * kPowers[decimals];
        uint64_t units = 0;  // value * 10^decimals, rounded
        bool fits = true;
        if (shift < 120) {  // else far below half a unit
            const unsigned __int128 whole = scaled >> shift;
            fits = whole < ((unsigned __int128)1 << 63);
            units = uint64_t(whole);
            const unsigned __int128 rest = scaled - (whole << shift);
            const unsigned __int128 half = (unsigned __int128)1 << (shift - 1);
            if (rest > half || (rest == half && (units & 1) != 0)) ++units;
        }
        if (fits) {
        if (negative) *out++ = '-';
        out = WriteDigits(out, units / kPowers[decimals]);
        if (decimals > 0) {
            *out++ = separator;
            uint64_t fraction = units % kPowers[decimals];
            for (int i = decimals - 1; i >= 0; --i) {
                out[i] = char('0' + fraction % 10);
                fraction /= 10;
            }
            out += decimals;
        }
        return out;
        }
    }
    const auto result = std::to_chars(out, out + 340, value, std::chars_format::fixed, decimals);
    if (separator != '.')
        for (char* p = out; p != result.ptr; ++p)
            if (*p == '.') *p = separator;
    return result.ptr;
}

}  // namespace kxconv
