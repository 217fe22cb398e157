#pragma once
// Reading setup values: the value of a child element is the first text of
// the child, decoded. A child that is absent or holds no text gives the
// default (ReadString: only an absent child gives the default).

#include <cstdint>
#include <string>
#include <string_view>

#include "../common/KXCopyBounded.h"
#include "../xml/KXXmlDocument.h"

namespace kxd {

// Whether the element's decoded name equals name exactly / ignoring ASCII case.
bool NameIs(const CXmlElement* element, std::string_view name);
bool NameIsNoCase(const CXmlElement* element, std::string_view name);

// First child whose decoded name equals name, ASCII letters compared without case.
const CXmlElement* FindChildNoCase(const CXmlElement* parent, std::string_view name);

// Decoded first text of the child; false when the child is absent or holds no text.
bool ValueText(const CXmlElement* parent, std::string_view name, std::string& text);

int32_t ReadInt(const CXmlElement* parent, std::string_view name, int32_t fallback);
int64_t ReadInt64(const CXmlElement* parent, std::string_view name, int64_t fallback);
double ReadDouble(const CXmlElement* parent, std::string_view name, double fallback);
bool ReadBool(const CXmlElement* parent, std::string_view name, bool fallback);
std::string ReadString(const CXmlElement* parent, std::string_view name, std::string_view fallback);
uint32_t ReadColor(const CXmlElement* parent, std::string_view name);

// The parsers behind the readers, on a value text.
int64_t ParseInt64(std::string_view text);
double ParseDouble(std::string_view text);

// Folds every byte of 128 or above and the byte after it into one byte,
// ((b - 2) * 64 + c) mod 256: two-byte UTF-8 for U+0080..U+00FF becomes Latin-1.
void ToLatin1(std::string& text);

}  // namespace kxd
