// A headless device with a back buffer of a chosen size, and pixel helpers.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "gl/GlApi.h"
#include "gl/GlDevice.h"
#include "gl/GlTexture.h"
#include "runtime/Heap.h"

inline Gl::CGlDevice* MakeHeadless(uint32_t width, uint32_t height, uint32_t options = 0) {
    Gl::CGlDevice* d = QM_NEW(Gl::CGlDevice, Gr::DEVICE_HEADLESS | options);
    if (!d->Initialize()) {
        ADD_FAILURE() << "no headless device: " << d->GetInitError();
        d->Release();
        return nullptr;
    }
    d->SetStatsOverlay(false);
    d->SetDisplayValue(Gr::MODE_WINDOWED, Gr::DISPLAY_WIDTH, width);
    d->SetDisplayValue(Gr::MODE_WINDOWED, Gr::DISPLAY_HEIGHT, height);
    EXPECT_TRUE(d->ApplyDisplaySettings());
    return d;
}

class HeadlessTest : public ::testing::Test {
protected:
    void Open(uint32_t w, uint32_t h, uint32_t options = 0) {
        device = MakeHeadless(w, h, options);
        ASSERT_NE(device, nullptr);
    }
    void TearDown() override {
        if (device) device->Release();
    }
    Gl::CGlDevice* device = nullptr;
};

// One pixel of an "ARGB 8888" image as 0xAARRGGBB.
inline uint32_t Pixel(const GrImage* image, uint32_t x, uint32_t y) {
    const uint8_t* p = GrImageLevel(image, 0) + size_t(y) * image->pitch[0] + x * 4;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// [v]: v taken to the nearest integer (halves up).
inline int32_t Nearest(float v) {
    return int32_t(std::floor(double(v) + 0.5));
}

// The pixels of a normalised rectangle (y upward) in a W x H target, with the products
// taken in single precision as the rectangle's floats are.
inline Gr::PixelRect ExpectedPixels(uint32_t W, uint32_t H, const Gr::Rect& r) {
    float w = float(W), h = float(H);
    return {Nearest(w * r.x0), Nearest(h * (1.0f - r.y1)), Nearest(w * r.x1),
            Nearest(h * (1.0f - r.y0))};
}

