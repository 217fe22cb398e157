#pragma once
// The MAT export (.mat), for MATLAB, Octave and SciPy's loadmat. Layout, stable:
//   channels   1 x N struct array, one element per exported channel in export
//              order, fields name, unit, description (texts), values (n x 1, or
//              n x array size), time (n x 1, seconds)
//   file       struct with source (the recording's file name), sample_rate,
//              duration, start_time
// MAT 5 while the data fits its 2 GB limit per variable, MAT 7.3
// (HDF5 based) beyond it. matio writes a struct array in one piece, so the
// values of all exported channels are held in memory while it does; CSV and
// HDF5 stream. Not compressed: matio compresses ten times slower than the
// rest of the export runs. Written beside the target and renamed at the end.

#include <functional>
#include <vector>

#include "CsvExport.h"

namespace kxconv {

bool MatAvailable();

void ExportToMat(const TExportSettings& settings, const std::vector<TChannelListItem>& items,
                 const std::vector<TKXChannel>& records, const std::function<bool()>& pump = {},
                 KXDataReaderLib::IKXReader& reader = KXDataReaderLib::Library());

}  // namespace kxconv
