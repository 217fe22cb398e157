// Asynchronous channels whose values run out end on their own.

#include "KXSalvager.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <set>
#include <tuple>

#include "../common/KXBytes.h"
#include "../common/KXRaise.h"
#include "../container/KXContainerImage.h"
#include "../container/KXMultiStreamFile.h"
#include "../engine/KXBlockLayout.h"
#include "../engine/KXDecode.h"
#include "../engine/KXSamples.h"
#include "../setup/KXChannelQueries.h"

namespace kxd::repair {

// An asynchronous channel whose values run out before storing ends keeps
// its own end instead of ending storing for every channel: the block its
// values run out in keeps the samples whose value and time stamp are both
// whole (copied after the end of the values' stream, the header pointing
// there), every later block says it holds none. Only values go; the
// headers themselves cannot be done without (the blocks' reduced values of
// every channel lie beside them), so where one is missing, storing has to
// end at its block.
int64_t CSalvager::TrimAsynchronous(CKXRecording& probe, const std::vector<ChannelDescription>& channels) {
    int64_t headerEnd = std::numeric_limits<int64_t>::max();
    const CSampleReader reader(probe.Reader().Engine());
    for (const ChannelDescription& d : channels) {
        if (d.kind != ChannelType::Async && d.kind != ChannelType::Text) continue;
        const CKXChannel& c = probe.Channel(d.index);
        if (!c.Async) continue;
        std::vector<std::pair<int64_t, int64_t>>& lost = trimmed_[d.index];
        lost.clear();
        int64_t missing = -1;
        try {
            missing = reader.VisitAsyncBlocks(c, [&](const CSampleReader::AsyncBlockPlace& p) {
                const Walked* records = StreamNamed(p.records->Name());
                const Walked* data = StreamNamed(p.data->Name());
                // A header among bytes the repair added, or over another's
                // (a damaged layout), is left as it is.
                if (records == nullptr || data == nullptr || p.headerAt > records->Kept() - kAsyncHeaderBytes) return;
                const auto key = std::make_pair(std::string(records->entry.name), p.headerAt);
                const auto seen = judged_.find(key);
                if (seen != judged_.end()) {
                    if (seen->second) lost.push_back({p.start, p.start + p.span});
                    return;
                }
                if (p.count == 0) {
                    judged_[key] = false;
                    return;
                }
                // Whole: the values and the time stamps after them.
                // Whole: the values and the time stamps after them, none
                // of them in a hole.
                const int64_t length = data->Kept();
                const int64_t n = p.count;
                const bool fits = p.valuesAt >= 0 && p.valuesAt <= length && p.sampleBytes > 0 &&
                                  n <= (length - p.valuesAt) / p.sampleBytes;
                const int64_t stampsAt = fits ? p.valuesAt + n * p.sampleBytes : 0;
                const int64_t stamped = fits ? std::min<int64_t>(n, (length - stampsAt) / 4) : 0;  // stamps there
                if (stamped == n && !InHole(*data, p.valuesAt, stampsAt + 4 * n - p.valuesAt)) {
                    judged_[key] = false;
                    return;
                }
                auto& over = overwrites_[records->entry.name];
                const auto next = over.lower_bound(p.headerAt);
                if ((next != over.end() && next->first < p.headerAt + kAsyncHeaderBytes) ||
                    (next != over.begin() && std::prev(next)->first + kAsyncHeaderBytes > p.headerAt))
                    return;
                judged_[key] = true;
                ++trims_;
                lost.push_back({p.start, p.start + p.span});
                // The samples whose value and time stamp are both there. Only
                // a damaged file has many such blocks or samples: what is
                // looked at and kept stays bounded, so memory stays flat.
                std::vector<uint8_t>& tail = appended_[data->entry.name];
                std::vector<int64_t> kept;
                const int64_t room = (kAppendedBytes - int64_t(tail.size())) / (p.sampleBytes + 4);
                for (int64_t i = 0; i < std::min(stamped, kScannedSamples) && int64_t(kept.size()) < room; ++i)
                    if (!InHole(*data, p.valuesAt + i * p.sampleBytes, p.sampleBytes) && !InHole(*data, stampsAt + 4 * i, 4))
                        kept.push_back(i);
                // The whole header is put in place: its count, the bytes
                // between as they are, its values' position.
                std::vector<uint8_t> header = StreamBytes(*records, p.headerAt, kAsyncHeaderBytes);
                for (int i = 0; i < 4; ++i) header[size_t(i)] = uint8_t(uint32_t(kept.size()) >> (8 * i));
                over[p.headerAt] = header;
                if (kept.empty()) return;
                const int64_t position = length + int64_t(tail.size()) - p.dataBase;
                for (int64_t i : kept) {
                    const std::vector<uint8_t> value = StreamBytes(*data, p.valuesAt + i * p.sampleBytes, p.sampleBytes);
                    tail.insert(tail.end(), value.begin(), value.end());
                }
                for (int64_t i : kept) {
                    const std::vector<uint8_t> stamp = StreamBytes(*data, stampsAt + 4 * i, 4);
                    tail.insert(tail.end(), stamp.begin(), stamp.end());
                }
                for (int i = 0; i < 8; ++i) over[p.headerAt][size_t(16 + i)] = uint8_t(uint64_t(position) >> (8 * i));
            });
        } catch (const CSourceFailure&) {
            throw;  // the source failed, not the file
        } catch (const std::exception&) {
            continue;  // its layout cannot be read: the probe names it
        }
        if (missing >= 0) headerEnd = std::min(headerEnd, missing);
    }
    return headerEnd;
}

}  // namespace kxd::repair
