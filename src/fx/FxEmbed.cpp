// Build-time generator: compiles an effect file into its compiled form and writes it as a C++
// byte array, so that the program carries its own effects without reading files.
//   qm-fx-embed IN.fx OUT.cpp SYMBOL
#include <cstdio>
#include <string>
#include <vector>

#include "effectfile/EffectFile.h"
#include "files/File.h"
#include "runtime/Text.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: qm-fx-embed IN.fx OUT.cpp SYMBOL\n");
        return 2;
    }
    std::vector<uint8_t> source;
    if (!FileReadAll(ToWide(argv[1]).c_str(), source)) {
        std::fprintf(stderr, "%s: cannot read the file\n", argv[1]);
        return 1;
    }
    FxCompileOptions options;
    options.fileName = argv[1];
    FxEffect effect;
    std::vector<FxDiagnostic> errors;
    if (!CompileEffect(std::string_view(reinterpret_cast<const char*>(source.data()), source.size()),
                           options, effect, errors)) {
        for (auto& e : errors) std::fprintf(stderr, "%s\n", e.Format().c_str());
        if (errors.empty()) std::fprintf(stderr, "%s: compilation failed\n", argv[1]);
        return 1;
    }
    std::vector<uint8_t> blob = SaveCompiledEffect(effect);
    std::string out = "// Generated from " + std::string(argv[1]) + "; do not edit.\n#include <cstddef>\n#include <cstdint>\n\n";
    out += "extern const uint8_t " + std::string(argv[3]) + "[];\nextern const size_t " + argv[3] + "Size;\n";
    out += "alignas(16) const uint8_t " + std::string(argv[3]) + "[] = {";
    char num[16];
    for (size_t i = 0; i < blob.size(); ++i) {
        std::snprintf(num, sizeof num, "%s%u,", i % 20 ? "" : "\n    ", blob[i]);
        out += num;
    }
    out += "\n};\nconst size_t " + std::string(argv[3]) + "Size = " + std::to_string(blob.size()) + ";\n";
    if (!FileWriteAll(argv[2], out.data(), out.size())) {
        std::fprintf(stderr, "%s: cannot write the file\n", argv[2]);
        std::remove(argv[2]);
        return 1;
    }
    return 0;
}
