#include "runtime/Time.h"

#include <atomic>
#include <chrono>

namespace {
// The clock of the whole process: every tick reading goes through the one source installed.
std::atomic<TickSource> g_tickSource{nullptr};
}

uint32_t GetSystemTick() {
    using namespace std::chrono;
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

uint32_t GetTick() {
    TickSource s = g_tickSource.load(std::memory_order_acquire);
    return s ? s() : GetSystemTick();
}

void SetTickSource(TickSource source) {
    g_tickSource.store(source, std::memory_order_release);
}
