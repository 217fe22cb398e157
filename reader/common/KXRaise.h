#pragma once
// The one way the library fails: a KXStatus thrown as an exception and turned
// back into a return value at the export boundary.

#include "../api/KXDataReaderLib.h"

namespace kxd {

// Out of line so a debugger can break on every failure in one place.
[[noreturn]] void Raise(KXStatus status);

}  // namespace kxd
