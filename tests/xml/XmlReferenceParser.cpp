// The parse written the plain way: recursion one level per element, NUL bytes
// written into a private copy to bound each region, and a matching-end scan
// that rereads nested content for every enclosing element. Slow and deep, but
// easy to hold against the rules; the real parser must build the same tree.

#include "XmlReferenceParser.h"

#include <algorithm>
#include <cstring>

#include "xml/KXXmlDocument.h"

namespace kxdtest {

using CXmlElement = RefElement;

namespace {

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Holds one parse. Run cuts off the declaration and hands the rest to ParseContent, which bounds
// the text and calls ParseRegion; that builds elements with New and returns to ParseContent for
// the content of an element. The buffer keeps its size once filled, so the char pointers passed
// between the methods stay valid.
class Reference {
public:
    Reference(const char* text, RefDocument& doc) : doc_(doc) {
        const size_t n = std::strlen(text);
        // The zero bytes behind the text end the string searches and let short comparisons look
        // past the last character.
        buf_.assign(n + 100, '\0');
        std::memcpy(buf_.data(), text, n);
    }

    void Run() {
        char* start = buf_.data();
        if (char* decl = std::strstr(start, "?>")) {
            doc_.declaration.assign(start, decl + 2);
            start = decl + 2;
        } else {
            // start stays at the beginning here, so a text such as <a>1</a> is still parsed, with
            // status 1.
            doc_.loadStatus = 1;
            doc_.declaration = std::string("\xEF\xBB\xBF") + kxd::kDefaultDeclaration;
        }
        char* lt = std::strchr(start, '<');
        if (lt == nullptr) {
            doc_.loadStatus = 1;
            doc_.root = New("root");
            return;
        }
        doc_.root = ParseContent(nullptr, lt, lt + std::strlen(lt));
    }

private:
    // The document owns the element through a unique_ptr, so the raw pointer stays valid when the
    // vector grows.
    CXmlElement* New(const char* name) {
        doc_.elements.push_back(std::make_unique<CXmlElement>());
        doc_.elements.back()->name = name;
        return doc_.elements.back().get();
    }

    CXmlElement* New(CXmlElement* parent, const char* from, const char* to) {
        CXmlElement* e = New("");
        e->parent = parent;
        std::string tag(from, to);
        size_t i = 0;
        std::string name;
        // Leaving out < lets one caller pass the tag with its brackets and the other without, and
        // makes <<a> give the name a.
        for (; i < tag.size() && !std::strchr(" \t/>\"", tag[i]); ++i)
            if (tag[i] != '<') name += tag[i];
        e->name = kxd::EncodeXmlText(name);
        for (;;) {
            while (i < tag.size() && Blank(tag[i])) ++i;
            if (i >= tag.size() || tag[i] == '>' || tag[i] == '/') break;
            // Takes the next = anywhere ahead; in <e a="1" b> there is none after b, so b is
            // dropped.
            const size_t eq = tag.find('=', i);
            if (eq == std::string::npos) break;
            size_t nameEnd = eq;
            while (nameEnd > i && tag[nameEnd - 1] == ' ') --nameEnd;
            // Looks for the next double quote, not the next character: a=x"1" gives the value 1,
            // and k='v' ends the loop without an attribute.
            const size_t open = tag.find('"', eq);
            if (open == std::string::npos) break;
            const size_t close = tag.find('"', open + 1);
            if (close == std::string::npos) break;
            e->attributes.push_back({tag.substr(i, nameEnd - i), tag.substr(open + 1, close - open - 1)});
            i = close + 1;
        }
        return e;
    }

    // The position is the number of children attached so far, so a text behind the first child
    // gets 1. This relies on ParseRegion attaching a child before it reads the text that follows.
    void AddText(const char* from, const char* to, CXmlElement* parent) {
        if (parent == nullptr) return;
        while (from < to && Blank(*from)) ++from;
        while (to > from && Blank(to[-1])) --to;
        if (from < to) parent->texts.push_back({std::string(from, to), uint32_t(parent->children.size())});
    }

    // Returns the place just behind the tag that brings the depth back to 0, or null if there is
    // none. Outside CDATA, double quotes hide > and /, even in a comment.
    static char* FindMatchingEnd(char* start) {
        int depth = 0;
        bool comment = false, cdata = false;
        char* p = start;
        for (;;) {
            char* lt = std::strchr(p, '<');
            if (lt == nullptr) return nullptr;
            if (lt[1] == '/') {
                char* gt = std::strchr(lt, '>');
                if (gt == nullptr) return nullptr;
                if (--depth == 0) return gt + 1;
                p = gt + 1;
                continue;
            }
            if (!std::strncmp(lt, "<!--", 4) || !std::strncmp(lt, "<?", 2)) comment = true;
            if (!std::strncmp(lt, "<![CDATA[", 9)) cdata = true;
            char* stop = nullptr;
            bool slash = false;
            if (cdata) {
                char* end = std::strstr(lt, "]]>");
                if (end != nullptr) stop = end + 2;
            } else {
                bool quoted = false;
                for (char* q = lt; *q; ++q) {
                    if (*q == '"') {
                        quoted = !quoted;
                    } else if (!quoted) {
                        if (*q == '/' && !comment) {
                            stop = q;
                            slash = true;
                            break;
                        }
                        if (*q == '>' && (!comment || (q[-1] == '-' && q[-2] == '-'))) {
                            stop = q;
                            break;
                        }
                    }
                }
            }
            if (stop == nullptr) return nullptr;
            // The depth goes up first and down again for a construct closed in itself, so a start
            // tag with a / outside quotes is its own match when the scan began there.
            ++depth;
            if ((slash || comment) && !cdata) {
                --depth;
                comment = false;
                if (depth == 0) return stop + 1;
            } else if (cdata) {
                --depth;
                cdata = false;
                if (depth == 0) return stop + 1;
            }
            p = stop + 1;
        }
    }

    // The NUL makes strchr and strstr stop at the end of the region. In nested calls it covers the
    // < of the end tag, so it must be put back before the caller goes on from there.
    CXmlElement* ParseContent(CXmlElement* parent, char* from, char* to) {
        const char saved = *to;
        *to = '\0';
        CXmlElement* result = ParseRegion(parent, from, to);
        *to = saved;
        return result;
    }

    // The return value becomes the root at the top level; nested calls ignore it. An element with
    // an end tag replaces an earlier result, while an empty one counts only if there is none yet.
    CXmlElement* ParseRegion(CXmlElement* parent, char* cursor, char* to) {
        CXmlElement* result = nullptr;
        bool seen = false;
        for (;;) {
            char* lt = std::strchr(cursor, '<');
            if (lt == nullptr) break;
            const bool cdataCandidate = !std::strncmp(lt, "<![CDATA", 8);
            const bool comment = !std::strncmp(lt, "<!--", 4);
            AddText(cursor, lt, parent);
            char* gt;
            if (cdataCandidate || comment) {
                char* end = std::strstr(lt, cdataCandidate ? "]]>" : "-->");
                if (end == nullptr) return result;
                gt = end + 2;
            } else {
                gt = std::strchr(lt, '>');
                if (gt == nullptr) return result;
            }
            if (comment || lt[1] == '?') {
                // The offsets fit <!-- and -->, and a <? construct is cut the same way. A distance
                // below 6 has no room for both marks, as in <!-->, and gives an empty text.
                std::string text = gt - lt >= 6 ? std::string(lt + 4, gt - 2) : std::string();
                if (parent) parent->comments.push_back({text, uint32_t(parent->children.size())});
                else doc_.prologComments.push_back({text, seen ? 1u : 0u});
                cursor = gt + 1;
                continue;
            }
            if (!std::strncmp(lt, "<![CDATA[", 9) && std::strlen(lt + 1) > 8) {
                if (parent)
                    parent->cdataSections.push_back({std::string(lt + 9, gt - 2), uint32_t(parent->children.size())});
                cursor = gt + 1;
                continue;
            }
            if (lt[1] == '/') {
                // result is the element whose content was just parsed, and its end tag attaches
                // it. The search keeps one that is already a child from being added twice.
                if (parent && result &&
                    std::find(parent->children.begin(), parent->children.end(), result) == parent->children.end()) {
                    parent->children.push_back(result);
                    result->parent = parent;
                }
                cursor = gt + 1;
                continue;
            }
            seen = true;
            if (gt[-1] == '/') {
                CXmlElement* e = New(parent, lt + 1, gt);
                if (parent) parent->children.push_back(e);
                if (result == nullptr) result = e;
                cursor = gt + 1;
                continue;
            }
            char* end = FindMatchingEnd(lt);
            if (end == nullptr) {
                doc_.loadStatus = 2;
                return result;
            }
            // end lies just behind the matched tag, so this walks back to the < of that tag.
            char* endTag = end - 1;
            while (*endTag != '<') --endTag;
            result = New(parent, lt, gt + 1);
            if (endTag > gt + 1) ParseContent(result, gt + 1, endTag);
            char* before = cursor;
            cursor = endTag;
            // After an ordinary element the cursor stands on its end tag, which the next turn
            // handles. A tag like <b x/y> is its own match, so the cursor comes back to its start;
            // returning here prevents an endless loop and leaves the element unattached.
            if (cursor == before) return result;
        }
        AddText(cursor, to, parent);
        return result;
    }

    RefDocument& doc_;
    std::vector<char> buf_;
};

}  // namespace

// text must not be null. Empty text is handled apart from Run: it gets the default declaration
// without a byte order mark and keeps the initial loadStatus.
RefDocument ReferenceLoad(const char* text) {
    RefDocument doc;
    if (*text == '\0') {
        doc.declaration = kxd::kDefaultDeclaration;
        doc.elements.push_back(std::make_unique<RefElement>());
        doc.root = doc.elements.back().get();
        doc.root->name = "root";
        return doc;
    }
    Reference(text, doc).Run();
    return doc;
}

}  // namespace kxdtest
