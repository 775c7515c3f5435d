#include "xml/XmlReader.h"

#include <cstring>

#include "xml/Xml.h"

namespace IXml {

namespace {

constexpr int kEnd = -1;

bool IsSpace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool EndsName(int c) {
    return c == kEnd || IsSpace(c) || c == '/' || c == '=' || c == '>';
}

}  // namespace

// One forward pass over the bytes; the few steps back are over bytes just read. Elements are
// read with an explicit stack of open elements instead of recursion, so hostile nesting costs
// heap, never stack.
class CXmlReader {
public:
    CXmlReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    XmlParseResult Parse(CXmlNode* root) {
        if (!Prolog()) return XmlParseResult::kPrologFailed;
        return Document(root) ? XmlParseResult::kOk : XmlParseResult::kElementFailed;
    }
    uint32_t Line() const { return line_; }

private:
    // A range of the input holding an element's name, for matching its end tag byte for byte.
    struct Name {
        size_t start;
        size_t length;
    };
    struct Open {
        CXmlNode* node;
        Name name;
    };
    enum class Head { kFailed, kComplete, kChildren };

    int Next() {
        if (pos_ >= size_) return kEnd;
        int c = data_[pos_++];
        if (c == '\r') ++line_;
        return c;
    }
    int Peek() const { return pos_ < size_ ? data_[pos_] : kEnd; }
    void Back() {
        --pos_;
        if (data_[pos_] == '\r') --line_;
    }
    void SkipSpaces() {
        while (IsSpace(Peek())) Next();
    }
    Name NameToken() {
        size_t start = pos_;
        while (!EndsName(Peek())) ++pos_;
        return Name{start, pos_ - start};
    }

    // Bytes up to ';' (inclusive), the terminator (consumed, not kept) or the end, at most 7.
    bool Entity(int terminator) {
        static const struct {
            const char* name;
            char value;
        } kEntities[] = {
            {"amp;", '&'}, {"apos;", '\''}, {"quot;", '"'}, {"lt;", '<'}, {"gt;", '>'}};
        char read[7];
        size_t n = 0;
        while (n < sizeof(read)) {
            int c = Next();
            if (c == kEnd || c == terminator) break;
            read[n++] = static_cast<char>(c);
            if (c == ';') break;
        }
        for (const auto& e : kEntities) {
            if (std::strlen(e.name) == n && std::memcmp(e.name, read, n) == 0) {
                bytes_.Append(static_cast<uint8_t>(e.value));
                return true;
            }
        }
        return false;
    }

    bool QuotedValue() {
        bytes_.Clear();
        int quote = Next();
        if (quote != '"' && quote != '\'') return false;
        for (;;) {
            int c = Next();
            if (c == kEnd) return false;
            if (c == quote) return true;
            if (c == '&') {
                if (!Entity(quote)) return false;
            } else {
                bytes_.Append(static_cast<uint8_t>(c));
            }
        }
    }

    bool Prolog() {
        static const uint8_t kBom[3] = {0xEF, 0xBB, 0xBF};
        size_t matched = 0;
        while (matched < 3 && matched < size_ && data_[matched] == kBom[matched]) ++matched;
        if (matched == 3) {
            pos_ = 3;
        } else if (matched > 0) {
            return false;
        }
        if (pos_ >= size_) return true;
        if (Next() != '<') return true;
        if (Peek() != '?') {
            Back();
            return true;
        }
        Name token = NameToken();
        static const char kXml[] = "?xml";
        if (token.length != 4) return false;
        for (size_t i = 0; i < 4; ++i) {
            uint8_t c = data_[token.start + i];
            if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c + 32);
            if (c != kXml[i]) return false;
        }
        for (;;) {
            int c = Next();
            if (c == kEnd || c == 0xFF) return false;
            if (c == '?' && Peek() == '>') {
                Next();
                return true;
            }
        }
    }

    // Start tag, attributes and, unless children follow, the text and end tag.
    Head ElementHead(CXmlNode* node, Name& name) {
        node->line_ = line_;
        SkipSpaces();
        if (Next() != '<') return Head::kFailed;
        SkipSpaces();
        name = NameToken();
        node->name_.AssignBytes(data_ + name.start, name.length);
        SkipSpaces();
        for (int c = Peek(); c != '/' && c != '>' && c != kEnd; c = Peek()) {
            CXmlAttribute& a = node->attributes_.Append(CXmlAttribute());
            Name an = NameToken();
            a.name.AssignBytes(data_ + an.start, an.length);
            SkipSpaces();
            if (Next() != '=') return Head::kFailed;
            SkipSpaces();
            if (!QuotedValue()) return Head::kFailed;
            a.value.AssignBytes(bytes_.Data(), bytes_.Count());
            SkipSpaces();
        }
        if (Peek() == '/') {
            Next();
            SkipSpaces();
            if (Next() != '>') return Head::kFailed;
            SkipSpaces();
            return Head::kComplete;
        }
        if (Next() != '>') return Head::kFailed;
        size_t markPos = pos_;
        uint32_t markLine = line_;
        SkipSpaces();
        if (Peek() == '<') return Head::kChildren;
        // Text keeps its leading white space.
        pos_ = markPos;
        line_ = markLine;
        bytes_.Clear();
        for (;;) {
            int c = Next();
            if (c == kEnd || c == 0xFF) return Head::kFailed;
            if (c == '<') {
                if (Peek() == '/') break;
                bytes_.Append('<');
            } else if (c == '&') {
                if (!Entity('<')) return Head::kFailed;
            } else {
                bytes_.Append(static_cast<uint8_t>(c));
            }
        }
        node->text_.AssignBytes(bytes_.Data(), bytes_.Count());
        node->hasText_ = true;
        return EndTag(name) ? Head::kComplete : Head::kFailed;
    }

    // From the '/' after '<' through the white space after '>'.
    bool EndTag(const Name& name) {
        Next();
        SkipSpaces();
        Name end = NameToken();
        if (end.length != name.length ||
            std::memcmp(data_ + end.start, data_ + name.start, name.length) != 0) {
            return false;
        }
        SkipSpaces();
        if (Next() != '>') return false;
        SkipSpaces();
        return true;
    }

    bool Document(CXmlNode* root) {
        TArray<Open> open(64);
        CXmlNode* node = root;
        for (;;) {
            Name name{0, 0};
            Head head = ElementHead(node, name);
            if (head == Head::kFailed) return false;
            if (head == Head::kChildren) open.Append(Open{node, name});
            // Find the next element to read, closing parents whose end tags come first.
            for (;;) {
                if (open.Empty()) return true;
                if (Next() != '<') return false;
                SkipSpaces();
                if (Peek() == '/') {
                    if (!EndTag(open.Last().name)) return false;
                    open.Truncate(open.Count() - 1);
                    continue;
                }
                Back();
                CXmlNode* parent = open.Last().node;
                node = QM_NEW(CXmlNode);
                parent->children_.Append(node);
                break;
            }
        }
    }

    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    uint32_t line_ = 1;
    TArray<uint8_t> bytes_{128};
};

XmlParseResult ParseXml(const void* bytes, size_t count, IXmlNode** root, uint32_t* line) {
    *root = nullptr;
    CXmlReader reader(static_cast<const uint8_t*>(bytes), bytes ? count : 0);
    CXmlNode* node = QM_NEW(CXmlNode);
    XmlParseResult result = reader.Parse(node);
    if (line) *line = reader.Line();
    if (result == XmlParseResult::kOk) {
        *root = node;
    } else {
        HeapDelete(node);
    }
    return result;
}

}  // namespace IXml

IXmlNode* ParseXmlBuffer(const void* bytes, size_t count) {
    IXmlNode* root;
    IXml::ParseXml(bytes, count, &root, nullptr);
    return root;
}
