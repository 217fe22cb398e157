#pragma once
// Read-only access to a data file: opened for reading only, shared with other
// readers, addressed by 64-bit positions.
//
// Threads: a file serves one thread at a time, like the reader that owns it.
// A cached file's ReadAt and View change its cache, and a View stays valid
// only until the next call on the file; a caller with several threads holds
// one lock around each call (the Python module does, per recording).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kxd {

class CReadOnlyFile {
public:
    // Null when the file does not exist, is not a regular file or cannot be
    // opened for reading; then why (when given) says which.
    static std::unique_ptr<CReadOnlyFile> Open(const char* path, std::string* why = nullptr);
    // The bytes themselves as a file, for callers that hold a recording in
    // memory (tests, fuzzing, embedded use).
    static std::unique_ptr<CReadOnlyFile> FromMemory(std::vector<uint8_t> bytes);
    // raw behind a cache of a few pieces, so the many small reads of page
    // headers and block slices cost few system calls while memory stays
    // flat; Open puts every file on disk behind it. Reads go to raw's ReadAt
    // only, never through a mapping: a file that another program shortens
    // while it is open gives short reads, not a crash.
    static std::unique_ptr<CReadOnlyFile> Cached(std::unique_ptr<CReadOnlyFile> raw);

    virtual ~CReadOnlyFile() = default;
    CReadOnlyFile(const CReadOnlyFile&) = delete;
    CReadOnlyFile& operator=(const CReadOnlyFile&) = delete;

    // Size when the file was opened; bytes appended later are not seen.
    int64_t Size() const { return size_; }

    // Copies up to count bytes from pos and returns how many were delivered:
    // fewer than count where the file ends first, also when another program
    // has shortened it since it was opened, or where a read fails.
    virtual size_t ReadAt(int64_t pos, void* buffer, size_t count) const = 0;

    // The count bytes at pos where the file already holds them in memory,
    // valid until the next call on the file; null where it does not, or
    // where they are not all there: then ReadAt copies what there is.
    virtual const uint8_t* View(int64_t /*pos*/, size_t /*count*/) const { return nullptr; }

protected:
    explicit CReadOnlyFile(int64_t size) : size_(size) {}
    // count cut to what lies between pos and the size; 0 outside it.
    size_t Clip(int64_t pos, size_t count) const {
        if (pos < 0 || pos >= size_) return 0;
        const uint64_t left = uint64_t(size_ - pos);
        return count > left ? size_t(left) : count;
    }

private:
    int64_t size_;
};

}  // namespace kxd
