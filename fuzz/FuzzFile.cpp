// A whole recording from anywhere: open it from memory through the reader
// behind the exports, read everything every export can give, export the
// setup, close.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "KXDataReaderLib.h"
#include "ReadEverything.h"
#include "api/KXGlobalReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool initialised = KXInit() == 0;
    if (!initialised) return 0;
    TKXFileInfo info;
    try {
        kxd::GlobalReader()->OpenDataFile(kxd::CReadOnlyFile::FromMemory(std::vector<uint8_t>(data, data + size)), &info);
    } catch (const kxd::CKXFailure&) {
        // What KXOpenDataFile would return; the reader keeps what it reached.
    }
    kxdfuzz::ReadEverything();
    KXExportHeader("/dev/null");
    KXCloseDataFile();
    return 0;
}
