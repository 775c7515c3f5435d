// The example demo at 1280x720, 30 frames a second, its first 10 s, one run each:
// (a) exported in one step to .mp4 with its music; (b) the route without it: PNG frames
// first, then those frames and the music encoded to .mp4 (here with our own encoder, as
// a separate encoder program would); (c) rendering alone, nothing read back or written.
// "peak_rss_mb" is the process's peak so far: run one case per process
// (--benchmark_filter) for each case's own.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "ExampleDemo.h"
#include "app/OfflineRender.h"
#include "image/GrImage.h"
#include "video/VideoEncoder.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kWidth = 1280, kHeight = 720, kFps = 30;
constexpr float kSeconds = 10;

struct Example {
    fs::path dir;
    CDemo* demo = nullptr;

    Example() {
        dir = MakeExampleCopy("qm_video_bench_");
        if (dir.empty()) return;
        demo = OpenExample(dir, kWidth, kHeight, true);
    }
    ~Example() {
        if (demo) demo->Release();
        if (!dir.empty()) fs::remove_all(dir);
    }
    PlayerOptions Options(const fs::path& out) const {
        PlayerOptions o;
        o.renderDir = ToWide(out.string());
        o.width = kWidth;
        o.height = kHeight;
        o.fps = kFps;
        o.to = kSeconds;
        o.quiet = true;
        return o;
    }
};

Example& TheExample() {
    static Example example;
    return example;
}

void Report(benchmark::State& state) {
    rusage usage = {};
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_mb"] = double(usage.ru_maxrss) / 1024.0;
    state.counters["frames"] = double(kSeconds * kFps);
}

void BM_ExportMp4OneStep(benchmark::State& state) {
    Example& ex = TheExample();
    if (!ex.demo) return state.SkipWithError("the example does not play here");
    for (auto _ : state) {
        if (RenderDemoToVideo(ex.demo, ex.Options(ex.dir / "a.mp4")) != 0)
            return state.SkipWithError("the export failed");
    }
    state.counters["mb"] = double(fs::file_size(ex.dir / "a.mp4")) / 1e6;
    Report(state);
}

// The frames' pictures and the music, as a separate encoder would read them.
bool EncodeFrames(CDemo* demo, const fs::path& frames, const fs::path& out) {
    PlayerOptions o = TheExample().Options(out);
    OfflineSpan span = OfflineSpanOf(demo, o);
    CSpanSound sound;
    std::string error;
    if (!sound.Open(demo, span, &error)) return false;
    VideoSettings settings;
    settings.width = kWidth;
    settings.height = kHeight;
    settings.fps = kFps;
    settings.audioRate = sound.Rate();
    settings.pixels = VideoPixels::kBgra;
    CVideoEncoder encoder;
    if (!encoder.Open(out.string(), settings, &error)) return false;
    for (uint32_t i = 0; i < span.frames; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "frame%06u.png", i);
        std::ifstream in(frames / name, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        GrImage* decoded = nullptr;
        if (!GrImageDecode(bytes.data(), bytes.size(), &decoded, nullptr)) return false;
        GrImagePtr image(decoded);
        if (image->format != GR_ARGB8888) image.reset(GrImageConvert(decoded, GR_ARGB8888));
        if (!image || !encoder.PushFrame(GrImageLevel(image.get(), 0), image->pitch[0])) return false;
        if (sound.Rate()) {
            const std::vector<float>& s = sound.ForFrame(i);
            if (!encoder.PushAudio(s.data(), s.size() / 2)) return false;
        }
    }
    return encoder.Finish(&error);
}

void BM_PngFramesThenEncode(benchmark::State& state) {
    Example& ex = TheExample();
    if (!ex.demo) return state.SkipWithError("the example does not play here");
    for (auto _ : state) {
        fs::remove_all(ex.dir / "frames");
        if (RenderDemoOffline(ex.demo, ex.Options(ex.dir / "frames")) != 0)
            return state.SkipWithError("the frames failed");
        if (!EncodeFrames(ex.demo, ex.dir / "frames", ex.dir / "b.mp4"))
            return state.SkipWithError("the encode failed");
    }
    Report(state);
}

void BM_RenderAlone(benchmark::State& state) {
    Example& ex = TheExample();
    if (!ex.demo) return state.SkipWithError("the example does not play here");
    OfflineSpan span = OfflineSpanOf(ex.demo, ex.Options(ex.dir / "none"));
    for (auto _ : state) {
        ex.demo->SetPaused(false);
        for (uint32_t i = 0; i < span.frames; ++i)
            ex.demo->RunOfflineFrame(float(span.Time(i)), 1.0f / kFps);
        // The device may still be drawing: one read-back waits for it.
        GrImagePtr last(ex.demo->GetDevice()->Screenshot(nullptr));
    }
    Report(state);
}

BENCHMARK(BM_ExportMp4OneStep)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_PngFramesThenEncode)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_RenderAlone)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
