#pragma once
// Trigger data: every storing interval is one trigger, and each channel of
// the channel list has its own sample series per trigger, counted from 0 at
// the trigger's first sample.

#include <cstdint>

#include "KXDataLoadEngine.h"

namespace kxd {

enum ChannelKind : int32_t { kSynchronous = 0, kAsynchronous = 1, kSingleValue = 2 };

struct TriggerChannelInfo {
    double xStart = 0.0;
    double length = 0.0;
    double rate = 0.0;
    int32_t kind = kSynchronous;
};

class CTriggerReader {
public:
    explicit CTriggerReader(const CDataLoadEngine& engine) : engine_(engine), setup_(engine.Setup()) {}

    int32_t TriggerCount() const { return int32_t(engine_.Intervals().size()); }
    bool HasTrigger(int32_t trigger) const { return trigger >= 0 && trigger < TriggerCount(); }
    double TriggerTime(int32_t trigger) const;
    double TriggerRate(const CKXChannel& channel) const;
    // Requires a valid trigger; throws KXStatus.
    TriggerChannelInfo ChannelInfo(int32_t trigger, const CKXChannel& channel) const;
    void ReadTriggerData(int32_t trigger, const CKXChannel& channel, int64_t position, int32_t count, double* values,
                         double* times) const;

private:
    const CDataLoadEngine& engine_;
    const CKXXMLHelper& setup_;
};

}  // namespace kxd
