// Damaged data streams, read through the core: each damage is caught by the
// check that names it.

#include <gtest/gtest.h>

#include <map>

#include "DataWriter.h"
#include "Failure.h"
#include "api/KXDataReader.h"
#include "engine/KXSamples.h"

using namespace kxd;
using namespace kxdtest;

namespace {

// Sample s has the value s % 100. An async channel also gets two samples of its own, at 0.01 and
// 0.5 s, inside the 640 / 1024 = 0.625 s the recording spans.
DataChannel Channel(const std::string& key, const std::string& name, DataChannel::Kind kind) {
    DataChannel c;
    c.key = key;
    c.element = ChannelElement("OutputChannel", key, name);
    c.kind = kind;
    c.dataType = 2;
    c.raw = [](int64_t s) { return Encode(2, double(s % 100)); };
    if (kind == DataChannel::Kind::Async) c.samples = {{0.01, Encode(2, 1)}, {0.5, Encode(2, 2)}};
    return c;
}

}  // namespace

TEST(SampleDamage, EachDamageNamesWhatIsMissing) {
    DataRecording rec;
    rec.sampleRate = 1024;
    rec.blockSize = 64;
    rec.intervals = {{0, 640}};
    DataChannel badDivider = Channel("500000;2", "Divider", DataChannel::Kind::Sync);
    badDivider.element.Value("SRDiv", 0);  // read before the writer's own value
    rec.channels = {Channel("500000;0", "Sync", DataChannel::Kind::Sync), Channel("500000;1", "Async", DataChannel::Kind::Async),
                    badDivider};

    struct Damage {
        const char* what;
        std::function<void(std::map<std::string, Bytes>&)> edit;
        int channel;
        const char* reason;
    };
    // The 128 bytes of the first reason are one block of one channel, 64 samples of 2 bytes. Byte
    // 32 of IBDATA0 holds the value count of IB block 0. The last case edits nothing, because its
    // SRDiv 0 is already in the channel list that all cases share.
    const Damage cases[] = {
        {"DBDATA cut in half", [](auto& s) { s["DBDATA"].resize(s["DBDATA"].size() / 2); }, 0,
         "stream DBDATA: 128 bytes at position"},
        {"DBDATA missing", [](auto& s) { s.erase("DBDATA"); }, 0, "channel \"Sync\" (500000;0): the file has no stream DBDATA"},
        {"async count beyond the data", [](auto& s) { PatchI32(s["IBDATA0"], 16 + 16, 1000000000); }, 1,
         "stream DBASDAT0: 1000000000 values of IB block 0"},
        {"async data missing", [](auto& s) { s.erase("DBASDAT0"); }, 1, "the file has no stream DBASDAT0"},
        {"IB stream missing", [](auto& s) { s.erase("IBDATA0"); }, 1, "the file has no stream IBDATA0"},
        {"SRDiv 0", [](auto&) {}, 2, "channel \"Divider\" (500000;2): SRDiv 0 divides no rate"},
    };
    for (const Damage& d : cases) {
        DataRecording damaged = rec;
        damaged.editStreams = d.edit;
        CKXDataReader reader;
        TKXFileInfo info;
        // Opening has to succeed in spite of the damage, which shows only when the channel's
        // samples are read.
        ASSERT_EQ(reader.OpenDataFile(CReadOnlyFile::FromMemory(BuildDataRecording(damaged).bytes), &info), kxOK) << d.what;
        const CKXChannel& c = *reader.Setup().Channels[size_t(d.channel)];
        std::vector<double> values(640), times(640);
        const Outcome read = Attempt([&] {
            const CSampleReader samples(reader.Engine());
            // SampleCount runs inside Attempt as well, so a failure while counting is caught too.
            // At least one sample is asked for, so a channel that counts none is still read.
            samples.ReadSamples(c, 0, int32_t(std::max<int64_t>(1, samples.SampleCount(c))), values.data(), times.data(), nullptr);
        });
        EXPECT_TRUE(Fails(read, kxError, d.reason)) << d.what;
    }
}
