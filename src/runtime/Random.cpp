#include "runtime/Random.h"

namespace {
// The shared random generator, process-wide: the curves, the water, the particles and the
// path deform draw from one sequence that scripts seed. Main thread only, like they are.
constinit uint32_t g_randState = 1;
}  // namespace

void RandSeed(uint32_t seed) {
    g_randState = seed;
}

uint32_t RandNext() {
    g_randState = g_randState * 214013u + 2531011u;
    return (g_randState >> 16) & RAND_DRAW_MAX;
}
