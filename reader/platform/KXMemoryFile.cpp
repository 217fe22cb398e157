/*
 * Serves reads from a byte vector held in memory: FromMemory moves the vector into the object, and
 * ReadAt copies out what Clip leaves of a request.
 */
#include <cstring>

#include "KXFile.h"

namespace kxd {

namespace {

class CMemoryFile final : public CReadOnlyFile {
public:
    // The base is initialised before bytes_, so the size is taken before the move.
    explicit CMemoryFile(std::vector<uint8_t> bytes) : CReadOnlyFile(int64_t(bytes.size())), bytes_(std::move(bytes)) {}

    size_t ReadAt(int64_t pos, void* buffer, size_t count) const override {
        count = Clip(pos, count);
        if (count > 0) std::memcpy(buffer, bytes_.data() + pos, count);
        return count;
    }

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace

std::unique_ptr<CReadOnlyFile> CReadOnlyFile::FromMemory(std::vector<uint8_t> bytes) {
    return std::make_unique<CMemoryFile>(std::move(bytes));
}

}  // namespace kxd
