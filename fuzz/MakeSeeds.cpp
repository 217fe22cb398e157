// Writes the seed inputs of the fuzz targets: small recordings of every
// layout our writer can make, and their setup documents and event streams
// taken out of them.
//
//   kxd_fuzz_seeds OUTDIR   ->  OUTDIR/file/*.kxd, OUTDIR/setup/*.xml, OUTDIR/events/*.bin

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "DataWriter.h"
#include "container/KXMultiStreamFile.h"

using namespace kxdtest;

namespace {

// A channel whose samples repeat every 200: sample 0 is -100, sample 199 is 99 and sample 200 is
// -100 again. Callers pass the whole key and may replace the element afterwards.
DataChannel Sync(const std::string& key, const std::string& name, int32_t dataType, int32_t srdiv = 1) {
    DataChannel c;
    c.key = key;
    c.element = ChannelElement("OutputChannel", key, name).Value("Unit", "V");
    c.dataType = dataType;
    c.srdiv = srdiv;
    // Captured by value, because the function is stored in the channel and runs after this call
    // has returned.
    c.raw = [dataType](int64_t s) { return Encode(dataType, double(s % 200) - 100); };
    // The reduced values follow from block and level alone and are not computed from raw: block 3
    // at level 1 gives -3, 3, 0.5 and 1.
    c.reduced = [](int level, int64_t b) { return std::array<double, 4>{-double(b), double(b), 0.5, double(level)}; };
    return c;
}

// Builds its samples at once instead of through a function. Sample i is stamped 0.01 + 0.03 * i
// and holds arraySize encoded elements counting up from i: with three elements, sample 2 is at
// 0.07 and holds 2, 3, 4.
DataChannel Async(const std::string& key, const std::string& name, int32_t dataType, int arraySize, int samples) {
    DataChannel c;
    c.key = key;
    c.element = ChannelElement("OutputChannel", key, name);
    c.kind = DataChannel::Kind::Async;
    c.dataType = dataType;
    c.arraySize = arraySize;
    for (int i = 0; i < samples; ++i) {
        Bytes raw;
        for (int k = 0; k < arraySize; ++k) {
            const Bytes v = Encode(dataType, i + k);
            raw.insert(raw.end(), v.begin(), v.end());
        }
        c.samples.push_back({0.01 + 0.03 * i, raw});
    }
    return c;
}

// The caller encodes the one value, so raw has to match dataType. The variable flag is stored and
// also selects the element: a VariableChannel with a LogicalName, or an ordinary OutputChannel.
DataChannel Single(const std::string& key, const std::string& name, int32_t dataType, Bytes raw, bool variable) {
    DataChannel c;
    c.key = key;
    c.kind = DataChannel::Kind::Single;
    c.dataType = dataType;
    c.single = std::move(raw);
    c.variable = variable;
    c.element = variable ? Xml("VariableChannel").Value("Index", key).Value("Name", name).Value("LogicalName", "ID_" + name)
                         : ChannelElement("OutputChannel", key, name);
    return c;
}

// Settings shared by the recordings below. Interval bounds are sample numbers, so with 64 samples
// a block an interval of 0 to 320 covers five blocks.
DataRecording Base(std::vector<std::pair<int64_t, int64_t>> intervals) {
    DataRecording rec;
    rec.sampleRate = 1024;
    rec.blockSize = 64;
    rec.pageDataSize = 256;
    rec.intervals = std::move(intervals);
    return rec;
}

// A CAN message stored as an array of frames, a signal taken from it, and a
// digital port with one of its bits.
DataRecording DerivedChannels() {
    DataRecording rec = Base({{0, 256}});
    DataChannel port = Sync("100;0", "Port", 2);
    // Replaces the OutputChannel element Sync made; the samples stay as they were.
    port.element = Xml("Port").Attr("Index", "0").Attr("DICount", "16").Value("Name", "Port 0");
    DataChannel bit = Derived("100;0;3");
    bit.element = ChannelElement("OutputChannel", bit.key, "Bit 3").Value("BitNo", 3).Value("DataType", 2);
    DataChannel message = Async("2000;0;5", "Message", 6, 4, 5);
    // Only the element is taken from CanMessage. The frames are still the five samples of four
    // elements that Async built.
    message.element = CanMessage(message.key, "Message 5", {}, {CanSignal("6", "Signal", 12, 8, 1, 0.5)}).element;
    // The derived keys extend their parent's key: 100;0;3 belongs to 100;0, and 2000;0;5;6 to
    // 2000;0;5. The order matters too, since the devices function below picks elements by index.
    rec.channels = {port, bit, message, Derived("2000;0;5;6")};
    rec.devices = [](std::vector<Xml> e) {
        // Port, bit and message are elements 0 to 2. The signal gets no device entry of its own,
        // as the message's element already describes it.
        return std::vector<Xml>{Device("DI").Add(e[0]), Device("Bits").Add(e[1]), Device("CAN").Add(Xml("Port").Add(e[2]))};
    };
    return rec;
}

struct Seed {
    std::string name;
    Bytes bytes;
};

std::vector<Seed> Recordings() {
    std::vector<Seed> seeds;
    auto add = [&](const std::string& name, const DataRecording& rec) { seeds.push_back({name, BuildDataRecording(rec).bytes}); };

    DataRecording plain = Base({{0, 320}, {640, 900}});
    // Different data types and rate divisors (1, 2 and 4) in one recording, across a gap from
    // sample 320 to 640.
    plain.channels = {Sync("1;0", "Int16", 2), Sync("1;1", "Float", 5, 2), Sync("1;2", "Double", 7, 4), Sync("1;3", "Int32", 4)};
    plain.channels[2].reducedDouble = true;
    EventSpec key;
    key.type = 20;
    key.text = u"F5";
    EventSpec notice;
    notice.type = 21;
    notice.text = u"note";
    notice.extraText = u"more";
    plain.extraEvents = {key, notice};
    add("plain.kxd", plain);

    DataRecording arrays = Base({{0, 512}});
    arrays.channels = {Async("500000;1", "Array", 2, 3, 12), Async("500000;2", "Level1", 4, 1, 6),
                       Single("600000;1;0", "Header", 7, Encode(7, 2.5), true),
                       Single("600000;1;1", "Count", 4, Encode(4, 12), true)};
    arrays.channels[1].asyncLevel = 1;
    // The axis lists three values, one for each of the three elements in a sample of this channel.
    arrays.channels[0].element.Add(Xml("ArrayInfo").Add(ValuesAxis(1, 3, "1;2;4", 1, "Freq")));
    add("async-arrays.kxd", arrays);

    add("derived.kxd", DerivedChannels());

    // Intervals of many blocks and reduced levels of 4 blocks at the
    // coarsest: a lost page of its block streams can become a storing gap.
    DataRecording gaps = Base({{0, 4096}, {6144, 8192}});
    // In blocks of 64 samples the intervals are 64 blocks, a gap of 32 blocks, then 32 more.
    gaps.ibRate = 2;
    gaps.channels = {Sync("1;0", "Int16", 2), Sync("1;1", "Float", 5, 2), Async("500000;1", "Async", 4, 1, 3)};
    add("gaps.kxd", gaps);
    // The same with channels in streams of their own, whose rows lose the
    // gap's blocks too.
    DataRecording ownGaps = gaps;
    ownGaps.channels = {Sync("1;0", "Int16", 2), Sync("1;1", "OwnSync", 4), Async("1;2", "OwnAsync", 4, 1, 3)};
    // The first channel keeps to the shared streams, so the file holds both arrangements.
    ownGaps.channels[1].own = ownGaps.channels[2].own = true;
    add("own-gaps.kxd", ownGaps);
    // Intervals whose edges a lost page can take: one starting inside its
    // first block, one a block long; and mixed storing, whose levels cover
    // the whole acquisition.
    DataRecording edges = gaps;
    // Sample 32 is in the middle of block 0, and 3072 to 3136 is exactly block 48.
    edges.intervals = {{32, 2048}, {3072, 3136}, {4096, 6144}};
    add("edge-gaps.kxd", edges);
    DataRecording mixedGaps = gaps;
    // Only the header text differs from the gaps recording; intervals and channels are the same.
    mixedGaps.headerText = "kxd recording  .x VER7.1.0 mixed storing";
    add("mixed-gaps.kxd", mixedGaps);

    DataRecording own = Base({{0, 256}, {300, 400}});
    // The gap from 256 to 300 is shorter than a block and lies wholly inside block 4, which spans
    // samples 256 to 319.
    own.channels = {Sync("1;0", "OwnSync", 2), Async("1;1", "OwnAsync", 2, 1, 4), Single("1;2", "OwnSingle", 7, Encode(7, 1.5), false)};
    for (DataChannel& c : own.channels) c.own = true;
    add("own-streams.kxd", own);

    for (const char* kind : {"mixed", "reduced"}) {
        DataRecording rec = Base({{0, 200}, {400, 700}});
        rec.headerText = std::string("kxd recording  .x VER7.1.0 ") + kind + " storing";
        rec.channels = {Sync("1;0", "A", 2), Async("1;1", "B", 2, 1, 3)};
        add(std::string(kind) + ".kxd", rec);
    }

    DataRecording texts = Base({{0, 64}});
    DataChannel chat = Sync("500000;0", "Chat", 1);
    chat.element.Value("DisplayFormat", 5);
    // Parentheses are needed here: they give 40 copies of the letter, where braces would list two
    // separate bytes.
    Bytes comment(40, 'c');
    texts.channels = {chat, Async("500000;1", "Log", 1, 16, 2), Single("500000;2", "Comment", 11, comment, false)};
    texts.channels[1].element.Value("DisplayFormat", 5);
    texts.channels[2].arraySize = 1;
    add("texts.kxd", texts);

    DataRecording old = Base({{0, 128}});
    old.headerText = "kxd recording  .x VER6.0.0 ";
    old.pageTables = false;
    old.channels = {Sync("1;0", "Old", 2)};
    add("old-layout.kxd", old);
    return seeds;
}

// Event streams of every record kind and both stream versions.
std::vector<Seed> EventStreams() {
    std::vector<EventSpec> all;
    // Each type gets the same filled-in fields, apart from the voice length and trigger block set
    // below.
    for (int32_t type : {1, 2, 3, 4, 11, 12, 20, 21, 22, 24, 25}) {
        EventSpec e;
        e.type = type;
        // Types ascend, so blocks do too, from 2 for type 1 to 50 for type 25.
        e.block = 2 * type;
        e.recordVersion = 5;
        e.text = u"event";
        e.values = {1, 2};
        e.extraText = u"extra";
        e.alarmByte = 1;
        e.voiceLength = type == 22 ? 16 : 0;
        e.triggerBlock = type == 1 ? 2 : type == 3 ? 1 : 0;
        all.push_back(e);
    }
    std::vector<Seed> seeds;
    EventStreamSpec v2;
    v2.events = all;
    seeds.push_back({"all-v2.bin", EventStream(v2)});
    EventStreamSpec v1 = v2;
    v1.version = 1;
    seeds.push_back({"all-v1.bin", EventStream(v1)});
    // Copied from v2, not v1, so the stream version stays as it was while the layout and each
    // record version change.
    EventStreamSpec old = v2;
    old.oldLayout = true;
    for (EventSpec& e : old.events) e.recordVersion = 2;
    seeds.push_back({"old-layout.bin", EventStream(old)});
    return seeds;
}

// Replaces an existing file. Zero bytes still leave an empty file, which is what a recording
// without the wanted stream yields.
void Save(const std::filesystem::path& path, const void* data, size_t size) {
    if (std::FILE* f = std::fopen(path.string().c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
}

// The bytes of a stream of a recording.
std::vector<uint8_t> StreamBytes(kxd::CMultiStreamFile& container, std::initializer_list<const char*> names) {
    // Names are tried in the order given and the first stream found wins; with no match the result
    // is empty.
    for (const char* name : names) {
        kxd::CVirtualStream* stream = container.FindStream(name);
        if (stream == nullptr) continue;
        // Seeking to the end returns the size. The stream must then be rewound, or the read would
        // start at its end.
        const int64_t size = stream->Seek(0, 2);
        stream->Seek(0, 0);
        std::vector<uint8_t> bytes(static_cast<size_t>(size));
        stream->Read(bytes.data(), int32_t(size));
        return bytes;
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kxd_fuzz_seeds OUTDIR\n");
        return 64;
    }
    const std::filesystem::path out(argv[1]);
    // Save does not create directories, so they have to exist before the first seed is written.
    // Existing ones are kept, so the tool can run again on the same OUTDIR.
    for (const char* dir : {"file", "setup", "events", "calls"}) std::filesystem::create_directories(out / dir);
    for (const Seed& seed : Recordings()) {
        Save(out / "file" / seed.name, seed.bytes.data(), seed.bytes.size());
        kxd::CMultiStreamFile container;
        container.Open(kxd::CReadOnlyFile::FromMemory(seed.bytes));
        // One recording feeds three targets: plain.kxd also yields setup/plain.xml and
        // events/plain.bin.
        const std::string stem = std::filesystem::path(seed.name).stem().string();
        const auto setup = StreamBytes(container, {"SETUP___", "SETUP__", "SETUP_", "SETUP"});
        Save(out / "setup" / (stem + ".xml"), setup.data(), setup.size());
        const auto events = StreamBytes(container, {"EVENTS_", "EVENTS"});
        Save(out / "events" / (stem + ".bin"), events.data(), events.size());
    }
    for (const Seed& seed : EventStreams()) Save(out / "events" / seed.name, seed.bytes.data(), seed.bytes.size());
    // Call sequences: six bytes a call, any bytes decode to one.
    std::mt19937 random(26);
    for (int k = 0; k < 24; ++k) {
        // From 4 calls (24 bytes) up to 27 calls (162 bytes). FuzzCalls decodes at most 24, so the
        // last three sequences run past its limit.
        std::vector<uint8_t> calls(size_t(6 * (4 + k)));
        // Keeps the low byte of each draw. With a fixed seed and no distribution in between, the
        // files come out the same on every run.
        for (uint8_t& b : calls) b = uint8_t(random());
        Save(out / "calls" / ("sequence-" + std::to_string(k)), calls.data(), calls.size());
    }
    return 0;
}
