/*
 * Runs the exported KX functions for text channels, header entries, trigger data and setup export
 * against recordings that each test describes itself. Most tests fill a DataRecording, pass it to
 * Open and then query the library, which keeps the open recording as its own state, so the queries
 * carry only an index or a name. The two setup export tests write container files into the test
 * folder and call KXOpenDataFile directly. Results come back in buffers the test supplies, and
 * both the returned status and the buffer contents are checked.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "LibraryFixture.h"
#include "RecordingWriter.h"

using namespace kxdtest;

namespace {

// The text is zero-padded up to size, or cut if it is longer: Text("start", 32) gives 5 characters
// and 27 zero bytes.
Bytes Text(const std::string& text, size_t size) {
    Bytes b(text.begin(), text.end());
    b.resize(size, 0);
    return b;
}

// Builds a channel holding one stored value; std::nullopt stands for a channel whose value was not
// stored. arraySize keeps its default, so tests that depend on it set it afterwards.
DataChannel Single(const std::string& key, const std::string& name, int32_t dataType, std::optional<Bytes> raw) {
    DataChannel c;
    c.key = key;
    c.element = ChannelElement("OutputChannel", key, name);
    c.kind = DataChannel::Kind::Single;
    c.dataType = dataType;
    c.single = std::move(raw);
    return c;
}

// Starts from Single but replaces the whole element, so nothing ChannelElement wrote survives. The
// LogicalName is the name behind "ID_", which KXGetHeaderEntryIDF is later expected to return.
DataChannel Variable(const std::string& key, const std::string& name, int32_t dataType, std::optional<Bytes> raw) {
    DataChannel c = Single(key, name, dataType, std::move(raw));
    c.element = Xml("VariableChannel").Value("Index", key).Value("Name", name).Value("LogicalName", "ID_" + name);
    c.variable = true;
    return c;
}

class Exports : public LibraryFixture {};

}  // namespace

TEST_F(Exports, TextChannelsOfEveryClass) {
    DataRecording rec;
    rec.sampleRate = 1024;
    rec.blockSize = 64;
    rec.intervals = {{0, 2}};
    DataChannel sync;
    sync.key = "500000;0";
    sync.element = ChannelElement("OutputChannel", sync.key, "Chat").Value("DisplayFormat", 5);
    sync.dataType = 1;
    // Sample 0 is 72 ('H') and the next is 105 ('i'), so the two samples of the interval {0, 2}
    // read "Hi".
    sync.raw = [](int64_t s) { return Encode(1, s == 0 ? 72 : 105); };
    DataChannel async;
    async.key = "500000;1";
    async.element = ChannelElement("OutputChannel", async.key, "Log").Value("DisplayFormat", 5);
    async.kind = DataChannel::Kind::Async;
    async.dataType = 1;
    async.arraySize = 32;
    // The second time is 1/1024 s, one sample period after the first, so both entries fall inside
    // the two-sample interval.
    async.samples = {{0.0, Text("start", 32)}, {0.0009765625, Text("running", 32)}};
    DataChannel text11 = Single("500000;2", "Comment", 11, Text(std::string(40, 'c'), 40));
    text11.arraySize = 1;
    DataChannel small = Single("500000;3", "Short", 1, Text(std::string(40, 's'), 40));
    small.element.Value("DisplayFormat", 5);
    small.arraySize = 16;
    DataChannel none = Single("500000;4", "Nothing", 11, std::nullopt);
    rec.channels = {sync, async, text11, small, none};
    Open(rec);

    EXPECT_EQ(KXGetChannelListCount(), 0);  // text channels are listed apart
    ASSERT_EQ(KXGetTextChannelListCount(), 5);
    TKXChannel list[5];
    ASSERT_EQ(KXGetTextChannelList(list), kxOK);
    EXPECT_STREQ(list[2].lpName, "Comment");
    // The channel was given an arraySize of 1, yet a type 11 channel is listed with 256. That is
    // why its 40 characters come back whole below, while "Short" with 16 is cut to 15.
    EXPECT_EQ(list[2].dwArraySize, 256);

    ASSERT_EQ(KXGetTextValuesCount(0), 2);
    char text[64] = {};
    double times[4] = {};
    ASSERT_EQ(KXGetTextValues(0, 0, 2, text, times), kxOK);
    EXPECT_EQ(std::string(text, 2), "Hi");
    EXPECT_EQ(times[1], 1 / 1024.0);

    ASSERT_EQ(KXGetTextValuesCount(1), 2);
    // Filling with 'x' lets the check of chars[39] prove that a zero was written there: 32 for the
    // first entry plus 7 for "running" is the first padding byte of the second.
    std::vector<char> chars(64, 'x');
    ASSERT_EQ(KXGetTextValues(1, 0, 2, chars.data(), times), kxOK);
    const Bytes start = Text("start", 32);
    EXPECT_EQ(std::string(chars.data(), 32), std::string(start.begin(), start.end()));
    EXPECT_EQ(std::string(chars.data() + 32, 7), "running");
    EXPECT_EQ(chars[39], '\0');  // the stored zero bytes come along

    // Single-value texts: cut to ArraySize - 1 and terminated; time 0.0.
    std::vector<char> buffer(300, 'x');
    // The -1 makes sure that the 0.0 expected below was stored by the call and is not left over
    // from an earlier one.
    times[0] = -1;
    ASSERT_EQ(KXGetTextValues(3, 0, 1, buffer.data(), times), kxOK);
    EXPECT_EQ(std::string(buffer.data()), std::string(15, 's'));
    EXPECT_EQ(times[0], 0.0);
    ASSERT_EQ(KXGetTextValues(2, 0, 1, buffer.data(), times), kxOK);
    EXPECT_EQ(std::string(buffer.data()), std::string(40, 'c'));
    EXPECT_EQ(KXGetTextValuesCount(4), 1);  // even with no text stored

    EXPECT_EQ(KXGetTextValues(0, 0, 1, nullptr, times), kxNoMemAlloc);
    // A null times array is refused even when no values are asked for, unlike KXGetTriggerDataF,
    // which accepts null arrays with a count of 0.
    EXPECT_EQ(KXGetTextValues(0, 0, 0, text, nullptr), kxNoMemAlloc);
    // Index 5 is one past the last text channel. Reading reports a status, but the count function
    // has only its return value and answers -1.
    EXPECT_EQ(KXGetTextValues(5, 0, 1, text, times), kxError);
    EXPECT_EQ(KXGetTextValuesCount(5), -1);
}

TEST_F(Exports, HeaderEntriesBesideTheChannelList) {
    DataRecording rec;
    rec.intervals = {{0, 100}};
    DataChannel listedVariable = Variable("600000;0;4", "Listed", 7, Encode(7, 1.0));
    DataChannel notSingle = Variable("600000;1;5", "Series", 7, Encode(7, 1.0));
    // The stored kind is still Single, so it is the SingleValue entry of the element that sends
    // this channel to the channel list instead of the header entries.
    notSingle.element.Value("SingleValue", false);
    notSingle.kind = DataChannel::Kind::Single;
    rec.channels = {Variable("600000;1;4", "Operat\xC3\xB6r", 7, Encode(7, 2.5)), listedVariable,
                    Variable("600000;1;6", "Comment", 11, Text("Rig 4", 5)), notSingle};
    rec.channels[2].element.Value("DataType", 11);
    Open(rec);

    ASSERT_EQ(KXGetHeaderEntryCount(), 2);
    EXPECT_EQ(KXGetChannelListCount(), 2);  // the variable with key part 0, and the one that is no single value
    TKXChannel entries[2];
    ASSERT_EQ(KXGetHeaderEntryList(entries), kxOK);
    // An entry's list position and its dwIndex differ: position 0 is channel 0, but position 1 is
    // channel 2, because channel 1 is no header entry. The functions ending in F take the
    // position, KXGetHeaderEntryText takes the channel index.
    EXPECT_EQ(entries[0].dwIndex, 0);
    // The name is stored as UTF-8, where the two bytes C3 B6 are one letter, and is handed out in
    // a single-byte code page as F6.
    EXPECT_STREQ(entries[0].lpName, "Operat\xF6r");
    EXPECT_EQ(entries[1].dwIndex, 2);

    char text[300];
    ASSERT_EQ(KXGetHeaderEntryTextF(0, text, sizeof text), kxOK);
    EXPECT_STREQ(text, "2.500000");
    ASSERT_EQ(KXGetHeaderEntryText(entries[0].dwIndex, text, sizeof text), kxOK);
    EXPECT_STREQ(text, "2.500000");
    // The size counts the terminator, so 4 leaves room for "2.5". The full text "2.500000" has 8
    // characters and needs 9 bytes, which is why a size of 8 below still loses the last digit.
    ASSERT_EQ(KXGetHeaderEntryText(0, text, 4), kxOK);
    EXPECT_STREQ(text, "2.5");
    ASSERT_EQ(KXGetHeaderEntryText(0, text, 8), kxOK);
    EXPECT_STREQ(text, "2.50000");
    // Position 1 is the "Comment" entry, whereas the next call passes 1 as a channel index and so
    // reads "Listed", a channel that is not among the header entries at all.
    ASSERT_EQ(KXGetHeaderEntryTextF(1, text, sizeof text), kxOK);
    EXPECT_STREQ(text, "Rig 4");
    ASSERT_EQ(KXGetHeaderEntryText(1, text, sizeof text), kxOK);  // any channel index is accepted
    EXPECT_STREQ(text, "1.000000");

    ASSERT_EQ(KXGetHeaderEntryNameF(0, text, 5), kxOK);
    EXPECT_STREQ(text, "Oper");
    ASSERT_EQ(KXGetHeaderEntryNameF(0, text, sizeof text), kxOK);
    EXPECT_STREQ(text, "Operat\xF6r");
    ASSERT_EQ(KXGetHeaderEntryIDF(0, text, sizeof text), kxOK);
    EXPECT_STREQ(text, "ID_Operat\xC3\xB6r");  // identifiers are not converted

    // The unary plus turns each lambda into a plain function pointer, which gives the list a
    // single element type. Position 2 is one past the last entry.
    for (auto call : {+[](char* t) { return KXGetHeaderEntryTextF(2, t, 10); },
                      +[](char* t) { return KXGetHeaderEntryNameF(2, t, 10); },
                      +[](char* t) { return KXGetHeaderEntryIDF(2, t, 10); }})
        EXPECT_EQ(call(text), kxError);
    EXPECT_EQ(KXGetHeaderEntryText(4, text, 10), kxError);
    EXPECT_EQ(KXGetHeaderEntryTextF(0, nullptr, 10), kxNoMemAlloc);
    // With a size of 0 there is no room even for the terminator, and the call answers as it does
    // for a null buffer.
    EXPECT_EQ(KXGetHeaderEntryNameF(0, text, 0), kxNoMemAlloc);
    EXPECT_EQ(KXGetHeaderEntryList(nullptr), kxNoMemAlloc);
}

TEST_F(Exports, NumericSingleValueTextIsCut) {
    DataRecording rec;
    rec.intervals = {{0, 100}};
    rec.channels = {Variable("600000;1;0", "Big", 7, Encode(7, 1e300))};
    Open(rec);
    char text[1000];
    ASSERT_EQ(KXGetHeaderEntryTextF(0, text, sizeof text), kxOK);
    // Printed with six decimals, 1e300 has 301 digits, a point and 6 more digits, 308 characters
    // in all. The buffer could hold them, so the cut to 254 is the library's own limit.
    EXPECT_EQ(std::strlen(text), 254u);
}

TEST_F(Exports, OfflineHeaderEntryHasNoText) {
    DataRecording rec;
    rec.intervals = {{0, 100}};
    rec.channels = {Variable("600000;1;0", "Own", 7, Encode(7, 1.0))};
    // The value 1.0 is stored as in the other tests and only this flag differs, so the flag alone
    // turns the text into an error.
    rec.channels[0].own = true;
    Open(rec);
    char text[32];
    EXPECT_EQ(KXGetHeaderEntryTextF(0, text, sizeof text), kxError);
}

// Names are looked up among the records of the recording open now: the
// first list position of a name, and nothing for a name only the recording
// opened before had (two recordings with as many channels).
TEST_F(Exports, TriggerDataChannelIndexFollowsTheOpenRecording) {
    const std::vector<std::vector<std::string>> recordings = {{"Sync", "Async", "Sync"}, {"Other", "Sync", "Third"}};
    const std::vector<std::vector<std::pair<const char*, int32_t>>> expected = {
        {{"Sync", 0}, {"Async", 1}, {"Other", -1}}, {{"Sync", 1}, {"Async", -1}, {"Other", 0}, {"Third", 2}}};
    // Both rounds run in one test, so positions kept from the first recording would show in the
    // second: "Async" would still be found at 1 instead of giving -1.
    for (size_t r = 0; r < recordings.size(); ++r) {
        DataRecording rec;
        for (size_t i = 0; i < recordings[r].size(); ++i) {
            DataChannel channel;
            channel.key = "500000;" + std::to_string(i);
            channel.element = ChannelElement("OutputChannel", channel.key, recordings[r][i]);
            channel.raw = [](int64_t s) { return Encode(2, double(s % 100)); };
            rec.channels.push_back(channel);
        }
        Open(rec);
        for (const auto& [name, position] : expected[r]) EXPECT_EQ(KXGetTriggerDataChannelIndexF(name), position) << r << " " << name;
    }
}

TEST_F(Exports, TriggerData) {
    DataRecording rec;
    rec.sampleRate = 1024;
    rec.blockSize = 64;
    // Three triggers of 512 samples start at 0, 1 and 2 seconds. Together they store 1536 samples,
    // or 1.5 s at 1024 per second, the divisor of the async rate checked below.
    rec.intervals = {{0, 512}, {1024, 1536}, {2048, 2560}};
    DataChannel sync;
    sync.key = "500000;0";
    sync.element = ChannelElement("OutputChannel", sync.key, "Sync").Value("Unit", "V");
    sync.raw = [](int64_t s) { return Encode(2, double(s % 1000)); };
    DataChannel async;
    async.key = "500000;1";
    async.element = ChannelElement("OutputChannel", async.key, "Async");
    async.kind = DataChannel::Kind::Async;
    async.asyncSamplesEntry = 1500;
    // Both times lie in the second trigger, which runs from 1.0 to 1.5 s, so trigger 1 has two
    // async samples and trigger 0 has none.
    async.samples = {{1.0625, Encode(2, 7)}, {1.25, Encode(2, 8)}};
    DataChannel unlisted = async;
    unlisted.key = "500000;2";
    unlisted.element = ChannelElement("OutputChannel", unlisted.key, "Hidden").Value("Shown", false);
    unlisted.samples = {};
    // The hidden channel comes first so that channel index and list position differ: "Sync" is
    // channel 1 but stands at list position 0.
    rec.channels = {unlisted, sync, async};
    Open(rec);

    ASSERT_EQ(KXGetTriggerDataTriggerCountF(), 3);
    EXPECT_EQ(KXGetTriggerDataTriggerTimeF(1), 1.0);
    EXPECT_EQ(KXGetTriggerDataTriggerTimeF(3), -1.0);
    EXPECT_EQ(KXGetTriggerDataChannelIndexF("Sync"), 0);  // list position, not channel index
    EXPECT_EQ(KXGetTriggerDataChannelIndexF("sync"), -1);
    char name[8];
    ASSERT_EQ(KXGetTriggerDataChannelNameF(1, name, sizeof name), kxOK);
    EXPECT_STREQ(name, "Async");
    EXPECT_EQ(KXGetTriggerDataChannelNameF(2, name, sizeof name), kxError);

    char xUnit[16], yUnit[16];
    double xStart = -1, length = -1, rate = -1;
    int32_t kind = -1;
    // The first argument is the trigger and the second the list position of the channel. For a
    // sync channel the length is the sample count of the trigger, here 1536 - 1024 = 512.
    ASSERT_EQ(KXGetTriggerDataChannelInfoF(1, 0, xUnit, 16, yUnit, 16, &xStart, &length, &rate, &kind), kxOK);
    EXPECT_STREQ(xUnit, "Seconds");
    EXPECT_STREQ(yUnit, "V");
    EXPECT_EQ(length, 512.0);
    EXPECT_EQ(rate, 1024.0);
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(xStart, 1.0);  // the trigger time
    ASSERT_EQ(KXGetTriggerDataChannelInfoF(1, 1, xUnit, 16, yUnit, 16, &xStart, &length, &rate, &kind), kxOK);
    EXPECT_EQ(length, 2.0);
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(xStart, 1.0625);  // its first sample in the trigger
    EXPECT_EQ(rate, 1500 / 1.5);  // AsyncSamples over the stored seconds of the file
    // A trigger without async samples is no error: the call succeeds with length 0.
    ASSERT_EQ(KXGetTriggerDataChannelInfoF(0, 1, xUnit, 16, yUnit, 16, &xStart, &length, &rate, &kind), kxOK);
    EXPECT_EQ(length, 0.0);
    EXPECT_EQ(xStart, 0.0);
    EXPECT_EQ(KXGetTriggerDataChannelInfoF(3, 0, xUnit, 16, yUnit, 16, &xStart, &length, &rate, &kind), kxError);
    EXPECT_EQ(KXGetTriggerDataChannelInfoF(0, 2, xUnit, 16, yUnit, 16, &xStart, &length, &rate, &kind), kxError);

    std::vector<double> values(3), times(3);
    // The start offset is a double and its fraction is dropped: 2.9 becomes 2, so reading begins
    // at sample 2048 + 2 = 2050, whose value is 2050 % 1000 = 50. Rounding would begin at 51.
    ASSERT_EQ(KXGetTriggerDataF(2, 0, values.data(), times.data(), 2.9, 3), kxOK);
    EXPECT_EQ(values, (std::vector<double>{50, 51, 52}));  // samples 2050.. (raw value s % 1000)
    EXPECT_EQ(times[0], 2050 / 1024.0);
    EXPECT_EQ(KXGetTriggerDataF(2, 0, nullptr, times.data(), 0, 1), kxNoMemAlloc);
    EXPECT_EQ(KXGetTriggerDataF(2, 0, nullptr, nullptr, 0, 0), kxOK);
    EXPECT_EQ(KXGetTriggerDataF(3, 0, values.data(), times.data(), 0, 1), kxError);
}

TEST_F(Exports, SetupHeaderExport) {
    TKXFileInfo info;
    EXPECT_EQ(KXExportHeader(dir_.File("before.xml").c_str()), kxError);  // no file open yet
    const std::string minimal =
        "<?xml?>\n<r><System><KarvexSetup><Devices/><StoredChannels/></KarvexSetup></System></r>\n";
    // The minimal setup is filled up with line ends to the given size, so a size other than 0 must
    // not be below its length or the subtraction wraps. The sizes fall from round to round, so an
    // export that did not truncate the older setup.xml would leave a longer tail behind.
    for (size_t size : {250, 100, 0}) {
        RecordingSpec rec;
        rec.setup = size == 0 ? "" : minimal + std::string(size - minimal.size(), '\n');
        // Closes the file of the previous round before h.kxd is written again under the same name.
        KXCloseDataFile();
        const std::string path = dir_.Write("h.kxd", BuildRecording(rec).bytes);
        // An empty setup does not open, but the container still holds the file.
        EXPECT_EQ(KXOpenDataFile(path.c_str(), &info), size == 0 ? kxError : kxOK);
        const std::string out = dir_.File("setup.xml");
        ASSERT_EQ(KXExportHeader(out.c_str()), kxOK) << size;
        // Binary mode keeps Windows from translating line ends, which would hide a difference from
        // the stored bytes.
        std::ifstream in(out, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        EXPECT_EQ(content.str(), rec.setup) << size;  // line ends as stored
    }
    EXPECT_NE(KXExportHeader(nullptr), kxOK);
    // The output cannot be created: an error, not a success without a file.
    EXPECT_EQ(KXExportHeader(dir_.File("no/such/folder/setup.xml").c_str()), kxError);
}

// A setup stream whose third page cannot be reached fails the export half
// way: no new file, and an older one of the same name stays as it was.
TEST_F(Exports, SetupExportThatFailsHalfWayLeavesNoFile) {
    const std::string minimal =
        "<?xml?>\n<r><System><KarvexSetup><Devices/><StoredChannels/></KarvexSetup></System></r>\n";
    RecordingSpec rec;
    rec.setup = minimal + std::string(10000 - minimal.size(), '\n');  // three pages of 4096
    ContainerImage image = BuildRecording(rec);
    // Offset 16 in the header of the second page holds the link to the next one. Pointing it 4096
    // bytes past the end of the file cuts the chain after 8192 of the 10000 bytes, while the file
    // still opens.
    PatchI64(image.bytes, image.PagePosition("SETUP___", 1) + 16, int64_t(image.bytes.size()) + 4096);
    TKXFileInfo info;
    ASSERT_EQ(KXOpenDataFile(dir_.Write("cut.kxd", image.bytes).c_str(), &info), kxOK);

    EXPECT_EQ(KXExportHeader(dir_.File("new.xml").c_str()), kxError);
    const std::string old = dir_.Write("old.xml", ToBytes("older export"));
    EXPECT_EQ(KXExportHeader(old.c_str()), kxError);
    EXPECT_EQ(Read(old), "older export");
    std::vector<std::string> left;
    // Listing the whole folder also catches a temporary file left under another name. The iterator
    // gives no fixed order, so the names are sorted before they are compared.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"cut.kxd", "old.xml"}));
}
