// The envelope of a channel is, column for column, the minimum, maximum,
// count and first and last time of exactly the samples in the column,
// whether it was read from the samples or from whole stored blocks.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "Catalogue.h"
#include "DataWriter.h"
#include "api/KXEnvelope.h"
#include "api/KXRecording.h"

namespace {

using kxd::EnvelopeColumn;

double Edge(double t0, double t1, int n, int j) { return j == n ? t1 : t0 + (t1 - t0) * double(j) / double(n); }

// The columns a plot of n columns shows, from samples (times and values, an
// array's elements side by side).
std::vector<EnvelopeColumn> Reference(const std::vector<double>& times, const std::vector<double>& values, int width,
                                      int element, double t0, double t1, int n) {
    const double nan = std::nan("");
    std::vector<EnvelopeColumn> columns(size_t(n), EnvelopeColumn{nan, nan, nan, nan, 0});
    int j = 0;  // times rise: each sample's column is at or after the last one's
    for (size_t i = 0; i < times.size(); ++i) {
        const double t = times[i];
        if (t < t0 || t >= t1) continue;
        while (j < n - 1 && t >= Edge(t0, t1, n, j + 1)) ++j;
        EnvelopeColumn& c = columns[size_t(j)];
        if (c.count++ == 0) c.tFirst = t;
        c.tLast = t;
        const double v = values[i * size_t(width) + size_t(element)];
        if (std::isnan(v)) continue;
        c.min = std::isnan(c.min) ? v : std::min(c.min, v);
        c.max = std::isnan(c.max) ? v : std::max(c.max, v);
    }
    return columns;
}

// Opens a catalogue recording; its listed channels' indices by name.
std::map<std::string, int32_t> OpenByName(kxd::CKXRecording& rec, const kxdtest::CatalogueRecording& r) {
    rec.Open(kxd::CReadOnlyFile::FromMemory(kxdtest::BuildDataRecording(r.rec).bytes));
    std::map<std::string, int32_t> index;
    for (const kxd::ChannelDescription& d : rec.Channels()) index[d.name] = d.index;
    return index;
}

bool Same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

void ExpectColumns(const std::vector<EnvelopeColumn>& got, const std::vector<EnvelopeColumn>& want, const std::string& where) {
    ASSERT_EQ(got.size(), want.size()) << where;
    for (size_t j = 0; j < got.size(); ++j) {
        const EnvelopeColumn &g = got[j], &w = want[j];
        ASSERT_TRUE(g.count == w.count && Same(g.tFirst, w.tFirst) && Same(g.tLast, w.tLast) && Same(g.min, w.min) &&
                    Same(g.max, w.max))
            << where << ", column " << j << ": got " << g.count << " [" << g.tFirst << ", " << g.tLast << "] " << g.min
            << ".." << g.max << ", want " << w.count << " [" << w.tFirst << ", " << w.tLast << "] " << w.min << ".." << w.max;
    }
}

// Windows over a recording of the given duration: the whole, parts, one
// across the storing gap, more columns than samples, one column, and random
// ones in a random order.
std::vector<std::tuple<double, double, int>> Windows(double duration, std::mt19937& random) {
    std::vector<std::tuple<double, double, int>> windows = {
        {0, duration, 1},          {0, duration, 7},          {0, duration, 500},        {-1, duration + 1, 64},
        {0.3, 0.31, 3},            {0.9, 2.1, 40},            {0.99, 2.01, 5},           {duration * 0.5, duration * 0.75, 3000},
    };
    std::uniform_real_distribution<double> at(-0.1, duration + 0.1);
    std::uniform_int_distribution<int> columns(1, 900);
    for (int k = 0; k < 24; ++k) {
        double a = at(random), b = at(random);
        if (a > b) std::swap(a, b);
        if (b > a) windows.emplace_back(a, b, columns(random));
    }
    std::shuffle(windows.begin(), windows.end(), random);
    return windows;
}

// Every channel of every healthy recording, every element, windows in a
// random order across channels: the samples the writer wrote, column by
// column (the catalogue's block statistics are made up, so these are read
// from the samples).
TEST(Envelope, EachColumnHoldsExactlyItsSamples) {
    std::mt19937 random(20261215);
    for (const kxdtest::CatalogueRecording& r : kxdtest::HealthyRecordings()) {
        if (r.expected.empty()) continue;
        kxd::CKXRecording rec;
        const std::map<std::string, int32_t> index = OpenByName(rec, r);
        struct Ask {
            const kxdtest::ExpectedChannel* channel;
            int element;
            std::tuple<double, double, int> window;
        };
        std::vector<Ask> asks;
        for (const kxdtest::ExpectedChannel& e : r.expected)
            for (int element = 0; element < e.arraySize; ++element)
                for (const auto& w : Windows(2.5, random)) asks.push_back({&e, element, w});
        std::shuffle(asks.begin(), asks.end(), random);
        for (const Ask& a : asks) {
            const auto [t0, t1, n] = a.window;
            const std::string where = r.name + ", " + a.channel->name + "[" + std::to_string(a.element) + "], [" +
                                      std::to_string(t0) + ", " + std::to_string(t1) + ") in " + std::to_string(n);
            ExpectColumns(kxd::Envelope(rec, index.at(a.channel->name), t0, t1, n, a.element),
                          Reference(a.channel->times, a.channel->values, a.channel->arraySize, a.element, t0, t1, n), where);
        }
    }
}

// The first sample at or after a time, for every kind of channel (the
// synchronous ones worked out from the intervals, the others searched):
// exactly the writer's, at sample times, between them, in gaps and beyond.
TEST(Envelope, TheFirstSampleAtOrAfterATime) {
    std::mt19937 random(5);
    for (const kxdtest::CatalogueRecording& r : kxdtest::HealthyRecordings()) {
        if (r.expected.empty()) continue;
        kxd::CKXRecording rec;
        const std::map<std::string, int32_t> index = OpenByName(rec, r);
        for (const kxdtest::ExpectedChannel& e : r.expected) {
            std::vector<double> asks = {-1, 0, 1.0, 1.5, 2.0, 2.5, 99, std::nan(""), -INFINITY, INFINITY};
            for (size_t i = 0; i < e.times.size(); i += 1 + random() % 40) {
                asks.push_back(e.times[i]);
                asks.push_back(std::nextafter(e.times[i], -1.0));
                asks.push_back(std::nextafter(e.times[i], 9.0));
            }
            for (const double t : asks) {
                const int64_t want = int64_t(std::lower_bound(e.times.begin(), e.times.end(), t) - e.times.begin());
                ASSERT_EQ(rec.FirstSampleAtOrAfter(index.at(e.name), t), std::isnan(t) ? int64_t(e.times.size()) : want)
                    << r.name << ", " << e.name << " at " << t;
            }
        }
    }
}

// A long recording whose statistics are true: columns of many samples take
// whole blocks' extremes and read only the samples around them, and give
// the same columns as all the samples do. The intervals start and stop
// inside blocks, so blocks that a start or stop cuts must be read as
// samples. A channel whose statistics are another block's is read from its
// samples, and still exact.
// Channels whose block statistics are true ("Good", "Also") and shifted by
// a block ("Shifted"), their records side by side in the rows of one stream,
// over two storing intervals, with single-sample spikes on a block's first
// and last sample, inside one, on the first and last sample of an interval
// and beside a cut block. Swapped, "Good" and "Also" hold each other's
// waves.
kxdtest::DataRecording BlocksRecording(bool swapped = false) {
    kxdtest::DataRecording rec;
    rec.sampleRate = 1000;
    rec.blockSize = 100;
    rec.intervals = {{0, 200350}, {250030, 400000}};
    const auto wave = [](int64_t s) {
        const bool spike = s == 100000 || s == 100099 || s == 150050 || s == 200349 || s == 250030 || s == 250099 ||
                           s == 399999;
        return std::round(3000 * std::sin(double(s) * 0.0007) + double((s * 7919) % 61) - 30) + (spike ? 20000 : 0);
    };
    const auto other = [](int64_t s) { return std::round(900 * std::cos(double(s) * 0.0031) + double((s * 104729) % 37)); };
    kxdtest::DataChannel good;
    good.key = "1;0";
    good.element = kxdtest::ChannelElement("OutputChannel", good.key, "Good").Value("Scale", 0.5).Value("Offset", 2.0);
    good.dataType = 2;
    good.raw = [wave](int64_t s) { return kxdtest::Encode(2, wave(s)); };
    good.reduced = kxdtest::SyncStatistics(rec, wave);
    kxdtest::DataChannel shifted = good;
    shifted.key = "1;1";
    shifted.element = kxdtest::ChannelElement("OutputChannel", shifted.key, "Shifted");
    shifted.reduced = [truth = good.reduced](int level, int64_t b) { return truth(level, b + 1); };
    kxdtest::DataChannel also = good;
    also.key = "1;2";
    also.element = kxdtest::ChannelElement("OutputChannel", also.key, "Also");
    also.raw = [other](int64_t s) { return kxdtest::Encode(2, other(s)); };
    also.reduced = kxdtest::SyncStatistics(rec, other);
    if (swapped) std::swap(good.raw, also.raw), std::swap(good.reduced, also.reduced);
    rec.channels = {good, shifted, also};
    return rec;
}

// Each channel's samples in full.
void ReadAll(kxd::CKXRecording& r, int32_t index, std::vector<double>& values, std::vector<double>& times) {
    const int64_t count = r.SampleCount(index);
    values.resize(static_cast<size_t>(count));
    times.resize(static_cast<size_t>(count));
    r.ReadSamples(index, 0, count, values.data(), times.data());
}

TEST(Envelope, WholeBlocksStandForTheirSamples) {
    const kxdtest::DataRecording rec = BlocksRecording();
    kxd::CKXRecording r;
    r.Open(kxd::CReadOnlyFile::FromMemory(kxdtest::BuildDataRecording(rec).bytes));
    std::mt19937 random(7);
    for (const kxd::ChannelDescription& d : r.Channels()) {
        EXPECT_EQ(r.StatisticsAgree(d.index), d.name != "Shifted") << d.name;
        std::vector<double> values, times;
        ReadAll(r, d.index, values, times);
        auto windows = Windows(400.0, random);
        windows.insert(windows.end(), {{0, 400, 3}, {0, 400, 50}, {150, 260, 11}, {200.0, 250.1, 2}, {199.0, 201.0, 2}, {100.005, 199.995, 9},
                                       {99.9, 100.2, 2}, {150.0, 150.1, 1}, {100.0, 100.1, 1}, {0, 400, 400000}});
        for (const auto& [t0, t1, n] : windows)
            ExpectColumns(kxd::Envelope(r, d.index, t0, t1, n), Reference(times, values, 1, 0, t0, t1, n),
                          d.name + ", [" + std::to_string(t0) + ", " + std::to_string(t1) + ") in " + std::to_string(n));
    }
}

// What a recording keeps of its block records between envelopes answers
// as a fresh recording would, whatever was asked before: long and short
// views of channels alone and together in a random order, on one recording
// that opens the other file now and then (its channels numbered alike,
// their values swapped).
TEST(Envelope, WhatIsKeptBetweenEnvelopesAnswersAsAFreshRecording) {
    struct File {
        std::vector<uint8_t> bytes;
        std::vector<std::vector<double>> values, times;  // by channel in list order
    };
    std::vector<File> files(2);
    std::vector<int32_t> indices;
    for (size_t f = 0; f < files.size(); ++f) {
        files[f].bytes = kxdtest::BuildDataRecording(BlocksRecording(f == 1)).bytes;
        kxd::CKXRecording fresh;
        fresh.Open(kxd::CReadOnlyFile::FromMemory(files[f].bytes));
        indices.clear();
        for (const kxd::ChannelDescription& d : fresh.Channels()) {
            indices.push_back(d.index);
            files[f].values.emplace_back();
            files[f].times.emplace_back();
            ReadAll(fresh, d.index, files[f].values.back(), files[f].times.back());
        }
    }
    std::mt19937 random(29);
    kxd::CKXRecording r;
    size_t open = 0;
    r.Open(kxd::CReadOnlyFile::FromMemory(files[open].bytes));
    std::uniform_real_distribution<double> at(-5, 405);
    for (int ask = 0; ask < 300; ++ask) {
        if (random() % 25 == 0) {
            open = 1 - open;
            r.Open(kxd::CReadOnlyFile::FromMemory(files[open].bytes));
        }
        double t0 = at(random), t1 = at(random);
        if (t0 > t1) std::swap(t0, t1);
        if (random() % 4 == 0) t0 = 0, t1 = 400;  // the full length, asked again
        if (!(t1 > t0)) continue;
        // Columns of a few blocks up to thousands.
        const int n = 1 + int(random() % 6 == 0 ? random() % 3000 : (t1 - t0) / (0.1 * (4 + double(random() % 400))));
        std::vector<size_t> asked;
        for (size_t c = 0; c < indices.size(); ++c)
            if (random() % 2 == 0) asked.push_back(c);
        if (asked.empty()) asked.push_back(random() % indices.size());
        std::vector<int32_t> channels;
        for (size_t c : asked) channels.push_back(indices[c]);
        const std::vector<std::vector<EnvelopeColumn>> got = kxd::Envelopes(r, channels, t0, t1, n);
        for (size_t k = 0; k < asked.size(); ++k)
            ExpectColumns(got[k], Reference(files[open].times[asked[k]], files[open].values[asked[k]], 1, 0, t0, t1, n),
                          "file " + std::to_string(open) + ", channel " + std::to_string(channels[k]) + ", [" +
                              std::to_string(t0) + ", " + std::to_string(t1) + ") in " + std::to_string(n) + ", ask " +
                              std::to_string(ask));
    }
}

// Envelopes computed side by side, whose block records share the rows of
// one stream (the rows read for one channel serve the next): each is the
// channel's own, and the records read meanwhile are each channel's too.
TEST(Envelope, SideBySideEnvelopesAreEachChannelsOwn) {
    const kxdtest::DataRecording rec = BlocksRecording();
    const std::vector<uint8_t> bytes = kxdtest::BuildDataRecording(rec).bytes;
    kxd::CKXRecording r, fresh;
    r.Open(kxd::CReadOnlyFile::FromMemory(bytes));
    fresh.Open(kxd::CReadOnlyFile::FromMemory(bytes));
    std::vector<int32_t> indices;
    std::vector<std::vector<double>> values(3), times(3);
    for (const kxd::ChannelDescription& d : r.Channels()) {
        ReadAll(fresh, d.index, values[indices.size()], times[indices.size()]);
        indices.push_back(d.index);
    }
    ASSERT_EQ(indices.size(), 3u);
    std::mt19937 random(11);
    auto windows = Windows(400.0, random);
    windows.insert(windows.end(), {{0, 400, 3}, {0, 400, 50}, {0, 400, 1920}, {150, 260, 11}, {99.9, 100.2, 2}});
    for (const auto& [t0, t1, n] : windows) {
        // In a shuffled order, sometimes one channel twice.
        std::vector<int32_t> order = indices;
        std::shuffle(order.begin(), order.end(), random);
        if (random() % 3 == 0) order.push_back(order.front());
        const std::vector<std::vector<EnvelopeColumn>> got = kxd::Envelopes(r, order, t0, t1, n);
        ASSERT_EQ(got.size(), order.size());
        for (size_t k = 0; k < order.size(); ++k) {
            const size_t c = size_t(std::find(indices.begin(), indices.end(), order[k]) - indices.begin());
            ExpectColumns(got[k], Reference(times[c], values[c], 1, 0, t0, t1, n),
                          "channel " + std::to_string(order[k]) + ", [" + std::to_string(t0) + ", " + std::to_string(t1) +
                              ") in " + std::to_string(n));
        }
        // A channel's records after the others' rows were read for it.
        const int32_t asked = indices[random() % indices.size()];
        const int64_t blocks = r.ReducedCount(asked).count, from = int64_t(random() % uint64_t(blocks));
        const int64_t count = std::min<int64_t>(blocks - from, 1 + int64_t(random() % 3000));
        std::vector<TKXReducedValue> a(static_cast<size_t>(count)), b(static_cast<size_t>(count));
        r.ReadReduced(asked, from, count, a.data());
        fresh.ReadReduced(asked, from, count, b.data());
        ASSERT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(TKXReducedValue)), 0) << "records of " << asked;
    }
}

// Every kind of channel of every healthy recording (asynchronous, arrays,
// bits, CAN ...) side by side: each column its samples, as alone.
TEST(Envelope, SideBySideEveryKindOfChannel) {
    std::mt19937 random(5);
    for (const kxdtest::CatalogueRecording& r : kxdtest::HealthyRecordings()) {
        if (r.expected.empty()) continue;
        kxd::CKXRecording rec;
        const std::map<std::string, int32_t> index = OpenByName(rec, r);
        std::vector<const kxdtest::ExpectedChannel*> channels;
        std::vector<int32_t> indices;
        for (const kxdtest::ExpectedChannel& e : r.expected) {
            channels.push_back(&e);
            indices.push_back(index.at(e.name));
        }
        for (const auto& [t0, t1, n] : Windows(2.5, random)) {
            const std::vector<std::vector<EnvelopeColumn>> got = kxd::Envelopes(rec, indices, t0, t1, n);
            for (size_t k = 0; k < channels.size(); ++k)
                ExpectColumns(got[k], Reference(channels[k]->times, channels[k]->values, channels[k]->arraySize, 0, t0, t1, n),
                              r.name + ", " + channels[k]->name + ", [" + std::to_string(t0) + ", " + std::to_string(t1) +
                                  ") in " + std::to_string(n));
        }
    }
}

// Parts of the columns, each computed on a recording of its own (as a
// viewer's threads share a view), make up the envelopes of the whole: every
// channel of every catalogue recording, reduced storing too, split at random.
TEST(Envelope, PartsOfTheColumnsMakeUpTheWhole) {
    std::mt19937 random(23);
    for (const kxdtest::CatalogueRecording& r : kxdtest::HealthyRecordings()) {
        const std::vector<uint8_t> bytes = kxdtest::BuildDataRecording(r.rec).bytes;
        kxd::CKXRecording whole, part;
        whole.Open(kxd::CReadOnlyFile::FromMemory(bytes));
        part.Open(kxd::CReadOnlyFile::FromMemory(bytes));
        std::vector<int32_t> indices;
        for (const kxd::ChannelDescription& d : whole.Channels())
            try {
                kxd::Envelope(whole, d.index, 0, 1, 1);  // channels that have an envelope
                indices.push_back(d.index);
            } catch (const std::exception&) {
            }
        for (const auto& [t0, t1, n] : Windows(2.5, random)) {
            const std::vector<std::vector<EnvelopeColumn>> want = kxd::Envelopes(whole, indices, t0, t1, n);
            std::vector<int32_t> cuts = {0, n};
            for (int k = 0; k < 2; ++k) cuts.push_back(int32_t(random() % uint32_t(n + 1)));
            std::sort(cuts.begin(), cuts.end());
            std::vector<std::vector<EnvelopeColumn>> got(indices.size());
            for (size_t c = 0; c + 1 < cuts.size(); ++c) {
                const std::vector<std::vector<EnvelopeColumn>> piece =
                    kxd::EnvelopeColumns(part, indices, t0, t1, n, cuts[c], cuts[c + 1]);
                for (size_t k = 0; k < indices.size(); ++k) {
                    ASSERT_EQ(piece[k].size(), size_t(n));
                    got[k].insert(got[k].end(), piece[k].begin() + cuts[c], piece[k].begin() + cuts[c + 1]);
                    // Outside its part, a part's columns are empty.
                    for (int32_t j = 0; j < n; ++j) {
                        if (j < cuts[c] || j >= cuts[c + 1]) {
                            ASSERT_EQ(piece[k][size_t(j)].count, 0) << r.name;
                        }
                    }
                }
            }
            for (size_t k = 0; k < indices.size(); ++k)
                ExpectColumns(got[k], want[k], r.name + ", channel " + std::to_string(indices[k]) + ", [" + std::to_string(t0) +
                                                   ", " + std::to_string(t1) + ") in " + std::to_string(n));
        }
    }
}

// Channels read side by side, as the envelopes of several channels read
// their columns' edges, give each channel's samples as a read of it alone:
// every pair that lies side by side in every catalogue recording, and the
// groups the recording forms, at random places (across the storing gap too).
TEST(Envelope, ChannelsReadSideBySideAsEachAlone) {
    std::mt19937_64 random(17);
    bool grouped = false;
    for (const kxdtest::CatalogueRecording& r : kxdtest::HealthyRecordings()) {
        kxd::CKXRecording rec;
        rec.Open(kxd::CReadOnlyFile::FromMemory(kxdtest::BuildDataRecording(r.rec).bytes));
        std::vector<int32_t> all;
        for (const kxd::ChannelDescription& d : rec.Channels()) all.push_back(d.index);
        std::vector<std::vector<int32_t>> sets = rec.SideBySideGroups(all);
        for (const std::vector<int32_t>& g : sets) grouped = grouped || g.size() > 1;
        for (int32_t a : all)
            for (int32_t b : all)
                if (a != b && rec.SideBySide(a, b)) sets.push_back({a, b, a});
        for (const std::vector<int32_t>& set : sets) {
            if (!rec.SideBySide(set.front(), set.front())) continue;
            const int64_t count = rec.SampleCount(set.front());
            if (count == 0) continue;
            for (int k = 0; k < 6; ++k) {
                const int64_t start = int64_t(random() % uint64_t(count));
                const int64_t n = 1 + int64_t(random() % uint64_t(std::min<int64_t>(count - start, k < 3 ? 40 : 5000)));
                std::vector<std::vector<double>> values(set.size(), std::vector<double>(size_t(n)));
                std::vector<double*> into;
                for (auto& v : values) into.push_back(v.data());
                std::vector<double> times(static_cast<size_t>(n));
                rec.ReadSideBySide(set, start, n, into.data(), times.data());
                for (size_t m = 0; m < set.size(); ++m) {
                    std::vector<double> alone(static_cast<size_t>(n)), aloneTimes(static_cast<size_t>(n));
                    rec.ReadSamples(set[m], start, n, alone.data(), aloneTimes.data());
                    ASSERT_EQ(0, std::memcmp(alone.data(), values[m].data(), size_t(n) * sizeof(double)))
                        << r.name << ", channel " << set[m] << " beside " << set.front() << ", " << n << " from " << start;
                    ASSERT_EQ(0, std::memcmp(aloneTimes.data(), times.data(), size_t(n) * sizeof(double))) << r.name;
                }
            }
        }
        // No channels: nothing is read.
        rec.ReadSideBySide({}, 0, 5, nullptr, nullptr);
        // A channel that does not lie in the blocks is refused, not read.
        for (int32_t a : all)
            for (int32_t b : all)
                if (rec.SideBySide(a, a) && !rec.SideBySide(a, b)) {
                    double v = 0, t = 0;
                    double* into[] = {&v, &v};
                    EXPECT_THROW(rec.ReadSideBySide({a, b}, 0, 1, into, &t), std::invalid_argument) << r.name;
                }
    }
    EXPECT_TRUE(grouped);  // else nothing above read side by side
}

// A recording of block statistics only: each column takes the blocks that
// start in it.
TEST(Envelope, ReducedStoringGivesItsBlocks) {
    for (const kxdtest::CatalogueRecording& r : kxdtest::HealthyRecordings()) {
        if (r.name != "reduced") continue;
        kxd::CKXRecording rec;
        rec.Open(kxd::CReadOnlyFile::FromMemory(kxdtest::BuildDataRecording(r.rec).bytes));
        int32_t int16 = -1;
        for (const kxd::ChannelDescription& d : rec.Channels())
            if (d.name == "Int16") int16 = d.index;
        ASSERT_GE(int16, 0);
        for (const auto& [t0, t1, n] : {std::tuple{0.0, 2.5, 10}, std::tuple{0.5, 2.25, 3}, std::tuple{0.0, 2.5, 1000}}) {
            std::vector<double> times, lows, highs;
            for (const auto& block : r.reduced) {
                times.push_back(block[0]);
                lows.push_back(block[1]);
                highs.push_back(block[2]);
            }
            std::vector<EnvelopeColumn> want = Reference(times, lows, 1, 0, t0, t1, n);
            const std::vector<EnvelopeColumn> high = Reference(times, highs, 1, 0, t0, t1, n);
            for (size_t j = 0; j < want.size(); ++j) want[j].max = high[j].max;
            ExpectColumns(kxd::Envelope(rec, int16, t0, t1, n), want, "reduced storing in " + std::to_string(n));
        }
    }
}

// A caller that no longer wants the envelope ends it between columns.
TEST(Envelope, ACancelledEnvelopeStops) {
    kxd::CKXRecording rec;
    rec.Open(kxd::CReadOnlyFile::FromMemory(kxdtest::BuildDataRecording(kxdtest::KindsRecording().rec).bytes));
    const int32_t index = rec.Channels().front().index;
    int asked = 0;
    EXPECT_THROW(kxd::Envelope(rec, index, 0, 2.5, 100, 0, [&] { return ++asked == 10; }), kxd::EnvelopeCancelled);
    EXPECT_EQ(asked, 10);
    EXPECT_EQ(kxd::Envelope(rec, index, 0, 2.5, 100, 0, [] { return false; }).size(), 100u);
}

TEST(Envelope, RefusesWhatHasNone) {
    kxd::CKXRecording rec;
    rec.Open(kxd::CReadOnlyFile::FromMemory(kxdtest::BuildDataRecording(kxdtest::KindsRecording().rec).bytes));
    int32_t number = -1, array = -1, text = -1;
    for (const kxd::ChannelDescription& d : rec.Channels()) {
        if (d.name == "Int16") number = d.index;
        if (d.name == "Spectrum") array = d.index;
    }
    for (const kxd::ChannelDescription& d : rec.TextChannels())
        if (d.name == "Log") text = d.index;
    ASSERT_TRUE(number >= 0 && array >= 0 && text >= 0);
    const struct {
        int32_t index;
        double t0, t1;
        int n, element;
        const char* why;
    } cases[] = {
        {text, 0, 1, 10, 0, "a text channel has no envelope"},
        {array, 0, 1, 10, 3, "element 3 of an array of 3"},
        {number, 0, 1, 10, 1, "element 1 of an array of 1"},
        {number, 0, 1, 0, 0, "at least one column"},
        {number, 1, 1, 10, 0, "end must lie after its start"},
        {number, 0, std::nan(""), 10, 0, "end must lie after its start"},
    };
    for (const auto& c : cases) {
        try {
            kxd::Envelope(rec, c.index, c.t0, c.t1, c.n, c.element);
            ADD_FAILURE() << c.why << ": no error";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
        }
    }
}

}  // namespace
