#pragma once
// The tools' JSON leaves, as the repair report writes them too.

#include "KXJson.h"

namespace kxdinfo {

using kxd::Json;
using kxd::Quoted;

}  // namespace kxdinfo
