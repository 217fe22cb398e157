/*
 * Serves text channels by two paths: sampled text goes through CSampleReader, while a single value
 * is located through its SVINFO entry and copied from SVDATA2 as a terminated string.
 */
#include "KXText.h"

#include <algorithm>
#include <vector>

#include "../common/KXBytes.h"
#include "../common/KXCopyBounded.h"
#include "../common/KXFormat.h"
#include "../common/KXRaise.h"
#include "KXBlockLayout.h"
#include "KXSamples.h"

namespace kxd {

int64_t CTextReader::TextValuesCount(const CKXChannel& c) const {
    if (engine_.Kind() == Reduced) return 0;
    // Counts 1 without looking whether a value is stored.
    if (!c.Async && c.SingleValue) return 1;
    return CSampleReader(engine_).SampleCount(c);
}

void CTextReader::ReadTextValues(const CKXChannel& c, int64_t position, int32_t count, char* text, double* times) const {
    if (!c.Async && c.SingleValue) {
        // position and count play no part here; text must have room for ArraySize characters, the
        // last kept for the terminator.
        ReadTextSingleValue(c, text, ArraySize(c));
        times[0] = 0.0;
        return;
    }
    if (count <= 0) return;
    CSampleReader(engine_).ReadSamples(c, position, count, nullptr, times, text);
}

void CTextReader::ReadTextSingleValue(const CKXChannel& c, char* buffer, int64_t size) const {
    if (HasOwnStreams(c)) Raise(kxError, ChannelLabel(c) + ": a text kept in a stream of its own is not read");
    // Returns with the buffer untouched, so the caller must not count on a terminator.
    if (engine_.SVInfoStream() == nullptr || size < 1) return;
    const SVInfoEntry entry = *ReadSVInfo(engine_, c);
    CVirtualStream* data = engine_.SVDataStream();
    if (data == nullptr) Raise(kxError, ChannelLabel(c) + ": the file has no stream SVDATA2");
    // For a text the presence word is its byte length. With 12 stored and size 8, 7 bytes are read
    // and the terminator lands at index 7.
    const uint32_t length = std::min<uint64_t>(entry.presence, uint64_t(size - 1));
    ReadExactly(*data, entry.position, buffer, length);
    buffer[length] = '\0';
}

void CTextReader::SingleValueText(const CKXChannel& c, char* buffer, int32_t size) const {
    if (HasOwnStreams(c))
        Raise(kxError, ChannelLabel(c) + ": a header entry kept in a stream of its own has no text");
    if (size < 1) return;
    if (c.IsText) {
        ReadTextSingleValue(c, buffer, size);
        return;
    }
    // Only the first value of an array is shown.
    CopyBounded(buffer, FormatFixed(CSampleReader(engine_).FirstSingleValue(c), 6), size_t(std::min(size, 255)));
}

}  // namespace kxd
