#include "KXFile.h"

#include <windows.h>

#include "KXPath.h"

namespace kxd {

namespace {

// The file through the system: every read a ReadFile at its position. It is
// opened without write sharing, so no other program shortens it meanwhile.
class CWin32File final : public CReadOnlyFile {
public:
    CWin32File(HANDLE handle, int64_t size) : CReadOnlyFile(size), handle_(handle) {}
    ~CWin32File() override { ::CloseHandle(handle_); }

    size_t ReadAt(int64_t pos, void* buffer, size_t count) const override {
        count = Clip(pos, count);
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
    HANDLE h = ::CreateFileW(WideName(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail(SystemMessage(::GetLastError()));
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(h, &size)) {
        const DWORD code = ::GetLastError();
        ::CloseHandle(h);
        return fail(SystemMessage(code));
    }
    return Cached(std::make_unique<CWin32File>(h, int64_t(size.QuadPart)));
}

}  // namespace kxd
