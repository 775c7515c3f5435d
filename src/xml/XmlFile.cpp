/*
 * Loads an XML document from a file or from bytes in memory and returns its root, or null on
 * failure, logging the reason when an element could not be read.
 */
#include "files/File.h"
#include "runtime/Log.h"
#include "xml/Xml.h"
#include "xml/XmlReader.h"

IXmlNode* ParseXmlFile(const char16_t* path) {
    if (!path) return nullptr;
    IFile::CFileHandle* file = FileOpen(path, FILE_READ_NOW | FILE_SHARE_READ);
    if (!file) return nullptr;
    size_t size = 0;
    const uint8_t* data = FileGetData(file, &size);
    if (!data) {
        FileClose(file);
        return nullptr;
    }
    IXmlNode* root = ParseXmlNamed(data, size, path);
    // The tree holds converted copies of names and values, so the file's bytes can go as soon as
    // parsing ends.
    FileReleaseData(data);
    FileClose(file);
    return root;
}

IXmlNode* ParseXmlNamed(const void* bytes, size_t count, const char16_t* name) {
    IXmlNode* root = nullptr;
    uint32_t line = 0;
    IXml::CXmlString reason(64);
    IXml::XmlParseResult result =
        IXml::ParseXml(static_cast<const uint8_t*>(bytes), count, &root, &line, &reason);
    // A prolog failure also returns null, but it carries no reason and is not logged here.
    if (result == IXml::XmlParseResult::kElementFailed)
        LogMessageW(LOG_ERROR, u"Xml: %s(%u) : parse error: %s", name, line, reason.CStr());
    return root;
}
