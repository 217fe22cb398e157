/*
 * Checks how values are read out of the setup's XML and how channel keys are taken apart. The
 * value tables put a text into a one-child document through Parent, read it back by name and
 * compare it with the expected value or the caller's default. Further tests compare the indexed
 * child lookup with the plain search, and a filled channel record with the same bytes built
 * through ToLatin1 and CopyBounded.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "setup/KXChannelQueries.h"
#include "setup/KXKeys.h"
#include "setup/KXSetupValues.h"
#include "xml/KXXmlDocument.h"

using namespace kxd;

namespace {

// <v><x>text</x></v> with the given inner markup of x; x is absent for null.
struct Parent {
    explicit Parent(const char* inner) {
        std::string text = "<?xml?><v>";
        // A null inner leaves x out while "" writes <x></x>, so a case can tell an absent element
        // from an empty one.
        if (inner != nullptr) text += std::string("<x>") + inner + "</x>";
        doc.LoadFromText((text + "</v>").c_str());
    }
    const CXmlElement* Get() const { return doc.root; }
    CXmlDocument doc;
};

}  // namespace

TEST(SetupValues, IntegerReaders) {
    struct Case {
        const char* inner;
        int64_t int64;
        int32_t int32;
    };
    // The int32 column is the low half of the int64 one, not a value clamped to 32 bits:
    // 3000000000 becomes -1294967296, INT64_MAX gives -1 and INT64_MIN gives 0. The 64-bit reader
    // does clamp.
    const Case cases[] = {
        {nullptr, -7, -7},           // absent: the default
        {"", -7, -7},                // no text: the default
        {"42", 42, 42},
        {"  -17 ", -17, -17},
        {"+5", 5, 5},
        {"12abc", 12, 12},
        {"abc", 0, 0},
        {"&#49;000", 1000, 1000},    // decoded before it is read
        {"3000000000", 3000000000LL, int32_t(3000000000LL - 4294967296LL)},
        {"99999999999999999999999", INT64_MAX, -1},
        {"-99999999999999999999999", INT64_MIN, 0},
        {"<!-- c -->7", 7, 7},
    };
    for (const Case& c : cases) {
        Parent p(c.inner);
        EXPECT_EQ(ReadInt64(p.Get(), "x", -7), c.int64) << (c.inner ? c.inner : "(absent)");
        EXPECT_EQ(ReadInt(p.Get(), "x", -7), c.int32) << (c.inner ? c.inner : "(absent)");
    }
}

TEST(SetupValues, DoubleReaderUsesThePointWhateverTheLocale) {
    struct Case {
        const char* inner;
        double value;
    };
    // Reading stops at the first character that no longer fits: "1,5" gives 1, and "2.5e" drops
    // the exponent without digits. The comparison is exact, so 0.1 must come out as the very
    // double the literal gives.
    const Case cases[] = {
        {nullptr, -1.5}, {"", -1.5},           {"2000", 2000.0},   {" 0.25", 0.25},     {"-1e3", -1000.0},
        {"1,5", 1.0},    {"2.5e", 2.5},        {"1.e2x", 100.0},   {".5", 0.5},         {"+.5E+1", 5.0},
        {"abc", 0.0},    {".", 0.0},           {"-", 0.0},         {"1e999", INFINITY}, {"1e-999", 0.0},
        {"0.1", 0.1},    {"46000.123456789", 46000.123456789},
    };
    for (const Case& c : cases) {
        Parent p(c.inner);
        EXPECT_EQ(ReadDouble(p.Get(), "x", -1.5), c.value) << (c.inner ? c.inner : "(absent)");
    }
}

TEST(SetupValues, BoolStringAndColorReaders) {
    struct Case {
        const char* inner;
        bool boolean;
        std::string string;
        uint32_t color;
    };
    // An empty element separates the readers: the bool takes its default true, the string is ""
    // and the color 0. "1" and "yes" are false in spite of that default. "#GG0001" gives 1, as the
    // unreadable GG adds nothing, and a text without "#" is read as a decimal number.
    const Case cases[] = {
        {nullptr, true, "fallback", 0},
        {"", true, "", 0},
        {"TRUE", true, "TRUE", 0},
        {"true", true, "true", 0},
        {"1", false, "1", 1},
        {"yes", false, "yes", 0},
        {" True ", true, "True", 0},  // texts are trimmed
        {"a &amp; b", false, "a & b", 0},
        {"#FF8000", false, "#FF8000", 0xFF8000},
        {"#ff8000", false, "#ff8000", 0xFF8000},
        {"#FF80", false, "#FF80", 0},
        {"#GG0001", false, "#GG0001", 1},
        {"255", false, "255", 255},
    };
    for (const Case& c : cases) {
        Parent p(c.inner);
        const std::string what = c.inner ? c.inner : "(absent)";
        EXPECT_EQ(ReadBool(p.Get(), "x", true), c.boolean) << what;
        EXPECT_EQ(ReadString(p.Get(), "x", "fallback"), c.string) << what;
        EXPECT_EQ(ReadColor(p.Get(), "x"), c.color) << what;
    }
}

TEST(SetupValues, ChildNamesIgnoreCaseButPathsDoNot) {
    CXmlDocument doc;
    doc.LoadFromText("<?xml?><v><SAMPLERATE>5</SAMPLERATE><SampleRate>6</SampleRate></v>");
    // The first child in document order wins even over a later one of the exact spelling:
    // "SampleRate" reads 5 from SAMPLERATE, not 6.
    EXPECT_EQ(ReadInt(doc.root, "SampleRate", 0), 5);
    EXPECT_EQ(ReadInt(doc.root, "samplerate", 0), 5);
    EXPECT_EQ(FindPath(doc.root, "samplerate"), nullptr);
    EXPECT_NE(FindPath(doc.root, "SampleRate"), nullptr);
}

TEST(SetupValues, ToLatin1FoldsTwoByteSequences) {
    struct Case {
        std::string in;
        std::string out;
    };
    // C3 BC folds to (3 << 6) | 3C = FC. In the last case E2 82 folds to 82 and AC is left over.
    // The literals are split because \xBC directly followed by "ck" would take the c as another
    // hex digit.
    const Case cases[] = {
        {"Dr\xC3\xBC" "ck", "Dr\xFC" "ck"},
        {"\xC2\xB0" "C", "\xB0" "C"},
        {"plain", "plain"},
        {"end\xC3", "end\xC3"},                     // a lead byte before the NUL stays
        {"\xE2\x82\xAC", "\x82\xAC"},  // three bytes fold pair by pair
    };
    for (const Case& c : cases) {
        std::string text = c.in;
        ToLatin1(text);
        EXPECT_EQ(text, c.out) << c.in;
    }
}

TEST(SetupValues, CopyBoundedCutsAndZeroFills) {
    char buffer[8];
    // The x filling shows how far CopyBounded writes: with a bound of 6, "abc" is followed by
    // three zeros, and bytes 6 and 7 keep their x.
    std::memset(buffer, 'x', sizeof buffer);
    CopyBounded(buffer, "abc", 6);
    EXPECT_EQ(std::string(buffer, 8), std::string("abc\0\0\0xx", 8));
    CopyBounded(buffer, "abcdefgh", 4);
    EXPECT_EQ(std::string(buffer, 4), std::string("abc\0", 4));
    CopyBounded(buffer, "abc", 1);
    EXPECT_EQ(buffer[0], '\0');
}

TEST(Keys, PartsCanonicalFormGroupsAndDepth) {
    struct Case {
        std::string stored;
        std::string canonical;
        int32_t group;
        int32_t depth;
    };
    // The depth is the number of ";" plus 2, so "2000;0;5;6" gives 5 and "" still gives 2. 500000
    // keeps its digits yet counts as a group, while 42 gives group 0.
    const Case cases[] = {
        {"1;7", "AI;7", 1, 3},
        {"100;0", "DI;0", 100, 3},
        {"100;0;3", "DI;0;3", 100, 4},
        {"2000;0;5", "CAN;0;5", 2000, 4},
        {"2000;0;5;6", "CAN;0;5;6", 2000, 5},
        {"600000;1;4", "Variables;1;4", 600000, 4},
        {"500000;3", "500000;3", 500000, 3},
        {"42;1", "42;1", 0, 3},
        {"7", "7", 0, 2},                 // no ";" at all
        {"", "", 0, 2},
        {"1:100;5", "1:DI;5", 100, 3},    // ":" before position 2 is no prefix
        {"DI;1", "DI;1", 100, 3},         // already canonical
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CanonicalKey(c.stored), c.canonical) << c.stored;
        EXPECT_EQ(GroupNumber(CanonicalKey(c.stored)), c.group) << c.stored;
        EXPECT_EQ(KeyDepth(CanonicalKey(c.stored)), c.depth) << c.stored;
    }
    EXPECT_EQ(KeyPart("DI;0;3", 1), "DI");
    EXPECT_EQ(KeyPart("DI;0;3", 2), "0");
    EXPECT_EQ(KeyPart("DI;0;3", 4), "");
    EXPECT_EQ(KeyPart("1:100;5", 1), "100");
    // With a prefix the parts count from behind it.
    EXPECT_EQ(KeyPart("ab:100;5", 1), "5");
    // Behind this prefix the 100 is not counted as a part: the depth is 2 instead of 3, and the
    // part replaced is the 5, the same one KeyPart returns for 1.
    EXPECT_EQ(KeyDepth("ab:100;5"), 2);
    EXPECT_EQ(ReplaceGroupPart("ab:100;5", "DI"), "ab:100;DI");
}

// The index a channel element's values are read through must find the same
// child as looking through the children one by one: first in document order,
// letters in either case, references decoded. Once with few children and
// once with more than the lookup keeps without allocating.
TEST(SetupValues, ChildLookupFindsWhatTheOneByOneSearchFinds) {
    for (const int extra : {0, 70}) {
        std::string text =
            "<?xml?><v><Scale>1</Scale><scale>2</scale><Sc&#97;le>3</Sc&#97;le><Offset/><Name>n</Name>"
            "<&#83;RDiv>4</&#83;RDiv><SRDiv>5</SRDiv><a&amp;b/><Unit>u</Unit><OFFSET>6</OFFSET><x/><y/><z/><Ab/><bA/>";
        // The names repeat after 50, so c0 to c19 occur twice: c7 holds 7 first and 57 later, and
        // the lookup must give 7. c50 does not occur.
        for (int i = 0; i < extra; ++i) text += "<c" + std::to_string(i % 50) + ">" + std::to_string(i) + "</c" + std::to_string(i % 50) + ">";
        CXmlDocument doc;
        doc.LoadFromText((text + "</v>").c_str());
        const CXmlElement* parent = doc.root;
        const CChildLookup lookup(parent);
        for (const char* name : {"Scale", "SCALE", "scale", "Offset", "offset", "Name", "SRDiv", "srdiv", "a&b", "A&B", "Unit",
                                 "x", "X", "ab", "BA", "Missing", "", "Sc", "Scales", "a&amp;b", "&#83;RDiv", "c0", "C49", "c50"})
            EXPECT_EQ(lookup.Find(name), FindChildNoCase(parent, name)) << name << " among " << parent->children().size();
        // And the readers give the same values through either.
        EXPECT_EQ(ReadInt(lookup, "srdiv", 0), ReadInt(parent, "srdiv", 0));
        EXPECT_EQ(ReadInt(lookup, "SRDiv", 0), 4);
        // The first match is the empty Offset, so the result is "" and neither the 6 of the later
        // OFFSET nor the default.
        EXPECT_EQ(ReadString(lookup, "OFFSET", "none"), "");
        if (extra > 0) {
            EXPECT_EQ(ReadInt(lookup, "C7", -1), 7);
        }
    }
    EXPECT_EQ(CChildLookup(nullptr).Find("Scale"), nullptr);
}

// Channel records carry names folded to Latin-1 in fixed fields: cut to the
// field first, then folded, ending at the first NUL, zero behind.
TEST(SetupValues, ChannelRecordFieldsAreCutFoldedAndZeroFilled) {
    const std::string two = "\xC3\xA9";  // U+00E9 as UTF-8
    const std::string cases[] = {"plain", two + "t" + two, std::string(98, 'a') + two, std::string(99, 'a') + two,
                                 std::string("q\x85@r"), std::string("x\x02\x80y", 4), "", std::string(150, 'z')};
    for (const std::string& name : cases) {
        CKXChannel channel;
        channel.Name = name;
        TKXChannel record;
        // The filler is not zero, so a byte that FillChannelRecord leaves unwritten behind the
        // name shows up in the memcmp over the whole field.
        std::memset(&record, 0x55, sizeof record);
        FillChannelRecord(channel, record);
        // One byte is kept for the NUL. Folding before the cut would shorten the text and let in
        // letters from behind it.
        std::string expected = name.substr(0, sizeof record.lpName - 1);
        ToLatin1(expected);
        char field[sizeof record.lpName];
        CopyBounded(field, expected, sizeof field);
        EXPECT_EQ(std::memcmp(record.lpName, field, sizeof field), 0) << name;
    }
}
