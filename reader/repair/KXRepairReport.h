#pragma once
// What a salvage recovers, in words and as JSON, as every tool says it:
// kxdrecover prints it, kxdinfo names it for a damaged recording, the
// converter lists it.

#include <string>

#include "KXSalvage.h"

namespace kxd {

// Lines of the report (texts as UTF-8).
std::string SalvageText(const kxd::SalvageReport& report);
// One JSON object.
std::string SalvageJson(const kxd::SalvageReport& report);
// "N of M samples, lost ..." in one line.
std::string SalvageSummary(const kxd::SalvageReport& report);

}  // namespace kxd
