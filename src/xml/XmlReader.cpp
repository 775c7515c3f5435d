/*
 * Reads XML bytes into a tree of nodes, in a small dialect where an element holds either text or
 * child elements. The prolog is checked first; then a loop reads one start tag at a time, keeps
 * elements with children on a stack and pops them as their end tags come. Whoever reads a tag also
 * skips the white space after it, so the loop can expect '<' at once. A failure inside an element
 * records its reason and ends the parse, and the partly built tree is deleted.
 */
#include "xml/XmlReader.h"

#include <cstring>

#include "xml/Xml.h"

namespace IXml {

namespace {

// Lies outside 0 to 255, so no input byte, not even zero, can be taken for the end.
constexpr int kEnd = -1;

bool IsSpace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The end of the input has to count as an ending, since it is what stops NameToken on a document
// cut off inside a name.
bool EndsName(int c) {
    return c == kEnd || IsSpace(c) || c == '/' || c == '=' || c == '>';
}

// Longer names are cut in messages: the message has to fit a log line and stay readable.
constexpr size_t kNameInMessage = 64;

}  // namespace

// One forward pass over the bytes; the few steps back are over bytes just read. Elements are
// read with an explicit stack of open elements instead of recursion, so hostile nesting costs
// heap, never stack.
class CXmlReader {
public:
    CXmlReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    // An empty document passes the prolog and fails as an element, so it gets a reason. A prolog
    // failure leaves the reason empty.
    XmlParseResult Parse(CXmlNode* root) {
        if (!Prolog()) return XmlParseResult::kPrologFailed;
        return Document(root) ? XmlParseResult::kOk : XmlParseResult::kElementFailed;
    }
    uint32_t Line() const { return line_; }
    // Why the element parse stopped, as bytes like the document's own (names stay UTF-8).
    const TArray<uint8_t>& Reason() const { return reason_; }

private:
    // A range of the input holding an element's name, for matching its end tag byte for byte.
    struct Name {
        // Offsets into the input rather than a copy, so a name can be used only while the input
        // bytes are there.
        size_t start;
        size_t length;
    };
    struct Open {
        CXmlNode* node;
        Name name;
    };
    // kComplete means the element was read through "/>" or its end tag. kChildren means only the
    // start tag was read and the next byte is '<'.
    enum class Head { kFailed, kComplete, kChildren };
    // An element name in a message, as "<name>".
    struct Tag {
        Name name;
    };
    // A byte in a message, spelled so that a demo maker can find it.
    struct Byte {
        int c;
    };

    // Carriage return, line feed and the pair of both each end one line, so files from any
    // system are counted alike.
    bool EndsLine(size_t at) const {
        // In "\r\n" the '\r' counts and the '\n' does not. The test looks only at this byte and
        // the one before, so Back can undo exactly what Next counted.
        return data_[at] == '\r' || (data_[at] == '\n' && (at == 0 || data_[at - 1] != '\r'));
    }
    int Next() {
        // The end does not move pos_, so Back must not follow a Next that returned kEnd.
        if (pos_ >= size_) return kEnd;
        if (EndsLine(pos_)) ++line_;
        return data_[pos_++];
    }
    int Peek() const { return pos_ < size_ ? data_[pos_] : kEnd; }
    void Back() {
        --pos_;
        if (EndsLine(pos_)) --line_;
    }

    void Say(const char* text) {
        reason_.AppendRun(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
    }
    void Say(const Name& name) {
        if (name.length <= kNameInMessage) {
            reason_.AppendRun(data_ + name.start, name.length);
        } else {
            // The cut is in bytes: a name of 65 bytes shows its first 64 and then the dots.
            reason_.AppendRun(data_ + name.start, kNameInMessage);
            Say("...");
        }
    }
    void Say(const Tag& tag) {
        Say("<");
        Say(tag.name);
        Say(">");
    }
    void Say(Byte b) {
        if (b.c == kEnd) return Say("the end of the file");
        if (b.c == '\r' || b.c == '\n') return Say("a line break");
        if (b.c == ' ' || b.c == '\t') return Say("a space");
        if (b.c > ' ' && b.c < 127) {
            const uint8_t quoted[3] = {'\'', static_cast<uint8_t>(b.c), '\''};
            return reason_.AppendRun(quoted, 3);
        }
        static const char kHex[] = "0123456789ABCDEF";
        // Control bytes and those from 127 up come here; 0xE9 is split into 14 and 9 and reads
        // "byte 0xE9".
        const uint8_t hex[2] = {static_cast<uint8_t>(kHex[b.c >> 4]),
                                static_cast<uint8_t>(kHex[b.c & 15])};
        Say("byte 0x");
        reason_.AppendRun(hex, 2);
    }
    // Fail for the start tag's reader, whose callers tell failure by Head.
    static Head Broken(bool) { return Head::kFailed; }
    // Records why reading stopped; the innermost failure speaks, callers only pass it on.
    template <typename... Parts>
    bool Fail(const Parts&... parts) {
        // Starts afresh and then adds the parts from left to right, so the arguments of a call
        // read as the sentence. The result is false so that callers can return it directly.
        reason_.Clear();
        (Say(parts), ...);
        return false;
    }
    void SkipSpaces() {
        while (IsSpace(Peek())) Next();
    }
    Name NameToken() {
        // Next is not needed here: line breaks end a name, so line_ cannot change. The length is 0
        // when the first byte already ends a name.
        size_t start = pos_;
        while (!EndsName(Peek())) ++pos_;
        return Name{start, pos_ - start};
    }

    // Bytes up to ';' (inclusive), the terminator (consumed, not kept) or the end, at most 7.
    bool Entity(int terminator) {
        // The names include the ';', so an unfinished reference matches none of them. For "&lt;"
        // the loop below reads "lt;", n is 3, and '<' is appended.
        static const struct {
            const char* name;
            char value;
        } kEntities[] = {
            {"amp;", '&'}, {"apos;", '\''}, {"quot;", '"'}, {"lt;", '<'}, {"gt;", '>'}};
        // The longest known name has five bytes, so seven are enough to tell a match from anything
        // longer.
        char read[7];
        size_t n = 0;
        while (n < sizeof(read)) {
            int c = Next();
            // Stopping at the terminator keeps a bad reference from running on past its value or
            // text. That the terminator is used up does no harm, since without a ';' the lookup
            // fails.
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
        return Fail("'&' starts no entity (&amp; &lt; &gt; &quot; &apos; are the ones known)");
    }

    bool QuotedValue(const Name& element, const Name& attribute) {
        bytes_.Clear();
        int quote = Next();
        if (quote != '"' && quote != '\'') {
            return Fail("the value of '", attribute, "' in ", Tag{element}, " is not in quotes");
        }
        for (;;) {
            int c = Next();
            if (c == kEnd) {
                return Fail("the value of '", attribute, "' in ", Tag{element},
                            " has no closing quote");
            }
            // Only the kind of quote that opened the value closes it, so a value in single quotes
            // may hold double ones, and line breaks are kept as well.
            if (c == quote) return true;
            if (c == '&') {
                if (!Entity(quote)) return false;
            } else {
                bytes_.Append(static_cast<uint8_t>(c));
            }
        }
    }

    // Constructs of full XML that this dialect leaves out, refused by name when their start
    // reads as an element name.
    bool Unsupported(const Name& name) {
        static const struct {
            const char* start;
            const char* what;
        } kLeftOut[] = {
            {"!--", "comments are not supported"},
            {"![CDATA[", "CDATA sections are not supported"},
            {"!DOCTYPE", "document type declarations are not supported"},
            {"?", "processing instructions are not supported"},
        };
        for (const auto& l : kLeftOut) {
            size_t n = std::strlen(l.start);
            // A prefix is enough, because the name runs on to the next space, '/', '=' or '>':
            // "<!--note-->" arrives here as "!--note--".
            if (name.length >= n && std::memcmp(data_ + name.start, l.start, n) == 0) {
                Fail(l.what);
                return true;
            }
        }
        return false;
    }

    bool Prolog() {
        static const uint8_t kBom[3] = {0xEF, 0xBB, 0xBF};
        size_t matched = 0;
        while (matched < 3 && matched < size_ && data_[matched] == kBom[matched]) ++matched;
        if (matched == 3) {
            pos_ = 3;
        } else if (matched > 0) {
            // Part of a byte order mark is refused: EF BB followed by another byte fails. Input
            // that does not start with EF is read from position 0.
            return false;
        }
        if (pos_ >= size_) return true;
        if (Next() != '<') return true;
        if (Peek() != '?') {
            // Gives the '<' back, since ElementHead reads it itself.
            Back();
            return true;
        }
        Name token = NameToken();
        static const char kXml[] = "?xml";
        // The token still has its '?', hence four bytes. Letters are compared in lower case, so
        // "<?XML " is accepted too.
        if (token.length != 4) return false;
        for (size_t i = 0; i < 4; ++i) {
            uint8_t c = data_[token.start + i];
            if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c + 32);
            if (c != kXml[i]) return false;
        }
        for (;;) {
            // The declaration is passed over without being looked at, so an encoding named in it
            // has no effect on how bytes are converted.
            int c = Next();
            if (c == kEnd || c == 0xFF) return false;
            if (c == '?' && Peek() == '>') {
                Next();
                return true;
            }
        }
    }

    // Start tag, attributes and, unless children follow, the text and end tag. parent is null
    // for the root.
    Head ElementHead(CXmlNode* node, Name& name, const Name* parent) {
        // Taken before any skipping; for a child, the caller has already moved to its tag, so this
        // is the line where the tag starts.
        node->line_ = line_;
        SkipSpaces();
        if (int c = Next(); c != '<') {
            if (parent) return Broken(Fail("white space after '<' in ", Tag{*parent}));
            if (c == kEnd) return Broken(Fail("the file ends before its first element"));
            return Broken(Fail("text before the first element: ", Byte{c}));
        }
        SkipSpaces();
        name = NameToken();
        if (Unsupported(name)) return Head::kFailed;
        node->name_.AssignBytes(data_ + name.start, name.length);
        SkipSpaces();
        for (int c = Peek(); c != '/' && c != '>' && c != kEnd; c = Peek()) {
            // Each attribute is appended as it comes, with no search for an earlier one of the
            // same name.
            CXmlAttribute& a = node->attributes_.Append(CXmlAttribute());
            Name an = NameToken();
            a.name.AssignBytes(data_ + an.start, an.length);
            // With spaces skipped and the loop's own endings ruled out, only a '=' can give an
            // empty name, as in <a ="1">. Stopping here also keeps the loop from standing still.
            if (an.length == 0) {
                return Broken(Fail("unexpected ", Byte{c}, " in the start tag of ", Tag{name}));
            }
            SkipSpaces();
            if (int e = Next(); e != '=') {
                if (e == kEnd) return Broken(Fail("unclosed start tag of ", Tag{name}));
                return Broken(Fail("attribute '", an, "' of ", Tag{name}, " has no value"));
            }
            SkipSpaces();
            if (!QuotedValue(name, an)) return Head::kFailed;
            // bytes_ is shared by values and text, so its content has to be copied out before the
            // next value clears it.
            a.value.AssignBytes(bytes_.Data(), bytes_.Count());
            SkipSpaces();
        }
        if (Peek() == '/') {
            Next();
            SkipSpaces();
            if (int c = Next(); c != '>') {
                return Broken(Fail("'/' in the start tag of ", Tag{name},
                                   " is not followed by '>' but by ", Byte{c}));
            }
            SkipSpaces();
            return Head::kComplete;
        }
        if (Next() != '>') return Broken(Fail("unclosed start tag of ", Tag{name}));
        size_t markPos = pos_;
        uint32_t markLine = line_;
        SkipSpaces();
        // Leading space is given up when a tag follows, so <a></a> and <a>  </a> both end up
        // without text; Document then meets the end tag.
        if (Peek() == '<') return Head::kChildren;
        // Text keeps its leading white space.
        pos_ = markPos;
        // The line goes back with the position; otherwise line breaks before the text would be
        // counted twice.
        line_ = markLine;
        bytes_.Clear();
        for (;;) {
            int c = Next();
            if (c == kEnd) return Broken(Fail("unclosed ", Tag{name}));
            if (c == 0xFF) return Broken(Fail("byte 0xFF in the text of ", Tag{name}));
            if (c == '<') {
                // Only "</" ends the text. In "1 < 2" the '<' is followed by a space and is kept
                // as a character.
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
        // A document that stops inside the end tag is reported as unclosed rather than as a
        // mismatch with an empty name.
        if (end.length == 0 && Peek() == kEnd) return Fail("unclosed ", Tag{name});
        // Lengths are compared first, so memcmp stays within both names.
        if (end.length != name.length ||
            std::memcmp(data_ + end.start, data_ + name.start, name.length) != 0) {
            return Fail(Tag{name}, " is closed by </", end, ">");
        }
        SkipSpaces();
        if (int c = Next(); c != '>') {
            return Fail("the end tag </", name, " is not closed by '>' but by ", Byte{c});
        }
        SkipSpaces();
        return true;
    }

    bool Document(CXmlNode* root) {
        TArray<Open> open(64);
        CXmlNode* node = root;
        const Name* parent = nullptr;
        for (;;) {
            Name name{0, 0};
            Head head = ElementHead(node, name, parent);
            if (head == Head::kFailed) return false;
            // The only place where the stack grows. For <a><b/></a>, a is pushed, b returns
            // kComplete, and the "</a>" then found below pops a and empties the stack.
            if (head == Head::kChildren) open.Append(Open{node, name});
            // Find the next element to read, closing parents whose end tags come first.
            for (;;) {
                // With nothing open the root is complete, and what follows it is not parsed.
                if (open.Empty()) return true;
                if (int c = Next(); c != '<') {
                    if (c == kEnd) return Fail("unclosed ", Tag{open.Last().name});
                    return Fail("text beside the child elements of ", Tag{open.Last().name},
                                " (an element holds either text or elements)");
                }
                SkipSpaces();
                if (Peek() == '/') {
                    if (!EndTag(open.Last().name)) return false;
                    open.Truncate(open.Count() - 1);
                    continue;
                }
                // After "<b" this returns to the '<'. After "< b" it returns only to the space, so
                // ElementHead finds 'b' where it needs '<' and reports the white space.
                Back();
                CXmlNode* parentNode = open.Last().node;
                // Points into the stack's storage, which may move on an append. It is set again
                // before each child is read, and ElementHead is done with it before the next push.
                parent = &open.Last().name;
                node = QM_NEW(CXmlNode);
                // Linked to its parent before it is read, so that after a failure deleting the
                // root frees this node too.
                parentNode->children_.Append(node);
                break;
            }
        }
    }

    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    uint32_t line_ = 1;
    TArray<uint8_t> bytes_{128};
    TArray<uint8_t> reason_{64};
};

XmlParseResult ParseXml(const void* bytes, size_t count, IXmlNode** root, uint32_t* line,
                        CXmlString* reason) {
    *root = nullptr;
    // Null bytes are read as an empty document, whatever the count says.
    CXmlReader reader(static_cast<const uint8_t*>(bytes), bytes ? count : 0);
    CXmlNode* node = QM_NEW(CXmlNode);
    XmlParseResult result = reader.Parse(node);
    if (line) *line = reader.Line();
    // The reason is still in the document's own bytes, so it is converted in the same way as names
    // and values.
    if (reason) reason->AssignBytes(reader.Reason().Data(), reader.Reason().Count());
    if (result == XmlParseResult::kOk) {
        *root = node;
    } else {
        HeapDelete(node);
    }
    return result;
}

}  // namespace IXml

// Gives null for any failure and drops the line and the reason. The caller owns the tree it gets.
IXmlNode* ParseXmlBuffer(const void* bytes, size_t count) {
    IXmlNode* root;
    IXml::ParseXml(bytes, count, &root, nullptr);
    return root;
}
