#pragma once
// The binding unit KXDataReaderLib: the converter's view of the reader
// library. The records and the nine calls come from the library's public
// header (linked at load time); this adds the status as an enumeration, the
// exception that a failed call raises, and the Unicode open.

#include <cstdint>
#include <stdexcept>
#include <string>

#include "KXDataReaderLib.h"

namespace KXDataReaderLib {

enum class TKXStatus : int32_t {
    kxOK = 0,
    kxError = 1,
    kxCannotOpenFile = 2,
    kxFileAlreadyInUse = 3,
    kxFileCorrupt = 4,
    kxNoMemAlloc = 5,
};

// The enumerator's name ("kxFileCorrupt"), or empty for a value outside it.
std::string StatusName(int32_t status);

// A failed library call; its message is the status name.
class EKXError : public std::runtime_error {
public:
    explicit EKXError(int32_t status) : std::runtime_error(StatusName(status)), status_(status) {}
    int32_t Status() const { return status_; }

private:
    int32_t status_;
};

// Raises EKXError for a nonzero status.
inline void Check(int32_t status) {
    if (status != 0) throw EKXError(status);
}

// Converts a Unicode file name to the narrow encoding the library takes:
// UTF-8 here; on Windows the ANSI code page, whose missing characters the
// conversion replaces.
std::string NarrowFileName(const std::u16string& fileName);

// KXOpenDataFile with a Unicode file name.
int32_t OpenDataFileW(const std::u16string& fileName, TKXFileInfo& info);

}  // namespace KXDataReaderLib
