#pragma once
// Channel presets: the order and ticked states of the channel list, kept
// under a name as a binary value of the key below (one TChannelPresetItem per
// channel, no header).

#include <string>
#include <vector>

#include "ChannelList.h"
#include "Registry.h"

namespace kxconv {

constexpr const char* kPresetKey = "SOFTWARE\\Quorvane\\kxdConverter\\ChannelList";

struct TChannelPresetItem {
    TKXChannel lpChannel;
    uint32_t dwFlags;  // bit 0: ticked
};
static_assert(sizeof(TChannelPresetItem) == 336, "TChannelPresetItem is 336 bytes");

std::vector<std::string> ReadPresetNames(const TRegistry& registry);

// Throws when the key cannot be opened or the value cannot be written.
void SaveChannelPreset(TRegistry& registry, const std::string& presetName, const TChannelList& list,
                       const std::vector<TKXChannel>& records);

// Applies a preset to the list and returns how many of its channels the list
// has; nothing happens for a missing key or value. Throws ERegistryException
// for a value that is not binary.
int LoadChannelPreset(const TRegistry& registry, const std::string& presetName, TChannelList& list,
                      const std::vector<TKXChannel>& records);

// The preset's own name as stored: names are compared without regard to
// letter case, so "Run" finds "RUN". Empty when there is none.
std::string StoredPresetName(const TRegistry& registry, const std::string& presetName);
// Throw ERegistryException when the store cannot be written, and for a
// rename, when another preset has the new name already.
void DeleteChannelPreset(TRegistry& registry, const std::string& presetName);
void RenameChannelPreset(TRegistry& registry, const std::string& from, const std::string& to);

}  // namespace kxconv
