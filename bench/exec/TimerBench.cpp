// Lateness of a 5 ms timer over 1,000 firings: how far after its due time the timer thread
// calls the procedure (median and 99th percentile, in microseconds).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "exec/Timer.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Probe {
    Clock::time_point due;
    std::vector<double> lateUs;
    std::atomic<bool> finished{false};
    int target = 1000;
};

int32_t Fire(void* user) {
    auto* p = static_cast<Probe*>(user);
    auto now = Clock::now();
    p->lateUs.push_back(std::chrono::duration<double, std::micro>(now - p->due).count());
    if (static_cast<int>(p->lateUs.size()) >= p->target) {
        p->finished = true;
        return -1;
    }
    p->due = now + std::chrono::milliseconds(5);
    return 5;
}

void BM_TimerLateness5ms(benchmark::State& state) {
    for (auto _ : state) {
        Probe p;
        p.lateUs.reserve(p.target);
        // The first firing is due at once.
        p.due = Clock::now();
        AddTimerProc(Fire, &p);
        while (!p.finished) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::sort(p.lateUs.begin(), p.lateUs.end());
        state.counters["median_us"] = p.lateUs[p.lateUs.size() / 2];
        state.counters["p99_us"] = p.lateUs[p.lateUs.size() * 99 / 100];
        state.counters["max_us"] = p.lateUs.back();
    }
    StopTimers();
}
BENCHMARK(BM_TimerLateness5ms)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
