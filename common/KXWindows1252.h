#pragma once
// The library's texts are bytes in Windows-1252, the code page the recording
// programs write (some write UTF-8 instead); everything that shows them to a
// person or writes them to a Unicode format converts them here.

#include <string>
#include <string_view>

namespace kxd {

// The bytes up to the first NUL, as UTF-8.
std::string Windows1252ToUtf8(std::string_view bytes);

// A text of a recording as UTF-8: the bytes up to the first NUL taken as
// UTF-8 where they are that (and hold a byte above 0x7F; a character cut
// off at the end of a field is dropped), else as Windows-1252. Some
// recorders write UTF-8 into the same fields. What the tools show and write.
std::string TextToUtf8(std::string_view bytes);

}  // namespace kxd
