/*
 * Checks how the event list is read from a stream, and what it then shows, by writing streams from
 * specs and loading them into CKXEventHelper. A test describes its events as EventSpec values,
 * EventStream turns them into bytes, and Load returns the outcome of LoadEvents as a value to
 * compare. Damaged input comes from patching those bytes, at places counted back from the end of
 * the stream. A list may be loaded more than once: a load replaces the events of the one before.
 */
#include <gtest/gtest.h>

#include "Failure.h"
#include "EventWriter.h"
#include "MemoryStream.h"
#include "events/KXEvents.h"

using namespace kxd;
using namespace kxdtest;

namespace {

// Built from the whole range, so zero bytes inside the stream do not end the string.
std::string AsString(const Bytes& b) { return std::string(b.begin(), b.end()); }

Outcome Load(CKXEventHelper& list, const Bytes& stream) {
    MemoryStream in(AsString(stream));
    return Attempt([&] { list.LoadEvents(in); });
}

// The reader is told the layout through a flag on the list, which has to match the one the stream
// was written in. The overload for raw bytes leaves that flag as it stands.
Outcome Load(CKXEventHelper& list, const EventStreamSpec& spec) {
    list.oldEventLayout = spec.oldLayout;
    return Load(list, EventStream(spec));
}

// The default record version is 2, the first whose records carry a text; with version 1 the text
// given here does not come back from the stream.
EventSpec Event(int32_t type, int recordVersion = 2, std::u16string text = u"") {
    EventSpec e;
    e.type = type;
    e.recordVersion = recordVersion;
    e.text = std::move(text);
    return e;
}

}  // namespace

TEST(Events, DisplayTextOfEveryClass) {
    struct Case {
        EventSpec event;
        std::string text;
    };
    // A notice and a module action show their extra text and fall back to a fixed phrase when it
    // is empty; their own text is not shown in either case. Trigger, keyboard and voice events
    // append their own text after a semicolon.
    EventSpec notice = Event(21, 2, u"own text");
    notice.extraText = u"Check probe";
    EventSpec emptyNotice = Event(21, 2, u"own text");
    EventSpec module = Event(24);
    module.extraText = u"Module 3 reset";
    EventSpec voice = Event(22, 2, u"memo");
    voice.voiceLength = 100;
    const Case cases[] = {
        {Event(1), "storing started"},
        {Event(2), "storing stopped"},
        {Event(3, 2, u"level"), "data trigger event; level"},
        {Event(11), "Video storing STARTED"},
        {Event(12), "Video storing STOPPED"},
        {Event(20, 1), "Keyboard event"},
        {Event(20, 2, u"F5"), "Keyboard event; F5"},
        {notice, "Notice - Check probe"},
        {emptyNotice, "Text event"},
        {module, "Module 3 reset"},
        {Event(24, 2, u"own"), "Module action"},
        {voice, "Voice event; memo"},
    };
    for (const Case& c : cases) {
        CKXEventHelper list;
        EventStreamSpec spec;
        spec.events = {c.event};
        ASSERT_EQ(Load(list, spec), kxOK) << c.text;
        ASSERT_EQ(list.Listed().size(), 1u) << c.text;
        EXPECT_EQ(list.Listed()[0]->DisplayText(), c.text);
        TKXEvent record;
        list.FillRecord(*list.Listed()[0], record);
        EXPECT_STREQ(record.lpEventText, c.text.c_str());
    }
}

TEST(Events, DisplayTextIsCutToTheRecord) {
    CKXEventHelper list;
    EventStreamSpec spec;
    // The prefix "Keyboard event; " takes 16 of the 199 characters that fit, so 183 of the 300
    // letters remain.
    spec.events = {Event(20, 2, std::u16string(300, u'k'))};
    ASSERT_EQ(Load(list, spec), kxOK);
    TKXEvent record;
    list.FillRecord(*list.Listed()[0], record);
    EXPECT_EQ(std::string(record.lpEventText), "Keyboard event; " + std::string(199 - 16, 'k'));
}

TEST(Events, TextLayouts) {
    CKXEventHelper list;
    EventStreamSpec spec;
    // U+20AC keeps only its low byte AC. U+0100 has the low byte 00, so the B behind it is lost.
    spec.events = {Event(20, 2, u"A\u00E4\u20AC"), Event(20, 2, u"A\u0100B")};
    ASSERT_EQ(Load(list, spec), kxOK);
    EXPECT_EQ(list.events[0]->eventText, "A\xE4\xAC");  // low bytes only
    EXPECT_EQ(list.events[1]->eventText, "A");          // a zero low byte ends the text

    spec.oldLayout = true;
    spec.events = {Event(20, 2, u"Old \u00E4")};
    ASSERT_EQ(Load(list, spec), kxOK);
    EXPECT_EQ(list.events[0]->eventText, "Old \xE4");
}

TEST(Events, StreamVersionsAndTheirEnds) {
    CKXEventHelper list;
    EventStreamSpec spec;
    spec.version = 1;
    ASSERT_EQ(Load(list, spec), kxOK);
    EXPECT_TRUE(list.events.empty());

    spec.events = {Event(1), Event(2)};
    ASSERT_EQ(Load(list, spec), kxOK);
    EXPECT_EQ(list.events.size(), 2u);

    // Version 2 without the -1 code: it ends where 4 bytes or fewer remain,
    // and those bytes are not read as a type code.
    spec.version = 2;
    spec.endCode = false;
    Bytes stream = EventStream(spec);
    // These bytes are 99 as a little-endian int32, a type the reader does not know, so reading
    // them would fail the load.
    stream.insert(stream.end(), {0x63, 0, 0, 0});
    ASSERT_EQ(Load(list, stream), kxOK);
    EXPECT_EQ(list.events.size(), 2u);
    stream.push_back(0);  // now five bytes remain: a type code 99 is read
    EXPECT_EQ(Load(list, stream), kxFileCorrupt);

    // -1 ends the list; whatever follows is not read.
    spec.endCode = true;
    stream = EventStream(spec);
    // Eight bytes are more than the four at which a version 2 list may end, so only the -1 code
    // keeps them from being read as another event.
    stream.insert(stream.end(), {9, 9, 9, 9, 9, 9, 9, 9});
    ASSERT_EQ(Load(list, stream), kxOK);
    EXPECT_EQ(list.events.size(), 2u);
}

TEST(Events, RecordVersionsAndTriggerBlocks) {
    CKXEventHelper list;
    EventStreamSpec spec;
    // Every spec fills in all fields, whatever its version. The checks below show which ones a
    // record carries: the text from version 2, the values from 3, version4Value from 4.
    for (int version = 1; version <= 5; ++version) {
        EventSpec e = Event(3, version, u"t");
        e.block = version;
        e.values = {10, 20, 30};
        e.version4Value = 44;
        spec.events.push_back(e);
    }
    // The three trigger block kinds, on event types 1, 3 and 11, land at indexes 5 to 7 with
    // blocks 10 to 12. The plain stop event after them is found only if each record was read to
    // its exact end.
    for (int kind = 0; kind <= 2; ++kind) {
        EventSpec e = Event(kind == 0 ? 1 : kind == 1 ? 3 : 11, 5);
        e.triggerBlock = kind;
        e.block = 10 + kind;
        spec.events.push_back(e);
    }
    spec.events.push_back(Event(2));
    ASSERT_EQ(Load(list, spec), kxOK);
    ASSERT_EQ(list.events.size(), 9u);
    for (int v = 1; v <= 5; ++v) {
        const CEventEntry& e = *list.events[size_t(v - 1)];
        EXPECT_EQ(e.recordVersion, v);
        EXPECT_EQ(e.block, v);
        EXPECT_EQ(e.eventText, v >= 2 ? "t" : "");
        const std::vector<int32_t> values = v >= 3 ? std::vector<int32_t>{10, 20, 30} : std::vector<int32_t>{};
        EXPECT_EQ(e.values, values);
        EXPECT_EQ(e.version4Value, v >= 4 ? 44 : 0);
    }
    EXPECT_EQ(list.events[5]->block, 10);
    EXPECT_EQ(list.events[7]->block, 12);
    EXPECT_EQ(list.events[8]->eventType, 2);
}

TEST(Events, BytesBeforeMarkersArePassedOver) {
    CKXEventHelper list;
    EventStreamSpec spec;
    EventSpec e = Event(20, 2, u"x");
    // Both runs hold a false start that matches a marker for six bytes and differs in the seventh,
    // X or Z in place of S. The search has to go on after such a partial match.
    e.beforeStart = {1, 2, 0x86, 'E', 'v', 'e', 'n', 't', 'X', 0x87};
    e.beforeEnd = {0x87, 'E', 'v', 'e', 'n', 't', 'Z', 5};
    EventSpec voice = Event(22);
    voice.voiceLength = 5000;  // full of marker bytes, skipped unread
    spec.events = {e, voice, Event(2)};
    ASSERT_EQ(Load(list, spec), kxOK);
    ASSERT_EQ(list.events.size(), 3u);
    EXPECT_EQ(list.events[0]->eventText, "x");
    EXPECT_EQ(list.events[2]->eventType, 2);
}

TEST(Events, AlarmsAreKeptButNotListed) {
    CKXEventHelper list;
    EventStreamSpec spec;
    EventSpec alarm = Event(25);
    alarm.alarmByte = 7;
    alarm.extraText = u"Overheat";
    spec.events = {alarm, alarm};
    ASSERT_EQ(Load(list, spec), kxOK);
    EXPECT_EQ(list.events.size(), 2u);
    EXPECT_TRUE(list.Listed().empty());
    // The cast is not checked at run time; it relies on type 25 being loaded as a CAlarmEvent.
    const auto& a = static_cast<const CAlarmEvent&>(*list.events[0]);
    EXPECT_EQ(a.alarmByte, 7);
    EXPECT_EQ(a.extraText, "Overheat");
}

TEST(Events, TimeOfAnEvent) {
    CKXEventHelper list;
    list.blockSize = 100;
    list.sampleRate = 1000.0;
    // The time is (block * blockSize + offset) / sampleRate, less the origin. Here that is (20 *
    // 100 + 50) / 1000 = 2.05 s.
    CStartEvent e(1, false);
    e.block = 20;
    e.offset = 50;
    EXPECT_DOUBLE_EQ(list.EventTime(e), 2.05);
    e.block = -3;
    e.offset = 0;
    EXPECT_DOUBLE_EQ(list.EventTime(e), -0.3);
    e.block = 2000000000;  // the position is formed in 64 bits
    EXPECT_DOUBLE_EQ(list.EventTime(e), 2e11 / 1000.0);
    // The origin is counted in days: 1/24 is one hour, so position 0 lies 3600 s before it.
    list.timeOrigin = 1.0 / 24;
    e.block = 0;
    EXPECT_DOUBLE_EQ(list.EventTime(e), -3600.0);
}

TEST(Events, DamagedStreams) {
    struct Case {
        const char* what;
        Bytes stream;
        KXStatus status;
        const char* reason;
        // Number of events still in the list after the failure: those read whole before the
        // damage. The event that failed is not among them.
        size_t kept;
    };
    auto stream = [](std::vector<EventSpec> events, int32_t version = 2) {
        EventStreamSpec spec;
        spec.version = version;
        spec.events = std::move(events);
        return EventStream(spec);
    };
    EventSpec negativeVoice = Event(22);
    negativeVoice.voiceLength = -20;
    EventSpec hugeVoice = Event(22);
    // From the end backwards come 4 bytes of the -1 code, 7 of the end marker and 4 of the length.
    // The patch sets the lowest length byte, giving at least 127 where only 11 bytes follow.
    Bytes voicePastEnd = stream({Event(1), hugeVoice});
    // The voice length field sits right behind the "VoiceS" marker and its skipped int32.
    voicePastEnd[voicePastEnd.size() - 4 - 7 - 4] = 0x7F;
    Bytes noEnd = stream({Event(1), Event(2)});
    noEnd.resize(noEnd.size() - 4 - 7);  // drop the -1 code and the last end marker
    Bytes negativeText = stream({Event(1), Event(20, 2, u"abc")});
    // Before the end code and marker lie the 6 bytes of "abc", two per character, and before them
    // the 4-byte count; + 3 picks its highest byte, which holds the sign.
    negativeText[negativeText.size() - 4 - 7 - 6 - 4 + 3] = 0xFF;  // the count of "abc" becomes negative
    Bytes hugeCount = stream({Event(1), Event(20, 3)});
    // A version 3 record without values ends in its value count. With 0x70 as the highest byte the
    // count is at least 1879048192.
    hugeCount[hugeCount.size() - 4 - 7 - 4 + 3] = 0x70;  // value count far beyond the stream
    // A bad stream version or type code gives kxFileCorrupt; a missing marker or an impossible
    // length or count gives kxError. In the last case five bytes follow the version, just enough
    // for a type code to be read before the marker search runs out.
    const Case cases[] = {
        {"version 0", stream({Event(1)}, 0), kxFileCorrupt, "event stream: version 0 is below 1", 0},
        {"negative version", stream({}, -5), kxFileCorrupt, "version -5", 0},
        {"unknown type code", stream({Event(1), Event(4), Event(2)}), kxFileCorrupt, "unknown event type 4", 1},
        {"missing end marker", noEnd, kxError, "no end marker EventS", 1},
        {"negative voice length", stream({Event(1), negativeVoice}), kxError, "a length of -20 at byte", 1},
        {"voice length past the end", voicePastEnd, kxError, "passes the end of the stream", 1},
        {"negative text length", negativeText, kxError, "text length -", 1},
        {"value count beyond the stream", hugeCount, kxError, "values at byte", 1},
        {"only a start marker byte", Bytes{2, 0, 0, 0, 1, 0, 0, 0, 0x86}, kxError, "no start marker EventS", 0},
    };
    for (const Case& c : cases) {
        CKXEventHelper list;
        EXPECT_TRUE(Fails(Load(list, c.stream), c.status, c.reason)) << c.what;
        EXPECT_EQ(list.events.size(), c.kept) << c.what;
    }
}
