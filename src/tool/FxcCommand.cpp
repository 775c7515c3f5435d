// fxc: compiles an effect file into the compiled form that packages carry, or only reports
// its errors with file and line.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "effectfile/EffectFile.h"
#include "files/File.h"
#include "runtime/Text.h"
#include "tool/MaterialCheck.h"
#include "tool/Tool.h"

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
    for (const std::string& w : MaterialTokenCollisions(effect))
        std::fprintf(stderr, "%s: warning: %s\n", in, w.c_str());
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
