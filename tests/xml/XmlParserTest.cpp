/*
 * Tests loading, the queries and the text coding of the XML document classes. Fixed tables pin the
 * tree and status of single documents, and two randomised tests load the same text with
 * CXmlDocument and with ReferenceLoad and compare status, prolog comments and the Dump of the
 * root. The last tests use very deep or very large input and check only the status and a few
 * nodes. In these tests a loadStatus of 1 goes with a missing declaration or a text without a tag,
 * and 2 with an element whose end is not found.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "XmlDump.h"
#include "XmlReferenceParser.h"
#include "xml/KXXmlDocument.h"

using namespace kxd;
using namespace kxdtest;

namespace {

// Put in front of a document so that a status of 1 cannot come from a missing declaration.
const std::string kDecl = "<?xml version=\"1.0\"?>";

struct TreeCase {
    std::string text;
    uint32_t status;
    std::string tree;  // Dump of the root
};

}  // namespace

TEST(XmlParser, DocumentsAndTheirTrees) {
    // How a status of 2 arises: in <a><b></a> the single end tag closes <b>, so <a> has no end and
    // no root is built. <!DOCTYPE x> counts as a start tag in the same way, and the </a> behind it
    // closes only the <a>.
    const TreeCase cases[] = {
        // Defaults and status values.
        {"", 0, "root"},
        {"<a>1</a>", 1, "a{t@0'1'}"},
        {kDecl, 1, "root"},
        {kDecl + "just text", 1, "root"},
        {kDecl + "<!-- only a comment -->", 0, "<none>"},
        // Texts between children keep their positions; blank runs are no text.
        {kDecl + "<a>  x  <b/>  y  </a>", 0, "a{t@0'x' t@1'y'}(b)"},
        {kDecl + "<a>\r\n\t <b/> \n</a>", 0, "a(b)"},
        {kDecl + "<a>one<b>two</b>three<c/>four</a>", 0, "a{t@0'one' t@1'three' t@2'four'}(b{t@0'two'} c)"},
        // Stored texts stay escaped.
        {kDecl + "<a>&lt;1&gt; &amp; &#65;&#x20AC;</a>", 0, "a{t@0'&lt;1&gt; &amp; &#65;&#x20AC;'}"},
        // End tags are matched by depth, not by name.
        {kDecl + "<a><b></a></b>", 0, "a(b)"},
        {kDecl + "<a><b></x></y>", 0, "a(b)"},
        {kDecl + "<!DOCTYPE x><a></a>", 2, "<none>"},
        {kDecl + "<a><b></a>", 2, "<none>"},
        {kDecl + "<a><b></b><c></a>", 2, "<none>"},
        // Attributes: double quotes only, "=" required, spaces around "=".
        {kDecl + "<e k='v'/>", 0, "e"},
        {kDecl + "<e k/>", 0, "e"},
        {kDecl + "<e k = \"v\" />", 0, "e[k=v]"},
        {kDecl + "<e a=\"1\" b=\"x/y\" c=\"&amp;\"></e>", 0, "e[a=1,b=x/y,c=&amp;]"},
        {kDecl + "<e a=\"1\" b></e>", 0, "e[a=1]"},
        {kDecl + "<e a=x\"1\"/>", 0, "e[a=1]"},
        {kDecl + "<e a=\"1\"b=\"2\"/>", 0, "e[a=1,b=2]"},
        {kDecl + "<e\ta=\"1\"\nb=\"2\"/>", 0, "e[a=1,b=2]"},
        {kDecl + "<e a\t=\"1\"/>", 0, "e[a\t=1]"},
        // CDATA sections are not texts.
        {kDecl + "<a><![CDATA[5]]></a>", 0, "a{d@0'5'}"},
        {kDecl + "<a><b/><![CDATA[<x>]]>t</a>", 0, "a{t@1't' d@1'<x>'}(b)"},
        // Comments and "<?" constructs inside elements.
        {kDecl + "<a><!-- c --><b/><!-- d --></a>", 0, "a{c@0' c ' c@1' d '}(b)"},
        // A processing instruction in content is kept like a comment, but the
        // matching-end scan only ends it at a later "-->".
        {kDecl + "<a><b/><?pi data?><!-- x --></a>", 0, "a{c@1' dat' c@1' x '}(b)"},
        {kDecl + "<a><b/><?pi data?></a>", 2, "<none>"},
        {kDecl + "<a><!----></a>", 0, "a{c@0''}"},
        // A line feed does not end a name; a quote does.
        {kDecl + "<a\n></a>", 0, "a\n"},
        {kDecl + "<a\"x\"></a>", 0, "a"},
        {kDecl + "<<a></a>", 0, "a"},
        // The top-level element rules.
        {kDecl + "<a></a><b></b>", 0, "b"},
        {kDecl + "<a/><b/>", 0, "a"},
        {kDecl + "<a/><b></b>", 0, "b"},
        {kDecl + "<a></a><b/>", 0, "a"},
        // A construct without its end drops the rest of its region.
        {kDecl + "<a><b/><!-- open <c/></a>", 2, "<none>"},
        {kDecl + "<a><b/><c</a>", 2, "<none>"},
        // A "/" outside quotes ends a start tag for the matching-end scan, so
        // <b x/y> is matched by itself and dropped, and </b> closes <a>.
        {kDecl + "<a><b x/y>t</b></a>", 0, "a"},
        // Escaped names.
        {kDecl + "<a&amp;b></a&amp;b>", 0, "a&amp;amp;b"},
    };
    for (const TreeCase& c : cases) {
        CXmlDocument doc;
        // The return value is 1 for these cases whatever the status, so a failed parse shows only
        // in loadStatus.
        EXPECT_EQ(doc.LoadFromText(c.text.c_str()), 1);
        EXPECT_EQ(doc.loadStatus, c.status) << c.text;
        EXPECT_EQ(Dump(doc.root), c.tree) << c.text;
    }
}

TEST(XmlParser, Declaration) {
    CXmlDocument doc;
    // Empty text takes the default declaration as it is; text without a declaration gets the
    // default one with a UTF-8 byte order mark in front.
    doc.LoadFromText("");
    EXPECT_EQ(doc.prolog->declaration, kDefaultDeclaration);

    doc.LoadFromText("<a>1</a>");
    EXPECT_EQ(doc.prolog->declaration, std::string("\xEF\xBB\xBF") + kDefaultDeclaration);

    // A byte order mark in the text stays part of the declaration, while the line feed behind the
    // ?> does not.
    doc.LoadFromText("\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<a/>");
    EXPECT_EQ(doc.prolog->declaration, "\xEF\xBB\xBF<?xml version=\"1.0\"?>");
    EXPECT_EQ(Dump(doc.root), "a");

    // The first "?>" anywhere ends the declaration, even inside a comment.
    doc.LoadFromText("<a><!-- x ?> --><b/></a>");
    // What is left is the loose text -->, dropped because it has no parent, then <b/>, which
    // becomes the root, and </a>, which has nothing to close.
    EXPECT_EQ(doc.loadStatus, 0u);
    EXPECT_EQ(doc.prolog->declaration, "<a><!-- x ?>");
    EXPECT_EQ(Dump(doc.root), "b");
}

TEST(XmlParser, CommentsOutsideTheRootGoToTheProlog) {
    CXmlDocument doc;
    doc.LoadFromText((kDecl + "<!-- before --><?pi?><a><!-- in --></a><!-- after -->").c_str());
    // The position is 0 before the first top-level element and 1 once one was seen. A <? construct
    // is cut as if it were a comment, so <?pi?> is too short to leave any text.
    EXPECT_EQ(DumpProlog(doc.prolog.get()), "c@0' before ' c@0'' c@1' after ' ");
    EXPECT_EQ(Dump(doc.root), "a{c@0' in '}");
    // No element owns a prolog comment, so code that follows owner must allow for null.
    EXPECT_EQ(doc.prolog->comments[0].owner, nullptr);
    EXPECT_TRUE(Validate(doc.prolog.get()));
    EXPECT_TRUE(Validate(doc.root));
}

TEST(XmlParser, OwnersAndParentsPointUp) {
    CXmlDocument doc;
    doc.LoadFromText((kDecl + "<a k=\"1\"><b>t<!--c--><![CDATA[d]]></b></a>").c_str());
    const CXmlElement* a = doc.root;
    const CXmlElement* b = a->children()[0];
    // The links are compared by address: an item inside <b> must name <b> as its owner, not the
    // root.
    EXPECT_EQ(a->parent, nullptr);
    EXPECT_EQ(b->parent, a);
    EXPECT_EQ(a->attributes()[0].owner, a);
    EXPECT_EQ(b->texts()[0].owner, b);
    EXPECT_EQ(b->comments()[0].owner, b);
    EXPECT_EQ(b->cdataSections()[0].owner, b);
}

TEST(XmlParser, LoadingAgainReplacesTheTree) {
    CXmlDocument doc;
    // The only end tag is used up by <b>, so this load fails; neither its status nor its missing
    // root may remain after the second load.
    doc.LoadFromText((kDecl + "<a><b></a>").c_str());
    EXPECT_EQ(doc.loadStatus, 2u);
    doc.LoadFromText((kDecl + "<c/>").c_str());
    EXPECT_EQ(doc.loadStatus, 0u);
    EXPECT_EQ(Dump(doc.root), "c");
    // Clear leaves null pointers, not a default tree, and Validate answers false for a null
    // element.
    doc.Clear();
    EXPECT_EQ(doc.root, nullptr);
    EXPECT_EQ(doc.prolog, nullptr);
    EXPECT_FALSE(Validate(doc.root));
}

TEST(XmlQueries, FindChildPathAndAttribute) {
    CXmlDocument doc;
    // S&#121;s decodes to Sys and &#107;2 to k2. System and system are siblings that differ only
    // in case, so a lookup that ignored case would give index 0 for both.
    doc.LoadFromText((kDecl + "<r><System><Devices><x/></Devices></System><system/><S&#121;s k=\"1\" &#107;2=\"2\"/></r>").c_str());
    const CXmlElement* r = doc.root;
    EXPECT_EQ(FindChildIndex(r, "System"), 0);
    EXPECT_EQ(FindChildIndex(r, "system"), 1);
    EXPECT_EQ(FindChildIndex(r, "SYSTEM"), -1);
    EXPECT_EQ(FindChildIndex(r, "Sys"), 2);  // names are decoded before they are compared
    EXPECT_EQ(FindChildIndex(nullptr, "System"), -1);

    // A path starts below the element given and does not name it. Its parts are split at
    // backslashes, and an empty path returns the element itself.
    EXPECT_EQ(FindPath(r, ""), r);
    EXPECT_EQ(FindPath(r, "System\\Devices"), r->children()[0]->children()[0]);
    EXPECT_EQ(FindPath(r, "System\\Devices\\x"), r->children()[0]->children()[0]->children()[0]);
    EXPECT_EQ(FindPath(r, "System\\Nothing"), nullptr);
    EXPECT_EQ(FindPath(nullptr, ""), nullptr);

    const CXmlElement* sys = r->children()[2];
    ASSERT_NE(FindAttribute(sys, "k"), nullptr);
    EXPECT_EQ(FindAttribute(sys, "k")->value, "1");
    ASSERT_NE(FindAttribute(sys, "k2"), nullptr);
    EXPECT_EQ(FindAttribute(sys, "k2")->value, "2");
    EXPECT_EQ(FindAttribute(sys, "K"), nullptr);
}

TEST(XmlText, DecodeEncodeAndGetText) {
    struct Case {
        std::string stored;
        std::string decoded;
    };
    // The number cases sit at the borders of the UTF-8 lengths: 0x7FF is the last value written in
    // two bytes and 0x800 the first in three. A lone surrogate has no valid encoding and gives
    // U+FFFD, the bytes EF BF BD.
    const Case cases[] = {
        {"&lt;1&gt; &amp; &#65;&#x20AC;", "<1> & A\xE2\x82\xAC"},
        {"&#65x", "A"},           // the byte that ends the digits goes with the reference
        {"&#x41;&#X42;", "AB"},
        {"&#xe9;", "\xC3\xA9"},   // two bytes
        {"&#x7FF;&#x800;", "\xDF\xBF\xE0\xA0\x80"},
        {"&#65601;", "A"},        // 65601 keeps its low 16 bits: 65
        {"&#0;x", "x"},           // value 0 writes nothing
        {"&#;x", "x"},
        {"&#", ""},
        {"&#xD800;", "\xEF\xBF\xBD"},  // a lone surrogate
        {"&quot;&apos;", "\"'"},
        {"&AMP;", "&AMP;"},       // names are case-sensitive
        {"a & b &x; &", "a & b &x; &"},
        {"", ""},
        {"plain", "plain"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecodeXmlText(c.stored), c.decoded) << c.stored;
        // Decoding must not lengthen a text: &#x800; takes seven characters and gives three bytes.
        EXPECT_LE(DecodeXmlText(c.stored).size(), c.stored.size()) << c.stored;
        CXmlText t{nullptr, c.stored, 0};
        // The second argument picks the stored form when true and the decoded form when false.
        EXPECT_EQ(GetText(t, true), c.stored);
        EXPECT_EQ(GetText(t, false), c.decoded);
    }

    // A numeric reference already in the text is left alone, while a bare & is escaped. Encoding
    // is therefore no exact inverse of decoding: &#65; stays as it is and later decodes to A.
    EXPECT_EQ(EncodeXmlText("a<b>&\"'&#65;"), "a&lt;b&gt;&amp;&quot;&apos;&#65;");
    EXPECT_EQ(EncodedLength("a<b>&\"'&#65;"), EncodeXmlText("a<b>&\"'&#65;").size());
    EXPECT_EQ(DecodeXmlText(EncodeXmlText("x < y & \"z\"")), "x < y & \"z\"");
}

// Names are compared decoded; the shortcuts on length and first byte must
// agree with decoding every name.
TEST(XmlQueries, DecodedNamesMatchAsIfEveryNameWereDecoded) {
    // The names have references at the start, in the middle and at the end, and some that decode
    // to nothing, such as &#;, so the stored length alone says little about the decoded one.
    const char* stored[] = {"", "a", "A", "ab", "Scale", "scale", "&amp;", "&amp;b", "a&amp;", "&#65;", "&#x41;bc",
                            "&#97;", "&", "&x", "Sc&#97;le", "&lt;S&gt;", "&#;", "&#1;", "&#2048;"};
    const char* queries[] = {"", "a", "A", "ab", "AB", "Scale", "SCALE", "&", "&b", "a&", "A", "Abc", "abc",
                             "&x", "<S>", "scale", "\x01", "\xE0\xA0\x80", "&amp;"};
    // Folds ASCII a to z only, which is the rule DecodesTo is held to when its third argument is
    // true; bytes above 0x7F stay as they are.
    const auto upper = [](std::string t) {
        for (char& c : t) c = c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
        return t;
    };
    for (const char* s : stored) {
        for (const char* q : queries) {
            const std::string decoded = DecodeXmlText(s);
            EXPECT_EQ(DecodesTo(s, q), decoded == q) << s << " / " << q;
            EXPECT_EQ(DecodesTo(s, q, true), upper(decoded) == upper(q)) << s << " / " << q;
        }
    }
}

// The real parser against the plain recursive one, on many small documents
// made of the pieces that steer the parse.
TEST(XmlParser, BuildsTheSameTreeAsThePlainRecursiveParse) {
    // Several pieces are halves of a construct, such as <!-- without its end, so random joins give
    // broken nesting, quotes that run across tags and ends without a start.
    const char* pieces[] = {"<a>", "</a>", "<b k=\"v\">", "</b>", "<c/>", "<d x/y>", "text", " ", "\n",
                            "<!-- c -->", "<!--", "-->", "<![CDATA[z]]>", "<![CDATA[", "]]>", "<?p?>", "<?",
                            "\"", "/", ">", "<", "</", "=", "&amp;", "<e a=\"1/>\">", "<!X>"};
    // The seed is fixed and the standard defines the output of std::mt19937, so a failing document
    // comes up again on the next run.
    std::mt19937 rng(12345);
    for (int round = 0; round < 20000; ++round) {
        // Every third round starts without the declaration. A ?> from a later piece then ends
        // whatever stands before it as the declaration, and without one the status is 1.
        std::string text = round % 3 == 0 ? "" : kDecl;
        const int count = 1 + int(rng() % 24);
        for (int i = 0; i < count; ++i) text += pieces[rng() % std::size(pieces)];
        CXmlDocument real;
        real.LoadFromText(text.c_str());
        const RefDocument reference = ReferenceLoad(text.c_str());
        // A failed ASSERT ends the test at the first differing document and prints its text.
        ASSERT_EQ(real.loadStatus, reference.loadStatus) << text;
        ASSERT_EQ(real.prolog->declaration, reference.declaration) << text;
        ASSERT_EQ(DumpProlog(real.prolog.get()), DumpComments(reference.prologComments)) << text;
        ASSERT_EQ(Dump(real.root), Dump(reference.root)) << text;
    }
}

// Documents as setups are written, well nested, with every construct a
// setup may hold, and now and then one the general parse must take over
// (a quote in a comment, a "/" or "<" inside a tag, a start tag left open):
// the result must not depend on which parse built it.
TEST(XmlParser, WellFormedDocumentsGiveTheSameTreeAsThePlainRecursiveParse) {
    std::mt19937 rng(777);
    const auto pick = [&](std::initializer_list<const char*> options) {
        return std::string(options.begin()[rng() % options.size()]);
    };
    // std::function lets the lambda call itself. The elements it makes nest at most six deep, not
    // counting tags from the string pieces: at depth 5 the check depth > 4 forces an empty tag.
    const std::function<std::string(int)> element = [&](int depth) -> std::string {
        // The reference, the apostrophe and the line feed in these names must not end the name.
        const std::string name = pick({"a", "Channel", "n&amp;m", "x&#65;", "Lo'ng", "b\nc", "s"});
        std::string tag = "<" + name;
        for (int i = int(rng() % 3); i > 0; --i)
            tag += pick({" k=\"v\"", " Index=\"1;2\"", "  q = \"a/b\"", " e=\"&lt;&amp;\"", " w=\"\"", " z =\"1\" "});
        if (depth > 4 || rng() % 4 == 0) return tag + pick({"/>", " />", "/>"});
        std::string out = tag + ">";
        for (int i = int(rng() % 5); i > 0; --i) {
            // Four of the nine values add text or markup; the other five add a nested element.
            switch (rng() % 9) {
            case 0: out += pick({"text", "  padded text \n", "a &amp; b", "\t", "x>y", "q\"uote"}); break;
            case 1: out += pick({"<!-- c -->", "<!---->", "<!-->", "<!-- a > b -->", "<!-- <x> -->"}); break;
            case 2: out += pick({"<![CDATA[z]]>", "<![CDATA[<a> \"q\" ]]>", "<![CDATA[]]>"}); break;
            case 3: out += pick({"<!-- \"q\" -->", "<a x/y>", "<e a=\"1/>\">", "<<b>", "<?pi?>", "<!X>", "<c>"}); break;
            default: out += element(depth + 1);
            }
        }
        // A wrong or empty name in the end tag must not change the tree.
        return out + "</" + pick({name.c_str(), "other", ""}) + ">";
    };
    for (int round = 0; round < 20000; ++round) {
        std::string text = kDecl;
        // <lone/> is only a provisional root: a later top-level element with an end tag replaces
        // it, while one that is itself empty does not.
        for (int i = int(rng() % 3); i > 0; --i) text += pick({"<!-- before -->", "\n", " ", "</stray>", "<lone/>"});
        text += element(0);
        // <second> can take the place of the generated root, because the last top-level element
        // with an end tag wins.
        for (int i = int(rng() % 3); i > 0; --i) text += pick({"<!-- after -->", "\n", "<second>t</second>", "tail"});
        CXmlDocument real;
        real.LoadFromText(text.c_str());
        const RefDocument reference = ReferenceLoad(text.c_str());
        ASSERT_EQ(real.loadStatus, reference.loadStatus) << text;
        ASSERT_EQ(DumpProlog(real.prolog.get()), DumpComments(reference.prologComments)) << text;
        ASSERT_EQ(Dump(real.root), Dump(reference.root)) << text;
    }
}

TEST(XmlParser, MillionLevelsDeepNeitherOverflowsNorFails) {
    constexpr int kDepth = 1000000;
    std::string text = kDecl;
    // Seven bytes per level, three for <e> and four for </e>; the 100 covers the declaration and
    // the leaf.
    text.reserve(kDepth * 7 + 100);
    for (int i = 0; i < kDepth; ++i) text += "<e>";
    text += "leaf";
    for (int i = 0; i < kDepth; ++i) text += "</e>";
    CXmlDocument doc;
    doc.LoadFromText(text.c_str());
    EXPECT_EQ(doc.loadStatus, 0u);
    int depth = 0;
    const CXmlElement* e = doc.root;
    // Walks down in a loop, since Dump and ReferenceLoad would need a stack level per element. It
    // counts steps, not elements, so a million nested elements give 999999.
    for (; e != nullptr && !e->children().empty(); e = e->children()[0]) ++depth;
    EXPECT_EQ(depth, kDepth - 1);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->texts().size(), 1u);
    EXPECT_EQ(e->texts()[0].text, "leaf");
    EXPECT_TRUE(Validate(doc.root));

    // Unclosed at every level.
    std::string open = kDecl;
    for (int i = 0; i < kDepth; ++i) open += "<e>";
    doc.LoadFromText(open.c_str());
    EXPECT_EQ(doc.loadStatus, 2u);
}

TEST(XmlParser, TenMegabyteDocumentsOfEveryShapeParse) {
    constexpr size_t kSize = 10 * 1000 * 1000;
    // Adds whole units until the size is reached, so the text ends slightly above kSize and is
    // never cut inside a tag.
    auto repeat = [](const std::string& head, const std::string& unit, const std::string& tail) {
        std::string text = head;
        while (text.size() < kSize) text += unit;
        return text + tail;
    };
    struct Shape {
        const char* what;
        std::string text;
        uint32_t status;
        size_t rootChildren;
    };
    // With stray end tags the first </c> closes <r> and the others have nothing to close, so the
    // status is 0. With unclosed quotes, a quote opened in one <c "> is closed in the next, so
    // open starts pile up and the single </r> cannot balance them, which gives 2.
    const Shape shapes[] = {
        {"wide", repeat(kDecl + "<r>", "<c k=\"1\"><n>x</n></c>", "</r>"), 0, 0},
        {"one long text", repeat(kDecl + "<r>", "abcdefghij", "</r>"), 0, 0},
        {"many comments", repeat(kDecl + "<r>", "<!-- c -->", "</r>"), 0, 0},
        {"many attributes", repeat(kDecl + "<r", " a=\"1\"", "></r>"), 0, 0},
        {"unclosed start tags", repeat(kDecl + "<r>", "<c>", ""), 2, 0},
        {"stray end tags", repeat(kDecl + "<r>", "</c>", ""), 0, 0},
        {"unclosed quotes", repeat(kDecl + "<r>", "<c \">", "</r>"), 2, 0},
        {"nested runs", repeat(kDecl + "<r>", "<a><b><c></c></b></a>", "</r>"), 0, 0},
    };
    // No time limit is asserted; a parse whose work grew with the square of the size would show as
    // a test that takes far too long.
    for (const Shape& s : shapes) {
        CXmlDocument doc;
        doc.LoadFromText(s.text.c_str());
        EXPECT_EQ(doc.loadStatus, s.status) << s.what;
    }
    CXmlDocument wide;
    wide.LoadFromText(shapes[0].text.c_str());
    ASSERT_NE(wide.root, nullptr);
    // One unit is 21 bytes, so ten million bytes hold about 476000 <c> elements, and the bound
    // stays well below that.
    EXPECT_GT(wide.root->children().size(), 400000u);
}
