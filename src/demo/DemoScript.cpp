// Reading and writing the demo script document.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "demo/Curve.h"
#include "demo/Demo.h"
#include "demo/DemoText.h"
#include "demo/Param.h"
#include "demo/Resource.h"
#include "files/File.h"
#include "files/Path.h"
#include "package/Package.h"
#include "runtime/Log.h"
#include "runtime/Text.h"
#include "xml/Xml.h"

namespace {

// A null node gives the default, so the result of a failed FindChild can be passed on unchecked.
// That is how a document with missing sections still loads.
const char16_t* Attribute(const IXmlNode* node, const char16_t* name, const char16_t* def) {
    return node ? node->GetAttribute(name, def) : def;
}

// The default is text as well and takes the same way through the parser, so u"-1" comes back as
// -1.
int32_t IntAttribute(const IXmlNode* node, const char16_t* name, const char16_t* def) {
    return ParseScriptInt(Attribute(node, name, def));
}

float RealAttribute(const IXmlNode* node, const char16_t* name, const char16_t* def) {
    return ParseScriptReal(Attribute(node, name, def));
}

// Passing null through allows chained lookups: without a modifiers element, the search for curves
// inside it gives null too.
const IXmlNode* FindChild(const IXmlNode* node, const char16_t* name) {
    return node ? node->FindChild(name) : nullptr;
}

// Zero for a missing section, so the loops over it end before they would use the null node.
size_t ChildCount(const IXmlNode* node) {
    return node ? node->GetChildCount() : 0;
}

// The id a resource carries in the document; plain resources and every class derived from
// them keep it.
uint32_t ResourceId(IResource* resource) {
    // A resource outside the CDemoResource classes has no id field and gives -1, which is
    // 0xFFFFFFFF as unsigned.
    auto* r = dynamic_cast<CDemoResource*>(resource);
    return static_cast<uint32_t>(r ? r->id : -1);
}

std::u16string JoinPath(const char16_t* base, const char16_t* file) {
    // A resource without a file stays without one rather than naming the folder.
    if (!*base || !*file) return file;
    char16_t joined[kMaxPath];
    if (PathJoin(joined, kMaxPath, base, file)) return joined;
    // Too long for the path buffer: the file layer reports it when the resource loads.
    std::u16string s = base;
    // The base is known to be non-empty here, so back() is valid. A separator is added only where
    // the base does not already end in one.
    if (!IsPathSep(s.back())) s += u'/';
    return s + file;
}

// The file as written into the document: relative to the document's folder, without a
// leading ".\". A file that shares nothing with the document's folder is written as it is.
std::u16string RelativeFile(const char16_t* documentPath, const char16_t* file) {
    char16_t fullDocument[kMaxPath];
    char16_t fullFile[kMaxPath];
    char16_t relative[kMaxPath];
    // PathRelative needs two full paths, so both are completed first. If any of the three calls
    // fails, the name goes out unchanged.
    if (!PathFull(documentPath, fullDocument, kMaxPath) || !PathFull(file, fullFile, kMaxPath) ||
        !PathRelative(relative, kMaxPath, fullDocument, fullFile))
        return file;
    const char16_t* r = relative;
    // Only a dot followed by a backslash is cut: ".\tex\a.png" becomes "tex\a.png", while
    // "..\a.png" keeps its dots because its second character is another dot.
    if (r[0] == u'.' && r[1] == u'\\') r += 2;
    return r;
}

// Width and height go in as well as out: what the resolution text does not supply keeps its
// incoming value. Name and aspect are always written.
void ReadConfig(const IXmlNode* config, char16_t* nameOut, float* aspect, uint32_t* width,
                uint32_t* height) {
    StrCopyN(nameOut, Attribute(config, u"name", u""), 128);

    std::string ratio = ToUtf8(Attribute(config, u"aspectRatio", u"4:3"));
    float w = 0, h = 0;
    float value = 4.0f / 3.0f;
    // A ratio that does not scan, or that is no positive number, keeps the default.
    if (std::sscanf(ratio.c_str(), "%f:%f", &w, &h) == 2 && h != 0) {
        // Both numbers can scan and the quotient still be useless, so it is checked as well.
        // "16:9" gives about 1.778, while "0:9" gives 0 and leaves 4:3 in force.
        float r = w / h;
        if (std::isfinite(r) && r > 0) value = r;
    }
    *aspect = value;

    std::string resolution = ToUtf8(Attribute(config, u"baseResolution", u"1024x768"));
    unsigned x = *width, y = *height;
    // The scan fills what it can. "800x600" sets both numbers, "800" sets only the width, and text
    // without a leading number sets neither.
    std::sscanf(resolution.c_str(), "%ux%u", &x, &y);
    *width = x;
    *height = y;
}

}  // namespace

// The order of the sections matters. Resources and curves are loaded before the timeline because
// effects refer to them by position, and commands come last because they name effects by id.
// Entries that do not fit are skipped and the rest still loads, so the result is true in every
// case.
bool CDemo::LoadScript(const IXmlNode* root, const char16_t* baseFolder) {
    if (!baseFolder) baseFolder = u"";
    Clear();

    // A document without a config reads as one whose config has no attributes.
    ReadConfig(FindChild(root, u"config"), name_, &aspectRatio_, &baseWidth_, &baseHeight_);

    const IXmlNode* resources = FindChild(root, u"resources");
    size_t n = ChildCount(resources);
    for (size_t i = 0; i < n; ++i) {
        const IXmlNode* node = resources->GetChild(i);
        const char16_t* type = node->GetAttribute(u"type", u"");
        std::u16string path = JoinPath(baseFolder, node->GetAttribute(u"file", u""));
        IResource* resource = CreateResource(type, path.c_str());
        // Resources go in document order, since bindings pick them by position in resources_ and
        // not by the id attribute. SaveScript writes the position as the id, so in a saved
        // document the two agree.
        AddResource(resource);
        if (auto* r = dynamic_cast<CDemoResource*>(resource)) {
            r->id = IntAttribute(node, u"id", u"-1");
            r->SetTypeName(type);
        }
        resource->SetName(node->GetAttribute(u"name", u""));
        // Progress runs from 0 to 1 over the list: five resources show 0, 0.25, 0.5, 0.75 and 1. A
        // single resource shows 1 at once, as n - 1 would make the divisor zero.
        ShowLoadingScreen(n <= 1 ? 1.0f : static_cast<float>(i) / static_cast<float>(n - 1));
    }

    // The loader holds one reference on every curve until the parameters have taken theirs.
    const IXmlNode* modifiers = FindChild(root, u"modifiers");
    const IXmlNode* curveList = FindChild(modifiers, u"curves");
    TArray<CCurve*> curves(64);
    for (size_t i = 0; i < ChildCount(curveList); ++i) {
        CCurve* curve = QM_NEW(CCurve);
        curve->AddRef();
        curve->Read(curveList->GetChild(i));
        curve->SetSpectrumFunction(GetSpectrumFunction());
        // The place in this array is the number by which a parameter names its curve, so the
        // document's order has to be kept.
        curves.Append(curve);
    }

    const IXmlNode* timeline = FindChild(root, u"timeline");
    for (size_t i = 0; i < ChildCount(timeline); ++i) {
        const IXmlNode* node = timeline->GetChild(i);
        const char16_t* type = node->GetAttribute(u"type", u"");
        // A missing id reads as 0. Of two effects without an id, the second is therefore refused
        // below as a duplicate.
        int32_t id = IntAttribute(node, u"id", u"0");
        // An effect id indexes the effect table; a negative one has no place in it.
        if (id < 0) continue;
        if (id > kMaxEffectId) {
            LogMessage(LOG_ERROR, "Effect id %u is too large (at most %u)",
                       static_cast<uint32_t>(id), static_cast<uint32_t>(kMaxEffectId));
            continue;
        }
        size_t index = static_cast<size_t>(id);
        // The table grows to hold the id and may have gaps. With an empty table, id 5 makes six
        // entries, of which 0 to 4 stay null until an effect claims them. This is why loops over
        // effects_ test for null.
        if (effects_.Count() <= index) effects_.SetCount(index + 1);
        if (effects_[index]) {
            LogMessage(LOG_ERROR, "Multiple effects with id %u", static_cast<uint32_t>(id));
            // The first effect with an id keeps it, and the later one is never created.
            continue;
        }
        IEffect* effect = CreateEffect(type);
        effect->SetId(id);
        effects_[index] = effect;
        ReadEffect(effect, node, curves);
    }

    const IXmlNode* commandSets = FindChild(modifiers, u"commandSets");
    for (size_t i = 0; i < ChildCount(commandSets); ++i) {
        const IXmlNode* set = commandSets->GetChild(i);
        // A missing effect attribute becomes -1 and as unsigned 4294967295, which lies beyond any
        // table size, so the check below drops the whole set.
        uint32_t id = static_cast<uint32_t>(IntAttribute(set, u"effect", u"-1"));
        if (id >= effects_.Count() || !effects_[id]) continue;
        IEffect* effect = effects_[id];
        for (size_t k = 0; k < set->GetChildCount(); ++k) {
            const IXmlNode* command = set->GetChild(k);
            // AddCommand moves each command to its place in time order, so the document may list
            // them in any order.
            effect->AddCommand(RealAttribute(command, u"time", u"0"),
                               command->GetAttribute(u"value", u""));
        }
    }

    // Gives up the loader's own references. This has to wait until ReadEffect has run for every
    // effect, because it hands these curves to the parameters.
    for (CCurve* curve : curves) curve->Release();
    return true;
}

// Fills a newly created effect from its element: timing first, then parameters with their curves,
// then resource bindings. The curves array is borrowed and must be in document order.
void CDemo::ReadEffect(IEffect* effect, const IXmlNode* node, const TArray<CCurve*>& curves) {
    effect->SetName(node->GetAttribute(u"name", u""));
    effect->SetStart(RealAttribute(node, u"start", u"0"));
    effect->SetLength(RealAttribute(node, u"length", u"0"));
    int32_t layer = IntAttribute(node, u"layer", u"0");
    // A layer above the limit is reported and moved to the highest one, so the effect stays in the
    // demo.
    if (layer > kMaxLayer) {
        LogMessage(LOG_ERROR, "Effect layer %u is too large (at most %u)",
                   static_cast<uint32_t>(layer), static_cast<uint32_t>(kMaxLayer));
        layer = kMaxLayer;
    }
    effect->SetLayer(layer);

    for (size_t i = 0; i < node->GetChildCount(); ++i) {
        const IXmlNode* child = node->GetChild(i);
        if (StrCmpW(child->GetName(), u"param") != 0) continue;
        const char16_t* name = child->GetAttribute(u"name", u"");
        CParam* param = nullptr;
        // The first pass looks among the parameters the effect already has. Only if that finds
        // nothing does the second pass add one by name and search again.
        for (int pass = 0; pass < 2 && !param; ++pass) {
            // Added parameters are kept sorted by name, so look again after adding.
            if (pass == 1) effect->AddParam(name);
            for (uint32_t k = 0; k < effect->GetParamCount(); ++k) {
                if (StrCmpW(effect->GetParam(k)->GetName(), name) == 0) {
                    param = effect->GetParam(k);
                    break;
                }
            }
        }
        if (!param) continue;
        param->Read(child);
        // Only float parameters can carry a curve, and the casts below rely on this check.
        if (param->GetKind() != PARAM_FLOAT) continue;
        int32_t curve = IntAttribute(child, u"curve", u"-1");
        if (curve == -1) continue;
        // -1 stands for no curve and has already left the loop. Any other negative number turns
        // into a huge unsigned one, -2 into 4294967294, so the one comparison below catches it
        // together with positions past the end.
        uint32_t position = static_cast<uint32_t>(curve);
        if (position < curves.Count()) {
            static_cast<CParamFloat*>(param)->SetCurve(curves[position]);
            param->Notify();
        } else {
            LogMessage(LOG_ERROR, "Invalid curve id %u.", position);
        }
    }

    uint32_t slots = effect->GetResourceCount();
    if (slots == 0) return;
    // The shorthand is what the writer produces for an effect with one slot; effects with more
    // slots are bound by name only.
    int32_t shorthand = IntAttribute(node, u"resource", u"-1");
    if (slots == 1 && shorthand != -1) {
        // The unsigned comparison also rejects negative numbers other than -1. The slot then stays
        // unbound without a message.
        if (static_cast<uint32_t>(shorthand) < resources_.Count())
            effect->SetResource(0, resources_[static_cast<uint32_t>(shorthand)]);
        return;
    }
    // Effects with several slots get here, and so does an effect with one slot whose element has
    // no resource attribute.
    for (size_t i = 0; i < node->GetChildCount(); ++i) {
        const IXmlNode* child = node->GetChild(i);
        if (StrCmpW(child->GetName(), u"resource") != 0) continue;
        int32_t id = IntAttribute(child, u"id", u"-1");
        if (id == -1 || static_cast<uint32_t>(id) >= resources_.Count()) continue;
        const char16_t* name = child->GetAttribute(u"name", u"");
        for (uint32_t slot = 0; slot < effect->GetResourceCount(); ++slot) {
            const char16_t* slotName = nullptr;
            const char16_t* slotType = nullptr;
            effect->GetResourceSlot(slot, &slotName, &slotType);
            if (StrCmpW(slotName ? slotName : u"", name) == 0) {
                // The first slot of that name takes the resource. SetResource still compares the
                // type name, so a resource of the wrong type leaves the slot as it was.
                effect->SetResource(slot, resources_[static_cast<uint32_t>(id)]);
                break;
            }
        }
    }
}

// Saving also changes the live objects: curves and resources are renumbered to the ids the
// document uses. The sections written are those LoadScript reads back, and the result tells
// whether the file could be written.
bool CDemo::SaveScript(const char16_t* path) {
    // Only the curves that parameters use are written, numbered in the order of first use.
    TArray<CCurve*> curves(64);
    for (IEffect* e : effects_) {
        if (!e) continue;
        for (uint32_t k = 0; k < e->GetParamCount(); ++k) {
            CParam* p = e->GetParam(k);
            if (p->GetKind() != PARAM_FLOAT) continue;
            CCurve* c = static_cast<CParamFloat*>(p)->GetCurve();
            if (!c) continue;
            bool known = false;
            // Curves are compared by pointer. Two parameters that share one curve produce a single
            // entry and share it again after loading.
            for (CCurve* seen : curves) known = known || seen == c;
            if (!known) curves.Append(c);
        }
    }
    // The ids equal the positions in the list written at the end, and ReadEffect looks curves up
    // by position.
    for (size_t i = 0; i < curves.Count(); ++i) curves[i]->SetId(static_cast<int32_t>(i));

    XmlNodePtr root(NewXmlDocument());
    root->SetName(u"script");

    IXmlNode* config = root->AddChild(u"config");
    config->SetAttribute(u"name", u"%s", name_);
    const char16_t* ratio = u"4:3";
    // Exact comparison works because ReadConfig divides the same numbers as floats: "16:9" yields
    // this very quotient, and "16:10" yields 1.6f.
    if (aspectRatio_ == 16.0f / 9.0f)
        ratio = u"16:9";
    else if (aspectRatio_ == 1.6f)
        ratio = u"16:10";
    config->SetAttribute(u"aspectRatio", u"%s", ratio);
    config->SetAttribute(u"baseResolution", u"%ux%u", baseWidth_, baseHeight_);

    IXmlNode* resources = root->AddChild(u"resources");
    for (size_t i = 0; i < resources_.Count(); ++i) {
        IResource* r = resources_[i];
        // Must happen before the timeline is written, where ResourceId reads these ids. The third
        // resource gets id 2, bindings to it say 2, and loading finds it at position 2 again.
        if (auto* plain = dynamic_cast<CDemoResource*>(r)) plain->id = static_cast<int32_t>(i);
        IXmlNode* node = resources->AddChild(u"resource");
        node->SetAttribute(u"id", u"%u", static_cast<uint32_t>(i));
        node->SetAttribute(u"name", u"%s", r->GetName());
        node->SetAttribute(u"type", u"%s", r->GetTypeName());
        // Without a file the attribute is left out. It then reads back as empty text, which
        // JoinPath leaves empty.
        if (*r->GetFile())
            node->SetAttribute(u"file", u"%s", RelativeFile(path, r->GetFile()).c_str());
    }

    IXmlNode* timeline = root->AddChild(u"timeline");
    for (IEffect* e : effects_) {
        if (!e) continue;
        IXmlNode* node = timeline->AddChild(u"effect");
        node->SetAttribute(u"id", u"%u", static_cast<uint32_t>(e->GetId()));
        node->SetAttribute(u"type", u"%s", e->GetTypeName());
        node->SetAttribute(u"name", u"%s", e->GetName());
        node->SetAttribute(u"start", u"%g", double(e->GetStart()));
        node->SetAttribute(u"length", u"%g", double(e->GetLength()));
        node->SetAttribute(u"layer", u"%u", static_cast<uint32_t>(e->GetLayer()));
        uint32_t slots = e->GetResourceCount();
        // One slot uses the short attribute on the effect itself, with no slot name. ReadEffect
        // accepts this form only when the effect has exactly one slot.
        if (slots == 1) {
            if (IResource* r = e->GetResource(0))
                node->SetAttribute(u"resource", u"%u", ResourceId(r));
        } else {
            for (uint32_t j = 0; j < slots; ++j) {
                IResource* r = e->GetResource(j);
                // An unbound slot leaves no element and so stays unbound after loading.
                if (!r) continue;
                const char16_t* slotName = nullptr;
                const char16_t* slotType = nullptr;
                e->GetResourceSlot(j, &slotName, &slotType);
                IXmlNode* binding = node->AddChild(u"resource");
                binding->SetAttribute(u"name", u"%s", slotName ? slotName : u"");
                binding->SetAttribute(u"id", u"%u", ResourceId(r));
            }
        }
        // Hidden parameters are not in this count, so they do not reach the document.
        for (uint32_t k = 0; k < e->GetParamCount(); ++k)
            e->GetParam(k)->Write(node->AddChild(u"param"));
    }

    IXmlNode* modifiers = root->AddChild(u"modifiers");
    IXmlNode* commandSets = modifiers->AddChild(u"commandSets");
    for (IEffect* e : effects_) {
        // Effects without commands get no set, which loading treats the same as an empty one.
        if (!e || e->GetCommandCount() == 0) continue;
        IXmlNode* set = commandSets->AddChild(u"commands");
        set->SetAttribute(u"effect", u"%u", static_cast<uint32_t>(e->GetId()));
        for (uint32_t k = 0; k < e->GetCommandCount(); ++k) {
            float time;
            const char16_t* value;
            e->GetCommand(k, &time, &value);
            IXmlNode* command = set->AddChild(u"command");
            command->SetAttribute(u"time", u"%g", double(time));
            command->SetAttribute(u"value", u"%s", value);
        }
    }
    IXmlNode* curveList = modifiers->AddChild(u"curves");
    // Written in array order, so that each curve's position matches the id it was given above.
    for (CCurve* c : curves) c->Write(curveList->AddChild(u"curve"));

    return root->WriteFile(path) != 0;
}

// Collects the resources' files and the script into one package. The result is true only if the
// script was stored and the package closed successfully. A failure to open the package returns
// before the working folder changes.
bool CDemo::BuildPackage(const char16_t* path) {
    if (!CreatePackage(path)) return false;
    // Relative resource paths are read from the package's folder, which stays the working
    // folder afterwards.
    char16_t drive[kMaxPath];
    char16_t dir[kMaxPath];
    PathSplit(path, drive, dir, nullptr, nullptr);
    std::u16string folder = std::u16string(drive) + dir;
    // A path without a folder part leaves the working folder alone. A failed change is logged, and
    // packing goes on from the current folder.
    if (!folder.empty() && chdir(ToOsPath(folder).c_str()) != 0)
        LogMessageW(LOG_ERROR, u"BuildPackage - cannot change to '%s'", folder.c_str());

    for (IResource* r : resources_) {
        // Music stays out unless asked for: the player looks for it on disk first.
        bool music = StrCmpW(r->GetTypeName(), u"mp3") == 0;
        // With packageMusic_ set, the file that music_ holds takes precedence while it has a
        // stream; otherwise the resource's own file is packed.
        if (music && packageMusic_)
            PackageAddFile(music_.HasStream() ? music_.GetMusicFile() : r->GetFile());
        else
            r->AddToPackage();
    }

    bool result = false;
    // mkstemp writes the chosen name over the six X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char temp[] = "./dstXXXXXX";
    int fd = mkstemp(temp);
    if (fd >= 0) {
        // Only the unique name is wanted; SaveScript opens the file itself by path.
        close(fd);
        // Skips the leading "./", so "./dstAb12Cd" becomes "dstAb12Cd".
        std::u16string name = ToWide(temp + 2);
        std::u16string scriptPath = JoinPath(folder.c_str(), name.c_str());
        std::vector<uint8_t> bytes;
        if (SaveScript(scriptPath.c_str()) && FileReadAll(name.c_str(), bytes))
            result = PackageWriteStream(u"script.xml", bytes.size(), bytes.data());
        unlink(temp);
    }
    // ClosePackage stands first so that it runs even when storing the script failed; the other way
    // round, the short circuit would leave the package open.
    return ClosePackage() && result;
}
