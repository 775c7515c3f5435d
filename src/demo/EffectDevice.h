// What the built-in effects need of the graphics device. The demo points this at its
// device while it has one; GrEffectDevice.h adapts a Gr::IDevice.
#pragma once

#include <cstdint>

class IEffectDevice {
public:
    // Clears the current render target: flags 1 colour, 2 depth, 4 stencil; colour 0xAARRGGBB.
    virtual int Clear(uint32_t flags, uint32_t argb) = 0;

protected:
    ~IEffectDevice() = default;
};

// Null: effects draw nothing.
void SetEffectDevice(IEffectDevice* device);
IEffectDevice* GetEffectDevice();
