#pragma once
// The curve of one channel for a plot of a given width: a min/max envelope,
// one point (a minimum and a maximum) per pixel column at most, taken from
// the stored block statistics where the recording has them (a long
// recording previews without reading its samples), else from the samples.
// Storing-interval gaps stay gaps.

#include <cstdint>
#include <string>
#include <vector>

#include "KXReaderBinding.h"

namespace kxconv {

struct TPreviewPoint {
    int column = 0;  // 0 .. width - 1
    double minimum = 0, maximum = 0;
    bool gapBefore = false;  // not joined to the point before: storing stopped between them
};

struct TPreview {
    double start = 0, end = 0;  // seconds, the plot's x range
    double low = 0, high = 0;   // the values' range
    std::vector<TPreviewPoint> points;
    bool fromBlocks = false;  // built from block statistics rather than samples
    // An asynchronous channel: its samples as points at their times, nothing
    // drawn between them (its block statistics fill blocks without samples).
    bool separatePoints = false;
};

// At most this many samples are read for a channel without block
// statistics; beyond it evenly spaced runs of samples stand for the rest.
constexpr int64_t kPreviewSamples = 1 << 21;

// listPosition (the channel's place in the channel list), where given, tells
// an asynchronous channel.
// A channel of at most sampleBudget samples is drawn from all of them (the
// exact envelope: each column's minimum and maximum over exactly its
// samples); a longer one from the core's exact envelope, whole blocks
// standing for their samples where their statistics agree with them, and
// from its block statistics (a block's extremes in every column it reaches)
// where the reader has no envelope.
TPreview ComputePreview(KXDataReaderLib::IKXReader& reader, const TKXChannel& channel, int width,
                        int32_t listPosition = -1, int64_t sampleBudget = kPreviewSamples);

}  // namespace kxconv
