// Per effect file of the shared test data: compiling the source to the compiled form, and
// loading the compiled form (what a package's material costs at start-up).
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>

#include "effectfile/EffectFile.h"

namespace {

// Registers a compile and a load benchmark for every file named here, before main runs. Both take
// the file's full path and compile it with the same options. The first times source to saved blob
// on every pass; the second makes the blob once, outside its loop, and times only reading it back
// into an effect.
const char* const kFiles[] = {
    "AlphaTest.fx",      "DepthOfField.fx",   "HDRLighting.fx",  "MaterialShader30.fx",
    "MultiAnimation.fx", "PP_ColorBloomH.fx", "ShadowVolume.fx", "bloom.fx",
    "particle.fx",       "reflect.fx",        "shadowmap.fx",    "skinnedmesh.fx",
    "skybox01.fx",       "water.fx",
};

// Gives an empty string when the file cannot be opened, so a caller that must tell the two apart
// has to test for itself.
std::string Read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

FxCompileOptions Options(const std::string& path) {
    FxCompileOptions o;
    o.fileName = path;
    o.reader = [](const std::string& p, std::string& out) {
        std::ifstream f(p, std::ios::binary);
        // Read would turn a missing file into empty text; this test reports it to the compiler as
        // a failure instead.
        if (!f) return false;
        out = Read(p);
        return true;
    };
    return o;
}

void BM_Compile(benchmark::State& state, std::string path) {
    std::string text = Read(path);
    FxCompileOptions o = Options(path);
    for (auto _ : state) {
        FxEffect e;
        std::vector<FxDiagnostic> errors;
        if (!CompileEffect(text, o, e, errors)) {
            state.SkipWithError("compile failed");
            // SkipWithError does not leave the loop by itself.
            break;
        }
        std::vector<uint8_t> blob = SaveCompiledEffect(e);
        benchmark::DoNotOptimize(blob.data());
    }
}

void BM_Load(benchmark::State& state, std::string path) {
    FxEffect e;
    std::vector<FxDiagnostic> errors;
    if (!CompileEffect(Read(path), Options(path), e, errors)) {
        state.SkipWithError("compile failed");
        return;
    }
    std::vector<uint8_t> blob = SaveCompiledEffect(e);
    state.counters["bytes"] = double(blob.size());
    for (auto _ : state) {
        // A new effect on every pass, so nothing is loaded over an earlier result; making and
        // destroying it is part of the time.
        FxEffect loaded;
        if (!LoadCompiledEffect(blob.data(), blob.size(), loaded)) {
            state.SkipWithError("load failed");
            break;
        }
        benchmark::DoNotOptimize(loaded.techniques.data());
    }
}

// The initialiser runs during static initialisation, so the cases exist when main looks for them.
// They are named like "Load/water.fx", which lets --benchmark_filter=Load/ pick one kind.
const bool kRegistered = [] {
    std::string dir = std::string(QM_TESTDATA_DIR) + "/fx/";
    for (const char* f : kFiles) {
        benchmark::RegisterBenchmark((std::string("Compile/") + f).c_str(), BM_Compile, dir + f)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("Load/") + f).c_str(), BM_Load, dir + f)
            ->Unit(benchmark::kMicrosecond);
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
