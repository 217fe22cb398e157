#pragma once
// File names inside the library's core and the programs are UTF-8 on every
// system. POSIX takes the bytes as they are; Windows gets them as UTF-16 at
// each call to the system, so that any name a console or Explorer can show
// opens, whatever the ANSI code page.

#include <cstdio>
#include <filesystem>
#include <string>

namespace kxd {

std::filesystem::path FsPath(const std::string& name);
std::string NameOf(const std::filesystem::path& path);
// fopen with a UTF-8 name.
std::FILE* OpenFile(const std::string& name, const char* mode);

#if defined(_WIN32)
std::wstring WideName(const std::string& utf8);
std::string Utf8Name(const std::wstring& wide);
// The flat exports take names in the ANSI code page, as every caller of a
// char* file name on Windows passes them.
std::string Utf8FromAnsi(const char* ansi);
#endif

}  // namespace kxd
