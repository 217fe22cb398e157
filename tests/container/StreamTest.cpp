/*
 * Lays out small containers with BuildContainer, writes them to a temporary folder and reads their
 * streams back through CMultiStreamFile, comparing bytes, positions and failures. Helpers describe
 * a stream by page size and by how its pages are found; the TenBytes suite repeats the same checks
 * over several layouts. The later tests patch or shorten an image, or override entry values,
 * before it is opened, because the reader works on the written file and not on the image in
 * memory. Two ways of failing run through the checks: a short Read returns -1 but keeps what it
 * delivered, while a Seek to an unreachable position throws.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "Failure.h"
#include "TempDir.h"
#include "container/KXMultiStreamFile.h"

using namespace kxd;
using namespace kxdtest;

namespace {

// How a stream's pages are found: by links, by links and a page table, or by
// the page table alone (-2 links).
enum class Linking { Links, LinksAndTable, TableOnly };

struct Case {
    int version;
    Linking linking;
};

// Builds the suffix gtest shows for a case, such as V2LinksAndTable. The names are indexed by the
// enum's value, so their order has to follow Linking.
std::string Describe(const testing::TestParamInfo<Case>& info) {
    static const char* names[] = {"Links", "LinksAndTable", "TableOnly"};
    return "V" + std::to_string(info.param.version) + names[int(info.param.linking)];
}

// The byte at position p holds p + 1, so a wrong page or offset shows up as a wrong value. From
// 256 bytes on the values wrap around through 0.
Bytes Sequence(size_t n) {
    Bytes b(n);
    std::iota(b.begin(), b.end(), uint8_t(1));
    return b;
}

// Linking becomes two flags: Links sets neither, LinksAndTable sets pageTable only, and TableOnly
// sets pageTable and linkThroughTable.
StreamSpec Paged(const std::string& name, Bytes data, int32_t pageSize, Linking linking) {
    StreamSpec s;
    s.name = name;
    s.data = std::move(data);
    s.pageDataSize = pageSize;
    s.pageTable = linking != Linking::Links;
    s.linkThroughTable = linking == Linking::TableOnly;
    return s;
}

// Writes the image to a file of its own and opens that, so later changes to the image do not reach
// a container already open. Members are destroyed in reverse order: file_ goes before dir_, the
// folder its file lies in.
class OpenContainer {
public:
    explicit OpenContainer(const ContainerImage& image) {
        path_ = dir_.Write("f.kxd", image.bytes);
        // Set ahead of Open, so that the choice is already in place while the container is being
        // opened.
        file_.LoadPageTables = true;
        file_.Open(path_.c_str());
    }
    // A name that is not found throws with that name as its message, which ends the test there
    // instead of dereferencing a null pointer. The reference must not be used once this object is
    // gone.
    CVirtualStream& Stream(const char* name) {
        CVirtualStream* s = file_.FindStream(name);
        if (s == nullptr) throw std::runtime_error(name);
        return *s;
    }
    CMultiStreamFile& File() { return file_; }

private:
    TempDir dir_;
    std::string path_;
    CMultiStreamFile file_;
};

// Moving by 0 bytes from the current position (origin 1) makes Seek return where the stream
// stands.
int64_t Position(CVirtualStream& s) { return s.Seek(0, 1); }

class TenBytes : public testing::TestWithParam<Case> {
protected:
    // Ten bytes in pages of 4 make three pages holding 4, 4 and 2 bytes. OTHER starts with the
    // same values but has only 1 byte on its last page, so mixing up the two streams shows in the
    // length.
    ContainerImage Build() {
        ContainerSpec spec;
        spec.formatVersion = GetParam().version;
        spec.streams = {Paged("OTHER", Sequence(9), 4, GetParam().linking),
                        Paged("TEN", Sequence(10), 4, GetParam().linking)};
        return BuildContainer(spec);
    }
};

}  // namespace

TEST_P(TenBytes, ReadsThreePagesAsOneSequence) {
    OpenContainer c(Build());
    CVirtualStream& s = c.Stream("TEN");
    // Pages count from 0, so the length follows from the entry as 2 * 4 + 2 = 10.
    EXPECT_EQ(s.Entry().LastPageNumber, 2);
    EXPECT_EQ(s.Entry().LastPageUsed, 2);
    EXPECT_EQ(s.Seek(0, 2), 10);
    EXPECT_EQ(s.Seek(0, 0), 0);

    // The eleventh byte is a guard: 0xEE does not occur in the sequence, so a write past the tenth
    // byte would be noticed.
    Bytes buffer(11, 0xEE);
    EXPECT_EQ(s.Read(buffer.data(), 10), 10);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 10), Sequence(10));

    s.Seek(0, 0);
    buffer.assign(11, 0xEE);
    // One byte too many turns the result into -1, yet the ten existing bytes are delivered and the
    // position moves to 10. The return value alone does not tell how much arrived.
    EXPECT_EQ(s.Read(buffer.data(), 11), -1);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 10), Sequence(10));
    EXPECT_EQ(buffer[10], 0xEE);
    EXPECT_EQ(Position(s), 10);
    EXPECT_EQ(s.Read(buffer.data(), 1), -1);
}

TEST_P(TenBytes, SeeksFromEveryOrigin) {
    OpenContainer c(Build());
    CVirtualStream& s = c.Stream("TEN");
    uint8_t b = 0;

    // Position 4 is the first byte of page 1 and holds 5.
    EXPECT_EQ(s.Seek(4, 0), 4);
    ASSERT_EQ(s.Read(&b, 1), 1);
    EXPECT_EQ(b, 5);

    EXPECT_EQ(s.Seek(4, 0), 4);
    EXPECT_EQ(s.Seek(3, 1), 7);
    EXPECT_EQ(s.Seek(-3, 1), 4);
    // Two back from the end is 10 - 2 = 8, the first byte of page 2, which holds 9. Reading it
    // leaves the stream at 9, from where the next seek goes back over both page borders to 0.
    EXPECT_EQ(s.Seek(-2, 2), 8);
    ASSERT_EQ(s.Read(&b, 1), 1);
    EXPECT_EQ(b, 9);
    EXPECT_EQ(s.Seek(-9, 1), 0);
    ASSERT_EQ(s.Read(&b, 1), 1);
    EXPECT_EQ(b, 1);

    EXPECT_EQ(s.Seek(10, 0), 10);
    EXPECT_EQ(s.Read(&b, 1), -1);
    // An unknown origin is answered with -1, whereas a known origin with an unreachable target
    // throws.
    EXPECT_EQ(s.Seek(0, 7), -1);
}

TEST_P(TenBytes, UnreachablePositionsThrowAndLeaveThePositionAlone) {
    OpenContainer c(Build());
    CVirtualStream& s = c.Stream("TEN");
    s.Seek(6, 0);
    // Starting from 6 in a stream of 10: 6 + 5 = 11, 6 - 7 = -1 and 10 - 11 = -1. Going forward
    // from the end has its own wording, which gives the distance and not the position.
    const struct {
        int64_t offset;
        int32_t origin;
        const char* reason;
    } cases[] = {
        {11, 0, "stream TEN: position 11 lies past the end"}, {-1, 0, "stream TEN: negative position -1"},
        {5, 1, "stream TEN: position 11 lies past the end"},  {-7, 1, "stream TEN: negative position -1"},
        {1, 2, "stream TEN: seek 1 bytes past the end"},      {-11, 2, "stream TEN: negative position -1"},
    };
    // Inside the loop c is the table row and hides the container; s was fetched before and still
    // refers to the open stream.
    for (const auto& c : cases) {
        EXPECT_TRUE(Fails(Attempt([&] { s.Seek(c.offset, c.origin); }), kxError, c.reason)) << c.offset << " " << c.origin;
        // The rows with origin 1 count on this: each of them starts from 6 only if the failures
        // before it moved nothing.
        EXPECT_EQ(Position(s), 6);
    }
}

// Version 1 runs with links only and version 3 with the table only; version 2 runs with and
// without a table, version 4 in all three ways. Each pair may appear once, since Describe makes
// the test names from it and gtest wants them unique.
INSTANTIATE_TEST_SUITE_P(Layouts, TenBytes,
                         testing::Values(Case{1, Linking::Links}, Case{2, Linking::Links},
                                         Case{2, Linking::LinksAndTable}, Case{3, Linking::TableOnly},
                                         Case{4, Linking::Links}, Case{4, Linking::LinksAndTable},
                                         Case{4, Linking::TableOnly}),
                         Describe);

// Position 4 can be held in two ways: as offset 4 of page 0, behind its last byte, or as offset 0
// of page 1. Walking the links stops at the first, the page table leads straight to the second.
TEST(PagedStream, SeekToAPageBorderStandsOnTheTablePageOrAtTheEndOfTheLinkedOne) {
    for (Linking linking : {Linking::Links, Linking::LinksAndTable}) {
        ContainerSpec spec;
        spec.streams = {Paged("TEN", Sequence(10), 4, linking)};
        ContainerImage image = BuildContainer(spec);
        // Without its link back to page 0, only a stream that stands on page 1
        // cannot step back from position 4.
        PatchI64(image.bytes, image.PagePosition("TEN", 1) + 8, -1);
        OpenContainer c(image);
        CVirtualStream& s = c.Stream("TEN");
        ASSERT_EQ(s.Seek(4, 0), 4);
        // On page 0 the step to 3 stays within the page and needs no link. On page 1 it needs the
        // link just broken, so it throws and the position stays at 4.
        if (linking == Linking::Links) {
            EXPECT_EQ(s.Seek(-1, 1), 3);
        } else {
            EXPECT_THROW(s.Seek(-1, 1), kxd::CKXFailure);
            EXPECT_EQ(Position(s), 4);
        }
    }
}

TEST(PagedStream, CountsOfZeroAndBelowReadNothingAndWritingIsRefused) {
    ContainerSpec spec;
    spec.streams = {Paged("TEN", Sequence(10), 4, Linking::Links)};
    OpenContainer c(BuildContainer(spec));
    CVirtualStream& s = c.Stream("TEN");
    uint8_t b = 0;
    EXPECT_EQ(s.Read(&b, 0), 0);
    // A negative count comes back unchanged, so a result below zero is not limited to -1.
    EXPECT_EQ(s.Read(&b, -5), -5);
    EXPECT_EQ(Position(s), 0);
    EXPECT_EQ(s.Write(&b, 1), -1);
}

TEST(PagedStream, StreamWithoutPagesIsEmpty) {
    ContainerSpec spec;
    spec.streams = {Paged("EMPTY", {}, 16, Linking::Links), Paged("ONEPAGE", {}, 16, Linking::Links)};
    // Index 1 is ONEPAGE: it gets a page that holds no bytes, while EMPTY has no page at all. Both
    // have to behave alike, with 0 as the only position that can be reached.
    spec.streams[1].pageWhenEmpty = true;
    OpenContainer c(BuildContainer(spec));
    for (const char* name : {"EMPTY", "ONEPAGE"}) {
        CVirtualStream& s = c.Stream(name);
        EXPECT_EQ(s.Seek(0, 0), 0) << name;
        EXPECT_EQ(s.Seek(0, 1), 0) << name;
        EXPECT_EQ(s.Seek(0, 2), 0) << name;
        EXPECT_THROW(s.Seek(1, 0), kxd::CKXFailure) << name;
        uint8_t b = 0;
        EXPECT_EQ(s.Read(&b, 1), -1) << name;
    }
}

TEST(PagedStream, LargeStreamReadsBackAtEveryPosition) {
    const Bytes data = [] {
        Bytes b(5000);
        // i * 7 alone would repeat every 256 bytes; adding i / 251 shifts the pattern along, so
        // data from a wrong place is less likely to match.
        for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i * 7 + i / 251);
        return b;
    }();
    for (Linking linking : {Linking::Links, Linking::LinksAndTable, Linking::TableOnly}) {
        ContainerSpec spec;
        // 5000 = 135 * 37 + 5, which makes 136 pages with 5 bytes on the last. Among the positions
        // below, 36 is the last byte of page 0, and 37 and 74 are page borders.
        spec.streams = {Paged("BIG", data, 37, linking)};
        OpenContainer c(BuildContainer(spec));
        CVirtualStream& s = c.Stream("BIG");
        ASSERT_EQ(s.Seek(0, 2), 5000);
        // The second time round, the pages are those checked the first time.
        for (int round = 0; round < 2; ++round)
            for (int64_t at : {4999, 0, 37, 36, 1234, 74, 4000, 5, 4963}) {
                ASSERT_EQ(s.Seek(at, 0), at);
                Bytes chunk(100, 0);
                // Cut to what is left, because asking for more would return -1: at 4999 that is 1
                // byte, at 4963 it is 37. A full 100 bytes from 36 touch four pages, 1 + 37 + 37 +
                // 25.
                const int32_t want = int32_t(std::min<int64_t>(100, 5000 - at));
                ASSERT_EQ(s.Read(chunk.data(), want), want);
                EXPECT_TRUE(std::equal(chunk.begin(), chunk.begin() + want, data.begin() + at)) << at;
                EXPECT_EQ(Position(s), at + want);
                // Back again from there, by the pages' links back.
                if (at >= 40) {
                    // From at + want this lands on at - 40. Forty bytes are more than a page, so
                    // at least one border is crossed, and the condition above keeps the target
                    // from going negative.
                    ASSERT_EQ(s.Seek(-want - 40, 1), at - 40) << at;
                }
            }
    }
}

// Damage, one thing at a time.

namespace {

// The undamaged starting point for most tests below: pages 0, 1 and 2 with 4, 4 and 2 bytes.
// Patches have to be made before OpenContainer writes the image out.
ContainerImage TenByteStream(Linking linking = Linking::Links) {
    ContainerSpec spec;
    spec.streams = {Paged("TEN", Sequence(10), 4, linking)};
    return BuildContainer(spec);
}

// Both offsets count from the start of a page's header, and each field is a 64-bit file position.
constexpr int64_t kNextPageField = 16;
constexpr int64_t kPrevPageField = 8;

}  // namespace

TEST(DamagedStream, LoopingChainOfLinksEndsTheReadInsteadOfRunningOn) {
    ContainerImage image = TenByteStream();
    // Page 1 links forward to page 0 again.
    PatchI64(image.bytes, image.PagePosition("TEN", 1) + kNextPageField, image.PagePosition("TEN", 0));
    OpenContainer c(image);
    CVirtualStream& s = c.Stream("TEN");
    Bytes buffer(1000, 0);
    // Pages 0 and 1 give 8 bytes. The link then leads to page 0 where page 2 is due, so the read
    // ends there and does not deliver the first bytes again.
    EXPECT_EQ(s.Read(buffer.data(), 1000), -1);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 8), Sequence(8));
    EXPECT_TRUE(Fails(Attempt([&] { s.Seek(9, 0); }), kxError, "page 2 at byte " + std::to_string(image.PagePosition("TEN", 0)) +
                                                                    " is not that page of this stream"));
    // The last page is reached through its own entry, not through the loop.
    EXPECT_EQ(s.Seek(0, 2), 10);
}

TEST(DamagedStream, LoopingBackwardLinkCannotKeepASeekGoing) {
    ContainerImage image = TenByteStream();
    PatchI64(image.bytes, image.PagePosition("TEN", 2) + kPrevPageField, image.PagePosition("TEN", 2));
    OpenContainer c(image);
    CVirtualStream& s = c.Stream("TEN");
    EXPECT_EQ(s.Seek(0, 2), 10);
    // Going from 10 to 1 has to leave page 2 backwards, and its previous link points to itself.
    // The seek to 9 afterwards shows that the position was still 10 and that moving within the
    // page follows no link.
    EXPECT_TRUE(Fails(Attempt([&] { s.Seek(-9, 1); }), kxError, "(previous link of page 2)"));
    EXPECT_EQ(s.Seek(-1, 1), 9);
}

TEST(DamagedStream, EntrySizesThatCannotDescribeAStreamGiveNoBytes) {
    struct Damage {
        const char* what;
        bool overrideSize;
        int32_t pageDataSize;
        bool overrideUsed;
        int32_t lastPageUsed;
    };
    // The flags tell an intended 0 from a field left as built: the first row really stores a page
    // size of 0, the last two leave the size alone. A page holds 4 bytes, so 5 used bytes are one
    // too many.
    for (const Damage& d : {Damage{"PageDataSize 0", true, 0, false, 0}, Damage{"PageDataSize -4", true, -4, false, 0},
                            Damage{"LastPageUsed past the page", false, 0, true, 5},
                            Damage{"LastPageUsed negative", false, 0, true, -1}}) {
        ContainerSpec spec;
        spec.streams = {Paged("BAD", Sequence(10), 4, Linking::LinksAndTable), Paged("GOOD", Sequence(3), 4, Linking::Links)};
        spec.streams[0].overridePageDataSize = d.overrideSize;
        spec.streams[0].entryPageDataSize = d.pageDataSize;
        spec.streams[0].overrideLastPageUsed = d.overrideUsed;
        spec.streams[0].entryLastPageUsed = d.lastPageUsed;
        OpenContainer c(BuildContainer(spec));
        CVirtualStream& s = c.Stream("BAD");
        uint8_t b[4];
        EXPECT_EQ(s.Read(b, 1), -1) << d.what;
        // Even position 0 is refused here, unlike in an empty stream, where it is valid.
        EXPECT_THROW(s.Seek(0, 0), kxd::CKXFailure) << d.what;
        EXPECT_THROW(s.Seek(0, 2), kxd::CKXFailure) << d.what;
        EXPECT_THROW(s.Seek(1, 1), kxd::CKXFailure) << d.what;
        // The damage stays with its own stream: another one in the same container still reads in
        // full.
        EXPECT_EQ(c.Stream("GOOD").Read(b, 3), 3) << d.what;
    }
}

TEST(DamagedStream, PagePositionPastTheEndOfTheFileIsAMissingPage) {
    for (Linking linking : {Linking::Links, Linking::TableOnly}) {
        ContainerImage image = TenByteStream(linking);
        if (linking == Linking::Links) {
            PatchI64(image.bytes, image.PagePosition("TEN", 1) + kNextPageField, int64_t(image.bytes.size()) + 1000);
        } else {
            // Move page 2's ___PAGES record far past the end of the file.
            const int64_t pagesData = image.PagePosition("___PAGES", 0) + image.pageHeaderSize;
            // The offset is 8 bytes ahead of the records, two records of 12 bytes for pages 0 and
            // 1, and 4 bytes into the third: 36 in all.
            PatchI64(image.bytes, pagesData + 8 + 12 * 2 + 4, int64_t(1) << 40);
        }
        OpenContainer c(image);
        CVirtualStream& s = c.Stream("TEN");
        Bytes buffer(10, 0);
        EXPECT_EQ(s.Read(buffer.data(), 10), -1);
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 8), Sequence(8));
        EXPECT_THROW(s.Seek(9, 0), kxd::CKXFailure);
        // Position 8 is the end of page 1 when walking, but page 2 itself
        // when the page table is used.
        if (linking == Linking::Links) EXPECT_EQ(s.Seek(8, 0), 8);
        else EXPECT_THROW(s.Seek(8, 0), kxd::CKXFailure);
    }
}

TEST(DamagedStream, PageCutOffByTheEndOfTheFileDeliversOnlyWhatIsThere) {
    ContainerSpec spec;
    spec.shufflePages = false;  // the stream's last page is the last thing in the file
    spec.streams = {Paged("TEN", Sequence(10), 4, Linking::Links)};
    ContainerImage image = BuildContainer(spec);
    const int64_t lastPage = image.PagePosition("TEN", 2);
    // The last page takes up all 4 data bytes although only 2 are used. The cuts below are
    // measured from its start and rely on it ending the file.
    ASSERT_EQ(lastPage + image.pageHeaderSize + 4, int64_t(image.bytes.size()));
    // Keeps the header and one data byte of page 2, so 4 + 4 + 1 = 9 bytes can be read while the
    // entry still promises 10.
    image.bytes.resize(size_t(lastPage + image.pageHeaderSize + 1));
    OpenContainer c(image);
    CVirtualStream& s = c.Stream("TEN");
    Bytes buffer(10, 0xEE);
    EXPECT_EQ(s.Read(buffer.data(), 10), -1);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 9), Sequence(9));
    EXPECT_EQ(buffer[9], 0xEE);

    // The header of the last page cut off as well: the end cannot be reached.
    image.bytes.resize(size_t(lastPage + 10));
    OpenContainer cut(image);
    EXPECT_THROW(cut.Stream("TEN").Seek(0, 2), kxd::CKXFailure);
    // Position 8 is reached as the end of page 1, without page 2; position 9 needs the page whose
    // header is cut.
    EXPECT_EQ(cut.Stream("TEN").Seek(8, 0), 8);
    EXPECT_THROW(cut.Stream("TEN").Seek(9, 0), kxd::CKXFailure);
}
