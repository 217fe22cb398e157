#pragma once
// The channel list of the main window: one item per channel of the open file,
// in the user's order, each ticked or not and carrying the position of its
// channel in the array KXGetChannelList returns.

#include <cstdint>
#include <string>
#include <vector>

#include "KXReaderBinding.h"

namespace kxconv {

struct TChannelListItem {
    std::string caption;  // name[unit], UTF-8 for display
    bool checked = false;
    int32_t data = 0;     // position in the channel records
};

// Text of a fixed record field: up to its first NUL, as UTF-8 (its bytes
// where they are UTF-8, else read as Windows-1252).
std::string FieldText(const char* field, size_t size);
// The bytes of a record field as the library gave them (up to the first NUL).
std::string FieldBytes(const char* field, size_t size);

class TChannelList {
public:
    // The file's channels in library order, the first six ticked.
    void Fill(const std::vector<TKXChannel>& records);
    void Clear();

    int Count() const { return int(items_.size()); }
    const TChannelListItem& Item(int i) const { return items_.at(size_t(i)); }
    const std::vector<TChannelListItem>& Items() const { return items_; }
    void SetChecked(int i, bool checked) { items_.at(size_t(i)).checked = checked; }

    int Selected() const { return selected_; }
    void Select(int i) { selected_ = i >= 0 && i < Count() ? i : -1; }

    // Inserts a copy of item at index (counted while the item is still in
    // place), selects the copy when the item was selected, then deletes the item.
    void MoveListItem(int item, int index);
    void MoveUp();
    void MoveDown();
    // Drops the selected item before target, or at the end for target -1.
    void DropBefore(int target);

    // Whether the move buttons and the preset box can be used.
    bool CanMove() const { return Count() > 1; }
    bool CanUsePresets() const { return Count() >= 1; }

private:
    std::vector<TChannelListItem> items_;
    int selected_ = -1;
};

// Ticks exactly the channels named (as the list shows their names), moved in
// front in the order named; throws EUsage naming a name no channel has.
void TickNamedChannels(TChannelList& list, const std::vector<TKXChannel>& records, const std::vector<std::string>& names);

// What an export without a channel choice leaves out, as a line for the
// command line ("" when every channel is ticked).
std::string LeftOutNote(const TChannelList& list);

// All channel records of the open file, read into a zero-filled array.
std::vector<TKXChannel> ReadChannelRecords(KXDataReaderLib::IKXReader& reader = KXDataReaderLib::Library());

}  // namespace kxconv
