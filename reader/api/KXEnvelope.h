#pragma once
// The exact envelope of a channel over a time range, as a plot of n pixel
// columns draws it: per column the minimum, the maximum and the number of
// samples whose time lies in the column's half-open span, and the times of
// its first and last sample. Where a column covers whole stored blocks whose
// statistics agree with their samples, their stored minima and maxima stand
// for them, so a long range reads its blocks and only the samples at the
// columns' edges; a column of few samples reads them all.

#include <cstdint>
#include <exception>
#include <functional>
#include <vector>

#include "KXRecording.h"

namespace kxd {

struct EnvelopeColumn {
    double tFirst, tLast;  // of its first and last sample; NaN when empty
    double min, max;       // NaN when empty (or every value is NaN)
    int64_t count;         // samples in it; blocks for a recording of blocks only
};

// Column j spans [t0 + (t1 - t0) * j / n, t0 + (t1 - t0) * (j + 1) / n).
// element: which value of an array channel's samples. A recording of block
// statistics only (reduced storing) gives per column the blocks starting in
// it: their extremes, their number and their start times. Throws
// std::invalid_argument for a text channel, an element outside the array,
// n below 1 or t1 not above t0; CKXFailure where the data cannot be read.
// cancelled, where given, is asked before each column: answering true ends
// the work with EnvelopeCancelled (a viewer no longer showing the range).
struct EnvelopeCancelled : std::exception {
    const char* what() const noexcept override { return "the envelope was no longer wanted"; }
};
std::vector<EnvelopeColumn> Envelope(CKXRecording& recording, int32_t index, double t0, double t1, int32_t n,
                                     int32_t element = 0, const std::function<bool()>& cancelled = {});
// The envelopes of several channels over the same columns, each as Envelope
// gives it, computed side by side: where the channels' blocks and samples
// are interleaved in the file, each part of it is read once for all of them.
std::vector<std::vector<EnvelopeColumn>> Envelopes(CKXRecording& recording, const std::vector<int32_t>& indices,
                                                   double t0, double t1, int32_t n, int32_t element = 0,
                                                   const std::function<bool()>& cancelled = {});
// Columns [j0, j1) of those envelopes, the others empty: the same columns
// Envelopes gives, so parts computed apart (on other recordings of the same
// file, in other threads) make up the whole, each reading only its part of
// the file. Throws std::invalid_argument where 0 <= j0 <= j1 <= n fails.
std::vector<std::vector<EnvelopeColumn>> EnvelopeColumns(CKXRecording& recording, const std::vector<int32_t>& indices,
                                                         double t0, double t1, int32_t n, int32_t j0, int32_t j1,
                                                         int32_t element = 0, const std::function<bool()>& cancelled = {});

}  // namespace kxd
