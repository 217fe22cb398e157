#pragma once
// The registry of the current user (HKEY_CURRENT_USER), as the converter uses
// it: keys by path, values by name (the empty name is the key's default
// value), string and binary values. Keys and value names compare without
// regard to ASCII letter case, as the registry does.
//
// On Windows this is the registry itself. Elsewhere the same keys, value
// names, types and bytes are kept in one per-user file under the XDG
// configuration directory ($XDG_CONFIG_HOME/kxdconverter/registry); names are
// data in that file and never part of a file path.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kxconv {

enum class TRegistryType : uint32_t { String = 1, Binary = 3 };

class ERegistryException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TRegistry {
public:
    // The store of the current user; a test may name its own file (on
    // Windows the registry itself is used and the name only describes it).
    TRegistry();
    explicit TRegistry(std::string storePath);

    bool KeyExists(const std::string& key) const;
    // Creates the key (and its parents) when missing; false when it cannot.
    bool CreateKey(const std::string& key);
    std::vector<std::string> ValueNames(const std::string& key) const;
    bool ValueExists(const std::string& key, const std::string& name) const;
    // Throws ERegistryException when the value is not binary or is missing.
    std::vector<uint8_t> ReadBinary(const std::string& key, const std::string& name) const;
    std::optional<std::string> ReadString(const std::string& key, const std::string& name) const;
    // False when the value cannot be written (the key then stays as it was).
    bool WriteBinary(const std::string& key, const std::string& name, const std::vector<uint8_t>& data);
    bool WriteString(const std::string& key, const std::string& name, const std::string& text);
    // False when the value is there and cannot be removed.
    bool DeleteValue(const std::string& key, const std::string& name);

    const std::string& StorePath() const { return path_; }

private:
    struct Value {
        std::string key;
        std::string name;
        TRegistryType type;
        std::vector<uint8_t> data;
    };
    std::string Full(const std::string& key) const;  // Windows: the key below the store's root
    void Load();
    bool Save() const;
    const Value* Find(const std::string& key, const std::string& name) const;
    bool Write(const std::string& key, const std::string& name, TRegistryType type, std::vector<uint8_t> data);

    std::string path_;
    std::vector<std::string> keys_;
    std::vector<Value> values_;
};

}  // namespace kxconv
