#pragma once
// Reading setup values: the value of a child element is the first text of
// the child, decoded. A child that is absent or holds no text gives the
// default (ReadString: only an absent child gives the default).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "../common/KXCopyBounded.h"
#include "../xml/KXXmlDocument.h"

namespace kxd {

// Whether the element's decoded name equals name exactly / ignoring ASCII case.
bool NameIs(const CXmlElement* element, std::string_view name);
bool NameIsNoCase(const CXmlElement* element, std::string_view name);

// First child whose decoded name equals name, ASCII letters compared without case.
const CXmlElement* FindChildNoCase(const CXmlElement* parent, std::string_view name);

// An element's children indexed by name, for reading many values of one
// element: Find gives what FindChildNoCase gives, comparing only the
// children whose names could match (same length and first letter, or
// holding a reference).
class CChildLookup {
public:
    explicit CChildLookup(const CXmlElement* parent);
    CChildLookup(const CChildLookup&) = delete;
    CChildLookup& operator=(const CChildLookup&) = delete;
    const CXmlElement* Find(std::string_view name) const;
    const CXmlElement* Parent() const { return parent_; }

private:
    static constexpr size_t kBuckets = 64;
    static size_t Bucket(size_t length, char first);

    const CXmlElement* parent_;
    std::array<int32_t, kBuckets> head_;  // first child of each chain; -1
    // By child: the next one in its chain, in document order. A channel
    // element's children fit in the array, so most lookups allocate nothing.
    int32_t* next_ = nullptr;
    std::array<int32_t, 64> fewNext_;
    std::vector<int32_t> manyNext_;
    std::vector<int32_t> escaped_;  // children whose names hold a "&", in document order
};

// Where a value's child is looked for: among the parent's children one by
// one, or through a lookup built for many values.
class CChildSource {
public:
    CChildSource(const CXmlElement* parent) : parent_(parent) {}
    CChildSource(const CChildLookup& lookup) : parent_(lookup.Parent()), lookup_(&lookup) {}
    const CXmlElement* Find(std::string_view name) const {
        return lookup_ != nullptr ? lookup_->Find(name) : FindChildNoCase(parent_, name);
    }

private:
    const CXmlElement* parent_;
    const CChildLookup* lookup_ = nullptr;
};

// Decoded first text of the child; false when the child is absent or holds no text.
bool ValueText(CChildSource parent, std::string_view name, std::string& text);

int32_t ReadInt(CChildSource parent, std::string_view name, int32_t fallback);
int64_t ReadInt64(CChildSource parent, std::string_view name, int64_t fallback);
double ReadDouble(CChildSource parent, std::string_view name, double fallback);
bool ReadBool(CChildSource parent, std::string_view name, bool fallback);
std::string ReadString(CChildSource parent, std::string_view name, std::string_view fallback);
uint32_t ReadColor(CChildSource parent, std::string_view name);

// The parsers behind the readers, on a value text.
int64_t ParseInt64(std::string_view text);
double ParseDouble(std::string_view text);

// Folds every byte of 128 or above and the byte after it into one byte,
// ((b - 2) * 64 + c) mod 256: two-byte UTF-8 for U+0080..U+00FF becomes Latin-1.
void ToLatin1(std::string& text);
// The same fold of source written to out (room for source.size() bytes);
// returns the length written.
size_t FoldLatin1(std::string_view source, char* out);

}  // namespace kxd
