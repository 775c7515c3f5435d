/*
 * Checks parsing from and writing to real files, together with the messages a failed parse logs.
 * Each test gets its own temporary directory and a log sink that collects messages in a list
 * shared by the whole process. Documents go to disk byte for byte and are parsed by path, then the
 * tree or the collected messages are compared. Written files are checked as raw bytes and by
 * parsing them back. A test that counts messages for one parse among several has to empty the list
 * before that parse.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "XmlTestUtil.h"
#include "runtime/Log.h"

namespace {

std::mutex g_logMutex;
std::vector<std::pair<unsigned, std::u16string>> g_log;

int CaptureLog(unsigned level, const char16_t* text) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    // The pair holds its own copy of the text, so the entry does not depend on the caller's buffer
    // after the sink returns.
    g_log.emplace_back(level, text);
    return 0;
}

class XmlFile : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the six X's, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/qm_xml_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        g_log.clear();
        SetLogSink(0, CaptureLog);
    }
    void TearDown() override {
        SetLogSink(0, nullptr);
        // The files go first because rmdir only removes an empty directory. A path may be listed
        // several times or never have been created; remove then just fails, and its result is
        // ignored.
        for (const std::string& f : files_) std::remove(f.c_str());
        rmdir(dir_.c_str());
    }

    // Registers the path for removal before anything exists there, so files made later by
    // WriteFile are cleaned up as well.
    std::string Path(const char* name) {
        std::string p = dir_ + "/" + name;
        files_.push_back(p);
        return p;
    }
    std::string Write(const char* name, std::string_view bytes) {
        std::string p = Path(name);
        // Binary mode and an explicit length keep carriage returns and zero bytes exactly as the
        // test spells them.
        FILE* f = std::fopen(p.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        return p;
    }
    static std::string Read(const std::string& path) {
        std::string bytes;
        FILE* f = std::fopen(path.c_str(), "rb");
        EXPECT_NE(f, nullptr);
        if (!f) return bytes;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) bytes.append(buf, n);
        std::fclose(f);
        return bytes;
    }
    // The messages of this reader, leaving out whatever the file layer says.
    static std::vector<std::pair<unsigned, std::u16string>> XmlMessages() {
        std::lock_guard<std::mutex> lock(g_logMutex);
        std::vector<std::pair<unsigned, std::u16string>> out;
        for (const auto& m : g_log) {
            // The prefix decides what counts as a reader message, so a changed prefix would make
            // the tests that expect silence pass without checking anything.
            if (m.second.starts_with(u"Xml")) out.push_back(m);
        }
        return out;
    }

    std::string dir_;
    std::vector<std::string> files_;
};

TEST_F(XmlFile, ParsesAFile) {
    std::string path = Write("ok.xml",
                             "\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<script>\r\n"
                             "  <config name=\"x\"/>\r\n</script>\r\n");
    XmlNodePtr root(ParseXmlFile(ToWide(path).c_str()));
    ASSERT_TRUE(root);
    IXmlNode* config = root->FindChild(u"config");
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->GetLine(), 3u);
    EXPECT_TRUE(XmlMessages().empty());
}

// A demo maker has to find the fault from the message alone, whatever line ends the file has.
TEST_F(XmlFile, ReportsWhereAndWhyTheRootBroke) {
    struct Case {
        std::string_view text;  // '\n' stands for each line end
        unsigned line;
        std::u16string_view reason;
    };
    const Case cases[] = {
        {"<script>\n<config/>\n<timeline x/>\n</script>\n", 3,
         u"attribute 'x' of <timeline> has no value"},
        {"<script>\n<param name='a'>\n1\n", 4, u"unclosed <param>"},
        {"<script>\n<config/>\n", 3, u"unclosed <script>"},
        {"<script>\n<param>1\n</script>\n", 3, u"<param> is closed by </script>"},
        {"<script>\n\n<!-- old -->\n</script>", 3, u"comments are not supported"},
        {"<s>\n<![CDATA[x]]>\n</s>", 2, u"CDATA sections are not supported"},
        {"<s>\n<?pi x?>\n</s>", 2, u"processing instructions are not supported"},
        {"<!DOCTYPE s>\n<s/>", 1, u"document type declarations are not supported"},
        {"<s>\n<p v='fish & chips'/>\n</s>", 2,
         u"'&' starts no entity (&amp; &lt; &gt; &quot; &apos; are the ones known)"},
        {"<s>\nfish\n&#38; chips</s>", 3,
         u"'&' starts no entity (&amp; &lt; &gt; &quot; &apos; are the ones known)"},
        {"<s>\n<p v=1/>\n</s>", 2, u"the value of 'v' in <p> is not in quotes"},
        {"<s>\n<p v='1/>\n</s>\n", 4, u"the value of 'v' in <p> has no closing quote"},
        {"<s>\n<p ='1'/>\n</s>", 2, u"unexpected '=' in the start tag of <p>"},
        {"<s>\n<p v='1'\n", 3, u"unclosed start tag of <p>"},
        {"<s>\n<p/ x>\n</s>", 2, u"'/' in the start tag of <p> is not followed by '>' but by 'x'"},
        {"<s>\n</s x>", 2, u"the end tag </s is not closed by '>' but by 'x'"},
        {"<s>\n< p/>\n</s>", 2, u"white space after '<' in <s>"},
        {"<s>\n<a/>\nhello\n</s>", 3,
         u"text beside the child elements of <s> (an element holds either text or elements)"},
        {"\n\nxy<s/>", 3, u"text before the first element: 'x'"},
        {"\n\n", 3, u"the file ends before its first element"},
        {"<s>x\xFF</s>", 1, u"byte 0xFF in the text of <s>"},
    };
    const struct {
        const char* name;
        // One expected line number serves all three forms, which holds only if "\r\n" counts once
        // and a lone "\r" counts too.
        std::string_view end;
    } kLineEnds[] = {{"lf.xml", "\n"}, {"crlf.xml", "\r\n"}, {"cr.xml", "\r"}};
    for (const Case& c : cases) {
        for (const auto& e : kLineEnds) {
            std::string text;
            for (char ch : c.text) {
                if (ch == '\n') {
                    text += e.end;
                } else {
                    text += ch;
                }
            }
            std::u16string path = ToWide(Write(e.name, text));
            // Drops the messages of the previous round, so that exactly one entry can be demanded
            // for this parse.
            g_log.clear();
            EXPECT_EQ(ParseXmlFile(path.c_str()), nullptr);
            auto messages = XmlMessages();
            // Has to be an ASSERT: with an empty list, messages[0] below would read out of range.
            ASSERT_EQ(messages.size(), 1u) << testing::PrintToString(text);
            EXPECT_EQ(messages[0].first, unsigned(LOG_ERROR));
            // For the first case and a path P the whole message is "Xml: P(3) : parse error:
            // attribute 'x' of <timeline> has no value".
            EXPECT_EQ(messages[0].second, u"Xml: " + path + u"(" + ToWide(std::to_string(c.line)) +
                                              u") : parse error: " + std::u16string(c.reason))
                << testing::PrintToString(text);
        }
    }
}

TEST_F(XmlFile, PrologFailuresAndMissingFilesAreSilent) {
    // The length is given because the literal contains a zero byte; without it the view would end
    // after two bytes instead of seven.
    std::string badBom = Write("bom.xml", std::string_view("\xEF\xBB\x00<a/>", 7));
    std::string badDecl = Write("decl.xml", "<?xml version='1.0'<a/>");
    EXPECT_EQ(ParseXmlFile(ToWide(badBom).c_str()), nullptr);
    EXPECT_EQ(ParseXmlFile(ToWide(badDecl).c_str()), nullptr);
    // Built without Path, since no file is created here and nothing needs removing.
    EXPECT_EQ(ParseXmlFile(ToWide(dir_ + "/missing.xml").c_str()), nullptr);
    EXPECT_TRUE(XmlMessages().empty());

    std::string empty = Write("empty.xml", "");
    EXPECT_EQ(ParseXmlFile(ToWide(empty).c_str()), nullptr);
    auto messages = XmlMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].second, u"Xml: " + ToWide(empty) +
                                      u"(1) : parse error: the file ends before its first element");
}

TEST_F(XmlFile, WritesCarriageReturnLineEnds) {
    XmlNodePtr doc(NewXmlDocument());
    doc->SetName(u"a");
    doc->SetAttribute(u"v", u"%s", u"<&>");
    doc->SetText(u"\u00E9");
    std::string one = Path("one.xml");
    EXPECT_EQ(doc->WriteFile(ToWide(one).c_str()), 1);
    EXPECT_EQ(Read(one), "<a v=\"&lt;&amp;&gt;\">\xC3\xA9</a>\r\n");

    // Line breaks inside values keep their form; only the writer's own line ends change.
    doc->SetText(nullptr);
    // AddChild returns the new child, so the attribute lands on <b> and not on the root.
    doc->AddChild(u"b")->SetAttribute(u"v", u"%s", u"1\n2\r\n3");
    doc->AddChild(u"c");
    std::string two = Path("two.xml");
    EXPECT_EQ(doc->WriteFile(ToWide(two).c_str()), 1);
    EXPECT_EQ(Read(two),
              "<a v=\"&lt;&amp;&gt;\">\r\n    <b v=\"1\n2\r\n3\"/>\r\n    <c/>\r\n</a>\r\n");

    XmlNodePtr back(ParseXmlFile(ToWide(two).c_str()));
    ASSERT_TRUE(back);
    std::string where;
    EXPECT_TRUE(SameTree(doc.get(), back.get(), &where)) << where;
    EXPECT_EQ(back->GetChild(1)->GetLine(), 5u);  // the line ends in b's value count
}

TEST_F(XmlFile, WriteFailsWhenTheFileCannotBeCreated) {
    XmlNodePtr doc(NewXmlDocument());
    doc->SetName(u"a");
    EXPECT_EQ(doc->WriteFile(ToWide(dir_ + "/no/such/folder/a.xml").c_str()), 0);
    // On Linux this device can be opened, but writes to it fail for lack of space. That tests a
    // later failure than the missing folder above; systems without the device skip it.
    if (access("/dev/full", W_OK) == 0) {
        EXPECT_EQ(doc->WriteFile(u"/dev/full"), 0);  // a write that fails is no success
    }
}

}  // namespace
