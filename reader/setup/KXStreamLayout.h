#pragma once
// Where a channel's values lie: the positions the setup states (OnlineInfo,
// OfflineInfo, array axes) and, for a setup that states none, the layout
// computed from the channels in their order.
//
// Computed layout, per channel without stored positions, in channel order:
//   DBOffset     running sum over synchronous channels of
//                BlockSize * width / SRDiv * ArraySize bytes
//   IBOffset[L]  running sum over the channels stored at level L of one
//                reduced record (LaidOutReducedBytes), plus 24 bytes for the
//                async block header at an asynchronous channel's first level
// The system's OnlineInfo, when the setup has none, gets the totals: the DB
// block length and the IB block length of each level. Sums wrap at 32 bits
// like the file's own fields.

#include <cstdint>
#include <memory>
#include <vector>

#include "../xml/KXXmlDocument.h"
#include "KXChannel.h"

namespace kxd {

void ReadOnlineInfo(const CXmlElement* element, COnlineInfo& record);
void ReadOfflineInfo(const CXmlElement* element, CKXOfflineInfo& record);
void ReadArrayInfo(const CXmlElement* element, CKXChannel& channel);

// Fills the positions of every channel that has neither OnlineInfo nor
// OfflineInfo, and the system's when it is missing. Throws kxError for a
// synchronous channel with SRDiv 0.
void ComputeStreamLayout(std::vector<std::unique_ptr<CKXChannel>>& channels, int32_t blockSize,
                         std::unique_ptr<COnlineInfo>& systemInfo);

}  // namespace kxd
