#pragma once
// A private folder for the files a test writes, removed with everything in it.

#include <string>

#include "ContainerWriter.h"

namespace kxdtest {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    // Writes bytes to a file in the folder and returns its path.
    std::string Write(const std::string& name, const Bytes& bytes) const;

private:
    std::string path_;
};

}  // namespace kxdtest
