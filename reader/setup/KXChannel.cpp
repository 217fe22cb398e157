/*
 * Derives sample sizes, scaling, reduced-record widths and CAN bit positions from a channel's
 * setup fields. Most functions only read the channel; ComputeCANLayout writes to it, and must run
 * before the reduced-width rules, which take a CAN channel's bits from the CANBitLength it sets.
 */
#include "KXChannel.h"

#include <cmath>

namespace kxd {

int32_t DataTypeBytes(int32_t dataType) {
    static constexpr int32_t kBytes[] = {1, 1, 2, 2, 4, 4, 8, 8, 4, 8, 16, 4};
    // A code this reader does not know occupies no room in a block.
    return dataType >= 0 && dataType < 12 ? kBytes[dataType] : 0;
}

int64_t AxisProduct(const CKXChannel& channel) {
    int64_t product = 1;
    // The product is cut to 32 bits after each axis, so the 64-bit multiplication cannot overflow.
    // Sizes 65536 and 65536 wrap to 0, which is returned as 1.
    for (const CArrayInfo& axis : channel.Axes) product = int64_t(int32_t(uint32_t(uint64_t(product * axis.Size))));
    return product == 0 ? 1 : product;
}

CLinearScale ScaleOf(const CKXChannel& c) {
    switch (c.Group) {
    case kGroupAI: return {false, c.AIScale, c.AIOffset};
    case kGroupDI: return {true, 1.0, 0.0};
    case kGroupCNT: return {false, c.CntScale, c.CntOffset};
    case kGroupRemote: return {false, c.RealScale, c.RealOffset};
    default: return {false, c.Scale, c.Offset};
    }
}

int32_t ArraySize(const CKXChannel& c) { return c.DataType == kTextDataType ? kTextValues : int32_t(AxisProduct(c)); }

bool ReducedAsDouble(const CKXChannel& c) {
    if (c.ForceSinglePrecision) return false;
    if (c.SigBitCount > 0) return c.SigBitCount > 20;
    int32_t bits = c.Group == kGroupCAN ? c.CANBitLength : c.BitCount;
    if (bits == 0) bits = 8 * DataTypeBytes(c.DataType);
    // Type 5 takes 4 bytes, so 32 bits, yet stays single unless SigBitCount above 20 has already
    // decided.
    return bits > 20 && c.DataType != 5;
}

int32_t LaidOutReducedBytes(const CKXChannel& c) {
    if (c.NoReducedData) return 0;
    if (c.ForceSinglePrecision) return 16;
    if (c.SigBitCount > 0) return c.SigBitCount > 20 ? 32 : 16;
    int32_t bits = c.Group == kGroupCAN ? c.CANBitLength : c.BitCount;
    if (c.Group != kGroupCAN && c.BitCount == 0) bits = 8 * DataTypeBytes(c.DataType);
    return bits > 20 && c.DataType != 5 ? 32 : 16;
}

double RangeValue(const CKXChannel& c) { return c.Range != 0 ? double(c.Range) : std::pow(2.0, double(c.BitsLog)); }

void ComputeCANLayout(CKXChannel& c) {
    const int64_t s = c.StartBit;
    const int64_t length = c.BitLength;
    // Without a length the CAN fields keep their earlier values.
    if (length < 1) return;
    c.CANStartByte = int32_t(s / 8);
    c.CANStartBitInByte = int32_t(s % 8);
    // With direction 1 the signal runs towards lower bytes: start bit 12, length 10 ends at byte
    // 0, otherwise at byte 2.
    const int64_t end = c.DataDirection == 1 ? c.CANStartByte - (c.CANStartBitInByte + length - 1) / 8 : (s + length - 1) / 8;
    c.CANEndByte = int32_t(end);
    c.CANBitLength = c.BitLength;
}

}  // namespace kxd
