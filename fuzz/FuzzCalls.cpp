// A sequence of calls from anywhere, on recordings of every storing kind, a
// damaged one and one that does not open: each answer must be what a fresh
// reader gives to that call alone. A disagreement aborts with the sequence.

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "CallSequence.h"
#include "Catalogue.h"
#include "KXDataReaderLib.h"
#include "api/KXGlobalReader.h"

namespace {

std::vector<std::vector<uint8_t>> Recordings() {
    std::vector<std::vector<uint8_t>> files;
    const std::vector<kxdtest::CatalogueRecording> healthy = kxdtest::HealthyRecordings();
    for (size_t i = 0; i < 3; ++i) files.push_back(kxdtest::BuildDataRecording(healthy[i].rec).bytes);
    kxdtest::ContainerImage spoiled = kxdtest::BuildDataRecording(healthy[0].rec);
    kxdtest::PatchI32(spoiled.bytes, spoiled.PagePosition("DBDATA", 3) + 4, 77);
    files.push_back(spoiled.bytes);
    kxdtest::DataRecording odd = healthy[1].rec;
    kxdtest::EventSpec unknown;
    unknown.type = 77;
    odd.extraEvents.push_back(unknown);
    files.push_back(kxdtest::BuildDataRecording(odd).bytes);
    return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<std::vector<uint8_t>> files = Recordings();
    const kxdfuzz::Opener open = [](int32_t index) -> int32_t {
        TKXFileInfo info;
        try {
            return kxd::GlobalReader()->OpenDataFile(kxd::CReadOnlyFile::FromMemory(files[size_t(index)]), &info);
        } catch (const kxd::CKXFailure& failure) {
            return failure.Status();
        }
    };
    std::vector<kxdfuzz::Call> steps = kxdfuzz::DecodeCalls(data, size, int32_t(files.size()), 24);
    if (steps.empty()) return 0;
    // Every sequence starts on a recording; a later Open may change it.
    steps.insert(steps.begin(), kxdfuzz::Call{kxdfuzz::Call::Open, int32_t(data[0] % files.size())});
    kxdfuzz::CFreshModel model(open);
    const std::string failure = model.Check(steps);
    if (!failure.empty()) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
