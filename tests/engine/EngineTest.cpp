/*
 * Builds recordings in memory, writes them to a temporary directory, opens them through the
 * reader's public call and checks what the engine worked out from them. Most tests start from one
 * minimal recording of a setup and an event list, change the part under test and open it through
 * the fixture, which holds the reader and the directory. What is checked next, such as storing
 * intervals, kind, streams or duration, is the state the reader keeps until it is closed or opens
 * another file. The last test also reads samples, because the resume points it checks come from
 * earlier reads.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Failure.h"
#include "EventWriter.h"
#include "RecordingWriter.h"
#include "SetupWriter.h"
#include "TempDir.h"
#include "DataWriter.h"
#include "api/KXDataReader.h"
#include "engine/KXSamples.h"

using namespace kxd;
using namespace kxdtest;

namespace {

struct Opened {
    Outcome status;
    TKXFileInfo info;
};

class Engine : public testing::Test {
protected:
    // Tests may call this repeatedly: each call writes the same file name, so the recording of the
    // previous call is closed before its file is replaced. The info starts at -7, a value no test
    // expects, so a field the open did not fill cannot pass for a result.
    Opened Open(const RecordingSpec& spec) {
        reader_.CloseDataFile();
        Opened result{{}, {-7, -7, -7}};
        const std::string path = dir_.Write("e.kxd", BuildRecording(spec).bytes);
        KXStatus returned = kxOK;
        result.status = Attempt([&] { returned = reader_.OpenDataFile(path.c_str(), &result.info); });
        // A returned error replaces the outcome. If the call never got as far as returning, the
        // variable is still kxOK and what Attempt reported stays.
        if (returned != kxOK) result.status.status = returned;
        return result;
    }

    // With 1000 samples per second and 100 per block, an event at block b and offset o lies at
    // sample 100 * b + o, and a block lasts 0.1 s. The expected numbers in the interval tests rest
    // on these two settings.
    static RecordingSpec WithEvents(std::vector<EventSpec> events, std::string header = "kxd recording  .x VER7.1.0 ") {
        RecordingSpec spec;
        SetupSpec setup;
        setup.settings = {{"SampleRate", "1000"}, {"BlockSize", "100"}};
        spec.setup = SetupDocument(setup);
        EventStreamSpec stream;
        stream.events = std::move(events);
        spec.events = EventStream(stream);
        spec.headerText = std::move(header);
        return spec;
    }

    static StreamSpec Stream(const std::string& name, size_t bytes) {
        StreamSpec s;
        s.name = name;
        s.data.assign(bytes, 1);
        s.pageDataSize = 512;
        return s;
    }

    TempDir dir_;
    CKXDataReader reader_;
};

EventSpec At(int32_t type, int32_t block, int32_t offset) {
    EventSpec e;
    e.type = type;
    e.block = block;
    e.offset = offset;
    return e;
}

}  // namespace

TEST_F(Engine, StoringIntervalsFromStartAndStopEvents) {
    // The second start, block 20 offset 50, is sample 2050. The type 20 event at block 5 lies
    // inside the first interval and does not split it.
    const Opened o = Open(WithEvents({At(1, 0, 0), At(20, 5, 0), At(2, 10, 0), At(1, 20, 50), At(2, 25, 0)}));
    ASSERT_EQ(o.status, kxOK);
    const auto& intervals = reader_.Engine().Intervals();
    ASSERT_EQ(intervals.size(), 2u);
    EXPECT_EQ(intervals[0].startSample, 0);
    EXPECT_EQ(intervals[0].stopSample, 1000);
    EXPECT_EQ(intervals[0].firstStoredBlock, 0);
    EXPECT_EQ(intervals[1].startSample, 2050);
    EXPECT_EQ(intervals[1].stopSample, 2500);
    EXPECT_EQ(intervals[1].startBlock, 20);
    EXPECT_EQ(intervals[1].startOffset, 50);
    EXPECT_EQ(intervals[1].stopBlock, 25);
    // Stored blocks are counted without the pauses: the first interval takes up blocks 0 to 9, so
    // the second begins at stored block 10 although it starts in block 20.
    EXPECT_EQ(intervals[1].firstStoredBlock, 10);
    // The duration runs to the last stop, 2500 / 1000, and so includes the pause between the
    // intervals.
    EXPECT_DOUBLE_EQ(o.info.dDuration, 2.5);
    EXPECT_EQ(reader_.Engine().Kind(), Standard);
}

TEST_F(Engine, StopWithoutStartAndNoStopAtAll) {
    // A stop alone closes an interval that began at sample 0; it ends at 3 * 100 + 10 = 310.
    Opened o = Open(WithEvents({At(2, 3, 10)}));
    ASSERT_EQ(o.status, kxOK);
    ASSERT_EQ(reader_.Engine().Intervals().size(), 1u);
    EXPECT_EQ(reader_.Engine().Intervals()[0].startSample, 0);
    EXPECT_EQ(reader_.Engine().Intervals()[0].stopSample, 310);

    o = Open(WithEvents({At(1, 3, 10)}));
    ASSERT_EQ(o.status, kxOK);
    EXPECT_TRUE(reader_.Engine().Intervals().empty());
    // Without an interval the duration is -1 sample divided by the rate, unlike the plain -1.0 of
    // a mixed recording whose length cannot be found.
    EXPECT_DOUBLE_EQ(o.info.dDuration, -1.0 / 1000);

    reader_.CloseDataFile();
    EXPECT_TRUE(reader_.Engine().Intervals().empty());
    EXPECT_TRUE(reader_.Events().events.empty());
}

TEST_F(Engine, StoringKindFromTheHeaderText) {
    struct Case {
        const char* header;
        StoringKind kind;
    };
    // Mixed wins over reduced when both words count. A "mixed" that ends the text does not count,
    // so the kind falls back to reduced if that word is there, otherwise to standard.
    const Case cases[] = {
        {"Data  storing mixed mode", Mixed},
        {"reduced and mixed here", Mixed},
        {"only reduced data", Reduced},
        {"storing mode mixed", Standard},      // the word must not end the text
        {"reduced first, ends mixed", Reduced},
        {"plain", Standard},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Open(WithEvents({}, c.header)).status, kxOK) << c.header;
        EXPECT_EQ(reader_.Engine().Kind(), c.kind) << c.header;
    }
}

TEST_F(Engine, StreamsAndHighestLevel) {
    RecordingSpec spec = WithEvents({});
    spec.streams = {Stream("DBDATA", 10), Stream("IBDATA0", 10), Stream("IBDATA1", 10), Stream("IBDATA2", 10),
                    Stream("IBDATA3", 0), Stream("DBASDAT1", 4), Stream("SVINFO", 4)};
    ASSERT_EQ(Open(spec).status, kxOK);
    const CDataLoadEngine& e = reader_.Engine();
    EXPECT_NE(e.DBStream(), nullptr);
    EXPECT_EQ(e.IBStream(3), nullptr);  // empty counts as absent
    EXPECT_EQ(e.HighestIBLevel(), 2);
    EXPECT_EQ(e.AsyncStream(0), nullptr);
    EXPECT_NE(e.AsyncStream(1), nullptr);
    EXPECT_NE(e.SVInfoStream(), nullptr);
    EXPECT_EQ(e.SVDataStream(), nullptr);
    // Spans are in samples: one for level -1, one block of 100 for level 0, and 400 times that for
    // level 2.
    EXPECT_EQ(e.LevelSpan(-1), 1);
    EXPECT_EQ(e.LevelSpan(0), 100);
    EXPECT_EQ(e.LevelSpan(2), 40000);
}

TEST_F(Engine, MixedDurationCountsIBBlocks) {
    // IB block length of level 0 is 32 bytes (two channels with 16-byte records).
    auto mixed = [&](std::vector<StreamSpec> streams) {
        // The stop at block 3 would make 0.3 s in a standard recording; none of the durations
        // below follow it.
        RecordingSpec spec = WithEvents({At(1, 0, 0), At(2, 3, 0)}, "kxd data mixed storing");
        SetupSpec setup;
        setup.storedChannels = {StoredChannel("1;0"), StoredChannel("1;1")};
        setup.devices = {Device("AI").Add(ChannelElement("OutputChannel", "1;0", "a")).Add(ChannelElement("OutputChannel", "1;1", "b"))};
        spec.setup = SetupDocument(setup);
        spec.streams = std::move(streams);
        return Open(spec);
    };
    // The 7 bytes left over after 50 whole blocks do not count as a block.
    Opened o = mixed({Stream("IBDATA0", 32 * 50 + 7)});
    ASSERT_EQ(o.status, kxOK);
    EXPECT_DOUBLE_EQ(o.info.dDuration, 50.0 / 1000 * 100);  // level 0 spans one DB block
    o = mixed({Stream("IBDATA0", 64), Stream("IBDATA1", 32 * 3)});
    EXPECT_DOUBLE_EQ(o.info.dDuration, 2.0 / 1000 * 100);   // highest level 1 uses level 0
    o = mixed({Stream("IBDATA0", 64), Stream("IBDATA1", 64), Stream("IBDATA2", 64), Stream("IBDATA3", 64),
               Stream("IBDATA4", 64)});
    EXPECT_DOUBLE_EQ(o.info.dDuration, 2.0 / 1000 * 40000);  // highest level 4 uses level 2
    // There is no fallback to level 0: highest level 4 needs level 2, and without it the duration
    // is unknown.
    o = mixed({Stream("IBDATA0", 64), Stream("IBDATA4", 64)});
    EXPECT_EQ(o.info.dDuration, -1.0);  // level 2 is absent
    o = mixed({});
    EXPECT_EQ(o.info.dDuration, -1.0);
}

TEST_F(Engine, OpenNeedsSetupAndEventStreams) {
    RecordingSpec spec = WithEvents({});
    ContainerSpec container;
    StreamSpec setup;
    setup.name = "SETUP";
    setup.data = ToBytes(spec.setup);
    StreamSpec events;
    events.name = "EVENTS";
    events.data = spec.events;
    // Variant 0 leaves out the setup, variant 1 the events. Variant 2 has both and must open,
    // which ties the two failures to the absent stream.
    for (int variant = 0; variant < 3; ++variant) {
        container.streams.clear();
        if (variant != 0) container.streams.push_back(setup);
        if (variant != 1) container.streams.push_back(events);
        reader_.CloseDataFile();  // a file open for reading cannot be rewritten on Windows
        const std::string path = dir_.Write("s.kxd", BuildContainer(container).bytes);
        TKXFileInfo info{};
        const Outcome status = Attempt([&] { reader_.OpenDataFile(path.c_str(), &info); });
        if (variant == 2) EXPECT_EQ(status, kxOK);
        else EXPECT_TRUE(Fails(status, kxError, variant == 0 ? "no setup stream" : "no event stream"));
    }
}

TEST_F(Engine, HeaderVersionSelectsTheTextLayout) {
    for (const char* header : {"kxd recording  .x VER7.0.9 ", "kxd recording  .x VER7.1.0 "}) {
        const bool old = std::string(header).find("7.0.9") != std::string::npos;
        RecordingSpec spec = WithEvents({});
        EventStreamSpec stream;
        // The events are written in the layout that the header's version announces; the two must
        // agree for the text to be read back.
        stream.oldLayout = old;
        EventSpec key;
        key.type = 20;
        key.text = u"F5";
        stream.events = {key};
        spec.events = EventStream(stream);
        spec.headerText = header;
        ASSERT_EQ(Open(spec).status, kxOK) << header;
        EXPECT_EQ(reader_.Events().events.at(0)->eventText, "F5") << header;
        EXPECT_EQ(reader_.Events().oldEventLayout, old);
    }
}

// A read of asynchronous samples that ends inside an IB block leaves the
// next read (of the samples behind it) a place to start at that block. Had
// it to start from the recording's start, reading a channel in chunks would
// take time growing with the square of its length.
TEST_F(Engine, AsyncReadEndingInsideABlockResumesThere) {
    DataRecording rec;
    rec.intervals = {{0, 100000}};
    DataChannel c;
    c.key = "500000;0";
    c.element = ChannelElement("OutputChannel", c.key, "Async");
    c.kind = DataChannel::Kind::Async;
    c.dataType = 2;
    // The last sample lies at about 98 s, inside the 100 s interval. Values repeat every 1000
    // samples, so a read's first value shows where it started.
    for (int i = 0; i < 20000; ++i) c.samples.push_back({0.0049 * i, Encode(2, double(i % 1000))});  // ~20 a block
    c.asyncSamplesEntry = 20000;
    rec.channels = {c};
    const std::string path = dir_.Write("async.kxd", BuildDataRecording(rec).bytes);
    TKXFileInfo info;
    ASSERT_EQ(reader_.OpenDataFile(path.c_str(), &info), kxOK);
    const CKXChannel& channel = *reader_.Setup().Channels[size_t(reader_.Setup().ChannelList()[0])];
    const CSampleReader samples(reader_.Engine());
    std::vector<double> values(977), times(977);
    // The order matters: each read begins where the one before ended, and 977 samples do not fill
    // a whole number of blocks. The channel keeps a single resume entry that moves along.
    for (int64_t at : {int64_t(0), int64_t(977), int64_t(1954)}) {
        samples.ReadSamples(channel, at, 977, values.data(), times.data(), nullptr);
        ASSERT_EQ(reader_.Engine().AsyncResumes().size(), 1u);
        const AsyncResume& resume = reader_.Engine().AsyncResumes().begin()->second;
        // The next read starts at or before its first sample, in the block
        // that holds it: about 977 / 20 blocks on per read.
        EXPECT_LE(resume.before, at + 977) << at;
        EXPECT_GT(resume.before, at + 977 - 40) << at;
        // The slack of 5 covers the rounding to 20 samples a block, really about 20.4. After the
        // third read, sample 2931 lies at 14.36 s, in block 143, while 2931 / 20 gives 146.
        EXPECT_GT(resume.block, (at + 977) / 20 - 5) << at;
        EXPECT_EQ(values[0], double(at % 1000)) << at;
    }
}
