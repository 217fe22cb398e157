#pragma once
// The setup document's element tree.
//
// The parser is lenient and does not validate: end tags are matched to start
// tags by nesting depth alone, names and texts are kept exactly as written
// (escaped), and references are decoded only when a reader asks for a decoded
// string. Bytes are not converted; character references decode to UTF-8.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kxd {

class CXmlElement;

// Names, values and texts are views into the text the document keeps (or into
// storage of the document's own), valid as long as the document holds them.

// A text, comment or CDATA section.
struct CXmlText {
    CXmlElement* owner = nullptr;  // none for comments outside every element
    std::string_view text;         // as in the source
    // Child elements of owner that precede it in the document; for comments
    // outside every element 0 before the root element and 1 after it.
    uint32_t position = 0;
};

struct CXmlAttribute {
    std::string_view name;   // before the "=", trailing spaces removed, as in the source
    std::string_view value;  // between the double quotes, as in the source
    CXmlElement* owner = nullptr;
};

// An element of the tree. Elements and their lists live in arrays the
// document owns, so a tree of any size or depth costs a handful of
// allocations and is freed without walking it. An element is 72 bytes on a
// 64-bit system: a setup of 50,000 channels has some 700,000 of them.
class CXmlElement {
public:
    CXmlElement* parent = nullptr;
    std::string_view name() const { return {name_, nameLength_}; }  // escaped
    std::span<CXmlElement* const> children() const { return {children_, childCount_}; }
    std::span<const CXmlAttribute> attributes() const { return {attributes_, attributeCount_}; }
    std::span<const CXmlText> texts() const { return {items_, textCount_}; }  // non-blank character data, trimmed
    std::span<const CXmlText> comments() const { return {items_ + textCount_, commentCount_}; }  // and other "<?" / "<!--" constructs
    std::span<const CXmlText> cdataSections() const { return {items_ + textCount_ + commentCount_, cdataCount_}; }

private:
    friend class CXmlTreeBuilder;
    friend class CXmlDocument;
    void SetName(std::string_view name) {
        name_ = name.data();
        nameLength_ = name.size();
    }

    const char* name_ = "";
    size_t nameLength_ = 0;
    CXmlElement* const* children_ = nullptr;
    const CXmlAttribute* attributes_ = nullptr;
    const CXmlText* items_ = nullptr;  // the texts, then the comments, then the CDATA sections
    uint32_t childCount_ = 0;
    uint32_t attributeCount_ = 0;
    uint32_t textCount_ = 0;
    uint32_t commentCount_ = 0;
    uint32_t cdataCount_ = 0;
};

struct CXmlProlog {
    std::string declaration;
    std::vector<CXmlText> comments;
};

// Runs of T that never move once handed out: chunks that grow with the
// document, a run too long for the chunk's rest gets a chunk of its own size.
// A chunk's memory is first written when a run of it is handed out (and
// default-initialized then), not when the chunk is allocated: a large
// setup's tree is then written once, while it is in the processor's cache.
template <class T>
class CXmlStore {
    static_assert(std::is_trivially_destructible_v<T>, "runs are dropped without destructors");

public:
    T* Take(size_t count) {
        if (count == 0) return nullptr;
        if (count > size_ - used_) {
            size_ = std::max(count, std::min<size_t>(size_ == 0 ? 64 : size_ * 2, 4096));
            chunks_.emplace_back(static_cast<T*>(::operator new(size_ * sizeof(T), std::align_val_t(alignof(T)))));
            used_ = 0;
        }
        T* run = chunks_.back().get() + used_;
        used_ += count;
        std::uninitialized_default_construct_n(run, count);
        return run;
    }
    void Clear() { *this = CXmlStore(); }

private:
    struct Free {
        void operator()(T* chunk) const { ::operator delete(chunk, std::align_val_t(alignof(T))); }
    };
    std::vector<std::unique_ptr<T, Free>> chunks_;
    size_t used_ = 0;
    size_t size_ = 0;
};

class CXmlDocument {
public:
    // loadStatus values.
    static constexpr uint32_t kParsed = 0;
    static constexpr uint32_t kRepaired = 1;  // defaults put in for a missing declaration or markup
    static constexpr uint32_t kUnmatched = 2;  // a start tag had no matching end tag

    CXmlDocument();
    ~CXmlDocument();
    // The tree points into the document's own storage.
    CXmlDocument(const CXmlDocument&) = delete;
    CXmlDocument& operator=(const CXmlDocument&) = delete;

    // Replaces the content by the parse of text (null or NUL-terminated);
    // always returns 1. The document keeps a copy of the text.
    int LoadFromText(const char* text);
    // The same, taking the text over (up to its first NUL byte).
    int LoadFromText(std::string&& text);
    void Clear();

    uint32_t loadStatus = kParsed;
    std::unique_ptr<CXmlProlog> prolog;
    CXmlElement* root = nullptr;

private:
    friend class CXmlTreeBuilder;
    void Load();

    std::string text_;
    CXmlStore<CXmlElement> elements_;
    CXmlStore<CXmlElement*> children_;
    CXmlStore<CXmlAttribute> attributes_;
    CXmlStore<CXmlText> texts_;
    std::deque<std::string> names_;  // names that are not their bytes in the text
};

extern const char* const kDefaultDeclaration;

bool Validate(const CXmlProlog* prolog);
bool Validate(const CXmlElement* element);

inline char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// Whether text holds a "&": a text without one is its own decoding. Texts
// and names of a setup are short, so a plain loop beats a library call.
inline bool HoldsReference(std::string_view text) {
    for (const char c : text)
        if (c == '&') return true;
    return false;
}

// DecodesTo for names the inline part cannot settle.
bool DecodesToChecked(std::string_view stored, std::string_view query, bool ignoreCase);

// Whether the stored (escaped) name decodes to query; with ignoreCase, ASCII
// letters match in either case.
//
// A setup is read by looking up dozens of names among each element's
// children, so this runs often. A stored name decodes to itself up to its
// first "&" and never to anything longer, so a name of the query's length
// without a "&" is settled byte by byte here, and most others by their
// length or first byte.
inline bool DecodesTo(std::string_view stored, std::string_view query, bool ignoreCase = false) {
    if (stored.size() < query.size()) return false;
    if (stored.size() == query.size()) {
        for (size_t i = 0; i < query.size(); ++i) {
            const char a = stored[i], b = query[i];
            if (a == '&') return DecodesToChecked(stored, query, ignoreCase);
            if (a != b && (!ignoreCase || AsciiUpper(a) != AsciiUpper(b))) return false;
        }
        return true;
    }
    if (!stored.empty() && stored[0] != '&') {
        if (query.empty()) return false;
        if (ignoreCase ? AsciiUpper(stored[0]) != AsciiUpper(query[0]) : stored[0] != query[0]) return false;
    }
    return DecodesToChecked(stored, query, ignoreCase);
}

// Index in children of the first child whose decoded name equals name; -1.
int32_t FindChildIndex(const CXmlElement* element, std::string_view name);
// Descends by child names separated by backslashes; an empty path is element.
const CXmlElement* FindPath(const CXmlElement* element, std::string_view path);
const CXmlAttribute* FindAttribute(const CXmlElement* element, std::string_view name);

// The stored text, decoded unless raw.
std::string GetText(const CXmlText& text, bool raw);

// Entity and character references to bytes (character references as UTF-8).
// The result is never longer than the source.
std::string DecodeXmlText(std::string_view source);
std::string EncodeXmlText(std::string_view source);
size_t EncodedLength(std::string_view source);

}  // namespace kxd
