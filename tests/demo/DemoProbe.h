// Test effects and resources that record what the demo does with them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "demo/Demo.h"
#include "demo/Effect.h"
#include "demo/EffectRegistry.h"
#include "demo/Resource.h"
#include "gl/GlDevice.h"
#include "runtime/Heap.h"
#include "runtime/Text.h"

namespace probe {

// Every call the probes receive, in order.
inline std::vector<std::string>& Events() {
    static std::vector<std::string> events;
    return events;
}

// "probe0", "probe1" and "probe2": effects with that many resource slots ("tex" and "mesh",
// of type "image"), which record their commands, renders and release.
class ProbeEffect : public CDemoEffect {
public:
    explicit ProbeEffect(int slots) {
        if (slots > 0) AddResourceSlot(u"tex", u"image");
        if (slots > 1) AddResourceSlot(u"mesh", u"image");
    }
    static CDemoEffect* Create(void* slots) {
        return QM_NEW(ProbeEffect, static_cast<int>(reinterpret_cast<intptr_t>(slots)));
    }
    void ExecuteCommand(float time, const char16_t* value) override {
        commands.push_back({time, ToUtf8(value)});
        Events().push_back("command " + std::to_string(GetId()) + " " + ToUtf8(value));
    }
    void Render(const RenderContext& c) override {
        renders.push_back(c);
        if (onRender) onRender();
    }
    void Release() override {
        Events().push_back("release effect " + std::to_string(GetId()));
        CDemoEffect::Release();
    }
    int SetResource(uint32_t index, IResource* resource) override {
        ++setResourceCalls;
        return CDemoEffect::SetResource(index, resource);
    }

    std::vector<std::pair<float, std::string>> commands;
    std::vector<RenderContext> renders;
    int setResourceCalls = 0;
    std::function<void()> onRender;
};

inline void RegisterProbeEffects() {
    static bool done = false;
    if (done) return;
    done = true;
    RegisterEffect(u"probe0", EFFECT_BUILT_IN, ProbeEffect::Create, reinterpret_cast<void*>(0));
    RegisterEffect(u"probe1", EFFECT_BUILT_IN, ProbeEffect::Create, reinterpret_cast<void*>(1));
    RegisterEffect(u"probe2", EFFECT_BUILT_IN, ProbeEffect::Create, reinterpret_cast<void*>(2));
}

// An image resource that records its reloads and release.
class ProbeResource : public CDemoResource {
public:
    explicit ProbeResource(const char16_t* file) : CDemoResource(file, u"image") {}
    void Reload() override { Events().push_back("reload " + ToUtf8(GetFile())); }
    void Release() override {
        Events().push_back("release resource " + ToUtf8(GetFile()));
        CDemoResource::Release();
    }
};

inline IResource* MakeProbeResource(const char16_t* file) {
    return QM_NEW(ProbeResource, file);
}

inline ProbeEffect* AsProbe(IEffect* e) {
    return dynamic_cast<ProbeEffect*>(e);
}

// A demo on the virtual music output, released at the end of the scope.
struct DemoRef {
    CDemo* demo = QM_NEW(CDemo, MusicOutputChoice::kVirtual);
    DemoRef() {
        RegisterProbeEffects();
        Events().clear();
    }
    ~DemoRef() {
        if (demo) demo->Release();
    }
    CDemo* operator->() const { return demo; }
    // A small headless device: frames only run on a device that can draw.
    bool GiveDevice(uint32_t width = 64, uint32_t height = 48) {
        auto* d = QM_NEW(Gl::CGlDevice, Gr::DEVICE_HEADLESS);
        if (!d->Initialize()) {
            d->Release();
            return false;
        }
        d->SetDisplayValue(Gr::MODE_WINDOWED, Gr::DISPLAY_WIDTH, width);
        d->SetDisplayValue(Gr::MODE_WINDOWED, Gr::DISPLAY_HEIGHT, height);
        d->ApplyDisplaySettings();
        demo->SetDevice(d);
        return true;
    }
};

}  // namespace probe
