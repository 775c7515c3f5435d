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
    IXmlNode* root = nullptr;
    uint32_t line = 0;
    IXml::CXmlString reason(64);
    IXml::XmlParseResult result = IXml::ParseXml(data, size, &root, &line, &reason);
    FileReleaseData(data);
    FileClose(file);
    if (result == IXml::XmlParseResult::kElementFailed) {
        LogMessageW(LOG_ERROR, u"Xml: %s(%u) : parse error: %s", path, line, reason.CStr());
    }
    return root;
}
