/*
 * Checks the exported calls that describe a recording's channels: the channel list, scaling
 * factors and array axes. Each test runs on a fixture that initialises the library, writes one
 * generated recording to a temporary directory and opens it. The open file is state held by the
 * library, so the calls take only channel indexes or list positions, and closing must come before
 * de-initialising. The last test replaces the fixture's file to see what a failed open and a close
 * leave behind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "KXDataReaderLib.h"
#include "RecordingWriter.h"
#include "SetupWriter.h"
#include "TempDir.h"

using namespace kxdtest;

namespace {

// Channel indexes of the recording below.
enum { kPort, kVoltage, kBit, kOperator, kNote, kMatrix, kEmptyAxis, kPlain, kChannelCount };

// Builds the setup the whole fixture relies on. A channel's index is its place in storedChannels,
// so that order and the enum above must change together.
SetupSpec Recording() {
    SetupSpec spec;
    spec.storedChannels = {StoredChannel("100;0"),        StoredChannel("1;0"),      StoredChannel("100;0;2"),
                           StoredChannel("600000;1;0"),    StoredChannel("500000;1"), StoredChannel("500000;2"),
                           StoredChannel("500000;3"),      StoredChannel("500000;4")};
    // Texts go in as UTF-8. Literals such as "\xBC" "ck" are split because a hex escape would
    // otherwise take the following c as another digit.
    spec.devices = {
        Device("DI").Add(Xml("Port").Attr("Index", "0").Attr("DICount", "16").Value("Name", "Port 0")),
        Device("AI").Add(ChannelElement("OutputChannel", "1;0", "Dr\xC3\xBC" "ck").Value("Unit", "\xC2\xB0" "C")
                             .Value("DisplayColor", "#FF8000").Value("Description", "pressure")),
        Device("DIBits").Add(ChannelElement("OutputChannel", "100;0;2", "Bit 2").Value("BitNo", 2)),
        Device("Other")
            .Add(ChannelElement("OutputChannel", "500000;1", "Note").Value("DataType", 11))
            .Add(ChannelElement("OutputChannel", "500000;2", "Matrix").Add(
                Xml("ArrayInfo").Add(LinearAxis(4, 10, 2.5, 1, "Fr\xC3\xBCh", "Hz")).Add(ValuesAxis(1, 8, "1;2.5;3.14159", 2, "Y"))))
            .Add(ChannelElement("OutputChannel", "500000;3", "Empty axis").Add(Xml("ArrayInfo").Add(LinearAxis(0, 0, 1, 0))))
            .Add(ChannelElement("OutputChannel", "500000;4", std::string(150, 'p')).Value("Scale", 2.5).Value("Offset", -1.0)),
    };
    // This fills the stored channel at index 3, which the channel list is expected to leave out,
    // as it does kPort and kNote.
    spec.variables = {Xml("VariableChannel").Value("Index", "600000;1;0").Value("Name", "Operator")};
    return spec;
}

class ChannelExports : public testing::Test {
protected:
    // A failed ASSERT here skips the test body, but gtest still runs TearDown.
    void SetUp() override {
        ASSERT_EQ(KXInit(), 0);
        RecordingSpec recording;
        recording.setup = SetupDocument(Recording());
        path_ = dir_.Write("channels.kxd", BuildRecording(recording).bytes);
        TKXFileInfo info;
        ASSERT_EQ(KXOpenDataFile(path_.c_str(), &info), kxOK);
    }
    void TearDown() override {
        KXCloseDataFile();
        KXDeInit();
    }

    TempDir dir_;
    std::string path_;
};

}  // namespace

TEST_F(ChannelExports, ChannelListHoldsListedChannelsOnly) {
    // Eight channels are stored and five are listed, so a list position differs from a channel
    // index. The caller sizes its buffer from this count.
    ASSERT_EQ(KXGetChannelListCount(), 5);
    std::vector<TKXChannel> list(5);
    ASSERT_EQ(KXGetChannelList(list.data()), kxOK);
    const int32_t indexes[] = {kVoltage, kBit, kMatrix, kEmptyAxis, kPlain};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(list[i].dwIndex, indexes[i]) << i;

    const TKXChannel& voltage = list[0];
    // The two UTF-8 bytes C3 BC come back as the single byte FC, so the name is five characters
    // long.
    EXPECT_STREQ(voltage.lpName, "Dr\xFC" "ck");
    EXPECT_STREQ(voltage.lpUnit, "\xB0" "C");
    EXPECT_STREQ(voltage.lpDescription, "pressure");
    EXPECT_EQ(voltage.dwColor, 0xFF8000u);
    EXPECT_EQ(voltage.dwArraySize, 1);
    // The array size is the product of the axis sizes: 4 * 8 = 32.
    EXPECT_EQ(list[2].dwArraySize, 32);
    // An axis of size 0 still gives an array size of 1, not 0.
    EXPECT_EQ(list[3].dwArraySize, 1);
    // The 150-character name is cut to 99, which leaves room for the terminator in a field of 100.
    EXPECT_EQ(std::string(list[4].lpName), std::string(99, 'p'));
    // Fields are zero-filled behind the text.
    EXPECT_EQ(std::count(voltage.lpName + 5, voltage.lpName + 100, '\0'), 95);

    EXPECT_EQ(KXGetChannelList(nullptr), kxNoMemAlloc);
}

TEST_F(ChannelExports, ChannelListItem) {
    int32_t index = -1, color = -1, arraySize = -1;
    char name[200], unit[200], description[200];
    ASSERT_EQ(KXGetChannelListItem(1, &index, name, unit, description, &color, &arraySize, 200), kxOK);
    EXPECT_EQ(index, kBit);  // list position 1 is channel index 2
    EXPECT_STREQ(name, "Bit 2");

    // The last argument is the size of each text buffer including the terminator, so 10 leaves
    // nine characters.
    ASSERT_EQ(KXGetChannelListItem(4, &index, name, unit, description, &color, &arraySize, 10), kxOK);
    EXPECT_STREQ(name, "ppppppppp");

    // A marker for the refused calls below: none of them may have written to name by the final
    // check.
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(KXGetChannelListItem(0, &index, name, unit, description, &color, &arraySize, 0), kxNoMemAlloc);
    EXPECT_EQ(KXGetChannelListItem(5, &index, name, unit, description, &color, &arraySize, 10), kxError);
    EXPECT_EQ(KXGetChannelListItem(-1, &index, name, unit, description, &color, &arraySize, 10), kxError);
    EXPECT_EQ(KXGetChannelListItem(0, nullptr, name, unit, description, &color, &arraySize, 10), kxNoMemAlloc);
    EXPECT_EQ(KXGetChannelListItem(0, &index, name, unit, nullptr, &color, &arraySize, 10), kxNoMemAlloc);
    EXPECT_EQ(KXGetChannelListItem(0, &index, name, unit, description, &color, nullptr, 10), kxNoMemAlloc);
    EXPECT_EQ(name[0], 'x');
}

TEST_F(ChannelExports, ChannelFactors) {
    double scale = 0, offset = 0;
    ASSERT_EQ(KXGetChannelFactors(kPort, &scale, &offset), kxOK);  // not listed, still answered
    EXPECT_EQ(scale, 1.0);
    EXPECT_EQ(offset, 0.0);
    ASSERT_EQ(KXGetChannelFactors(kPlain, &scale, &offset), kxOK);
    EXPECT_EQ(scale, 2.5);
    EXPECT_EQ(offset, -1.0);
    ASSERT_EQ(KXGetChannelFactors(kVoltage, &scale, &offset), kxOK);
    // Recording() sets no Scale of its own for this channel; the expected factor is about
    // 0.000153.
    EXPECT_DOUBLE_EQ(scale, 10.0 / 65536);
    EXPECT_EQ(KXGetChannelFactors(kChannelCount, &scale, &offset), kxError);
    EXPECT_EQ(KXGetChannelFactors(-1, &scale, &offset), kxError);
    EXPECT_EQ(KXGetChannelFactors(0, nullptr, &offset), kxNoMemAlloc);
}

TEST_F(ChannelExports, ArrayAxes) {
    EXPECT_EQ(KXGetArrayInfoCount(kVoltage), 0);
    EXPECT_EQ(KXGetArrayInfoCount(kMatrix), 2);
    // An index out of range answers 1, so the count alone does not show that a channel exists.
    EXPECT_EQ(KXGetArrayInfoCount(kChannelCount), 1);
    EXPECT_EQ(KXGetArrayInfoCount(-1), 1);

    TKXArrayInfo axes[2];
    ASSERT_EQ(KXGetArrayInfoList(kMatrix, axes), kxOK);
    EXPECT_EQ(axes[0].dwIndex, 0);
    EXPECT_STREQ(axes[0].lpName, "Fr\xC3\xBC" "h");  // axis texts are not converted
    EXPECT_STREQ(axes[0].lpUnit, "Hz");
    EXPECT_EQ(axes[0].dwSize, 4);
    EXPECT_EQ(axes[1].dwIndex, 1);
    EXPECT_EQ(axes[1].dwSize, 8);
    EXPECT_EQ(KXGetArrayInfoList(kMatrix, nullptr), kxNoMemAlloc);
    EXPECT_EQ(KXGetArrayInfoList(kChannelCount, axes), kxError);

    char value[32];
    // The linear axis starts at 10 with steps of 2.5, so index 2 is 10 + 2 * 2.5 = 15, written
    // with one decimal.
    ASSERT_EQ(KXGetArrayIndexValue(kMatrix, 0, 2, value, sizeof value), kxOK);
    EXPECT_STREQ(value, "15.0");
    // The third listed value, 3.14159, is rounded to the axis's two decimals.
    ASSERT_EQ(KXGetArrayIndexValue(kMatrix, 1, 2, value, sizeof value), kxOK);
    EXPECT_STREQ(value, "3.14");
    // The axis has size 8 but lists three values: indexes 3 to 7 are valid and give empty text,
    // while 8 is an error.
    ASSERT_EQ(KXGetArrayIndexValue(kMatrix, 1, 7, value, sizeof value), kxOK);
    EXPECT_STREQ(value, "");
    EXPECT_EQ(KXGetArrayIndexValue(kMatrix, 1, 8, value, sizeof value), kxError);
    EXPECT_EQ(KXGetArrayIndexValue(kMatrix, 2, 0, value, sizeof value), kxError);
    EXPECT_EQ(KXGetArrayIndexValue(kMatrix, -1, 0, value, sizeof value), kxError);
    // An axis of size 0 has no index 0, even though the channel's array size is reported as 1.
    EXPECT_EQ(KXGetArrayIndexValue(kEmptyAxis, 0, 0, value, sizeof value), kxError);
    EXPECT_EQ(KXGetArrayIndexValue(kMatrix, 0, 0, value, 0), kxNoMemAlloc);
    EXPECT_EQ(KXGetArrayIndexValue(kMatrix, 0, 0, nullptr, 8), kxNoMemAlloc);
}

TEST_F(ChannelExports, AFailedOpenLeavesNoChannelsOfEitherFile) {
    KXCloseDataFile();
    SetupSpec broken = Recording();
    // A ninth stored channel makes the open fail although the other eight are sound.
    broken.storedChannels.push_back(StoredChannel("1;99"));  // nothing in the device tree fills it
    RecordingSpec recording;
    recording.setup = SetupDocument(broken);
    TKXFileInfo info;
    EXPECT_EQ(KXOpenDataFile(dir_.Write("broken.kxd", BuildRecording(recording).bytes).c_str(), &info), kxFileCorrupt);

    SetupSpec small;
    small.storedChannels = {StoredChannel("1;0")};
    small.devices = {Device("AI").Add(ChannelElement("OutputChannel", "1;0", "only"))};
    recording.setup = SetupDocument(small);
    // Opened straight after the failure, with no close between, so leftovers of the broken file
    // would show in the count.
    ASSERT_EQ(KXOpenDataFile(dir_.Write("small.kxd", BuildRecording(recording).bytes).c_str(), &info), kxOK);
    ASSERT_EQ(KXGetChannelListCount(), 1);
    // One structure is enough only because the count was just asserted to be 1.
    TKXChannel channel;
    ASSERT_EQ(KXGetChannelList(&channel), kxOK);
    EXPECT_STREQ(channel.lpName, "only");

    KXCloseDataFile();
    // With no file open the list is empty, and index 0 is answered like any index out of range.
    // TearDown then closes a second time.
    EXPECT_EQ(KXGetChannelListCount(), 0);
    EXPECT_EQ(KXGetArrayInfoCount(0), 1);
}
