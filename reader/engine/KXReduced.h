#pragma once
// Reduced values: minimum, maximum, average and RMS of a channel per IB block.
//
// Record: four values (minimum, maximum, average, RMS), doubles when the
// channel's reduced values are stored as doubles (32 bytes), else singles
// (16 bytes). Record of IB block b: "IBDATA" L at b * IB block length +
// IBOffset[L], or the channel's own stream IBStreamName[L] at
// PosInIBStream[L] + b * stride (record size, + 24 for an async channel).

#include <cstdint>

#include "KXDataReaderLib.h"
#include "KXDataLoadEngine.h"

namespace kxd {

enum class Statistic { Maximum = 0, Minimum = 1, Average = 2, RMS = 3 };

struct ReducedCountResult {
    int32_t count = 0;
    double blockDuration = 0.0;  // seconds per reduced value
};

class CReducedReader {
public:
    explicit CReducedReader(const CDataLoadEngine& engine) : engine_(engine), setup_(engine.Setup()) {}

    // Fills result; throws KXStatus, after which result holds count 0 and the
    // block duration. The level is the channel's first stored one unless a
    // coarser one is asked for (kChannelLevel: the channel's own).
    void ReducedCount(const CKXChannel& channel, ReducedCountResult& result, int32_t level = kChannelLevel) const;
    // Whole records (values null) or one statistic (records null; times may
    // be null) for the reduced positions position .. position + count - 1.
    void ReadReduced(const CKXChannel& channel, int64_t position, int64_t count, TKXReducedValue* records,
                     Statistic statistic, double* values, double* times, int32_t level = kChannelLevel) const;

    static constexpr int32_t kChannelLevel = -1;
    // The channel's first stored level; throws kxError when the setup gives none.
    static int32_t FirstLevel(const CKXChannel& channel);

private:
    const CDataLoadEngine& engine_;
    const CKXXMLHelper& setup_;
};

// The RMS in the channel's units where a record keeps it as stored (the
// exports do so for a channel without OrigScale): the RMS of a·x + b is
// sqrt(a²·RMS(x)² + 2ab·mean(x) + b²), with a·mean(x) + b the record's
// scaled average. Changes dRMS of count records in place.
void ToPhysicalRms(const CKXChannel& channel, TKXReducedValue* records, int64_t count);

// Reduced-data channels: four per entry of the channel list.
int32_t ReducedChannelCount(const CKXXMLHelper& model);
// The list entry of a derived index, or null when there is none.
const TKXChannel* ReducedChannelEntry(const CKXXMLHelper& model, int32_t derivedIndex);
std::string ReducedChannelName(const CKXXMLHelper& model, int32_t derivedIndex);
int32_t ReducedChannelIndex(const CKXXMLHelper& model, const char* name);

}  // namespace kxd
