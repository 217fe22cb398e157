#pragma once
// The setup document's element tree.
//
// The parser is lenient and does not validate: end tags are matched to start
// tags by nesting depth alone, names and texts are kept exactly as written
// (escaped), and references are decoded only when a reader asks for a decoded
// string. Bytes are not converted; character references decode to UTF-8.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kxd {

class CXmlElement;

// A text, comment or CDATA section.
struct CXmlText {
    CXmlElement* owner = nullptr;  // none for comments outside every element
    std::string text;              // as in the source
    // Child elements of owner that precede it in the document; for comments
    // outside every element 0 before the root element and 1 after it.
    uint32_t position = 0;
};

struct CXmlAttribute {
    std::string name;   // before the "=", trailing spaces removed, as in the source
    std::string value;  // between the double quotes, as in the source
    CXmlElement* owner = nullptr;
};

class CXmlElement {
public:
    CXmlElement() = default;
    // Frees the whole subtree without recursion, so any depth is safe.
    ~CXmlElement();
    CXmlElement(const CXmlElement&) = delete;
    CXmlElement& operator=(const CXmlElement&) = delete;

    CXmlElement* parent = nullptr;
    std::string name;  // escaped
    std::vector<CXmlElement*> children;  // owned
    std::vector<CXmlAttribute> attributes;
    std::vector<CXmlText> comments;  // and other "<?" / "<!--" constructs
    std::vector<CXmlText> texts;     // non-blank character data, trimmed
    std::vector<CXmlText> cdataSections;
};

struct CXmlProlog {
    std::string declaration;
    std::vector<CXmlText> comments;
};

class CXmlDocument {
public:
    // loadStatus values.
    static constexpr uint32_t kParsed = 0;
    static constexpr uint32_t kRepaired = 1;  // defaults put in for a missing declaration or markup
    static constexpr uint32_t kUnmatched = 2;  // a start tag had no matching end tag

    // Replaces the content by the parse of text (null or NUL-terminated);
    // always returns 1. The caller keeps text.
    int LoadFromText(const char* text);
    void Clear();

    uint32_t loadStatus = kParsed;
    std::unique_ptr<CXmlProlog> prolog;
    std::unique_ptr<CXmlElement> root;
};

extern const char* const kDefaultDeclaration;

bool Validate(const CXmlProlog* prolog);
bool Validate(const CXmlElement* element);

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
