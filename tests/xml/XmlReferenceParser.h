#pragma once
// A tree of its own for the reference parse, with the parser's member names,
// so the two share nothing but the rules.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kxdtest {

struct RefText {
    std::string text;
    uint32_t position = 0;
};

struct RefAttribute {
    std::string name;
    std::string value;
};

struct RefElement {
    RefElement* parent = nullptr;
    std::string name;
    std::vector<RefElement*> children;
    std::vector<RefAttribute> attributes;
    std::vector<RefText> comments;
    std::vector<RefText> texts;
    std::vector<RefText> cdataSections;
};

struct RefDocument {
    uint32_t loadStatus = 0;
    std::string declaration;
    std::vector<RefText> prologComments;
    RefElement* root = nullptr;
    std::vector<std::unique_ptr<RefElement>> elements;  // every one created, in a list or not
};

// Parses text the plain, recursive way (text must not be null).
RefDocument ReferenceLoad(const char* text);

}  // namespace kxdtest
