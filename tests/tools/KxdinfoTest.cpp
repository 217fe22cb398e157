// kxdinfo's inspection: what it reports of recordings our writer made, and
// the problem it names for each kind of damage.

#include <gtest/gtest.h>

#include <algorithm>

#include "Catalogue.h"
#include "DataWriter.h"
#include "Inspect.h"
#include "LibraryFixture.h"
#include "RecordingWriter.h"
#include "TempDir.h"
#include "common/KXRaise.h"

using namespace kxdtest;
using kxdinfo::Inspect;
using kxdinfo::Report;
using kxdinfo::Severity;

namespace {

// Pressure holds the sample number itself as its raw value, so a block's raw minimum and maximum
// follow from its position: block 1 spans 64 to 127.
DataRecording Healthy() {
    DataRecording rec;
    rec.sampleRate = 1024;
    rec.blockSize = 64;
    rec.pageDataSize = 512;
    // Counted in samples: at 1024 per second these are 0 to 1 s and 2 to 2.5 s, which makes 1536
    // stored samples with a gap of one second.
    rec.intervals = {{0, 1024}, {2048, 2560}};
    rec.channels = {SyncChannel("1;0", "Pressure", "bar", [](int64_t s) { return double(s); }),
                    AsyncArrayChannel("500000;1", "Spectrum", 3, 12, 0.05, [](int i, int k) { return i + k; })};
    rec.channels[1].element.Value("Unit", "\xC2\xB5m");  // the library gives it as the Windows-1252 byte B5
    // The statistics come from the same function as the samples, so the two agree. They are built
    // from rec, so its rate, block size and intervals are set before this.
    rec.channels[0].reduced = SyncStatistics(rec, [](int64_t s) { return double(s); });
    DataChannel single;
    single.key = "600000;1;0";
    single.kind = DataChannel::Kind::Single;
    single.variable = true;
    single.dataType = 7;
    single.element = Xml("VariableChannel").Value("Index", single.key).Value("Name", "Operator");
    single.single = Encode(7, 2.5);
    // The single value is reported as a header entry, "Operator" with 2.500000, which is why the
    // healthy report has two channels and not three.
    rec.channels.push_back(single);
    EventSpec key;
    key.type = 20;
    key.block = 3;
    key.text = u"F5";
    rec.extraEvents = {key};
    return rec;
}

// Whether a problem of the severity names where and why.
bool HasProblem(const Report& r, Severity severity, const std::string& where, const std::string& why) {
    for (const kxdinfo::Problem& p : r.problems)
        if (p.severity == severity && p.where.find(where) != std::string::npos && p.reason.find(why) != std::string::npos)
            return true;
    return false;
}

std::string Problems(const Report& r) {
    std::string all = kxd::StatusName(r.status) + " " + r.reason;
    for (const kxdinfo::Problem& p : r.problems) all += "\n  " + p.where + ": " + p.reason;
    return all;
}

}  // namespace

TEST(Kxdinfo, HealthyRecordingIsDescribedAsWritten) {
    TempDir dir;
    const Report r = Inspect(dir.Write("good.kxd", BuildDataRecording(Healthy()).bytes));
    ASSERT_EQ(r.ExitStatus(), 0) << Problems(r);
    EXPECT_TRUE(r.problems.empty()) << Problems(r);
    EXPECT_EQ(r.formatVersion, 4);
    EXPECT_EQ(r.sampleRate, 1024);
    EXPECT_EQ(r.blockSize, 64);
    // The duration runs to the last stop with the gap included: 2.5 s, although the 1536 samples
    // cover 1.5 s.
    EXPECT_EQ(r.duration, 2560 / 1024.0);
    ASSERT_EQ(r.intervals.size(), 2u);
    EXPECT_EQ(r.intervals[1].start, 2.0);
    EXPECT_EQ(r.intervals[1].stop, 2.5);
    EXPECT_EQ(r.intervals[1].samples, 512);

    ASSERT_EQ(r.channels.size(), 2u);
    EXPECT_EQ(r.channels[0].name, "Pressure");
    EXPECT_EQ(r.channels[0].unit, "bar");
    EXPECT_EQ(r.channels[0].kind, "sync");
    EXPECT_EQ(r.channels[0].samples, 1536);
    EXPECT_EQ(r.channels[0].rate, 1024);
    EXPECT_EQ(r.channels[1].name, "Spectrum");
    EXPECT_EQ(r.channels[1].unit, "\xC2\xB5m");  // UTF-8
    EXPECT_EQ(r.channels[1].kind, "array");
    EXPECT_EQ(r.channels[1].arraySize, 3);
    EXPECT_EQ(r.channels[1].samples, 12);
    ASSERT_EQ(r.headerEntries.size(), 1u);
    EXPECT_EQ(r.headerEntries[0], (std::pair<std::string, std::string>("Operator", "2.500000")));

    EXPECT_EQ(r.eventCount, 5);
    EXPECT_EQ(r.eventsByType.at("start"), 2);
    EXPECT_EQ(r.eventsByType.at("stop"), 2);
    EXPECT_EQ(r.eventsByType.at("keyboard"), 1);
    bool db = false;
    // DBDATA holds the synchronous doubles: 1536 * 8 = 12288 bytes, exactly 24 pages of 512.
    // Adding 511 before the division rounds up, so a partly filled page would count as well.
    for (const kxdinfo::StreamInfo& s : r.streams)
        if (s.name == "DBDATA") db = s.bytes == (1024 + 512) * 8 && s.pages == (s.bytes + 511) / 512 && s.pageTable;
    EXPECT_TRUE(db);

    // The same in JSON, as a program reads it.
    const std::string json = kxdinfo::JsonReport(r, {});
    for (const char* part : {"\"status\": \"kxOK\"", "\"name\": \"Spectrum\", \"unit\": \"\xC2\xB5m\", \"kind\": \"array\"",
                             "\"samples\": 1536", "{\"start\": 2, \"stop\": 2.5, \"samples\": 512}", "\"keyboard\": 1",
                             "\"problems\": []"})
        EXPECT_NE(json.find(part), std::string::npos) << part << "\n" << json;
}

TEST(Kxdinfo, EachDamageIsNamed) {
    TempDir dir;
    // An exit of 2 goes with a file that does not open, 1 with one that opens but has errors, and
    // 0 with one that has nothing worse than a warning.
    struct Case {
        const char* what;
        Bytes bytes;
        int exit;
        const char* where;  // empty: the open's reason
        const char* why;
    };
    std::vector<Case> cases;

    DataRecording cutData = Healthy();
    // Half of the 12288 bytes stay, enough for 768 of the 1536 samples. The stream is shortened
    // through the writer and not in the finished bytes, so the fault shows at the channel.
    cutData.editStreams = [](std::map<std::string, Bytes>& s) { s["DBDATA"].resize(s["DBDATA"].size() / 2); };
    cases.push_back({"data stream shorter than its channels", BuildDataRecording(cutData).bytes, 1, "channel \"Pressure\"",
                     "stream DBDATA: "});

    ContainerImage broken = BuildDataRecording(Healthy());
    // The link to the next page lies at byte 16 of a page. Changing it on page 2, counted from 0,
    // loses page 3, the one the reason names.
    PatchI64(broken.bytes, broken.PagePosition("DBDATA", 2) + 16, int64_t(broken.bytes.size()) + 512);
    cases.push_back({"page link past the end of the file", broken.bytes, 1, "stream DBDATA",
                     "can be read: page 3 at byte"});

    ContainerImage foreign = BuildDataRecording(Healthy());
    // This link leads to a page that exists, so checking the position alone would let it pass; the
    // page found there has to be compared with the one expected.
    PatchI64(foreign.bytes, foreign.PagePosition("DBDATA", 1) + 16, foreign.PagePosition("SETUP___", 0));
    cases.push_back({"link to another stream's page", foreign.bytes, 1, "stream DBDATA", "is not that page of this stream"});

    // Cut inside the data of the DBDATA page that lies last in the file.
    ContainerImage cut = BuildDataRecording(Healthy());
    const auto& db = cut.pages.at("DBDATA");
    // Keeps the header and 100 of the 512 data bytes of the DBDATA page with the highest position.
    cut.bytes.resize(size_t(*std::max_element(db.begin(), db.end()) + cut.pageHeaderSize + 100));
    // The directory's last page lies behind it and goes too: the file does not
    // open, and the check still names the data page that was cut.
    cases.push_back({"file cut inside a data page", cut.bytes, 2, "stream DBDATA", "lies partly past the end of the file"});

    // Statistics of the neighbouring block, as a recorder that wrote them
    // one slot off would leave them.
    DataRecording shifted = Healthy();
    // The capture copies the old function before the assignment replaces it; calling the member
    // instead would make the lambda call itself without end. Block 0 now carries the range of
    // block 1, raw 64 to 127, and the stored 0.00976562 and 0.0193787 stand in that same ratio.
    shifted.channels[0].reduced = [truth = shifted.channels[0].reduced](int level, int64_t b) { return truth(level, b + 1); };
    cases.push_back({"block statistics of another block", BuildDataRecording(shifted).bytes, 0, "channel \"Pressure\"",
                     "the block statistics at 0.000 s disagree with its 64 samples: stored min 0.00976562 max 0.0193787"});

    DataRecording unstopped = Healthy();
    // Starts one more storing that no later event stops. The file still opens, so this is an exit
    // of 1.
    unstopped.extraEvents.push_back(EventAt(1, 3000, 64));
    cases.push_back({"storing that never stopped", BuildDataRecording(unstopped).bytes, 1, "storing intervals",
                     "never stopped"});

    RecordingSpec badEvents;
    badEvents.setup = "<?xml?><r><System><KarvexSetup><Devices/><StoredChannels/></KarvexSetup></System></r>";
    EventStreamSpec events;
    EventSpec text;
    text.type = 20;
    text.text = u"abc";
    events.events = {EventAt(1, 0, 100), text};
    badEvents.events = EventStream(events);
    // Counted back from the end: 4 and 7 bytes lie behind the text, "abc" takes 6 in UTF-16 and
    // its length 4. Offset 3 is the top byte of that little-endian length, where FF sets the sign.
    // A change to how the writer lays out events moves this position.
    badEvents.events[badEvents.events.size() - 4 - 7 - 6 - 4 + 3] = 0xFF;  // the length of "abc" turns negative
    cases.push_back({"event text of negative length", BuildRecording(badEvents).bytes, 2, "", "event stream: text length -"});

    RecordingSpec noSetup = badEvents;
    // The copy still carries the damaged events. Replacing them leaves the setup as the single
    // fault, and the two specs below start from this one.
    noSetup.events = EventStream({});
    noSetup.setup = "<?xml?><r><System><KarvexSetup></KarvexSetup></System></r>";
    cases.push_back({"setup without devices", BuildRecording(noSetup).bytes, 2, "", "no element System\\KarvexSetup\\Devices"});

    RecordingSpec unusable = noSetup;
    // Devices and StoredChannels stand before the unended tag, and the file still opens: exit 1,
    // not 2.
    unusable.setup = "<?xml?><r><System><KarvexSetup><Devices/><StoredChannels/><Open></KarvexSetup></System></r>";
    cases.push_back({"setup with a start tag that never ends", BuildRecording(unusable).bytes, 1, "setup", "does not parse"});

    RecordingSpec lenient = noSetup;
    lenient.setup = "<r><System><KarvexSetup><Devices/><StoredChannels/></KarvexSetup></System></r>";
    cases.push_back({"setup without its declaration", BuildRecording(lenient).bytes, 0, "setup", "only leniently"});

    // An expected exit of 0 looks for a warning, the others for an error. The cut page exits with
    // 2 as well but names a place, so it is searched for among the problems like the files that
    // open.
    for (const Case& c : cases) {
        const Report r = Inspect(dir.Write("damaged.kxd", c.bytes));
        EXPECT_EQ(r.ExitStatus(), c.exit) << c.what << "\n" << Problems(r);
        // A file that does not open has the open's reason as its first problem.
        const bool named = std::string(c.where).empty()
                               ? r.reason.find(c.why) != std::string::npos && !r.problems.empty() &&
                                     r.problems.front().where == "open" &&
                                     r.problems.front().reason == kxd::StatusName(r.status) + ": " + r.reason
                               : HasProblem(r, c.exit == 0 ? Severity::Warning : Severity::Error, c.where, c.why);
        EXPECT_TRUE(named) << c.what << "\n" << Problems(r);
    }
}

TEST(Kxdinfo, FilesThatAreNoRecordingsSaySo) {
    TempDir dir;
    // The files are written while this table is built, so they exist before the loop; missing.kxd
    // is just named. The 200 letters are refused for their missing signature, not for their size
    // as the empty file is.
    const struct {
        std::string path;
        KXStatus status;
        const char* why;
    } cases[] = {
#if defined(_WIN32)
        {dir.File("missing.kxd"), kxCannotOpenFile, "cannot open the file: "},  // the system's words vary
#else
        {dir.File("missing.kxd"), kxCannotOpenFile, "cannot open the file: No such file"},
#endif
        {dir.Write("empty.kxd", {}), kxFileCorrupt, "the file has 0 bytes"},
        {dir.Write("text.kxd", ToBytes(std::string(200, 'x'))),
         kxFileCorrupt, "no recording signature"},
#if !defined(_WIN32)
        {dir.Path(), kxCannotOpenFile, "it is a folder"},
#endif
    };
    for (const auto& c : cases) {
        const Report r = Inspect(c.path);
        EXPECT_EQ(r.ExitStatus(), 2) << c.path;
        EXPECT_EQ(r.status, c.status) << c.path;
        EXPECT_NE(r.reason.find(c.why), std::string::npos) << r.reason;
        EXPECT_FALSE(r.containerRead);
    }
}

// Every kind of healthy recording the writer makes is healthy to kxdinfo:
// facts such a recording may have (reduced storing keeps no samples, a
// single value never stored, a text held as a single value) are no errors.
TEST(Kxdinfo, EveryHealthyKindHasNoError) {
    TempDir dir;
    for (const CatalogueRecording& r : HealthyRecordings()) {
        SCOPED_TRACE(r.name);
        const Report report = Inspect(dir.Write(r.name + ".kxd", BuildDataRecording(r.rec).bytes));
        EXPECT_EQ(report.ExitStatus(), 0);
        // The catalogue's reduced records are made up to tell blocks apart,
        // not to match the samples: that warning is right, and the only one.
        std::vector<std::string> problems;
        // The reason must begin with the text for a warning to be left out. Notes stay in the
        // list, so the comparison below covers whatever else was reported.
        for (const kxdinfo::Problem& p : report.problems)
            if (p.reason.find("the block statistics at ") != 0 || p.severity != Severity::Warning)
                problems.push_back(std::string(p.severity == Severity::Note ? "note " : "other ") + p.where + ": " + p.reason);
        EXPECT_EQ(problems, std::vector<std::string>{"note channel \"Never set\": no value was stored"});

        // Searches both lists by name. A miss records a failure and returns an empty entry, so the
        // checks after it still run.
        auto channel = [&](const std::string& name) {
            for (const auto* list : {&report.channels, &report.textChannels})
                for (const kxdinfo::ChannelInfo& c : *list)
                    if (c.name == name) return c;
            ADD_FAILURE() << "no channel " << name;
            return kxdinfo::ChannelInfo{};
        };
        const bool reduced = r.name == "reduced";
        for (const ExpectedChannel& e : r.expected)
            EXPECT_EQ(channel(e.name).samples, int64_t(e.times.size())) << e.name;
        if (reduced) {
            for (const char* name : {"Int16", "Async int32", "Own int32", "Log"}) EXPECT_EQ(channel(name).samples, 0) << name;
        }
        EXPECT_EQ(channel("Remark").kind, "text");
        EXPECT_EQ(channel("Remark").samples, reduced ? 0 : 1);
        EXPECT_EQ(channel("Never set").kind, "single");
    }
}

// Asked for the events, kxdinfo lists every one; the storing type is the
// library's, with the header text's beside it where it says another.
TEST(Kxdinfo, EventsAndStoringTypeAsAsked) {
    TempDir dir;
    // The header text says mixed while the library finds type 0, the contradiction the last two
    // checks need. The recording brings one key event of its own, and the loop adds four.
    CatalogueRecording mixed = KindsRecording({.headerText = "kxd recording  .x VER7.1.0 mixed storing", .extras = true});
    for (int k = 0; k < 4; ++k) {
        EventSpec key;
        key.type = 20;
        key.block = 2 + k;
        key.text = u"K";
        mixed.rec.extraEvents.push_back(key);
    }
    const Report r = Inspect(dir.Write("mixed.kxd", BuildDataRecording(mixed.rec).bytes));
    ASSERT_EQ(r.events.size(), 9u);  // four storing events and five keys
    kxdinfo::Sections all;
    all.allEvents = true;
    // Counts occurrences of word, not lines. The text report has " s  " once per listed event
    // here: 5 by default and 9 with allEvents.
    auto lines = [](const std::string& text, const std::string& word) {
        size_t n = 0;
        for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(lines(kxdinfo::TextReport(r, {}), " s  "), 5u);
    EXPECT_EQ(lines(kxdinfo::TextReport(r, all), " s  "), 9u);
    EXPECT_EQ(lines(kxdinfo::JsonReport(r, all), "\"time\""), 9u);
    // The library's type comes first and the header's is given beside it because it differs: in
    // the JSON, standard is 0 and mixed is 2.
    EXPECT_NE(kxdinfo::TextReport(r, {}).find("storing standard (header text: mixed), block size 64"), std::string::npos);
    EXPECT_NE(kxdinfo::JsonReport(r, {}).find("\"storing_type\": 0, \"header_storing_type\": 2"), std::string::npos);
}
