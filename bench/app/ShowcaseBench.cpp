// The showcase demo as a benchmark: the frame time of each of its sections, offline on the
// headless device, at 1280x720 and 640x360. Each case runs its section's frames at 30 a second
// from the section's start, as the demo plays them; "ms_per_frame" is the section's mean
// (one read-back at the end waits for the device to finish drawing) and "worst_ms" the longest
// single frame the processor saw. Run with --benchmark_filter=/640 or /1280 for one size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ExampleDemo.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kFps = 30;

struct Section {
    const char* name;
    float from, to;
};
// As the showcase's script.xml cuts it.
constexpr Section kSections[] = {{"ocean", 0, 16},  {"flows", 16, 30}, {"growth", 30, 42},
                                 {"deform", 42, 54}, {"city", 54, 68},  {"outro", 68, 72}};

// The showcase built once per process into a folder of its own, removed at exit.
struct Built {
    fs::path dir;
    Built() {
        fs::path out = fs::temp_directory_path() / ("qm_showcase_bench_" + std::to_string(::getpid()));
        std::string build = "'" QM_EXAMPLES_DIR "/showcase/build.sh' '" + out.string() + "' '" QM_TOOL_EXE
                            "' >/dev/null 2>&1";
        if (std::system(build.c_str()) == 0) dir = out;
    }
    ~Built() {
        if (!dir.empty()) fs::remove_all(dir);
    }
};

const fs::path& ShowcaseDir() {
    static Built built;
    return built.dir;
}

// Each case opens the demo afresh at its size (a section starts as it does in the demo, its
// effects' scenes new) and releases it after; not left to the exit, where the engine's own
// statics may already be gone.
CDemo* g_demo = nullptr;

void OpenShowcase(const benchmark::State& state) {
    if (!ShowcaseDir().empty())
        g_demo = OpenExample(ShowcaseDir(), uint32_t(state.range(1)), uint32_t(state.range(2)), true);
}

void CloseShowcase(const benchmark::State&) {
    if (g_demo) g_demo->Release();
    g_demo = nullptr;
}

void BM_ShowcaseSection(benchmark::State& state) {
    const Section& section = kSections[state.range(0)];
    CDemo* demo = g_demo;
    if (!demo) return state.SkipWithError("the showcase does not build or play here");
    state.SetLabel(section.name);
    const uint32_t frames = uint32_t((section.to - section.from) * kFps);
    double worst = 0, total = 0;
    for (auto _ : state) {
        auto begin = std::chrono::steady_clock::now();
        demo->SetPaused(false);
        for (uint32_t i = 0; i < frames; ++i) {
            auto start = std::chrono::steady_clock::now();
            demo->RunOfflineFrame(section.from + float(i) / kFps, 1.0f / kFps);
            worst = std::max(worst, std::chrono::duration<double, std::milli>(
                                        std::chrono::steady_clock::now() - start).count());
        }
        GrImagePtr last(demo->GetDevice()->Screenshot(nullptr));
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    }
    state.counters["ms_per_frame"] = total / (double(frames) * double(state.iterations()));
    state.counters["worst_ms"] = worst;
}

void Sizes(benchmark::internal::Benchmark* b) {
    for (auto [w, h] : {std::pair{1280, 720}, std::pair{640, 360}})
        for (int s = 0; s < int(std::size(kSections)); ++s) b->Args({s, w, h});
}

BENCHMARK(BM_ShowcaseSection)->Apply(Sizes)->Setup(OpenShowcase)->Teardown(CloseShowcase)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
