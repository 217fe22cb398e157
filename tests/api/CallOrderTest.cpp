// Answers must not depend on what was asked before. Random sequences of calls
// (counts, reads at any position, reduced values, texts, trigger views,
// events, lists, opens of other and of failing files) are replayed on one
// reader and every answer is compared with a fresh reader's answer to that
// call alone; reads of the catalogue's channels are also compared with what
// the writer stored.

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "Catalogue.h"
#include "CallSequence.h"
#include "KXDataReaderLib.h"
#include "TempDir.h"

using namespace kxdtest;
using kxdfuzz::Call;

namespace {

struct Corpus {
    std::vector<std::string> names;
    std::vector<std::string> paths;
    std::vector<CatalogueRecording> healthy;
};

// The catalogue, a recording whose DBDATA page 3 carries a wrong page number
// (reads that need it fail, the others must not), and one that does not open.
Corpus MakeCorpus(TempDir& dir) {
    Corpus corpus;
    corpus.healthy = HealthyRecordings();
    for (const CatalogueRecording& r : corpus.healthy) {
        corpus.names.push_back(r.name);
        corpus.paths.push_back(dir.Write(r.name + ".kxd", BuildDataRecording(r.rec).bytes));
    }
    ContainerImage spoiled = BuildDataRecording(KindsRecording({.extras = true}).rec);
    PatchI32(spoiled.bytes, spoiled.PagePosition("DBDATA", 3) + 4, 77);
    corpus.names.push_back("DBDATA page 3 misnumbered");
    corpus.paths.push_back(dir.Write("spoiled.kxd", spoiled.bytes));
    CatalogueRecording unknownEvent = KindsRecording({.headerText = "kxd recording  .x VER7.1.0 mixed storing"});
    EventSpec odd;
    odd.type = 77;
    unknownEvent.rec.extraEvents.push_back(odd);
    corpus.names.push_back("unknown event type");
    corpus.paths.push_back(dir.Write("unknown-event.kxd", BuildDataRecording(unknownEvent.rec).bytes));
    return corpus;
}

kxdfuzz::Opener OpenerOf(const Corpus& corpus) {
    return [&corpus](int32_t index) {
        TKXFileInfo info;
        return KXOpenDataFile(corpus.paths[size_t(index)].c_str(), &info);
    };
}

class CallOrder : public testing::Test {
protected:
    TempDir dir_;
    Corpus corpus_ = MakeCorpus(dir_);
    kxdfuzz::CFreshModel model_{OpenerOf(corpus_)};
};

}  // namespace

// The corpus is what it claims: healthy files open, the misnumbered page
// fails only the reads that need it, the odd event fails the open.
TEST_F(CallOrder, CorpusOpensAsIntended) {
    const kxdfuzz::Opener open = OpenerOf(corpus_);
    ASSERT_EQ(KXInit(), 0);
    for (size_t i = 0; i < corpus_.paths.size(); ++i) {
        KXCloseDataFile();
        EXPECT_EQ(open(int32_t(i)), i + 1 == corpus_.paths.size() ? kxFileCorrupt : kxOK) << corpus_.names[i];
    }
    KXDeInit();
}

// Sequences that once gave answers a fresh reader does not give.
TEST_F(CallOrder, KnownOrdersAnswerAsAFreshReader) {
    const int32_t standard = 0, mixed = 1, spoiled = int32_t(corpus_.paths.size()) - 2,
                  failing = int32_t(corpus_.paths.size()) - 1;
    // Channel indices and list positions of the catalogue's kinds recording.
    const int32_t asyncIB = 3, asyncOwn = 12, canSignal = 9;
    const int32_t asyncIBAt = 3, asyncOwnAt = 7, canSignalAt = 6;
    const std::vector<std::pair<const char*, std::vector<Call>>> cases = {
        // The count of all intervals must not answer for one trigger's ...
        {"count, then trigger length", {{Call::Open, standard}, {Call::SampleCount, asyncIB}, {Call::TriggerInfo, 0, asyncIBAt}}},
        {"own streams: count, then trigger length",
         {{Call::Open, standard}, {Call::SampleCount, asyncOwn}, {Call::TriggerInfo, 0, asyncOwnAt}}},
        // ... nor one trigger's count for all intervals.
        {"trigger length, then count",
         {{Call::Open, standard}, {Call::TriggerInfo, 0, asyncIBAt}, {Call::SampleCount, asyncIB}}},
        {"own streams: trigger length, then count",
         {{Call::Open, standard}, {Call::TriggerInfo, 0, asyncOwnAt}, {Call::SampleCount, asyncOwn}}},
        {"trigger length, then CAN count",
         {{Call::Open, mixed}, {Call::TriggerInfo, 0, canSignalAt}, {Call::SampleCount, canSignal}}},
        // Where one read stopped must not decide where another starts.
        {"trigger data, then samples",
         {{Call::Open, standard}, {Call::TriggerData, 1, asyncIBAt, 2, 5}, {Call::Samples, asyncIB, 0, 20, 10}}},
        {"samples of the second interval, then trigger 0 data",
         {{Call::Open, standard}, {Call::Samples, asyncOwn, 0, 40, 5}, {Call::TriggerData, 0, asyncOwnAt, 0, 5},
          {Call::TriggerData, 0, asyncOwnAt, 30, 5}}},
        // A failed open leaves nothing of the recording before it.
        {"mixed, then a failing open",
         {{Call::Open, mixed}, {Call::Close}, {Call::Open, failing}, {Call::ReducedCount, 0}, {Call::StoringType},
          {Call::SampleCount, 0}, {Call::TriggerCount}, {Call::Events}}},
        // A failed read leaves the stream where a fresh one would be: this
        // one stops at the end of page 2, and page 3 cannot be sought to.
        {"a read that fails, then one that need not",
         {{Call::Open, spoiled}, {Call::Samples, 2, 0, 13 * 64, 64}, {Call::Samples, 0, 0, 0, 10},
          {Call::Samples, 2, 0, 13 * 64, 64}, {Call::TriggerInfo, 0, 0}, {Call::TriggerInfo, 1, 1},
          {Call::TriggerInfo, 0, 2}}},
    };
    for (const auto& [name, steps] : cases) EXPECT_EQ(model_.Check(steps), "") << name;
}

TEST_F(CallOrder, RandomOrdersAnswerAsAFreshReader) {
    std::vector<kxdfuzz::RecordingShape> shapes;
    const kxdfuzz::Opener open = OpenerOf(corpus_);
    for (size_t i = 0; i < corpus_.paths.size(); ++i) shapes.push_back(kxdfuzz::Shape(int32_t(i), open));
    for (uint64_t seed = 1; seed <= 60; ++seed) {
        std::mt19937_64 random(seed);
        const std::vector<Call> steps = kxdfuzz::RandomCalls(random, shapes, 60);
        const std::string failure = model_.Check(steps);
        ASSERT_EQ(failure, "") << "seed " << seed;
    }
}

namespace {

// Samples at .. at + count - 1 of a channel, read in one call, are the ones
// the writer stored: times and every value.
testing::AssertionResult ReadsAsWritten(int32_t index, const ExpectedChannel& e, int64_t at, int32_t count) {
    std::vector<double> values(static_cast<size_t>(count * e.arraySize)), times(static_cast<size_t>(count));
    if (const int32_t status = KXGetScaledSamples(index, at, count, values.data(), times.data()); status != kxOK)
        return testing::AssertionFailure() << "status " << status << " reading " << count << " from " << at;
    for (int32_t k = 0; k < count; ++k) {
        if (times[size_t(k)] != e.times[size_t(at + k)])
            return testing::AssertionFailure() << "sample " << at + k << ": time " << times[size_t(k)] << ", written "
                                               << e.times[size_t(at + k)];
        for (int v = 0; v < e.arraySize; ++v)
            if (values[size_t(k * e.arraySize + v)] != e.values[size_t((at + k) * e.arraySize + v)])
                return testing::AssertionFailure() << "sample " << at + k << ": value " << values[size_t(k * e.arraySize + v)]
                                                   << ", written " << e.values[size_t((at + k) * e.arraySize + v)];
    }
    return testing::AssertionSuccess();
}

}  // namespace

// Whatever came before, a channel's samples are the ones the writer stored.
TEST_F(CallOrder, ReadsAfterAnyCallsGiveWhatWasWritten) {
    const kxdfuzz::Opener open = OpenerOf(corpus_);
    std::mt19937_64 random(11);
    ASSERT_EQ(KXInit(), 0);
    for (size_t r = 0; r < corpus_.healthy.size(); ++r) {
        const CatalogueRecording& rec = corpus_.healthy[r];
        if (rec.expected.empty()) continue;
        KXCloseDataFile();
        ASSERT_EQ(open(int32_t(r)), kxOK);
        const int32_t listed = KXGetChannelListCount();
        std::vector<TKXChannel> list(static_cast<size_t>(listed));
        ASSERT_EQ(KXGetChannelList(list.data()), kxOK);
        for (int round = 0; round < 40; ++round) {
            // Something else first: a trigger view, a count or a read elsewhere.
            const Call before{Call::Kind(std::uniform_int_distribution<int>(Call::SampleCount, Call::TriggerData)(random)),
                              int32_t(random() % 12), int32_t(random() % uint64_t(listed)), int64_t(random() % 40),
                              int32_t(1 + random() % 30)};
            kxdfuzz::Perform(before, open);
            const ExpectedChannel& e = rec.expected[random() % rec.expected.size()];
            const auto it = std::find_if(list.begin(), list.end(), [&](const TKXChannel& c) { return e.name == c.lpName; });
            ASSERT_NE(it, list.end()) << e.name;
            const int64_t n = int64_t(e.times.size());
            ASSERT_EQ(KXGetScaledSamplesCount(it->dwIndex), n) << rec.name << " " << e.name << " after " << Describe(before);
            const int64_t at = int64_t(random() % uint64_t(n));
            const int32_t count = int32_t(std::min<int64_t>(n - at, 1 + int64_t(random() % 50)));
            ASSERT_TRUE(ReadsAsWritten(it->dwIndex, e, at, count)) << rec.name << " " << e.name << " after " << Describe(before);
        }
    }
    KXDeInit();
}

// However a channel is cut into reads (all at once, or pieces that start
// anywhere), its samples are the ones the writer stored: a read that runs on
// from one storing interval into the next finds the next one's samples where
// a read starting there does.
TEST_F(CallOrder, ReadsOfAnyLengthGiveWhatWasWritten) {
    const kxdfuzz::Opener open = OpenerOf(corpus_);
    ASSERT_EQ(KXInit(), 0);
    for (size_t r = 0; r < corpus_.healthy.size(); ++r) {
        const CatalogueRecording& rec = corpus_.healthy[r];
        if (rec.expected.empty()) continue;
        KXCloseDataFile();
        ASSERT_EQ(open(int32_t(r)), kxOK);
        std::vector<TKXChannel> list(static_cast<size_t>(KXGetChannelListCount()));
        ASSERT_EQ(KXGetChannelList(list.data()), kxOK);
        for (const ExpectedChannel& e : rec.expected) {
            const auto it = std::find_if(list.begin(), list.end(), [&](const TKXChannel& c) { return e.name == c.lpName; });
            ASSERT_NE(it, list.end()) << e.name;
            const int64_t n = int64_t(e.times.size());
            for (const int64_t piece : {n, int64_t(97), int64_t(13)}) {
                for (int64_t at = 0; at < n; at += piece) {
                    const int32_t count = int32_t(std::min(piece, n - at));
                    ASSERT_TRUE(ReadsAsWritten(it->dwIndex, e, at, count))
                        << rec.name << " " << e.name << " in pieces of " << piece;
                }
            }
        }
    }
    KXDeInit();
}
