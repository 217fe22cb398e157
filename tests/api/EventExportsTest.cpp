/*
 * Writes recordings with chosen event streams into a temporary directory, opens them through the
 * library's exports and checks the events, times, texts and statuses that come back. At makes one
 * event from a type, a block and an offset; Open turns a whole stream into a file and returns the
 * open's status, so a test can expect either success or failure. The reader belongs to the library
 * and not to the fixture, so it is created before each test and removed after it. With 1000
 * samples a second and 100 samples a block, an event lies at (block * 100 + offset) / 1000
 * seconds.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "EventWriter.h"
#include "KXDataReaderLib.h"
#include "RecordingWriter.h"
#include "SetupWriter.h"
#include "TempDir.h"

using namespace kxdtest;

namespace {

class EventExports : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(KXInit(), 0); }
    // The statuses are ignored because a test may have closed the file already. This runs before
    // dir_ is destroyed with the fixture, so the file is closed by then.
    void TearDown() override {
        KXCloseDataFile();
        KXDeInit();
    }

    KXStatus Open(const EventStreamSpec& events, int dataStoreMode = 3) {
        SetupSpec setup;
        setup.settings = {{"SampleRate", "1000"}, {"BlockSize", "100"}};
        setup.dataStoreMode = dataStoreMode;
        RecordingSpec spec;
        spec.setup = SetupDocument(setup);
        spec.events = EventStream(events);
        // A second open is refused while a file is open, so a test can call Open repeatedly only
        // because the earlier file is closed here.
        KXCloseDataFile();
        return KXOpenDataFile(dir_.Write("ev.kxd", BuildRecording(spec).bytes).c_str(), &info_);
    }

    TempDir dir_;
    TKXFileInfo info_{};
};

EventSpec At(int32_t type, int32_t block, int32_t offset, std::u16string text = u"") {
    EventSpec e;
    e.type = type;
    e.block = block;
    e.offset = offset;
    e.text = std::move(text);
    return e;
}

}  // namespace

TEST_F(EventExports, ListedEventsWithTimesAndTexts) {
    EventStreamSpec events;
    EventSpec alarm = At(25, 1, 0);
    EventSpec notice = At(21, 20, 50);
    notice.extraText = u"Check probe";
    // Five events go in but four are listed: the one of type 25 is left out, so position 1 is the
    // type 20 event and position 2 the type 21 one.
    events.events = {At(1, 0, 0), alarm, At(20, 5, 0, u"F5"), notice, At(2, 30, 0)};
    ASSERT_EQ(Open(events), kxOK);
    // Storing runs from block 0 to the type 2 event at block 30: 30 * 100 / 1000 = 3.0 s.
    EXPECT_DOUBLE_EQ(info_.dDuration, 3.0);
    EXPECT_EQ(KXGetStoringType(), 3);

    ASSERT_EQ(KXGetEventListCount(), 4);
    TKXEvent list[4];
    ASSERT_EQ(KXGetEventList(list), kxOK);
    EXPECT_EQ(list[1].dwEventType, 20);
    EXPECT_DOUBLE_EQ(list[1].dTimeStamp, 0.5);
    EXPECT_STREQ(list[1].lpEventText, "Keyboard event; F5");
    EXPECT_STREQ(list[2].lpEventText, "Notice - Check probe");
    EXPECT_DOUBLE_EQ(list[2].dTimeStamp, 2.05);

    int32_t type = 0;
    double time = 0;
    char text[64];
    ASSERT_EQ(KXGetEventListItem(2, &type, &time, text, sizeof text), kxOK);
    EXPECT_EQ(type, 21);
    EXPECT_DOUBLE_EQ(time, 2.05);
    EXPECT_STREQ(text, "Notice - Check probe");
    EXPECT_DOUBLE_EQ(KXGetEventTimeF(3), 3.0);
    // The size counts the terminator: 9 leaves room for the eight letters of "Keyboard".
    ASSERT_EQ(KXGetEventTextF(1, text, 9), kxOK);
    EXPECT_STREQ(text, "Keyboard");
    // The fill shows how far the next call writes: with size 1 the terminator goes into text[0]
    // and text[1] keeps its 'x'.
    std::memset(text, 'x', sizeof text);
    ASSERT_EQ(KXGetEventTextF(1, text, 1), kxOK);
    EXPECT_EQ(text[0], '\0');
    EXPECT_EQ(text[1], 'x');

    // Positions outside the list, null pointers and sizes below 1.
    EXPECT_EQ(KXGetEventListItem(4, &type, &time, text, 8), kxError);
    EXPECT_EQ(KXGetEventListItem(-1, &type, &time, text, 8), kxError);
    EXPECT_EQ(KXGetEventListItem(0, nullptr, &time, text, 8), kxNoMemAlloc);
    EXPECT_EQ(KXGetEventListItem(0, &type, &time, text, 0), kxNoMemAlloc);
    EXPECT_EQ(KXGetEventTimeF(4), -1.0);
    EXPECT_EQ(KXGetEventTextF(4, text, 8), kxError);
    EXPECT_EQ(KXGetEventTextF(0, nullptr, 8), kxNoMemAlloc);
    EXPECT_EQ(KXGetEventList(nullptr), kxNoMemAlloc);

    KXCloseDataFile();
    // The reader still exists here, so the answers are 0 and not the -1 given without a reader.
    EXPECT_EQ(KXGetEventListCount(), 0);
    EXPECT_EQ(KXGetStoringType(), 0);
}

TEST_F(EventExports, DamagedEventStreamFailsTheOpenAndTheNextFileOpens) {
    EventStreamSpec bad;
    bad.version = 0;
    EXPECT_EQ(Open(bad), kxFileCorrupt);
    // Back to a version that is accepted, so that the next failure comes from the events alone.
    bad.version = 2;
    bad.events = {At(1, 0, 0), At(7, 0, 0)};
    EXPECT_EQ(Open(bad), kxFileCorrupt);
    EventSpec voice = At(22, 0, 0);
    voice.voiceLength = -1;
    bad.events = {voice};
    // A negative voice length gives kxError, unlike the two cases above.
    EXPECT_EQ(Open(bad), kxError);

    EventStreamSpec good;
    good.events = {At(1, 0, 0), At(2, 1, 0)};
    ASSERT_EQ(Open(good), kxOK);
    EXPECT_EQ(KXGetEventListCount(), 2);
}

TEST_F(EventExports, ManyEventsReadOneByOne) {
    EventStreamSpec events;
    // i % 100 stays inside the block of 100 samples, so the times keep rising, up to (19999 * 100
    // + 99) / 1000 = 1999.999 s.
    for (int i = 0; i < 20000; ++i) events.events.push_back(At(20, i, i % 100, u"k"));
    ASSERT_EQ(Open(events), kxOK);
    ASSERT_EQ(KXGetEventListCount(), 20000);
    double sum = 0;
    for (int i = 0; i < 20000; ++i) sum += KXGetEventTimeF(i);
    EXPECT_GT(sum, 0.0);
    char text[32];
    ASSERT_EQ(KXGetEventTextF(19999, text, sizeof text), kxOK);
    EXPECT_STREQ(text, "Keyboard event; k");
}
