#pragma once
// A damaged recording made readable for an export: what a salvage recovers
// (see kxdrecover) written to a temporary file, which the library then opens
// like any recording. The damaged file is only read; the temporary file goes
// with the object.

#include <memory>
#include <string>
#include <vector>

namespace kxconv {

class TSalvagedSource {
public:
    // Finds what the file still holds; throws EKXError (kxCannotOpenFile, or
    // kxFileCorrupt with the reason) when nothing is recoverable.
    explicit TSalvagedSource(const std::string& source);
    ~TSalvagedSource();
    TSalvagedSource(const TSalvagedSource&) = delete;
    TSalvagedSource& operator=(const TSalvagedSource&) = delete;

    // The repaired recording to open, written on the first call; throws
    // EFileError when it cannot be.
    const std::string& Path();
    // Nothing was lost: the repair answers as the file would.
    bool Whole() const { return whole_; }
    // "N of M samples, storing ends at T s, ..." in one line.
    const std::string& Summary() const { return summary_; }
    // What was lost, a line each (streams cut, channels short or unreadable).
    const std::vector<std::string>& Losses() const { return losses_; }

private:
    struct Repair;
    std::unique_ptr<Repair> repair_;
    std::string path_;
    bool whole_ = true;
    std::string summary_;
    std::vector<std::string> losses_;
};

}  // namespace kxconv
