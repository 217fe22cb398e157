/*
 * Keeps the channel list in the user's order and reads the channel records it is built from. Each
 * item carries the position of its record, so reordering the items never touches the records, and
 * code that needs a channel's data goes through that position. All reordering ends in
 * MoveListItem, which also keeps the selection on the same channel.
 */
#include "ChannelList.h"

#include <cstring>

#include "KXWindows1252.h"

namespace kxconv {

// A text that fills its field has no NUL; the whole field is then taken, never a byte beyond it.
std::string FieldBytes(const char* field, size_t size) {
    const void* end = std::memchr(field, 0, size);
    return std::string(field, end ? size_t(static_cast<const char*>(end) - field) : size);
}

std::string FieldText(const char* field, size_t size) { return kxd::TextToUtf8(FieldBytes(field, size)); }

std::vector<TKXChannel> ReadChannelRecords(KXDataReaderLib::IKXReader& reader) {
    // A count of zero or less gives an empty array, and the library is not asked for the records.
    const int32_t count = reader.ChannelListCount();
    // Value-initialised: every field zero, also the bytes a name leaves.
    std::vector<TKXChannel> records(size_t(count > 0 ? count : 0));
    if (!records.empty()) KXDataReaderLib::Check(reader.ChannelList(records.data()));
    return records;
}

// Clearing first also drops the selection, which would otherwise point into the previous file's
// items.
void TChannelList::Fill(const std::vector<TKXChannel>& records) {
    Clear();
    for (size_t p = 0; p < records.size(); ++p) {
        const TKXChannel& c = records[p];
        items_.push_back({FieldText(c.lpName, sizeof c.lpName) + "[" + FieldText(c.lpUnit, sizeof c.lpUnit) + "]",
                          p < 6, int32_t(p)});
    }
}

// Items before "placed" are settled and no longer searched. With A, B, C and the names C, A, the
// first step gives C, A, B and the second finds A at 1. Two channels of the same name can thus
// both be chosen by naming it twice.
void TickNamedChannels(TChannelList& list, const std::vector<TKXChannel>& records, const std::vector<std::string>& names) {
    for (int i = 0; i < list.Count(); ++i) list.SetChecked(i, false);
    int placed = 0;
    for (const std::string& name : names) {
        int found = -1;
        for (int i = placed; i < list.Count() && found < 0; ++i) {
            const int32_t data = list.Item(i).data;
            if (data >= 0 && size_t(data) < records.size() &&
                FieldText(records[size_t(data)].lpName, sizeof records[size_t(data)].lpName) == name)
                found = i;
        }
        if (found < 0) {
            bool twice = false;
            // The name may have been used up by an earlier step, which deserves another message
            // than a name the recording lacks. Placed items have had their positions checked
            // above.
            for (int i = 0; i < placed; ++i)
                twice = twice || FieldText(records[size_t(list.Item(i).data)].lpName, sizeof records[0].lpName) == name;
            throw KXDataReaderLib::EUsage(twice ? "-Channels names \"" + name + "\" twice."
                                                : "-Channels: the recording has no channel \"" + name + "\".");
        }
        list.MoveListItem(found, placed);
        list.SetChecked(placed, true);
        ++placed;
    }
}

std::string LeftOutNote(const TChannelList& list) {
    int ticked = 0;
    for (const TChannelListItem& item : list.Items()) ticked += item.checked ? 1 : 0;
    if (ticked == list.Count()) return "";
    return std::to_string(list.Count() - ticked) + " of " + std::to_string(list.Count()) +
           " channels left out: without -Channels or -Preset the first six are exported, as the window ticks them; "
           "-Channels:ALL exports every channel, -Channels:<name>,<name> the ones named.";
}

void TChannelList::Clear() {
    items_.clear();
    selected_ = -1;
}

// The index counts with the item still in place: moving B of A, B, C, D to 3 gives A, B, C, B, D,
// and deleting the old B leaves it at 2. For a move towards the front the old item has slid one
// place down, hence item + 1.
void TChannelList::MoveListItem(int item, int index) {
    if (item < 0 || item >= Count() || index < 0 || index > Count()) return;
    const TChannelListItem copy = items_[size_t(item)];
    const bool wasSelected = selected_ == item;
    items_.insert(items_.begin() + index, copy);
    const int old = index <= item ? item + 1 : item;
    items_.erase(items_.begin() + old);
    if (wasSelected) {
        selected_ = index <= item ? index : index - 1;
    } else if (selected_ >= 0) {
        // Another item stays selected wherever the move shifted it.
        if (index <= selected_) ++selected_;
        if (old < selected_) --selected_;
    }
}

// Greater than 0 rules out both the first item and no selection (-1).
void TChannelList::MoveUp() {
    if (selected_ > 0) MoveListItem(selected_, selected_ - 1);
}

void TChannelList::MoveDown() {
    // Two further, as the index counts the item itself: item 1 goes before item 3 and ends at 2.
    if (selected_ >= 0 && selected_ < Count() - 1) MoveListItem(selected_, selected_ + 2);
}

void TChannelList::DropBefore(int target) {
    if (selected_ < 0) return;
    MoveListItem(selected_, target < 0 || target >= Count() ? Count() : target);
}

}  // namespace kxconv
