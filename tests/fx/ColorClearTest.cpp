// The built-in colour clear, through a recording device.
#include <gtest/gtest.h>

#include <cmath>

#include "FxTestUtil.h"
#include "demo/Curve.h"
#include "demo/Effect.h"
#include "demo/EffectRegistry.h"
#include "demo/FxColorClear.h"
#include "demo/Param.h"
#include "runtime/Heap.h"

namespace {

void SetChannels(IEffect* e, float r, float g, float b) {
    static_cast<CParamFloat*>(e->GetParam(0))->SetValue(r);
    static_cast<CParamFloat*>(e->GetParam(1))->SetValue(g);
    static_cast<CParamFloat*>(e->GetParam(2))->SetValue(b);
}

TEST(ColorClear, ClampsAndRoundsDownEachChannel) {
    struct {
        float r, g, b;
        uint32_t expected;
    } cases[] = {
        {300, -5, 127.9f, 0x00FF007F},
        {0, 0, 0, 0x00000000},
        {255, 255, 255, 0x00FFFFFF},
        {255.9f, 0.99f, 1.0f, 0x00FF0001},
        {NAN, INFINITY, -INFINITY, 0x0000FF00},
        {16, 32, 64, 0x00102040},
    };
    for (const auto& c : cases) {
        CFakeDevice device;
        EffectDeviceScope scope(&device);
        IEffect* e = CreateEffect(u"colorClear");
        SetChannels(e, c.r, c.g, c.b);
        e->Render(RenderContext{1.7777778f, 0, 0.016f, 1});
        ASSERT_EQ(device.calls.size(), 1u);
        EXPECT_EQ(device.calls[0].flags, 1u);  // colour only, the depth is kept
        EXPECT_EQ(device.calls[0].argb, c.expected) << c.r << " " << c.g << " " << c.b;
        e->Release();
    }
}

TEST(ColorClear, CurvesRunOnTheDemoClock) {
    CCurve* ramp = QM_NEW(CCurve);
    ramp->AddRef();
    const float times[] = {0, 10};
    const float values[] = {0, 200};
    ramp->SetKeys(2, times, values);
    ramp->SetInterpolation(CURVE_LINEAR);

    CFakeDevice device;
    EffectDeviceScope scope(&device);
    for (float start : {0.0f, 3.0f, 4.5f}) {
        IEffect* e = CreateEffect(u"colorClear");
        e->SetStart(start);
        static_cast<CParamFloat*>(e->GetParam(1))->SetCurve(ramp);
        // demo time 5: whatever the start, green is 100
        e->Render(RenderContext{1.3333334f, 5 - start, 0.016f, 5});
        e->Release();
    }
    ASSERT_EQ(device.calls.size(), 3u);
    for (const auto& call : device.calls) EXPECT_EQ(call.argb, 0x00006400u);
    ramp->Release();
}

TEST(ColorClear, DrawsOnlyThroughTheCurrentDemo) {
    IEffect* e = CreateEffect(u"colorClear");
    SetChannels(e, 1, 2, 3);
    // No demo at all, then a current demo without a device: nothing to draw on.
    ASSERT_EQ(GetCurrentDemo(), nullptr);
    e->Render(RenderContext{1, 0, 0, 0});
    {
        EffectDeviceScope current(nullptr);
        CFakeDevice other;
        EffectDeviceScope second(&other);
        e->Render(RenderContext{1, 0, 0, 0});
        // A demo that is not the current one lends its device to no effect.
        EXPECT_TRUE(other.calls.empty());
    }
    e->Release();
}

}  // namespace
