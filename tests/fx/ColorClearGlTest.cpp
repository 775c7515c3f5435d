// The colour clear on the OpenGL device, read back from a headless render target.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "FxTestUtil.h"
#include "demo/Effect.h"
#include "demo/EffectRegistry.h"
#include "demo/GrEffectDevice.h"
#include "demo/Param.h"
#include "gl/GlDevice.h"
#include "image/GrImage.h"
#include "runtime/Heap.h"

namespace {

TEST(ColorClearGl, ClearsTheRenderTarget) {
    Gl::CGlDevice* device = QM_NEW(Gl::CGlDevice, Gr::DEVICE_HEADLESS);
    // A machine that cannot open a headless context skips the test instead of failing it. The
    // reason is copied before the release, so the message does not depend on the device still
    // existing.
    if (!device->Initialize()) {
        std::string why = device->GetInitError();
        device->Release();
        GTEST_SKIP() << "no headless OpenGL device: " << why;
    }
    Gr::ITexture* target = device->CreateRenderTarget(GR_ARGB8888, Gr::Size{8, 4}, Gr::TEXTURE_NONE, 0);
    ASSERT_NE(target, nullptr);
    device->SetRenderTargets(1, &target, nullptr);
    // Something else first, with a non-zero alpha, so that the effect's clear shows.
    device->Clear(Gr::CLEAR_COLOR, 0x80123456);

    CGrEffectDevice effectDevice(device);
    EffectDeviceScope scope(&effectDevice);
    IEffect* e = CreateEffect(u"colorClear");
    // 300 is clamped to 255, -5 to 0, and 127.9 is rounded down to 127. The clear colour is
    // therefore 0x00FF007F, and its zero alpha replaces the 0x80 of the clear before.
    static_cast<CParamFloat*>(e->GetParam(0))->SetValue(300);
    static_cast<CParamFloat*>(e->GetParam(1))->SetValue(-5);
    static_cast<CParamFloat*>(e->GetParam(2))->SetValue(127.9f);
    e->Render(RenderContext{2.0f, 0, 0, 0});
    e->Release();

    GrImage* shot = device->Screenshot(target);
    ASSERT_NE(shot, nullptr);
    ASSERT_EQ(shot->format, uint32_t(GR_ARGB8888));
    ASSERT_EQ(shot->width, 8u);
    ASSERT_EQ(shot->height, 4u);
    for (uint32_t y = 0; y < shot->height; ++y) {
        for (uint32_t x = 0; x < shot->width; ++x) {
            // Rows are stepped by the pitch, not by width times 4, because a row may be padded.
            const uint8_t* p = shot->data + y * shot->pitch[0] + x * 4;
            // "ARGB 8888" is stored blue, green, red, alpha.
            EXPECT_EQ(p[2], 255) << "red at " << x << "," << y;
            EXPECT_EQ(p[1], 0) << "green at " << x << "," << y;
            EXPECT_EQ(p[0], 127) << "blue at " << x << "," << y;
            EXPECT_EQ(p[3], 0) << "alpha at " << x << "," << y;
        }
    }
    GrImageFree(shot);
    // The target is unbound before its reference is dropped, so the device is not left drawing
    // into a released texture.
    device->SetRenderTargets(0, nullptr, nullptr);
    target->Release();
    device->Release();
}

}  // namespace
