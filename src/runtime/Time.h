// The millisecond tick: a 32-bit count that wraps, compared by signed difference.
#pragma once

#include <cstdint>

// The system tick (milliseconds of the monotonic clock, wrapping at 2^32).
uint32_t GetSystemTick();

// The current tick: the installed source (the event framework's time, or a test's clock),
// else the system tick.
using TickSource = uint32_t (*)();
uint32_t GetTick();
void SetTickSource(TickSource source);

// True when tick a is before tick b, across the wrap-around.
inline bool TickBefore(uint32_t a, uint32_t b) {
    return static_cast<int32_t>(a - b) < 0;
}
