// The built-in effect "colorClear": fills the colour buffer with the colour of its three
// parameters "color_r", "color_g" and "color_b" (0 to 255), evaluated at the demo time.
#pragma once

#include <cstdint>

#include "demo/Effect.h"

class CParam;

class CFxColorClear : public CDemoEffect {
public:
    CFxColorClear();
    // The registry's factory.
    static CDemoEffect* Create(void* userData);

    void Render(const RenderContext& context) override;

    // The colour 0x00RRGGBB of three channel values: each clamped to 0..255 and rounded down.
    static uint32_t ColorOf(float r, float g, float b);

private:
    CParam* channels_[3];
};
