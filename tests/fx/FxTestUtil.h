// Fakes shared by the effect tests, and a demo for the effects to draw through.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "demo/Demo.h"
#include "demo/EffectDevice.h"
#include "demo/IResource.h"
#include "runtime/Heap.h"

// A resource that only has a type name.
class CFakeResource : public IResource {
public:
    explicit CFakeResource(const char16_t* type) : type_(type) {}
    ~CFakeResource() override = default;
    const char16_t* GetFile() override { return u"file"; }
    const char16_t* GetName() override { return u"name"; }
    const char16_t* GetTypeName() override { return type_.c_str(); }
    void Release() override {}
    void SetName(const char16_t*) override {}
    void OnAdd() override {}
    void OnRemove() override {}
    void AddToPackage() override {}
    void Reload() override {}

private:
    std::u16string type_;
};

// Records every clear.
class CFakeDevice : public IEffectDevice {
public:
    struct Call {
        uint32_t flags, argb;
    };
    int Clear(Gr::ClearFlags flags, uint32_t argb) override {
        calls.push_back({flags, argb});
        return 1;
    }
    std::vector<Call> calls;
};

// A demo whose effects draw through d, the current one while it lives (when there was none).
struct EffectDeviceScope {
    explicit EffectDeviceScope(IEffectDevice* d)
        : demo(QM_NEW(CDemo, MusicOutputChoice::kVirtual)) {
        demo->SetEffectDevice(d);
    }
    ~EffectDeviceScope() { demo->Release(); }
    EffectDeviceScope(const EffectDeviceScope&) = delete;
    EffectDeviceScope& operator=(const EffectDeviceScope&) = delete;
    CDemo* demo;
};
