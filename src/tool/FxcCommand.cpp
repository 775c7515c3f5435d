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

namespace {

// Turns the command line into one compile of an effect source. ParseFxcArgs fills an FxcArgs, then
// FxcCommand reads the input, compiles it in memory and either prints a summary or saves the
// result. Wrong usage ends before any file is touched, and a failed read or compile ends before
// the output is opened. Errors and warnings go to stderr and the summary to stdout; warnings leave
// the exit code at success.
const char* const kFxcUsage =
    "usage: fxc [-D NAME=VALUE]... IN.fx OUT | fxc --check [-D NAME=VALUE]... IN.fx\n";

// What the command line asks for; false on wrong usage.
struct FxcArgs {
    bool check = false;
    std::vector<std::pair<std::string, std::string>> defines;
    // Pointers into argv, not copies: the input first, then the output unless check is set.
    std::vector<const char*> files;
};

// "-D NAME=VALUE", "-DNAME=VALUE" or "-D NAME" (defined as 1, as compilers do).
bool ParseDefine(const char* text, FxcArgs& args) {
    std::string d = text;
    size_t eq = d.find('=');
    // Only the first '=' splits: "A=B=C" gives the name A and the value "B=C", "A=" gives an empty
    // value, and "=1" is refused for its empty name. Without '=', eq is npos and substr takes the
    // whole text.
    std::string name = d.substr(0, eq);
    if (name.empty() || name[0] == '-') return false;
    args.defines.push_back({name, eq == std::string::npos ? "1" : d.substr(eq + 1)});
    return true;
}

bool ParseFxcArgs(int argc, char** argv, FxcArgs& args) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        // Accepted as the first argument only; later on it falls through to the '-' test below and
        // counts as wrong usage.
        if (std::strcmp(a, "--check") == 0 && i == 1) {
            args.check = true;
        } else if (std::strcmp(a, "-D") == 0) {
            if (++i >= argc || !ParseDefine(argv[i], args)) return false;
        } else if (std::strncmp(a, "-D", 2) == 0) {
            if (!ParseDefine(a + 2, args)) return false;
        } else if (a[0] == '-') {
            return false;
        } else {
            args.files.push_back(a);
        }
    }
    return args.files.size() == (args.check ? 1u : 2u);
}

}  // namespace

int FxcCommand(int argc, char** argv) {
    FxcArgs args;
    if (!ParseFxcArgs(argc, argv, args)) {
        std::fprintf(stderr, "%s", kFxcUsage);
        return kExitUsage;
    }
    bool check = args.check;
    const char* in = args.files[0];
    std::vector<uint8_t> bytes;
    std::u16string wide = ToWide(in);
    if (!FileReadAll(wide.c_str(), bytes)) {
        std::fprintf(stderr, "%s: cannot read the file\n", in);
        return kExitFailure;
    }
    FxCompileOptions options;
    options.fileName = in;
    options.defines = args.defines;
    std::vector<FxDiagnostic> errors, leftOut;
    FxEffect effect;
    // A view over bytes, not a copy, so bytes has to stay alive and unchanged through the compile.
    std::string_view source(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!CompileEffect(source, options, effect, errors, &leftOut)) {
        for (auto& e : errors) std::fprintf(stderr, "%s\n", e.Format().c_str());
        if (errors.empty()) std::fprintf(stderr, "%s: compilation failed\n", in);
        return kExitFailure;
    }
    for (auto& d : leftOut)
        std::fprintf(stderr, "%s(%u): warning: %s\n", d.file.c_str(), d.line, d.text.c_str());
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
    if (!FileWriteAll(args.files[1], blob.data(), blob.size())) {
        std::fprintf(stderr, "%s: cannot write the file\n", args.files[1]);
        std::remove(args.files[1]);
        return kExitFailure;
    }
    std::printf("%s: %zu bytes, %zu techniques, %zu passes\n", args.files[1], blob.size(),
                effect.techniques.size(), passes);
    return kExitOk;
}
