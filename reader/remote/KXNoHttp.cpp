/*
 * Defines an OpenUrl that opens nothing and raises kxCannotOpenFile for every URL.
 */
#include "KXHttpFile.h"
#include "common/KXRaise.h"

namespace kxd {

std::unique_ptr<CReadOnlyFile> OpenUrl(const std::string& url) {
    (void)url;
    Raise(kxCannotOpenFile, "cannot open the file: this build reads no URLs (it has no HTTP library)");
}

}  // namespace kxd
