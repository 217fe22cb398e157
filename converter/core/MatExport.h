#pragma once
// The MAT export (.mat), for MATLAB, Octave and SciPy's loadmat. Layout, stable:
//   channels   1 x N struct array, one element per exported channel in export
//              order, fields name, unit, description (texts), values (n x 1, or
//              n x array size), time (n x 1, seconds)
//   file       struct with source (the recording's file name), sample_rate,
//              duration, start_time
// Up to 64 MiB of values, MAT 5: matio writes a struct array in one piece,
// so these are held in memory while it does. Beyond that, or with
// matVersion73, MAT 7.3 written chunk by chunk through HDF5 (flat memory;
// without HDF5 in the build, matio writes 7.3 in one piece too). Not
// compressed: matio compresses ten times slower than the export runs.
// Written beside the target and renamed at the end.

#include <functional>
#include <vector>

#include "CsvExport.h"

namespace kxconv {

bool MatAvailable();

void ExportToMat(const TExportSettings& settings, const std::vector<TChannelListItem>& items,
                 const std::vector<TKXChannel>& records, const TExportPump& pump = {},
                 KXDataReaderLib::IKXReader& reader = KXDataReaderLib::Library());

}  // namespace kxconv
