/*
 * Default multi-part reads built on ReadAt alone, for files that do not override them. Both stop
 * at the first short part, so the returned total counts bytes that lie in out or the buffers
 * without a gap.
 */
#include "KXFile.h"

namespace kxd {

size_t CReadOnlyFile::Gather(const Extent* extents, size_t n, uint8_t* out) const {
    size_t done = 0;
    for (size_t i = 0; i < n; ++i) {
        const size_t got = ReadAt(extents[i].pos, out + done, extents[i].count);
        done += got;
        if (got != extents[i].count) break;
    }
    return done;
}

size_t CReadOnlyFile::ReadInto(int64_t pos, const Buffer* buffers, size_t n) const {
    size_t done = 0;
    for (size_t i = 0; i < n; ++i) {
        const size_t got = ReadAt(pos + int64_t(done), buffers[i].data, buffers[i].count);
        done += got;
        if (got != buffers[i].count) break;
    }
    return done;
}

}  // namespace kxd
