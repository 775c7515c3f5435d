// script-check and pack: a demo script loaded the way the player loads it, without a device
// or a sound card. script-check lists what the demo got out of it, so that demo makers see
// their mistakes; pack builds the demo's package.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "demo/Curve.h"
#include "demo/Demo.h"
#include "demo/Param.h"
#include "demo/Resource.h"
#include "files/Path.h"
#include "runtime/ErrorCapture.h"
#include "runtime/Heap.h"
#include "runtime/Text.h"
#include "tool/Tool.h"
#include "xml/Xml.h"

namespace {

std::string U8(const char16_t* s) {
    return ToUtf8(s ? s : u"");
}

// Releases the demo however the command ends.
struct DemoHolder {
    CDemo* demo = QM_NEW(CDemo, MusicOutputChoice::kSilent);
    ~DemoHolder() { demo->Release(); }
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

    ErrorCapture capture(kCaptureSlot);
    DemoHolder holder;
    std::u16string path = ToWide(script);
    if (!holder.demo->LoadScriptFile(path.c_str())) {
        std::fprintf(stderr, "%s: %s: not a readable script document\n", name, script);
        for (const std::u16string& e : capture.Errors())
            std::fprintf(stderr, "  %s\n", ToUtf8(e).c_str());
        return kExitFailure;
    }
    std::printf("script: %s\n", script);
    PrintDemo(holder.demo, DocumentCurveCount(path.c_str()));

    bool saved = true;
    if (save) {
        std::u16string out = ToWide(save);
        saved = holder.demo->SaveScript(out.c_str());
        if (!saved) std::fprintf(stderr, "%s: %s: cannot write the script\n", name, save);
    }

    std::vector<std::u16string> errors = capture.Errors();
    std::printf("errors: %zu\n", errors.size());
    for (const std::u16string& e : errors) std::printf("  %s\n", ToUtf8(e).c_str());
    return saved && errors.empty() ? kExitOk : kExitFailure;
}

int PackCommand(int argc, char** argv) {
    const char* name = argc > 0 ? argv[0] : "pack";
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SCRIPT.xml OUT.dat\n", name);
        return kExitUsage;
    }
    // Building moves the working folder to the package's folder: every path is made absolute
    // first, and the folder is given back afterwards.
    char16_t script[kMaxPath], out[kMaxPath];
    if (!PathFull(ToWide(argv[1]).c_str(), script, kMaxPath) ||
        !PathFull(ToWide(argv[2]).c_str(), out, kMaxPath)) {
        std::fprintf(stderr, "%s: a path is too long\n", name);
        return kExitFailure;
    }
    char cwd[4096];
    bool haveCwd = ::getcwd(cwd, sizeof(cwd)) != nullptr;
    ErrorCapture capture(kCaptureSlot);
    DemoHolder holder;
    int result = kExitOk;
    if (!holder.demo->LoadScriptFile(script)) {
        std::fprintf(stderr, "%s: %s: not a readable script document\n", name, argv[1]);
        result = kExitFailure;
    } else if (!holder.demo->BuildPackage(out)) {
        std::fprintf(stderr, "%s: %s: the package could not be built\n", name, argv[2]);
        result = kExitFailure;
    } else {
        std::printf("%s: %u resources, %u effects\n", argv[2], holder.demo->GetResourceCount(),
                    holder.demo->GetEffectCount());
    }
    for (const std::u16string& e : capture.Errors())
        std::fprintf(stderr, "  %s\n", ToUtf8(e).c_str());
    if (haveCwd && ::chdir(cwd) != 0) std::fprintf(stderr, "%s: cannot return to %s\n", name, cwd);
    return result;
}
