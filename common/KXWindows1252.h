#pragma once
// The library's texts are bytes in Windows-1252, the code page the recording
// programs write; everything that shows them to a person or writes them to a
// Unicode format converts them here.

#include <string>
#include <string_view>

namespace kxd {

// The bytes up to the first NUL, as UTF-8.
std::string Windows1252ToUtf8(std::string_view bytes);

}  // namespace kxd
