// Helpers shared by the XML tests and the fuzz harness.
#pragma once

#include <string>
#include <string_view>

#include "runtime/Text.h"
#include "xml/Xml.h"

inline XmlNodePtr ParseText(std::string_view text) {
    return XmlNodePtr(ParseXmlBuffer(text.data(), text.size()));
}

// The element's text form as WriteTo makes it, without the terminating zero.
inline std::string WriteText(const IXmlNode* node) {
    TArray<char> out;
    node->WriteTo(out);
    // WriteTo ends its output with a zero, so the count is at least 1 and the subtraction cannot
    // wrap.
    return std::string(out.Data(), out.Count() - 1);
}

// Same names, attributes in order, text and children, at every depth; false with the path of
// the first difference in *where.
inline bool SameTree(const IXmlNode* a, const IXmlNode* b, std::string* where) {
    struct Pair {
        const IXmlNode* a;
        const IXmlNode* b;
    };
    // A list of pairs still to compare replaces recursion, so deeply nested trees do not use up
    // the call stack.
    TArray<Pair> pending;
    pending.Append(Pair{a, b});
    // Returns false so that a check can report and leave in one statement. The element named is
    // the one from a's tree, as in "text at <p>"; where may be null.
    auto fail = [&](const char* what, const IXmlNode* n) {
        if (where) *where = std::string(what) + " at <" + ToUtf8(n->GetName()) + ">";
        return false;
    };
    while (!pending.Empty()) {
        Pair p = pending.Last();
        pending.Truncate(pending.Count() - 1);
        // The cast is unchecked: both trees must consist of CXmlNode objects, whose attributes can
        // be read by index.
        auto* x = static_cast<const IXml::CXmlNode*>(p.a);
        auto* y = static_cast<const IXml::CXmlNode*>(p.b);
        if (std::u16string_view(x->GetName()) != y->GetName()) return fail("name", x);
        if (x->GetAttributeCount() != y->GetAttributeCount()) return fail("attribute count", x);
        for (size_t i = 0; i < x->GetAttributeCount(); ++i) {
            const auto& ax = x->GetAttributeAt(i);
            const auto& ay = y->GetAttributeAt(i);
            if (std::u16string_view(ax.name.CStr(), ax.name.Length()) !=
                    std::u16string_view(ay.name.CStr(), ay.name.Length()) ||
                std::u16string_view(ax.value.CStr(), ax.value.Length()) !=
                    std::u16string_view(ay.value.CStr(), ay.value.Length())) {
                return fail("attribute", x);
            }
        }
        // Empty text and no text are different. After this check both are set or both null, so
        // testing x alone is enough below.
        if ((x->GetText() == nullptr) != (y->GetText() == nullptr)) return fail("text presence", x);
        if (x->GetText() && std::u16string_view(x->GetText()) != y->GetText()) {
            return fail("text", x);
        }
        if (x->GetChildCount() != y->GetChildCount()) return fail("child count", x);
        for (size_t i = 0; i < x->GetChildCount(); ++i) {
            // The equal counts make each index valid on both sides. Pairs are taken from the end,
            // so if two siblings differ, the later one is reported.
            pending.Append(Pair{x->GetChild(i), y->GetChild(i)});
        }
    }
    return true;
}
