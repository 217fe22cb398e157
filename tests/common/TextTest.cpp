// A recording's texts as the tools show them: UTF-8 where the bytes are
// UTF-8, Windows-1252 otherwise.

#include <gtest/gtest.h>

#include "KXWindows1252.h"

TEST(Text, Utf8WhereItIsElseWindows1252) {
    const struct {
        std::string bytes, shown;
    } cases[] = {
        {"plain", "plain"},
        {"J\xC3\xBCrgen Ma\xC3\x9F", "J\xC3\xBCrgen Ma\xC3\x9F"},                      // UTF-8 stays
        {"J\xFCrgen Ma\xDF", "J\xC3\xBCrgen Ma\xC3\x9F"},                              // Windows-1252
        {"\x80 5", "\xE2\x82\xAC 5"},                                                  // the euro sign of the code page
        {"\xE2\x82\xAC 5", "\xE2\x82\xAC 5"},                                          // ... and of UTF-8
        {"\xF0\x9F\x93\x88 plot", "\xF0\x9F\x93\x88 plot"},                            // beyond the first plane
        {"Temp \xC3\xB8 \xB0" "C", "Temp \xC3\x83\xC2\xB8 \xC2\xB0" "C"},               // a byte UTF-8 cannot hold: all Windows-1252
        {"\xC0\xAF", "\xC3\x80\xC2\xAF"},                                              // an overlong form is no UTF-8
        {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},                              // nor a surrogate
        {"Stra\xC3\x9F" "e \xE2\x82", "Stra\xC3\x9F" "e "},                            // a character cut off at the field's end
        {std::string("ab\0\xFC", 4), "ab"},                                            // up to the first NUL
    };
    for (const auto& c : cases) EXPECT_EQ(kxd::TextToUtf8(c.bytes), c.shown) << c.bytes;
}
