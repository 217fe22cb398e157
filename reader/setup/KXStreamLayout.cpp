/*
 * Reads a channel's stream positions and array axes from setup elements, formats axis values as
 * text, and assigns stream offsets to channels that came without any. ReadOnlineInfo and
 * ReadOfflineInfo share ForEachLevel for their per-level entries. The axes ReadArrayInfo appends
 * are what AxisValueText later formats. ComputeStreamLayout has to run after the channels' stored
 * positions are read, because it recognizes channels to lay out by their having neither record,
 * and the order of the channels decides the offsets.
 */
#include "KXStreamLayout.h"


#include <algorithm>
#include <cmath>
#include <cstring>

#include "../common/KXFormat.h"
#include "KXSetupValues.h"
#include "../common/KXRaise.h"
#include "KXXMLHelper.h"

namespace kxd {

namespace {

// The IBStream children that carry a "Level" attribute, at most one per level;
// the k-th of them describes level k whatever its Level says.
template <typename Fn>
void ForEachLevel(const CXmlElement* element, Fn&& fn) {
    int level = 0;
    for (const CXmlElement* c : element->children()) {
        // The limit keeps k inside the per-level arrays that the callbacks write to.
        if (level == kLevels) break;
        if (NameIsNoCase(c, "IBStream") && FindAttribute(c, "Level") != nullptr) fn(level++, c);
    }
}

}  // namespace

void ReadOnlineInfo(const CXmlElement* element, COnlineInfo& record) {
    if (element == nullptr) return;
    record.DBOffset = ReadInt(element, "DBOffset", 0);
    ForEachLevel(element, [&](int k, const CXmlElement* c) { record.IBOffset[size_t(k)] = ReadInt(c, "Offset", 0); });
}

// A null element leaves the record untouched, and levels without a matching child keep the values
// the record came with.
void ReadOfflineInfo(const CXmlElement* element, CKXOfflineInfo& record) {
    if (element == nullptr) return;
    record.DBStreamName = Bounded(ReadString(element, "DBStreamName", ""), kStreamNameField);
    record.PosInDBStream = ReadInt64(element, "PosInDBStream", -1);
    record.Status = ReadInt(element, "Status", 0);
    ForEachLevel(element, [&](int k, const CXmlElement* c) {
        record.IBStreamName[size_t(k)] = Bounded(ReadString(c, "IBStreamName", ""), kStreamNameField);
        record.PosInIBStream[size_t(k)] = ReadInt64(c, "PosInIBStream", -1);
    });
}

void ReadArrayInfo(const CXmlElement* element, CKXChannel& channel) {
    if (element == nullptr) return;
    channel.ItemChannels = ReadBool(element, "ItemChannels", false);
    for (const CXmlElement* x : element->children()) {
        if (!NameIsNoCase(x, "Axis")) continue;
        CArrayInfo axis;
        // The index is the position among the channel's axes, taken before the axis is appended,
        // so the first is 0.
        axis.AxisIndex = int32_t(channel.Axes.size());
        axis.Size = ReadInt(x, "Size", 1);
        axis.Name = Bounded(ReadString(x, "Name", ""), kNameField);
        axis.Unit = Bounded(ReadString(x, "Unit", ""), kUnitField);
        axis.AxisType = ReadInt(x, "AxisType", -1);
        axis.Prec = ReadInt(x, "Prec", 0);
        if (axis.AxisType == 0) {
            axis.ValuesText = Bounded(ReadString(x, "StringValues", ""), kValuesTextField);
        } else if (axis.AxisType == 1) {
            axis.ValuesText = Bounded(ReadString(x, "FloatValues", ""), kValuesTextField);
        } else if (axis.AxisType == 2) {
            axis.Start = ReadDouble(x, "Start", 0.0);
            axis.Step = ReadDouble(x, "Step", 1.0);
        }
        channel.Axes.push_back(std::move(axis));
    }
}

// size must be at least 1 and valueIndex must not be negative; the caller checks both. Each branch
// keeps text within room, on which the final copy depends.
void AxisValueText(const CArrayInfo& axis, int32_t valueIndex, int32_t size, char* destination) {
    const size_t room = size_t(size) - 1;  // characters that fit before the NUL
    std::string text;
    if (axis.AxisType == 2) {
        // A negative precision is taken as none. Beyond 1100 decimals every
        // double is exact, so the rest are zeros and can be appended.
        const int prec = std::max(0, axis.Prec);
        const int formatted = std::min(prec, 1100);
        // With Start 10, Step 0.5 and Prec 2, index 3 gives "11.50".
        const double value = double(valueIndex) * axis.Step + axis.Start;
        text = FormatFixed(value, formatted);
        // The zeros are limited to room, so an enormous precision does not build an enormous
        // string, and infinities and NaN get none.
        if (prec > formatted && std::isfinite(value)) text.append(std::min<size_t>(size_t(prec - formatted), room), '0');
        if (text.size() > room) text.resize(room);
    } else if (axis.AxisType == 1) {
        size_t begin = 0;
        // Skips one ";" per index: in "1.5;2.25;3" index 1 begins at 4, giving "2.25". With too
        // few values begin becomes npos and the text stays empty.
        for (int32_t i = 0; i < valueIndex && begin != std::string::npos; ++i) {
            begin = axis.ValuesText.find(';', begin);
            if (begin != std::string::npos) ++begin;
        }
        if (begin != std::string::npos) {
            const size_t end = axis.ValuesText.find(';', begin);
            text = axis.ValuesText.substr(begin, std::min(end == std::string::npos ? std::string::npos : end - begin, room));
        }
        // A negative precision leaves the value as the setup wrote it. Otherwise the text itself
        // is padded or cut, without conversion to a number: with precision 2, "3" becomes "3.00".
        if (!text.empty() && axis.Prec >= 0) {
            const size_t point = text.rfind('.');
            const size_t prec = size_t(axis.Prec);
            if (point == std::string::npos) {
                if (prec > 0 && text.size() < room) {
                    text += '.';
                    text.append(std::min(prec, room - text.size()), '0');
                }
            } else {
                const size_t after = text.size() - point - 1;
                // Surplus decimals are dropped, not rounded: "2.29" with precision 1 gives "2.2".
                if (after > prec) text.resize(point + 1 + prec);
                else if (after < prec) text.append(std::min(prec - after, room - text.size()), '0');
            }
        }
    }
    std::memcpy(destination, text.data(), text.size());
    destination[text.size()] = '\0';
}

void ComputeStreamLayout(std::vector<std::unique_ptr<CKXChannel>>& channels, int32_t blockSize,
                         std::unique_ptr<COnlineInfo>& systemInfo) {
    // Running offsets are 32-bit as in the file's own layout; the sums are
    // formed in 64 bits and wrap, so absurd setup values cannot overflow.
    int32_t d = 0;
    std::array<int32_t, kLevels> ib{};
    for (auto& owned : channels) {
        CKXChannel& c = *owned;
        // A channel that already has stored positions keeps them and does not move the running
        // offsets.
        if (c.OfflineInfo || c.OnlineInfo) continue;
        c.OnlineInfo = std::make_unique<COnlineInfo>();
        if (!c.SingleValue && !c.Async && !c.Derived) {
            // SRDiv is a divisor just below, and only channels that take part in the block data
            // are held to this.
            if (c.SRDiv == 0) Raise(kxError, "setup: channel " + c.Key + " has SRDiv 0");
            c.OnlineInfo->DBOffset = d;
            const int64_t n = ArraySize(c);
            // With blockSize 1000, 4-byte data and SRDiv 10 this is 400 bytes, so an array of 3
            // moves d on by 1200. The division comes before the product with n, so rounding down
            // applies to each array element separately.
            const int64_t perBlock = int64_t(blockSize) * DataTypeBytes(c.DataType) / c.SRDiv;
            d = int32_t(uint32_t(uint64_t(int64_t(d) + perBlock * n)));
        }
        const int32_t record = LaidOutReducedBytes(c);
        const int32_t first = c.StoredFirstAsyncIBLevel;
        for (int k = 0; k < kLevels; ++k) {
            // Levels below the channel's first one get no offset and take no space.
            if (k < first) continue;
            c.OnlineInfo->IBOffset[size_t(k)] = ib[size_t(k)];
            // An Async channel takes 24 bytes more, on its first level only: with a record of 16
            // bytes that level grows by 40 and the later ones by 16.
            const int32_t grow = record + (c.Async && k == first ? 24 : 0);
            ib[size_t(k)] = int32_t(uint32_t(uint64_t(int64_t(ib[size_t(k)]) + grow)));
        }
    }
    // By now d and ib hold the totals over the channels laid out here. A systemInfo that already
    // exists is kept as it is.
    if (!systemInfo) {
        systemInfo = std::make_unique<COnlineInfo>();
        systemInfo->DBOffset = d;
        systemInfo->IBOffset = ib;
    }
}

}  // namespace kxd
