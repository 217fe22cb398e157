#pragma once
// Channels on one time base: what a user of MATLAB, Octave or pandas asks
// for to put channels of different rates (or asynchronous ones) side by
// side. One implementation for every binding, so that each gives the same
// numbers, bit for bit.
//
// The rows are from + k / rate for k = 0, 1, ... while the time lies before
// `to`. A row's value of a channel comes from that channel's samples in the
// storing interval that holds the row's time:
//   previous  the last sample at or before the time;
//   linear    the straight line between the last sample at or before the
//             time and the first after it (the sample itself at its time);
//   nearest   the nearer of those two (the earlier one on a tie), the last
//             one after the channel's final sample of the interval.
// NaN where the channel has no sample yet in that interval (and for linear
// where it has none after the time), and for every channel where the time
// lies in no storing interval (a gap between intervals). Samples of another
// interval never fill a row.

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace kxd {

class CKXRecording;

enum class Resampling { Previous, Linear, Nearest };
// "previous", "linear" or "nearest"; throws std::invalid_argument otherwise.
Resampling ResamplingNamed(const std::string& name);

struct TimeBaseTable {
    std::vector<double> times;
    // A channel's name, or name[k] for each value of an array channel.
    std::vector<std::string> columns;
    // Column after column: values[c * times.size() + row], as MATLAB keeps a
    // matrix and numpy's Fortran order reads it.
    std::vector<double> values;
};

// from and to in seconds; NaN for the first interval's start and the last
// one's stop. Throws std::invalid_argument for a rate that is not a positive
// number, for a text channel, and for more than 2^31 rows (a rate or a range
// that cannot be meant); CKXFailure as a read of the samples does.
// Rows firstRow .. firstRow + rowCount - 1 of it (every row for a negative
// rowCount), so a long time base can be written a piece at a time; only the
// samples those rows need are read.
TimeBaseTable OnTimeBase(CKXRecording& recording, const std::vector<int32_t>& channels, double rate, Resampling method,
                         double from, double to, int64_t firstRow = 0, int64_t rowCount = -1);
// The rows of the time base; throws as OnTimeBase does.
int64_t TimeBaseRows(CKXRecording& recording, double rate, double from, double to);

}  // namespace kxd
