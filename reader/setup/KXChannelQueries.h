#pragma once
// What the channel and array exports answer, on a loaded (or empty) model.
// Arguments are checked in the order the exports promise; nothing is written
// on failure.

#include "KXDataReaderLib.h"
#include "KXXMLHelper.h"

namespace kxd {

int32_t ChannelListCount(const CKXXMLHelper& model);
KXStatus GetChannelList(const CKXXMLHelper& model, TKXChannel* list);
// The records of the channels with the given indexes (the text channel list,
// the header entries), in order.
KXStatus GetChannelRecords(const CKXXMLHelper& model, const std::vector<int32_t>& indexes, TKXChannel* list);
KXStatus GetChannelListItem(const CKXXMLHelper& model, int32_t listPosition, int32_t* channelIndex, char* name,
                            char* unit, char* description, int32_t* color, int32_t* arraySize, int32_t maxCharCount);
KXStatus GetChannelFactors(const CKXXMLHelper& model, int32_t channelIndex, double* scale, double* offset);

int32_t ArrayInfoCount(const CKXXMLHelper& model, int32_t channelIndex);
KXStatus GetArrayInfoList(const CKXXMLHelper& model, int32_t channelIndex, TKXArrayInfo* list);
KXStatus GetArrayIndexValue(const CKXXMLHelper& model, int32_t channelIndex, int32_t axisIndex, int32_t valueIndex,
                            char* value, int32_t valueSize);

}  // namespace kxd
