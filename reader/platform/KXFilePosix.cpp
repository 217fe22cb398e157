#include "KXFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kxd {

namespace {
// Files smaller than this may stay resident as a whole.
constexpr int64_t kReleaseFrom = int64_t(128) << 20;
constexpr uint64_t kReleaseAfter = uint64_t(8) << 20;
constexpr int kRegionBits = 16;
// What a read of a new 64 KB region maps, as measured: a fault maps its
// neighbourhood and read-ahead maps more.
constexpr uint64_t kMappedPerRegion = uint64_t(256) << 10;
}

std::unique_ptr<CReadOnlyFile> CReadOnlyFile::Open(const char* path) {
    if (path == nullptr) return nullptr;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<CReadOnlyFile> file(new CReadOnlyFile());
    file->fd_ = fd;
    file->size_ = int64_t(st.st_size);
    if (file->size_ > 0 && uint64_t(file->size_) <= SIZE_MAX) {
        void* map = ::mmap(nullptr, size_t(file->size_), PROT_READ, MAP_PRIVATE, fd, 0);
        if (map != MAP_FAILED) file->map_ = static_cast<const uint8_t*>(map);
    }
    return file;
}

CReadOnlyFile::~CReadOnlyFile() {
    if (map_ != nullptr) ::munmap(const_cast<uint8_t*>(map_), size_t(size_));
    if (fd_ >= 0) ::close(fd_);
}

size_t CReadOnlyFile::ReadAt(int64_t pos, void* buffer, size_t count) const {
    if (pos < 0 || pos >= size_ || count == 0) return 0;
    const uint64_t left = uint64_t(size_ - pos);
    if (count > left) count = size_t(left);
    if (map_ != nullptr) {
        std::memcpy(buffer, map_ + pos, count);
        if (size_ >= kReleaseFrom) {
            // Count what the reads map: a small read in a new 64 KB region
            // as what such a read maps, a large one by its bytes.
            const uint64_t region = uint64_t(pos) >> kRegionBits;
            if (count > (size_t(1) << kRegionBits)) sinceRelease_ += count;
            else if (region != lastRegion_) sinceRelease_ += kMappedPerRegion;
            lastRegion_ = region;
            if (sinceRelease_ > kReleaseAfter) {
                // The pages stay in the page cache; only this process lets go of them.
                ::madvise(const_cast<uint8_t*>(map_), size_t(size_), MADV_DONTNEED);
                sinceRelease_ = 0;
            }
        }
        return count;
    }
    size_t done = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    while (done < count) {
        ssize_t got = ::pread(fd_, out + done, count - done, off_t(pos + int64_t(done)));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += size_t(got);
    }
    return done;
}

std::unique_ptr<CWriteFile> CWriteFile::Create(const char* path) {
    if (path == nullptr) return nullptr;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    std::unique_ptr<CWriteFile> file(new CWriteFile());
    file->fd_ = fd;
    return file;
}

CWriteFile::~CWriteFile() { Close(); }

bool CWriteFile::Write(const void* data, size_t count) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (count > 0) {
        const ssize_t done = ::write(fd_, p, count);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        p += done;
        count -= size_t(done);
    }
    return true;
}

bool CWriteFile::Close() {
    if (fd_ < 0) return true;
    const int result = ::close(fd_);
    fd_ = -1;
    return result == 0;
}

void RemoveFile(const char* path) { ::unlink(path); }

}  // namespace kxd
