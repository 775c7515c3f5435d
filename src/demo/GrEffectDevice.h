// The effects' device over a graphics device. Header only, so that the demo library needs
// the graphics library only where this is used.
#pragma once

#include "demo/EffectDevice.h"
#include "gr/Gr.h"

class CGrEffectDevice final : public IEffectDevice {
public:
    // Borrows the device; it must outlive this object.
    explicit CGrEffectDevice(Gr::IDevice* device) : device_(device) {}
    int Clear(Gr::ClearFlags flags, uint32_t argb) override { return device_->Clear(flags, argb); }

private:
    Gr::IDevice* device_;
};
