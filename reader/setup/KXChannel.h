#pragma once
// The recording's channels and where their samples lie.
//
// Text fields are kept as byte strings already cut to the capacity of the
// fixed-size field they stand for (capacity less one byte), so what crosses
// the boundary is the same whatever the setup held.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kxd {

// Capacities of the fixed-size text fields, NUL included.
constexpr size_t kKeyField = 30;
constexpr size_t kNameField = 100;
constexpr size_t kUnitField = 20;
constexpr size_t kDescriptionField = 200;
constexpr size_t kStreamNameField = 20;
constexpr size_t kValuesTextField = 10000;
constexpr int kLevels = 6;

// Offsets inside DB and IB blocks of a channel; for the setup model the byte
// lengths of one DB block and one IB block of each level.
struct COnlineInfo {
    int32_t DBOffset = 0;
    std::array<int32_t, kLevels> IBOffset{};
};

// A channel stored in streams of its own.
struct CKXOfflineInfo {
    std::string DBStreamName;
    int64_t PosInDBStream = -1;
    std::array<std::string, kLevels> IBStreamName;
    std::array<int64_t, kLevels> PosInIBStream{-1, -1, -1, -1, -1, -1};
    int32_t Status = 0;  // nonzero: read from the streams named here
};

// One axis of an array channel.
struct CArrayInfo {
    int32_t AxisIndex = 0;
    int32_t Size = 1;
    std::string Name;
    std::string Unit;
    int32_t AxisType = -1;  // 0 texts, 1 numbers, 2 start and step
    double Start = 0.0;
    double Step = 1.0;
    int32_t Prec = 0;
    std::string ValuesText;
};

// Device group numbers.
enum : int32_t {
    kGroupAI = 1,
    kGroupDI = 100,
    kGroupCNT = 200,
    kGroupCAN = 2000,
    kGroupMath = 7000,
    kGroupRemote = 102000,
    kGroupVariables = 600000,
    kGroupVideo = 700000,
};

constexpr int32_t kTextDataType = 11;

struct CKXChannel {
    int32_t ListIndex = 0;
    int32_t KeyDepth = 0;
    std::string Key;
    int32_t Group = 0;
    std::string Name;
    std::string Unit;
    std::string Description;
    uint32_t DisplayColor = 0;
    int32_t DataType = 2;
    double Scale = 1.0;
    double Offset = 0.0;
    bool HasOrigScale = false;
    double OrigScale = 1.0;
    bool Async = false;
    bool SingleValue = false;
    int32_t SRDiv = 1;
    int32_t DisplayFormat = 0;
    std::string LogicalName;
    bool Remote = false;
    std::unique_ptr<CKXOfflineInfo> OfflineInfo;
    std::unique_ptr<COnlineInfo> OnlineInfo;
    int32_t MathOffline = 0;
    std::vector<CArrayInfo> Axes;
    bool ItemChannels = false;
    int32_t StoredFirstAsyncIBLevel = 0;
    int64_t AsyncSamples = 0;
    bool Filled = false;
    bool ForceSinglePrecision = false;
    int32_t SigBitCount = 0;
    int32_t BitCount = 16;
    int32_t BitsLog = 16;
    bool Shown = true;
    bool Listed = false;
    bool IsText = false;
    bool Derived = false;
    bool NoReducedData = false;
    CKXChannel* StorageChannel = nullptr;
    int32_t Range = 0;
    double AmplScale = 1.0;
    double AmplOffset = 0.0;
    double AIScale = 1.0;
    double AIOffset = 0.0;
    double SecondScale = 1.0;
    double CntScale = 1.0;
    double CntOffset = 0.0;
    int32_t BitNo = 0;
    int32_t StartBit = 0;
    int32_t BitLength = 15;
    int32_t CANDataType = 0;
    int32_t DataDirection = 0;
    int32_t MultiplexType = 0;
    int32_t CANStartByte = 0;
    int32_t CANEndByte = 0;
    int32_t CANStartBitInByte = 0;
    int32_t CANBitLength = 0;
    double RealScale = 1.0;
    double RealOffset = 0.0;
};

// Bytes per sample of a data type code; 0 for a code outside the table.
int32_t DataTypeBytes(int32_t dataType);

// Product of the axis sizes, 1 without axes or when the product is 0.
int64_t AxisProduct(const CKXChannel& channel);

// Values per sample: a text channel (data type 11) holds 256, any other the
// product of its axis sizes.
constexpr int32_t kTextValues = 256;
int32_t ArraySize(const CKXChannel& channel);

// Whether the channel keeps its values in streams of its own (an
// OfflineInfo with a nonzero Status) instead of the shared data streams.
inline bool HasOwnStreams(const CKXChannel& channel) {
    return channel.OfflineInfo != nullptr && channel.OfflineInfo->Status != 0;
}

// The channel's linear scaling of a raw value, chosen by its group; decided
// once, applied to many values.
struct CLinearScale {
    double operator()(double x) const { return identity ? x : x * scale + offset; }
    bool identity = false;
    double scale = 1.0;
    double offset = 0.0;
};
CLinearScale ScaleOf(const CKXChannel& channel);
inline double ScaledValue(const CKXChannel& channel, double x) { return ScaleOf(channel)(x); }

// The two rules for the width of a reduced record. They agree but for a CAN
// signal of bit length 0: the reader takes such a signal's bits from its
// data type, the layout computed for a setup without stored positions takes
// 0 bits (a record of singles).
//   ReducedAsDouble: whether a reader decodes the channel's reduced values as doubles.
//   LaidOutReducedBytes: the bytes the computed layout reserves for one record.
bool ReducedAsDouble(const CKXChannel& channel);
int32_t LaidOutReducedBytes(const CKXChannel& channel);

// Range of an AI channel: Range, or 2^BitsLog when Range is 0.
double RangeValue(const CKXChannel& channel);
// Byte and bit position of a CAN signal in its message.
void ComputeCANLayout(CKXChannel& channel);

// Cuts s to the capacity of a fixed field (capacity less one byte).
inline std::string Bounded(std::string s, size_t capacity) {
    if (s.size() > capacity - 1) s.resize(capacity - 1);
    return s;
}

}  // namespace kxd
