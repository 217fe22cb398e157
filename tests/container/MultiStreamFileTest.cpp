/*
 * Checks how CMultiStreamFile reads the paged container format, from the file header through the
 * directory to the bytes of single streams. Each test describes a container in a ContainerSpec,
 * lets BuildContainer turn it into bytes, writes them to a temporary folder and opens the result;
 * damaged files are made by patching those bytes first. The free functions FindText, EntrySize and
 * DecodeStreamEntry are tested directly, without a file.
 */
#include <gtest/gtest.h>

#include "Failure.h"
#include "TempDir.h"
#include "container/KXMultiStreamFile.h"

using namespace kxd;
using namespace kxdtest;

namespace {

// The default page size of 8 bytes makes even short texts span pages: the 11 bytes of
// "<?xml?><a/>" need two.
StreamSpec Named(const std::string& name, const std::string& text, int32_t pageSize = 8) {
    StreamSpec s;
    s.name = name;
    s.data = ToBytes(text);
    s.pageDataSize = pageSize;
    return s;
}

// Seeking to the end (origin 2) returns the size, and the second seek goes back to the start
// before everything is read in one call. The size is narrowed to 32 bits, so this suits small
// streams only. The stream is left at its end.
std::string ReadAll(CVirtualStream& s) {
    const int64_t size = s.Seek(0, 2);
    s.Seek(0, 0);
    std::string text(size_t(size), '\0');
    EXPECT_EQ(s.Read(text.data(), int32_t(size)), int32_t(size));
    return text;
}

// Attempt turns the way Open ends into an Outcome, so that Fails can compare both the status and
// the reason text.
Outcome OpenStatus(CMultiStreamFile& file, const std::string& path) {
    return Attempt([&] { file.Open(path.c_str()); });
}

}  // namespace

TEST(Container, EveryFormatVersionReadsItsDirectoryAndStreams) {
    struct Expect {
        int version;
        int pageHeaderSize;
    };
    for (const Expect& e : {Expect{1, 24}, Expect{2, 32}, Expect{3, 32}, Expect{4, 32}}) {
        TempDir dir;
        ContainerSpec spec;
        spec.formatVersion = e.version;
        // An entry takes 44 to 46 bytes depending on the version, so with 50 bytes to a page the
        // second entry already runs across a page boundary.
        spec.directoryPageDataSize = 50;  // the directory itself spans pages
        spec.streams = {Named("SETUP___", "<?xml?><a/>"), Named("EVENTS_", "events"), Named("DBDATA", std::string(300, 'd'))};
        spec.streams[2].pageTable = true;
        const std::string path = dir.Write("v.kxd", BuildContainer(spec).bytes);

        CMultiStreamFile file;
        // Set before Open, because the check of PageTableSize below needs the tables to be loaded.
        file.LoadPageTables = true;
        file.Open(path.c_str());
        EXPECT_EQ(file.FormatVersion(), e.version);
        EXPECT_EQ(file.PageHeaderSize(), e.pageHeaderSize);
        // ___PAGES is an ordinary directory stream.
        ASSERT_EQ(file.Directory().size(), 4u) << e.version;
        EXPECT_EQ(file.Directory()[3]->DirectoryIndex(), 3);
        EXPECT_EQ(ReadAll(*file.FindStream("SETUP___")), "<?xml?><a/>");
        EXPECT_EQ(ReadAll(*file.FindStream("EVENTS_")), "events");
        EXPECT_EQ(ReadAll(*file.FindStream("DBDATA")), std::string(300, 'd'));
        // Format 1 has no page-table flags, so no stream keeps a table there.
        EXPECT_EQ(file.FindStream("DBDATA")->PageTableSize(), e.version == 1 ? 0u : 38u);
    }
}

// The name field holds eight characters and "SETUP___" fills it completely. A lookup must
// therefore neither stop at a common beginning nor ignore a ninth character, as in "SETUP___X".
// The directory stream ___INDEX does not list itself.
TEST(Container, FindStreamComparesWholeNamesExactly) {
    TempDir dir;
    ContainerSpec spec;
    spec.streams = {Named("SETUP", "short"), Named("SETUP___", "long"), Named("setup_", "lower"), Named("SETUP", "second")};
    CMultiStreamFile file;
    file.Open(dir.Write("n.kxd", BuildContainer(spec).bytes).c_str());
    EXPECT_EQ(ReadAll(*file.FindStream("SETUP")), "short");  // the first of two
    EXPECT_EQ(ReadAll(*file.FindStream("SETUP___")), "long");
    EXPECT_EQ(file.FindStream("SETUP_"), nullptr);
    EXPECT_EQ(file.FindStream("SETUP__"), nullptr);
    EXPECT_EQ(file.FindStream("SETUP___X"), nullptr);
    EXPECT_EQ(file.FindStream("___INDEX"), nullptr);
    EXPECT_EQ(file.FindStream(""), nullptr);
}

TEST(Container, DirectoryCountIsBoundedByTheDirectoryStream) {
    for (int32_t count : {2, 3, 1000, 2147483647, -1, -2147483647 - 1}) {
        TempDir dir;
        ContainerSpec spec;
        spec.streams = {Named("A", "a"), Named("B", "b")};
        spec.overrideDirectoryCount = true;
        spec.directoryCount = count;
        CMultiStreamFile file;
        file.Open(dir.Write("c.kxd", BuildContainer(spec).bytes).c_str());
        // Negative counts are sorted out before the conversion to size_t, which would turn -1 into
        // a huge number and make the expected size 2 instead of 0.
        const size_t expected = count < 0 ? 0 : std::min<size_t>(size_t(count), 2);
        EXPECT_EQ(file.Directory().size(), expected) << count;
    }
}

TEST(Container, OpenStatuses) {
    TempDir dir;
    ContainerSpec spec;
    spec.streams = {Named("A", "a")};
    const Bytes good = BuildContainer(spec).bytes;

    struct Damage {
        const char* what;
        void (*apply)(Bytes&);
        KXStatus expected;
        const char* reason;
    };
    // The header ends at byte 126 and the directory's own entry follows. Within it the first page
    // is at offset 16, after 8 unused bytes and the name, and PageDataSize at 41, after 40 bytes
    // of fields and one of padding. The header text starts at byte 29, after its length at 25, so
    // 96 bytes reach exactly to the flag byte at 125.
    const Damage cases[] = {
        {"intact", [](Bytes&) {}, kxOK, ""},
        {"version 0300", [](Bytes& b) { b[22] = '3'; }, kxFileCorrupt, "file header: no recording signature"},
        {"lower-case signature", [](Bytes& b) { b[0] = 'm'; }, kxFileCorrupt, "file header: no recording signature"},
        {"header text of 96 bytes", [](Bytes& b) { PatchI32(b, 25, 96); }, kxOK, ""},
        {"header text of 97 bytes", [](Bytes& b) { PatchI32(b, 25, 97); }, kxFileCorrupt, "header text length 97 outside"},
        {"negative header text length", [](Bytes& b) { PatchI32(b, 25, -1); }, kxFileCorrupt, "header text length -1"},
        {"flag byte set", [](Bytes& b) { b[125] = 1; }, kxFileCorrupt, "flag byte 125 is 1"},
        {"shorter than its header", [](Bytes& b) { b.resize(100); }, kxFileCorrupt, "the file has 100 bytes, the header alone needs 126"},
        {"directory entry cut off", [](Bytes& b) { b.resize(140); }, kxFileCorrupt, "ends inside the directory's own entry"},
        {"empty file", [](Bytes& b) { b.clear(); }, kxFileCorrupt, "the file has 0 bytes"},
        {"directory page past the end", [](Bytes& b) { PatchI64(b, 126 + 16, int64_t(b.size()) + 64); }, kxError,
         "stream ___INDEX: page 0 at byte"},
        {"directory page size 0", [](Bytes& b) { PatchI32(b, 126 + 41, 0); }, kxError,
         "stream ___INDEX: its entry describes no stream (PageDataSize 0"},
    };
    for (const Damage& d : cases) {
        // Each case damages a fresh copy, so the changes do not add up.
        Bytes bytes = good;
        d.apply(bytes);
        CMultiStreamFile file;
        EXPECT_TRUE(Fails(OpenStatus(file, dir.Write("d.kxd", bytes)), d.expected, d.reason)) << d.what;
    }

    CMultiStreamFile file;
    EXPECT_TRUE(Fails(OpenStatus(file, dir.File("missing.kxd")), kxCannotOpenFile, "cannot open the file: "));
#if !defined(_WIN32)
    EXPECT_TRUE(Fails(OpenStatus(file, dir.Path()), kxCannotOpenFile, "it is a folder"));
#else
    EXPECT_EQ(OpenStatus(file, dir.Path()), kxCannotOpenFile);
#endif
}

TEST(Container, OpeningASecondFileReleasesTheFirst) {
    TempDir dir;
    ContainerSpec first, second;
    first.streams = {Named("ONE", "1")};
    second.streams = {Named("TWO", "2")};
    CMultiStreamFile file;
    file.Open(dir.Write("1.kxd", BuildContainer(first).bytes).c_str());
    ASSERT_NE(file.FindStream("ONE"), nullptr);
    // There is no Close in between: Open itself has to drop the directory of the first file.
    file.Open(dir.Write("2.kxd", BuildContainer(second).bytes).c_str());
    EXPECT_EQ(file.FindStream("ONE"), nullptr);
    EXPECT_EQ(ReadAll(*file.FindStream("TWO")), "2");
    file.Close();
    EXPECT_EQ(file.FindStream("TWO"), nullptr);
    EXPECT_EQ(file.FormatVersion(), 0);
    // Closing again with nothing open has to be harmless.
    file.Close();
}

TEST(Container, HeaderVersion) {
    struct Case {
        std::string text;
        int32_t version;
    };
    // Index 15 and 16 of the text area must read ".x" for VER to count.
    const Case cases[] = {
        {"Karvex Data    .x VER7.1.0 ", 710},
        {"Karvex Data    .x VER7.1.2", 712},
        {"Karvex Data    .x VER6.5", 650},
        {"Karvex Data    .x VER", 600},
        {"Karvex Data    .y VER7.1.0", 600},
        {"Karvex Data    .x VER8", 800},
        {"Karvex Data    .x VER0.9.9", 99},
        {"Karvex Data    .x VER7,1", 700},
        {"Karvex Data    .x", 600},
        {"", 600},
    };
    // The digits after VER count as hundreds, tens and ones: 7.1.2 gives 712, and missing parts
    // count as 0, so 6.5 gives 650. Reading stops at anything but a point, so "7,1" gives 700.
    // Without a usable number the version is 600.
    for (const Case& c : cases) {
        TempDir dir;
        ContainerSpec spec;
        spec.headerText = c.text;
        CMultiStreamFile file;
        file.Open(dir.Write("h.kxd", BuildContainer(spec).bytes).c_str());
        EXPECT_STREQ(file.HeaderText(), c.text.c_str());
        EXPECT_EQ(file.HeaderVersion(), c.version) << c.text;
    }
}

TEST(Container, FindText) {
    struct Case {
        const char* pattern;
        const char* text;
        int32_t index;
    };
    const Case cases[] = {
        {"mixed", "storing mixed", -1},  // a match at the very end does not count
        {"mixed", "storing mixed ", 8},
        {"mixed", "mixed!", 0},
        {"mixed", "mixe", -1},
        {"VER", "VVER7", 1},
        {"", "text", -1},
        {"x", "", -1},
        {"ab", "aab", -1},
        {"ab", "aabc", 1},
    };
    // "VVER7" and "aabc" need the search to start again one character after a failed attempt,
    // since the match begins inside the part already looked at.
    for (const Case& c : cases) EXPECT_EQ(FindText(c.pattern, c.text), c.index) << c.pattern << " in " << c.text;
    EXPECT_EQ(FindText(nullptr, "a"), -1);
    EXPECT_EQ(FindText("a", nullptr), -1);
}

TEST(Container, EntryLayoutOfEachVersion) {
    // 8 unused, 8 name, first, last, LastPageUsed, LastPageNumber, [pad], PageDataSize, [flag]
    for (int version = 1; version <= 4; ++version) {
        Bytes raw;
        PutLE64(raw, 99);
        const char name[8] = {'D', 'B', 'D', 'A', 'T', 'A', 0, 0};
        raw.insert(raw.end(), name, name + 8);
        PutLE64(raw, 1000);
        // A position above 32 bits shows that page offsets are decoded at full width.
        PutLE64(raw, int64_t(1) << 33);
        PutLE32(raw, 17);
        PutLE32(raw, 5);
        // The padding byte is not zero, so reading PageDataSize one byte too early would give a
        // wrong number.
        if (version >= 3) raw.push_back(0xAB);
        PutLE32(raw, 64);
        if (version >= 2) raw.push_back(1);
        // Guards the decoding below, which gets only a pointer and would read past the end of a
        // short entry. The sizes are 44, 45, 46 and 46 bytes for versions 1 to 4.
        ASSERT_EQ(int32_t(raw.size()), EntrySize(version));
        const CStreamEntry e = DecodeStreamEntry(raw.data(), version);
        EXPECT_STREQ(e.name, "DBDATA");
        EXPECT_EQ(e.firstPage, 1000);
        EXPECT_EQ(e.lastPage, int64_t(1) << 33);
        EXPECT_EQ(e.LastPageUsed, 17);
        EXPECT_EQ(e.LastPageNumber, 5);
        EXPECT_EQ(e.PageDataSize, 64);
        EXPECT_EQ(e.PageTableFlag, version >= 2 ? 1 : 0);
    }
}
