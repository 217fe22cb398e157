#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/KXDecode.h"
#include "engine/KXSamples.h"

using namespace kxd;

TEST(Decode, EveryDataTypeCode) {
    struct Case {
        int32_t type;
        std::vector<uint8_t> bytes;
        double value;
    };
    const Case cases[] = {
        {0, {0xFF}, -1},
        {1, {0xFF}, -1},
        {1, {0x7F}, 127},
        {2, {0xFF, 0xFF}, -1},
        {3, {0xFF, 0xFF}, -1},
        {2, {0x00, 0x80}, -32768},
        {4, {0xFE, 0xFF, 0xFF, 0xFF}, -2},
        {5, {0x00, 0x00, 0xC0, 0x3F}, 1.5},
        {6, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, -1},
        {6, {0, 0, 0, 0, 0, 0, 0, 0x40}, 4611686018427387904.0},
        {7, {0, 0, 0, 0, 0, 0, 0x04, 0xC0}, -2.5},
        {8, {0xFF, 0xFF, 0xFF, 0xFF}, 4294967295.0},
        {9, {1, 2, 3, 4, 5, 6, 7, 8}, 0},
        {10, std::vector<uint8_t>(16, 1), 0},
        {11, {65, 0, 0, 0}, 0},
        {12, {1, 2, 3, 4}, 0},
        {-1, {1}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(DecodeRaw(c.type, c.bytes.data(), c.bytes.size()), c.value) << c.type;
    // Bytes past the end of what is there count as zero.
    const uint8_t partial[] = {0x34, 0x12};
    EXPECT_EQ(DecodeRaw(4, partial, 2), double(0x1234));
}

TEST(Decode, CANBitFields) {
    struct Case {
        int startBit, length, direction, type;
        std::vector<uint8_t> bytes;
        double value;
    };
    const Case cases[] = {
        {12, 8, 0, 0, {0x00, 0xA5, 0x3C}, 202},
        {12, 8, 0, 1, {0x00, 0xA5, 0x3C}, -54},
        {12, 8, 0, 1, {0x00, 0xA5, 0x34}, 0x4A},   // sign bit clear
        {0, 8, 0, 0, {0x81}, 0x81},
        {4, 4, 0, 0, {0xB7}, 0xB},                 // inside one byte
        {20, 12, 1, 0, {0x00, 0xCD, 0xAB}, 0xCDA}, // bytes counted downwards: 2, then 1
        {0, 32, 0, 1, {0xFF, 0xFF, 0xFF, 0xFF}, -1},
        {0, 32, 0, 2, {0x00, 0x00, 0x20, 0x40}, 2.5},
        {0, 40, 0, 0, {1, 2, 3, 4, 5}, 0x04030201},  // wider than 32 bits: all 32 bits
        {60, 16, 0, 0, {1, 2, 3, 4, 5, 6, 7, 0xF0}, 0xF},  // bytes past the message are zero
    };
    for (const Case& k : cases) {
        CKXChannel c;
        c.StartBit = k.startBit;
        c.BitLength = k.length;
        c.DataDirection = k.direction;
        c.CANDataType = k.type;
        ComputeCANLayout(c);
        EXPECT_EQ(ExtractBitField(c, k.bytes.data(), k.bytes.size()), k.value) << k.startBit << "+" << k.length;
    }
    CKXChannel negative;
    negative.StartBit = -3;
    negative.BitLength = 8;
    ComputeCANLayout(negative);
    const uint8_t bytes[] = {0xFF};
    EXPECT_EQ(ExtractBitField(negative, bytes, 1), 0.0);
}

TEST(Decode, DerivedDigitalBitsAndScaling) {
    CKXChannel port;
    port.Group = kGroupDI;
    port.DataType = 1;
    CKXChannel bit;
    bit.Group = kGroupDI;
    bit.Derived = true;
    bit.StorageChannel = &port;
    bit.DataType = 1;
    bit.BitNo = 3;
    const uint8_t values[] = {8, 7, 0xFF};
    size_t pos = 0;
    EXPECT_EQ(DecodeValue(bit, values, 3, pos), 1.0);
    EXPECT_EQ(DecodeValue(bit, values, 3, pos), 0.0);
    EXPECT_EQ(pos, 2u);
    bit.BitNo = 63;  // -1 as a 64-bit integer has every bit set
    EXPECT_EQ(DecodeValue(bit, values, 3, pos), 1.0);
    pos = 2;
    bit.BitNo = 64;
    EXPECT_EQ(DecodeValue(bit, values, 3, pos), 0.0);

    // A port channel is not derived: its raw value, unscaled.
    pos = 0;
    port.Scale = 5.0;
    EXPECT_EQ(DecodeValue(port, values, 3, pos), 8.0);

    CKXChannel plain;
    plain.Group = 0;
    plain.Scale = 2.5;
    plain.Offset = -1.0;
    plain.DataType = 2;
    const uint8_t raw[] = {4, 0};
    pos = 0;
    EXPECT_EQ(DecodeValue(plain, raw, 2, pos), 9.0);
    EXPECT_EQ(DecodeValue(plain, raw, 2, pos), -1.0);  // past the buffer: raw 0
}

TEST(Decode, ArraySizeAndReducedWidth) {
    CKXChannel c;
    EXPECT_EQ(ArraySize(c), 1);
    c.Axes.resize(2);
    c.Axes[0].Size = 4;
    c.Axes[1].Size = 8;
    EXPECT_EQ(ArraySize(c), 32);
    c.Axes[1].Size = 0;
    EXPECT_EQ(ArraySize(c), 1);
    c.DataType = 11;
    EXPECT_EQ(ArraySize(c), 256);

    struct Case {
        bool force;
        int sig, bitCount, dataType, group, canBits;
        bool asDouble;
    };
    for (const Case& k : {Case{true, 32, 32, 7, 0, 0, false}, Case{false, 21, 0, 2, 0, 0, true},
                          Case{false, 20, 32, 7, 0, 0, false}, Case{false, 0, 24, 4, 0, 0, true},
                          Case{false, 0, 24, 5, 0, 0, false}, Case{false, 0, 0, 7, 0, 0, true},
                          Case{false, 0, 0, 2, 0, 0, false}, Case{false, 0, 16, 4, 2000, 24, true}}) {
        CKXChannel r;
        r.ForceSinglePrecision = k.force;
        r.SigBitCount = k.sig;
        r.BitCount = k.bitCount;
        r.DataType = k.dataType;
        r.Group = k.group;
        r.CANBitLength = k.canBits;
        EXPECT_EQ(ReducedAsDouble(r), k.asDouble) << k.sig << "/" << k.bitCount << "/" << k.dataType;
        // The computed layout reserves what the reader reads, for all of these.
        EXPECT_EQ(LaidOutReducedBytes(r), k.asDouble ? 32 : 16) << k.sig << "/" << k.bitCount << "/" << k.dataType;
    }

    // The one case where the two rules part: a CAN signal of bit length 0.
    // The reader sizes it by its data type, the layout by its 0 bits.
    CKXChannel noBits;
    noBits.Group = kGroupCAN;
    noBits.CANBitLength = 0;
    noBits.DataType = 7;
    EXPECT_TRUE(ReducedAsDouble(noBits));
    EXPECT_EQ(LaidOutReducedBytes(noBits), 16);
    noBits.NoReducedData = true;
    EXPECT_EQ(LaidOutReducedBytes(noBits), 0);
}

// A digital line read in one run gives what reading its values one at a
// time gives, for every data type the run takes, every bit position and a
// port wider than the line's own type; the others are left to the value path.
TEST(Decode, BitRunsAgreeWithSingleValues) {
    std::vector<uint8_t> bytes(8 * 64);
    uint32_t state = 12345;
    for (uint8_t& b : bytes) b = uint8_t((state = state * 1103515245u + 12345u) >> 24);
    for (int32_t portType : {1, 2, 4, 6}) {
        CKXChannel port;
        port.Group = kGroupDI;
        port.DataType = portType;
        const size_t stride = size_t(DataTypeBytes(portType));
        for (int32_t type : {0, 1, 2, 3, 4, 8}) {
            if (size_t(DataTypeBytes(type)) > stride) continue;
            for (int32_t bitNo : {-1, 0, 3, 15, 31, 40, 63, 64}) {
                CKXChannel bit;
                bit.Group = kGroupDI;
                bit.Derived = true;
                bit.StorageChannel = &port;
                bit.DataType = type;
                bit.BitNo = bitNo;
                const int64_t m = int64_t(bytes.size() / stride);
                std::vector<double> run(static_cast<size_t>(m));
                ASSERT_TRUE(DecodeBitRun(type, bytes.data(), m, stride, bitNo, ScaleOf(bit), run.data()));
                size_t pos = 0;
                for (int64_t i = 0; i < m; ++i)
                    ASSERT_EQ(run[size_t(i)], DecodeValue(bit, bytes.data(), bytes.size(), pos))
                        << "port " << portType << " type " << type << " bit " << bitNo << " value " << i;
            }
        }
    }
    double out = -1;
    for (int32_t type : {5, 6, 7, 9}) EXPECT_FALSE(DecodeBitRun(type, bytes.data(), 1, 8, 0, CLinearScale{}, &out));
    EXPECT_EQ(out, -1.0);
}
