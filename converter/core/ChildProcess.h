#pragma once
// Runs a program and waits for it, keeping what it wrote to standard error.
// Arguments reach it as the same bytes (file names need not be UTF-8); on
// Windows they are UTF-8 and reach it as UTF-16.

#include <string>
#include <vector>

namespace kxconv {

struct TChildResult {
    bool started = false;
    int exitStatus = -1;   // when it ended by itself
    int signal = 0;        // the signal that ended it, if one did
    std::string errors;    // its standard error
};

TChildResult RunChild(const std::string& program, const std::vector<std::string>& args);

// This program's own executable, to start copies of it.
std::string OwnExecutable(const char* argv0);

}  // namespace kxconv
