// Damaged recordings: bytes changed at random in a realistic file must give
// statuses, never a crash, a hang or a read outside a buffer (the sanitizer
// build runs this too).

#include <filesystem>
#include <random>

#include "LibraryFixture.h"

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

// Calls every reading export on whatever the file holds.
void ReadEverything() {
    std::vector<double> values(4096), times(4096);
    std::vector<char> text(4096);
    char buffer[300];
    int32_t i32 = 0;
    double d = 0;
    const int32_t channels = KXGetChannelListCount();
    std::vector<TKXChannel> list(size_t(std::max(channels, 0)) + 1);
    KXGetChannelList(list.data());
    for (int32_t c = 0; c < 8; ++c) {
        const int64_t n = KXGetScaledSamplesCount(c);
        const int32_t count = int32_t(std::clamp<int64_t>(n, 0, 64));
        KXGetScaledSamples(c, 0, count, values.data(), times.data());
        KXGetReducedValuesCount(c, &i32, &d);
        TKXReducedValue reduced[16];
        KXGetReducedValues(c, 0, 16, reduced);
        KXGetTextValues(c, 0, int32_t(std::clamp<int64_t>(KXGetTextValuesCount(c), 0, 8)), text.data(), times.data());
        KXGetHeaderEntryText(c, buffer, sizeof buffer);
        TKXArrayInfo axes[4];
        if (KXGetArrayInfoCount(c) <= 4) KXGetArrayInfoList(c, axes);
        KXGetArrayIndexValue(c, 0, 0, buffer, sizeof buffer);
    }
    for (int32_t t = 0; t < std::min(KXGetTriggerDataTriggerCountF(), 4); ++t) {
        KXGetTriggerDataTriggerTimeF(t);
        double x, length, rate;
        int32_t kind;
        for (int32_t c = 0; c < std::min(channels, 4); ++c) {
            KXGetTriggerDataChannelInfoF(t, c, buffer, 16, buffer + 16, 16, &x, &length, &rate, &kind);
            KXGetTriggerDataF(t, c, values.data(), times.data(), 0.0, 8);
        }
    }
    const int32_t events = KXGetEventListCount();
    std::vector<TKXEvent> list2(size_t(std::max(events, 0)) + 1);
    KXGetEventList(list2.data());
    for (int32_t e = 0; e < std::min(events, 8); ++e) KXGetEventTextF(e, buffer, sizeof buffer);
    for (int32_t h = 0; h < std::min(KXGetHeaderEntryCount(), 4); ++h) KXGetHeaderEntryTextF(h, buffer, sizeof buffer);
    for (int32_t r = 0; r < std::min(KXGetReducedDataChannelCountF(), 8); ++r) KXGetRecudedYDataF(r, values.data(), 0, 8);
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
        ReadEverything();  // also after a failed open: the parts hold what they reached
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
    ReadEverything();
    EXPECT_EQ(KXCloseDataFile(), kxOK);
}
