#include "KXFile.h"

#include <cstring>
#include <windows.h>

namespace kxd {

std::unique_ptr<CReadOnlyFile> CReadOnlyFile::Open(const char* path) {
    if (path == nullptr) return nullptr;
    // Shared for reading only: other readers may have the file open, a writer
    // keeps us out (and we keep a writer out).
    HANDLE h = ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(h, &size)) {
        ::CloseHandle(h);
        return nullptr;
    }
    std::unique_ptr<CReadOnlyFile> file(new CReadOnlyFile());
    file->handle_ = h;
    file->size_ = size.QuadPart;
    if (file->size_ > 0 && uint64_t(file->size_) <= SIZE_MAX) {
        HANDLE mapping = ::CreateFileMappingA(h, nullptr, PAGE_READONLY, 0, 0, nullptr);
        if (mapping != nullptr) {
            void* view = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
            if (view != nullptr) {
                file->mapping_ = mapping;
                file->map_ = static_cast<const uint8_t*>(view);
            } else {
                ::CloseHandle(mapping);
            }
        }
    }
    return file;
}

CReadOnlyFile::~CReadOnlyFile() {
    if (map_ != nullptr) ::UnmapViewOfFile(map_);
    if (mapping_ != nullptr) ::CloseHandle(mapping_);
    if (handle_ != nullptr) ::CloseHandle(handle_);
}

size_t CReadOnlyFile::ReadAt(int64_t pos, void* buffer, size_t count) const {
    if (pos < 0 || pos >= size_ || count == 0) return 0;
    const uint64_t left = uint64_t(size_ - pos);
    if (count > left) count = size_t(left);
    if (map_ != nullptr) {
        std::memcpy(buffer, map_ + pos, count);
        return count;
    }
    size_t done = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    while (done < count) {
        LARGE_INTEGER at;
        at.QuadPart = pos + int64_t(done);
        if (!::SetFilePointerEx(handle_, at, nullptr, FILE_BEGIN)) break;
        const DWORD want = count - done > 0x40000000u ? 0x40000000u : DWORD(count - done);
        DWORD got = 0;
        if (!::ReadFile(handle_, out + done, want, &got, nullptr) || got == 0) break;
        done += got;
    }
    return done;
}

std::unique_ptr<CWriteFile> CWriteFile::Create(const char* path) {
    if (path == nullptr) return nullptr;
    HANDLE h = ::CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    std::unique_ptr<CWriteFile> file(new CWriteFile());
    file->handle_ = h;
    return file;
}

CWriteFile::~CWriteFile() { Close(); }

bool CWriteFile::Write(const void* data, size_t count) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (count > 0) {
        const DWORD want = count > 0x40000000u ? 0x40000000u : DWORD(count);
        DWORD done = 0;
        if (!::WriteFile(handle_, p, want, &done, nullptr) || done == 0) return false;
        p += done;
        count -= done;
    }
    return true;
}

bool CWriteFile::Close() {
    if (handle_ == nullptr) return true;
    const BOOL ok = ::CloseHandle(handle_);
    handle_ = nullptr;
    return ok != 0;
}

void RemoveFile(const char* path) { ::DeleteFileA(path); }

}  // namespace kxd
