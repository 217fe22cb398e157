// A damaged recording from anywhere through the salvage: the tolerant open,
// the repaired image read byte by byte as kxdrecover writes it, everything
// the repair gives through the facade, and a salvage of the repair itself.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "api/KXEnvelope.h"
#include "api/KXRecording.h"
#include "repair/KXSalvage.h"

namespace {

void ReadAll(kxd::CKXRecording& r) {
    std::vector<kxd::ChannelDescription> channels;
    try {
        channels = r.Channels();
        for (const kxd::ChannelDescription& d : r.TextChannels()) channels.push_back(d);
        r.Events(true);
        r.HeaderEntries(true);
    } catch (const std::exception&) {
        return;
    }
    std::vector<double> values, times;
    for (const kxd::ChannelDescription& d : channels) {
        try {
            // A bounded read: the salvage promises reads of what it keeps.
            const int64_t n = std::min<int64_t>(r.SampleCount(d.index), 1 << 16);
            if (d.kind == kxd::ChannelType::Text) {
                r.Texts(d.index, 0, n);
                continue;
            }
            values.resize(size_t(n) * size_t(std::max(1, d.arraySize)));
            times.resize(size_t(n));
            if (n > 0) r.ReadSamples(d.index, 0, n, values.data(), times.data());
            // What a viewer draws of it: the whole, and a narrow window (the
            // statistics checked against the samples, blocks standing for them).
            // Bounded as the reads are: a channel whose statistics are not
            // trusted is read sample by sample.
            if (n > 0 && r.SampleCount(d.index) <= int64_t(1) << 20) {
                const double first = times.front(), last = times[size_t(n) - 1];
                kxd::Envelope(r, d.index, first, std::max(last, first) + 1, 64);
                kxd::Envelope(r, d.index, first, first + (last - first) / 1000 + 1e-3, 7);
            }
        } catch (const std::exception&) {
        }
    }
    // The synchronous channels side by side, as a viewer draws several, the
    // whole and a part of the columns (a helper thread's share). Bounded as
    // above.
    std::vector<int32_t> side;
    double first = 0, last = 0;
    for (const kxd::ChannelDescription& d : channels) {
        try {
            const int64_t n = r.SampleCount(d.index);
            if (d.kind != kxd::ChannelType::Sync || n == 0 || n > int64_t(1) << 20) continue;
            double value = 0, start = 0, end = 0;
            r.ReadSamples(d.index, 0, 1, &value, &start);
            r.ReadSamples(d.index, n - 1, 1, &value, &end);
            first = side.empty() ? start : std::min(first, start);
            last = side.empty() ? end : std::max(last, end);
            side.push_back(d.index);
        } catch (const std::exception&) {
        }
    }
    if (side.size() < 2) return;
    try {
        kxd::Envelopes(r, side, first, last + 1, 64);
    } catch (const std::exception&) {
    }
    try {
        kxd::EnvelopeColumns(r, side, first, first + (last - first) / 100 + 1e-3, 40, 13, 29);
    } catch (const std::exception&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kxd::SalvageReport report;
    std::unique_ptr<kxd::CReadOnlyFile> image;
    try {
        image = kxd::Salvage(kxd::CReadOnlyFile::FromMemory(std::vector<uint8_t>(data, data + size)), report);
    } catch (const std::exception&) {
        return 0;
    }
    if (!image) return 0;
    // What kxdrecover writes, and what a second salvage makes of it.
    std::vector<uint8_t> written(size_t(std::min<int64_t>(image->Size(), int64_t(64) << 20)));
    if (image->ReadAt(0, written.data(), written.size()) != written.size()) __builtin_trap();
    try {
        kxd::CKXRecording repaired;
        repaired.Open(std::move(image));
        ReadAll(repaired);
    } catch (const std::exception&) {
    }
    if (written.size() < (size_t(64) << 20)) {
        kxd::SalvageReport again;
        try {
            kxd::Salvage(kxd::CReadOnlyFile::FromMemory(written), again);
        } catch (const std::exception&) {
        }
    }
    return 0;
}
