// What the built-in effects need of the graphics device. They draw through the current
// demo's (CDemo::GetEffectDevice), which adapts its Gr::IDevice with GrEffectDevice.h.
#pragma once

#include <cstdint>

#include "gr/Gr.h"

class IEffectDevice {
public:
    // Clears the current render target's colour, depth or stencil; colour 0xAARRGGBB.
    virtual int Clear(Gr::ClearFlags flags, uint32_t argb) = 0;

protected:
    ~IEffectDevice() = default;
};
