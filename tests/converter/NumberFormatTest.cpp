#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "NumberFormat.h"

using namespace kxconv;

namespace {

std::string Expected(double v, int decimals) {
    char buffer[400];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, decimals);
    return std::string(buffer, r.ptr);
}

// Through the general formatter, and for four and six decimals also through
// the exports' inline one, which must write the same bytes.
std::string Formatted(double v, int decimals, char separator = '.') {
    char buffer[400];
    const std::string general(buffer, FormatFixedTo(buffer, v, decimals, separator));
    if (decimals == 4) {
        EXPECT_EQ(std::string(buffer, FormatFixedTo<4>(buffer, v, separator)), general) << v;
    } else if (decimals == 6) {
        EXPECT_EQ(std::string(buffer, FormatFixedTo<6>(buffer, v, separator)), general) << v;
    }
    return general;
}

}  // namespace

TEST(NumberFormat, SameBytesAsToCharsOnMillionsOfValues) {
    std::mt19937_64 rng(99);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_int_distribution<int> magnitude(-30, 25);
    for (int i = 0; i < 3000000; ++i) {
        double v;
        switch (i % 4) {
        case 0: v = unit(rng) * std::pow(10.0, magnitude(rng)); break;
        case 1: {  // any bit pattern
            uint64_t bits = rng();
            std::memcpy(&v, &bits, 8);
            break;
        }
        case 2: v = double(int64_t(rng() % 2000001) - 1000000) / 8.0; break;   // ties at every precision
        default: v = double(int64_t(rng() % 100000000)) * 1e-6 - 50.0; break;  // typical scaled values
        }
        for (int decimals : {4, 6}) ASSERT_EQ(Formatted(v, decimals), Expected(v, decimals)) << v;
    }
}

TEST(NumberFormat, EdgeValues) {
    const double values[] = {0.0, -0.0, 0.5, 1.5, 2.5, -2.5, 0.125, 0.00005, 0.00015, 1e-320, 9007199254740991.0,
                             9007199254740992.0, 1e300, -1e300, std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), std::nan(""), 4294967295.0, 123456789012.345678};
    for (double v : values)
        for (int d = 0; d <= 9; ++d) EXPECT_EQ(Formatted(v, d), Expected(v, d)) << v << " " << d;
    EXPECT_EQ(Formatted(0.5, 4, ','), "0,5000");
    EXPECT_EQ(Formatted(-1.25, 0, ','), "-1");
}

// The two-word product that 32-bit builds use is the exact product.
TEST(NumberFormat, ProductsInTwoWordsAreExact) {
#if defined(__SIZEOF_INT128__)
    std::mt19937_64 rng(128);
    const uint64_t edges[] = {0, 1, 2, 0xFFFFFFFFu, 0x100000000u, (uint64_t(1) << 52) | 1, (uint64_t(1) << 53) - 1,
                              1000000000u, uint64_t(-1), uint64_t(-1) - 1, uint64_t(1) << 63};
    auto check = [](uint64_t a, uint64_t b) {
        uint64_t high, low;
        detail::MultiplyWords(a, b, high, low);
        const unsigned __int128 wide = (unsigned __int128)a * b;
        ASSERT_EQ(high, uint64_t(wide >> 64)) << a << " * " << b;
        ASSERT_EQ(low, uint64_t(wide)) << a << " * " << b;
    };
    for (uint64_t a : edges)
        for (uint64_t b : edges) check(a, b);
    for (int i = 0; i < 1000000; ++i) check(rng(), i % 2 ? rng() : rng() % 1000000000u);
#else
    GTEST_SKIP() << "no 128-bit type to compare with";
#endif
}

// Values below about 0.0005, whose scaled product needs the second word, at
// every precision.
TEST(NumberFormat, SmallValuesAtEveryPrecision) {
    std::mt19937_64 rng(5);
    for (int i = 0; i < 200000; ++i) {
        // mantissa / 2^shift with shift 60 to 124: the second word, and either side of it.
        const double v = std::ldexp(double((rng() >> 11) | (uint64_t(1) << 52)), -int(60 + rng() % 65));
        const int decimals = int(rng() % 10);
        ASSERT_EQ(Formatted(i % 2 ? -v : v, decimals), Expected(i % 2 ? -v : v, decimals)) << v << " " << decimals;
    }
}
