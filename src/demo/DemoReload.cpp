// Live reload: what the demo reads while it plays, and reloading what a save changed.
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "demo/Demo.h"
#include "demo/Param.h"
#include "demo/ReloadErrors.h"
#include "demo/Resource.h"
#include "demo/ScriptSave.h"
#include "demo/SharedTexture.h"
#include "files/Path.h"
#include "runtime/ErrorCapture.h"
#include "runtime/Log.h"
#include "runtime/Text.h"
#include "xml/Xml.h"

namespace {

// A CDemoResource lists its files itself, so one resource can depend on several. Any other
// resource gives its single file, or an empty list when it has none. GetWatchedFiles and
// ReloadFiles both ask here, so what is watched for a resource is also what a change is matched
// against.
std::vector<std::u16string> ResourceFiles(IResource* resource) {
    std::vector<std::u16string> files;
    if (auto* r = dynamic_cast<CDemoResource*>(resource)) r->ListFiles(files);
    else if (*resource->GetFile()) files.push_back(resource->GetFile());
    return files;
}

bool Binds(IEffect* effect, IResource* resource) {
    for (uint32_t j = 0; j < effect->GetResourceCount(); ++j)
        if (effect->GetResource(j) == resource) return true;
    return false;
}

// Null when the effect has no such parameter, which tells RecreateEffect to add it first.
CParam* FindParam(IEffect* effect, const char16_t* name) {
    for (uint32_t k = 0; k < effect->GetParamCount(); ++k)
        if (StrCmpW(effect->GetParam(k)->GetName(), name) == 0) return effect->GetParam(k);
    return nullptr;
}

// Through the parameter's own XML form, so that every kind copies as it is saved; a float
// parameter shares its curve and keeps its range.
void CopyParam(const CParam* from, CParam* to) {
    // The XML form belongs to the kind that wrote it, so with different kinds nothing is copied
    // and the target keeps the value it had.
    if (from->GetKind() != to->GetKind()) return;
    XmlNodePtr node(NewXmlDocument());
    from->Write(node.get());
    to->Read(node.get());
    if (from->GetKind() == PARAM_FLOAT) {
        auto* f = static_cast<const CParamFloat*>(from);
        auto* t = static_cast<CParamFloat*>(to);
        t->SetRange(f->GetMin(), f->GetMax());
        t->SetCurve(f->GetCurve());
    }
    // Comes last, so that whoever is notified finds value, range and curve already in place.
    to->Notify();
}

}  // namespace

std::vector<std::u16string> CDemo::GetWatchedFiles() {
    std::vector<std::u16string> files;
    std::set<std::u16string> seen;
    // The set only answers whether a path is new, while the vector keeps the order of discovery.
    // Two resources that use one texture therefore give one entry, and empty names are dropped.
    auto add = [&](const std::u16string& f) {
        if (!f.empty() && seen.insert(f).second) files.push_back(f);
    };
    add(documentPath_);
    for (IResource* r : resources_)
        for (const std::u16string& f : ResourceFiles(r)) add(f);
    return files;
}

// Sorts the changes first. A changed document then replaces everything; otherwise shared textures
// are updated and the resources that use the remaining paths are reloaded. Paths are compared as
// whole strings, so they must be spelled as GetWatchedFiles gave them.
void CDemo::ReloadFiles(const std::vector<FileChange>& changes) {
    std::set<std::u16string> changed;
    for (const FileChange& c : changes) {
        // The curve editor's own save: the demo already plays what it holds.
        if (!c.deleted && IsOwnScriptWrite(c.path)) continue;
        if (!c.deleted) {
            // What was said about the file before no longer holds; a failing reload says
            // it again.
            ClearReloadError(c.path);
            changed.insert(c.path);
            continue;
        }
        // A deleted path never enters the changed set, so nothing tries to load from a file that
        // is gone.
        ReportReloadError(c.path, 0, "deleted; the demo keeps what it loaded from it");
    }
    if (changed.empty()) return;
    // LoadScript clears the demo and creates every resource again, so the other changed paths need
    // no separate reload.
    if (!documentPath_.empty() && changed.count(documentPath_)) {
        ReloadDocument();
        return;
    }
    // Textures are shared by file name: whoever holds one sees the new picture in place.
    std::set<std::u16string> inPlace;
    for (const std::u16string& path : changed)
        if (ReloadSharedTexture(device_, path.c_str())) inPlace.insert(path);
    for (size_t i = 0; i < resources_.Count(); ++i) {
        IResource* r = resources_[i];
        // A resource is skipped only if all its changed files were replaced in place. If a.png and
        // b.fx changed and only a.png was a shared texture, handled turns false at b.fx and the
        // resource reloads.
        bool touched = false, handled = true;
        for (const std::u16string& f : ResourceFiles(r)) {
            if (!changed.count(f)) continue;
            touched = true;
            handled = handled && inPlace.count(f);
        }
        if (!touched || handled) continue;
        if (StrCmpW(r->GetTypeName(), u"mp3") == 0) {
            // The clock state is read before the music is taken away and set again after
            // LoadMusic, so the demo goes on at the same time, speed and pause state.
            float time = GetTime(), speed = GetSpeed();
            bool paused = IsPaused();
            music_.SetMusicFile(nullptr);
            LoadMusic(r->GetFile());
            SetTime(time);
            SetPaused(paused);
            SetSpeed(speed);
            continue;
        }
        LogMessage(LOG_INFO, "Reloading %S", r->GetFile());
        if (auto* own = dynamic_cast<CDemoResource*>(r)) own->ReloadSaved();
        else r->Reload();
        // The resource's effects see their bindings again, as after ReloadResources. A scene
        // gives new records: effects that made nodes from the old ones are made anew.
        bool scene = StrCmpW(r->GetTypeName(), u"scene") == 0;
        for (size_t id = 0; id < effects_.Count(); ++id) {
            IEffect* e = effects_[id];
            if (!e || !Binds(e, r)) continue;
            if (scene) {
                // This destroys e and puts another instance into the table, so e must not be used
                // afterwards.
                RecreateEffect(static_cast<uint32_t>(id));
                continue;
            }
            // Binding the same pointer again is not idle: an effect class can override SetResource
            // and act on what it is given. Every slot is checked, as one resource may fill
            // several.
            for (uint32_t j = 0; j < e->GetResourceCount(); ++j)
                if (e->GetResource(j) == r) e->SetResource(j, r);
        }
    }
    MarkCommandReplay();
}

// The document is parsed completely before the demo is touched, so a half-written or malformed
// save leaves the running demo as it is. False means that there is no document path or that
// parsing failed.
bool CDemo::ReloadDocument() {
    if (documentPath_.empty()) return false;
    std::u16string path = documentPath_;
    XmlNodePtr root;
    std::vector<std::u16string> logged;
    {
        ErrorCapture capture(kLogSinkSlots - 1);
        root.reset(ParseXmlFile(path.c_str()));
        // Copied out because the capture ends with this scope, while the failure report below
        // still needs the messages.
        logged = capture.Errors();
    }
    if (!root) {
        ReportReloadFailure(path, logged, "cannot read the document", "the demo plays on as it was");
        return false;
    }
    // Has to be read before LoadScript, which begins by clearing the demo.
    float time = GetTime(), speed = GetSpeed();
    bool paused = IsPaused();
    char16_t drive[kMaxPath], dir[kMaxPath];
    PathSplit(path.c_str(), drive, dir, nullptr, nullptr);
    std::u16string folder = std::u16string(drive) + dir;
    // Cleared before the load rather than after it, so that errors reported during the load
    // remain.
    ClearReloadErrors();
    scriptLoaded_ = LoadScript(root.get(), folder.c_str());
    SetTime(time);
    SetPaused(paused);
    SetSpeed(speed);
    MarkCommandReplay();
    return true;
}

// Builds a new instance of the same type, copies the settings over and swaps it in. It returns
// null, with the old effect still in place, for an id outside the table, an empty entry or a
// refusal by accept. On success the old pointer is dead and callers must go on with the returned
// one.
IEffect* CDemo::RecreateEffect(uint32_t id, const std::function<bool(IEffect*)>& accept) {
    if (id >= effects_.Count() || !effects_[id]) return nullptr;
    IEffect* old = effects_[id];
    IEffect* e = CreateEffect(old->GetTypeName());
    // Before it takes any parameter or resource: a refused instance must touch nothing the
    // old one uses.
    if (accept && !accept(e)) {
        e->Release();
        return nullptr;
    }
    e->SetId(old->GetId());
    e->SetName(old->GetName());
    e->SetStart(old->GetStart());
    e->SetLength(old->GetLength());
    e->SetLayer(old->GetLayer());
    for (uint32_t k = 0; k < old->GetParamCount(); ++k) {
        const CParam* from = old->GetParam(k);
        CParam* to = FindParam(e, from->GetName());
        if (!to) {
            // A parameter that was added by name does not exist in a new instance. It is looked up
            // again after adding because AddParam sorts the added parameters and returns nothing.
            e->AddParam(from->GetName());
            to = FindParam(e, from->GetName());
        }
        if (to) CopyParam(from, to);
    }
    for (uint32_t k = 0; k < old->GetCommandCount(); ++k) {
        float t;
        const char16_t* value;
        old->GetCommand(k, &t, &value);
        e->AddCommand(t, value);
    }
    for (uint32_t j = 0; j < old->GetResourceCount(); ++j) {
        IResource* r = old->GetResource(j);
        const char16_t *name = nullptr, *type = nullptr;
        old->GetResourceSlot(j, &name, &type);
        // Slots are matched by name, not by position, so a binding survives a different slot
        // order. An unbound slot has a null r and is passed over.
        for (uint32_t k = 0; r && k < e->GetResourceCount(); ++k) {
            const char16_t *newName = nullptr, *newType = nullptr;
            e->GetResourceSlot(k, &newName, &newType);
            if (StrCmpW(name ? name : u"", newName ? newName : u"") == 0) {
                e->SetResource(k, r);
                break;
            }
        }
    }
    // The table and the layers must both point to the new effect before Release destroys the old
    // one.
    effects_[id] = e;
    for (IEffect*& l : layers_)
        if (l == old) l = e;
    old->Release();
    MarkCommandReplay();
    return e;
}
