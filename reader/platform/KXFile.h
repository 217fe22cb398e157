#pragma once
// Read-only access to a data file: opened for reading only, shared with other
// readers, addressed by 64-bit positions.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kxd {

class CReadOnlyFile {
public:
    // Null when the file does not exist, is not a regular file or cannot be
    // opened for reading.
    static std::unique_ptr<CReadOnlyFile> Open(const char* path);

    ~CReadOnlyFile();
    CReadOnlyFile(const CReadOnlyFile&) = delete;
    CReadOnlyFile& operator=(const CReadOnlyFile&) = delete;

    // Size when the file was opened; bytes appended later are not seen.
    int64_t Size() const { return size_; }

    // Copies up to count bytes from pos and returns how many were delivered:
    // fewer than count only where the file ends first (or a read fails).
    size_t ReadAt(int64_t pos, void* buffer, size_t count) const;

private:
    CReadOnlyFile() = default;

    int64_t size_ = 0;
    // The whole file when it could be mapped; otherwise reads go to the handle.
    const uint8_t* map_ = nullptr;
    // Bytes copied out of the mapping since its pages were last given back:
    // a long read of a big file does not keep the whole file resident.
    mutable uint64_t sinceRelease_ = 0;
    mutable uint64_t lastRegion_ = ~uint64_t(0);
#if defined(_WIN32)
    void* handle_ = nullptr;
    void* mapping_ = nullptr;
#else
    int fd_ = -1;
#endif
};

// A file created (or truncated) for writing raw bytes; other programs may
// open it meanwhile.
class CWriteFile {
public:
    // Null when the file cannot be created.
    static std::unique_ptr<CWriteFile> Create(const char* path);
    ~CWriteFile();
    CWriteFile(const CWriteFile&) = delete;
    CWriteFile& operator=(const CWriteFile&) = delete;

    bool Write(const void* data, size_t count);
    // Closes the file; false when the last bytes could not be written.
    bool Close();

private:
    CWriteFile() = default;
#if defined(_WIN32)
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

// Removes a file; used to take back an incomplete one.
void RemoveFile(const char* path);

}  // namespace kxd
