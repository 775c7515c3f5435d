// The system's own XML dialect: elements, attributes, text content of leaf elements, the five
// character entities, an optional byte-order mark and an optional declaration. Comments,
// processing instructions, CDATA, document types, numeric character references and mixed
// content are not part of it; a document that uses them fails to parse.
//
// Every syntax error fails the whole parse; nothing is recovered. Text arrives as bytes: ASCII
// maps to itself, well-formed UTF-8 sequences are decoded, and any other byte from 128 to 254
// becomes the character of the same value. The writer produces UTF-8 for values and text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "runtime/Array.h"
#include "runtime/Heap.h"

// One element. Attribute names and child names are compared exactly (case-sensitive).
// Returned strings stay valid until the node they belong to is changed or destroyed.
class IXmlNode {
public:
    virtual ~IXmlNode() = default;

    // The value of the first attribute with this name, else def (which may be null).
    virtual const char16_t* GetAttribute(const char16_t* name, const char16_t* def) const = 0;
    // Formats with the wide printf conventions into at most 1024 characters (longer results
    // are cut); replaces the first attribute with this name or appends a new one.
    virtual void SetAttribute(const char16_t* name, const char16_t* format, ...) = 0;
    virtual IXmlNode* FindChild(const char16_t* name) const = 0;
    // Null when index is not below GetChildCount.
    virtual IXmlNode* GetChild(size_t index) const = 0;
    virtual size_t GetChildCount() const = 0;
    // Inserts a new element at index; -1, the count or anything beyond it appends.
    virtual IXmlNode* AddChild(const char16_t* name, ptrdiff_t index = -1) = 0;
    // The line where the reader found the element (a carriage return, a line feed or the pair
    // of both ends a line); 0 when built in memory.
    virtual uint32_t GetLine() const = 0;
    virtual const char16_t* GetName() const = 0;
    virtual void SetName(const char16_t* name) = 0;
    // Appends the element's text form, lines ended by line feeds, to a buffer of bytes that is
    // kept zero-terminated: afterwards Count() includes the terminating zero.
    virtual void WriteTo(TArray<char>& out) const = 0;
    // Writes the text form as a file with carriage-return line-feed line ends; 1 on success,
    // 0 when the file cannot be created or written.
    virtual int WriteFile(const char16_t* path) const = 0;
    // Null when the element has no text.
    virtual const char16_t* GetText() const = 0;
    // Null removes the text.
    virtual void SetText(const char16_t* text) = 0;
};

namespace IXml {

// Growable wide string, always terminated.
class CXmlString {
public:
    explicit CXmlString(size_t step) : units_(step) {}
    const char16_t* CStr() const { return units_.Count() ? units_.Data() : u""; }
    size_t Length() const { return units_.Count() ? units_.Count() - 1 : 0; }
    void Assign(const char16_t* s);
    // Decodes bytes as described at the top of this file.
    void AssignBytes(const uint8_t* bytes, size_t count);

private:
    TArray<char16_t> units_;
};

struct CXmlAttribute {
    CXmlString name{16};
    CXmlString value{16};
};

class CXmlNode final : public IXmlNode {
public:
    CXmlNode() = default;
    CXmlNode(const CXmlNode&) = delete;
    CXmlNode& operator=(const CXmlNode&) = delete;
    // Destroys the whole subtree without recursion, however deep it is.
    ~CXmlNode() override;

    const char16_t* GetAttribute(const char16_t* name, const char16_t* def) const override;
    void SetAttribute(const char16_t* name, const char16_t* format, ...) override;
    IXmlNode* FindChild(const char16_t* name) const override;
    IXmlNode* GetChild(size_t index) const override;
    size_t GetChildCount() const override { return children_.Count(); }
    IXmlNode* AddChild(const char16_t* name, ptrdiff_t index = -1) override;
    uint32_t GetLine() const override { return line_; }
    const char16_t* GetName() const override { return name_.CStr(); }
    void SetName(const char16_t* name) override { name_.Assign(name); }
    void WriteTo(TArray<char>& out) const override;
    int WriteFile(const char16_t* path) const override;
    const char16_t* GetText() const override { return hasText_ ? text_.CStr() : nullptr; }
    void SetText(const char16_t* text) override;

    // Destroys the child at index with its subtree; false when there is none.
    bool RemoveChild(size_t index);
    size_t GetAttributeCount() const { return attributes_.Count(); }
    const CXmlAttribute& GetAttributeAt(size_t index) const { return attributes_[index]; }

private:
    friend class CXmlReader;
    friend class CXmlWriter;

    TArray<CXmlAttribute> attributes_{8};
    TArray<CXmlNode*> children_{64};
    CXmlString name_{128};
    CXmlString text_{128};
    bool hasText_ = false;
    uint32_t line_ = 0;
};

}  // namespace IXml

// Root element or null. A file that cannot be opened gives null without a message of this
// reader; a broken root element is reported at level 2 as
// "Xml: <path>(<line>) : parse error: <what was wrong>";
// a broken byte-order mark or declaration gives null without a message.
IXmlNode* ParseXmlFile(const char16_t* path);
// Root element or null, never reporting anything.
IXmlNode* ParseXmlBuffer(const void* bytes, size_t count);
// Root element or null, reporting a broken root element as ParseXmlFile does, under name.
IXmlNode* ParseXmlNamed(const void* bytes, size_t count, const char16_t* name);
// An element with no name, no attributes, no children and no text.
IXmlNode* NewXmlDocument();

// The caller owns a returned root; this destroys it and its whole tree.
void DeleteXmlNode(IXmlNode* node);

struct XmlNodeDeleter {
    void operator()(IXmlNode* node) const { DeleteXmlNode(node); }
};
using XmlNodePtr = std::unique_ptr<IXmlNode, XmlNodeDeleter>;
