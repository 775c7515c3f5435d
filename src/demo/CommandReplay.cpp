#include "demo/CommandReplay.h"

#include <limits>

namespace {
// Main thread only, like the demo that registers it.
float* g_lastPassTime = nullptr;
}  // namespace

void SetCommandReplayTarget(float* lastPassTime) {
    g_lastPassTime = lastPassTime;
}

float* GetCommandReplayTarget() {
    return g_lastPassTime;
}

void MarkCommandReplay() {
    if (g_lastPassTime) *g_lastPassTime = std::numeric_limits<float>::infinity();
}
