#pragma once
// MAT 7.3, written value chunk by value chunk into the HDF5 file behind a
// MATLAB header, so memory stays flat at any size. Built where both matio
// and HDF5 are.

#include <vector>

#include "CsvExport.h"
#include "ExportChannels.h"

namespace kxconv {

#if defined(KXD_HAVE_MATIO) && defined(KXD_HAVE_HDF5)
// The layout MAT writes, as a struct array channels and a struct file.
void WriteMat73(const TExportSettings& settings, std::vector<TExportChannel>& channels, const TExportPump& pump);
#endif

}  // namespace kxconv
