// What the built-in effects need of the graphics device. They draw through the current
// demo's (CDemo::GetEffectDevice), which adapts its Gr::IDevice with GrEffectDevice.h.
#pragma once

#include <cstdint>

class IEffectDevice {
public:
    // Clears the current render target: flags 1 colour, 2 depth, 4 stencil; colour 0xAARRGGBB.
    virtual int Clear(uint32_t flags, uint32_t argb) = 0;

protected:
    ~IEffectDevice() = default;
};
