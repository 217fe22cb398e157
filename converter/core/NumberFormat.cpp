#include "NumberFormat.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace kxconv {

const char detail::kPairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

namespace {

using detail::kPairs;

// 10^0 .. 10^19: every power a 64-bit count of digits can need.
constexpr uint64_t kPowers[] = {1u,
                                10u,
                                100u,
                                1000u,
                                10000u,
                                100000u,
                                1000000u,
                                10000000u,
                                100000000u,
                                1000000000u,
                                10000000000u,
                                100000000000u,
                                1000000000000u,
                                10000000000000u,
                                100000000000000u,
                                1000000000000000u,
                                10000000000000000u,
                                100000000000000000u,
                                1000000000000000000u,
                                10000000000000000000u};

// Decimal digits of n (n >= 10): the bit length gives log10 within one.
int CountDigits(uint64_t n) {
    const int guess = ((64 - std::countl_zero(n)) * 1233) >> 12;
    return guess + (n >= kPowers[guess] ? 1 : 0);
}

// Exactly count digits of n (below 10^count), with leading zeros.
void WriteFixedDigits(char* out, uint64_t n, int count) {
    for (int i = count; i >= 2; i -= 2) {
        std::memcpy(out + i - 2, kPairs + 2 * (n % 100), 2);
        n /= 100;
    }
    if (count % 2 != 0) out[0] = char('0' + n);
}

}  // namespace

// Written in place from the back, two digits at a time: measured values are
// mostly short, so one or two digits take no loop at all.
char* detail::WriteDigits(char* out, uint64_t n) {
    if (n < 10) {
        *out = char('0' + n);
        return out + 1;
    }
    if (n < 100) {
        std::memcpy(out, kPairs + 2 * n, 2);
        return out + 2;
    }
    char* const end = out + CountDigits(n);
    char* p = end;
    while (n >= 100) {
        p -= 2;
        std::memcpy(p, kPairs + 2 * (n % 100), 2);
        n /= 100;
    }
    if (n >= 10) std::memcpy(p - 2, kPairs + 2 * n, 2);
    else p[-1] = char('0' + n);
    return end;
}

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
        uint64_t units = 0;  // value * 10^decimals, rounded
        bool fits = true;
        if (shift < 64) {
            // Values from about 0.0005 up.
            fits = detail::ScaledUnits(mantissa, shift, kPowers[decimals], units);
        } else if (shift < 120) {  // else far below half a unit
            // The product's high word holds the whole units; what lies below
            // the shift is compared with half a unit word by word.
            uint64_t high, low;
            detail::Multiply(mantissa, kPowers[decimals], high, low);
            const int down = shift - 64;  // 0 to 55
            units = high >> down;
            fits = units < (uint64_t(1) << 63);
            const uint64_t restHigh = high & ((uint64_t(1) << down) - 1);
            const uint64_t halfHigh = down == 0 ? 0 : uint64_t(1) << (down - 1);
            const uint64_t halfLow = down == 0 ? uint64_t(1) << 63 : 0;
            const bool above = restHigh != halfHigh ? restHigh > halfHigh : low > halfLow;
            const bool exactlyHalf = restHigh == halfHigh && low == halfLow;
            if (above || (exactlyHalf && (units & 1) != 0)) ++units;
        }
        if (fits) {
            if (negative) *out++ = '-';
            // The exports' four and six decimals divide by constants, which
            // compile to multiplications.
            switch (decimals) {
            case 4: return detail::WriteUnits<4>(out, units, separator);
            case 6: return detail::WriteUnits<6>(out, units, separator);
            default: break;
            }
            out = detail::WriteDigits(out, units / kPowers[decimals]);
            if (decimals > 0) {
                *out++ = separator;
                WriteFixedDigits(out, units % kPowers[decimals], decimals);
                out += decimals;
            }
            return out;
        }
    }
    const auto result = std::to_chars(out, out + kLongestNumber, value, std::chars_format::fixed, decimals);
    if (separator != '.')
        for (char* p = out; p != result.ptr; ++p)
            if (*p == '.') *p = separator;
    return result.ptr;
}

}  // namespace kxconv
