// kxdconvert: kxdconverter's command line without the window, for machines
// without a display or Qt (servers, Windows consoles). The same switches,
// batches, messages and exit statuses; an export needs no -Export.

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "Conversion.h"
#include "KXMain.h"

namespace {

int Main(const std::vector<std::string>& argv) {
    // This program only converts: -Export may be given, it is never needed.
    std::vector<std::string> args(argv.begin() + 1, argv.end());
    if (!kxconv::FindSwitch(args, "Export")) args.push_back("-Export");
    const char* self = argv.empty() ? "kxdconvert" : argv[0].c_str();
    if (const std::optional<int> status = kxconv::RunProgramCommand(args, self, "kxdconvert", KXD_VERSION))
        return *status;
    try {
        kxconv::TConversion conversion(KXDataReaderLib::Library(), "kxdconvert");
        return conversion.Run(args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kxdconvert: %s\n", e.what());
        return 1;
    }
}

}  // namespace

KXD_PROGRAM_MAIN(Main)
