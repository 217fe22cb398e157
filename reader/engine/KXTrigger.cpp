/*
 * Serves one storing interval at a time by handing the sample reader a one-element view of the
 * engine's interval list, so the reader's counts and positions cover that interval alone. Start
 * times come from the interval's first sample over the base rate, while rates are worked out for
 * the whole file.
 */
#include "KXTrigger.h"

#include <span>

#include "KXSamples.h"

namespace kxd {

namespace {

std::span<const StoringInterval> Only(const CDataLoadEngine& engine, int32_t trigger) {
    return std::span<const StoringInterval>(engine.Intervals()).subspan(size_t(trigger), 1);
}

}  // namespace

double CTriggerReader::TriggerTime(int32_t trigger) const {
    if (!HasTrigger(trigger)) return -1.0;
    return double(engine_.Intervals()[size_t(trigger)].startSample) / setup_.SampleRate;
}

double CTriggerReader::TriggerRate(const CKXChannel& c) const {
    double stored = 0.0;  // stored seconds of the whole file
    for (const StoringInterval& iv : engine_.Intervals()) stored += double(iv.stopSample - iv.startSample) / setup_.SampleRate;
    // An average over all storing intervals, the same for every trigger: 500 samples in 20 stored
    // seconds give 25 per second.
    if (c.Async) return double(c.AsyncSamples) / stored;
    if (c.SingleValue) {
        const bool present = (HasOwnStreams(c)) || CSampleReader(engine_).SingleValueCount(c) > 0;
        return (present ? 1.0 : 0.0) / stored;
    }
    return setup_.SampleRate / double(c.SRDiv);
}

TriggerChannelInfo CTriggerReader::ChannelInfo(int32_t trigger, const CKXChannel& c) const {
    TriggerChannelInfo info;
    const CSampleReader reader(engine_, Only(engine_, trigger));
    info.length = double(reader.SampleCount(c));
    info.rate = TriggerRate(c);
    info.kind = c.Async ? kAsynchronous : c.SingleValue ? kSingleValue : kSynchronous;
    // Without samples in this interval there is no first time stamp to read, and xStart stays 0.0.
    if (info.length > 0) {
        double time = 0.0;
        reader.ReadSamples(c, 0, 1, nullptr, &time, nullptr);
        info.xStart = time;
    }
    return info;
}

void CTriggerReader::ReadTriggerData(int32_t trigger, const CKXChannel& c, int64_t position, int32_t count,
                                     double* values, double* times) const {
    CSampleReader(engine_, Only(engine_, trigger)).ReadSamples(c, position, count, values, times, nullptr);
}

}  // namespace kxd
