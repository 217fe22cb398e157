#pragma once
// What the converter throws: a failed library call, a file it could not
// write, a mistake of the user's, a command line it cannot follow, a
// cancelled export. The window and the command line tell them apart to
// choose a message box, a line on standard error and an exit status.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace KXDataReaderLib {

// The enumerator's name ("kxFileCorrupt"), or empty for a value outside it.
std::string StatusName(int32_t status);

// A failed library call; its message is the status name, its reason what
// the library's core says went wrong ("" where nothing tells).
class EKXError : public std::runtime_error {
public:
    explicit EKXError(int32_t status, std::string reason = {})
        : std::runtime_error(StatusName(status)), status_(status), reason_(std::move(reason)) {}
    int32_t Status() const { return status_; }
    const std::string& Reason() const { return reason_; }

private:
    int32_t status_;
    std::string reason_;
};

// A file the converter could not create or write; what() is the window's
// message, file and reason its parts.
class EFileError : public std::runtime_error {
public:
    EFileError(const std::string& message, std::string file, std::string reason)
        : std::runtime_error(message), file_(std::move(file)), reason_(std::move(reason)) {}
    const std::string& File() const { return file_; }
    const std::string& Reason() const { return reason_; }

private:
    std::string file_;
    std::string reason_;
};

// Something the user asked for that cannot be done as asked (nothing ticked,
// no name given): a warning, not a failure.
class EUserMistake : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A command line the program cannot follow (an unknown value): the exit
// status of a usage error.
class EUsage : public EUserMistake {
public:
    using EUserMistake::EUserMistake;
};

// A format this build of the converter cannot write (one whose library it
// was built without): the exit status of a usage error.
class ENotBuilt : public EUsage {
public:
    using EUsage::EUsage;
};

// An export the user stopped.
class ECancelled : public std::runtime_error {
public:
    ECancelled() : std::runtime_error("Export cancelled.") {}
};

}  // namespace KXDataReaderLib
