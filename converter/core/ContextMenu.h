#pragma once
// "Register Context Menu": the two entries that convert a data file from the
// desktop's file manager ("Convert to .csv file", "Convert to .csv file (open
// after)"), each starting the program with -Source:<file> -Export.
//
// On Windows: the Explorer verbs ConvertCSV and ConvertCSVOpen below the
// file type's key under HKEY_CURRENT_USER\Software\Classes. On Linux: a MIME
// type for *.kxd and two desktop entries under the user's XDG data directory.
// Registering again writes the same entries again.

#include <string>

namespace kxconv {

// Throws std::runtime_error naming what could not be written.
void RegisterContextMenu(const std::string& programPath);

// The data directory the entries go to ($XDG_DATA_HOME or ~/.local/share).
std::string DataHome();

}  // namespace kxconv
