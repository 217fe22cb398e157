/*
 * Sends a name to OpenUrl or to the ordinary file open, depending on its scheme, and strips user
 * information from URLs for messages.
 */
#include <algorithm>
#include <cctype>

#include "KXHttpFile.h"
#include "common/KXRaise.h"

namespace kxd {

bool IsUrl(const std::string& name) {
    std::string head = name.substr(0, 8);
    for (char& c : head) c = char(std::tolower(static_cast<unsigned char>(c)));
    return head.rfind("http://", 0) == 0 || head.rfind("https://", 0) == 0;
}

std::string NameForMessages(const std::string& name) {
    if (!IsUrl(name)) return name;
    // The authority runs from the scheme to the first "/", "?" or "#"; user
    // information ends at its last "@".
    const size_t start = name.find("://") + 3;
    const size_t end = std::min(name.find_first_of("/?#", start), name.size());
    const size_t at = name.rfind('@', end == 0 ? 0 : end - 1);
    if (at == std::string::npos || at < start) return name;
    return name.substr(0, start) + name.substr(at + 1);
}

std::unique_ptr<CReadOnlyFile> OpenLocation(const std::string& name) {
    if (IsUrl(name)) return OpenUrl(name);
    std::string why;
    std::unique_ptr<CReadOnlyFile> file = CReadOnlyFile::Open(name.c_str(), &why);
    if (!file) Raise(kxCannotOpenFile, "cannot open the file: " + why);
    return file;
}

}  // namespace kxd
