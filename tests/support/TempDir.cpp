/*
 * Creates a folder of its own under the system's temporary folder, writes files into it and
 * deletes it when the object ends. If 100 names in a row cannot be created, the constructor
 * throws.
 */
#include "TempDir.h"

#include <random>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace kxdtest {

TempDir::TempDir() {
    // A new folder of a random name (create_directory fails on a name that exists).
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate =
            std::filesystem::temp_directory_path() / ("kxd-test-" + std::to_string(random()) + std::to_string(random()));
        std::error_code error;
        if (std::filesystem::create_directory(candidate, error)) {
            path_ = candidate.generic_string();
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    // This overload reports errors through the code instead of throwing, which a destructor must
    // not do.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string& name, const Bytes& bytes) const {
    const std::string path = File(name);
    WriteFile(path, bytes);
    return path;
}

}  // namespace kxdtest
