#include "KXFile.h"

#include <cstring>
#include <windows.h>

namespace kxd {

namespace {

// The file is mapped when it can be: it is opened without write sharing, so
// no other program can shorten it under the mapping.
class CWin32File final : public CReadOnlyFile {
public:
    CWin32File(HANDLE handle, int64_t size) : CReadOnlyFile(size), handle_(handle) {
        if (size <= 0 || uint64_t(size) > SIZE_MAX) return;
        mapping_ = ::CreateFileMappingA(handle, nullptr, PAGE_READONLY, 0, 0, nullptr);
        if (mapping_ == nullptr) return;
        map_ = static_cast<const uint8_t*>(::MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, 0));
    }
    ~CWin32File() override {
        if (map_ != nullptr) ::UnmapViewOfFile(map_);
        if (mapping_ != nullptr) ::CloseHandle(mapping_);
        ::CloseHandle(handle_);
    }

    size_t ReadAt(int64_t pos, void* buffer, size_t count) const override {
        count = Clip(pos, count);
        if (count == 0) return 0;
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

private:
    HANDLE handle_;
    HANDLE mapping_ = nullptr;
    const uint8_t* map_ = nullptr;
};

}  // namespace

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
    return std::make_unique<CWin32File>(h, int64_t(size.QuadPart));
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
