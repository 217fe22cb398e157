/*
 * Converts file names between the program's UTF-8 strings and the form the system takes. On
 * Windows a name goes through Widen to UTF-16 on its way out and through Utf8Name on its way back.
 * Elsewhere the bytes pass through unchanged.
 */
#include "KXPath.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace kxd {

#if defined(_WIN32)

namespace {

std::wstring Widen(unsigned codePage, const char* text, size_t size) {
    if (size == 0) return {};
    // The first call only measures, the second fills the string. The explicit size keeps a
    // terminating NUL out of the count, and a conversion that fails gives an empty string.
    const int n = ::MultiByteToWideChar(codePage, 0, text, int(size), nullptr, 0);
    std::wstring out(size_t(n > 0 ? n : 0), L'\0');
    if (n > 0) ::MultiByteToWideChar(codePage, 0, text, int(size), out.data(), n);
    return out;
}

}  // namespace

std::wstring WideName(const std::string& utf8) { return Widen(CP_UTF8, utf8.data(), utf8.size()); }

std::string Utf8Name(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n > 0 ? n : 0), '\0');
    if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::string Utf8FromAnsi(const char* ansi) {
    const std::string text(ansi);
    // Windows converts between two code pages by way of UTF-16, hence the two steps.
    return Utf8Name(Widen(CP_ACP, text.data(), text.size()));
}

std::filesystem::path FsPath(const std::string& name) { return std::filesystem::path(WideName(name)); }

std::string NameOf(const std::filesystem::path& path) { return Utf8Name(path.wstring()); }

std::FILE* OpenFile(const std::string& name, const char* mode) {
    return ::_wfopen(WideName(name).c_str(), Widen(CP_UTF8, mode, std::char_traits<char>::length(mode)).c_str());
}

#else

std::filesystem::path FsPath(const std::string& name) { return std::filesystem::path(name); }

std::string NameOf(const std::filesystem::path& path) { return path.string(); }

std::FILE* OpenFile(const std::string& name, const char* mode) { return std::fopen(name.c_str(), mode); }

#endif

}  // namespace kxd
