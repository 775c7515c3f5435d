// The process's one random generator, shared by the script math functions, the curves'
// random table and the scene nodes. It is a fixed linear congruential generator rather than
// the C library's rand, so that a seeded demo draws the same numbers on every platform.
#pragma once

#include <cstdint>

// Draw results lie in 0 to RAND_DRAW_MAX.
constexpr uint32_t RAND_DRAW_MAX = 32767;

// Sets the state; the state is 1 when the process starts.
void RandSeed(uint32_t seed);
// Advances the state and returns its bits 16 to 30.
uint32_t RandNext();
