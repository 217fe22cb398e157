#pragma once
// A one-line picture of a parsed tree, for comparing whole trees in tests:
//   name[attr=value,...]{t@pos'text' c@pos'comment' d@pos'cdata'}(child child)

#include <string>

#include "xml/KXXmlDocument.h"

namespace kxdtest {

inline std::string Dump(const kxd::CXmlElement* e) {
    if (e == nullptr) return "<none>";
    std::string out = e->name;
    if (!e->attributes.empty()) {
        out += "[";
        for (size_t i = 0; i < e->attributes.size(); ++i)
            out += (i ? "," : "") + e->attributes[i].name + "=" + e->attributes[i].value;
        out += "]";
    }
    std::string items;
    auto add = [&](char kind, const std::vector<kxd::CXmlText>& list) {
        for (const kxd::CXmlText& t : list)
            items += std::string(items.empty() ? "" : " ") + kind + "@" + std::to_string(t.position) + "'" + t.text + "'";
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

inline std::string DumpProlog(const kxd::CXmlProlog* p) {
    if (p == nullptr) return "<none>";
    std::string out;
    for (const kxd::CXmlText& t : p->comments) out += "c@" + std::to_string(t.position) + "'" + t.text + "' ";
    return out;
}

}  // namespace kxdtest
