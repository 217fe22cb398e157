#pragma once
// Read-only access to a data file: opened for reading only, shared with other
// readers, addressed by 64-bit positions.
//
// Threads: a file serves one thread at a time, like the reader that owns it.
// A cached file's reads change its cache; a caller with several threads
// holds one lock around each call (the Python module does, per recording).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace kxd {

// A source that could not give bytes it has (a server that failed, a
// recording changed on it mid-read). Not a CKXFailure: nothing that forgives
// a damaged file may take a failed source for one, and answer as if the
// bytes were missing from the file.
class CSourceFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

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
    // raw behind a cache for sources where each read is a request with a
    // round trip (a server, a file object of an interpreter): reads close
    // together become one request, reads that go on through the file
    // requests of a megabyte and more; memory stays at 16 MiB at most. head
    // and tail hold the source's first and last bytes where its open already
    // read them. raw may throw CSourceFailure from a read; the cache is then
    // as before it.
    static std::unique_ptr<CReadOnlyFile> Remote(std::unique_ptr<CReadOnlyFile> raw, std::vector<uint8_t> head = {},
                                                 std::vector<uint8_t> tail = {});

    virtual ~CReadOnlyFile() = default;
    CReadOnlyFile(const CReadOnlyFile&) = delete;
    CReadOnlyFile& operator=(const CReadOnlyFile&) = delete;

    // Size when the file was opened; bytes appended later are not seen.
    int64_t Size() const { return size_; }

    // Copies up to count bytes from pos and returns how many were delivered:
    // fewer than count where the file ends first, also when another program
    // has shortened it since it was opened, or where a read fails.
    virtual size_t ReadAt(int64_t pos, void* buffer, size_t count) const = 0;
    // As ReadAt, for a read that says nothing of the reads after it (one of
    // a few rows far apart): a cache gives it what it holds, or reads it on
    // its own and keeps what it held.
    virtual size_t ReadAlone(int64_t pos, void* buffer, size_t count) const { return ReadAt(pos, buffer, count); }

    // Bytes at a file position; a read of many of them is a gather.
    struct Extent {
        int64_t pos;
        size_t count;
    };
    // Copies the extents' bytes one after another into out and returns how
    // many were delivered: fewer than their sum where the file ends first
    // (then the bytes of the extents before are all there). Where it can, a
    // file merges extents that lie close together into one read.
    virtual size_t Gather(const Extent* extents, size_t n, uint8_t* out) const;

    // A destination of a read into several buffers.
    struct Buffer {
        uint8_t* data;
        size_t count;
    };
    // Fills the buffers one after another from the bytes at pos on, as one
    // ReadAt into a buffer of their total size would, in one system call
    // where the system has one; returns how many bytes were delivered.
    virtual size_t ReadInto(int64_t pos, const Buffer* buffers, size_t n) const;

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
