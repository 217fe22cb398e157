/*
 * Throws the library's failure exception and gives status numbers their names, with the bare
 * number as text for a value outside the table.
 */
#include "KXRaise.h"

namespace kxd {

void Raise(KXStatus status, std::string reason) { throw CKXFailure(status, std::move(reason)); }

std::string StatusName(int32_t status) {
    static const char* const names[] = {"kxOK",          "kxError",      "kxCannotOpenFile", "kxFileAlreadyInUse",
                                        "kxFileCorrupt", "kxNoMemAlloc"};
    return status >= 0 && status < 6 ? names[status] : "status " + std::to_string(status);
}

}  // namespace kxd
