// The reader's full result, for ParseXmlFile's message and for tests of failing documents.
#pragma once

#include <cstddef>
#include <cstdint>

class IXmlNode;

namespace IXml {

class CXmlString;

enum class XmlParseResult { kOk, kPrologFailed, kElementFailed };

// Parses a document; *root receives the tree on success and null otherwise (a partly built
// tree is destroyed). *line, when given, receives the line counter where reading stopped;
// *reason, when given, receives why an element failed (empty otherwise), worded for the
// author of the document.
XmlParseResult ParseXml(const void* bytes, size_t count, IXmlNode** root, uint32_t* line,
                        CXmlString* reason = nullptr);

}  // namespace IXml
