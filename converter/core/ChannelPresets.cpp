/*
 * Stores the channel list's order and ticks in the registry and applies them to another
 * recording's list. A preset is an array of whole channel records with flags, in list order, and
 * loading matches records byte for byte. That works because ReadChannelRecords zero-fills its
 * array, so bytes behind a name do not differ by chance. The names are compared without letter
 * case by StoredPresetName, on which renaming relies.
 */
#include "ChannelPresets.h"

#include <cstring>

namespace kxconv {

std::vector<std::string> ReadPresetNames(const TRegistry& registry) {
    if (!registry.KeyExists(kPresetKey)) return {};
    return registry.ValueNames(kPresetKey);
}

void SaveChannelPreset(TRegistry& registry, const std::string& presetName, const TChannelList& list,
                       const std::vector<TKXChannel>& records) {
    // Each item has its slot at i times the item size, so the order of the list is the order in
    // the value.
    std::vector<uint8_t> data(size_t(list.Count()) * sizeof(TChannelPresetItem), 0);
    for (int i = 0; i < list.Count(); ++i) {
        TChannelPresetItem item;
        std::memset(&item, 0, sizeof item);
        const TChannelListItem& entry = list.Item(i);
        // An entry without a valid record keeps an all-zero one, so the items after it stay in
        // their places.
        if (entry.data >= 0 && size_t(entry.data) < records.size()) item.lpChannel = records[size_t(entry.data)];
        item.dwFlags = entry.checked ? 1u : 0u;
        std::memcpy(data.data() + size_t(i) * sizeof item, &item, sizeof item);
    }
    if (!registry.CreateKey(kPresetKey) || !registry.WriteBinary(kPresetKey, presetName, data))
        throw ERegistryException("Failed to save the channel preset \"" + presetName + "\" in " + registry.StorePath() + ".");
}

int LoadChannelPreset(const TRegistry& registry, const std::string& presetName, TChannelList& list,
                      const std::vector<TKXChannel>& records) {
    if (!registry.KeyExists(kPresetKey) || !registry.ValueExists(kPresetKey, presetName)) return 0;
    int matched = 0;
    const std::vector<uint8_t> data = registry.ReadBinary(kPresetKey, presetName);
    // Bytes that do not fill an item are ignored: 700 bytes hold two items of 336, and the last 28
    // are not read.
    const size_t count = data.size() / sizeof(TChannelPresetItem);
    for (size_t i = 0; i < count; ++i) {
        TChannelPresetItem item;
        // Copied out because a byte buffer need not be aligned for the struct.
        std::memcpy(&item, data.data() + i * sizeof item, sizeof item);
        // The first channel whose record equals the preset's in all its bytes.
        int found = -1;
        for (int p = 0; p < list.Count() && found < 0; ++p) {
            const int32_t position = list.Item(p).data;
            if (position >= 0 && size_t(position) < records.size() &&
                std::memcmp(&records[size_t(position)], &item.lpChannel, sizeof(TKXChannel)) == 0)
                found = p;
        }
        // A channel this recording lacks is passed over and not counted in the result.
        if (found < 0) continue;
        ++matched;
        // Ticked before the move, as "found" is the item's place only until then; the move takes
        // the tick along. Channels the preset does not mention keep their ticks.
        list.SetChecked(found, (item.dwFlags & 1u) != 0);
        if (found != int(i)) list.MoveListItem(found, int(i));
    }
    return matched;
}

std::string StoredPresetName(const TRegistry& registry, const std::string& presetName) {
    const auto folded = [](std::string s) {
        // Folds a to z only; other bytes, such as those of accented letters, must be equal.
        for (char& c : s) c = c >= 'a' && c <= 'z' ? char(c - 32) : c;
        return s;
    };
    for (const std::string& name : ReadPresetNames(registry))
        if (folded(name) == folded(presetName)) return name;
    return {};
}

void DeleteChannelPreset(TRegistry& registry, const std::string& presetName) {
    if (!registry.DeleteValue(kPresetKey, presetName))
        throw ERegistryException("Failed to delete the channel preset \"" + presetName + "\" in " + registry.StorePath() + ".");
}

void RenameChannelPreset(TRegistry& registry, const std::string& from, const std::string& to) {
    const std::string existing = StoredPresetName(registry, to);
    // The new name may match the preset being renamed itself: "Run" to "RUN" finds "Run" for both
    // names and goes on. A match with another preset is refused, as writing would replace it.
    if (!existing.empty() && StoredPresetName(registry, from) != existing)
        throw ERegistryException("A channel preset named \"" + existing + "\" exists already.");
    // Read before the deletion, since this copy is then the only one to write under the new name
    // or to put back.
    const std::vector<uint8_t> data = registry.ReadBinary(kPresetKey, from);
    // Removed first, as a rename that changes only the letter case names the
    // same value; a failure on the way puts the old one back.
    if (!registry.DeleteValue(kPresetKey, from) || !registry.WriteBinary(kPresetKey, to, data)) {
        registry.WriteBinary(kPresetKey, from, data);
        throw ERegistryException("Failed to rename the channel preset \"" + from + "\" in " + registry.StorePath() + ".");
    }
}

}  // namespace kxconv
