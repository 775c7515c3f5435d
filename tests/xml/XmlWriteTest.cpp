/*
 * Builds trees through the node interface or parses them from text, then checks the accessors and
 * the exact text the writer produces. No files are involved: the writer fills a memory buffer, and
 * its own lines end in a plain line feed. The last test parses the written text and compares both
 * trees, so writer and reader have to agree on escapes, encoding and white space.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "XmlTestUtil.h"

namespace {

TEST(XmlBuild, NewDocumentIsEmpty) {
    XmlNodePtr doc(NewXmlDocument());
    EXPECT_EQ(std::u16string_view(doc->GetName()), u"");
    EXPECT_EQ(doc->GetChildCount(), 0u);
    EXPECT_EQ(doc->GetText(), nullptr);
    EXPECT_EQ(doc->GetLine(), 0u);
    EXPECT_EQ(doc->GetAttribute(u"x", nullptr), nullptr);
    EXPECT_EQ(WriteText(doc.get()), "</>\n");
}

TEST(XmlBuild, SetAttributeReplacesTheFirstOrAppends) {
    XmlNodePtr doc(NewXmlDocument());
    doc->SetName(u"e");
    doc->SetAttribute(u"id", u"%u", 7u);
    doc->SetAttribute(u"name", u"%s-%d", u"fx", -2);
    // Replacing keeps the attribute's place: id stays ahead of name although it was set last.
    doc->SetAttribute(u"id", u"%g", 0.5);
    EXPECT_EQ(WriteText(doc.get()), "<e id=\"0.5\" name=\"fx--2\"/>\n");

    std::u16string longValue(3000, u'v');
    doc->SetAttribute(u"long", u"%s", longValue.c_str());
    // A formatted value is cut to 1023 characters, so 3000 go in and 1023 come back.
    EXPECT_EQ(std::u16string_view(doc->GetAttribute(u"long", nullptr)).size(), 1023u);
}

TEST(XmlBuild, AddChildInsertsAtItsIndex) {
    XmlNodePtr doc(NewXmlDocument());
    doc->AddChild(u"b");
    // An index of -1 appends. The order grows as b, bd, abd, abcd, abcde, abcdef.
    doc->AddChild(u"d", -1);
    doc->AddChild(u"a", 0);
    doc->AddChild(u"c", 2);
    doc->AddChild(u"e", 4);   // equal to the count: appends
    doc->AddChild(u"f", 99);  // beyond the count: appends too
    std::u16string names;
    for (size_t i = 0; i < doc->GetChildCount(); ++i) names += doc->GetChild(i)->GetName();
    EXPECT_EQ(names, u"abcdef");
    EXPECT_EQ(doc->GetChild(6), nullptr);
    EXPECT_EQ(doc->FindChild(u"c"), doc->GetChild(2));
    EXPECT_EQ(doc->GetChild(2)->GetLine(), 0u);
}

TEST(XmlBuild, RemoveChildDestroysItsSubtreeAndKeepsTheOrder) {
    XmlNodePtr doc(NewXmlDocument());
    doc->SetName(u"r");
    for (const char16_t* name : {u"a", u"b", u"c"}) doc->AddChild(name)->AddChild(u"inner");
    auto* node = static_cast<IXml::CXmlNode*>(doc.get());
    EXPECT_TRUE(node->RemoveChild(1));
    // With b gone, c has moved down to index 1, so index 2 is past the end and nothing is removed.
    EXPECT_FALSE(node->RemoveChild(2));
    EXPECT_EQ(
        WriteText(doc.get()),
        "<r>\n    <a>\n        <inner/>\n    </a>\n    <c>\n        <inner/>\n    </c>\n</r>\n");
}

TEST(XmlBuild, TextCanBeSetAndRemoved) {
    XmlNodePtr doc(NewXmlDocument());
    doc->SetName(u"t");
    doc->SetText(u"");
    ASSERT_NE(doc->GetText(), nullptr);
    // Empty text still gives a start and an end tag, while removed text gives the short form <t/>.
    EXPECT_EQ(WriteText(doc.get()), "<t></t>\n");
    doc->SetText(u"x");
    EXPECT_EQ(WriteText(doc.get()), "<t>x</t>\n");
    doc->SetText(nullptr);
    EXPECT_EQ(doc->GetText(), nullptr);
    EXPECT_EQ(WriteText(doc.get()), "<t/>\n");
}

TEST(XmlWrite, EscapesValuesAndTextAsUtf8) {
    XmlNodePtr doc(NewXmlDocument());
    doc->SetName(u"a");
    doc->SetAttribute(u"v", u"%s", u"<&>");
    doc->SetText(u"\u00E9");
    EXPECT_EQ(WriteText(doc.get()), "<a v=\"&lt;&amp;&gt;\">\xC3\xA9</a>\n");

    doc->SetAttribute(u"v", u"%s", u"\"'\u20AC");
    // The last character is a surrogate pair, D83D DE00. The writer encodes each half by itself as
    // three bytes, giving six where standard UTF-8 has four.
    doc->SetText(u"'\"<>&\U0001F600");
    EXPECT_EQ(WriteText(doc.get()),
              "<a v=\"&quot;&apos;\xE2\x82\xAC\">&apos;&quot;&lt;&gt;&amp;\xED\xA0\xBD\xED\xB8\x80"
              "</a>\n");
}

TEST(XmlWrite, IndentsChildrenByFour) {
    XmlNodePtr root = ParseText(
        "<script>\r\n"
        "  <config name='Demo' aspectRatio='16:9'/>\r\n"
        "  <timeline><effect id='0'><param name='p' value='1'/></effect></timeline>\r\n"
        "  <empty></empty>\r\n"
        "  <text> x </text>\r\n"
        "</script>");
    ASSERT_TRUE(root);
    root->AddChild(u"added");
    // White space between tags is not kept as text, so the writer's own indentation replaces it
    // and <empty></empty> becomes <empty/>. The spaces in " x " survive because that text has
    // other characters.
    EXPECT_EQ(WriteText(root.get()),
              "<script>\n"
              "    <config name=\"Demo\" aspectRatio=\"16:9\"/>\n"
              "    <timeline>\n"
              "        <effect id=\"0\">\n"
              "            <param name=\"p\" value=\"1\"/>\n"
              "        </effect>\n"
              "    </timeline>\n"
              "    <empty/>\n"
              "    <text> x </text>\n"
              "    <added/>\n"
              "</script>\n");

    // A subtree is written from indentation 0, appended to what the buffer holds.
    TArray<char> out;
    // The length of 4 includes the terminating zero. WriteTo has to continue over that zero, as
    // the expected text has none between "pre" and "<effect" and a single one at the end.
    out.AppendRun("pre", 4);
    root->FindChild(u"timeline")->FindChild(u"effect")->WriteTo(out);
    std::string expected = "pre<effect id=\"0\">\n    <param name=\"p\" value=\"1\"/>\n</effect>\n";
    expected.push_back('\0');
    EXPECT_EQ(std::string(out.Data(), out.Count()), expected);
}

// Values longer than any fixed buffer and line breaks inside values come back unchanged.
TEST(XmlWrite, ReadsBackWhatItWrote) {
    XmlNodePtr doc(NewXmlDocument());
    doc->SetName(u"script");
    IXmlNode* config = doc->AddChild(u"config");
    config->SetAttribute(u"name", u"%s", u"D\u00E9mo \u20AC \U0001F600 \"q\" 'a' <&>");
    config->SetAttribute(u"empty", u"");
    IXmlNode* cmds = doc->AddChild(u"commands");
    IXmlNode* cmd = cmds->AddChild(u"command");
    cmd->SetAttribute(u"value", u"%s", u"line 1\r\nline 2\nline 3\rend");
    IXmlNode* big = cmds->AddChild(u"big");
    std::u16string longText;
    // Makes 3000 characters, well past the limit for formatted attribute values. Each round takes
    // six bytes when written, two for the letter and four for "&lt;".
    for (int i = 0; i < 1500; ++i) longText += u"\u00E9<";
    big->SetText(longText.c_str());
    IXmlNode* spaced = doc->AddChild(u"spaced");
    spaced->SetText(u"  leading and trailing  ");

    std::string text = WriteText(doc.get());
    XmlNodePtr back = ParseText(text);
    ASSERT_TRUE(back) << text;
    std::string where;
    EXPECT_TRUE(SameTree(doc.get(), back.get(), &where)) << where;
    // Compared with the source string as well, because SameTree would not notice if SetText had
    // already shortened the text in doc.
    EXPECT_EQ(std::u16string_view(back->FindChild(u"commands")->FindChild(u"big")->GetText()),
              longText);
}

}  // namespace
