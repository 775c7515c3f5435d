// Parses the input; when it parses, exercises the queries, writes the tree back out and reads
// that text again, which must give the same tree wherever the written form can express it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "xml/XmlTestUtil.h"

namespace {

// Indentation makes the written size grow with the square of the depth; past this depth
// writing only costs time without reaching new code.
constexpr size_t kMaxWriteDepth = 200;

// Names the written form cannot carry back: an empty child name writes as "</>", which reads
// as an end tag; a child name starting with '<' loses it (a second '<' is read as the tag's
// own); a root name starting with '?' reads as a declaration.
bool Expressible(const IXmlNode* root, size_t* depth) {
    struct Item {
        const IXmlNode* node;
        size_t depth;
    };
    TArray<Item> pending;
    pending.Append(Item{root, 1});
    *depth = 0;
    bool ok = root->GetName()[0] != u'?';
    while (!pending.Empty()) {
        Item item = pending.Last();
        pending.Truncate(pending.Count() - 1);
        if (item.depth > *depth) *depth = item.depth;
        const char16_t* name = item.node->GetName();
        if (item.node != root && (name[0] == 0 || name[0] == u'<')) ok = false;
        // Queries over every attribute and child name must find what is there.
        auto* node = static_cast<const IXml::CXmlNode*>(item.node);
        for (size_t i = 0; i < node->GetAttributeCount(); ++i) {
            const char16_t* an = node->GetAttributeAt(i).name.CStr();
            if (!node->GetAttribute(an, nullptr)) abort();
        }
        for (size_t i = 0; i < node->GetChildCount(); ++i) {
            IXmlNode* child = node->GetChild(i);
            if (!node->FindChild(child->GetName())) abort();
            pending.Append(Item{child, item.depth + 1});
        }
    }
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    XmlNodePtr root(ParseXmlBuffer(data, size));
    if (!root) return 0;
    size_t depth;
    bool expressible = Expressible(root.get(), &depth);
    if (depth > kMaxWriteDepth) return 0;
    std::string text = WriteText(root.get());
    XmlNodePtr back = ParseText(text);
    if (!expressible) return 0;
    std::string where;
    if (!back || !SameTree(root.get(), back.get(), &where)) {
        fprintf(stderr, "written form reads back differently (%s):\n%s\n",
                back ? where.c_str() : "no parse", text.c_str());
        abort();
    }
    return 0;
}
