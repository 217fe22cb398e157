#pragma once
// The HDF5 export (.h5). Layout, stable:
//   /                   attributes source (the recording's file name), sample_rate,
//                       duration, start_time
//   /channels/NNN       one group per exported channel in export order (000, 001, ...;
//                       channel names may hold characters group names cannot), with
//                       attributes name, unit, description (UTF-8), kind (sync, async,
//                       single), rate (samples per second) and the datasets
//     values            float64, (n,) or (n, array size)
//     time              float64, (n,): seconds from the start of the acquisition
//   /events             compound (type int32, time float64, text UTF-8 string)
// Datasets are chunked (65,536 values), byte-shuffled and deflate-compressed
// (level 1: as fast to write as the CSV, and a fraction of its size). Written in chunks
// into a temporary file beside the target, renamed at the end; a failure
// leaves no file and an existing target untouched.

#include <functional>
#include <vector>

#include "CsvExport.h"

namespace kxconv {

// Whether this converter was built with HDF5.
bool Hdf5Available();
// Before the first use of the HDF5 library: after a failed write (a full
// disk) HDF5 1.10 keeps a file it cannot close and crashes on it in its
// clean-up at exit, so the process leaves that clean-up to the system.
void Hdf5Prepare();

// settings.fileName is used as it is; the separators play no part. pump as
// for the CSV export.
void ExportToHdf5(const TExportSettings& settings, const std::vector<TChannelListItem>& items,
                  const std::vector<TKXChannel>& records, const TExportPump& pump = {},
                  KXDataReaderLib::IKXReader& reader = KXDataReaderLib::Library());

}  // namespace kxconv
