// Salvage of cut and damaged recordings: every kind our writer makes, cut at
// many places and with single pages spoiled. What comes back must be what was
// written at the same time stamps, never more as the cut moves earlier, and
// the repaired file must be one the reader opens like any other.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Catalogue.h"
#include "SalvageCheck.h"
#include "api/KXRecording.h"
#include "repair/KXSalvage.h"
#include "container/KXMultiStreamFile.h"

namespace {

using kxdtest::Bytes;

using kxdtest::Contents;

Contents Read(kxd::CKXRecording& r, const kxd::SalvageReport* report = nullptr) { return kxdtest::ReadContents(r, report); }

// A channel's samples, or texts, read; 0 for a channel not read.
size_t SamplesOf(const Contents& c, const std::string& name) {
    return c.times.count(name) ? c.times.at(name).size() : c.texts.count(name) ? c.texts.at(name).size() : 0;
}

bool Same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// The salvage of bytes; the recovered contents, with what the report says.
struct Salvaged {
    bool recoverable = false;
    kxd::SalvageReport report;
    Contents contents;
    int64_t samples = 0;
};

Salvaged SalvageOf(const Bytes& bytes) {
    Salvaged s;
    std::unique_ptr<kxd::CReadOnlyFile> image = kxd::Salvage(kxd::CReadOnlyFile::FromMemory(bytes), s.report);
    if (!image) return s;
    s.recoverable = true;
    kxd::CKXRecording r;
    r.Open(std::move(image));
    s.contents = Read(r, &s.report);
    for (const auto& [name, t] : s.contents.times) s.samples += int64_t(t.size());
    for (const auto& [name, t] : s.contents.texts) s.samples += int64_t(t.size());
    return s;
}

// SalvageOf(bytes) into got; a repair that does not read is a failure
// (false), named by where.
bool SalvageReads(const Bytes& bytes, const std::string& where, Salvaged& got) {
    try {
        got = SalvageOf(bytes);
        return true;
    } catch (const std::exception& e) {
        ADD_FAILURE() << where << ": the repair does not read: " << e.what();
        return false;
    }
}

// The repair of bytes, written out and opened with a plain open into
// plain: it reads as the tolerant open did, and a salvage of it finds
// nothing lost.
void OpenTheRepairWrittenOut(const Bytes& bytes, const Salvaged& got, const std::string& where, kxd::CKXRecording& plain) {
    kxd::SalvageReport report;
    std::unique_ptr<kxd::CReadOnlyFile> repaired = kxd::Salvage(kxd::CReadOnlyFile::FromMemory(bytes), report);
    ASSERT_TRUE(repaired) << where;
    Bytes written(size_t(repaired->Size()));
    ASSERT_EQ(repaired->ReadAt(0, written.data(), written.size()), written.size());
    plain.Open(kxd::CReadOnlyFile::FromMemory(written));
    const Contents again = Read(plain);
    EXPECT_EQ(again.times, got.contents.times) << where;
    EXPECT_EQ(again.texts, got.contents.texts) << where;
    EXPECT_TRUE(SalvageOf(written).report.whole) << where;
}

// Every recovered sample is the sample written at the same time stamp:
// the samples before a cut (prefix: all of them up to the last recovered),
// and around a hole those on either side of it.
void ExpectWrittenAtTheirTimes(const Contents& whole, const Contents& got, const std::string& where, bool prefix = false) {
    EXPECT_EQ(kxdtest::NotWritten(whole, got, prefix), "") << where;
}

// Exactly the written samples outside each channel's reported lost time
// ranges come back, and the report counts them; a channel reported
// unreadable has nothing to count.
// exact: false where the lost ranges may also hold samples that came back
// (an asynchronous block of which only some samples are whole is reported
// lost as a whole).
void ExpectAllButTheLost(const Contents& want, const Salvaged& got, const std::string& where, bool exact = true) {
    for (const kxd::SalvageChannel& c : got.report.channels) {
        if (!c.problem.empty()) continue;
        const bool text = want.texts.count(c.name) > 0;
        if (!text && (!want.times.count(c.name) || want.singles.count(c.name))) continue;  // a single value stays
        const auto times = [&](const Contents& from) {
            std::vector<double> t;
            if (!text) return from.times.count(c.name) ? from.times.at(c.name) : t;
            if (from.texts.count(c.name))
                for (const std::string& line : from.texts.at(c.name)) t.push_back(std::stod(line));
            return t;
        };
        std::vector<double> kept = times(want);
        kept.erase(std::remove_if(kept.begin(), kept.end(),
                                  [&](double t) {
                                      return std::any_of(c.lost.begin(), c.lost.end(),
                                                         [&](const auto& r) { return t >= r.first && t < r.second; });
                                  }),
                   kept.end());
        const std::vector<double> back = times(got.contents);
        if (!exact) {
            EXPECT_TRUE(std::includes(back.begin(), back.end(), kept.begin(), kept.end()))
                << where << ", " << c.name << ": samples outside the lost ranges are missing";
            EXPECT_EQ(c.recovered, int64_t(back.size())) << where << ", " << c.name;
            continue;
        }
        const auto differ = std::mismatch(back.begin(), back.end(), kept.begin(), kept.end());
        EXPECT_EQ(back, kept) << where << ", " << c.name << ": " << back.size() << " back, " << kept.size()
                              << " outside the lost ranges, the first difference at "
                              << (differ.first != back.end() ? *differ.first : differ.second != kept.end() ? *differ.second : 0.0) << " s";
        EXPECT_EQ(c.recovered, int64_t(back.size())) << where << ", " << c.name;
    }
}

struct Case {
    std::string name;
    kxdtest::DataImage image;
};

// What a cut leaves of the streams: the bytes in pages that lie whole before it.
struct Left {
    const kxdtest::DataImage& image;
    int64_t cut;

    bool Has(const kxdtest::ByteRange& r) const {
        const auto p = image.pages.find(r.stream);
        if (p == image.pages.end()) return false;
        const int64_t size = image.pageDataSizes.at(r.stream);
        for (int64_t k = r.offset / size; k <= (r.offset + std::max<int64_t>(1, r.length) - 1) / size; ++k)
            if (k >= int64_t(p->second.size()) || p->second[size_t(k)] + image.pageHeaderSize + size > cut) return false;
        return true;
    }
    bool Whole(const std::string& stream) const {
        const auto p = image.pages.find(stream);
        if (p == image.pages.end()) return true;
        return std::all_of(p->second.begin(), p->second.end(), [&](int64_t at) {
            return at + image.pageHeaderSize + image.pageDataSizes.at(stream) <= cut;
        });
    }
    // The samples of each channel whose bytes all lie there, and the rows of
    // their blocks.
    std::map<std::string, int64_t> Samples() const {
        std::vector<bool> rows;
        for (const std::vector<kxdtest::ByteRange>& row : image.rows)
            rows.push_back(std::all_of(row.begin(), row.end(), [&](const kxdtest::ByteRange& r) { return Has(r); }));
        std::map<std::string, int64_t> out;
        for (const auto& [name, channel] : image.channels) {
            size_t headers = 0;  // blocks whose headers, and all before, are there
            while (headers < channel.headers.size() && Has(channel.headers[headers])) ++headers;
            int64_t& n = out[name];
            for (const kxdtest::SampleBytes& s : channel.samples)
                if ((s.block < 0 || s.block < int64_t(headers)) && (s.row < 0 || (size_t(s.row) < rows.size() && rows[size_t(s.row)])) &&
                    std::all_of(s.ranges.begin(), s.ranges.end(), [&](const kxdtest::ByteRange& r) { return Has(r); }))
                    ++n;
        }
        return out;
    }
};

// Intervals of hundreds of blocks, pages of 1 KiB in the order of their
// streams, reduced levels of 4 blocks a record at the coarsest: a lost page
// of a block stream in the middle of an interval can become a storing gap.
// The second interval starts a sample into its block, so the half rate's
// samples lie at odd sample numbers there: storing started again at a
// block's edge would move them. extras: with channels in streams of their
// own (laid out after the shared ones); pageTables: or pages linked to each
// other alone.
kxdtest::DataRecording LongRecording(bool extras = false, bool pageTables = true) {
    kxdtest::DataRecording rec = kxdtest::KindsRecording({.extras = extras,
                                                          .pageDataSize = 1024,
                                                          .shufflePages = false,
                                                          .pageTables = pageTables,
                                                          .intervals = {{0, 20480}, {30721, 40960}}})
                                     .rec;
    rec.ibRate = 2;
    return rec;
}

std::vector<Case> Cases() {
    std::vector<Case> cases;
    // Where each sample's bytes lie: what a cut leaves of them.
    const auto build = [](kxdtest::DataRecording rec) {
        rec.mapBytes = true;
        return kxdtest::BuildDataRecording(rec);
    };
    for (const kxdtest::CatalogueRecording& c : kxdtest::HealthyRecordings()) cases.push_back({c.name, build(c.rec)});
    // The oldest layouts: container format 1 (24-byte page headers), an
    // event stream of version 1 (a count first) with texts as bytes.
    {
        kxdtest::CatalogueRecording old = kxdtest::KindsRecording({.headerText = "kxd recording  .x VER6.5.0 "});
        old.rec.formatVersion = 1;
        old.rec.eventVersion = 1;
        old.rec.oldEventLayout = true;
        const kxdtest::DataImage image = build(old.rec);
        cases.push_back({"old layouts", image});
    }
    for (const bool shuffled : {false, true}) {
        const kxdtest::DataImage image =
            build(kxdtest::KindsRecording({.extras = true, .shufflePages = shuffled}).rec);
        cases.push_back({std::string("every kind, pages ") + (shuffled ? "shuffled" : "in order"), image});
    }
    const kxdtest::DataImage appended = build(
        kxdtest::KindsRecording({.extras = true, .shufflePages = false, .recorderOrder = true}).rec);
    cases.push_back({"every kind, pages as a recorder appends them", appended});
    const kxdtest::DataImage lengthy = build(LongRecording());
    cases.push_back({"long intervals, reduced levels of factor 2, streams one after another", lengthy});
    const kxdtest::DataImage owned = build(LongRecording(true));
    cases.push_back({"long intervals, streams one after another, channels of their own streams last", owned});
    // A start that follows a start with no stop between: the reader numbers
    // the second interval's stored blocks from inside the first's, so a gap
    // in the first would move the second's.
    kxdtest::DataRecording restarted = LongRecording();
    restarted.startsBefore = {{1, 25600}};
    cases.push_back({"long intervals, a start before the second interval's start", build(restarted)});
    return cases;
}

// Every channel's reduced records at every level the file holds, by
// "channel level".
std::map<std::string, std::vector<TKXReducedValue>> ReducedRecords(kxd::CKXRecording& r) {
    std::map<std::string, std::vector<TKXReducedValue>> out;
    for (const kxd::ChannelDescription& d : r.Channels())
        for (int32_t level : r.ReducedLevels()) {
            try {
                const int64_t n = r.ReducedCount(d.index, level).count;
                std::vector<TKXReducedValue> records(static_cast<size_t>(std::max<int64_t>(0, n)));
                if (n > 0) r.ReadReduced(d.index, 0, n, records.data(), level);
                out[d.name + " " + std::to_string(level)] = records;
            } catch (const std::exception&) {
            }
        }
    return out;
}

// What a recording answers besides its samples: its events, header
// entries and every channel's reduced records at every level.
struct Answers {
    std::vector<std::string> events, header;
    std::map<std::string, std::vector<std::vector<uint8_t>>> reduced;
    bool operator==(const Answers&) const = default;
};

Answers AnswersOf(kxd::CKXRecording& r) {
    Answers a;
    for (const kxd::EventDescription& e : r.Events(true))
        a.events.push_back(std::to_string(e.type) + " " + std::to_string(e.time) + " " + e.text);
    for (const auto& [key, value] : r.HeaderEntries(true)) a.header.push_back(key + "=" + value);
    for (const auto& [name, records] : ReducedRecords(r))
        for (const TKXReducedValue& record : records) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
            a.reduced[name].emplace_back(bytes, bytes + sizeof record);
        }
    return a;
}

// The fuzz seeds a plain open reads whole: every channel's samples.
std::vector<Case> HealthySeeds() {
    std::vector<Case> seeds;
#ifdef KXD_FUZZ_SEEDS_DIR
    for (const auto& entry : std::filesystem::directory_iterator(KXD_FUZZ_SEEDS_DIR)) {
        std::ifstream in(entry.path(), std::ios::binary);
        Case seed{"seed " + entry.path().filename().string(), {}};
        seed.image.bytes.assign(std::istreambuf_iterator<char>(in), {});
        try {
            kxd::CKXRecording r;
            r.Open(kxd::CReadOnlyFile::FromMemory(seed.image.bytes));
            Read(r);
            AnswersOf(r);
        } catch (const std::exception&) {
            continue;
        }
        seeds.push_back(std::move(seed));
    }
#endif
    return seeds;
}

// A healthy recording, of every layout the writer makes and every fuzz seed
// that reads whole, comes back whole: the repair answers every question as
// the file does, byte for byte where the file's bytes answer.
TEST(Salvage, AWholeRecordingComesBackAsItIs) {
    std::vector<Case> cases = Cases();
    const std::vector<Case> seeds = HealthySeeds();
    cases.insert(cases.end(), seeds.begin(), seeds.end());
    for (const Case& c : cases) {
        kxd::CKXRecording whole;
        whole.Open(kxd::CReadOnlyFile::FromMemory(c.image.bytes));
        const Contents want = Read(whole);
        const Salvaged got = SalvageOf(c.image.bytes);
        ASSERT_TRUE(got.recoverable) << c.name << ": " << got.report.reason;
        EXPECT_TRUE(got.report.whole) << c.name;
        EXPECT_FALSE(got.report.storingClosed) << c.name;
        EXPECT_TRUE(got.report.lostStreams.empty()) << c.name;
        for (const kxd::SalvageStream& s : got.report.streams) EXPECT_EQ(s.loss, "") << c.name << ", " << s.name;
        EXPECT_EQ(got.contents.times, want.times) << c.name;
        EXPECT_EQ(got.contents.texts, want.texts) << c.name;
        EXPECT_EQ(got.report.SamplesRecovered(), got.report.SamplesExpected()) << c.name;
        for (const auto& [name, values] : want.values)
            for (size_t i = 0; i < values.size(); ++i)
                ASSERT_TRUE(Same(got.contents.values.at(name)[i], values[i])) << c.name << ", " << name;
        kxd::SalvageReport report;
        kxd::CKXRecording repaired;
        repaired.Open(kxd::Salvage(kxd::CReadOnlyFile::FromMemory(c.image.bytes), report));
        EXPECT_TRUE(AnswersOf(repaired) == AnswersOf(whole)) << c.name << ": events, header entries or reduced records differ";
    }
#ifdef KXD_FUZZ_SEEDS_DIR
    EXPECT_GE(seeds.size(), 5u);
#endif
}

// Cut at many places: never a crash; only samples that were written, each
// at its time; exactly those outside the time ranges the report says are
// lost; never fewer as the cut moves later. Where the directory, the page
// tables and the setup are whole, every sample comes back whose bytes lie in
// pages whole before the cut, with the rows of its block: storing starts and
// stops for every channel at once, so a block is kept or lost whole.
TEST(Salvage, CutsKeepEverySampleTheirWholePagesHold) {
    // Cuts that leave the directory, the page tables and the setup whole:
    // in files of shuffled pages (where pages follow their streams, the
    // page tables come last).
    std::set<std::string> bounded;
    for (const Case& c : Cases()) {
        kxd::CKXRecording whole;
        whole.Open(kxd::CReadOnlyFile::FromMemory(c.image.bytes));
        const Contents want = Read(whole);
        int64_t before = 0;
        const int64_t size = int64_t(c.image.bytes.size());
        std::vector<int64_t> cuts;
        for (int k = 1; k < 48; ++k) cuts.push_back(size * k / 48);
        for (int64_t back : {4096, 1000, 100, 1}) cuts.push_back(size - back);
        std::sort(cuts.begin(), cuts.end());
        for (int64_t cut : cuts) {
            const Bytes bytes(c.image.bytes.begin(), c.image.bytes.begin() + cut);
            const std::string where = c.name + " cut at " + std::to_string(cut) + " of " + std::to_string(size);
            Salvaged got;
            if (!SalvageReads(bytes, where, got)) continue;
            if (!got.recoverable) {
                EXPECT_FALSE(got.report.reason.empty()) << where;
                EXPECT_EQ(before, 0) << where << ": nothing recoverable after a shorter cut recovered " << before;
                continue;
            }
            ExpectWrittenAtTheirTimes(want, got.contents, where);
            ExpectAllButTheLost(want, got, where);
            // A cut in the last page's padding loses nothing.
            if (got.report.whole) {
                EXPECT_EQ(got.contents.times, want.times) << where;
            }
            EXPECT_GE(got.samples, before) << where;
            EXPECT_EQ(got.report.SamplesRecovered(), got.samples) << where;
            before = got.samples;

            const Left left{c.image, cut};
            if (!left.Whole("___INDEX") || !left.Whole("___PAGES") || !left.Whole("SETUP___")) continue;
            bounded.insert(c.name);
            for (auto [name, n] : left.Samples()) {
                if (!want.times.count(name) && !want.texts.count(name)) continue;  // not listed
                // What the reader gives of the whole file (a single value in
                // reduced storing: nothing).
                n = std::min(n, int64_t(SamplesOf(want, name)));
                EXPECT_GE(int64_t(SamplesOf(got.contents, name)), n)
                    << where << ", " << name << ": samples whose pages are whole are missing";
            }
        }
    }
    EXPECT_GE(bounded.size(), 5u);
}

// A recording that stopped normally and was cut late: every stream loses its
// end. Storing is closed where the synchronous data end, and the
// asynchronous channels, which count their samples over every block up to
// the stop, keep theirs up to there instead of being lost whole.
TEST(Salvage, AsynchronousChannelsKeepWhatALateCutLeaves) {
    const kxdtest::ContainerImage image = kxdtest::BuildDataRecording(
        kxdtest::KindsRecording({.pageDataSize = 512, .shufflePages = false, .recorderOrder = true}).rec);
    kxd::CKXRecording whole;
    whole.Open(kxd::CReadOnlyFile::FromMemory(image.bytes));
    const Bytes cut(image.bytes.begin(), image.bytes.begin() + int64_t(image.bytes.size()) * 9 / 10);
    const Salvaged got = SalvageOf(cut);
    ASSERT_TRUE(got.recoverable) << got.report.reason;
    EXPECT_TRUE(got.report.storingClosed);
    ExpectWrittenAtTheirTimes(Read(whole), got.contents, "cut at 90 %", true);
    for (const kxd::ChannelDescription& d : whole.Channels()) {
        if (d.kind != kxd::ChannelType::Async) continue;
        const auto c = std::find_if(got.report.channels.begin(), got.report.channels.end(),
                                    [&](const kxd::SalvageChannel& s) { return s.name == d.name; });
        ASSERT_NE(c, got.report.channels.end()) << d.name;
        EXPECT_EQ(c->problem, "") << d.name;
        EXPECT_GT(c->recovered, 0) << d.name;
        EXPECT_LE(c->recovered, whole.SampleCount(d.index)) << d.name;
        // Its block headers are cut too: what the setup says it held.
        EXPECT_EQ(c->expected, whole.SampleCount(d.index)) << d.name;
    }
}

// The values of asynchronous channels run out (a page of their stream
// spoiled) while every other stream is whole: those channels keep what lies
// before, each to its own end, or around the hole where a page table finds
// the pages after it, and storing goes on for the others, whose samples all
// come back. The repair says the same to a plain reader.
TEST(Salvage, AsynchronousValuesThatRunOutEndOnlyTheirChannels) {
    const kxdtest::ContainerImage image = kxdtest::BuildDataRecording(
        kxdtest::KindsRecording({.extras = true, .pageDataSize = 120, .shufflePages = false, .recorderOrder = true}).rec);
    kxd::CKXRecording whole;
    whole.Open(kxd::CReadOnlyFile::FromMemory(image.bytes));
    const Contents want = Read(whole);
    std::set<std::string> asynchronous;
    for (const kxd::ChannelDescription& d : whole.Channels())
        if (d.kind == kxd::ChannelType::Async) asynchronous.insert(d.name);
    for (const kxd::ChannelDescription& d : whole.TextChannels())
        if (d.kind == kxd::ChannelType::Text) asynchronous.insert(d.name);
    // The shared stream, and the one of "Async own": two samples a block,
    // 12 bytes, so pages of 120 bytes end between a block's time stamps.
    for (const std::string stream : {"DBASDAT0", "OWNDB12"}) {
    const std::vector<int64_t>& pages = image.pages.at(stream);
    ASSERT_GE(pages.size(), 3u) << stream;
    for (size_t page = 1; page < pages.size(); ++page) {
        Bytes bytes = image.bytes;
        bytes[size_t(pages[page]) + 4] ^= 0x5A;  // its page number
        const std::string where = stream + " page " + std::to_string(page) + " of " + std::to_string(pages.size());
        const Salvaged got = SalvageOf(bytes);
        ASSERT_TRUE(got.recoverable) << where << ": " << got.report.reason;
        EXPECT_FALSE(got.report.whole) << where;
        EXPECT_FALSE(got.report.storingClosed) << where;
        ExpectWrittenAtTheirTimes(want, got.contents, where);
        int64_t shortened = 0;
        for (const kxd::SalvageChannel& c : got.report.channels) {
            const bool async = asynchronous.count(c.name) > 0;
            EXPECT_EQ(c.problem, "") << where << ", " << c.name;
            if (!async) {
                EXPECT_TRUE(c.lost.empty()) << where << ", " << c.name << " lost from " << c.lost.front().first;
                if (want.times.count(c.name) && !want.singles.count(c.name)) {
                    EXPECT_EQ(got.contents.times.at(c.name), want.times.at(c.name)) << where << ", " << c.name;
                }
                continue;
            }
            const size_t had = SamplesOf(want, c.name), has = SamplesOf(got.contents, c.name);
            if (has < had) {
                ++shortened;
                EXPECT_FALSE(c.lost.empty()) << where << ", " << c.name;
                EXPECT_EQ(c.recovered, int64_t(has)) << where << ", " << c.name;
            }
        }
        EXPECT_GT(shortened, 0) << where;
        // The shared stream's later pages are found through the page table:
        // a page in its middle is a hole, and the samples after it are back.
        if (stream == "DBASDAT0" && page + 1 < pages.size()) {
            for (const kxd::SalvageStream& st : got.report.streams)
                if (st.name == stream) {
                    EXPECT_EQ(st.pagesPresent, int64_t(pages.size()) - 1) << where;
                }
            int64_t ending = 0;  // channels whose last written sample came back
            for (const std::string& name : asynchronous)
                if (got.contents.times.count(name) && !got.contents.times.at(name).empty() &&
                    got.contents.times.at(name).back() == want.times.at(name).back())
                    ++ending;
            EXPECT_GT(ending, 0) << where;
        }

        kxd::CKXRecording plain;
        OpenTheRepairWrittenOut(bytes, got, where, plain);
    }
    }
}

// One page spoiled (its tag, or its number): the stream ends before it (or
// keeps a hole, where the page after it is still found, by the page table
// or by its link back, in a stream that can do without), and everything
// recovered is still what was written.
TEST(Salvage, ASpoiledPageEndsItsStream) {
    for (const Case& c : Cases()) {
        kxd::CKXRecording whole;
        whole.Open(kxd::CReadOnlyFile::FromMemory(c.image.bytes));
        const Contents want = Read(whole);
        for (const auto& [stream, positions] : c.image.pages) {
            for (size_t page : {size_t(0), positions.size() / 2, positions.size() - 1}) {
                if (page >= positions.size()) continue;
                for (const int field : {0, 4}) {  // the tag, the page number
                    Bytes bytes = c.image.bytes;
                    bytes[size_t(positions[page]) + size_t(field)] ^= 0x5A;
                    const std::string where = c.name + ", " + stream + " page " + std::to_string(page) +
                                              (field == 0 ? " tag" : " number");
                    const Salvaged got = SalvageOf(bytes);
                    if (field == 0) {
                        // A page of any tag is read like "PAGE": nothing is spoiled.
                        ASSERT_TRUE(got.recoverable) << where << ": " << got.report.reason;
                        EXPECT_TRUE(got.report.whole) << where;
                        EXPECT_EQ(got.contents.times, want.times) << where;
                        EXPECT_EQ(got.contents.texts, want.texts) << where;
                        continue;
                    }
                    if (!got.recoverable) continue;
                    // Pages linked to each other need no page table.
                    if (stream != "___PAGES") {
                        EXPECT_FALSE(got.report.whole) << where;
                    }
                    ExpectWrittenAtTheirTimes(want, got.contents, where);
                }
            }
        }
    }
}

enum Outcome { Ended, Values, Gap, LeftOut };

// Pages of a recording spoiled: what comes back, against the whole file's
// samples and reduced records.
struct Spoiler {
    const kxdtest::ContainerImage& image;
    const Contents& want;
    const std::map<std::string, std::vector<TKXReducedValue>>& wantReduced;
    std::string label;  // said after the pages
    // Whether a lost page may take blocks of two intervals: a lost range for
    // each.
    bool acrossIntervals = false;

    // Spoils the pages named (by stream); what became of them, checked.
    Outcome operator()(const std::vector<std::pair<std::string, size_t>>& pages) const {
        Bytes bytes = image.bytes;
        std::string where;
        for (const auto& [stream, page] : pages) {
            bytes[size_t(image.pages.at(stream)[page]) + 4] ^= 0x5A;  // its page number
            where += (where.empty() ? "" : " and ") + stream + " page " + std::to_string(page) + " of " +
                     std::to_string(image.pages.at(stream).size());
        }
        where += label;
        const Salvaged got = SalvageOf(bytes);
        EXPECT_TRUE(got.recoverable) << where << ": " << got.report.reason;
        if (!got.recoverable) return Ended;
        EXPECT_FALSE(got.report.whole) << where;
        std::vector<std::string> losses;
        for (const auto& spoilt : pages) {
            const auto said = std::find_if(got.report.streams.begin(), got.report.streams.end(),
                                           [&](const kxd::SalvageStream& s) { return s.name == spoilt.first; });
            EXPECT_NE(said, got.report.streams.end()) << where;
            losses.push_back(said == got.report.streams.end() ? "" : said->loss);
        }
        const auto all = [&](const char* text) {
            return std::all_of(losses.begin(), losses.end(),
                               [&](const std::string& l) { return l.find(text) != std::string::npos; });
        };
        if (all("left out of the repair")) {
            // Reduced values alone: the level goes, and no sample with it.
            EXPECT_FALSE(got.report.storingClosed) << where;
            ExpectWrittenAtTheirTimes(want, got.contents, where);
            for (const kxd::SalvageChannel& c : got.report.channels) {
                EXPECT_EQ(c.problem, "") << where << ", " << c.name;
                EXPECT_TRUE(c.lost.empty()) << where << ", " << c.name;
            }
            EXPECT_EQ(got.contents.times, want.times) << where;
            EXPECT_EQ(got.contents.texts, want.texts) << where;
            kxd::CKXRecording plain;
            OpenTheRepairWrittenOut(bytes, got, where, plain);
            return LeftOut;
        }
        if (all("kept as holes") && !all("a gap in storing")) {
            // Asynchronous values, read where their block headers point:
            // the blocks pointing into the hole lose theirs, the one
            // channel whose values these are.
            ExpectWrittenAtTheirTimes(want, got.contents, where);
            EXPECT_FALSE(got.report.storingClosed) << where;
            int losing = 0;
            for (const kxd::SalvageChannel& c : got.report.channels) {
                EXPECT_EQ(c.problem, "") << where << ", " << c.name;
                if (!c.lost.empty()) {
                    ++losing;
                } else if (want.times.count(c.name) && !want.singles.count(c.name)) {
                    EXPECT_EQ(got.contents.times.at(c.name), want.times.at(c.name)) << where << ", " << c.name;
                }
            }
            EXPECT_EQ(losing, 1) << where;
            return Values;
        }
        if (!all("a gap in storing")) {
            // No gap: the stream ends at the lost page.
            EXPECT_TRUE(all("of some stream, not page")) << where << ": " << losses.front();
            ExpectWrittenAtTheirTimes(want, got.contents, where, true);
            return Ended;
        }
        EXPECT_FALSE(got.report.storingClosed) << where;
        ExpectWrittenAtTheirTimes(want, got.contents, where);
        ExpectAllButTheLost(want, got, where);
        for (const kxd::SalvageChannel& c : got.report.channels) {
            EXPECT_EQ(c.problem, "") << where << ", " << c.name;
            const bool series = (want.texts.count(c.name) || want.times.count(c.name)) && !want.singles.count(c.name);
            // A range for each interval a gap takes blocks of; two gaps of
            // one interval with no sample of the channel between them are
            // one range.
            EXPECT_EQ(!c.lost.empty(), series) << where << ", " << c.name;
            EXPECT_LE(c.lost.size(), (acrossIntervals ? 2 : 1) * pages.size()) << where << ", " << c.name;
            // (Signal and Log hold two samples each: none between two gaps.)
            if (!acrossIntervals && series && c.name != "Signal" && c.name != "Log") {
                EXPECT_EQ(c.lost.size(), pages.size()) << where << ", " << c.name;
            }
        }
        kxd::CKXRecording plain;
        OpenTheRepairWrittenOut(bytes, got, where, plain);
        // Each reduced record of every level is the one written at its
        // time: the coarser levels' records still cover their blocks.
        for (const auto& [name, records] : ReducedRecords(plain)) {
            EXPECT_TRUE(wantReduced.count(name)) << where << ", " << name;
            if (!wantReduced.count(name)) continue;
            const std::vector<TKXReducedValue>& written = wantReduced.at(name);
            size_t w = 0;
            for (const TKXReducedValue& r : records) {
                while (w < written.size() && written[w].dTimeStamp < r.dTimeStamp) ++w;
                EXPECT_TRUE(w < written.size() && std::memcmp(&written[w], &r, sizeof r) == 0)
                    << where << ", " << name << ": the record at " << r.dTimeStamp << " was never written";
                if (w >= written.size()) break;
            }
            if (!written.empty()) {
                EXPECT_LT(records.size(), written.size()) << where << ", " << name;
            }
        }
        return Gap;
    }
};

// A page lost in the middle of rows numbered by the stored blocks (DBDATA,
// any level of IBDATA, a channel's own values or records) inside a storing
// interval: the blocks whose rows it touches, in every such stream alike,
// become a gap in storing, and everything else comes back at its time, the
// samples after the gap too. Where the gap cannot lie inside one interval,
// the stream ends there as before. A page of a channel's own asynchronous
// values costs only the blocks pointing into it. The pages after the lost
// one are found by the page table, or without one by their links back.
TEST(Salvage, ALostPageOfTheBlocksBecomesAStoringGap) {
    for (const bool tables : {true, false}) {
        const kxdtest::ContainerImage image = kxdtest::BuildDataRecording(LongRecording(true, tables));
        kxd::CKXRecording whole;
        whole.Open(kxd::CReadOnlyFile::FromMemory(image.bytes));
        const Contents want = Read(whole);
        const std::map<std::string, std::vector<TKXReducedValue>> wantReduced = ReducedRecords(whole);
        const Spoiler spoiled{image, want, wantReduced, tables ? "" : ", no page tables"};
        std::map<std::string, std::map<Outcome, int>> outcomes;  // by the spoiled stream's kind
        for (const auto& [stream, positions] : image.pages) {
            const std::string kind = stream.substr(0, 5);
            if (kind != "DBDAT" && kind != "IBDAT" && kind != "OWNDB" && kind != "OWNIB") continue;
            for (size_t page = 1; page + 1 < positions.size(); page += 1 + positions.size() / 12) {
                ++outcomes[kind][spoiled({{stream, page}})];
            }
        }
        for (const std::string kind : {"DBDAT", "IBDAT", "OWNDB", "OWNIB"}) EXPECT_GT(outcomes[kind][Gap], 2) << kind << tables;
        // The coarser levels hold reduced values alone.
        EXPECT_GT(outcomes["IBDAT"][LeftOut], 2) << tables;
        EXPECT_GT(outcomes["OWNDB"][Values], 2) << tables;  // the asynchronous channel's values
        // Two pages of the first interval, of streams whose gaps come in the
        // other order than the streams do.
        for (const auto& [later, earlier] : {std::pair{"DBDATA", "IBDATA0"}, {"DBDATA", "OWNIB12"}, {"IBDATA0", "OWNDB13"}}) {
            const size_t a = image.pages.at(later).size() / 2, b = image.pages.at(earlier).size() / 6;
            EXPECT_EQ(spoiled({{later, a}, {earlier, b}}), Gap) << later << " and " << earlier << tables;
        }
    }
}

// Lost blocks at the edges of storing intervals: the interval starts later
// (at a block's start, though it started inside its first block) or stops
// earlier (its own event moves), or goes where all its blocks are lost, and
// a page across two intervals takes the end of one and the start of the
// next. No interval of no samples is left, which would still count a
// reduced record. The middle interval is a block long, so 1 KiB pages of
// rows of 896 bytes take it whole.
TEST(Salvage, LostBlocksAtTheEdgesOfIntervals) {
    const kxdtest::ContainerImage image = kxdtest::BuildDataRecording(
        kxdtest::KindsRecording({.extras = true, .pageDataSize = 1024, .shufflePages = false,
                                 .intervals = {{32, 1024}, {2048, 2112}, {3072, 4096}}})
            .rec);
    kxd::CKXRecording whole;
    whole.Open(kxd::CReadOnlyFile::FromMemory(image.bytes));
    const Contents want = Read(whole);
    const std::map<std::string, std::vector<TKXReducedValue>> wantReduced = ReducedRecords(whole);
    const Spoiler spoiled{image, want, wantReduced, "", true};
    const size_t pages = image.pages.at("DBDATA").size();
    ASSERT_GE(pages, 25u);
    // The first blocks; the end of the first interval and the start of the
    // second; the second whole and the start of the third; the third's end
    // is the end of storing, a cut.
    for (size_t page = 0; page + 1 < pages; ++page)
        EXPECT_EQ(spoiled({{"DBDATA", page}}), Gap) << "DBDATA page " << page;
}

// A page's link forward wrong (into the middle of a page, another stream's
// page, the page table's mark with the table gone): the page after it still
// names it as its page before, so nothing is lost, and the report says where
// the links were wrong. A page whose link says the chain ends there is lost. The directory and the page
// table are streams too.
TEST(Salvage, PagesAreFoundByTheirLinksBack) {
    for (const Case& c : Cases()) {
        kxd::CKXRecording whole;
        whole.Open(kxd::CReadOnlyFile::FromMemory(c.image.bytes));
        const Contents want = Read(whole);
        const int64_t other = c.image.pages.at("SETUP___").front();
        for (const auto& [stream, positions] : c.image.pages) {
            if (positions.size() < 2) continue;
            for (size_t page : {size_t(0), positions.size() / 2}) {
                if (page + 1 >= positions.size()) continue;
                // Into the middle of some page's data, none, another
                // stream's page, the page table's mark. (A link past the end
                // of the file is what a cut leaves: the file is not searched.)
                for (const int64_t link : {int64_t(1000), int64_t(-1), other, int64_t(-2)}) {
                    if (link == other && stream == "SETUP___" && page == 0) continue;
                    Bytes bytes = c.image.bytes;
                    kxdtest::PatchI64(bytes, positions[page] + 16, link);
                    const std::string where = c.name + ", " + stream + " page " + std::to_string(page) + " linked to " + std::to_string(link);
                    const Salvaged got = SalvageOf(bytes);
                    if (!got.recoverable && got.report.reason.find("another stream's last page") != std::string::npos) {
                        // The setup or the events, which cannot do with a hole.
                        continue;
                    }
                    ASSERT_TRUE(got.recoverable) << where << ": " << got.report.reason;
                    // A page that ends the chain early (no next page, or the
                    // page table's mark without a table entry) may be another
                    // stream's last page: it is lost, never read as this one.
                    const auto said = std::find_if(got.report.streams.begin(), got.report.streams.end(),
                                                   [&](const kxd::SalvageStream& s) { return s.name == stream; });
                    const auto doubts = [](const std::string& loss) { return loss.find("another stream's last page") != std::string::npos; };
                    const bool doubted = (said != got.report.streams.end() && doubts(said->loss)) ||
                                         (stream == "___INDEX" && std::any_of(got.report.lostStreams.begin(), got.report.lostStreams.end(), doubts));
                    if (link == -1) {
                        EXPECT_TRUE(doubted) << where;
                    }
                    if (doubted) {
                        // Pages linked to each other need no page table.
                        if (stream != "___PAGES") {
                            EXPECT_FALSE(got.report.whole) << where;
                        }
                        ExpectWrittenAtTheirTimes(want, got.contents, where);
                        continue;
                    }
                    EXPECT_EQ(got.contents.times, want.times) << where;
                    EXPECT_EQ(got.contents.texts, want.texts) << where;
                    EXPECT_FALSE(got.report.storingClosed) << where;
                    // Where the page table says where the next page is, the
                    // mark for it is no damage; nor is a page table that
                    // pages linked to each other do not need.
                    if (link != -2 && stream != "___PAGES") {
                        EXPECT_FALSE(got.report.whole) << where << ": the file's links are wrong, the repair's are not";
                    }
                    for (const kxd::SalvageChannel& ch : got.report.channels) EXPECT_EQ(ch.problem, "") << where << ", " << ch.name;
                }
            }
        }
        // Every link forward of the streams that keep a page table through
        // it, and the table spoiled.
        if (!c.image.pages.count("___PAGES")) continue;
        Bytes bytes = c.image.bytes;
        kxd::CMultiStreamFile container;
        container.Open(kxd::CReadOnlyFile::FromMemory(c.image.bytes));
        for (const auto& [stream, positions] : c.image.pages) {
            const kxd::CVirtualStream* s = container.FindStream(stream.c_str());
            for (size_t page = 0; s != nullptr && s->PageTableFlag() != 0 && page + 1 < positions.size(); ++page)
                kxdtest::PatchI64(bytes, positions[page] + 16, -2);
        }
        for (const int64_t page : c.image.pages.at("___PAGES")) bytes[size_t(page) + 4] ^= 0x5A;
        const Salvaged got = SalvageOf(bytes);
        ASSERT_TRUE(got.recoverable) << c.name << ", page table lost: " << got.report.reason;
        EXPECT_EQ(got.contents.times, want.times) << c.name << ", page table lost";
        EXPECT_EQ(got.contents.texts, want.texts) << c.name << ", page table lost";
    }
}

// A spoiled page in the middle of the directory loses the entries whose
// bytes it holds, no more: the pages after it are found by their links
// back, and the streams their entries name come back.
TEST(Salvage, ASpoiledPageOfTheDirectoryLosesOnlyItsEntries) {
    const kxdtest::ContainerImage image =
        kxdtest::BuildDataRecording(kxdtest::KindsRecording({.extras = true, .pageDataSize = 256}).rec);
    const std::vector<int64_t>& directory = image.pages.at("___INDEX");
    ASSERT_GT(directory.size(), 3u);
    kxd::CKXRecording whole;
    whole.Open(kxd::CReadOnlyFile::FromMemory(image.bytes));
    const Contents want = Read(whole);
    const size_t streams = SalvageOf(image.bytes).report.streams.size();
    int recovered = 0;
    for (size_t page = 1; page + 1 < directory.size(); ++page) {
        Bytes bytes = image.bytes;
        bytes[size_t(directory[page]) + 4] ^= 0x5A;  // its page number
        const std::string where = "directory page " + std::to_string(page) + " of " + std::to_string(directory.size());
        const Salvaged got = SalvageOf(bytes);
        EXPECT_FALSE(got.report.whole) << where;
        ASSERT_EQ(got.report.lostStreams.size(), 1u) << where;
        const std::string& line = got.report.lostStreams.front();
        EXPECT_NE(line.find("in a lost page of the directory"), std::string::npos) << where << ": " << line;
        long first = 0, last = 0;
        if (std::sscanf(line.c_str(), "entries %ld to %ld", &first, &last) != 2) {
            ASSERT_EQ(std::sscanf(line.c_str(), "entry %ld", &first), 1) << where << ": " << line;
            last = first;
        }
        // A page holds a few entries; every other stream is there.
        EXPECT_LE(last - first + 1, 8) << where;
        if (!got.recoverable) continue;  // the setup's or the events' entry was in it
        ++recovered;
        EXPECT_EQ(got.report.streams.size() + size_t(last - first + 1), streams) << where;
        ExpectWrittenAtTheirTimes(want, got.contents, where);
        for (const kxd::SalvageChannel& c : got.report.channels)
            if (c.problem.empty() && c.lost.empty() && want.times.count(c.name) && !want.singles.count(c.name)) {
                EXPECT_EQ(got.contents.times.at(c.name), want.times.at(c.name)) << where << ", " << c.name;
            }
    }
    EXPECT_GT(recovered, 0);
}

// The repaired bytes, written out, open with the reader as they stand and
// give the tolerant open's samples.
TEST(Salvage, TheRepairedFileOpensLikeAnyOther) {
    for (const Case& c : Cases()) {
        const Bytes cut(c.image.bytes.begin(), c.image.bytes.begin() + int64_t(c.image.bytes.size()) * 3 / 4);
        kxd::SalvageReport report;
        std::unique_ptr<kxd::CReadOnlyFile> image = kxd::Salvage(kxd::CReadOnlyFile::FromMemory(cut), report);
        if (!image) continue;
        Bytes written(size_t(image->Size()));
        ASSERT_EQ(image->ReadAt(0, written.data(), written.size()), written.size());
        const Salvaged tolerant = SalvageOf(cut);
        kxd::CKXRecording plain;
        plain.Open(kxd::CReadOnlyFile::FromMemory(written));
        const Contents again = Read(plain, &tolerant.report);
        EXPECT_EQ(again.times, tolerant.contents.times) << c.name;
        EXPECT_EQ(again.texts, tolerant.contents.texts) << c.name;
        // And a salvage of the repair finds nothing more to mend (channels
        // whose values were lost stay unreadable).
        const Salvaged second = SalvageOf(written);
        EXPECT_FALSE(second.report.storingClosed) << c.name;
        for (const kxd::SalvageStream& s : second.report.streams) EXPECT_EQ(s.loss, "") << c.name << ", " << s.name;
        for (const kxd::SalvageChannel& ch : second.report.channels)
            if (!ch.problem.empty()) {
                const auto before = std::find_if(tolerant.report.channels.begin(), tolerant.report.channels.end(),
                                                 [&](const kxd::SalvageChannel& b) { return b.name == ch.name; });
                EXPECT_NE(before->problem, "") << c.name << ", " << ch.name << ": " << ch.problem;
            }
        EXPECT_EQ(second.samples, tolerant.samples) << c.name;
    }
}

// A page of another stream in a stream's place: the directory's first page
// copied over a stream of one page, the pages of the same number of two
// streams swapped or one copied over the other. Their numbers agree, their
// links do not: the repair says so and never reads the other's bytes.
TEST(Salvage, AnotherStreamsPageIsNeverTaken) {
    const kxdtest::DataImage image = kxdtest::BuildDataRecording(kxdtest::KindsRecording({.extras = true}).rec);
    kxd::CKXRecording whole;
    whole.Open(kxd::CReadOnlyFile::FromMemory(image.bytes));
    const Contents want = Read(whole);
    const int64_t span = image.pageHeaderSize + 4096;
    ASSERT_GT(image.pages.at("___INDEX").size(), 1u);
    int cases = 0;
    for (const auto& [a, pagesOfA] : image.pages)
        for (const auto& [b, pagesOfB] : image.pages) {
            if (a == b || image.pageDataSizes.at(a) != 4096 || image.pageDataSizes.at(b) != 4096) continue;
            for (size_t k : {size_t(0), size_t(1)}) {
                if (k >= pagesOfA.size() || k >= pagesOfB.size() || (pagesOfA.size() == 1 && pagesOfB.size() == 1)) continue;
                for (const bool swap : {false, true}) {
                    Bytes bytes = image.bytes;
                    const auto from = bytes.begin() + pagesOfA[k], to = bytes.begin() + pagesOfB[k];
                    if (swap) std::swap_ranges(from, from + span, to);
                    else std::copy_n(image.bytes.begin() + pagesOfA[k], span, to);
                    const std::string where = a + " page " + std::to_string(k) + (swap ? " swapped with " : " copied over ") + b;
                    const Salvaged got = SalvageOf(bytes);
                    ++cases;
                    if (!got.recoverable) continue;
                    EXPECT_FALSE(got.report.whole) << where;
                    ExpectWrittenAtTheirTimes(want, got.contents, where);
                }
            }
        }
    // The directory's first page (its count, its first entries) over a
    // stream of one page.
    for (const auto& [stream, positions] : image.pages) {
        if (positions.size() != 1 || stream == "___INDEX") continue;
        Bytes bytes = image.bytes;
        const int64_t length = image.pageHeaderSize + std::min(image.pageDataSizes.at(stream), image.pageDataSizes.at("___INDEX"));
        std::copy_n(image.bytes.begin() + image.pages.at("___INDEX").front(), length, bytes.begin() + positions.front());
        const Salvaged got = SalvageOf(bytes);
        ++cases;
        if (!got.recoverable) continue;
        EXPECT_FALSE(got.report.whole) << stream;
        ExpectWrittenAtTheirTimes(want, got.contents, "the directory's first page over " + stream);
    }
    EXPECT_GT(cases, 50);
}

// A start that follows a start without a stop numbers the later interval's
// stored blocks from inside the earlier one's: a gap in the earlier one
// would move the later one's samples, so storing ends there instead. Each
// page of the block streams spoiled in turn: every value at its time.
TEST(Salvage, AGapNeverMovesALaterInterval) {
    // Blocks of 64 samples: the first interval's stored blocks are 0 to 319;
    // the start at block 540 and the one at block 600 number the second
    // interval's 40 blocks from 100 on, before a gap in the first one's
    // later blocks.
    kxdtest::DataRecording rec =
        kxdtest::KindsRecording({.pageDataSize = 1024, .shufflePages = false, .intervals = {{0, 20480}, {38400, 40960}}}).rec;
    rec.ibRate = 2;
    rec.startsBefore = {{1, 34560}};
    const kxdtest::DataImage image = kxdtest::BuildDataRecording(rec);
    kxd::CKXRecording whole;
    whole.Open(kxd::CReadOnlyFile::FromMemory(image.bytes));
    const Contents want = Read(whole);
    int gaps = 0;
    for (const char* stream : {"DBDATA", "IBDATA0"})
        for (size_t page = 1; page + 1 < image.pages.at(stream).size(); page += 3) {
            Bytes bytes = image.bytes;
            bytes[size_t(image.pages.at(stream)[page]) + 4] ^= 0x5A;
            const std::string where = std::string(stream) + " page " + std::to_string(page);
            const Salvaged got = SalvageOf(bytes);
            ASSERT_TRUE(got.recoverable) << where << ": " << got.report.reason;
            ExpectWrittenAtTheirTimes(want, got.contents, where);
            ExpectAllButTheLost(want, got, where);
            gaps += got.report.storingClosed ? 0 : 1;
        }
    // Pages of blocks before the second interval's still become gaps.
    EXPECT_GT(gaps, 0);
}

// Damage of every kind a file meets (cut, bytes overwritten, a page zeroed,
// two pages swapped, a page copied over another), at random places of every
// recording: the repair holds only what the file holds, each value at its
// time stamp, and calls itself whole only when it reads as the file did.
// Damage that leaves every page's number and links as they were (bytes of
// the data alone, or a swap of pages whose headers say the same) is no
// damage the format can see: only that nothing breaks is checked there.
// KXD_DAMAGE_CASES sets the cases per recording and KXD_DAMAGE_SEED another
// draw of them (a long run by hand).
TEST(Salvage, DamageNeverGivesAValueTheFileDoesNotHold) {
    const char* more = std::getenv("KXD_DAMAGE_CASES");
    const int perRecording = more != nullptr ? std::max(1, std::atoi(more)) : 60;
    int checked = 0, seen = 0;
    for (const Case& c : Cases()) {
        kxd::CKXRecording whole;
        whole.Open(kxd::CReadOnlyFile::FromMemory(c.image.bytes));
        const Contents want = Read(whole);
        const char* seed = std::getenv("KXD_DAMAGE_SEED");
        std::mt19937_64 random(std::hash<std::string>{}(c.name) + (seed != nullptr ? std::strtoull(seed, nullptr, 10) : 0));
        for (int n = 0; n < perRecording; ++n) {
            Bytes bytes = c.image.bytes;
            const kxdtest::Damage damage = kxdtest::DamageAtRandom(c.image, bytes, random);
            const std::string where = c.name + ", case " + std::to_string(n) + ": " + damage.what;
            Salvaged got;
            if (!SalvageReads(bytes, where, got)) return;
            ++seen;
            if (!got.recoverable) continue;
            if (!damage.visible) continue;
            ++checked;
            ExpectWrittenAtTheirTimes(want, got.contents, where);
            ExpectAllButTheLost(want, got, where, false);
            if (got.report.whole) {
                EXPECT_EQ(got.contents.times, want.times) << where << ": whole, yet not as the file read";
                EXPECT_EQ(got.contents.texts, want.texts) << where << ": whole, yet not as the file read";
            }
            if (::testing::Test::HasFailure()) {
                if (const char* dump = std::getenv("KXD_DAMAGE_DUMP")) kxdtest::WriteFile(dump, bytes);
                return;
            }
        }
    }
    EXPECT_GT(checked, seen / 3);
}

TEST(Salvage, NothingToInterpret) {
    const Bytes example = kxdtest::BuildDataRecording(kxdtest::KindsRecording().rec).bytes;
    struct Bad {
        const char* what;
        Bytes bytes;
    };
    const std::vector<Bad> bad = {
        {"empty", {}},
        {"no signature", Bytes(200, 'x')},
        {"header only", Bytes(example.begin(), example.begin() + 130)},
    };
    for (const Bad& b : bad) {
        kxd::SalvageReport report;
        EXPECT_EQ(kxd::Salvage(kxd::CReadOnlyFile::FromMemory(b.bytes), report), nullptr) << b.what;
        EXPECT_FALSE(report.recoverable) << b.what;
        EXPECT_FALSE(report.reason.empty()) << b.what;
    }
}

}  // namespace
