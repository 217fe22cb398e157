// Damaged recordings: bytes changed at random in a realistic file must give
// statuses, never a crash, a hang or a read outside a buffer (the sanitizer
// build runs this too).

#include <filesystem>
#include <random>

#include "LibraryFixture.h"
#include "ReadEverything.h"

using namespace kxdtest;

namespace {

DataRecording Realistic() {
    DataRecording rec;
    rec.sampleRate = 1024;
    rec.blockSize = 64;
    rec.pageDataSize = 256;
    rec.intervals = {{0, 512}, {1024, 1600}};
    rec.channels = {SyncChannel("1;0", "Sync", "V", [](int64_t s) { return double(s); }),
                    AsyncArrayChannel("500000;1", "Array", 3, 20, 0.01, [](int i, int k) { return i + k; })};
    DataChannel single;
    single.key = "600000;1;0";
    single.kind = DataChannel::Kind::Single;
    single.variable = true;
    single.dataType = 7;
    single.element = Xml("VariableChannel").Value("Index", single.key).Value("Name", "Header");
    single.single = Encode(7, 2.5);
    rec.channels.push_back(single);
    rec.channels[0].reduced = [](int, int64_t b) { return std::array<double, 4>{double(b), 1, 2, 3}; };
    EventSpec key;
    key.type = 20;
    key.text = u"F5";
    rec.extraEvents = {key};
    return rec;
}

}  // namespace

TEST(Damage, RandomlyChangedBytesGiveStatusesNotCrashes) {
    ASSERT_EQ(KXInit(), 0);
    TempDir dir;
    const Bytes good = BuildDataRecording(Realistic()).bytes;
    std::mt19937 rng(2026);
    int opened = 0;
    for (int round = 0; round < 1000; ++round) {
        Bytes bytes = good;
        const int changes = 1 + int(rng() % 12);
        for (int k = 0; k < changes; ++k) {
            const size_t at = rng() % bytes.size();
            switch (rng() % 4) {
            case 0: bytes[at] ^= uint8_t(1u << (rng() % 8)); break;
            case 1: bytes[at] = 0xFF; break;
            case 2: bytes[at] = 0; break;
            default: bytes[at] = uint8_t(rng()); break;
            }
        }
        if (round % 10 == 0) bytes.resize(rng() % bytes.size());
        KXCloseDataFile();
        const std::string path = dir.Write("damaged.kxd", bytes);
        TKXFileInfo info;
        const KXStatus status = KXOpenDataFile(path.c_str(), &info);
        ASSERT_GE(status, kxOK);
        ASSERT_LE(status, kxNoMemAlloc);
        if (status == kxOK) ++opened;
        kxdfuzz::ReadEverything();  // also after a failed open: the parts hold what they reached
    }
    EXPECT_GT(opened, 0);
    KXCloseDataFile();
    KXDeInit();
}

// Another program may shorten a recording while it is open. Reading where
// the bytes were must give a status, not kill the caller.
TEST_F(LibraryFixture, FileShortenedWhileOpenGivesAnError) {
    DataRecording rec;
    rec.sampleRate = 1024;
    rec.blockSize = 1024;
    rec.intervals = {{0, 1 << 19}};
    rec.channels = {SyncChannel("1;0", "Sync", "V", [](int64_t s) { return double(s); })};
    const std::string path = Write(rec);
    TKXFileInfo info;
    ASSERT_EQ(KXOpenDataFile(path.c_str(), &info), kxOK);
    std::vector<double> values(1024), times(1024);
    ASSERT_EQ(KXGetScaledSamples(0, 0, 1024, values.data(), times.data()), kxOK);

    std::error_code error;
    std::filesystem::resize_file(path, std::filesystem::file_size(path) / 4, error);
    if (error) GTEST_SKIP() << "this system keeps an open file from being shortened: " << error.message();
    EXPECT_EQ(KXGetScaledSamples(0, (1 << 19) - 1024, 1024, values.data(), times.data()), kxError);
    kxdfuzz::ReadEverything();
    EXPECT_EQ(KXCloseDataFile(), kxOK);
}
