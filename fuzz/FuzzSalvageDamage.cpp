// Damage drawn from the input (cut, bytes overwritten, a page zeroed, pages
// swapped, a page copied over another) to a recording of every layout the
// writer makes: the repair must hold only samples the file held, each at its
// time stamp, and call itself whole only when it reads as the file does.
// Anything else stops the run.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "Catalogue.h"
#include "SalvageCheck.h"

namespace {

struct Healthy {
    kxdtest::DataImage image;
    kxdtest::Contents contents;
};

const std::vector<Healthy>& Recordings() {
    static const std::vector<Healthy> all = [] {
        std::vector<Healthy> out;
        for (const kxdtest::CatalogueRecording& c : kxdtest::HealthyRecordings()) {
            Healthy h{kxdtest::BuildDataRecording(c.rec), {}};
            kxd::CKXRecording r;
            r.Open(kxd::CReadOnlyFile::FromMemory(h.image.bytes));
            h.contents = kxdtest::ReadContents(r);
            out.push_back(std::move(h));
        }
        return out;
    }();
    return all;
}

// KXD_DAMAGE_DUMP names a file the damaged recording is written to.
[[noreturn]] void Stop(const std::string& what, const kxdtest::Bytes& bytes) {
    std::fprintf(stderr, "salvage damage: %s\n", what.c_str());
    if (const char* dump = std::getenv("KXD_DAMAGE_DUMP")) kxdtest::WriteFile(dump, bytes);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const Healthy& healthy = Recordings()[data[0] % Recordings().size()];
    std::seed_seq seed(data + 1, data + size);
    std::mt19937_64 random(seed);
    kxdtest::Bytes bytes = healthy.image.bytes;
    bool visible = true;
    std::string what;
    for (int k = 0, n = 1 + int(data[1] % 3); k < n && !bytes.empty(); ++k) {
        const kxdtest::Damage d = kxdtest::DamageAtRandom(healthy.image, bytes, random);
        visible = visible && d.visible;
        what += (what.empty() ? "" : ", ") + d.what;
    }
    kxd::SalvageReport report;
    std::unique_ptr<kxd::CReadOnlyFile> image;
    try {
        image = kxd::Salvage(kxd::CReadOnlyFile::FromMemory(bytes), report);
    } catch (const std::exception& e) {
        Stop(what + ": the salvage threw " + e.what(), bytes);
    }
    if (!image) return 0;
    kxdtest::Contents got;
    try {
        kxd::CKXRecording r;
        r.Open(std::move(image));
        got = kxdtest::ReadContents(r, &report);
    } catch (const std::exception& e) {
        Stop(what + ": the repair does not read: " + e.what(), bytes);
    }
    if (!visible) return 0;
    if (const std::string wrong = kxdtest::NotWritten(healthy.contents, got); !wrong.empty()) Stop(what + ": " + wrong, bytes);
    if (report.whole && (got.times != healthy.contents.times || got.texts != healthy.contents.texts))
        Stop(what + ": whole, yet not as the file read", bytes);
    return 0;
}
