/*
 * Turns stored bytes into scaled doubles, one at a time or in runs. DecodeValue is the
 * single-value path: it chooses between plain decoding, one bit and a bit field by the channel's
 * kind, moves the caller's position on and scales last. DecodeRun and DecodeBitRun handle many
 * values a fixed step apart and rely on the caller to have all their bytes in the buffer, whereas
 * DecodeRaw and ExtractBitField take the available size and read missing bytes as zero.
 */
#include "KXDecode.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "../common/KXBytes.h"

namespace kxd {

namespace {

// Needs the type's full width at p; DecodeRaw pads shorter input before coming here. Large 64-bit
// integers are rounded to the nearest double.
double DecodeFull(int32_t dataType, const uint8_t* p) {
    switch (dataType) {
    case 0:
    case 1: return double(int8_t(p[0]));
    case 2:
    case 3: return double(int16_t(LoadU16(p)));
    case 4: return double(LoadI32(p));
    case 5: return double(LoadF32(p));
    case 6: return double(LoadI64(p));
    case 7: return LoadF64(p);
    case 8: return double(LoadU32(p));
    default: return 0.0;
    }
}

template <typename Load>
void Run(const uint8_t* p, int64_t m, size_t width, const CLinearScale& scale, double* out, Load load) {
    // The scale is tested once per run instead of once per value, and an identity scale passes
    // values through without arithmetic.
    if (scale.identity) {
        for (int64_t i = 0; i < m; ++i) out[i] = load(p + size_t(i) * width);
    } else {
        for (int64_t i = 0; i < m; ++i) out[i] = load(p + size_t(i) * width) * scale.scale + scale.offset;
    }
}

}  // namespace

int64_t TruncateToInt64(double x) {
    if (std::isnan(x)) return 0;
    // The largest int64 has no exact double, so this literal is 2^63 itself. The comparison must
    // include it, because casting 2^63 to int64 is undefined.
    if (x >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (x <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return int64_t(x);
}

// Going through 64 bits gives NaN as 0 and stops everything else at the nearest limit: 3e9 becomes
// 2147483647.
int32_t TruncateToInt32(double x) {
    return int32_t(std::clamp<int64_t>(TruncateToInt64(x), std::numeric_limits<int32_t>::min(),
                                       std::numeric_limits<int32_t>::max()));
}

double DecodeRaw(int32_t dataType, const uint8_t* bytes, size_t available) {
    const int32_t width = DataTypeBytes(dataType);
    if (width == 0 || dataType > 8) return 0.0;
    if (available >= size_t(width)) return DecodeFull(dataType, bytes);
    // A value cut short is read as its bytes there, the rest zeros; a slice
    // of no bytes at all may come without a buffer.
    uint8_t padded[8] = {};
    if (available > 0) std::memcpy(padded, bytes, available);
    return DecodeFull(dataType, padded);
}

void DecodeRun(int32_t dataType, const uint8_t* p, int64_t m, const CLinearScale& scale, double* out) {
    switch (dataType) {
    case 0:
    case 1: return Run(p, m, 1, scale, out, [](const uint8_t* q) { return double(int8_t(q[0])); });
    case 2:
    case 3: return Run(p, m, 2, scale, out, [](const uint8_t* q) { return double(int16_t(LoadU16(q))); });
    case 4: return Run(p, m, 4, scale, out, [](const uint8_t* q) { return double(LoadI32(q)); });
    case 5: return Run(p, m, 4, scale, out, [](const uint8_t* q) { return double(LoadF32(q)); });
    case 6: return Run(p, m, 8, scale, out, [](const uint8_t* q) { return double(LoadI64(q)); });
    case 7: return Run(p, m, 8, scale, out, [](const uint8_t* q) { return LoadF64(q); });
    case 8: return Run(p, m, 4, scale, out, [](const uint8_t* q) { return double(LoadU32(q)); });
    // An unknown type reads no bytes: the width of 0 keeps the pointer at p, and each output is
    // the scaled 0, as on the single-value path.
    default: return Run(p, m, 0, scale, out, [](const uint8_t*) { return 0.0; });
    }
}

namespace {

template <typename Load>
void BitRun(const uint8_t* p, int64_t m, size_t stride, int32_t bitNo, const CLinearScale& scale, double* out, Load load) {
    // A bit has only two outcomes, so both are scaled once before the loop.
    const double zero = scale(0.0), one = scale(1.0);
    // Shifting by a negative count or by 64 and more is undefined; such bits read as 0, as in
    // DecodeValue.
    if (bitNo < 0 || bitNo >= 64) {
        std::fill(out, out + m, zero);
        return;
    }
    // Widening before the shift extends the sign, so bit 20 of an int8 -1 is 1, while bit 40 of a
    // uint32 is 0.
    for (int64_t i = 0; i < m; ++i) out[i] = (int64_t(load(p + size_t(i) * stride)) >> bitNo) & 1 ? one : zero;
}

}  // namespace

bool DecodeBitRun(int32_t dataType, const uint8_t* p, int64_t m, size_t stride, int32_t bitNo, const CLinearScale& scale,
                  double* out) {
    // Only types whose values a double holds exactly: the one-at-a-time
    // path goes through a double, and a 64-bit value's low bits can be lost
    // there, so int64 stays on that path to give the same answers.
    switch (dataType) {
    case 0:
    case 1: BitRun(p, m, stride, bitNo, scale, out, [](const uint8_t* q) { return int8_t(q[0]); }); return true;
    case 2:
    case 3: BitRun(p, m, stride, bitNo, scale, out, [](const uint8_t* q) { return int16_t(LoadU16(q)); }); return true;
    case 4: BitRun(p, m, stride, bitNo, scale, out, [](const uint8_t* q) { return LoadI32(q); }); return true;
    case 8: BitRun(p, m, stride, bitNo, scale, out, [](const uint8_t* q) { return LoadU32(q); }); return true;
    // False means that out was not written and the caller has to decode value by value. Float
    // types end here too.
    default: return false;
    }
}

double ExtractBitField(const CKXChannel& c, const uint8_t* bytes, size_t available) {
    const int64_t first = c.CANStartByte;
    const int32_t shift = c.CANStartBitInByte;
    const int64_t last = c.CANEndByte;
    const int32_t n = c.CANBitLength;
    // A field that starts before the message or has no bits is 0.
    if (shift < 0 || shift > 7 || n <= 0) return 0.0;
    auto byteAt = [&](int64_t i) -> uint64_t { return i >= 0 && uint64_t(i) < available ? bytes[i] : 0; };
    // The first byte gives the field's lowest bits, and each further byte goes above them. With
    // shift 4, 12 bits and bytes 0xA5, 0x3C going upwards, v starts as 0xA with k = 4, then 0x3C
    // << 4 makes it 0x3CA.
    uint64_t v = byteAt(first) >> shift;
    int32_t k = 8 - shift;
    const bool downwards = c.DataDirection == 1;
    // A field whose last byte does not lie beyond the first in the reading direction is taken from
    // the first byte alone.
    if (downwards ? last < first : last > first) {
        v &= (uint64_t(1) << k) - 1;
        // Bytes past the 32 bits of the field change nothing.
        for (int64_t i = downwards ? first - 1 : first + 1; k < 40; i += downwards ? -1 : 1) {
            v |= byteAt(i) << k;
            k += 8;
            if (i == last) break;
        }
    }
    // A 32-bit value cannot be shifted by 32, so full-width fields get their mask directly.
    const uint32_t mask = n >= 32 ? 0xFFFFFFFFu : (uint32_t(1) << n) - 1;
    uint32_t bits = uint32_t(v) & mask;
    if (c.CANDataType == 1) {
        // Copies the field's top bit upwards: 12 bits of 0xFCA become 0xFFFFFFCA, which is -54.
        if (n < 32 && (bits >> (n - 1)) & 1) bits |= ~mask;
        return double(int32_t(bits));
    }
    if (c.CANDataType == 2) return double(FloatFromBits(bits));
    return double(bits);
}

// A derived channel is cut out of another channel's stored value; this gives the channel whose
// bytes are read, or c itself where none is linked. Only one link is followed.
const CKXChannel& Storage(const CKXChannel& c) {
    return c.Derived && c.StorageChannel != nullptr ? *c.StorageChannel : c;
}

double DecodeValue(const CKXChannel& c, const uint8_t* buffer, size_t size, size_t& position) {
    // Clamping keeps the pointer within the buffer when position has already run past its end;
    // available is then 0 and the value decodes from zeros.
    const uint8_t* at = buffer + std::min(position, size);
    const size_t available = position < size ? size - position : 0;
    double result = 0.0;
    if (c.Derived) {
        if (c.Group == kGroupDI) {
            const int64_t raw = TruncateToInt64(DecodeRaw(c.DataType, at, available));
            // Bits beyond the 64 of the value are 0.
            result = c.BitNo >= 0 && c.BitNo < 64 ? double((raw >> c.BitNo) & 1) : 0.0;
        } else if (c.Group == kGroupCAN) {
            result = ExtractBitField(c, at, available);
        }
        // The step is the width of the storing channel's value, not of the part taken from it. It
        // is made even when the bytes ran out, so a loop over values still moves on.
        position += size_t(DataTypeBytes(Storage(c).DataType));
    } else {
        result = c.Group == kGroupCAN && c.MultiplexType == 2 ? ExtractBitField(c, at, available)
                                                              : DecodeRaw(c.DataType, at, available);
        position += size_t(DataTypeBytes(c.DataType));
    }
    return ScaledValue(c, result);
}

}  // namespace kxd
