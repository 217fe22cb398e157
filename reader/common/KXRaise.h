#pragma once
// The one way the library fails: a CKXFailure carrying the KXStatus an export
// returns and a reason that names what was wrong and where, thrown here and
// turned back into a return value at the export boundary.

#include <exception>
#include <string>

#include "KXDataReaderLib.h"

namespace kxd {

class CKXFailure : public std::exception {
public:
    CKXFailure(KXStatus status, std::string reason) : status_(status), reason_(std::move(reason)) {}

    KXStatus Status() const { return status_; }
    // "stream DBDATA: page 12 lies past the end of the file".
    const std::string& Reason() const { return reason_; }
    const char* what() const noexcept override { return reason_.c_str(); }

private:
    KXStatus status_;
    std::string reason_;
};

// Out of line so a debugger can break on every failure in one place.
[[noreturn]] void Raise(KXStatus status, std::string reason);

// The enumerator's name of a status ("kxFileCorrupt"); "status N" outside them.
std::string StatusName(int32_t status);

}  // namespace kxd
