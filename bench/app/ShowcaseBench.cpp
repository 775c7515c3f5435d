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
#include <memory>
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

// The showcase built once per process into a folder of its own.
const fs::path& ShowcaseDir() {
    static const fs::path dir = [] {
        fs::path out = fs::temp_directory_path() / ("qm_showcase_bench_" + std::to_string(::getpid()));
        std::string build = "'" QM_EXAMPLES_DIR "/showcase/build.sh' '" + out.string() + "' '" QM_TOOL_EXE
                            "' >/dev/null 2>&1";
        return std::system(build.c_str()) == 0 ? out : fs::path();
    }();
    return dir;
}

// One demo open at a time: the cases of one size follow each other, so the demo is opened
// again only when the size changes.
struct OpenDemo {
    uint32_t width = 0, height = 0;
    CDemo* demo = nullptr;
    ~OpenDemo() { Close(); }
    void Close() {
        if (demo) demo->Release();
        demo = nullptr;
    }
    CDemo* At(uint32_t w, uint32_t h) {
        if (demo && w == width && h == height) return demo;
        Close();
        width = w, height = h;
        if (!ShowcaseDir().empty()) demo = OpenExample(ShowcaseDir(), w, h, true);
        return demo;
    }
};

OpenDemo& TheDemo() {
    static OpenDemo open;
    return open;
}

void BM_ShowcaseSection(benchmark::State& state) {
    const Section& section = kSections[state.range(0)];
    CDemo* demo = TheDemo().At(uint32_t(state.range(1)), uint32_t(state.range(2)));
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

BENCHMARK(BM_ShowcaseSection)->Apply(Sizes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
