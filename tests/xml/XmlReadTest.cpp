#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "XmlTestUtil.h"
#include "runtime/Heap.h"
#include "xml/XmlReader.h"

using namespace std::string_view_literals;

namespace {

struct AcceptCase {
    std::string_view text;
    bool parses;
};

// Documents on both sides of the dialect's edges. Accepting more than the dialect would make
// documents that only we can read; accepting less would refuse documents in use.
const AcceptCase kAcceptCases[] = {
    {"<a/>", true},
    {"\xEF\xBB\xBF<a/>", true},
    {"<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<a/>", true},
    {"<?XML version='1.0'?><a/>", true},
    {"<?xml a='?'?"
     "?><a/>",
     true},
    {"\r\n<a/>", true},
    {"x<a/>", true},  // the prolog swallows one byte that does not start a tag
    {"< a  b = \"1\"\t/ >", true},
    {"<a></a>", true},
    {"<a> \r\n\t</a >", true},
    {"<a/>anything <after <the root", true},
    {"<a>x&lt;&gt;&amp;&apos;&quot;</a>", true},
    {"<a b='&quot;&apos;'/>", true},
    {"<a><b/><c></c> <d>t</d></a>", true},
    {"<a b='\xFF'/>", true},  // 255 only ends text and declarations
    {"<></>", true},
    {"<a><<b/></a>", true},  // the child's '<' is the byte before its name
    {"", false},
    {"   ", false},
    {"<a>", false},
    {"<a", false},
    {"<a b/>", false},
    {"<a b=1/>", false},
    {"<a b='1/>", false},
    {"<a b='x&#65;'/>", false},
    {"<a>&#65;</a>", false},
    {"<a>&ampxyz;</a>", false},
    {"<a>&amp</a>", false},
    {"<a b='&amp'/>", false},
    {"<a>x</a", false},
    {"<a>x</b>", false},
    {"<a><b></a></b>", false},
    {"<a><!-- c --></a>", false},
    {"<!-- c --><a/>", false},
    {"<a><?pi x?></a>", false},
    {"<a><![CDATA[x]]></a>", false},
    {"<!DOCTYPE a><a/>", false},
    {"<a><b/>x</a>", false},  // text beside child elements
    {"<a>< b/></a>", false},
    {"<a/ x>", false},
    {"<?xml?><a/>", false},  // the declaration's name runs on to the '>'
    {"<?xsl x?><a/>", false},
    {"<?xml version='1.0'><a/>", false},
    {"<?xml \xFF?><a/>", false},
    {"\xEF\xBB\x00<a/>"sv, false},
    {"\xEF<a/>", false},
    {"\xEF\xBB", false},
    {"xy<a/>", false},
    {"<a>x\xFFy</a>", false},
    {"<\xC3\xA9></\xE9>", false},  // end tags match byte for byte, not by decoded text
};

TEST(XmlRead, AcceptsExactlyTheDialect) {
    for (const AcceptCase& c : kAcceptCases) {
        XmlNodePtr root = ParseText(c.text);
        EXPECT_EQ(root != nullptr, c.parses) << "document: " << testing::PrintToString(c.text);
    }
}

TEST(XmlRead, FailedParsesFreeEverything) {
    CHeapTrack tracked;
    IHeap* previous = SetHeap(&tracked);
    for (const AcceptCase& c : kAcceptCases) ParseText(c.text);
    ParseText("<a x='1' y='2'><b><c>t</c><d q='1'/><e>&bad;</e></b></a>");
    uintptr_t live = tracked.Query(0);
    SetHeap(previous);
    EXPECT_EQ(live, 0u);
}

TEST(XmlRead, AttributesWithEntitiesAndEitherQuote) {
    XmlNodePtr a = ParseText("<a b=\"1\" c='x&amp;y'/>");
    ASSERT_TRUE(a);
    EXPECT_EQ(std::u16string_view(a->GetName()), u"a");
    EXPECT_EQ(std::u16string_view(a->GetAttribute(u"b", nullptr)), u"1");
    EXPECT_EQ(std::u16string_view(a->GetAttribute(u"c", nullptr)), u"x&y");
    EXPECT_EQ(a->GetAttribute(u"B", nullptr), nullptr);
    EXPECT_EQ(a->GetChildCount(), 0u);
    EXPECT_EQ(a->GetText(), nullptr);

    // Line breaks inside a value are kept; the reader keeps duplicates, lookups see the first.
    XmlNodePtr d = ParseText("<d v='1\r\n2' v=\"3\" w='' />");
    ASSERT_TRUE(d);
    EXPECT_EQ(std::u16string_view(d->GetAttribute(u"v", nullptr)), u"1\r\n2");
    EXPECT_EQ(static_cast<IXml::CXmlNode*>(d.get())->GetAttributeCount(), 3u);
    EXPECT_EQ(std::u16string_view(d->GetAttribute(u"w", u"default")), u"");
}

TEST(XmlRead, TextKeepsItsWhiteSpace) {
    XmlNodePtr a = ParseText("<a>  x &lt; y  </a>");
    ASSERT_TRUE(a);
    ASSERT_NE(a->GetText(), nullptr);
    EXPECT_EQ(std::u16string_view(a->GetText()), u"  x < y  ");

    XmlNodePtr b = ParseText("<b>\r\n  line one\r\n  line two\r\n</b>");
    ASSERT_TRUE(b);
    EXPECT_EQ(std::u16string_view(b->GetText()), u"\r\n  line one\r\n  line two\r\n");
}

TEST(XmlRead, OnlyWhiteSpaceMeansNoText) {
    for (std::string_view text : {"<a></a>"sv, "<a> \r\n\t </a>"sv, "<a/>"sv}) {
        XmlNodePtr a = ParseText(text);
        ASSERT_TRUE(a) << text;
        EXPECT_EQ(a->GetText(), nullptr) << text;
        EXPECT_EQ(a->GetChildCount(), 0u) << text;
    }
}

TEST(XmlRead, ChildrenAndTheirLines) {
    XmlNodePtr a = ParseText("<a>\r\n<b/>\r\n<c/>\r\n</a>");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->GetText(), nullptr);
    ASSERT_EQ(a->GetChildCount(), 2u);
    EXPECT_EQ(std::u16string_view(a->GetChild(0)->GetName()), u"b");
    EXPECT_EQ(std::u16string_view(a->GetChild(1)->GetName()), u"c");
    EXPECT_EQ(a->GetLine(), 1u);
    EXPECT_EQ(a->GetChild(0)->GetLine(), 2u);
    EXPECT_EQ(a->GetChild(1)->GetLine(), 3u);

    // Line feeds, carriage returns and their pairs each end a line, inside values and text too.
    XmlNodePtr s = ParseText(
        "\xEF\xBB\xBF<?xml version='1.0'?>\r\n<s>\n<x v='1\r2'>t\r\nu</x>\r\n<y/><z/></s>");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->GetLine(), 1u);
    EXPECT_EQ(s->GetChild(0)->GetLine(), 3u);
    EXPECT_EQ(s->GetChild(1)->GetLine(), 6u);
    EXPECT_EQ(s->GetChild(2)->GetLine(), 6u);
}

TEST(XmlRead, TagInsideTextIsLiteral) {
    XmlNodePtr a = ParseText("<a>x<b/></a>");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->GetChildCount(), 0u);
    ASSERT_NE(a->GetText(), nullptr);
    EXPECT_EQ(std::u16string_view(a->GetText()), u"x<b/>");
}

TEST(XmlRead, FindsChildrenByExactName) {
    XmlNodePtr s = ParseText("<s><Config/><config n='1'/><config n='2'/></s>");
    ASSERT_TRUE(s);
    IXmlNode* c = s->FindChild(u"config");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(std::u16string_view(c->GetAttribute(u"n", nullptr)), u"1");
    EXPECT_EQ(s->FindChild(u"CONFIG"), nullptr);
    EXPECT_EQ(s->GetChild(3), nullptr);
}

TEST(XmlRead, DecodesUtf8AndKeepsOtherBytes) {
    struct Case {
        std::string_view bytes;
        std::u16string_view text;
    };
    const Case cases[] = {
        {"\xC3\xA9", u"\u00E9"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"\xED\xA0\xBD", u"\xD83D"},  // a surrogate half as our writer encodes it
        {"caf\xE9", u"caf\u00E9"},    // a single-byte code page keeps its letters
        {"\xC3x", u"\u00C3x"},
        {"\xE0\x80\x80", u"\u00E0\u0080\u0080"},  // overlong forms are not decoded
        {"\x80\xFF", u"\u0080\u00FF"},
    };
    for (const Case& c : cases) {
        std::string doc = "<a v='" + std::string(c.bytes) + "'>" + std::string(c.bytes) + "</a>";
        XmlNodePtr a = ParseText(doc);
        if (c.bytes.find('\xFF') != std::string_view::npos) {
            EXPECT_EQ(a, nullptr);  // 255 in text is the end of input
            a = ParseText("<a v='" + std::string(c.bytes) + "'/>");
            ASSERT_TRUE(a);
            EXPECT_EQ(std::u16string_view(a->GetAttribute(u"v", nullptr)), c.text);
            continue;
        }
        ASSERT_TRUE(a) << doc;
        EXPECT_EQ(std::u16string_view(a->GetAttribute(u"v", nullptr)), c.text) << doc;
        EXPECT_EQ(std::u16string_view(a->GetText()), c.text) << doc;
    }
}

struct LineCase {
    std::string_view text;
    IXml::XmlParseResult result;
    uint32_t line;
};

TEST(XmlRead, ReportsWhereItFailed) {
    using R = IXml::XmlParseResult;
    const LineCase cases[] = {
        {"<a>\r\n<b/>\r\n<c x/>\r\n</a>", R::kElementFailed, 3},
        {"<a>\n<b/>\n<c x/>\n</a>", R::kElementFailed, 3},
        {"<a>\r<b/>\r<c x/>\r</a>", R::kElementFailed, 3},
        {"<a>\n\r<c x/></a>", R::kElementFailed, 3},  // a line feed before a return is two ends
        {"<a><\nb/></a>", R::kElementFailed, 2},      // stepping back over a LF uncounts it
        {"<a>\n<b>\n x&bad;</b></a>", R::kElementFailed, 3},
        {"<a v='1\r\n2'>\r\n<b x/></a>", R::kElementFailed, 3},
        {"<a>\r\n\r\n<b>text\r\nmore&bad;</b></a>", R::kElementFailed, 4},
        {"<a>\r\n<b>\r\n</a>", R::kElementFailed, 3},
        {"<a><\rb/></a>", R::kElementFailed, 2},  // stepping back over a CR uncounts it
        {"<a>\r\n<b>\r\n x&bad;</b></a>", R::kElementFailed, 3},  // so does backing into text
        {"<a>\r\n<b/>\r\n", R::kElementFailed, 3},
        {"\r\n\r\n", R::kElementFailed, 3},
        {"\xEF\xBB\x00<a/>"sv, R::kPrologFailed, 1},
        {"<?xml\r\n\r\n", R::kPrologFailed, 3},
        {"<a>\r\n<b/>\r\n</a>\r\n", R::kOk, 4},
    };
    for (const LineCase& c : cases) {
        IXmlNode* root = nullptr;
        uint32_t line = 0;
        R result = IXml::ParseXml(c.text.data(), c.text.size(), &root, &line);
        EXPECT_EQ(result, c.result) << testing::PrintToString(c.text);
        EXPECT_EQ(line, c.line) << testing::PrintToString(c.text);
        EXPECT_EQ(root != nullptr, c.result == R::kOk);
        DeleteXmlNode(root);
    }
}

// Hostile nesting must cost heap, not stack: a recursive reader or destructor would overflow
// the stack long before this depth.
TEST(XmlRead, DeepNestingNeedsNoRecursion) {
    constexpr size_t kDepth = 200000;
    std::string doc;
    doc.reserve(kDepth * 8);
    for (size_t i = 0; i < kDepth; ++i) doc += "<a>";
    for (size_t i = 0; i < kDepth; ++i) doc += "</a>";
    XmlNodePtr root = ParseText(doc);
    ASSERT_TRUE(root);
    size_t depth = 1;
    for (IXmlNode* n = root.get(); n->GetChildCount() == 1; n = n->GetChild(0)) ++depth;
    EXPECT_EQ(depth, kDepth);
    root.reset();

    doc.resize(kDepth * 3 + 4);  // cut inside the end tags: the partial tree is destroyed
    EXPECT_EQ(ParseText(doc), nullptr);
}

}  // namespace
