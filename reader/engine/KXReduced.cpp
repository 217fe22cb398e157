#include "KXReduced.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "../common/KXBytes.h"
#include "../common/KXRaise.h"
#include "KXBlockLayout.h"
#include "KXSamples.h"

namespace kxd {

namespace {

// Bytes of records read in one piece.
constexpr int64_t kRecordWindow = int64_t(1) << 20;

}  // namespace

namespace {

constexpr const char* kSuffixes[] = {"_Max", "_Min", "_Ave", "_RMS"};

// The level asked for, checked: a level finer than the channel's first
// holds no records of it.
int32_t Level(const CKXChannel& c, int32_t asked) {
    const int32_t first = CReducedReader::FirstLevel(c);
    if (asked == CReducedReader::kChannelLevel) return first;
    if (asked < first || asked >= kLevels)
        Raise(kxError, ChannelLabel(c) + ": reduced values are stored at levels " + std::to_string(first) + " to " +
                           std::to_string(kLevels - 1) + ", not " + std::to_string(asked));
    return asked;
}

}  // namespace

void ToPhysicalRms(const CKXChannel& c, TKXReducedValue* records, int64_t count) {
    if (c.HasOrigScale) return;  // already rescaled to the channel's units
    const double b = ScaledValue(c, 0.0);
    const double a = ScaledValue(c, 1.0) - b;
    for (int64_t i = 0; i < count; ++i) {
        TKXReducedValue& r = records[i];
        const double square = a * a * r.dRMS * r.dRMS + 2 * b * r.dAve - b * b;
        r.dRMS = std::sqrt(std::max(0.0, square));  // rounding may dip below 0
    }
}

int32_t CReducedReader::FirstLevel(const CKXChannel& c) {
    const int32_t level = c.StoredFirstAsyncIBLevel;
    if (level < 0 || level >= kLevels)
        Raise(kxError, ChannelLabel(c) + ": StoredFirstAsyncIBLevel " + std::to_string(level) + " outside 0..5");
    return level;
}

void CReducedReader::ReducedCount(const CKXChannel& c, ReducedCountResult& result, int32_t askedLevel) const {
    const int32_t level = Level(c, askedLevel);
    const int64_t span = engine_.LevelSpan(level);
    result.count = 0;
    result.blockDuration = double(span) / setup_.SampleRate;
    if (c.SingleValue || ArraySize(c) != 1) return;
    if (span <= 0) Raise(kxError, "IB level " + std::to_string(level) + " spans " + std::to_string(span) + " samples");
    if (engine_.Kind() == Mixed) {
        CVirtualStream* ib = engine_.IBStream(level);
        if (ib == nullptr) Raise(kxError, ChannelLabel(c) + ": the file has no stream IBDATA" + std::to_string(level));
        if (!setup_.OnlineInfo || setup_.OnlineInfo->IBOffset[size_t(level)] <= 0)
            Raise(kxError, "setup: no IB block length for level " + std::to_string(level));
        result.count = int32_t(CDataLoadEngine::StreamLength(*ib) / setup_.OnlineInfo->IBOffset[size_t(level)]);
        return;
    }
    // An interval whose stop lies before its start holds no blocks (a damaged
    // event stream); the sum saturates instead of wrapping to a negative count.
    int64_t count = 0;
    for (const StoringInterval& iv : engine_.Intervals())
        if (iv.stopSample >= iv.startSample) count += (iv.stopSample - iv.startSample - 1) / span + 1;
    result.count = int32_t(std::min<int64_t>(count, std::numeric_limits<int32_t>::max()));
}

void CReducedReader::ReadReduced(const CKXChannel& c, int64_t position, int64_t count, TKXReducedValue* records,
                                 Statistic statistic, double* values, double* times, int32_t askedLevel) const {
    if (count <= 0) return;
    const int32_t level = Level(c, askedLevel);
    const int64_t span = engine_.LevelSpan(level);
    const int64_t blockSize = setup_.BlockSize;
    if (span <= 0) Raise(kxError, "IB level " + std::to_string(level) + " spans " + std::to_string(span) + " samples");
    if (blockSize <= 0) Raise(kxError, "setup: BlockSize " + std::to_string(blockSize) + " holds no samples");
    const bool asDouble = ReducedAsDouble(c);
    const int64_t recordSize = asDouble ? 32 : 16;

    const IBRecords place = IBRecordsOf(engine_, c, level, recordSize + (c.Async ? kAsyncHeaderBytes : 0));
    CVirtualStream* stream = place.stream;
    const int64_t base = place.base;
    const int64_t stride = place.stride;
    if (stream == nullptr) Raise(kxError, ChannelLabel(c) + ": the file has no reduced stream for level " + std::to_string(level));
    if (stride <= 0) Raise(kxError, ChannelLabel(c) + ": reduced records " + std::to_string(stride) + " bytes apart");
    const int64_t length = CDataLoadEngine::StreamLength(*stream);
    const double rate = setup_.SampleRate;
    const CLinearScale scaled = ScaleOf(c);

    // The records of consecutive blocks lie a stride apart: a run of them is
    // read in one piece of at most kRecordWindow bytes and decoded from
    // there, not a read a record. A stream that holds every channel's record
    // of a block side by side is read in whole rows (where a row is no
    // longer than a piece), which the engine keeps for the other channels'
    // records of the same blocks. Where a piece
    // cannot be read, records are read one by one again, so a failure names
    // the record it stops at.
    const bool rows = !HasOwnStreams(c) && base >= 0 && base <= stride - recordSize && stride <= kRecordWindow;
    bool oneByOne = false;
    uint8_t single[32];
    // Writes the record of IB block b (remaining: records the call still
    // wants, b's included), or nothing when the block is not in the stream
    // (a position that does not exist).
    auto deliver = [&](int64_t b, double time, int64_t remaining) {
        const int64_t at = base + b * stride;
        if (b < 0 || at < 0 || at > length - recordSize) return false;
        const uint8_t* raw = single;
        if (const uint8_t* held = oneByOne ? nullptr : engine_.RecordBytes(stream, at, recordSize)) {
            raw = held;
        } else if (!oneByOne && remaining > 1) {
            const int64_t records = std::min<int64_t>(remaining, std::max<int64_t>(1, kRecordWindow / stride));
            const int64_t from = rows ? b * stride : at;
            const int64_t want = std::min(length - from, rows ? records * stride : (records - 1) * stride + recordSize);
            try {
                // A window that does not read on from the last (an envelope's
                // columns read a few rows at each edge) is read on its own:
                // through the file's pieces it would bring in their whole
                // windows, which the next jump does not use.
                const bool alone = !engine_.ReadsOn(stream, from);
                const uint8_t* window = engine_.ReadRecordWindow(
                    stream, from, want, [&](uint8_t* into) { ReadExactly(*stream, from, into, want, alone); });
                raw = window + (at - from);
            } catch (const CKXFailure&) {
                oneByOne = true;
                ReadExactly(*stream, at, single, recordSize);
            }
        } else {
            ReadExactly(*stream, at, single, recordSize);
        }
        const double minimum = asDouble ? LoadF64(raw) : LoadF32(raw);
        const double maximum = asDouble ? LoadF64(raw + 8) : LoadF32(raw + 4);
        const double average = asDouble ? LoadF64(raw + 16) : LoadF32(raw + 8);
        double rms = asDouble ? LoadF64(raw + 24) : LoadF32(raw + 12);
        if (c.HasOrigScale) rms = rms / c.OrigScale * c.Scale;
        if (records != nullptr) {
            TKXReducedValue& r = *records++;
            r.dTimeStamp = time;
            r.dAve = scaled(average);
            r.dMin = scaled(minimum);
            r.dMax = scaled(maximum);
            r.dRMS = rms;
        } else {
            switch (statistic) {
            case Statistic::Maximum: *values++ = scaled(maximum); break;
            case Statistic::Minimum: *values++ = scaled(minimum); break;
            case Statistic::Average: *values++ = scaled(average); break;
            case Statistic::RMS: *values++ = rms; break;
            }
            if (times != nullptr) *times++ = time;
        }
        return true;
    };

    if (engine_.Kind() == Mixed) {
        for (int64_t p = position; p < position + count; ++p)
            if (!deliver(p, double(p * span) / rate, position + count - p)) break;
        return;
    }
    int64_t p = 0;
    const int64_t end = position + count;
    for (const StoringInterval& iv : engine_.Intervals()) {
        if (p >= end) break;
        const int64_t d = iv.firstStoredBlock * blockSize;
        const int64_t first = d / span;
        const int64_t last = (d + iv.stopSample - iv.startSample - 1) / span;
        const int64_t blocks = std::max<int64_t>(0, last - first + 1);
        // Intervals wholly before the position are passed over at once.
        if (p + blocks <= position) {
            p += blocks;
            continue;
        }
        int64_t b = first + std::max<int64_t>(0, position - p);
        p = std::max(p, position);
        const int64_t timeBase = (int64_t(iv.startBlock) - iv.firstStoredBlock) * blockSize;
        for (; b <= last && p < end; ++b, ++p)
            if (!deliver(b, double(timeBase + b * span) / rate, std::min(end - p, last - b + 1))) return;
    }
}

int32_t ReducedChannelCount(const CKXXMLHelper& model) { return int32_t(4 * model.ChannelRecords().size()); }

const TKXChannel* ReducedChannelEntry(const CKXXMLHelper& model, int32_t derivedIndex) {
    if (derivedIndex < 0 || size_t(derivedIndex / 4) >= model.ChannelRecords().size()) return nullptr;
    return &model.ChannelRecords()[size_t(derivedIndex / 4)];
}

std::string ReducedChannelName(const CKXXMLHelper& model, int32_t derivedIndex) {
    return std::string(ReducedChannelEntry(model, derivedIndex)->lpName) + kSuffixes[derivedIndex % 4];
}

int32_t ReducedChannelIndex(const CKXXMLHelper& model, const char* name) {
    // A derived name is an entry name and a four-character suffix.
    const std::string text(name);
    if (text.size() < 4 || text.size() > 255) return -1;
    for (int k = 0; k < 4; ++k) {
        if (text.compare(text.size() - 4, 4, kSuffixes[k]) != 0) continue;
        const int32_t entry = model.FirstListPositionOfName(text.substr(0, text.size() - 4));
        return entry < 0 ? -1 : 4 * entry + k;
    }
    return -1;
}

}  // namespace kxd
