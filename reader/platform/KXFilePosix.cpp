/*
 * Opens a regular file by path and serves positioned reads from its descriptor. Open takes the
 * size once from fstat and gives the descriptor to an object that closes it on destruction, and
 * callers get that object wrapped by Cached. Both kinds of read are bounded by that size and go on
 * after short results, so a count below the bounded one means the file ended early or a read
 * failed.
 */
#include "KXFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <vector>

namespace kxd {

namespace {

// pread until count bytes or the end of the file; returns what arrived.
size_t ReadFully(int fd, int64_t pos, uint8_t* out, size_t count) {
    size_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(fd, out + done, count - done, off_t(pos + int64_t(done)));
        // A signal came before any byte arrived, so the same request is made again.
        if (got < 0 && errno == EINTR) continue;
        // End of file (0) and an error (-1) both end the loop; the bytes already read still count.
        if (got <= 0) break;
        done += size_t(got);
    }
    return done;
}

// The file through the kernel: every read a pread.
class CPosixFile final : public CReadOnlyFile {
public:
    CPosixFile(int fd, int64_t size) : CReadOnlyFile(size), fd_(fd) {}
    ~CPosixFile() override { ::close(fd_); }

    size_t ReadAt(int64_t pos, void* buffer, size_t count) const override {
        return ReadFully(fd_, pos, static_cast<uint8_t*>(buffer), Clip(pos, count));
    }

    size_t ReadInto(int64_t pos, const Buffer* buffers, size_t n) const override {
        // What the file still holds from pos on bounds the read, as Clip
        // bounds ReadAt.
        size_t total = 0;
        for (size_t i = 0; i < n; ++i) total += buffers[i].count;
        const size_t wanted = Clip(pos, total);
        std::vector<iovec> io;
        size_t done = 0;
        size_t i = 0, into = 0;  // the buffer being filled and how far
        while (done < wanted) {
            io.clear();
            size_t ask = 0;
            // One preadv takes at most IOV_MAX entries; buffers beyond that wait for the next
            // round.
            for (size_t k = i; k < n && io.size() < size_t(IOV_MAX) && ask < wanted - done; ++k) {
                // Only buffer i can be partly filled; later ones start at their beginning.
                const size_t skip = k == i ? into : 0;
                const size_t take = std::min(buffers[k].count - skip, wanted - done - ask);
                if (take > 0) io.push_back({buffers[k].data + skip, take});
                ask += take;
            }
            const ssize_t got = ::preadv(fd_, io.data(), int(io.size()), off_t(pos + int64_t(done)));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            done += size_t(got);
            // Moves past the bytes that arrived: a short read resumes inside a buffer.
            for (size_t left = size_t(got); left > 0;) {
                // With buffers of 100 and 50 bytes and got = 120, the first uses up 100, then i is
                // 1 and into 20, where the next preadv goes on.
                const size_t room = buffers[i].count - into;
                if (left < room) {
                    into += left;
                    left = 0;
                } else {
                    left -= room;
                    ++i;
                    into = 0;
                }
            }
            while (i < n && buffers[i].count == 0) ++i;
        }
        return done;
    }

private:
    int fd_;
};

}  // namespace

std::unique_ptr<CReadOnlyFile> CReadOnlyFile::Open(const char* path, std::string* why) {
    auto fail = [why](std::string reason) -> std::unique_ptr<CReadOnlyFile> {
        if (why != nullptr) *why = std::move(reason);
        return nullptr;
    };
    if (path == nullptr) return fail("no file name");
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(std::strerror(errno));
    struct stat st {};
    // open with O_RDONLY succeeds on a folder too, so the type is checked here.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const std::string reason = S_ISDIR(st.st_mode) ? "it is a folder" : "it is not a regular file";
        ::close(fd);
        return fail(reason);
    }
    // From here on the object owns fd and closes it.
    return Cached(std::make_unique<CPosixFile>(fd, int64_t(st.st_size)));
}

}  // namespace kxd
