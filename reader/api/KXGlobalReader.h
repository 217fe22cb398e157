#pragma once
// The reader behind the exports, for programs that link the library's core
// statically and need more than the exports give (opening a recording held
// in memory). The shared library does not export it.

#include "KXDataReader.h"

namespace kxd {

// Null before KXInit and after KXDeInit.
CKXDataReader* GlobalReader();

}  // namespace kxd
