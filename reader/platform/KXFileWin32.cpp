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

    const uint8_t* View(int64_t pos, size_t count) const override {
        return map_ != nullptr && count > 0 && Clip(pos, count) == count ? map_ + pos : nullptr;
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

namespace {

std::string SystemMessage(DWORD code) {
    char text[512] = {};
    const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                     sizeof text, nullptr);
    std::string message(text, n);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) message.pop_back();
    return message.empty() ? "system error " + std::to_string(code) : message;
}

}  // namespace

std::unique_ptr<CReadOnlyFile> CReadOnlyFile::Open(const char* path, std::string* why) {
    auto fail = [why](std::string reason) -> std::unique_ptr<CReadOnlyFile> {
        if (why != nullptr) *why = std::move(reason);
        return nullptr;
    };
    if (path == nullptr) return fail("no file name");
    // Shared for reading only: other readers may have the file open, a writer
    // keeps us out (and we keep a writer out).
    HANDLE h = ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail(SystemMessage(::GetLastError()));
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(h, &size)) {
        const DWORD code = ::GetLastError();
        ::CloseHandle(h);
        return fail(SystemMessage(code));
    }
    return std::make_unique<CWin32File>(h, int64_t(size.QuadPart));
}

}  // namespace kxd
