// fxc: compiles an effect file into the compiled form that packages carry, or only reports
// its errors with file and line.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "effectfile/EffectFile.h"
#include "files/File.h"
#include "gr/MaterialToken.h"
#include "runtime/Text.h"
#include "tool/Tool.h"

namespace {

struct Named {
    const std::string* name;
    uint32_t token;
};

// Of entries sharing a token only the first declared can be reached: each later one is named
// with it. Techniques that share the part before '_' are variants by design and pass.
void WarnCollisions(const char* in, const char* kind, const char* verb,
                    const std::vector<Named>& entries, bool techniques) {
    for (size_t j = 0; j < entries.size(); ++j) {
        for (size_t i = 0; i < j; ++i) {
            const std::string &a = *entries[i].name, &b = *entries[j].name;
            if (entries[i].token != entries[j].token) continue;
            if (techniques && a.substr(0, a.find('_')) == b.substr(0, b.find('_'))) continue;
            std::fprintf(stderr,
                         "%s: warning: %s '%s' and '%s' have the same name token, so only '%s' "
                         "can be %s\n",
                         in, kind, a.c_str(), b.c_str(), a.c_str(), verb);
            break;
        }
    }
}

// A material's constants, textures and techniques are found by name token, which keeps only
// the first letters and ignores digits: a collision compiles, and then one entry is never set.
void WarnTokenCollisions(const char* in, const FxEffect& effect) {
    std::vector<Named> constants, textures, techniques;
    for (const FxParameter& p : effect.parameters) {
        if (p.type == FxBaseType::Float && p.name != "QuelmothMaterial")
            constants.push_back({&p.name, Gr::NameToken(p.name.c_str())});
        else if (IsTexture(p.type))
            textures.push_back({&p.name, Gr::NameToken(p.name.c_str())});
    }
    for (const FxTechnique& t : effect.techniques)
        techniques.push_back({&t.name, Gr::TechniqueToken(t.name.c_str())});
    WarnCollisions(in, "parameters", "set", constants, false);
    WarnCollisions(in, "textures", "set", textures, false);
    WarnCollisions(in, "techniques", "chosen", techniques, true);
}

}  // namespace

int FxcCommand(int argc, char** argv) {
    bool check = argc == 3 && std::strcmp(argv[1], "--check") == 0;
    if (!check && (argc != 3 || argv[1][0] == '-')) {
        std::fprintf(stderr, "usage: fxc IN.fx OUT | fxc --check IN.fx\n");
        return kExitUsage;
    }
    const char* in = check ? argv[2] : argv[1];
    std::vector<uint8_t> bytes;
    std::u16string wide = ToWide(in);
    if (!FileReadAll(wide.c_str(), bytes)) {
        std::fprintf(stderr, "%s: cannot read the file\n", in);
        return kExitFailure;
    }
    FxCompileOptions options;
    options.fileName = in;
    std::vector<FxDiagnostic> errors;
    FxEffect effect;
    std::string_view source(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!CompileEffect(source, options, effect, errors)) {
        for (auto& e : errors) std::fprintf(stderr, "%s\n", e.Format().c_str());
        if (errors.empty()) std::fprintf(stderr, "%s: compilation failed\n", in);
        return kExitFailure;
    }
    WarnTokenCollisions(in, effect);
    size_t passes = 0;
    for (auto& t : effect.techniques) passes += t.passes.size();
    if (check) {
        std::printf("%s: ok, %zu parameters, %zu techniques, %zu passes\n", in,
                    effect.parameters.size(), effect.techniques.size(), passes);
        return kExitOk;
    }
    std::vector<uint8_t> blob = SaveCompiledEffect(effect);
    if (!FileWriteAll(argv[2], blob.data(), blob.size())) {
        std::fprintf(stderr, "%s: cannot write the file\n", argv[2]);
        std::remove(argv[2]);
        return kExitFailure;
    }
    std::printf("%s: %zu bytes, %zu techniques, %zu passes\n", argv[2], blob.size(),
                effect.techniques.size(), passes);
    return kExitOk;
}
