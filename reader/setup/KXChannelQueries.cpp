/*
 * Answers queries about channels and their array axes from a model, copying the results into
 * buffers the caller owns. Two kinds of index are in use: a list position selects an entry of
 * ChannelList and its prepared record, while a channel index selects an entry of model.Channels.
 * FillChannelRecord turns one channel into a fixed-size record. The functions that return a status
 * test for null buffers before they look at an index.
 */
#include "KXChannelQueries.h"

#include <algorithm>
#include <cstring>

#include "KXSetupValues.h"

namespace kxd {

namespace {

const CKXChannel* ChannelAt(const CKXXMLHelper& model, int32_t channelIndex) {
    if (channelIndex < 0 || size_t(channelIndex) >= model.Channels.size()) return nullptr;
    return model.Channels[size_t(channelIndex)].get();
}

// The first capacity - 1 bytes of text folded to Latin-1, up to a NUL, the
// rest of the field zero. Folded in place: the fold never lengthens.
void FillLatin1(char* field, size_t capacity, const std::string& text) {
    // The cut to capacity - 1 bytes comes before the fold, so a text with two-byte characters ends
    // up shorter than the field allows: 99 bytes holding 10 pairs become 89 characters.
    const std::string_view source = std::string_view(text).substr(0, capacity - 1);
    char* const end = field + FoldLatin1(source, field);
    char* const nul = std::find(field, end, '\0');
    std::memset(nul, 0, capacity - size_t(nul - field));
}

}  // namespace

void FillChannelRecord(const CKXChannel& c, TKXChannel& record) {
    record.dwIndex = c.ListIndex;
    FillLatin1(record.lpName, sizeof record.lpName, c.Name);
    FillLatin1(record.lpUnit, sizeof record.lpUnit, c.Unit);
    FillLatin1(record.lpDescription, sizeof record.lpDescription, c.Description);
    record.dwColor = c.DisplayColor;
    record.dwArraySize = ArraySize(c);
}

int32_t ChannelListCount(const CKXXMLHelper& model) { return int32_t(model.ChannelList().size()); }

// The caller's array must have room for as many records as ChannelRecords holds.
KXStatus GetChannelList(const CKXXMLHelper& model, TKXChannel* list) {
    if (list == nullptr) return kxNoMemAlloc;
    std::copy(model.ChannelRecords().begin(), model.ChannelRecords().end(), list);
    return kxOK;
}

KXStatus GetChannelRecords(const CKXXMLHelper& model, const std::vector<int32_t>& indexes, TKXChannel* list) {
    if (list == nullptr) return kxNoMemAlloc;
    // Each index must already be a valid position in model.Channels, and list needs room for
    // indexes.size() records.
    for (int32_t index : indexes) FillChannelRecord(*model.Channels[size_t(index)], *list++);
    return kxOK;
}

KXStatus GetChannelListItem(const CKXXMLHelper& model, int32_t listPosition, int32_t* channelIndex, char* name,
                            char* unit, char* description, int32_t* color, int32_t* arraySize, int32_t maxCharCount) {
    if (!channelIndex || !name || !unit || !description || !color || !arraySize || maxCharCount < 1) return kxNoMemAlloc;
    const auto& list = model.ChannelList();
    if (listPosition < 0 || size_t(listPosition) >= list.size()) return kxError;
    // The position was checked against ChannelList, so ChannelRecords must keep an entry at the
    // same position for each list entry.
    const TKXChannel& record = model.ChannelRecords()[size_t(listPosition)];
    const size_t most = size_t(maxCharCount);
    *channelIndex = record.dwIndex;
    // The limit is the smaller of the caller's room and the record's field, so a large
    // maxCharCount does not reach past the field.
    CopyBounded(name, record.lpName, std::min(most, sizeof record.lpName));
    CopyBounded(unit, record.lpUnit, std::min(most, sizeof record.lpUnit));
    CopyBounded(description, record.lpDescription, std::min(most, sizeof record.lpDescription));
    *color = int32_t(record.dwColor);
    *arraySize = record.dwArraySize;
    return kxOK;
}

KXStatus GetChannelFactors(const CKXXMLHelper& model, int32_t channelIndex, double* scale, double* offset) {
    if (scale == nullptr || offset == nullptr) return kxNoMemAlloc;
    const CKXChannel* c = ChannelAt(model, channelIndex);
    if (c == nullptr) return kxError;
    // The factors are taken from two points of the scaling: if raw 0 gives 5 and raw 1 gives 7,
    // the offset is 5 and the scale 2. This describes the channel fully only where its scaling is
    // linear.
    const double zero = ScaledValue(*c, 0.0);
    *offset = zero;
    *scale = ScaledValue(*c, 1.0) - zero;
    return kxOK;
}

int32_t ArrayInfoCount(const CKXXMLHelper& model, int32_t channelIndex) {
    const CKXChannel* c = ChannelAt(model, channelIndex);
    // An index outside the model answers 1, not 0 and not an error.
    return c == nullptr ? 1 : int32_t(c->Axes.size());
}

KXStatus GetArrayInfoList(const CKXXMLHelper& model, int32_t channelIndex, TKXArrayInfo* list) {
    if (list == nullptr) return kxNoMemAlloc;
    const CKXChannel* c = ChannelAt(model, channelIndex);
    if (c == nullptr) return kxError;
    for (const CArrayInfo& axis : c->Axes) {
        TKXArrayInfo& record = *list++;
        record.dwIndex = axis.AxisIndex;
        CopyBounded(record.lpName, axis.Name, sizeof record.lpName);
        CopyBounded(record.lpUnit, axis.Unit, sizeof record.lpUnit);
        record.dwSize = axis.Size;
    }
    return kxOK;
}

KXStatus GetArrayIndexValue(const CKXXMLHelper& model, int32_t channelIndex, int32_t axisIndex, int32_t valueIndex,
                            char* value, int32_t valueSize) {
    // At least one byte is required because AxisValueText sets one aside for the NUL.
    if (value == nullptr || valueSize < 1) return kxNoMemAlloc;
    const CKXChannel* c = ChannelAt(model, channelIndex);
    if (c == nullptr || axisIndex < 0 || size_t(axisIndex) >= c->Axes.size()) return kxError;
    const CArrayInfo& axis = c->Axes[size_t(axisIndex)];
    if (valueIndex < 0 || valueIndex >= axis.Size) return kxError;
    AxisValueText(axis, valueIndex, valueSize, value);
    return kxOK;
}

}  // namespace kxd
