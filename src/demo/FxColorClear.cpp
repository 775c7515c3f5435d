#include "demo/FxColorClear.h"

#include <cmath>

#include "demo/Demo.h"
#include "demo/EffectDevice.h"
#include "demo/Param.h"
#include "runtime/Heap.h"

namespace {

uint32_t ChannelByte(float v) {
    // Curves can produce anything; not-a-number clears to 0 like a negative value.
    if (!(v >= 0)) return 0;
    if (v > 255) return 255;
    return static_cast<uint32_t>(std::floor(v));
}

}  // namespace

CFxColorClear::CFxColorClear() {
    static const char16_t* const kNames[3] = {u"color_r", u"color_g", u"color_b"};
    for (int i = 0; i < 3; ++i) {
        auto* p = static_cast<CParamFloat*>(DeclareParam(PARAM_FLOAT, kNames[i]));
        p->SetRange(0, 255);
        channels_[i] = p;
    }
}

CDemoEffect* CFxColorClear::Create(void*) {
    return QM_NEW(CFxColorClear);
}

uint32_t CFxColorClear::ColorOf(float r, float g, float b) {
    return ChannelByte(r) << 16 | ChannelByte(g) << 8 | ChannelByte(b);
}

void CFxColorClear::Render(const RenderContext& context) {
    // The absolute demo time: a curve gives the same colour wherever the effect starts.
    CValueFloat v[3];
    for (int i = 0; i < 3; ++i) channels_[i]->Evaluate(context.demoTime, &v[i]);
    CDemo* demo = GetCurrentDemo();
    if (IEffectDevice* device = demo ? demo->GetEffectDevice() : nullptr) {
        device->Clear(Gr::CLEAR_COLOR, ColorOf(v[0].value, v[1].value, v[2].value));
    }
}
