// The file cache against the bytes themselves: random reads and gathers of
// every size and place, before and after the file shrinks under it, on a
// file on disk (on Windows: that it cannot be shortened) and on one whose
// shrinking the test controls.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>

#include "TempDir.h"
#include "platform/KXFile.h"

using kxd::CReadOnlyFile;

namespace {

// Bytes of which only the first `present` can still be read, as a file that
// another program shortened.
class CShrinkingFile final : public CReadOnlyFile {
public:
    explicit CShrinkingFile(const std::vector<uint8_t>& bytes)
        : CReadOnlyFile(int64_t(bytes.size())), bytes_(bytes), present_(int64_t(bytes.size())) {}
    size_t ReadAt(int64_t pos, void* buffer, size_t count) const override {
        if (pos < 0 || pos >= present_) return 0;
        count = std::min<size_t>(count, size_t(present_ - pos));
        std::memcpy(buffer, bytes_.data() + pos, count);
        return count;
    }
    void Shrink(int64_t present) { present_ = present; }

private:
    const std::vector<uint8_t>& bytes_;
    int64_t present_;
};

std::vector<uint8_t> RandomBytes(size_t n, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<uint8_t> bytes(n);
    for (uint8_t& b : bytes) b = uint8_t(rng());
    return bytes;
}

// Reads and gathers at random against `bytes`; after `shrinkAfter` calls the
// file keeps only its first `kept` bytes (shrink does it). A call must never
// deliver a byte that is not the file's; while everything asked for is still
// there, it delivers all of it, as the in-memory file does.
void Exercise(const CReadOnlyFile& file, const std::vector<uint8_t>& bytes, uint64_t seed, int shrinkAfter, int64_t kept,
              const std::function<void()>& shrink) {
    const std::unique_ptr<CReadOnlyFile> memory = CReadOnlyFile::FromMemory(bytes);
    std::mt19937_64 rng(seed);
    const int64_t size = int64_t(bytes.size());
    std::vector<uint8_t> got(size_t(1) << 18), expected(got.size());
    int64_t present = size;
    // Reads in file order, nearby, scattered; small and large.
    int64_t cursor = 0;
    for (int call = 0; call < 6000; ++call) {
        if (call == shrinkAfter) {
            shrink();
            present = kept;
        }
        int64_t pos = 0;
        switch (rng() % 4) {
        case 0: pos = cursor; break;
        case 1: pos = cursor + int64_t(rng() % 20000) - 10000; break;
        case 2: pos = int64_t(rng() % uint64_t(size + 20)) - 10; break;
        default: pos = size - int64_t(rng() % 300); break;
        }
        const size_t count = rng() % 8 == 0 ? size_t(rng() % got.size()) : size_t(rng() % 5000);
        cursor = std::max<int64_t>(0, pos) + int64_t(count);
        const size_t clipped = pos < 0 || pos >= size ? 0 : std::min<size_t>(count, size_t(size - pos));
        const bool allThere = pos >= 0 && pos + int64_t(count) <= present;
        SCOPED_TRACE("call " + std::to_string(call) + " at " + std::to_string(pos) + ", " + std::to_string(count) + " bytes");
        if (rng() % 3 == 0) {
            // A gather of block slices: extents close together (merged into
            // one read), far apart (read one by one) or interleaved with
            // gaps wider than themselves (read through the cache), in file
            // order or not, some past the end.
            std::vector<CReadOnlyFile::Extent> extents;
            const int64_t stride = std::array<int64_t, 4>{200, 1600, 30000, 70000}[rng() % 4];
            const size_t slice = size_t(rng() % 2200);
            int64_t at = pos;
            size_t total = 0;
            for (size_t k = 0, n = 1 + rng() % 40; k < n && total + slice <= got.size(); ++k) {
                extents.push_back({at, slice});
                total += slice;
                at += rng() % 5 == 0 ? -stride : stride;
            }
            size_t whole = 0;  // the bytes of the extents before the first one not all there
            for (const CReadOnlyFile::Extent& e : extents) {
                if (e.pos < 0 || e.pos + int64_t(e.count) > present) break;
                whole += e.count;
            }
            std::fill(got.begin(), got.end(), 0xA5);
            const size_t delivered = file.Gather(extents.data(), extents.size(), got.data());
            ASSERT_LE(delivered, total);
            ASSERT_GE(delivered, whole);
            size_t checked = 0;
            for (const CReadOnlyFile::Extent& e : extents) {
                const size_t n = std::min(e.count, delivered - checked);
                if (n == 0) break;
                ASSERT_TRUE(e.pos >= 0 && e.pos + int64_t(n) <= size);
                ASSERT_EQ(std::memcmp(got.data() + checked, bytes.data() + e.pos, n), 0);
                checked += n;
            }
            ASSERT_TRUE(std::all_of(got.begin() + std::ptrdiff_t(delivered), got.begin() + std::ptrdiff_t(total),
                                    [](uint8_t b) { return b == 0xA5; }));
            continue;
        }
        std::fill(got.begin(), got.end(), 0xA5);
        // A read alone (a row far from the last) takes the cache's bytes
        // where it holds them and reads past it otherwise: the same bytes.
        const size_t delivered = rng() % 4 == 0 ? file.ReadAlone(pos, got.data(), count) : file.ReadAt(pos, got.data(), count);
        ASSERT_LE(delivered, clipped);
        if (delivered > 0) {
            ASSERT_EQ(std::memcmp(got.data(), bytes.data() + pos, delivered), 0);
        }
        ASSERT_TRUE(std::all_of(got.begin() + std::ptrdiff_t(delivered), got.begin() + std::ptrdiff_t(count), [](uint8_t b) { return b == 0xA5; }));
        if (allThere) {
            ASSERT_EQ(delivered, memory->ReadAt(pos, expected.data(), count));
        }
    }
}

}  // namespace

TEST(FileCache, ReadsAsTheBytesWhileTheFileShrinks) {
    // More pieces than the cache holds, and a size that is no multiple of one.
    const std::vector<uint8_t> bytes = RandomBytes((size_t(1) << 20) * 3 / 2 + 777, 1);
    for (uint64_t seed : {1, 2, 3}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        auto raw = std::make_unique<CShrinkingFile>(bytes);
        CShrinkingFile* shrinking = raw.get();
        const std::unique_ptr<CReadOnlyFile> cached = CReadOnlyFile::Cached(std::move(raw));
        const int64_t kept = int64_t(bytes.size()) / int64_t(seed + 1);
        Exercise(*cached, bytes, seed, 3000, kept, [&] { shrinking->Shrink(kept); });
    }
}

TEST(FileCache, AFileOnDiskShortenedWhileOpen) {
    const std::vector<uint8_t> bytes = RandomBytes(size_t(1) << 20, 2);
    kxdtest::TempDir dir;
    const std::string path = dir.Write("shrinks.bin", bytes);
    std::string why;
    const std::unique_ptr<CReadOnlyFile> file = CReadOnlyFile::Open(path.c_str(), &why);
    ASSERT_NE(file, nullptr) << why;
#if defined(_WIN32)
    // Opened without write sharing: no other program can shorten it.
    EXPECT_THROW(std::filesystem::resize_file(path, 300000), std::filesystem::filesystem_error);
    Exercise(*file, bytes, 4, 2500, int64_t(bytes.size()), [] {});
#else
    Exercise(*file, bytes, 4, 2500, 300000, [&] { std::filesystem::resize_file(path, 300000); });
#endif
}

namespace {

// The bytes as a server gives them: every read one request, counted; the
// request numbered failAt throws, as a server whose answer was wrong does.
class CCountingSource final : public CReadOnlyFile {
public:
    explicit CCountingSource(const std::vector<uint8_t>& bytes) : CReadOnlyFile(int64_t(bytes.size())), bytes_(bytes) {}
    size_t ReadAt(int64_t pos, void* buffer, size_t count) const override {
        const Buffer one{static_cast<uint8_t*>(buffer), count};
        return ReadInto(pos, &one, 1);
    }
    size_t ReadInto(int64_t pos, const Buffer* buffers, size_t n) const override {
        if (++requests == failAt) throw kxd::CSourceFailure("the server answered 503");
        size_t done = 0;
        for (size_t i = 0; i < n; ++i) {
            const size_t count = Clip(pos + int64_t(done), buffers[i].count);
            std::memcpy(buffers[i].data, bytes_.data() + pos + done, count);
            done += count;
            if (count != buffers[i].count) break;
        }
        sizes.push_back(done);
        return done;
    }
    mutable int requests = 0;
    mutable std::vector<size_t> sizes;
    int failAt = -1;

private:
    const std::vector<uint8_t>& bytes_;
};

uint64_t Sum(const std::vector<size_t>& sizes) {
    uint64_t sum = 0;
    for (size_t s : sizes) sum += s;
    return sum;
}

}  // namespace

TEST(RemoteCache, ReadsAsTheBytesWhileTheSourceShrinks) {
    // More blocks than the cache holds.
    const std::vector<uint8_t> bytes = RandomBytes((size_t(1) << 20) * 40 + 777, 5);
    for (uint64_t seed : {1, 2}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        auto raw = std::make_unique<CShrinkingFile>(bytes);
        CShrinkingFile* shrinking = raw.get();
        const std::unique_ptr<CReadOnlyFile> remote = CReadOnlyFile::Remote(std::move(raw));
        const int64_t kept = int64_t(bytes.size()) / int64_t(seed + 1);
        Exercise(*remote, bytes, seed, 3000, kept, [&] { shrinking->Shrink(kept); });
    }
}

TEST(RemoteCache, ReadingOnMakesLargeRequestsAndScatteredReadsSmallOnes) {
    const std::vector<uint8_t> bytes = RandomBytes((size_t(1) << 20) * 24, 6);
    const int64_t size = int64_t(bytes.size());
    std::vector<uint8_t> got(1 << 16);
    {
        // One channel's slices of interleaved blocks, through the file in
        // order, with the records of a second stream read beside them.
        auto raw = std::make_unique<CCountingSource>(bytes);
        const CCountingSource& source = *raw;
        const std::unique_ptr<CReadOnlyFile> remote = CReadOnlyFile::Remote(std::move(raw));
        for (int64_t at = 0, records = size / 2; at + 2000 < size / 2; at += 28000, records += 16) {
            ASSERT_EQ(remote->ReadAt(at, got.data(), 2000), 2000u);
            ASSERT_EQ(std::memcmp(got.data(), bytes.data() + at, 2000), 0);
            ASSERT_EQ(remote->ReadAt(records, got.data(), 16), 16u);
            ASSERT_EQ(std::memcmp(got.data(), bytes.data() + records, 16), 0);
        }
        // Each place starts small and doubles: all but the first few
        // requests are of a megabyte and more.
        size_t small = 0;
        for (size_t s : source.sizes) small += s < (size_t(1) << 20);
        EXPECT_LE(small, 16u);
        EXPECT_LE(Sum(source.sizes), uint64_t(size / 2) + uint64_t(size / 2) / 10 + (uint64_t(1) << 23));
    }
    {
        auto raw = std::make_unique<CCountingSource>(bytes);
        const CCountingSource& source = *raw;
        const std::unique_ptr<CReadOnlyFile> remote = CReadOnlyFile::Remote(std::move(raw));
        std::mt19937_64 rng(7);
        for (int i = 0; i < 200; ++i) {
            const int64_t at = int64_t(rng() % uint64_t(size - 100));
            ASSERT_EQ(remote->ReadAt(at, got.data(), 100), 100u);
            ASSERT_EQ(std::memcmp(got.data(), bytes.data() + at, 100), 0);
        }
        // A read that lands just after an earlier one continues it, the gap
        // included; none fetches more than a few blocks.
        for (size_t s : source.sizes) EXPECT_LE(s, size_t(128) << 10);
    }
}

TEST(RemoteCache, ASourceThatFailsLeavesTheCacheAsItWas) {
    const std::vector<uint8_t> bytes = RandomBytes((size_t(1) << 20) * 4, 8);
    auto raw = std::make_unique<CCountingSource>(bytes);
    CCountingSource& source = *raw;
    const std::unique_ptr<CReadOnlyFile> remote = CReadOnlyFile::Remote(std::move(raw));
    std::vector<uint8_t> got(5000);
    ASSERT_EQ(remote->ReadAt(0, got.data(), 5000), 5000u);
    source.failAt = source.requests + 1;
    EXPECT_THROW(remote->ReadAt(100000, got.data(), 5000), kxd::CSourceFailure);
    // The failed request's blocks are not held: asked again, they are fetched.
    for (int64_t at : {int64_t(100000), int64_t(3), int64_t(98000)}) {
        std::fill(got.begin(), got.end(), 0);
        ASSERT_EQ(remote->ReadAt(at, got.data(), 5000), 5000u);
        EXPECT_EQ(std::memcmp(got.data(), bytes.data() + at, 5000), 0) << at;
    }
}

TEST(RemoteCache, TheBytesReadAtOpenAreTheFirstRequest) {
    const std::vector<uint8_t> bytes = RandomBytes(300000, 9);
    auto raw = std::make_unique<CCountingSource>(bytes);
    const CCountingSource& source = *raw;
    const std::unique_ptr<CReadOnlyFile> remote =
        CReadOnlyFile::Remote(std::move(raw), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 70000));
    std::vector<uint8_t> got(60000);
    ASSERT_EQ(remote->ReadAt(0, got.data(), 60000), 60000u);
    EXPECT_EQ(std::memcmp(got.data(), bytes.data(), 60000), 0);
    EXPECT_EQ(source.requests, 0);
}
