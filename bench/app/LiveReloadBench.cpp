// Time from a save to the end of the first frame that shows it, on the example demo played
// from its loose files, through the player's reloader, in a window where a display answers
// (as a demo maker works; under Xvfb in CI) and on the headless device otherwise: for its script
// (moth.py), its material (moth.fx) and its picture (moth.png). The 100 ms the watcher waits
// for a burst to end are part of it. "frame_ms" is the longest frame of the reload (the frame
// the reload runs before).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/DemoPlayer.h"
#include "ExampleDemo.h"
#include "demo/Demo.h"
#include "platform/SdlWindow.h"
#include "runtime/Text.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The example with its generated picture, scene and music, in a folder of its own.
struct Example {
    fs::path dir;
    CDemo* demo = nullptr;
    CDemoReloader reloader;

    Example() {
        dir = MakeExampleCopy("qm_reload_");
        if (dir.empty()) return;
        char reason[256];
        bool windowed = NamedDisplay() && StartSdlVideo(reason, sizeof reason);
        std::printf("reloads measured %s\n", windowed ? "in a window" : "on the headless device");
        demo = OpenExample(dir, 1024, 576, false, windowed);
        if (!demo || !reloader.Start(demo)) return;
        demo->SetPaused(false);
        for (int i = 0; i < 60; ++i) demo->RunFrame(1.0f / 60);
    }
    ~Example() {
        reloader.Stop();
        if (demo) demo->Release();
        if (!dir.empty()) fs::remove_all(dir);
    }
};

Example& TheExample() {
    static Example example;
    return example;
}

void SaveToFrame(benchmark::State& state, const char* file) {
    Example& ex = TheExample();
    if (!ex.demo || !ex.reloader.IsWatching()) {
        state.SkipWithError("the example does not play here");
        return;
    }
    fs::path path = ex.dir / file;
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Sources change with every save: a material whose text is unchanged would come from the
    // compiled-effect cache.
    std::string comment = path.extension() == ".py" ? "# save " : path.extension() == ".fx" ? "// save " : "";
    double longest = 0;
    int saves = 0;
    for (auto _ : state) {
        Clock::time_point saved;
        {
            std::string text = bytes;
            if (!comment.empty()) text += "\n" + comment + std::to_string(++saves) + "\n";
            std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
            saved = Clock::now();
        }
        for (bool shown = false; !shown;) {
            Clock::time_point start = Clock::now();
            shown = ex.reloader.Wait(ex.demo, 0);
            ex.demo->RunFrame(1.0f / 60);
            if (shown) longest = std::max(longest, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - saved).count());
    }
    state.counters["frame_ms"] = longest;
}

void BM_SaveScriptToFrame(benchmark::State& state) { SaveToFrame(state, "moth.py"); }
void BM_SaveMaterialToFrame(benchmark::State& state) { SaveToFrame(state, "moth.fx"); }
void BM_SavePictureToFrame(benchmark::State& state) { SaveToFrame(state, "moth.png"); }

BENCHMARK(BM_SaveScriptToFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SaveMaterialToFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SavePictureToFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
