// How well the music clock keeps real time on the silent output (machines without a sound
// card): a 40 s track plays for 30 s while the music time is compared with the steady clock
// every 50 ms. Reported, in milliseconds: the drift at the end, the largest deviation, and
// the mean and spread of the deviation. Needs sox to make the track.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "music/Music.h"

namespace {

std::string MakeTrack(double seconds) {
    std::string path = (std::filesystem::temp_directory_path() /
                        ("qm_music_bench_" + std::to_string(::getpid()) + ".ogg"))
                           .string();
    std::string cmd = "sox -n -r 44100 -c 2 '" + path + "' synth " + std::to_string(seconds) +
                      " sine 440 vol 0.5 >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0 ? path : std::string();
}

void BM_SilentOutputClockAgainstWallClock(benchmark::State& state) {
    const double seconds = static_cast<double>(state.range(0));
    std::string path = MakeTrack(seconds + 10);
    if (path.empty()) {
        state.SkipWithError("sox is needed to make the track");
        return;
    }
    std::u16string wide(path.begin(), path.end());
    for (auto _ : state) {
        CMusic music(MusicOutputChoice::kSilent);
        music.SetLoop(false);
        music.SetMusicFile(wide.c_str());
        using Clock = std::chrono::steady_clock;
        music.SetPaused(false);
        const Clock::time_point start = Clock::now();
        const float t0 = music.GetTime();
        double worst = 0, sum = 0, sumSq = 0, last = 0;
        int samples = 0;
        for (int k = 1;; ++k) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(50 * k));
            double wall = std::chrono::duration<double>(Clock::now() - start).count();
            double deviation = (music.GetTime() - t0) - wall;
            worst = std::max(worst, std::abs(deviation));
            sum += deviation;
            sumSq += deviation * deviation;
            ++samples;
            last = deviation;
            if (wall >= seconds) break;
        }
        double mean = sum / samples;
        state.counters["drift_end_ms"] = last * 1000;
        state.counters["max_abs_dev_ms"] = worst * 1000;
        state.counters["mean_dev_ms"] = mean * 1000;
        state.counters["sd_dev_ms"] =
            std::sqrt(std::max(0.0, sumSq / samples - mean * mean)) * 1000;
        state.counters["samples"] = samples;
    }
    std::filesystem::remove(path);
}
BENCHMARK(BM_SilentOutputClockAgainstWallClock)
    ->Arg(30)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
