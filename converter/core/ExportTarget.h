#pragma once
// Where an export writes: a temporary file beside the target, put in its
// place by Commit, so a failed or cancelled export leaves no file and an
// existing one as it was; and the one form of the messages a failure to
// create or write it gives (EFileError: the window's message, the file, the
// reason).

#include <string>

#include "ConverterErrors.h"
#include "KXSaveFile.h"

namespace kxconv {

class TExportTarget {
public:
    enum class Mode {
        Stream,  // written through Write
        ByName,  // written by a library that opens TempPath() itself
    };
    // Creates the temporary file; throws EFileError when it cannot.
    TExportTarget(const std::string& target, Mode mode);

    void Write(const void* data, size_t count);
    // Puts the file in the target's place; throws EFileError when it cannot.
    void Commit();

    const std::string& Target() const { return file_.Target(); }
    const std::string& TempPath() const { return file_.TempPath(); }

    // "Cannot create file "<target>". <what>", reason "cannot create the file: <what>";
    // without what, no reason after the message.
    [[noreturn]] void CannotCreate(const std::string& what = "") const;
    // "Cannot write file "<target>". <what>", reason "cannot write the file: <what>".
    [[noreturn]] void CannotWrite(const std::string& what) const;

private:
    kxd::CSaveFile file_;
};

// The same messages for a target without a TExportTarget.
[[noreturn]] void CannotCreateFile(const std::string& target, const std::string& what);
[[noreturn]] void CannotWriteFile(const std::string& target, const std::string& what);

}  // namespace kxconv
