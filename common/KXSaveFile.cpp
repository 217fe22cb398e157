/*
 * Writes to a temporary file and renames it over the target at the end. Open comes first, then
 * Write as often as needed, then Commit; Detach may come before Commit when another writer fills
 * the file. The destructor closes and removes what was not committed.
 */
#include "KXSaveFile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include "KXPath.h"

namespace kxd {

CSaveFile::CSaveFile(std::string target) : target_(std::move(target)) {}

CSaveFile::~CSaveFile() {
    if (file_ != nullptr) std::fclose(file_);
    if (!committed_ && !temp_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(FsPath(temp_), ignored);
    }
}

bool CSaveFile::Fail() {
    error_ = std::strerror(errno);
    return false;
}

bool CSaveFile::Open() {
    // A name of its own per attempt: two exports to one target do not share it.
    std::random_device random;
    temp_ = target_ + ".part" + std::to_string(random() % 1000000);
    errno = 0;
    file_ = OpenFile(temp_, "wb");
    if (file_ == nullptr) {
        // With the name cleared, the destructor has nothing to remove and Commit refuses.
        temp_.clear();
        return Fail();
    }
    return true;
}

bool CSaveFile::Write(const void* data, size_t count) {
    errno = 0;
    if (file_ == nullptr) return Fail();
    return count == 0 || std::fwrite(data, 1, count, file_) == count || Fail();
}

bool CSaveFile::Detach() {
    if (file_ == nullptr) return Fail();
    errno = 0;
    const int closed = std::fclose(file_);
    file_ = nullptr;
    return closed == 0 || Fail();
}

bool CSaveFile::Commit() {
    if (temp_.empty()) return Fail();
    // fclose flushes buffered data, so a full disk can show up here, before the target is
    // replaced.
    if (file_ != nullptr && !Detach()) return false;
    std::error_code error;
    std::filesystem::rename(FsPath(temp_), FsPath(target_), error);
    if (error) {
        error_ = error.message();
        return false;
    }
    committed_ = true;
    return true;
}

}  // namespace kxd
