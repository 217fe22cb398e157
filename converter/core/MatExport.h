#pragma once
// The MAT export (.mat), for MATLAB, Octave and SciPy's loadmat. Layout, stable:
//   channels   1 x N struct array, one element per exported channel in export
//              order, fields name, unit, description (texts), values (n x 1, or
//              n x array size), time (n x 1, seconds)
//   file       struct with source (the recording's file name), sample_rate,
//              duration, start_time
// MAT 5, which MATLAB, Octave and SciPy read, wherever it holds the channels
// (2 GiB a variable), written as it is read (flat memory); beyond that, or
// with matVersion73, MAT 7.3 written chunk by chunk through HDF5. With
// matVersion5 what MAT 5 cannot hold is refused (EUserMistake). Not
// compressed. Written beside the target and renamed at the end.

#include <functional>
#include <vector>

#include "CsvExport.h"
#include "ExportChannels.h"

namespace kxconv {

bool MatAvailable();
// MAT 7.3 needs HDF5 and matio, which a build may lack (the Windows one).
bool Mat73Available();
// Throws ENotBuilt for a format (or MAT version) this build cannot write.
void RefuseUnbuiltFormat(TExportFormat format, bool matVersion73);

void ExportToMat(const TExportSettings& settings, const std::vector<TChannelListItem>& items,
                 const std::vector<TKXChannel>& records, const TExportPump& pump = {},
                 KXDataReaderLib::IKXReader& reader = KXDataReaderLib::Library());

}  // namespace kxconv
