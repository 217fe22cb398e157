// Reads of block slices on every page layout a recording can have: pages of
// 4 KiB and 64 KiB, in file order, in a recorder's order and shuffled, with
// blocks of 100 and 1,000 samples. A read gathers the slices of many blocks
// at once and the file decides how to fetch them (merged, one by one, or
// through its cache), so reads of random channels, places and lengths, in
// any order, must all give the values written; and once the file has been
// shortened on disk, a read gives the written values or kxError, nothing else.

#include <filesystem>
#include <random>

#include "LibraryFixture.h"

using namespace kxdtest;

namespace {

constexpr int32_t kTypes[] = {2, 2, 4, 5, 7, 2, 4, 7};  // int16, int32, float, double
constexpr int64_t kSamples = 9000;

double RawValue(int64_t s, size_t c) { return double((s * 7 + int64_t(c) * 1000) % 30000); }

DataRecording Interleaved(int32_t page, int order, int32_t block) {
    DataRecording rec;
    rec.blockSize = block;
    rec.pageDataSize = page;
    rec.shufflePages = order == 2;
    rec.recorderOrder = order == 1;
    // Two intervals: reads run on from one into the next.
    rec.intervals = {{0, kSamples / 2}, {kSamples / 2 + 3 * block + 17, kSamples + 3 * block + 17}};
    rec.ibLevels = 1;
    for (size_t c = 0; c < std::size(kTypes); ++c) {
        DataChannel ch;
        ch.key = "500000;" + std::to_string(c);
        ch.element = ChannelElement("OutputChannel", ch.key, "C" + std::to_string(c)).Value("Scale", 1.0);
        ch.dataType = kTypes[c];
        ch.raw = [c, type = kTypes[c]](int64_t s) { return Encode(type, RawValue(s, c)); };
        rec.channels.push_back(ch);
    }
    return rec;
}

class LayoutReads : public LibraryFixture {
protected:
    // count samples of channel c from position; the written value of each
    // at its sample number, which the time stamp gives.
    ::testing::AssertionResult ReadsAsWritten(size_t c, int64_t position, int32_t count, bool mayFail) {
        std::vector<double> values(static_cast<size_t>(count)), times(static_cast<size_t>(count));
        const KXStatus status = KXGetScaledSamples(int32_t(c), position, count, values.data(), times.data());
        if (status == kxError && mayFail) return ::testing::AssertionSuccess();
        if (status != kxOK) return ::testing::AssertionFailure() << "status " << status;
        for (int32_t i = 0; i < count; ++i) {
            const int64_t s = std::llround(times[size_t(i)] * 1000.0);
            if (values[size_t(i)] != RawValue(s, c))
                return ::testing::AssertionFailure() << "sample " << position + i << " (t " << times[size_t(i)] << "): "
                                                     << values[size_t(i)] << " instead of " << RawValue(s, c);
        }
        return ::testing::AssertionSuccess();
    }
};

TEST_F(LayoutReads, EveryLayoutGivesWhatWasWrittenAlsoAfterTheFileShrinks) {
    std::mt19937_64 rng(11);
    for (int32_t page : {4096, 65536})
        for (int order : {0, 1, 2})
            for (int32_t block : {100, 1000}) {
                SCOPED_TRACE(std::to_string(page) + " byte pages, order " + std::to_string(order) + ", blocks of " +
                             std::to_string(block));
                KXCloseDataFile();
                const std::string path = Write(Interleaved(page, order, block), "layout.kxd");
                TKXFileInfo info;
                ASSERT_EQ(KXOpenDataFile(path.c_str(), &info), kxOK);
                const int64_t n = KXGetScaledSamplesCount(0);
                ASSERT_EQ(n, kSamples);
                for (bool shrunk : {false, true}) {
                    // (On Windows the reader opens the file without write
                    // sharing: nothing can shorten it, and it reads whole.)
                    std::error_code error;
                    if (shrunk) std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2, error);
                    // Whole channels, then pieces anywhere: single samples,
                    // a block or so, across page and interval ends.
                    for (size_t c = 0; c < std::size(kTypes); ++c) ASSERT_TRUE(ReadsAsWritten(c, 0, int32_t(n), shrunk)) << c;
                    for (int k = 0; k < 150; ++k) {
                        const size_t c = rng() % std::size(kTypes);
                        const int32_t count = int32_t(1 + rng() % (rng() % 3 == 0 ? 3000 : 40));
                        const int64_t at = int64_t(rng() % uint64_t(n - count + 1));
                        ASSERT_TRUE(ReadsAsWritten(c, at, count, shrunk)) << "channel " << c << " at " << at;
                    }
                }
            }
}

}  // namespace
