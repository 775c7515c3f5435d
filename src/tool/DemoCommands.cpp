// script-check and pack: a demo script loaded the way the player loads it, on a headless
// device and without a sound card. script-check lists what the demo got out of it and every
// error and warning, so that demo makers see their mistakes; pack builds the demo's package,
// and refuses a demo with errors.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "demo/Curve.h"
#include "demo/Demo.h"
#include "demo/EffectRegistry.h"
#include "demo/Param.h"
#include "demo/Resource.h"
#include "effectfile/EffectFile.h"
#include "files/File.h"
#include "files/Path.h"
#include "gl/GlDevice.h"
#include "package/Package.h"
#include "runtime/ErrorCapture.h"
#include "runtime/Heap.h"
#include "runtime/Text.h"
#include "tool/MaterialCheck.h"
#include "tool/Tool.h"
#include "xml/Xml.h"
#ifdef QM_HAS_SCRIPT
#include "script/Script.h"
#endif

namespace {

std::string U8(const char16_t* s) {
    return ToUtf8(s ? s : u"");
}

// Releases the demo however the command ends. The scripts run as they do in the player, so
// that script effects declare their parameters and resource slots: the script types are
// registered after the demo, which registers the plain ones while it is the current demo.
struct DemoHolder {
    DemoHolder() {
#ifdef QM_HAS_SCRIPT
        RegisterScriptResourceTypes();
#endif
    }
    DemoHolder(const DemoHolder&) = delete;
    DemoHolder& operator=(const DemoHolder&) = delete;
    ~DemoHolder() { demo->Release(); }
    CDemo* demo = QM_NEW(CDemo, MusicOutputChoice::kSilent);
};

size_t DocumentCurveCount(const char16_t* path) {
    XmlNodePtr root(ParseXmlFile(path));
    if (!root) return 0;
    const IXmlNode* modifiers = root->FindChild(u"modifiers");
    const IXmlNode* curves = modifiers ? modifiers->FindChild(u"curves") : nullptr;
    return curves ? curves->GetChildCount() : 0;
}

void PrintDemo(CDemo* demo, size_t documentCurves) {
    uint32_t width = 0, height = 0;
    demo->GetBaseResolution(&width, &height);
    std::printf("name: %s\naspect ratio: %g\nbase resolution: %ux%u\n", U8(demo->GetName()).c_str(),
                double(demo->GetAspectRatio()), width, height);

    std::printf("resources: %u\n", demo->GetResourceCount());
    for (uint32_t i = 0; i < demo->GetResourceCount(); ++i) {
        IResource* r = demo->GetResource(i);
        std::printf("  %u %s \"%s\" %s\n", i, U8(r->GetTypeName()).c_str(),
                    U8(r->GetName()).c_str(), U8(r->GetFile()).c_str());
    }

    // The demo keeps only the curves that parameters use.
    std::vector<CCurve*> curves;
    for (uint32_t id = 0; id < demo->GetEffectCount(); ++id) {
        IEffect* e = demo->GetEffect(id);
        for (uint32_t k = 0; e && k < e->GetParamCount(); ++k) {
            CParam* p = e->GetParam(k);
            if (p->GetKind() != PARAM_FLOAT) continue;
            CCurve* c = static_cast<CParamFloat*>(p)->GetCurve();
            bool known = false;
            for (CCurve* seen : curves) known = known || seen == c;
            if (c && !known) curves.push_back(c);
        }
    }
    std::printf("curves: %zu in the document, %zu used\n", documentCurves, curves.size());
    for (CCurve* c : curves) {
        uint32_t interpolation = c->GetInterpolation() < 2 ? c->GetInterpolation() : 2;
        std::printf("  id %d \"%s\" %s, %u keys", c->GetId(), U8(c->GetName()).c_str(),
                    U8(kCurveInterpolationWords[interpolation]).c_str(), c->GetKeyCount());
        if (c->GetOperation() != CURVE_OP_NONE && c->GetOperation() <= CURVE_OP_SUBTRACT) {
            uint32_t f = c->GetFunction() <= CURVE_SQUARE ? c->GetFunction() : 0;
            std::printf(", modifier %s %s", U8(kCurveOperationWords[c->GetOperation()]).c_str(),
                        U8(kCurveFunctionWords[f]).c_str());
        }
        std::printf("\n");
    }

    uint32_t effects = 0;
    for (uint32_t id = 0; id < demo->GetEffectCount(); ++id)
        effects += demo->GetEffect(id) != nullptr;
    std::printf("effects: %u\n", effects);
    for (uint32_t id = 0; id < demo->GetEffectCount(); ++id) {
        IEffect* e = demo->GetEffect(id);
        if (!e) continue;
        std::printf("  %u %s \"%s\" layer %d, %g s to %g s, %u params, %u commands\n", id,
                    U8(e->GetTypeName()).c_str(), U8(e->GetName()).c_str(), e->GetLayer(),
                    double(e->GetStart()), double(e->GetStart() + e->GetLength()),
                    e->GetParamCount(), e->GetCommandCount());
        for (uint32_t j = 0; j < e->GetResourceCount(); ++j) {
            const char16_t* slot = nullptr;
            const char16_t* type = nullptr;
            e->GetResourceSlot(j, &slot, &type);
            IResource* r = e->GetResource(j);
            std::printf("    slot %s (%s): %s\n", U8(slot).c_str(), U8(type).c_str(),
                        r ? U8(r->GetFile()).c_str() : "unbound");
        }
    }
}

}  // namespace

namespace {

// What checking a demo found. Errors leave the demo unfit to play as written; warnings are
// likely mistakes that still play.
struct Findings {
    std::vector<std::string> errors, warnings;
};

// Appended to, not a literal + string: gcc 12 at -O3 sees a possible overlap in the inlined
// insert of a short literal in front of a string (-Wrestrict, a known false positive).
std::string Quoted(const char16_t* s) {
    std::string q = "\"";
    q += U8(s);
    q += '"';
    return q;
}

std::string EffectLabel(IEffect* e) {
    return "effect " + std::to_string(e->GetId()) + " " + Quoted(e->GetName());
}

std::string ResourceLabel(uint32_t index, IResource* r) {
    return "resource " + std::to_string(index) + " " + Quoted(r->GetName()) + " (" +
           U8(r->GetTypeName()) + ")";
}

// The engine's own message may already name a file: saying it twice in other words helps
// no one.
bool Mentions(const std::vector<std::u16string>& logged, const std::string& text) {
    for (const std::u16string& e : logged)
        if (ToUtf8(e).find(text) != std::string::npos) return true;
    return false;
}

// A loose demo reads every resource from the disk; a file the player cannot open plays as
// nothing, or as a white square.
void CheckFiles(CDemo* demo, const std::vector<std::u16string>& logged, Findings& found) {
    for (uint32_t i = 0; i < demo->GetResourceCount(); ++i) {
        IResource* r = demo->GetResource(i);
        const char16_t* file = r->GetFile();
        if (!*file) continue;
        // Opened as the engine opens it: script paths may use '\\' and another letter case.
        if (IFile::CFileHandle* h = FileOpen(file, FILE_SHARE_READ)) {
            FileClose(h);
            continue;
        }
        if (!Mentions(logged, U8(ResourceFileName(file))))
            found.errors.push_back(ResourceLabel(i, r) + ": cannot open '" + U8(file) +
                                   "': no such file, or not a readable file");
    }
}

// The player falls back to its built-in material when a material does not compile, and the
// engine does not say where the source is wrong: the compiler does. A material that compiles
// may still have entries the name-token rule cannot tell apart.
void CheckMaterials(CDemo* demo, const std::vector<std::u16string>& logged, Findings& found) {
    for (uint32_t i = 0; i < demo->GetResourceCount(); ++i) {
        IResource* r = demo->GetResource(i);
        if (StrCmpIW(r->GetTypeName(), u"material") != 0) continue;
        std::vector<uint8_t> bytes;
        if (!ReadPackageFile(r->GetFile(), bytes)) continue;  // told as a missing file
        std::string file = U8(r->GetFile());
        FxCompileOptions options;
        options.fileName = file;
        FxEffect effect;
        std::vector<FxDiagnostic> diagnostics;
        std::string_view source(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (!CompileEffect(source, options, effect, diagnostics)) {
            for (const FxDiagnostic& d : diagnostics)
                if (!Mentions(logged, d.Format())) found.errors.push_back(d.Format());
            if (diagnostics.empty())
                found.errors.push_back(ResourceLabel(i, r) + ": '" + file + "' does not compile");
            continue;
        }
        for (const std::string& w : MaterialTokenCollisions(effect))
            found.warnings.push_back(file + ": " + w);
    }
}

bool IsRegisteredType(const char16_t* type) {
    for (uint32_t i = 0; const char16_t* t = GetEffectType(i, nullptr); ++i)
        if (StrCmpW(t, type) == 0) return true;
    return false;
}

std::string RegisteredTypes() {
    std::string list;
    for (uint32_t i = 0; const char16_t* t = GetEffectType(i, nullptr); ++i)
        list += (i ? ", " : "") + U8(t);
    return list;
}

// An effect of a type nothing registered is an inert placeholder: it draws nothing. The
// parameters a type does not declare are added as plain numbers that nothing reads.
void CheckEffects(CDemo* demo, Findings& found) {
    for (uint32_t id = 0; id < demo->GetEffectCount(); ++id) {
        IEffect* e = demo->GetEffect(id);
        if (!e) continue;
        if (!IsRegisteredType(e->GetTypeName())) {
            found.errors.push_back(EffectLabel(e) + ": unknown effect type '" +
                                   U8(e->GetTypeName()) + "' (known: " + RegisteredTypes() +
                                   ")");
            continue;
        }
        int32_t first = e->GetFirstAddedParam();
        for (uint32_t k = first < 0 ? e->GetParamCount() : uint32_t(first); k < e->GetParamCount();
             ++k)
            found.warnings.push_back(EffectLabel(e) + ": unknown parameter '" +
                                     U8(e->GetParam(k)->GetName()) + "' (type " +
                                     U8(e->GetTypeName()) + " has no such parameter)");
    }
}

std::string Seconds(float s) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", double(s));
    return text;
}

// Every frame each layer draws the running effect with the highest id (the timeline is built
// in id order and a later effect takes the layer); the others on it still run their
// commands. Effects on a negative layer never draw.
void CheckOverlaps(CDemo* demo, Findings& found) {
    uint32_t n = demo->GetEffectCount();
    for (uint32_t i = 0; i < n; ++i) {
        IEffect* a = demo->GetEffect(i);
        if (!a || a->GetLayer() < 0 || !(a->GetLength() > 0)) continue;
        for (uint32_t j = i + 1; j < n; ++j) {
            IEffect* b = demo->GetEffect(j);
            if (!b || b->GetLayer() != a->GetLayer() || !(b->GetLength() > 0)) continue;
            float from = std::max(a->GetStart(), b->GetStart());
            float to = std::min(a->GetStart() + a->GetLength(), b->GetStart() + b->GetLength());
            if (!(from < to)) continue;
            found.warnings.push_back(EffectLabel(a) + " and " + EffectLabel(b) +
                                     " overlap on layer " + std::to_string(a->GetLayer()) +
                                     " from " + Seconds(from) + " to " + Seconds(to) +
                                     ": only effect " + std::to_string(b->GetId()) +
                                     ", the higher id, draws there");
        }
    }
}

// Loading a scene makes its folder the working folder, as the player needs it, and building a
// package makes the package's folder the working folder: the command's own relative paths
// (the checked files, --save, the package) stay the caller's.
class KeepWorkingFolder {
public:
    explicit KeepWorkingFolder(const char* command)
        : command_(command), have_(::getcwd(cwd_, sizeof(cwd_)) != nullptr) {}
    KeepWorkingFolder(const KeepWorkingFolder&) = delete;
    KeepWorkingFolder& operator=(const KeepWorkingFolder&) = delete;
    ~KeepWorkingFolder() {
        if (have_ && ::chdir(cwd_) != 0)
            std::fprintf(stderr, "%s: cannot return to %s\n", command_, cwd_);
    }

private:
    const char* command_;
    char cwd_[4096];
    bool have_;
};

// A loaded demo and what checking it found, with the device the player would have.
class CheckedDemo {
public:
    CheckedDemo() = default;
    CheckedDemo(const CheckedDemo&) = delete;
    CheckedDemo& operator=(const CheckedDemo&) = delete;

    // Loads the script as the player's headless path does. False when the document does not
    // read or no device starts; the reason is then on standard error.
    bool Load(const char* name, const char* script);
    CDemo* Demo() { return holder_.demo; }
    const Findings& Found() const { return found_; }
    // The engine's own error messages keep their text; script-check adds only its verdict.
    void Check();

private:
    ErrorCapture capture_{kCaptureSlot};
#ifdef QM_HAS_SCRIPT
    uint64_t scriptErrors_ = ScriptErrorsPrinted();
#endif
    DemoHolder holder_;
    Findings found_;
};

bool CheckedDemo::Load(const char* name, const char* script) {
    std::u16string path = ToWide(script);
    // The document is read first: a file that is no script needs no device.
    XmlNodePtr root(ParseXmlFile(path.c_str()));
    if (!root) {
        std::fprintf(stderr, "%s: %s: not a readable script document\n", name, script);
        for (const std::u16string& e : capture_.Errors())
            std::fprintf(stderr, "  %s\n", ToUtf8(e).c_str());
        return false;
    }
    // The player reads a loose demo by the name's ending; any other name is taken as a
    // package.
    size_t n = path.size();
    if (n < 4 || StrCmpNI(path.c_str() + n - 4, u".xml", 4) != 0) {
        std::fprintf(stderr, "%s: %s: a demo script's name ends in .xml\n", name, script);
        return false;
    }
    DemoSetup setup;
    setup.headless = true;
    setup.fullScreen = false;
    setup.packagePath = path.c_str();
    setup.width = 1024;
    setup.height = 768;
    bool ready;
    {
        KeepWorkingFolder keep(name);
        ready = holder_.demo->SetUpDevice(setup, Gl::CreateDevice);
    }
    if (!ready) {
        std::fprintf(stderr, "%s: cannot check %s: the headless graphics device does not start: %s\n",
                     name, script, capture_.LastError("no reason given").c_str());
    }
    return ready;
}

void CheckedDemo::Check() {
    std::vector<std::u16string> logged = capture_.Errors();
    for (const std::u16string& e : logged) found_.errors.push_back(ToUtf8(e));
#ifdef QM_HAS_SCRIPT
    for (uint64_t i = scriptErrors_; i < ScriptErrorsPrinted(); ++i)
        found_.errors.push_back("a script raised a Python error (the interpreter printed it on "
                                "standard error)");
#endif
    CDemo* demo = holder_.demo;
    CheckFiles(demo, logged, found_);
    CheckMaterials(demo, logged, found_);
    CheckEffects(demo, found_);
    CheckOverlaps(demo, found_);
}

void PrintList(FILE* to, const char* prefix, const char* title,
               const std::vector<std::string>& items) {
    std::fprintf(to, "%s%s: %zu\n", prefix, title, items.size());
    for (const std::string& item : items) std::fprintf(to, "%s  %s\n", prefix, item.c_str());
}

}  // namespace

int ScriptCheckCommand(int argc, char** argv) {
    const char* name = argc > 0 ? argv[0] : "script-check";
    const char* script = nullptr;
    const char* save = nullptr;
    bool usage = false;
    for (int i = 1; i < argc && !usage; ++i) {
        std::string a = argv[i];
        if (a == "--save") {
            if (i + 1 >= argc || save)
                usage = true;
            else
                save = argv[++i];
        } else if (!script && (a.empty() || a[0] != '-')) {
            script = argv[i];
        } else {
            usage = true;
        }
    }
    if (usage || !script) {
        std::fprintf(stderr, "usage: %s SCRIPT.xml [--save OUT.xml]\n", name);
        return kExitUsage;
    }

    CheckedDemo checked;
    if (!checked.Load(name, script)) return kExitFailure;
    std::printf("script: %s\n", script);
    std::u16string path = ToWide(script);
    PrintDemo(checked.Demo(), DocumentCurveCount(path.c_str()));

    bool saved = true;
    if (save) {
        std::u16string out = ToWide(save);
        saved = checked.Demo()->SaveScript(out.c_str());
        if (!saved) std::fprintf(stderr, "%s: %s: cannot write the script\n", name, save);
    }

    checked.Check();
    const Findings& found = checked.Found();
    PrintList(stdout, "", "errors", found.errors);
    PrintList(stdout, "", "warnings", found.warnings);
    return saved && found.errors.empty() ? kExitOk : kExitFailure;
}

int PackCommand(int argc, char** argv) {
    const char* name = argc > 0 ? argv[0] : "pack";
    std::vector<const char*> operands;
    bool force = false, withMusic = false, usage = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--force")
            force = true;
        else if (a == "--with-music")
            withMusic = true;
        else if (!a.empty() && a[0] == '-')
            usage = true;
        else
            operands.push_back(argv[i]);
    }
    if (usage || operands.size() != 2) {
        std::fprintf(stderr, "usage: %s SCRIPT.xml OUT.dat [--force] [--with-music]\n", name);
        return kExitUsage;
    }
    const char* scriptArg = operands[0];
    const char* outArg = operands[1];
    // Building moves the working folder to the package's folder: every path is made absolute
    // first, and the folder is given back afterwards.
    char16_t script[kMaxPath], out[kMaxPath];
    if (!PathFull(ToWide(scriptArg).c_str(), script, kMaxPath) ||
        !PathFull(ToWide(outArg).c_str(), out, kMaxPath)) {
        std::fprintf(stderr, "%s: a path is too long\n", name);
        return kExitFailure;
    }
    CheckedDemo checked;
    if (!checked.Load(name, ToUtf8(script).c_str())) return kExitFailure;
    checked.Check();
    const Findings& found = checked.Found();
    if (!found.errors.empty()) {
        PrintList(stderr, "", "errors", found.errors);
        if (!found.warnings.empty()) PrintList(stderr, "", "warnings", found.warnings);
        if (!force) {
            std::fprintf(stderr,
                         "%s: %s: not written: the demo has errors (script-check lists them; "
                         "--force writes the package anyway)\n",
                         name, outArg);
            return kExitFailure;
        }
    } else if (!found.warnings.empty()) {
        PrintList(stderr, "", "warnings", found.warnings);
    }

    KeepWorkingFolder keep(name);
    ErrorCapture capture(kCaptureSlot);
    int result = kExitOk;
    checked.Demo()->SetPackageMusic(withMusic);
    if (!checked.Demo()->BuildPackage(out)) {
        std::fprintf(stderr, "%s: %s: the package could not be built\n", name, outArg);
        result = kExitFailure;
    } else {
        std::printf("%s: %u resources, %u effects\n", outArg, checked.Demo()->GetResourceCount(),
                    checked.Demo()->GetEffectCount());
    }
    for (const std::u16string& e : capture.Errors())
        std::fprintf(stderr, "  %s\n", ToUtf8(e).c_str());
    return result;
}
