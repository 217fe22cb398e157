/*
 * Keeps keys and typed values in two lists in memory and mirrors them in one binary file. The
 * constructor loads that file once; afterwards reads use the lists alone, and a change counts as
 * done only when Save has written everything out again. Names are matched through Same, so letter
 * case never decides a lookup, while the spelling first given is what is stored. Load and Save
 * share one layout and must change together: magic, counted keys, counted values, with a length
 * before each string.
 */
#include "Registry.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "KXSaveFile.h"

namespace kxconv {

namespace {

// The literal's closing NUL is not part of the file. Load compares and skips sizeof kMagic - 1 = 8
// bytes, and Save appends the text as a C string, which stops at the NUL too.
constexpr char kMagic[] = "KXDREG1\n";

// Changes only a to z, so the result does not depend on the locale and bytes outside ASCII pass
// through untouched.
std::string Folded(const std::string& s) {
    std::string out = s;
    std::transform(out.begin(), out.end(), out.begin(), [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; });
    return out;
}

bool Same(const std::string& a, const std::string& b) { return Folded(a) == Folded(b); }

// XDG_CONFIG_HOME counts only as an absolute path; a relative or empty one falls through to HOME,
// and without a HOME the store lands in the temporary directory.
std::string DefaultStore() {
    std::filesystem::path base;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config == '/') {
        base = config;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        base = std::filesystem::path(home) / ".config";
    } else {
        base = std::filesystem::temp_directory_path();
    }
    return (base / "kxdconverter" / "registry").string();
}

// Lowest byte first whatever the machine's own order, matching Reader::U32: 258 is written as 02
// 01 00 00.
void PutU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += char(v >> (8 * i));
}

void PutBytes(std::string& out, const std::string& s) {
    PutU32(out, uint32_t(s.size()));
    out += s;
}

// A cursor over the loaded bytes, which must outlive it. at never passes in.size(), so the
// subtraction in the length tests cannot wrap. ok stays false after the first short read, which
// lets a caller read several fields and test once.
struct Reader {
    const std::string& in;
    size_t at = 0;
    bool ok = true;
    uint32_t U32() {
        if (in.size() - at < 4) {
            ok = false;
            return 0;
        }
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(in[at + size_t(i)])) << (8 * i);
        at += 4;
        return v;
    }
    std::string Bytes() {
        const uint32_t n = U32();
        // The length is checked against what is left before anything is copied, so a huge length
        // in a damaged file fails here instead of asking for that much memory.
        if (!ok || in.size() - at < n) {
            ok = false;
            return {};
        }
        std::string s = in.substr(at, n);
        at += n;
        return s;
    }
};

}  // namespace

TRegistry::TRegistry() : TRegistry(DefaultStore()) {}

TRegistry::TRegistry(std::string storePath) : path_(std::move(storePath)) { Load(); }

// A missing file or another magic leaves the registry empty. A file cut short keeps the keys and
// values that were read whole before the cut.
void TRegistry::Load() {
    std::ifstream file(path_, std::ios::binary);
    if (!file) return;
    const std::string in((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (in.compare(0, sizeof kMagic - 1, kMagic) != 0) return;
    Reader r{in, sizeof kMagic - 1};
    const uint32_t keys = r.U32();
    for (uint32_t i = 0; r.ok && i < keys; ++i) {
        std::string key = r.Bytes();
        if (r.ok) keys_.push_back(std::move(key));
    }
    const uint32_t values = r.U32();
    for (uint32_t i = 0; r.ok && i < values; ++i) {
        Value v;
        v.key = r.Bytes();
        v.name = r.Bytes();
        v.type = TRegistryType(r.U32());
        const std::string data = r.Bytes();
        v.data.assign(data.begin(), data.end());
        // Tested after all four fields, so a value cut off in the middle is dropped.
        if (r.ok) values_.push_back(std::move(v));
    }
}

bool TRegistry::Save() const {
    std::string out = kMagic;
    PutU32(out, uint32_t(keys_.size()));
    for (const std::string& key : keys_) PutBytes(out, key);
    PutU32(out, uint32_t(values_.size()));
    for (const Value& v : values_) {
        PutBytes(out, v.key);
        PutBytes(out, v.name);
        PutU32(out, uint32_t(v.type));
        PutBytes(out, std::string(v.data.begin(), v.data.end()));
    }
    std::error_code error;
    const std::filesystem::path path(path_);
    std::filesystem::create_directories(path.parent_path(), error);
    kxd::CSaveFile file(path_);
    return file.Open() && file.Write(out.data(), out.size()) && file.Commit();
}

bool TRegistry::KeyExists(const std::string& key) const {
    return std::any_of(keys_.begin(), keys_.end(), [&](const std::string& k) { return Same(k, key); });
}

// For a missing A\B\C the loop adds A, then A\B, and the full path follows last. A key that is
// already there returns at once without writing the file.
bool TRegistry::CreateKey(const std::string& key) {
    if (KeyExists(key)) return true;
    // Parents first, as the registry creates every missing level.
    for (size_t cut = key.find('\\'); cut != std::string::npos; cut = key.find('\\', cut + 1))
        if (!KeyExists(key.substr(0, cut))) keys_.push_back(key.substr(0, cut));
    keys_.push_back(key);
    if (Save()) return true;
    keys_.pop_back();
    return false;
}

// The pointer leads into values_ and holds only until that list changes; callers copy what they
// need straight away.
const TRegistry::Value* TRegistry::Find(const std::string& key, const std::string& name) const {
    for (const Value& v : values_)
        if (Same(v.key, key) && Same(v.name, name)) return &v;
    return nullptr;
}

std::vector<std::string> TRegistry::ValueNames(const std::string& key) const {
    std::vector<std::string> names;
    for (const Value& v : values_)
        if (Same(v.key, key) && !v.name.empty()) names.push_back(v.name);
    return names;
}

bool TRegistry::ValueExists(const std::string& key, const std::string& name) const { return Find(key, name) != nullptr; }

std::vector<uint8_t> TRegistry::ReadBinary(const std::string& key, const std::string& name) const {
    const Value* v = Find(key, name);
    if (v == nullptr || v->type != TRegistryType::Binary) throw ERegistryException("Invalid data type for '" + name + "'");
    return v->data;
}

std::optional<std::string> TRegistry::ReadString(const std::string& key, const std::string& name) const {
    const Value* v = Find(key, name);
    if (v == nullptr || v->type != TRegistryType::String) return std::nullopt;
    return std::string(v->data.begin(), v->data.end());
}

// Never creates the key itself. An existing value keeps its stored spelling and gets the new type
// and bytes. The copy taken first is put back when Save fails, so memory does not show a value
// that was refused.
bool TRegistry::Write(const std::string& key, const std::string& name, TRegistryType type, std::vector<uint8_t> data) {
    if (!KeyExists(key)) return false;
    const std::vector<Value> before = values_;
    auto it = std::find_if(values_.begin(), values_.end(), [&](const Value& v) { return Same(v.key, key) && Same(v.name, name); });
    if (it == values_.end()) values_.push_back({key, name, type, std::move(data)});
    else {
        it->type = type;
        it->data = std::move(data);
    }
    if (Save()) return true;
    values_ = before;
    return false;
}

bool TRegistry::WriteBinary(const std::string& key, const std::string& name, const std::vector<uint8_t>& data) {
    return Write(key, name, TRegistryType::Binary, data);
}

bool TRegistry::DeleteValue(const std::string& key, const std::string& name) {
    const std::vector<Value> before = values_;
    values_.erase(std::remove_if(values_.begin(), values_.end(),
                                 [&](const Value& v) { return Same(v.key, key) && Same(v.name, name); }),
                  values_.end());
    // An unchanged size means nothing matched; that is success, and the file is not rewritten.
    if (values_.size() == before.size() || Save()) return true;
    values_ = before;
    return false;
}

bool TRegistry::WriteString(const std::string& key, const std::string& name, const std::string& text) {
    return Write(key, name, TRegistryType::String, std::vector<uint8_t>(text.begin(), text.end()));
}

}  // namespace kxconv
