/*
 * Wraps the temporary file of an export so that each failed step becomes an EFileError naming the
 * target rather than the temporary path. The constructor opens the file, Write or an outside
 * library fills it, and Commit has to come last, as the target is replaced only then.
 */
#include "ExportTarget.h"

namespace kxconv {

namespace {

[[noreturn]] void Fail(const char* message, const char* reason, const std::string& target, const std::string& what) {
    if (what.empty()) throw KXDataReaderLib::EFileError(std::string(message) + " \"" + target + "\".", target, reason);
    throw KXDataReaderLib::EFileError(std::string(message) + " \"" + target + "\". " + what, target,
                                      std::string(reason) + ": " + what);
}

}  // namespace

void CannotCreateFile(const std::string& target, const std::string& what) {
    Fail("Cannot create file", "cannot create the file", target, what);
}

void CannotWriteFile(const std::string& target, const std::string& what) {
    Fail("Cannot write file", "cannot write the file", target, what);
}

TExportTarget::TExportTarget(const std::string& target, Mode mode) : file_(target) {
    // Detach is tried only for ByName and only after Open has worked; either failure is reported
    // with the file's own error text.
    if (!file_.Open() || (mode == Mode::ByName && !file_.Detach())) CannotCreate(file_.Error());
}

void TExportTarget::Write(const void* data, size_t count) {
    if (!file_.Write(data, count)) CannotWrite(file_.Error());
}

void TExportTarget::Commit() {
    if (!file_.Commit()) CannotWrite(file_.Error());
}

void TExportTarget::CannotCreate(const std::string& what) const { CannotCreateFile(Target(), what); }

void TExportTarget::CannotWrite(const std::string& what) const { CannotWriteFile(Target(), what); }

}  // namespace kxconv
