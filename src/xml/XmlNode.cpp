/*
 * Holds an XML element tree in memory and turns it back into text. Bytes from a document become
 * UTF-16 when they are assigned to a string, and the writer turns strings into UTF-8 again. A node
 * owns its children, so deleting it takes the whole subtree and leaves pointers into that subtree
 * dead. Both the destructor and the writer walk the tree with a list on the heap instead of
 * recursion. The writer puts the closing zero on its buffer when it is destroyed, so the text is
 * complete only after that.
 */
#include <cstdarg>
#include <cstdio>

#include "files/File.h"
#include "runtime/Format.h"
#include "runtime/Text.h"
#include "xml/Xml.h"

namespace IXml {

namespace {

// Size in UTF-16 units of the stack buffer where SetAttribute formats a value; values read from a
// document do not pass through it.
constexpr size_t kAttributeChars = 1024;

// The bound is tested before the byte is read, so a sequence cut off by the end of the input
// counts as malformed.
bool IsContinuation(const uint8_t* p, size_t i, size_t count) {
    return i < count && (p[i] & 0xC0) == 0x80;
}

}  // namespace

// Null leaves no units at all, not even a terminator, while an empty string leaves a single zero.
void CXmlString::Assign(const char16_t* s) {
    units_.Clear();
    if (!s) return;
    size_t n = StrLenW(s);
    units_.AppendRun(s, n);
    units_.Append(0);
}

// A byte that does not start a well-formed sequence keeps its own value, so documents in a
// single-byte code page still read their accented letters. Three-byte forms of surrogates are
// taken as they come: our writer encodes surrogate halves one by one.
void CXmlString::AssignBytes(const uint8_t* p, size_t count) {
    units_.Clear();
    // Enough for any input: forms of one to three bytes give one unit and the four-byte form gives
    // two, so units never outnumber bytes. The extra one is the terminator.
    units_.Reserve(count + 1);
    size_t i = 0;
    while (i < count) {
        unsigned b = p[i];
        // Lead bytes 0xC0 and 0xC1 could only spell values below 0x80, so they are left out. C3 A9
        // gives (3 << 6) | 0x29 = 0xE9; a lone E9 before a space falls through to the last step
        // and gives the same unit.
        if (b >= 0xC2 && b <= 0xDF && IsContinuation(p, i + 1, count)) {
            units_.Append(static_cast<char16_t>(((b & 0x1F) << 6) | (p[i + 1] & 0x3F)));
            i += 2;
            continue;
        }
        if (b >= 0xE0 && b <= 0xEF && IsContinuation(p, i + 1, count) &&
            IsContinuation(p, i + 2, count)) {
            unsigned v = ((b & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
            // A smaller value is an overlong spelling: E0 80 80 gives 0, so it falls through and
            // its three bytes are kept one by one.
            if (v >= 0x800) {
                units_.Append(static_cast<char16_t>(v));
                i += 3;
                continue;
            }
        }
        if (b >= 0xF0 && b <= 0xF4 && IsContinuation(p, i + 1, count) &&
            IsContinuation(p, i + 2, count) && IsContinuation(p, i + 3, count)) {
            unsigned v = ((b & 0x07) << 18) | ((p[i + 1] & 0x3F) << 12) | ((p[i + 2] & 0x3F) << 6) |
                         (p[i + 3] & 0x3F);
            if (v >= 0x10000 && v <= 0x10FFFF) {
                // F0 9F 98 80 gives 0x1F600. Less 0x10000 that is 0xF600, whose upper bits 0x3D
                // and lower ten bits 0x200 make the pair D83D DE00.
                v -= 0x10000;
                units_.Append(static_cast<char16_t>(0xD800 | (v >> 10)));
                units_.Append(static_cast<char16_t>(0xDC00 | (v & 0x3FF)));
                i += 4;
                continue;
            }
        }
        units_.Append(static_cast<char16_t>(b));
        ++i;
    }
    units_.Append(0);
}

// ---- node ----

CXmlNode::~CXmlNode() {
    // Children are detached before their parent goes, so every destructor below sees a node
    // without children and the stack depth stays constant for any tree depth.
    TArray<CXmlNode*> pending(std::move(children_));
    while (!pending.Empty()) {
        CXmlNode* node = pending.Last();
        pending.Truncate(pending.Count() - 1);
        for (CXmlNode* child : node->children_) pending.Append(child);
        // The children now belong to pending; left in the node as well, they would be deleted a
        // second time by its destructor.
        node->children_.Clear();
        HeapDelete(node);
    }
}

// The first match counts, which matters because the reader keeps both attributes when a start tag
// repeats a name. A null name or no match gives def back.
const char16_t* CXmlNode::GetAttribute(const char16_t* name, const char16_t* def) const {
    if (!name) return def;
    for (const CXmlAttribute& a : attributes_) {
        if (StrCmpW(a.name.CStr(), name) == 0) return a.value.CStr();
    }
    return def;
}

// An existing attribute is changed in place and keeps its position in the written tag; a new one
// goes to the end. A null name or format changes nothing.
void CXmlNode::SetAttribute(const char16_t* name, const char16_t* format, ...) {
    if (!name || !format) return;
    char16_t value[kAttributeChars];
    va_list ap;
    va_start(ap, format);
    // Formatting comes before any change to the list, so an argument may point at the attribute's
    // present value.
    FormatBufVW(value, kAttributeChars, format, ap);
    va_end(ap);
    for (CXmlAttribute& a : attributes_) {
        if (StrCmpW(a.name.CStr(), name) == 0) {
            a.value.Assign(value);
            return;
        }
    }
    CXmlAttribute& a = attributes_.Append(CXmlAttribute());
    a.name.Assign(name);
    a.value.Assign(value);
}

IXmlNode* CXmlNode::FindChild(const char16_t* name) const {
    if (!name) return nullptr;
    for (CXmlNode* child : children_) {
        if (StrCmpW(child->name_.CStr(), name) == 0) return child;
    }
    return nullptr;
}

IXmlNode* CXmlNode::GetChild(size_t index) const {
    return index < children_.Count() ? children_[index] : nullptr;
}

// A negative index, or one at or past the present count, adds the child at the end. The parent
// owns the returned node.
IXmlNode* CXmlNode::AddChild(const char16_t* name, ptrdiff_t index) {
    CXmlNode* child = QM_NEW(CXmlNode);
    child->name_.Assign(name);
    size_t count = children_.Count();
    children_.Append(child);
    if (index >= 0 && static_cast<size_t>(index) < count) {
        // Moves later children up from the back, so none is overwritten before it is copied. With
        // A B C and index 1, the list goes from A B C X to A B B C, and then X takes slot 1.
        for (size_t i = count; i > static_cast<size_t>(index); --i) children_[i] = children_[i - 1];
        children_[static_cast<size_t>(index)] = child;
    }
    return child;
}

bool CXmlNode::RemoveChild(size_t index) {
    if (index >= children_.Count()) return false;
    CXmlNode* child = children_[index];
    children_.RemoveAt(index);
    HeapDelete(child);
    return true;
}

// Null and empty text differ: null makes the writer end the tag with "/>", while an empty string
// gives a start tag and an end tag with nothing between.
void CXmlNode::SetText(const char16_t* text) {
    hasText_ = text != nullptr;
    text_.Assign(text);
}

// ---- writer ----

class CXmlWriter {
public:
    CXmlWriter(TArray<char>& out, const char* lineEnd) : out_(out), lineEnd_(lineEnd) {
        // Drops the terminator of text already in the buffer, so that new output joins it without
        // a zero in the middle.
        if (!out_.Empty() && out_.Last() == 0) out_.Truncate(out_.Count() - 1);
    }
    ~CXmlWriter() { out_.Append(0); }

    // Iterative so that a tree of any depth is written with a constant stack.
    void Write(const CXmlNode* root) {
        struct Open {
            const CXmlNode* node;
            size_t next;
            size_t depth;
        };
        TArray<Open> open(64);
        // An element is put on the list only when children follow; otherwise WriteStart has
        // already written it whole.
        if (WriteStart(root, 0)) open.Append(Open{root, 0, 0});
        while (!open.Empty()) {
            Open& top = open.Last();
            if (top.next < top.node->children_.Count()) {
                // The index is advanced and the depth copied before the append below, which may
                // move the list's storage and leave top dangling.
                const CXmlNode* child = top.node->children_[top.next++];
                size_t depth = top.depth + 4;
                if (WriteStart(child, depth)) open.Append(Open{child, 0, depth});
            } else {
                Spaces(top.depth);
                Put("</");
                Name(top.node->name_);
                Put(">");
                Put(lineEnd_);
                open.Truncate(open.Count() - 1);
            }
        }
    }

private:
    // Writes the element up to where its children would go; true when children follow.
    bool WriteStart(const CXmlNode* node, size_t depth) {
        Spaces(depth);
        Put("<");
        Name(node->name_);
        for (const CXmlAttribute& a : node->attributes_) {
            Put(" ");
            Name(a.name);
            Put("=\"");
            Escaped(a.value);
            Put("\"");
        }
        // Children take precedence: text set on a node that also has children is not written, in
        // keeping with the reader, which accepts one or the other.
        if (!node->children_.Empty()) {
            Put(">");
            Put(lineEnd_);
            return true;
        }
        if (node->hasText_) {
            Put(">");
            Escaped(node->text_);
            Put("</");
            Name(node->name_);
            Put(">");
        } else {
            Put("/>");
        }
        Put(lineEnd_);
        return false;
    }

    void Put(const char* s) {
        while (*s) out_.Append(*s++);
    }
    void Spaces(size_t n) {
        for (size_t i = 0; i < n; ++i) out_.Append(' ');
    }
    // Names go out as their UTF-8 bytes, unescaped.
    void Name(const CXmlString& s) {
        Utf8(s);
        out_.AppendRun(scratch_.Data(), scratch_.Count());
    }
    // The whole value is converted, however long: cutting it here would lose data silently.
    void Escaped(const CXmlString& s) {
        Utf8(s);
        // Going byte by byte is enough, since the bytes of a multi-byte UTF-8 sequence are all
        // 0x80 or above and cannot match these characters.
        for (char c : scratch_) {
            switch (c) {
                case '"':
                    Put("&quot;");
                    break;
                case '&':
                    Put("&amp;");
                    break;
                case '\'':
                    Put("&apos;");
                    break;
                case '<':
                    Put("&lt;");
                    break;
                case '>':
                    Put("&gt;");
                    break;
                default:
                    out_.Append(c);
                    break;
            }
        }
    }
    void Utf8(const CXmlString& s) {
        // A UTF-16 unit takes at most three bytes in UTF-8, so five units get 16 bytes of room.
        // The result stays in scratch_ only until the next call.
        size_t room = s.Length() * 3 + 1;
        scratch_.SetCount(room);
        size_t n = WideToUtf8(scratch_.Data(), room, s.CStr(), s.Length());
        scratch_.Truncate(n);
    }

    TArray<char>& out_;
    const char* lineEnd_;
    TArray<char> scratch_{256};
};

void CXmlNode::WriteTo(TArray<char>& out) const {
    CXmlWriter writer(out, "\n");
    writer.Write(this);
}

// Only the line ends the writer makes become carriage return and line feed; line breaks
// inside values and text go out as they are, so that a document reads back unchanged.
int CXmlNode::WriteFile(const char16_t* path) const {
    if (!path) return 0;
    // The inner block ends the writer's life before the text is used, because its destructor adds
    // the zero that the count below leaves out.
    TArray<char> text(256);
    {
        CXmlWriter writer(text, "\r\n");
        writer.Write(this);
    }
    return FileWriteAll(ToUtf8(path).c_str(), text.Data(), text.Count() - 1) ? 1 : 0;
}

}  // namespace IXml

IXmlNode* NewXmlDocument() {
    return QM_NEW(IXml::CXmlNode);
}

// Deletes the node with its subtree but does not detach it from a parent; a node that is still
// someone's child has to go through RemoveChild.
void DeleteXmlNode(IXmlNode* node) {
    HeapDelete(static_cast<IXml::CXmlNode*>(node));
}
