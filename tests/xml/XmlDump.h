#pragma once
// A one-line picture of a parsed tree, for comparing whole trees in tests:
//   name[attr=value,...]{t@pos'text' c@pos'comment' d@pos'cdata'}(child child)
// Works on any tree with the parser's member names, so the reference parse
// can keep a tree of its own.

#include <string>

#include "xml/KXXmlDocument.h"

namespace kxdtest {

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
    std::string out(e->name);
    if (!e->attributes.empty()) {
        out += "[";
        for (size_t i = 0; i < e->attributes.size(); ++i)
            out += (i ? "," : "") + std::string(e->attributes[i].name) + "=" + std::string(e->attributes[i].value);
        out += "]";
    }
    std::string items;
    const auto add = [&](char kind, const auto& list) {
        if (list.empty()) return;
        if (!items.empty()) items += ' ';
        items += DumpComments(list, kind, "");
    };
    add('t', e->texts);
    add('c', e->comments);
    add('d', e->cdataSections);
    if (!items.empty()) out += "{" + items + "}";
    if (!e->children.empty()) {
        out += "(";
        for (size_t i = 0; i < e->children.size(); ++i) out += (i ? " " : "") + Dump(e->children[i]);
        out += ")";
    }
    return out;
}

inline std::string DumpProlog(const kxd::CXmlProlog* p) { return p == nullptr ? "<none>" : DumpComments(p->comments); }

}  // namespace kxdtest
