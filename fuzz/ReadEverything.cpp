/*
 * Drives the reading exports from list calls down to single values, with indexes that start one
 * below the first and, where the cap allows, run one past the last. ReadEverything first collects
 * the channel, text channel and header entry lists, since their array sizes tell ReadChannel how
 * large its buffers must be. It then walks derived channels, triggers, events and header entries
 * by index. The exports take no handle, so they work on whatever file the library holds open, and
 * most results are ignored because the calls themselves are the point.
 */
#include "ReadEverything.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "KXDataReaderLib.h"

namespace kxdfuzz {

namespace {

constexpr int32_t kMaxItems = 64;     // channels, entries, events, triggers visited
constexpr int64_t kMaxValues = 4096;  // values one read may write

// Records of a list export, sized by its count.
template <typename Count, typename List>
std::vector<TKXChannel> Records(Count count, List list) {
    // A count of zero, a negative one, one above 100000 or a failed list call gives an empty
    // vector. The upper limit keeps a damaged count from asking for a huge allocation.
    const int32_t n = count();
    if (n <= 0 || n > 100000) return {};
    std::vector<TKXChannel> records(static_cast<size_t>(n));
    if (list(records.data()) != kxOK) return {};
    return records;
}

// Values per sample a read of the channel may write: the record's array size
// where a list names the channel, else what its axes or a text can hold.
int64_t ValuesPerSample(int32_t channel, const std::map<int32_t, int32_t>& recorded) {
    // A recorded array size of 0 becomes 1, because ReadChannel divides by this result.
    if (auto it = recorded.find(channel); it != recorded.end()) return std::max(1, it->second);
    int64_t product = 1;
    const int32_t axes = KXGetArrayInfoCount(channel);
    if (axes > 0 && axes <= 16) {
        std::vector<TKXArrayInfo> info(static_cast<size_t>(axes));
        if (KXGetArrayInfoList(channel, info.data()) == kxOK)
            for (const TKXArrayInfo& a : info) product *= std::clamp(a.dwSize, 1, 1 << 20);
    }
    // Axes of 4 and 100 give 400 values; a channel without axes gets 256.
    return std::max<int64_t>(product, 256);
}

void ReadChannel(int32_t channel, int64_t perSample) {
    // Whole samples that fit in kMaxValues, at most 64: 1 value per sample gives 64, 256 give 16,
    // and 5000 give 0. With 0 the read is still made, and the buffer keeps one element so that its
    // pointer is valid.
    const int32_t count = int32_t(std::clamp<int64_t>(kMaxValues / perSample, 0, 64));
    std::vector<double> values(size_t(std::max<int64_t>(1, count * perSample))), times(64 + 1);
    std::vector<char> text(values.size());
    const int64_t n = KXGetScaledSamplesCount(channel);
    // Reads at the start, at the last full window and far past any real end. With fewer than count
    // samples the second position is negative.
    for (int64_t at : {int64_t(0), n - count, int64_t(1) << 62}) KXGetScaledSamples(channel, at, count, values.data(), times.data());
    double scale = 0, offset = 0;
    KXGetChannelFactors(channel, &scale, &offset);

    int32_t reducedCount = 0;
    double duration = 0;
    KXGetReducedValuesCount(channel, &reducedCount, &duration);
    TKXReducedValue reduced[16];
    KXGetReducedValues(channel, 0, 16, reduced);
    // The last 16 records: a count of 40 starts at 24, a count below 16 starts at 0.
    KXGetReducedValues(channel, int32_t(std::max<int64_t>(0, int64_t(reducedCount) - 16)), 16, reduced);

    const int32_t texts = int32_t(std::clamp<int64_t>(KXGetTextValuesCount(channel), 0, count));
    KXGetTextValues(channel, 0, texts, text.data(), times.data());

    char buffer[300];
    KXGetHeaderEntryText(channel, buffer, sizeof buffer);
    const int32_t axes = KXGetArrayInfoCount(channel);
    if (axes > 0 && axes <= 16) {
        std::vector<TKXArrayInfo> info(static_cast<size_t>(axes));
        KXGetArrayInfoList(channel, info.data());
        // Tries the first, second and last index and the one past the end: size 5 gives 0, 1, 4
        // and 5. If the list call failed, the sizes are still zero from the vector's construction.
        for (int32_t a = 0; a < axes; ++a)
            for (int32_t v : {0, 1, info[size_t(a)].dwSize - 1, info[size_t(a)].dwSize})
                KXGetArrayIndexValue(channel, a, v, buffer, sizeof buffer);
    }
}

}  // namespace

void ReadEverything() {
    KXGetVersion();
    KXGetStoringType();
    const std::vector<TKXChannel> listed = Records(KXGetChannelListCount, KXGetChannelList);
    const std::vector<TKXChannel> textChannels = Records(KXGetTextChannelListCount, KXGetTextChannelList);
    const std::vector<TKXChannel> entries = Records(KXGetHeaderEntryCount, KXGetHeaderEntryList);
    std::map<int32_t, int32_t> recorded;
    int32_t highest = 8;
    for (const auto* list : {&listed, &textChannels, &entries}) {
        for (const TKXChannel& c : *list) {
            // emplace keeps the first entry, so an index found in several lists takes its size
            // from the earliest one.
            recorded.emplace(c.dwIndex, c.dwArraySize);
            highest = std::max(highest, c.dwIndex + 1);
        }
    }
    // A highest listed index of 20 reads -1 to 21; the cap stops at 256.
    for (int32_t c = -1; c <= std::min(highest, 4 * kMaxItems); ++c) ReadChannel(c, ValuesPerSample(c, recorded));

    char name[120], unit[40], description[220], buffer[300];
    int32_t index = 0, color = 0, arraySize = 0;
    for (int32_t p = -1; p <= std::min<int32_t>(int32_t(listed.size()), kMaxItems); ++p) {
        KXGetChannelListItem(p, &index, name, unit, description, &color, &arraySize, 100);
        KXGetChannelListItem(p, &index, name, unit, description, &color, &arraySize, 3);
    }

    const int32_t derived = std::min(KXGetReducedDataChannelCountF(), 4 * kMaxItems);
    std::vector<double> values(64), times(64);
    for (int32_t d = -1; d <= derived; ++d) {
        // The lookup by name waits for a successful name call, since name may otherwise hold
        // nothing written yet.
        if (KXGetReducedDataChannelNameF(d, name, sizeof name) == kxOK) KXGetReducedDataChannelIndexF(name);
        double xStart = 0, rate = 0;
        int32_t length = 0;
        KXGetRecudedDataChannelInfoF(d, unit, 16, description, 16, &xStart, &length, &rate);
        KXGetRecudedDataF(d, times.data(), values.data(), 0, 64);
        KXGetRecudedYDataF(d, values.data(), std::max(0, length - 8), 8);
    }

    const int32_t triggers = std::min(KXGetTriggerDataTriggerCountF(), 8);
    for (int32_t t = -1; t <= triggers; ++t) {
        KXGetTriggerDataTriggerTimeF(t);
        for (int32_t p = -1; p <= std::min<int32_t>(int32_t(listed.size()), 16); ++p) {
            // Names do not depend on the trigger, so one pass is enough.
            if (t == -1 && KXGetTriggerDataChannelNameF(p, name, sizeof name) == kxOK) KXGetTriggerDataChannelIndexF(name);
            double xStart = 0, length = 0, rate = 0;
            int32_t kind = 0;
            KXGetTriggerDataChannelInfoF(t, p, unit, 16, description, 16, &xStart, &length, &rate, &kind);
            const int64_t perSample =
                p >= 0 && size_t(p) < listed.size() ? std::max(1, listed[size_t(p)].dwArraySize) : 1;
            // At most 8 samples, the length of tt; 1000 values per sample allow 4.
            const int32_t count = int32_t(std::clamp<int64_t>(kMaxValues / perSample, 0, 8));
            std::vector<double> tv(size_t(std::max<int64_t>(1, count * perSample))), tt(8);
            KXGetTriggerDataF(t, p, tv.data(), tt.data(), 0.0, count);
            KXGetTriggerDataF(t, p, tv.data(), tt.data(), length - 1, count);
        }
    }

    const int32_t events = KXGetEventListCount();
    if (events > 0 && events <= 1000000) {
        std::vector<TKXEvent> list(static_cast<size_t>(events));
        KXGetEventList(list.data());
    }
    for (int32_t e = -1; e <= std::min(events, kMaxItems); ++e) {
        int32_t type = 0;
        double time = 0;
        KXGetEventListItem(e, &type, &time, buffer, sizeof buffer);
        KXGetEventTimeF(e);
        KXGetEventTextF(e, buffer, 5);
    }

    for (int32_t h = -1; h <= std::min<int32_t>(int32_t(entries.size()), kMaxItems); ++h) {
        KXGetHeaderEntryTextF(h, buffer, sizeof buffer);
        KXGetHeaderEntryNameF(h, buffer, sizeof buffer);
        KXGetHeaderEntryIDF(h, buffer, 4);
    }
}

}  // namespace kxdfuzz
