/*
 * Covers the list in which channels are ordered and ticked for an export, and the presets that
 * store such a list in a registry. Fill builds the list from channel records, each item keeping
 * the index of its record, so an order can be checked as a row of numbers. Saving and loading take
 * the list together with the records, since a preset finds its channels again by comparing records
 * and not by position. The preset tests get their records from a generated recording and keep the
 * registry in the fixture's folder.
 */
#include <cstdio>
#include <cstring>

#include "ChannelList.h"
#include "ChannelPresets.h"
#include "LibraryFixture.h"

using namespace kxdtest;
using namespace kxconv;

namespace {

// The numbers are record indices as Fill assigned them: 0, 1, 2 and so on right after Fill, a
// permutation of these once items have moved.
std::vector<int32_t> Order(const TChannelList& list) {
    std::vector<int32_t> order;
    for (const TChannelListItem& item : list.Items()) order.push_back(item.data);
    return order;
}

// Ticks are listed by place in the list and not by record, so they have to be read together with
// Order.
std::vector<bool> Ticks(const TChannelList& list) {
    std::vector<bool> ticks;
    for (const TChannelListItem& item : list.Items()) ticks.push_back(item.checked);
    return ticks;
}

// The description goes into every channel, which allows two recordings whose channels differ in
// nothing else. The samples are all 0, as only the records matter here.
DataRecording Channels(int count, const std::string& description = "") {
    DataRecording rec;
    rec.intervals = {{0, 100}};
    for (int i = 0; i < count; ++i)
        rec.channels.push_back(SyncChannel("500000;" + std::to_string(i), "C" + std::to_string(i), "V",
                                           [](int64_t) { return 0.0; }, description));
    return rec;
}

class Presets : public LibraryFixture {
protected:
    // dir_ belongs to the base class and therefore exists before this initialiser uses it.
    TRegistry registry_{dir_.File("registry")};
};

}  // namespace

TEST(ChannelList, FillTicksTheFirstSixAndMovesItems) {
    std::vector<TKXChannel> records(10);
    std::memset(records.data(), 0, records.size() * sizeof(TKXChannel));
    for (int i = 0; i < 10; ++i) std::snprintf(records[size_t(i)].lpName, 100, "N%d", i);
    // The literal is split because a hex escape takes in every hex digit that follows, and C is
    // one. The single byte B0 is the degree sign in Windows-1252; the caption has to show it as
    // the UTF-8 pair C2 B0.
    std::strcpy(records[0].lpUnit, "\xB0" "C");
    TChannelList list;
    list.Fill(records);
    ASSERT_EQ(list.Count(), 10);
    EXPECT_EQ(list.Item(0).caption, "N0[\xC2\xB0" "C]");
    EXPECT_EQ(Ticks(list), (std::vector<bool>{true, true, true, true, true, true, false, false, false, false}));

    list.Select(0);
    list.MoveUp();  // the first item stays
    EXPECT_EQ(Order(list)[0], 0);
    list.MoveDown();
    EXPECT_EQ(Order(list), (std::vector<int32_t>{1, 0, 2, 3, 4, 5, 6, 7, 8, 9}));
    // The selection goes along with the moved item, so repeated moves keep acting on the same
    // channel.
    EXPECT_EQ(list.Selected(), 1);
    list.Select(9);
    list.MoveDown();  // the last item stays
    EXPECT_EQ(Order(list)[9], 9);
    list.MoveUp();
    EXPECT_EQ(Order(list)[8], 9);

    // Dragging the first item onto the third puts it in second place.
    list.Fill(records);
    list.Select(0);
    // The target index counts with the dragged item still in its place: once item 0 is taken out,
    // the former third item stands at 1, and the dragged one goes in before it.
    list.DropBefore(2);
    EXPECT_EQ(Order(list), (std::vector<int32_t>{1, 0, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(list.Selected(), 1);
    list.DropBefore(-1);  // below every item
    EXPECT_EQ(Order(list).back(), 0);
    EXPECT_EQ(list.Selected(), 9);
    // Moving an item that is not selected keeps the selection on its item.
    list.Select(3);
    // Remembers the record and not the index: taking item 0 away from the front shifts the
    // selected item from 3 to 2.
    const int32_t selected = list.Item(3).data;
    list.MoveListItem(0, 6);
    EXPECT_EQ(list.Item(list.Selected()).data, selected);
}

// -Channels:<name>,<name>: exactly those ticked, in front in the order named;
// a name no channel has is a usage error naming it; the default's note.
TEST(ChannelList, NamedChannelsAndTheLeftOutNote) {
    std::vector<TKXChannel> records(8);
    for (size_t i = 0; i < records.size(); ++i) std::snprintf(records[i].lpName, sizeof records[i].lpName, "C%zu", i);
    std::snprintf(records[7].lpName, sizeof records[7].lpName, "Temperatur \xB0" "C");  // Windows-1252 in the record
    TChannelList list;
    list.Fill(records);
    EXPECT_EQ(LeftOutNote(list), "2 of 8 channels left out: without -Channels or -Preset the first six are exported, "
                                 "as the window ticks them; -Channels:ALL exports every channel, -Channels:<name>,<name> "
                                 "the ones named.");
    // The named channels come first, in the order typed, and the others follow in the order they
    // had. Ticks set by Fill are cleared, so only the two named remain. Names are compared across
    // encodings, UTF-8 as typed against Windows-1252 in the record.
    TickNamedChannels(list, records, {"Temperatur \xC2\xB0" "C", "C2"});  // names as typed: UTF-8
    EXPECT_EQ(Order(list), (std::vector<int32_t>{7, 2, 0, 1, 3, 4, 5, 6}));
    EXPECT_EQ(Ticks(list), (std::vector<bool>{true, true, false, false, false, false, false, false}));
    const struct {
        std::vector<std::string> names;
        std::string message;
    } wrong[] = {{{"C1", "Nope"}, "-Channels: the recording has no channel \"Nope\"."},
                 {{"C1", "C1"}, "-Channels names \"C1\" twice."}};
    for (const auto& w : wrong) {
        try {
            TickNamedChannels(list, records, w.names);
            // Reached only when no exception came, which would otherwise pass unnoticed.
            ADD_FAILURE() << w.message;
        } catch (const KXDataReaderLib::EUsage& e) {
            EXPECT_EQ(e.what(), w.message);
        }
    }
    for (int i = 0; i < list.Count(); ++i) list.SetChecked(i, true);
    EXPECT_EQ(LeftOutNote(list), "");
}

TEST_F(Presets, SaveAndLoadRestoreOrderAndTicks) {
    Open(Channels(8));
    std::vector<TKXChannel> records = ReadChannelRecords();
    TChannelList list;
    list.Fill(records);
    list.SetChecked(0, false);
    list.Select(7);
    list.DropBefore(0);  // C7 first
    SaveChannelPreset(registry_, "Run order", list, records);
    // Eight channels at 336 bytes each. A different size would mean that the stored layout has
    // changed and that presets saved earlier no longer fit it.
    EXPECT_EQ(registry_.ReadBinary(kPresetKey, "Run order").size(), 2688u);
    EXPECT_EQ(ReadPresetNames(registry_), std::vector<std::string>{"Run order"});

    const auto savedOrder = Order(list);
    const auto savedTicks = Ticks(list);
    // Puts back both the library order and the ticks on the first six, so a load that did nothing
    // would fail the two checks below.
    list.Fill(records);  // back to the library order
    LoadChannelPreset(registry_, "Run order", list, records);
    EXPECT_EQ(Order(list), savedOrder);
    EXPECT_EQ(Ticks(list), savedTicks);

    // A second registry on the same store sees the preset.
    TRegistry again(registry_.StorePath());
    EXPECT_EQ(ReadPresetNames(again), std::vector<std::string>{"Run order"});
    // A name that is not stored leaves the list as it is and raises no error, unlike a stored
    // value of the wrong kind.
    LoadChannelPreset(registry_, "no such preset", list, records);  // silently nothing
    EXPECT_EQ(Order(list), savedOrder);
}

TEST_F(Presets, MatchingNeedsTheWholeRecord) {
    Open(Channels(5));
    std::vector<TKXChannel> records = ReadChannelRecords();
    TChannelList list;
    list.Fill(records);
    // A preset of channels 4, 2 and 0, all unticked.
    TChannelList preset;
    preset.Fill(records);
    for (int i = 0; i < 5; ++i) preset.SetChecked(i, false);
    // Moving item 4 to the front gives 4, 0, 1, 2, 3. Record 2 now stands at index 3, and dropping
    // it before index 1 gives 4, 2, 0, 1, 3.
    preset.Select(4);
    preset.DropBefore(0);
    preset.Select(3);
    preset.DropBefore(1);  // 4, 2, 0, 1, 3
    SaveChannelPreset(registry_, "three", preset, records);
    std::vector<uint8_t> data = registry_.ReadBinary(kPresetKey, "three");
    // The value is a plain row of items, one for each channel in list order, so cutting it to
    // three leaves a valid preset for channels 4, 2 and 0.
    data.resize(3 * sizeof(TChannelPresetItem));
    ASSERT_TRUE(registry_.WriteBinary(kPresetKey, "three", data));

    list.SetChecked(1, false);
    LoadChannelPreset(registry_, "three", list, records);
    // Channels in the preset move to the front with their stored ticks, here none. Channels 1 and
    // 3 follow with the ticks they had: 1 was cleared just before, 3 still has the one from Fill.
    EXPECT_EQ(Order(list), (std::vector<int32_t>{4, 2, 0, 1, 3}));
    EXPECT_EQ(Ticks(list), (std::vector<bool>{false, false, false, false, true}));

    // The same channels with another description match nothing.
    Open(Channels(5, "other"));
    records = ReadChannelRecords();
    list.Fill(records);
    // Names and units are the same as before; the description alone is enough to keep a channel
    // from being found, and the list stays in library order.
    LoadChannelPreset(registry_, "three", list, records);
    EXPECT_EQ(Order(list), (std::vector<int32_t>{0, 1, 2, 3, 4}));

    // A value that is not binary is an error of the registry layer.
    ASSERT_TRUE(registry_.WriteString(kPresetKey, "text", "abc"));
    EXPECT_THROW(LoadChannelPreset(registry_, "text", list, records), ERegistryException);
}

#if !defined(_WIN32)
TEST_F(Presets, SavingWhereTheStoreCannotBeWrittenIsReported) {
    Open(Channels(2));
    const std::vector<TKXChannel> records = ReadChannelRecords();
    TChannelList list;
    list.Fill(records);
    WriteFile(dir_.File("blocker"), ToBytes("a file where a folder is needed"));
    // The path leads through a regular file, so the folder cannot be created. This also holds for
    // root, whom file permissions would not stop.
    TRegistry blocked(dir_.File("blocker") + "/registry");
    EXPECT_THROW(SaveChannelPreset(blocked, "p", list, records), ERegistryException);
    // Reading names from such a store gives an empty list and does not throw; only saving reports
    // the failure.
    EXPECT_TRUE(ReadPresetNames(blocked).empty());
}
#endif
