#include "demo/ScriptSave.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string_view>
#include <vector>

#include "demo/Curve.h"
#include "demo/CurveEdit.h"
#include "demo/Demo.h"
#include "demo/DemoText.h"
#include "demo/Param.h"
#include "runtime/Log.h"
#include "runtime/Text.h"
#include "xml/Xml.h"

namespace {

// What each document path last received from this process: its size and a hash.
struct Written {
    size_t size = 0;
    size_t hash = 0;
};

std::map<std::u16string, Written>& OwnWrites() {
    static std::map<std::u16string, Written> writes;
    return writes;
}

Written Fingerprint(std::string_view bytes) {
    return {bytes.size(), std::hash<std::string_view>()(bytes)};
}

// Straight from the disk: the file cache may still hold what the demo loaded.
bool ReadBytes(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

std::string Reason() {
    return std::strerror(errno);
}

// Two attribute texts that read back alike: the document's own spelling is kept then.
bool SameText(const char16_t* a, const char16_t* b) {
    if (StrCmpIW(a, b) == 0) return true;
    auto numeric = [](const char16_t* s) {
        while (*s == u' ' || *s == u'\t') ++s;
        return (*s >= u'0' && *s <= u'9') || *s == u'-' || *s == u'+' || *s == u'.';
    };
    return numeric(a) && numeric(b) && ParseScriptReal(a) == ParseScriptReal(b);
}

void MergeAttributes(const IXmlNode* from, IXmlNode* to) {
    auto* node = static_cast<const IXml::CXmlNode*>(from);
    for (size_t i = 0; i < node->GetAttributeCount(); ++i) {
        const IXml::CXmlAttribute& a = node->GetAttributeAt(i);
        const char16_t* old = to->GetAttribute(a.name.CStr(), nullptr);
        if (!old || !SameText(old, a.value.CStr()))
            to->SetAttribute(a.name.CStr(), u"%s", a.value.CStr());
    }
}

// The element of a curve gets what the editor changes (type, modifier, keys) as the curve
// writes them; its id, name and range stay as the author wrote them.
void PatchCurve(IXmlNode* element, const CCurve* curve) {
    XmlNodePtr written(NewXmlDocument());
    curve->Write(written.get());
    element->SetAttribute(u"type", u"%s", written->GetAttribute(u"type", u"Step"));

    IXmlNode* modifier = element->FindChild(u"modifier");
    if (const IXmlNode* m = written->FindChild(u"modifier")) {
        if (!modifier) modifier = element->AddChild(u"modifier", 0);
        MergeAttributes(m, modifier);
    } else if (modifier) {
        modifier->SetAttribute(u"op", u"%s", kCurveOperationWords[CURVE_OP_NONE]);
    }

    const IXmlNode* newKeys = written->FindChild(u"keys");
    IXmlNode* keys = element->FindChild(u"keys");
    if (!keys) keys = element->AddChild(u"keys");
    auto* oldKeys = static_cast<IXml::CXmlNode*>(keys);
    size_t n = newKeys->GetChildCount();
    while (oldKeys->GetChildCount() > n) oldKeys->RemoveChild(oldKeys->GetChildCount() - 1);
    for (size_t i = 0; i < n; ++i) {
        IXmlNode* key = i < keys->GetChildCount() ? keys->GetChild(i) : keys->AddChild(u"key");
        MergeAttributes(newKeys->GetChild(i), key);
    }
}

CParam* FindParam(IEffect* effect, const char16_t* name) {
    for (uint32_t k = 0; k < effect->GetParamCount(); ++k)
        if (StrCmpW(effect->GetParam(k)->GetName(), name) == 0) return effect->GetParam(k);
    return nullptr;
}

// The demo's curve at each position of the document's curve list, found as the loader bound
// them: through the parameters that name a position.
std::map<size_t, CCurve*> CurvesByPosition(CDemo* demo, const IXmlNode* root, size_t curveCount) {
    std::map<size_t, CCurve*> curves;
    const IXmlNode* timeline = root->FindChild(u"timeline");
    std::vector<bool> seen(demo->GetEffectCount(), false);
    for (size_t i = 0; timeline && i < timeline->GetChildCount(); ++i) {
        const IXmlNode* node = timeline->GetChild(i);
        int32_t id = ParseScriptInt(node->GetAttribute(u"id", u"0"));
        // The loader keeps the first entry of an id and drops the others.
        if (id < 0 || uint32_t(id) >= seen.size() || seen[size_t(id)]) continue;
        seen[size_t(id)] = true;
        IEffect* effect = demo->GetEffect(uint32_t(id));
        if (!effect) continue;
        for (size_t k = 0; k < node->GetChildCount(); ++k) {
            const IXmlNode* p = node->GetChild(k);
            if (StrCmpW(p->GetName(), u"param") != 0) continue;
            int32_t position = ParseScriptInt(p->GetAttribute(u"curve", u"-1"));
            if (position < 0 || size_t(position) >= curveCount || curves.count(size_t(position)))
                continue;
            CParam* param = FindParam(effect, p->GetAttribute(u"name", u""));
            if (!param || param->GetKind() != PARAM_FLOAT) continue;
            if (CCurve* c = static_cast<CParamFloat*>(param)->GetCurve())
                curves[size_t(position)] = c;
        }
    }
    return curves;
}

// Whether the element still says what the curve holds.
bool Unchanged(const IXmlNode* element, const CCurve* curve) {
    CCurve* read = QM_NEW(CCurve);
    read->AddRef();
    read->Read(element);
    bool same = ReadCurveState(read) == ReadCurveState(curve);
    read->Release();
    return same;
}

// The bytes before the root element (a byte-order mark, a declaration), which the XML writer
// does not make.
std::string Prologue(const std::string& text) {
    size_t at = 0;
    for (;;) {
        size_t open = text.find('<', at);
        if (open == std::string::npos) return std::string();
        if (text.compare(open, 2, "<?") != 0) return text.substr(0, open);
        size_t close = text.find("?>", open);
        if (close == std::string::npos) return std::string();
        at = close + 2;
    }
}

// The XML writer ends lines with a line feed; a document written with carriage returns gets
// them back. The writer's line ends are the line feeds right after a '>': values and text
// escape that character, so a line break inside them is never taken for one.
std::string Serialise(const IXmlNode* root, bool crlf) {
    TArray<char> text(4096);
    root->WriteTo(text);
    std::string lf(text.Data(), text.Count() - 1);
    if (!crlf) return lf;
    std::string out;
    out.reserve(lf.size() + lf.size() / 32);
    for (size_t i = 0; i < lf.size(); ++i) {
        if (lf[i] == '\n' && i > 0 && lf[i - 1] == '>') out += '\r';
        out += lf[i];
    }
    return out;
}

bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return ::fsync(fd) == 0;
}

// script.xml.bak becomes the document as it was: a second name for the same file where the
// file system allows one, a copy elsewhere.
bool KeepBackup(const std::string& path, const std::string& original, std::string& why) {
    std::string bak = path + ".bak";
    if (::unlink(bak.c_str()) != 0 && errno != ENOENT) {
        why = "cannot replace " + bak + ": " + Reason();
        return false;
    }
    if (::link(path.c_str(), bak.c_str()) == 0) return true;
    std::ofstream out(bak, std::ios::binary | std::ios::trunc);
    out.write(original.data(), std::streamsize(original.size()));
    out.close();
    if (!out) {
        why = "cannot write " + bak + ": " + Reason();
        ::unlink(bak.c_str());
        return false;
    }
    return true;
}

bool Replace(const std::string& path, const std::string& original, const std::string& bytes,
             std::string& why) {
    std::string temp = path + ".XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        why = "cannot create a file beside it: " + Reason();
        return false;
    }
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
    bool written = WriteAll(fd, bytes);
    std::string writeError = Reason();
    if (::close(fd) != 0 && written) {
        written = false;
        writeError = Reason();
    }
    if (!written) {
        why = "cannot write " + temp + ": " + writeError;
        ::unlink(temp.c_str());
        return false;
    }
    if (!KeepBackup(path, original, why)) {
        ::unlink(temp.c_str());
        return false;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        why = "cannot rename " + temp + " over it: " + Reason();
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace

bool SaveEditedCurves(CDemo* demo, std::string& why) {
    const std::u16string& document = demo->GetDocumentPath();
    if (document.empty()) {
        why = "the demo plays from a package; its curves are read-only";
        return false;
    }
    std::string path = ToOsPath(document);
    std::string original;
    if (!ReadBytes(path, original)) {
        why = "cannot read " + path + ": " + Reason();
        return false;
    }
    XmlNodePtr root(ParseXmlNamed(original.data(), original.size(), document.c_str()));
    if (!root) {
        why = path + " does not parse (see the message before)";
        return false;
    }
    IXmlNode* curveList = nullptr;
    if (IXmlNode* modifiers = root->FindChild(u"modifiers"))
        curveList = modifiers->FindChild(u"curves");
    size_t count = curveList ? curveList->GetChildCount() : 0;
    for (const auto& [position, curve] : CurvesByPosition(demo, root.get(), count)) {
        IXmlNode* element = curveList->GetChild(position);
        if (!Unchanged(element, curve)) PatchCurve(element, curve);
    }

    size_t firstLineEnd = original.find('\n');
    bool crlf =
        firstLineEnd != std::string::npos && firstLineEnd > 0 && original[firstLineEnd - 1] == '\r';
    std::string bytes = Prologue(original) + Serialise(root.get(), crlf);
    if (!Replace(path, original, bytes, why)) return false;
    OwnWrites()[document] = Fingerprint(bytes);
    LogMessage(LOG_INFO, "Saved the curves to %S", document.c_str());
    return true;
}

bool IsOwnScriptWrite(const std::u16string& path) {
    auto it = OwnWrites().find(path);
    if (it == OwnWrites().end()) return false;
    std::string bytes;
    if (!ReadBytes(ToOsPath(path), bytes)) return false;
    Written now = Fingerprint(bytes);
    return now.size == it->second.size && now.hash == it->second.hash;
}
