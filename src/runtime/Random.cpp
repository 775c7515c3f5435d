#include "runtime/Random.h"

namespace {
// Used on the main thread only, like everything that draws from it.
constinit uint32_t g_randState = 1;
}  // namespace

void RandSeed(uint32_t seed) {
    g_randState = seed;
}

uint32_t RandNext() {
    g_randState = g_randState * 214013u + 2531011u;
    return (g_randState >> 16) & RAND_DRAW_MAX;
}
