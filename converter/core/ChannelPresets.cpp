#include "ChannelPresets.h"

#include <cstring>

namespace kxconv {

std::vector<std::string> ReadPresetNames(const TRegistry& registry) {
    if (!registry.KeyExists(kPresetKey)) return {};
    return registry.ValueNames(kPresetKey);
}

void SaveChannelPreset(TRegistry& registry, const std::string& presetName, const TChannelList& list,
                       const std::vector<TKXChannel>& records) {
    std::vector<uint8_t> data(size_t(list.Count()) * sizeof(TChannelPresetItem), 0);
    for (int i = 0; i < list.Count(); ++i) {
        TChannelPresetItem item;
        std::memset(&item, 0, sizeof item);
        const TChannelListItem& entry = list.Item(i);
        if (entry.data >= 0 && size_t(entry.data) < records.size()) item.lpChannel = records[size_t(entry.data)];
        item.dwFlags = entry.checked ? 1u : 0u;
        std::memcpy(data.data() + size_t(i) * sizeof item, &item, sizeof item);
    }
    if (!registry.CreateKey(kPresetKey) || !registry.WriteBinary(kPresetKey, presetName, data))
        throw ERegistryException("Failed to save the channel preset \"" + presetName + "\" in " + registry.StorePath() + ".");
}

void LoadChannelPreset(const TRegistry& registry, const std::string& presetName, TChannelList& list,
                       const std::vector<TKXChannel>& records) {
    if (!registry.KeyExists(kPresetKey) || !registry.ValueExists(kPresetKey, presetName)) return;
    const std::vector<uint8_t> data = registry.ReadBinary(kPresetKey, presetName);
    const size_t count = data.size() / sizeof(TChannelPresetItem);
    for (size_t i = 0; i < count; ++i) {
        TChannelPresetItem item;
        std::memcpy(&item, data.data() + i * sizeof item, sizeof item);
        // The first channel whose record equals the preset's in all its bytes.
        int found = -1;
        for (int p = 0; p < list.Count() && found < 0; ++p) {
            const int32_t position = list.Item(p).data;
            if (position >= 0 && size_t(position) < records.size() &&
                std::memcmp(&records[size_t(position)], &item.lpChannel, sizeof(TKXChannel)) == 0)
                found = p;
        }
        if (found < 0) continue;
        list.SetChecked(found, (item.dwFlags & 1u) != 0);
        if (found != int(i)) list.MoveListItem(found, int(i));
    }
}

}  // namespace kxconv
