/*
 * Turns a parsed element tree into a string, so that a test can compare two whole trees with one
 * string comparison and a failure prints both. Overloaded accessors hide the difference between
 * the two element types, and the templates Dump and DumpComments are written against what those
 * overloads return. Dump calls itself for the children, so it needs one stack level per tree level
 * and does not suit very deep trees.
 */
#pragma once
// A one-line picture of a parsed tree, for comparing whole trees in tests:
//   name[attr=value,...]{t@pos'text' c@pos'comment' d@pos'cdata'}(child child)
// Works on the parser's tree and on the reference parse's own tree.

#include <span>
#include <string>

#include "XmlReferenceParser.h"
#include "xml/KXXmlDocument.h"

namespace kxdtest {

// The parser's elements give their lists through accessors, the reference
// elements hold them as members.
inline std::string_view Name(const kxd::CXmlElement* e) { return e->name(); }
inline std::span<kxd::CXmlElement* const> Children(const kxd::CXmlElement* e) { return e->children(); }
inline std::span<const kxd::CXmlAttribute> Attributes(const kxd::CXmlElement* e) { return e->attributes(); }
inline std::span<const kxd::CXmlText> Texts(const kxd::CXmlElement* e) { return e->texts(); }
inline std::span<const kxd::CXmlText> Comments(const kxd::CXmlElement* e) { return e->comments(); }
inline std::span<const kxd::CXmlText> CdataSections(const kxd::CXmlElement* e) { return e->cdataSections(); }
inline std::string_view Name(const RefElement* e) { return e->name; }
inline std::span<RefElement* const> Children(const RefElement* e) { return e->children; }
inline std::span<const RefAttribute> Attributes(const RefElement* e) { return e->attributes; }
inline std::span<const RefText> Texts(const RefElement* e) { return e->texts; }
inline std::span<const RefText> Comments(const RefElement* e) { return e->comments; }
inline std::span<const RefText> CdataSections(const RefElement* e) { return e->cdataSections; }

// With the default separator a blank follows each item, the last one too. With an empty separator
// blanks stand only between items, which is the form Dump needs inside its braces.
template <class List>
std::string DumpComments(const List& list, char kind = 'c', const char* separator = " ") {
    std::string out;
    for (const auto& t : list) {
        if (separator[0] == '\0' && !out.empty()) out += ' ';
        out += kind;
        out += "@" + std::to_string(t.position) + "'" + std::string(t.text) + "'" + separator;
    }
    return out;
}

template <class Element>
std::string Dump(const Element* e) {
    if (e == nullptr) return "<none>";
    std::string out(Name(e));
    const auto attributes = Attributes(e);
    if (!attributes.empty()) {
        out += "[";
        for (size_t i = 0; i < attributes.size(); ++i)
            out += (i ? "," : "") + std::string(attributes[i].name) + "=" + std::string(attributes[i].value);
        out += "]";
    }
    std::string items;
    // Joins the lists with one blank and skips empty ones, so an element with just a text gives
    // {t@0'1'} and one with none of the three gets no braces.
    const auto add = [&](char kind, const auto& list) {
        if (list.empty()) return;
        if (!items.empty()) items += ' ';
        items += DumpComments(list, kind, "");
    };
    add('t', Texts(e));
    add('c', Comments(e));
    add('d', CdataSections(e));
    if (!items.empty()) out += "{" + items + "}";
    const auto children = Children(e);
    if (!children.empty()) {
        out += "(";
        for (size_t i = 0; i < children.size(); ++i) out += (i ? " " : "") + Dump(children[i]);
        out += ")";
    }
    return out;
}

// Keeps the blank behind the last comment, so an expected prolog string must end with it.
inline std::string DumpProlog(const kxd::CXmlProlog* p) { return p == nullptr ? "<none>" : DumpComments(p->comments); }

}  // namespace kxdtest
