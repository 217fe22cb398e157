#pragma once
// Channel numbering keys such as "100;0;3": parts separated by ";", the first
// naming the device group. In canonical form the group number is replaced by
// the group's code ("DI;0;3"). A key may start with a prefix ending in ":".

#include <cstdint>
#include <string>
#include <string_view>

namespace kxd {

// The n-th part, counting from 1.
std::string KeyPart(std::string_view key, int n);
std::string ReplaceGroupPart(std::string_view key, std::string_view code);
std::string CanonicalKey(std::string_view key);
// Number of the group whose code is the key's first part; 500000 for
// "500000"; 0 for anything else.
int32_t GroupNumber(std::string_view key);
// 2 + the number of ";", less 1 with a prefix (":" at position 2 or later).
int32_t KeyDepth(std::string_view key);

}  // namespace kxd
