#pragma once
// Calls every reading export on whatever the open file holds (also after a
// failed open: the reader's parts keep what they reached). Buffers are sized
// as the public header tells a caller to size them, so a write past one is
// the library's fault. Counts are bounded so one call stays quick.

namespace kxdfuzz {

void ReadEverything();

}  // namespace kxdfuzz
