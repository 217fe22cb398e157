#include "KXXmlDocument.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kxd {

const char* const kDefaultDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>";

namespace {

constexpr size_t npos = std::string::npos;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

#if defined(__SSE2__)
// Bit i set where the 16 bytes at p hold c.
unsigned Matches(__m128i bytes, char c) { return unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)))); }
#endif

// The first "<" at or after from in text[0, n); npos. Setups put a few bytes
// between tags (a value, an indent), so the bytes are looked at sixteen at
// a time inline rather than through a library call for each gap.
size_t FindLt(const char* text, size_t from, size_t n) {
#if defined(__SSE2__)
    for (; from + 16 <= n; from += 16)
        if (const unsigned m = Matches(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + from)), '<'))
            return from + size_t(__builtin_ctz(m));
#endif
    if (from >= n) return npos;
    const void* at = std::memchr(text + from, '<', n - from);
    return at == nullptr ? npos : size_t(static_cast<const char*>(at) - text);
}

// The bytes the matching-end scan of a tag stops at.
constexpr auto kScanStops = [] {
    std::array<bool, 256> stops{};
    stops['"'] = stops['/'] = stops['>'] = true;
    return stops;
}();

// Start tag position -> the position behind its matching end tag, for the
// matching-end walk. The walk meets start tags in document order and the
// parse looks them up in document order, so the entries are kept sorted by
// position in one array and found from where the last lookup left off: no
// hashing, and the memory is read front to back.
class CEndTable {
public:
    // The end of key, or null.
    const size_t* Find(size_t key) {
        const size_t i = Locate(key);
        return i < entries_.size() && entries_[i].key == key ? &entries_[i].end : nullptr;
    }
    // Adds key (not there yet) with an unknown end; returns where it is.
    size_t Add(size_t key) {
        if (entries_.empty() || key > entries_.back().key) {
            entries_.push_back(Entry{key, npos});
            return entries_.size() - 1;
        }
        const size_t i = Locate(key);  // a walk after one that broke off
        entries_.insert(entries_.begin() + std::ptrdiff_t(i), Entry{key, npos});
        return i;
    }
    // Sets the end of key; at is where Add put it, or a guess.
    void SetEnd(size_t key, size_t at, size_t end) {
        if (at >= entries_.size() || entries_[at].key != key) at = Locate(key);
        if (at < entries_.size() && entries_[at].key == key) entries_[at].end = end;
        else entries_.insert(entries_.begin() + std::ptrdiff_t(at), Entry{key, end});
    }

private:
    struct Entry {
        size_t key;
        size_t end;
    };
    // The first entry not below key, tried first at and just behind the last one found.
    size_t Locate(size_t key) {
        for (size_t i = cursor_; i < entries_.size() && i < cursor_ + 2; ++i)
            if (entries_[i].key == key) return cursor_ = i;
        // The walk asks for every start tag it meets before adding it.
        if (entries_.empty() || key > entries_.back().key) return cursor_ = entries_.size();
        const auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                                         [](const Entry& e, size_t k) { return e.key < k; });
        cursor_ = size_t(it - entries_.begin());
        return cursor_;
    }

    std::vector<Entry> entries_;
    size_t cursor_ = 0;
};

}  // namespace

// The parse of one text into a document's tree. Every search is bounded by
// the end of the region being parsed, as if that end were the end of the text.
//
// Nesting is handled with an explicit stack of regions instead of recursion,
// and the matching end of a start tag is found by one walk that also records
// the ends of every start tag nested inside it, so nested content is scanned
// once instead of once per enclosing element. Both give the same tree as
// parsing each region recursively and rescanning it.
//
// An element's lists are filled only while its region is the innermost one
// being parsed, and the regions of its children come and go on top of it. So
// list entries go on shared stacks, and when a region returns, everything
// above its marks is its element's, in document order: it is copied into the
// document's store as one run per list and taken off the stacks.
class CXmlTreeBuilder {
public:
    explicit CXmlTreeBuilder(CXmlDocument& document) : s_(document.text_), n_(s_.size()), document_(document) {}

    // The root element, or null.
    CXmlElement* Parse(size_t from);

private:
    // A region being parsed: the content of parent (or the whole text at the
    // top level) from cursor up to `to`.
    struct Frame {
        CXmlElement* parent = nullptr;
        size_t to = 0;
        size_t cursor = 0;
        CXmlElement* result = nullptr;
        // The result while it belongs to no list yet: a start tag's element
        // is appended by its end tag, and the top level appends nothing.
        CXmlElement* pending = nullptr;
        // Where the parent's entries begin on the stacks.
        size_t childMark = 0;
        size_t itemMark = 0;
        bool seenElement = false;
        // Kept while the region of a child runs.
        size_t stepStart = 0;
        size_t endTagStart = 0;
    };

    enum class Pass { Continue, Descend, Return };
    Pass Step(Frame& f);

    bool StartsWith(size_t at, std::string_view what, size_t to) const {
        return at + what.size() <= to && std::string_view(s_).substr(at, what.size()) == what;
    }
    size_t Find(char c, size_t from, size_t to) const {
        const size_t at = s_.find(c, from);
        return at < to ? at : npos;
    }
    size_t Find(std::string_view what, size_t from, size_t to) const {
        const size_t at = s_.find(what, from);
        return at != npos && at + what.size() <= to ? at : npos;
    }
    std::string_view View(size_t from, size_t to) const { return std::string_view(s_).substr(from, to - from); }

    enum ItemKind : uint8_t { kText, kComment, kCdata };
    // An element being filled: its entries on the stacks begin at the marks.
    struct Open {
        CXmlElement* element = nullptr;
        size_t childMark = 0;
        size_t itemMark = 0;
    };
    static Open Of(const Frame& f) { return {f.parent, f.childMark, f.itemMark}; }

    bool ParsePlain(size_t from, CXmlElement*& root);
    void Reset();

    void AddItem(const Open& e, ItemKind kind, std::string_view text) {
        items_.push_back({kind, uint32_t(children_.size() - e.childMark), text});
    }
    void AddText(const Open& e, size_t from, size_t to);
    void AddComment(const Open& e, size_t lt, size_t gt, bool seenElement);
    CXmlElement* InitFromTag(size_t from, size_t to, CXmlElement* parent);
    void Flush(const Open& e);

    // How the matching-end scan sees the construct starting with "<" at p.
    enum class Kind { Open, End, Neutral, Incomplete };
    struct Token {
        Kind kind;
        size_t stop;  // the byte the scan stopped at
    };
    Token Scan(size_t p) const;
    size_t FindMatchingEnd(size_t start, size_t to);
    size_t MatchingEnd(size_t open, size_t stop);

    const std::string& s_;
    const size_t n_;
    CXmlDocument& document_;
    // Start tag position -> position behind the "> " of its matching end tag
    // in the whole text (npos: none).
    CEndTable matchingEnds_;

    std::vector<CXmlElement*> children_;
    struct Item {
        ItemKind kind;
        uint32_t position;
        std::string_view text;
    };
    std::vector<Item> items_;
    std::vector<CXmlAttribute> attributes_;  // of one tag
};

CXmlElement* CXmlTreeBuilder::Parse(size_t from) {
    CXmlElement* plainRoot = nullptr;
    if (ParsePlain(from, plainRoot)) return plainRoot;
    Reset();
    std::vector<Frame> frames(1);
    frames[0].to = n_;
    frames[0].cursor = from;
    CXmlElement* root = nullptr;
    for (;;) {
        Frame& f = frames.back();
        const Pass pass = Step(f);
        if (pass == Pass::Continue) continue;
        if (pass == Pass::Descend) {
            CXmlElement* child = f.pending;
            const size_t contentStart = f.cursor;
            // A matching end before the content (a "/" inside the start tag)
            // leaves the content empty.
            const size_t contentEnd = std::max(f.endTagStart, contentStart);
            Frame next;
            next.parent = child;
            next.cursor = contentStart;
            next.to = contentEnd;
            next.childMark = children_.size();
            next.itemMark = items_.size();
            frames.push_back(next);
            continue;
        }
        // The region returns; its parent goes on from the child's end tag.
        bool done = false;
        for (;;) {
            if (frames.size() == 1) {
                const Frame& top = frames.back();
                if (top.result != nullptr && top.result == top.pending) root = top.pending;
                done = true;
                break;
            }
            Flush(Of(frames.back()));
            frames.pop_back();
            Frame& parent = frames.back();
            parent.cursor = parent.endTagStart;
            if (parent.cursor != parent.stepStart) break;
        }
        if (done) break;
    }
    return root;
}

// Most setups keep to the plain forms: every tag ends at its first ">" with
// its double quotes paired, no "<" inside and no "/" outside the quotes but
// the one that closes an empty element; comments hold no double quote; no
// "<?" after the declaration, no "<!" but comments and CDATA; and every start
// tag has its end tag. For such a text the regions and matching ends of the general
// parse are exactly what one pass with a stack of open elements sees, so it
// is parsed that way, in one pass with no table of ends. Anything else ends
// this parse (false) and the general one runs instead.
bool CXmlTreeBuilder::ParsePlain(size_t from, CXmlElement*& root) {
    std::vector<Open> open;
    const Open top;  // outside every element
    CXmlElement* result = nullptr;  // the top level's element, as the general parse picks it
    bool seenElement = false;
    const char* const t = s_.data();
    size_t cursor = from;
    for (;;) {
        const size_t lt = FindLt(t, cursor, n_);
        const Open& inner = open.empty() ? top : open.back();
        if (lt == npos) {
            if (!open.empty()) return false;  // a start tag without its end tag
            root = result;
            return true;
        }
        AddText(inner, cursor, lt);
        const char next = lt + 1 < n_ ? t[lt + 1] : '\0';
        size_t gt;
        if (next == '!') {
            if (StartsWith(lt, "<!--", n_)) {
                const size_t end = s_.find("-->", lt);
                if (end == npos) return false;
                gt = end + 2;
                if (std::memchr(t + lt, '"', gt - lt) != nullptr) return false;
                AddComment(inner, lt, gt, seenElement);
            } else if (StartsWith(lt, "<![CDATA[", n_)) {
                const size_t end = s_.find("]]>", lt);
                if (end == npos) return false;
                gt = end + 2;
                if (inner.element != nullptr) AddItem(inner, kCdata, View(lt + 9, gt - 2));
            } else {
                return false;
            }
            cursor = gt + 1;
            continue;
        }
        if (next == '?') return false;
        // To the tag's first ">": no "<" on the way (the general parse
        // takes an end tag's last "<" for its start), quotes paired, and a
        // "/" outside them only right before the ">" (or right after the
        // "<" of an end tag).
        gt = npos;
#if defined(__SSE2__)
        // A tag without quotes that ends within 16 bytes, the most common
        // kind, is checked on the bit masks of one load.
        if (lt + 17 <= n_) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + lt + 1));
            if (const unsigned ends = Matches(bytes, '>')) {
                const int g = __builtin_ctz(ends);
                const unsigned before = (1u << g) - 1;
                if ((Matches(bytes, '"') & before) == 0) {
                    if ((Matches(bytes, '<') & before) != 0) return false;
                    const unsigned slashes = Matches(bytes, '/') & before & ~1u;
                    if (slashes != 0 && slashes != (1u << (g - 1))) return false;
                    gt = lt + 1 + size_t(g);
                }
            }
        }
#endif
        if (gt == npos) {
            bool quoted = false, slash = false;
            for (gt = lt + 1; gt < n_; ++gt) {
                const char c = t[gt];
                if (c == '>') break;
                if (c == '<' || slash) return false;
                if (c == '"') quoted = !quoted;
                else if (c == '/' && !quoted && gt != lt + 1) slash = true;
            }
            if (gt >= n_ || quoted) return false;
        }
        cursor = gt + 1;
        if (next == '/') {
            // End tags close by depth, whatever their names; at the top
            // level there is nothing to close.
            if (open.empty()) continue;
            // Taken field by field where it lies: a leaf's entry was pushed a
            // moment ago, and a copy of it whole would stall on those stores.
            CXmlElement* const element = open.back().element;
            Flush(open.back());
            open.pop_back();
            if (!open.empty()) children_.push_back(element);
            continue;
        }
        seenElement = true;
        if (t[gt - 1] == '/') {
            CXmlElement* element = InitFromTag(lt + 1, gt, inner.element);
            if (inner.element != nullptr) children_.push_back(element);
            else if (result == nullptr) result = element;
            continue;
        }
        CXmlElement* element = InitFromTag(lt, gt + 1, inner.element);
        if (inner.element == nullptr) result = element;
        open.push_back({element, children_.size(), items_.size()});
    }
}

// Drops what a broken-off parse put into the document.
void CXmlTreeBuilder::Reset() {
    children_.clear();
    items_.clear();
    document_.prolog->comments.clear();
    document_.elements_.Clear();
    document_.children_.Clear();
    document_.attributes_.Clear();
    document_.texts_.Clear();
    document_.names_.clear();
}

CXmlTreeBuilder::Pass CXmlTreeBuilder::Step(Frame& f) {
    const size_t lt = Find('<', f.cursor, f.to);
    if (lt == npos) {
        AddText(Of(f), f.cursor, f.to);
        return Pass::Return;
    }
    const bool cdataCandidate = StartsWith(lt, "<![CDATA", f.to);
    const bool comment = StartsWith(lt, "<!--", f.to);
    AddText(Of(f), f.cursor, lt);

    size_t gt;
    if (cdataCandidate || comment) {
        const size_t end = Find(cdataCandidate ? "]]>" : "-->", lt, f.to);
        if (end == npos) return Pass::Return;
        gt = end + 2;
    } else {
        gt = Find('>', lt, f.to);
        if (gt == npos) return Pass::Return;
    }

    if (comment || StartsWith(lt, "<?", f.to)) {
        AddComment(Of(f), lt, gt, f.seenElement);
        f.cursor = gt + 1;
        return Pass::Continue;
    }

    if (StartsWith(lt, "<![CDATA[", f.to)) {
        // Outside every element a CDATA section has nowhere to go and is dropped.
        if (f.parent != nullptr) AddItem(Of(f), kCdata, View(lt + 9, gt - 2));
        f.cursor = gt + 1;
        return Pass::Continue;
    }

    if (lt + 1 < f.to && s_[lt + 1] == '/') {
        // End tags are matched by depth; the name is not looked at.
        if (f.parent != nullptr && f.pending != nullptr && f.result == f.pending) {
            children_.push_back(f.pending);
            f.pending = nullptr;
        }
        f.cursor = gt + 1;
        return Pass::Continue;
    }

    f.seenElement = true;
    if (s_[gt - 1] == '/') {
        CXmlElement* element = InitFromTag(lt + 1, gt, f.parent);
        if (f.parent != nullptr) {
            children_.push_back(element);
            if (f.result == nullptr) f.result = element;
        } else if (f.result == nullptr) {
            f.pending = element;
            f.result = element;
        }
        f.cursor = gt + 1;
        return Pass::Continue;
    }

    const size_t end = FindMatchingEnd(lt, f.to);
    if (end == npos) {
        document_.loadStatus = CXmlDocument::kUnmatched;
        return Pass::Return;
    }
    f.pending = InitFromTag(lt, gt + 1, f.parent);
    f.result = f.pending;
    f.stepStart = f.cursor;
    f.endTagStart = s_.rfind('<', end - 1);
    f.cursor = gt + 1;
    return Pass::Descend;
}

void CXmlTreeBuilder::AddText(const Open& e, size_t from, size_t to) {
    if (e.element == nullptr || from >= to) return;
    while (from < to && IsBlank(s_[from])) ++from;
    while (to > from && IsBlank(s_[to - 1])) --to;
    if (from < to) AddItem(e, kText, View(from, to));
}

// The construct from "<" at lt to ">" at gt as a comment of e, or of the
// document outside every element.
void CXmlTreeBuilder::AddComment(const Open& e, size_t lt, size_t gt, bool seenElement) {
    // Cut like "<!-- text -->": four bytes at the front, two before ">".
    const std::string_view text = gt >= lt + 6 ? View(lt + 4, gt - 2) : std::string_view();
    if (e.element != nullptr) AddItem(e, kComment, text);
    else document_.prolog->comments.push_back({nullptr, text, seenElement ? 1u : 0u});
}

// A new element that is in no list yet.
CXmlElement* CXmlTreeBuilder::InitFromTag(size_t from, size_t to, CXmlElement* parent) {
    CXmlElement* element = document_.elements_.Take(1);
    element->parent = parent;

    // Every "<" in a name is left out; a line feed or carriage return does
    // not end it.
    size_t i = from;
    while (i < to && s_[i] == '<') ++i;
    const size_t nameStart = i;
    bool plain = true;  // nothing else to leave out or escape: the name is its bytes
    for (; i < to; ++i) {
        const char c = s_[i];
        if (c == ' ' || c == '\t' || c == '/' || c == '>' || c == '"') break;
        if (c == '<' || c == '&' || c == '\'') plain = false;
    }
    if (plain) {
        element->SetName(View(nameStart, i));
    } else {
        std::string name;
        for (size_t k = nameStart; k < i; ++k)
            if (s_[k] != '<') name += s_[k];
        element->SetName(document_.names_.emplace_back(EncodeXmlText(name)));
    }

    attributes_.clear();
    for (;;) {
        while (i < to && IsBlank(s_[i])) ++i;
        if (i >= to || s_[i] == '>' || s_[i] == '/') break;
        const size_t eq = Find('=', i, to);
        if (eq == npos) break;
        size_t nameEnd = eq;
        while (nameEnd > i && s_[nameEnd - 1] == ' ') --nameEnd;
        // Only double quotes delimit a value; whatever lies between the "="
        // and the first double quote is skipped.
        const size_t open = Find('"', eq, to);
        if (open == npos) break;
        const size_t close = Find('"', open + 1, to);
        if (close == npos) break;
        attributes_.push_back({View(i, nameEnd), View(open + 1, close), element});
        i = close + 1;
    }
    if (!attributes_.empty()) {
        CXmlAttribute* run = document_.attributes_.Take(attributes_.size());
        std::copy(attributes_.begin(), attributes_.end(), run);
        element->attributes_ = run;
        element->attributeCount_ = uint32_t(attributes_.size());
    }
    return element;
}

// Moves the entries of an element off the stacks into the document.
void CXmlTreeBuilder::Flush(const Open& open) {
    CXmlElement* e = open.element;
    if (const size_t count = children_.size() - open.childMark) {
        CXmlElement** run = document_.children_.Take(count);
        std::copy(children_.begin() + std::ptrdiff_t(open.childMark), children_.end(), run);
        e->children_ = run;
        e->childCount_ = uint32_t(count);
        children_.resize(open.childMark);
    }
    if (items_.size() == open.itemMark) return;
    // Counted and copied field by field: a count array read back whole, or
    // a record built on the stack and copied, stalls on the bytes just
    // stored, and this runs for every element with a text.
    uint32_t texts = 0, comments = 0;
    for (size_t i = open.itemMark; i < items_.size(); ++i) {
        texts += items_[i].kind == kText ? 1 : 0;
        comments += items_[i].kind == kComment ? 1 : 0;
    }
    const size_t count = items_.size() - open.itemMark;
    CXmlText* const run = document_.texts_.Take(count);
    CXmlText* next[3] = {run, run + texts, run + texts + comments};
    e->items_ = run;
    e->textCount_ = texts;
    e->commentCount_ = comments;
    e->cdataCount_ = uint32_t(count) - texts - comments;
    for (size_t i = open.itemMark; i < items_.size(); ++i) {
        const Item& item = items_[i];
        CXmlText& to = *next[item.kind]++;
        to.owner = e;
        to.text = item.text;
        to.position = item.position;
    }
    items_.resize(open.itemMark);
}

CXmlTreeBuilder::Token CXmlTreeBuilder::Scan(size_t p) const {
    if (p + 1 < n_ && s_[p + 1] == '/') {
        const size_t gt = s_.find('>', p + 1);
        return gt == npos ? Token{Kind::Incomplete, npos} : Token{Kind::End, gt};
    }
    if (StartsWith(p, "<![CDATA[", n_)) {
        const size_t end = s_.find("]]>", p);
        return end == npos ? Token{Kind::Incomplete, npos} : Token{Kind::Neutral, end + 2};
    }
    // Comments and "<?" constructs end only at a ">" behind "--"; a double
    // quote hides "/" and ">" until the next one, inside comments too.
    const bool comment = StartsWith(p, "<!--", n_) || StartsWith(p, "<?", n_);
    bool quoted = false;
    const char* const text = s_.data();
    for (size_t i = p; i < n_; ++i) {
        // Names and values are skipped a byte at a time with one test each.
        while (i < n_ && !kScanStops[uint8_t(text[i])]) ++i;
        if (i >= n_) break;
        const char c = text[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted) {
            if (c == '/' && !comment) return {Kind::Neutral, i};
            if (c == '>') {
                if (!comment) return {Kind::Open, i};
                if (s_[i - 2] == '-' && s_[i - 1] == '-') return {Kind::Neutral, i};
            }
        }
    }
    return {Kind::Incomplete, npos};
}

// Position behind the ">" of the end tag that closes the start tag at start,
// or npos when there is none before `to`.
size_t CXmlTreeBuilder::FindMatchingEnd(size_t start, size_t to) {
    const Token first = Scan(start);
    if (first.kind == Kind::Incomplete || first.stop >= to) return npos;
    // A start tag that the scan sees ending at a "/" closes itself.
    if (first.kind != Kind::Open) return first.stop + 1;
    const size_t end = MatchingEnd(start, first.stop);
    return end != npos && end - 1 < to ? end : npos;
}

// The matching end of the start tag at `open` (whose scan stopped at `stop`)
// in the whole text. The walk matches every start tag it passes on a stack and
// remembers each one's end, and jumps over start tags whose end is known.
size_t CXmlTreeBuilder::MatchingEnd(size_t open, size_t stop) {
    if (const size_t* known = matchingEnds_.Find(open)) return *known;
    // Start tags whose end is still to come: position and place in the table.
    std::vector<std::pair<size_t, size_t>> unmatched{{open, matchingEnds_.Add(open)}};
    size_t q = s_.find('<', stop + 1);
    while (!unmatched.empty()) {
        if (q == npos) break;
        const Token t = Scan(q);
        if (t.kind == Kind::Incomplete) break;
        if (t.kind == Kind::End) {
            matchingEnds_.SetEnd(unmatched.back().first, unmatched.back().second, t.stop + 1);
            unmatched.pop_back();
            q = s_.find('<', t.stop + 1);
        } else if (t.kind == Kind::Neutral) {
            q = s_.find('<', t.stop + 1);
        } else if (const size_t* known = matchingEnds_.Find(q)) {
            if (*known == npos) break;
            q = s_.find('<', *known);
        } else {
            unmatched.emplace_back(q, matchingEnds_.Add(q));
            q = s_.find('<', t.stop + 1);
        }
    }
    // What is still open when the text runs out has no matching end (Add
    // left it without one).
    return *matchingEnds_.Find(open);
}

CXmlDocument::CXmlDocument() = default;
CXmlDocument::~CXmlDocument() = default;

int CXmlDocument::LoadFromText(const char* text) {
    Clear();
    if (text != nullptr) text_ = text;
    Load();
    return 1;
}

int CXmlDocument::LoadFromText(std::string&& text) {
    Clear();
    text_ = std::move(text);
    text_.resize(std::char_traits<char>::length(text_.c_str()));
    Load();
    return 1;
}

void CXmlDocument::Load() {
    loadStatus = kParsed;
    prolog = std::make_unique<CXmlProlog>();
    const auto namedRoot = [this] {
        root = elements_.Take(1);
        root->SetName("root");
    };
    if (text_.empty()) {
        prolog->declaration = kDefaultDeclaration;
        namedRoot();
        return;
    }
    size_t start = 0;
    const size_t declarationEnd = text_.find("?>");
    if (declarationEnd != npos) {
        // Whatever precedes "<?xml", such as a byte-order mark, belongs to it.
        prolog->declaration = text_.substr(0, declarationEnd + 2);
        start = declarationEnd + 2;
    } else {
        loadStatus = kRepaired;
        prolog->declaration = std::string("\xEF\xBB\xBF") + kDefaultDeclaration;
    }
    const size_t lt = text_.find('<', start);
    if (lt == npos) {
        loadStatus = kRepaired;
        namedRoot();
        return;
    }
    root = CXmlTreeBuilder(*this).Parse(lt);
}

void CXmlDocument::Clear() {
    root = nullptr;
    prolog.reset();
    text_ = std::string();
    elements_.Clear();
    children_.Clear();
    attributes_.Clear();
    texts_.Clear();
    names_ = decltype(names_)();
}

bool Validate(const CXmlProlog* prolog) { return prolog != nullptr; }

// The parse builds no element with a missing child, so a tree is whole
// when it is there.
bool Validate(const CXmlElement* element) { return element != nullptr; }

namespace {

bool Same(std::string_view a, std::string_view b, bool ignoreCase) {
    if (a.size() != b.size()) return false;
    if (!ignoreCase) return a == b;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    return true;
}

}  // namespace

bool DecodesToChecked(std::string_view stored, std::string_view query, bool ignoreCase) {
    if (!HoldsReference(stored)) return Same(stored, query, ignoreCase);
    return Same(DecodeXmlText(stored), query, ignoreCase);
}

int32_t FindChildIndex(const CXmlElement* element, std::string_view name) {
    if (element == nullptr) return -1;
    const auto children = element->children();
    for (size_t i = 0; i < children.size(); ++i)
        if (DecodesTo(children[i]->name(), name)) return int32_t(i);
    return -1;
}

const CXmlElement* FindPath(const CXmlElement* element, std::string_view path) {
    while (element != nullptr && !path.empty()) {
        const size_t cut = path.find('\\');
        const std::string_view name = path.substr(0, cut);
        path = cut == std::string_view::npos ? std::string_view() : path.substr(cut + 1);
        if (name.empty()) continue;
        const int32_t index = FindChildIndex(element, name);
        element = index < 0 ? nullptr : element->children()[size_t(index)];
    }
    return element;
}

const CXmlAttribute* FindAttribute(const CXmlElement* element, std::string_view name) {
    if (element == nullptr) return nullptr;
    for (const CXmlAttribute& a : element->attributes())
        if (DecodesTo(a.name, name)) return &a;
    return nullptr;
}

}  // namespace kxd
