// The registry layer on Windows: HKEY_CURRENT_USER itself.

#include <windows.h>

#include "Registry.h"

namespace kxconv {

namespace {

// An open key that closes itself.
class Key {
public:
    // Creating also opens a key that exists already, and makes missing parents on the way. A
    // failure is not thrown: key_ becomes null, so the object must be tested before Get is used.
    Key(const std::string& path, bool create, REGSAM access) {
        const LONG result = create ? ::RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, access, nullptr,
                                                       &key_, nullptr)
                                   : ::RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, access, &key_);
        if (result != ERROR_SUCCESS) key_ = nullptr;
    }
    ~Key() {
        if (key_ != nullptr) ::RegCloseKey(key_);
    }
    // A copy would close the same handle a second time.
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    explicit operator bool() const { return key_ != nullptr; }
    HKEY Get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

// Asks twice: without a buffer for the type and size, then for the bytes. A value that grows in
// between no longer fits, and the second call then fails. type and data mean something only after
// true.
bool Query(const std::string& key, const std::string& name, DWORD& type, std::vector<uint8_t>& data) {
    Key k(key, false, KEY_READ);
    if (!k) return false;
    DWORD size = 0;
    if (::RegQueryValueExA(k.Get(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
    data.resize(size);
    return ::RegQueryValueExA(k.Get(), name.c_str(), nullptr, &type, data.data(), &size) == ERROR_SUCCESS;
}

// Opens the key without creating it, so writing below a missing key fails. size is in bytes.
bool Set(const std::string& key, const std::string& name, DWORD type, const void* data, size_t size) {
    Key k(key, false, KEY_WRITE);
    return k && ::RegSetValueExA(k.Get(), name.c_str(), 0, type, static_cast<const BYTE*>(data), DWORD(size)) ==
                    ERROR_SUCCESS;
}

}  // namespace

namespace {
constexpr const char* kUserRoot = "HKEY_CURRENT_USER";
}

// The root's name doubles as the mark by which Full recognises the real registry.
TRegistry::TRegistry() : path_(kUserRoot) {}

// A named store (the tests') is a key of its own below Software\kxdtest.
TRegistry::TRegistry(std::string storePath) : path_(std::move(storePath)) {
    // A backslash separates registry levels, so a store named C:\t\reg has to become C:/t/reg to
    // stay one single key.
    for (char& c : path_)
        if (c == '\\') c = '/';
}

// With a store named t/reg, the key A\B becomes Software\kxdtest\t/reg\A\B; for the user's own
// registry the key is used as given.
std::string TRegistry::Full(const std::string& key) const {
    return path_ == kUserRoot ? key : "Software\\kxdtest\\" + path_ + "\\" + key;
}

bool TRegistry::KeyExists(const std::string& key) const { return bool(Key(Full(key), false, KEY_READ)); }

bool TRegistry::CreateKey(const std::string& key) { return bool(Key(Full(key), true, KEY_READ | KEY_WRITE)); }

std::vector<std::string> TRegistry::ValueNames(const std::string& key) const {
    std::vector<std::string> names;
    Key k(Full(key), false, KEY_READ);
    if (!k) return names;
    for (DWORD i = 0;; ++i) {
        char name[16384];
        // Set again in each round, because the call replaces the buffer size with the length of
        // the name it found.
        DWORD length = sizeof name;
        if (::RegEnumValueA(k.Get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        // The empty name is the key's default value and is not listed.
        if (length > 0) names.emplace_back(name, length);
    }
    return names;
}

bool TRegistry::ValueExists(const std::string& key, const std::string& name) const {
    DWORD type = 0;
    std::vector<uint8_t> data;
    return Query(Full(key), name, type, data);
}

std::vector<uint8_t> TRegistry::ReadBinary(const std::string& key, const std::string& name) const {
    DWORD type = 0;
    std::vector<uint8_t> data;
    if (!Query(Full(key), name, type, data) || type != REG_BINARY) throw ERegistryException("Invalid data type for '" + name + "'");
    return data;
}

std::optional<std::string> TRegistry::ReadString(const std::string& key, const std::string& name) const {
    DWORD type = 0;
    std::vector<uint8_t> data;
    if (!Query(Full(key), name, type, data) || type != REG_SZ) return std::nullopt;
    // The stored bytes usually include the closing NUL that WriteString counts in. All NULs at the
    // end are dropped, so a text that itself ends in NULs comes back without them.
    std::string text(data.begin(), data.end());
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

bool TRegistry::WriteBinary(const std::string& key, const std::string& name, const std::vector<uint8_t>& data) {
    return Set(Full(key), name, REG_BINARY, data.data(), data.size());
}

bool TRegistry::WriteString(const std::string& key, const std::string& name, const std::string& text) {
    // A REG_SZ value includes its closing NUL, hence the one byte more.
    return Set(Full(key), name, REG_SZ, text.c_str(), text.size() + 1);
}

bool TRegistry::DeleteValue(const std::string& key, const std::string& name) {
    Key k(Full(key), false, KEY_SET_VALUE);
    if (!k) return true;
    const LONG result = ::RegDeleteValueA(k.Get(), name.c_str());
    // A value that was not there counts as deleted.
    return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND;
}

}  // namespace kxconv
