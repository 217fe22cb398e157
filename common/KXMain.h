#pragma once
// The entry of a command-line program: its arguments as UTF-8 on every
// system. On Windows the program starts from wmain, so a file name reaches
// it whole whatever the console's code page, and the console shows UTF-8
// output while the program runs.
//
//   int Main(const std::vector<std::string>& args);  // args[0]: the program
//   KXD_PROGRAM_MAIN(Main)

#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>

#include <cstdlib>

#include "KXPath.h"

namespace kxd {

inline std::vector<std::string> Utf8Arguments(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(Utf8Name(argv[i]));
    return args;
}

inline void UseUtf8Console() {
    static UINT before = 0;
    before = ::GetConsoleOutputCP();
    if (before == 0 || before == CP_UTF8 || !::SetConsoleOutputCP(CP_UTF8)) return;
    // The console outlives the program: it gets its code page back.
    std::atexit([] { ::SetConsoleOutputCP(before); });
}

}  // namespace kxd

#define KXD_PROGRAM_MAIN(entry)                                \
    int wmain(int argc, wchar_t** argv) {                      \
        kxd::UseUtf8Console();                                 \
        return entry(kxd::Utf8Arguments(argc, argv));          \
    }
#else
#define KXD_PROGRAM_MAIN(entry) \
    int main(int argc, char** argv) { return entry(std::vector<std::string>(argv, argv + argc)); }
#endif
