#pragma once
// A file written under a temporary name beside its target and put in the
// target's place by Commit, so that a reader of the target never sees half a
// file and a failed write leaves an existing target as it was. A file that
// is never committed is removed when the object goes.
//
// Shared by the library's setup export and the converter's exports and
// preset store; it knows nothing of either.

#include <cstddef>
#include <cstdio>
#include <string>

namespace kxd {

class CSaveFile {
public:
    explicit CSaveFile(std::string target);
    ~CSaveFile();
    CSaveFile(const CSaveFile&) = delete;
    CSaveFile& operator=(const CSaveFile&) = delete;

    // Each returns false on failure and leaves the system's reason in Error().
    bool Open();
    bool Write(const void* data, size_t count);
    // Closes the temporary file and renames it over the target.
    bool Commit();
    // For a library that writes by file name: closes the temporary file,
    // which stays for that library to write at TempPath() until Commit.
    bool Detach();
    const std::string& TempPath() const { return temp_; }

    const std::string& Target() const { return target_; }
    const std::string& Error() const { return error_; }

private:
    bool Fail();

    std::string target_;
    std::string temp_;
    std::FILE* file_ = nullptr;
    bool committed_ = false;
    std::string error_;
};

}  // namespace kxd
