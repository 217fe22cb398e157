/*
 * Checks how a setup document in XML becomes a model of channels. A SetupSpec is turned into
 * document text, read through a memory stream by LoadSetup, and the resulting channels, settings
 * and positions are compared with values worked out by hand. Several tests change the spec and
 * load it again into the same model, so they also rely on a new load replacing what the last one
 * left. Two tests call the layout and axis text functions directly, without a document. Failures
 * are compared by error code and by the reason text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Failure.h"
#include "MemoryStream.h"
#include "SetupWriter.h"
#include "setup/KXChannelQueries.h"
#include "setup/KXXMLHelper.h"

using namespace kxd;
using namespace kxdtest;

namespace {

// LoadSetup reports in two ways: by its return value, which goes to parsed, and by failing, which
// Attempt turns into the Outcome. The two are independent, since a document that does not parse
// gives false and still kxOK. When LoadSetup throws, parsed keeps the value the caller gave it.
Outcome Load(CKXXMLHelper& model, const std::string& document, bool* parsed = nullptr) {
    MemoryStream stream(document);
    return Attempt([&] {
        const bool ok = model.LoadSetup(stream);
        if (parsed) *parsed = ok;
    });
}

// Goes through the document text rather than filling the model directly, so that the parser and
// the lookup of elements are part of each test that uses a spec.
Outcome Load(CKXXMLHelper& model, const SetupSpec& spec) { return Load(model, SetupDocument(spec)); }

// Throws for a missing channel, so a test stops with the key in the message instead of reading
// through a null pointer. The number n counts from 0 among stored channels that share a key.
const CKXChannel& ByKey(const CKXXMLHelper& model, const std::string& key, size_t n = 0) {
    const CKXChannel* c = model.FindChannelByKey(key, n);
    if (c == nullptr) throw std::runtime_error("no channel " + key);
    return *c;
}

// An AI device holding the given output channels.
Xml AIDevice(std::vector<Xml> channels) {
    Xml d = Device("AI");
    // The list was taken by value, so its elements can be moved into the device, in their order;
    // the lookup tests depend on that order.
    for (Xml& c : channels) d.Add(std::move(c));
    return d;
}

}  // namespace

TEST(SetupModel, SystemSettingsAndTheirDefaults) {
    CKXXMLHelper model;
    SetupSpec spec;
    // SampleRate is given, BlockSize is present but empty, and the others are absent. An empty
    // text counts as absent: BlockSize comes out as its default of 100, not as 0.
    spec.settings = {{"SampleRate", "2000"}, {"BlockSize", ""}};
    ASSERT_EQ(Load(model, spec), kxOK);
    EXPECT_EQ(model.SampleRate, 2000.0);
    EXPECT_EQ(model.StartStoreTime, 0.0);
    EXPECT_EQ(model.BlockSize, 100);
    EXPECT_EQ(model.StartingIBLevel, 0);
    EXPECT_EQ(model.IBRate, 20);
    // The first factor is the block size and the other five repeat IBRate: 100 samples to a block,
    // then 20 records of one level to each of the next. The second load gives 50 and 12 in the
    // same places.
    EXPECT_EQ(model.LevelFactors, (std::array<int32_t, 6>{100, 20, 20, 20, 20, 20}));
    EXPECT_EQ(model.DataStoreMode, 0);

    // Names of settings match whatever their case. The character reference &#49; is the digit 1,
    // so the text is 1000 once the parser has resolved it, and a number is read up to its first
    // foreign character, so 12abc gives 12.
    spec.settings = {{"samplerate", "&#49;000"}, {"IBRATE", "12abc"}, {"BlockSize", "50"}, {"StartingIBLevel", "1"},
                     {"StartStoreTime", "46000.5"}};
    spec.dataStoreMode = 3;
    ASSERT_EQ(Load(model, spec), kxOK);
    EXPECT_EQ(model.SampleRate, 1000.0);
    EXPECT_EQ(model.IBRate, 12);
    EXPECT_EQ(model.LevelFactors, (std::array<int32_t, 6>{50, 12, 12, 12, 12, 12}));
    EXPECT_EQ(model.StartStoreTime, 46000.5);
    EXPECT_EQ(model.DataStoreMode, 3);
}

TEST(SetupModel, DocumentsThatCannotBeUsed) {
    CKXXMLHelper model;
    // Starts as true, so that the false expected below can only have been written by a LoadSetup
    // that returned normally.
    bool parsed = true;
    // Does not parse: the model stays empty and that is no error.
    EXPECT_EQ(Load(model, "<?xml?><a><b></a>", &parsed), kxOK);
    EXPECT_FALSE(parsed);
    EXPECT_TRUE(model.Channels.empty());
    EXPECT_EQ(model.Document, nullptr);

    // Parses, but required elements are missing or misspelt.
    const std::pair<const char*, const char*> missing[] = {
        {"<?xml?><r/>", "no element System\\KarvexSetup\\Devices"},
        {"<?xml?><r><System/></r>", "no element System\\KarvexSetup\\Devices"},
        {"<?xml?><r><system><KarvexSetup/></system></r>", "no element System\\KarvexSetup\\Devices"},
        {"<?xml?><r><System><KarvexSetup><Devices/></KarvexSetup></System></r>", "no element System\\KarvexSetup\\StoredChannels"},
        {"<?xml?><r><System><KarvexSetup><devices/><StoredChannels/></KarvexSetup></System></r>", "Devices"},
        {"<?xml?><r><System><KarvexSetup><Devices/><StoredChannels><Channel/></StoredChannels></KarvexSetup></System></r>",
         "stored channel 0 has no attribute Index"},
    };
    // Unlike the names of settings, the names of these elements must match in case: system and
    // devices are not found. Devices is looked up before StoredChannels, so a document with
    // neither is reported for Devices.
    for (const auto& [doc, reason] : missing) EXPECT_TRUE(Fails(Load(model, doc), kxError, reason)) << doc;

    // Storing without Trigger, Trigger without DataStoreMode.
    EXPECT_EQ(Load(model, "<?xml?><r><System><KarvexSetup><Devices/><StoredChannels/><Storing><Trigger/></Storing>"
                          "</KarvexSetup></System></r>"),
              kxOK);
    EXPECT_EQ(model.DataStoreMode, 0);
}

TEST(SetupModel, StoredChannelsAreFilledFromTheDeviceTree) {
    CKXXMLHelper model;
    SetupSpec spec;
    spec.storedChannels = {StoredChannel("1;0"), StoredChannel("1;1"), StoredChannel("100;0")};
    // The port has no full key of its own, only Index 0, and still fills the stored channel 100;0.
    // Its DICount of 8 leads to DataType 1 below, while a port with 12 lines gets DataType 2 in
    // the test of the device kinds.
    spec.devices = {AIDevice({ChannelElement("OutputChannel", "1;0", "A0"), ChannelElement("OutputChannel", "1;1", "A1")}),
                    Device("DI").Add(Xml("Port").Attr("Index", "0").Attr("DICount", "8").Value("Name", "Port 0"))};
    ASSERT_EQ(Load(model, spec), kxOK);
    ASSERT_EQ(model.Channels.size(), 3u);
    // The number in front of a key is replaced by the name of its group: 1 becomes AI and 100
    // becomes DI. ListIndex follows the order of the stored channels, not that of the device tree.
    const char* keys[] = {"AI;0", "AI;1", "DI;0"};
    const char* names[] = {"A0", "A1", "Port 0"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(model.Channels[size_t(i)]->ListIndex, i);
        EXPECT_EQ(model.Channels[size_t(i)]->Key, keys[i]);
        EXPECT_EQ(model.Channels[size_t(i)]->Name, names[i]);
        EXPECT_TRUE(model.Channels[size_t(i)]->Filled);
    }
    EXPECT_EQ(model.Channels[2]->DataType, 1);

    // A stored channel that nothing fills.
    spec.storedChannels.push_back(StoredChannel("1;9"));
    // One unfilled channel fails the whole load, even though the other three have their elements.
    // The message names the channel by its translated key, AI;9, and not by the 1;9 of the
    // document.
    EXPECT_TRUE(Fails(Load(model, spec), kxFileCorrupt, "stored channel AI;9 has no channel element"));
}

TEST(SetupModel, ReadChannelLookupRules) {
    CKXXMLHelper model;
    SetupSpec spec;
    spec.storedChannels = {StoredChannel("1;0"), StoredChannel("1;0"), StoredChannel("1;1"), StoredChannel("1;2")};
    // This element has no Used value, and the next one has Stored set to false. Both stand before
    // an ordinary element of the same key, whose name is the one the channel must end up with.
    Xml notUsed = Xml("OutputChannel").Value("Index", "1;1").Value("Name", "never");
    Xml notStored = ChannelElement("OutputChannel", "1;2", "not stored").Value("Stored", false);
    spec.devices = {AIDevice({ChannelElement("OutputChannel", "1;0", "first"), ChannelElement("OutputChannel", "1;0", "second"),
                              ChannelElement("OutputChannel", "1;0", "third"), notUsed, notStored,
                              ChannelElement("OutputChannel", "1;1", "used"), ChannelElement("OutputChannel", "1;2", "stored")})};
    ASSERT_EQ(Load(model, spec), kxOK);
    // The first element fills the first channel of a key, the second the
    // second, and a third fills the second again.
    EXPECT_EQ(ByKey(model, "1;0", 0).Name, "first");
    EXPECT_EQ(ByKey(model, "1;0", 1).Name, "third");
    // A lookup takes the key with the group's name as well as with its number, so AI;1 and 1;1
    // reach the same channel.
    EXPECT_EQ(ByKey(model, "AI;1").Name, "used");
    EXPECT_EQ(ByKey(model, "AI;2").Name, "stored");
}

TEST(SetupModel, ChannelFieldsAndTheirLimits) {
    CKXXMLHelper model;
    SetupSpec spec;
    const std::string longName(150, 'n');
    spec.storedChannels = {StoredChannel("500000;0", 77), StoredChannel("500000;1"), StoredChannel("500000;2"),
                           StoredChannel("500000;3")};
    spec.devices = {Device("Other")
                        .Add(ChannelElement("OutputChannel", "500000;0", longName)
                                 .Value("Unit", "a unit longer than twenty")
                                 .Value("Description", std::string(300, 'd'))
                                 .Value("DisplayColor", "#FF8000")
                                 .Value("DataType", 5)
                                 .Value("Scale", 2.5)
                                 .Value("Offset", -1.0)
                                 .Value("OrigScale", 4.0)
                                 .Value("Async", true)
                                 .Value("SRDiv", 4)
                                 .Value("LogicalName", "logical")
                                 .Value("BitsLog", 12))
                        .Add(ChannelElement("OutputChannel", "500000;1", "bits").Value("Bits", 1000))
                        .Add(ChannelElement("OutputChannel", "500000;2", "zero bits").Value("Bits", 0))
                        .Add(ChannelElement("OutputChannel", "500000;3", "defaults"))};
    ASSERT_EQ(Load(model, spec), kxOK);
    const CKXChannel& c = *model.Channels[0];
    // Long texts are cut without an error: the 150 characters of the name to 99, the unit to 19
    // and the description to 199, each one less than a round size.
    EXPECT_EQ(c.Name, std::string(99, 'n'));
    EXPECT_EQ(c.Unit, std::string("a unit longer than twenty").substr(0, 19));
    EXPECT_EQ(c.Description.size(), 199u);
    EXPECT_EQ(c.DisplayColor, 0xFF8000u);
    EXPECT_EQ(c.DataType, 5);
    EXPECT_TRUE(c.HasOrigScale);
    EXPECT_EQ(c.OrigScale, 4.0);
    EXPECT_TRUE(c.Async);
    EXPECT_EQ(c.SRDiv, 4);
    EXPECT_EQ(c.LogicalName, "logical");
    EXPECT_EQ(c.BitsLog, 12);
    // The second argument of StoredChannel, 77, arrives here, so this count comes from the list of
    // stored channels and not from the channel element in the device tree.
    EXPECT_EQ(c.AsyncSamples, 77);
    EXPECT_EQ(c.Group, 500000);
    // Bits is a number of steps, turned into its logarithm to base 2. For 1000 that is about 9.97
    // and the result is 10, so it is not simply cut to a whole number. Zero has no logarithm and
    // is given 0 instead.
    EXPECT_EQ(model.Channels[1]->BitsLog, 10);
    EXPECT_EQ(model.Channels[2]->BitsLog, 0);
    const CKXChannel& d = *model.Channels[3];
    // An element without these values gets 16 for BitsLog but 15 for BitLength. The two defaults
    // differ, so neither can stand in for the other.
    EXPECT_EQ(d.BitsLog, 16);
    EXPECT_EQ(d.DataType, 2);
    EXPECT_EQ(d.SRDiv, 1);
    EXPECT_EQ(d.BitLength, 15);
    EXPECT_FALSE(d.HasOrigScale);
    EXPECT_TRUE(d.Shown);
    EXPECT_TRUE(d.Listed);
}

TEST(SetupModel, DeviceKindsOfTheWalk) {
    CKXXMLHelper model;
    SetupSpec spec;
    spec.storedChannels = {StoredChannel("1;0"),      StoredChannel("100;1"),     StoredChannel("100;1;3"),
                           StoredChannel("200;0"),    StoredChannel("2000;0;5"),  StoredChannel("2000;0;5;6"),
                           StoredChannel("2000;0;5;9"), StoredChannel("700000;1"),
                           StoredChannel("800000;0"), StoredChannel("102000;0"),  StoredChannel("7000;0"),
                           StoredChannel("7000;1"),   StoredChannel("7000;2"),    StoredChannel("3000;0"),
                           StoredChannel("100000;0"), StoredChannel("100000;1")};
    // The scale and offset stand on the element around the channel, not on the channel itself, so
    // the walk has to carry them down to the output channels below.
    Xml amplifier = Xml("Amplifier").Value("AmplScale", 2.0).Value("AmplOffset", 0.5)
        .Add(ChannelElement("OutputChannel", "1;0", "AI 0").Value("Range", 4).Value("Scale", 3.0).Value("Offset", 1.0));
    // A port element is read as the port channel; its bits are described beside it.
    Xml port = Xml("Port").Attr("Index", "1").Attr("DICount", "12").Value("Name", "Port 1");
    Xml bits = Xml("Bits").Add(ChannelElement("OutputChannel", "100;1;3", "Bit 3").Value("BitNo", 3));
    Xml can = Device("CAN").Add(Xml("Port").Add(
        ChannelElement("Message", "2000;0;5", "Message 5")
            .Add(Xml("OutputChannel").Value("UniqueId", "6").Value("Name", "Signal 6").Value("StartBit", 12).Value("BitLength", 16)
                     .Value("CANDataType", 3))
            .Add(Xml("OutputChannel").Value("Name", "no id: 6 again"))
            .Add(Xml("OutputChannel").Value("UniqueId", "9").Value("Name", "Signal 9").Value("DataDirection", 1)
                     .Value("StartBit", 12).Value("BitLength", 16))));
    Xml math = Xml("Math").Add(Xml("Math").Value("Offline", 1).Add(ChannelElement("OutputChannel", "7000;0", "offline math")))
        .Add(Xml("Math").Value("Offline", 0).Add(ChannelElement("OutputChannel", "7000;1", "online math")))
        .Add(Xml("Math").Add(ChannelElement("OutputChannel", "7000;2", "no offline")));
    // The slot 700000;0 of the first Video device is missing from the stored channels on purpose:
    // with a second Video device present it is not read, and a stored channel for it would stay
    // unfilled and fail the load.
    spec.devices = {
        Device("AI").Add(amplifier),
        Device("DI").Add(port).Add(bits),
        Device("CNT").Add(ChannelElement("OutputChannel", "200;0", "Counter").Value("Scale", 2.0).Value("SecondScale", 3.0)
                              .Value("Offset", 7.0)),
        can,
        Device("Video").Add(Xml("Slot").Value("Index", "700000;0").Value("Used", true).Value("Name", "first video")),
        Device("Video").Add(ChannelElement("Slot", "700000;1", "second video")),
        Device("Import").Add(ChannelElement("Slot", "800000;0", "imported")),
        Device("Remote").Add(Xml("Box").Add(ChannelElement("OutputChannel", "102000;0", "remote").Value("RealScale", 5.0)
                                                .Value("RealOffset", 1.0))),
        math,
        Device("MathOld").Add(ChannelElement("Any", "3000;0", "old math")),
        Device("Plugins").Add(ChannelElement("OutputChannel", "100000;0", "plugin")),
        Xml("Plugins").Add(ChannelElement("OutputChannel", "100000;1", "skipped after Plugins device")),
    };
    spec.storedChannels.pop_back();  // 100000;1 lies under a skipped element
    ASSERT_EQ(Load(model, spec), kxOK);

    const CKXChannel& ai = ByKey(model, "AI;0");
    EXPECT_EQ(ai.AmplScale, 2.0);
    // The range of 4 contributes 10 / 4 = 2.5, the amplifier 2 and the channel 3, which makes 15.
    // The offset takes the amplifier's 0.5 times the channel's scale only, without the range: 1 -
    // 1.5 = -0.5. A value of 2 therefore becomes 30 - 0.5 = 29.5.
    EXPECT_DOUBLE_EQ(ai.AIScale, 10.0 / 4 * 2.0 * 3.0);
    EXPECT_DOUBLE_EQ(ai.AIOffset, 1.0 - 0.5 * 3.0);
    EXPECT_DOUBLE_EQ(ScaledValue(ai, 2.0), 2.0 * 15.0 - 0.5);

    const CKXChannel& portChannel = ByKey(model, "DI;1");
    const CKXChannel& bit = ByKey(model, "DI;1;3");
    EXPECT_EQ(portChannel.DataType, 2);
    // The port holds the stored data but stays out of the list, while its bit is listed and points
    // back to it through StorageChannel. A CAN message and its signals below are related in the
    // same way.
    EXPECT_FALSE(portChannel.Listed);
    EXPECT_TRUE(bit.Listed);
    EXPECT_TRUE(bit.Derived);
    EXPECT_EQ(bit.StorageChannel, &portChannel);
    // A bit's value passes through unchanged; no scale is applied to it.
    EXPECT_EQ(ScaledValue(bit, 3.0), 3.0);

    const CKXChannel& counter = ByKey(model, "CNT;0");
    // The two scales are multiplied, 2 * 3 = 6, but the offset of 7 is taken as it stands.
    EXPECT_EQ(counter.CntScale, 6.0);
    EXPECT_EQ(counter.CntOffset, 7.0);

    const CKXChannel& message = ByKey(model, "CAN;0;5");
    // A signal's key is the key of its message with the UniqueId added: 2000;0;5 and 6 give
    // CAN;0;5;6. Neither element sets Async, yet both channels are asynchronous, as that follows
    // from being a CAN message or a part of one.
    const CKXChannel& signal = ByKey(model, "CAN;0;5;6");
    const CKXChannel& downwards = ByKey(model, "CAN;0;5;9");
    EXPECT_EQ(message.KeyDepth, 4);
    EXPECT_EQ(message.DataType, 6);
    EXPECT_TRUE(message.NoReducedData);
    EXPECT_FALSE(message.Listed);
    EXPECT_TRUE(message.Async);
    EXPECT_EQ(signal.Name, "no id: 6 again");  // the element without UniqueId is looked up as 6
    EXPECT_TRUE(signal.Listed);
    EXPECT_TRUE(signal.Derived);
    EXPECT_TRUE(signal.Async);
    EXPECT_EQ(signal.StorageChannel, &message);
    EXPECT_EQ(signal.DataType, 0);  // CANDataType of the element read last
    EXPECT_EQ(downwards.CANStartByte, 1);
    EXPECT_EQ(downwards.CANStartBitInByte, 4);
    EXPECT_EQ(downwards.CANEndByte, -1);
    EXPECT_EQ(downwards.CANBitLength, 16);

    EXPECT_EQ(ByKey(model, "Video;1").Name, "second video");
    EXPECT_EQ(ByKey(model, "Import;0").Name, "imported");
    const CKXChannel& remote = ByKey(model, "Remote;0");
    EXPECT_TRUE(remote.Remote);
    EXPECT_EQ(remote.Group, 102000);
    EXPECT_EQ(ScaledValue(remote, 2.0), 11.0);
    // The Offline value belongs to the Math element around the channel. Only 1 keeps the channel
    // out of the list; 0 and a missing value both leave it listed, and the unlisted channel can
    // still be found by its key.
    EXPECT_FALSE(ByKey(model, "Math;0").Listed);
    EXPECT_TRUE(ByKey(model, "Math;1").Listed);
    EXPECT_TRUE(ByKey(model, "Math;2").Listed);
    EXPECT_EQ(ByKey(model, "MathOld;0").Name, "old math");
    EXPECT_EQ(ByKey(model, "Plugins;0").Name, "plugin");
}

TEST(SetupModel, FirstVideoDeviceIsNotReadWhenThereIsASecond) {
    CKXXMLHelper model;
    SetupSpec spec;
    spec.storedChannels = {StoredChannel("700000;0")};
    // The second Video device is empty: its presence alone is enough for the first to be passed
    // over, which leaves 700000;0 without an element.
    spec.devices = {Device("Video").Add(ChannelElement("Slot", "700000;0", "first")), Device("Video")};
    EXPECT_EQ(Load(model, spec), kxFileCorrupt);  // the first device's slot is never read
    spec.devices = {Device("Video").Add(ChannelElement("Slot", "700000;0", "only"))};
    EXPECT_EQ(Load(model, spec), kxOK);
}

TEST(SetupModel, CANSignalLayoutInBothByteOrders) {
    struct Case {
        int startBit, length, direction;
        int startByte, bitInByte, endByte;
    };
    // In direction 0 the end byte counts upwards: start bit 12 is bit 4 of byte 1, and (12 + 16 -
    // 1) / 8 = 3. In direction 1 it counts downwards: (4 + 16 - 1) / 8 = 2 bytes before byte 1
    // gives -1. That negative result is kept, not raised to 0, so a user of CANEndByte must expect
    // it.
    for (const Case& k : {Case{12, 16, 0, 1, 4, 3}, Case{12, 16, 1, 1, 4, -1}, Case{0, 8, 0, 0, 0, 0}, Case{7, 2, 0, 0, 7, 1},
                          Case{63, 1, 1, 7, 7, 7}}) {
        CKXChannel c;
        c.StartBit = k.startBit;
        c.BitLength = k.length;
        c.DataDirection = k.direction;
        ComputeCANLayout(c);
        EXPECT_EQ(c.CANStartByte, k.startByte) << k.startBit << "+" << k.length;
        EXPECT_EQ(c.CANStartBitInByte, k.bitInByte) << k.startBit << "+" << k.length;
        EXPECT_EQ(c.CANEndByte, k.endByte) << k.startBit << "+" << k.length;
    }
    // A length of 0 has no last bit, so the layout is left untouched. The 99 is a mark that would
    // be overwritten if the function computed anything.
    CKXChannel none;
    none.BitLength = 0;
    none.CANEndByte = 99;
    ComputeCANLayout(none);
    EXPECT_EQ(none.CANEndByte, 99);
}

// These channels do have their elements, so they are filled, but the channel holding their data is
// not stored: DI;0 for the bit and CAN;1;2 for the signal. In the second case the device is called
// X, so the key alone makes the channel a CAN signal.
TEST(SetupModel, DerivedChannelsNeedTheirStorageChannel) {
    CKXXMLHelper model;
    SetupSpec spec;
    spec.storedChannels = {StoredChannel("100;0;3")};
    spec.devices = {Device("DI").Add(ChannelElement("OutputChannel", "100;0;3", "bit"))};
    EXPECT_TRUE(Fails(Load(model, spec), kxFileCorrupt, "bit channel DI;0;3 has no digital port"));
    spec.storedChannels = {StoredChannel("2000;1;2;3")};
    spec.devices = {Device("X").Add(ChannelElement("OutputChannel", "2000;1;2;3", "signal"))};
    EXPECT_TRUE(Fails(Load(model, spec), kxFileCorrupt, "CAN signal CAN;1;2;3 has no message"));
}

TEST(SetupModel, VariablesAndHeaderEntries) {
    CKXXMLHelper model;
    SetupSpec spec;
    spec.storedChannels = {StoredChannel("600000;1;4"), StoredChannel("600000;0;4"), StoredChannel("600000;1;5"),
                           StoredChannel("600000;1;6")};
    spec.variables = {Xml("VariableChannel").Value("Index", "600000;1;4").Value("Name", "Operator"),
                      Xml("VariableChannel").Value("Index", "600000;0;4").Value("Name", "Listed variable"),
                      Xml("VariableChannel").Value("Index", "600000;1;5").Value("Name", "Not single").Value("SingleValue", false),
                      Xml("VariableChannel").Value("Index", "600000;1;6").Value("Name", "Text").Value("DataType", 11)};
    ASSERT_EQ(Load(model, spec), kxOK);
    // A header entry needs both a 1 in the middle of its key and a single value. The second
    // channel fails the first condition and the third the second. SingleValue is true here without
    // being given in the element.
    EXPECT_TRUE(IsHeaderEntry(*model.Channels[0]));
    EXPECT_EQ(model.Channels[0]->BitCount, 0);
    EXPECT_TRUE(model.Channels[0]->SingleValue);
    EXPECT_FALSE(IsHeaderEntry(*model.Channels[1]));
    EXPECT_FALSE(IsHeaderEntry(*model.Channels[2]));
    // Both lists hold indexes into Channels, and here each of the four channels is in exactly one
    // of them. The text variable, number 3, counts as a header entry and so is absent from
    // TextChannels.
    EXPECT_EQ(model.ChannelList(), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(model.HeaderEntries(), (std::vector<int32_t>{0, 3}));
    EXPECT_TRUE(model.TextChannels().empty());

    // A variable whose key names no free stored channel.
    spec.variables.push_back(Xml("VariableChannel").Value("Index", "600000;1;4"));
    // The key 600000;1;4 does exist, but its only channel was filled by the first variable. A
    // repeated variable is an error, whereas a surplus element in the device tree fills the last
    // channel of its key again.
    EXPECT_TRUE(Fails(Load(model, spec), kxFileCorrupt, "variable channel 600000;1;4 is not among the stored channels"));
}

TEST(SetupModel, StreamLayoutComputedFromTheChannels) {
    CKXXMLHelper model;
    SetupSpec spec;
    spec.storedChannels = {StoredChannel("500000;0"), StoredChannel("500000;1"), StoredChannel("500000;2"),
                           StoredChannel("500000;3"), StoredChannel("500000;4")};
    Xml d = Device("X");
    d.Add(ChannelElement("OutputChannel", "500000;0", "float").Value("DataType", 5));
    d.Add(ChannelElement("OutputChannel", "500000;1", "int16").Value("DataType", 2));
    d.Add(ChannelElement("OutputChannel", "500000;2", "double at half rate").Value("DataType", 7).Value("SRDiv", 2));
    d.Add(ChannelElement("OutputChannel", "500000;3", "async").Value("Async", true).Value("StoredFirstAsyncIBLevel", 2));
    d.Add(ChannelElement("OutputChannel", "500000;4", "wide").Value("DataType", 4).Value("BitCount", 0));
    spec.devices = {d};
    ASSERT_EQ(Load(model, spec), kxOK);
    // Each channel starts where the one before it ends, with 100 samples to a block: float takes 4
    // * 100 = 400 bytes, int16 200, and the double at half rate 8 * 50 = 400. The asynchronous
    // channel takes no room, so the last starts at 1000, and the model's own offset is the total,
    // 1400.
    EXPECT_EQ(model.Channels[0]->OnlineInfo->DBOffset, 0);
    EXPECT_EQ(model.Channels[1]->OnlineInfo->DBOffset, 400);
    EXPECT_EQ(model.Channels[2]->OnlineInfo->DBOffset, 600);
    EXPECT_EQ(model.Channels[4]->OnlineInfo->DBOffset, 1000);
    EXPECT_EQ(model.OnlineInfo->DBOffset, 1400);
    // Records: float 16 (data type 5), int16 16, double 16 (BitCount 16),
    // async 16 + 24 at its first level, 4-byte int with BitCount 0: 32 bits.
    const CKXChannel& async = *model.Channels[3];
    // Three records of 16 precede this one, hence 48. It has no place below level 2, where its
    // first records are stored; there it takes 16 + 24 = 40, so the next channel starts at 88, and
    // from level 3 on only 16, which gives 64. The totals add the 32 of the last channel.
    EXPECT_EQ(async.OnlineInfo->IBOffset, (std::array<int32_t, 6>{0, 0, 48, 48, 48, 48}));
    EXPECT_EQ(model.Channels[4]->OnlineInfo->IBOffset, (std::array<int32_t, 6>{48, 48, 88, 64, 64, 64}));
    EXPECT_EQ(model.OnlineInfo->IBOffset, (std::array<int32_t, 6>{80, 80, 120, 96, 96, 96}));

    // A layout given by the setup is kept.
    spec.onlineInfo = Xml("OnlineInfo").Value("DBOffset", 4444)
        .Add(Xml("IBStream").Attr("Level", "3").Value("Offset", 10))
        .Add(Xml("IBStream").Value("Offset", 99))
        .Add(Xml("ibstream").Attr("Level", "1").Value("Offset", 11))
        .Add(Xml("IBStream").Attr("Level", "0").Value("Offset", 12));
    ASSERT_EQ(Load(model, spec), kxOK);
    EXPECT_EQ(model.OnlineInfo->DBOffset, 4444);
    // The offsets fill the array in the order of the elements and not by their Level: 10 from
    // level 3 comes first. The element without a Level is skipped, the name matches in either
    // case, and places that are left over stay 0.
    EXPECT_EQ(model.OnlineInfo->IBOffset, (std::array<int32_t, 6>{10, 11, 12, 0, 0, 0}));
    EXPECT_EQ(model.Channels[1]->OnlineInfo->DBOffset, 400);

    // SRDiv 0 cannot be laid out.
    spec.devices[0].children[1].Value("SRDiv", 0);
    // A channel's share of a block is the block size divided by SRDiv, 50 samples for a divisor of
    // 2, so 0 has to be refused before the layout is computed.
    EXPECT_TRUE(Fails(Load(model, spec), kxError, "has SRDiv 0"));
}

TEST(SetupModel, ChannelsWithTheirOwnPositions) {
    CKXXMLHelper model;
    SetupSpec spec;
    spec.storedChannels = {StoredChannel("500000;0"), StoredChannel("500000;1"), StoredChannel("500000;2")};
    Xml offline = Xml("OfflineInfo").Value("DBStreamName", "CHAN0").Value("PosInDBStream", 8).Value("Status", 1)
        .Add(Xml("IBStream").Attr("Level", "0").Value("IBStreamName", "CHAN0IB0").Value("PosInIBStream", 16));
    Xml online = Xml("OnlineInfo").Value("DBOffset", 32).Add(Xml("IBStream").Attr("Level", "0").Value("Offset", 4));
    spec.devices = {Device("X")
                        .Add(ChannelElement("OutputChannel", "500000;0", "offline").Add(offline))
                        .Add(ChannelElement("OutputChannel", "500000;1", "online").Add(online))
                        .Add(ChannelElement("OutputChannel", "500000;2", "computed"))};
    ASSERT_EQ(Load(model, spec), kxOK);
    const CKXOfflineInfo& info = *model.Channels[0]->OfflineInfo;
    EXPECT_EQ(info.DBStreamName, "CHAN0");
    EXPECT_EQ(info.PosInDBStream, 8);
    EXPECT_EQ(info.Status, 1);
    EXPECT_EQ(info.IBStreamName[0], "CHAN0IB0");
    EXPECT_EQ(info.PosInIBStream[0], 16);
    // A level without an IBStream element has position -1, which keeps it apart from a real
    // position 0.
    EXPECT_EQ(info.PosInIBStream[1], -1);
    // A channel with positions in a stream of its own gets no computed place in the common one, so
    // OnlineInfo can be null and must be tested before use.
    EXPECT_EQ(model.Channels[0]->OnlineInfo, nullptr);
    EXPECT_EQ(model.Channels[1]->OnlineInfo->DBOffset, 32);
    EXPECT_EQ(model.Channels[2]->OnlineInfo->DBOffset, 0);  // the others take no room
}

TEST(SetupModel, AxisValueTexts) {
    struct Case {
        CArrayInfo axis;
        int32_t index;
        int32_t size;
        std::string text;
    };
    // An axis of type 2 computes its value as Start + index * Step: 10 + 2 * 2.5 = 15, written
    // with Prec decimals. A negative Prec counts as 0. The size includes the terminating zero, so
    // a size of 5 leaves the four characters 1000 of 1000.00.
    auto linear = [](double start, double step, int prec) {
        CArrayInfo a;
        a.AxisType = 2;
        a.Start = start;
        a.Step = step;
        a.Prec = prec;
        return a;
    };
    // An axis of type 1 takes its text from the list between semicolons and fits it to Prec
    // decimals as text: 1 is filled up to 1.00, and 3.14159 with Prec 0 keeps its point as 3. but
    // loses the digits. An index past the list, an empty entry or another type gives an empty
    // text.
    auto values = [](const char* text, int prec, int type = 1) {
        CArrayInfo a;
        a.AxisType = type;
        a.ValuesText = text;
        a.Prec = prec;
        return a;
    };
    const Case cases[] = {
        {linear(10, 2.5, 1), 2, 100, "15.0"},
        {linear(10, 2.5, 0), 2, 100, "15"},
        {linear(0, 0.125, 3), 3, 100, "0.375"},
        {linear(1000, 1, 2), 0, 5, "1000"},
        {linear(1, 1, -3), 1, 100, "2"},
        {linear(1, 0, 1200), 0, 8, "1.00000"},
        {values("1;2.5;3.14159", 2), 0, 100, "1.00"},
        {values("1;2.5;3.14159", 2), 1, 100, "2.50"},
        {values("1;2.5;3.14159", 2), 2, 100, "3.14"},
        {values("1;2.5;3.14159", 0), 2, 100, "3."},
        {values("1;2.5;3.14159", 0), 0, 100, "1"},
        {values("123.5", 1), 0, 3, "12"},
        {values("1;2", 2), 5, 100, ""},
        {values(";2", 2), 0, 100, ""},
        {values("a;b", 0, 0), 0, 100, ""},
        {values("1", 3, 7), 0, 100, ""},
    };
    for (const Case& c : cases) {
        char buffer[128];
        // Filled with x so that the comparison depends on the function writing its own terminating
        // zero, for the empty results as well.
        std::memset(buffer, 'x', sizeof buffer);
        AxisValueText(c.axis, c.index, c.size, buffer);
        EXPECT_EQ(std::string(buffer), c.text) << c.axis.ValuesText << " #" << c.index;
    }
}

TEST(SetupModel, DeepDeviceTreeIsWalkedWithoutRecursion) {
    // A function calling itself once for each level would need 200000 nested frames, which can
    // exhaust the stack. The nest stands beside Devices, not inside it, so the walk must also
    // cover the other elements of KarvexSetup.
    constexpr int kDepth = 200000;
    std::string doc = "<?xml?><r><System><KarvexSetup><Devices/><StoredChannels><Channel Index=\"1;0\"/></StoredChannels>";
    for (int i = 0; i < kDepth; ++i) doc += "<d>";
    doc += "<OutputChannel><Index>1;0</Index><Used>True</Used><Name>deep</Name></OutputChannel>";
    for (int i = 0; i < kDepth; ++i) doc += "</d>";
    doc += "</KarvexSetup></System></r>";
    CKXXMLHelper model;
    ASSERT_EQ(Load(model, doc), kxOK);
    EXPECT_EQ(model.Channels.at(0)->Name, "deep");
}

TEST(SetupModel, ClearSetupEmptiesTheModel) {
    CKXXMLHelper model;
    SetupSpec spec;
    spec.settings = {{"SampleRate", "5000"}};
    spec.storedChannels = {StoredChannel("1;0")};
    spec.devices = {AIDevice({ChannelElement("OutputChannel", "1;0", "A")})};
    ASSERT_EQ(Load(model, spec), kxOK);
    model.ClearSetup();
    EXPECT_TRUE(model.Channels.empty());
    EXPECT_TRUE(model.ChannelList().empty());
    EXPECT_EQ(model.OnlineInfo, nullptr);
    EXPECT_EQ(model.Document, nullptr);
    // The key index has to be emptied together with Channels; an entry left in it would lead to a
    // channel that is gone.
    EXPECT_EQ(model.FindChannelByKey("1;0", 0), nullptr);
    EXPECT_EQ(model.SampleRate, 5000.0);  // kept until the next setup is read
}
