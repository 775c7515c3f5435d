// The engine's interface with only what the application shell uses left open: fake demos
// for the shell's tests derive from this.
#pragma once

#include "demo/IDemo.h"

// Answers each call overridden here with a fixed, inert value and keeps no state, so the setters
// drop their arguments and the getters return the same constants whatever was set before. Loading,
// building and saving report failure, and the lists of effects and resources stay empty. A derived
// fake that needs a value to stick must override both the setter and its getter.
class ShellDemo : public IDemo {
public:
    // The pointer is neither stored nor released, so an effect passed in stays with the caller.
    int32_t AddEffect(IEffect*) override { return -1; }
    IEffect* CreateEffect(const char16_t*) override { return nullptr; }
    const char16_t* GetEffectType(uint32_t, int32_t*) override { return nullptr; }
    int32_t RemoveEffect(IEffect*) override { return -1; }
    bool BuildPackage(const char16_t*) override { return false; }
    uint32_t GetMultisampleCount() override { return 0; }
    float GetAspectRatio() override { return 4.0f / 3.0f; }
    // Writes to neither pointer: a caller must initialise both variables before the call or it
    // reads indeterminate values.
    void GetBaseResolution(uint32_t*, uint32_t*) override {}
    IEffect* GetEffect(uint32_t) override { return nullptr; }
    uint32_t GetEffectCount() override { return 0; }
    SpectrumFunction GetSpectrumFunction() override { return nullptr; }
    // An empty string, not null, so callers can read it as text.
    const char16_t* GetMusicFile() override { return u""; }
    const char16_t* GetName() override { return u""; }
    IResource* GetResource(uint32_t) override { return nullptr; }
    uint32_t GetResourceCount() override { return 0; }
    float GetSpeed() override { return 1; }
    void* GetWindow() override { return nullptr; }
    bool LoadScriptFile(const char16_t*) override { return false; }
    void ReloadResources() override {}
    void AddResource(IResource*) override {}
    IResource* CreateResource(const char16_t*, const char16_t*) override { return nullptr; }
    const char16_t* GetResourceType(uint32_t, const char16_t**) override { return nullptr; }
    void RemoveResource(IResource*) override {}
    bool SaveScript(const char16_t*) override { return false; }
    void SetMultisample(uint32_t) override {}
    void SetAspectRatio(float) override {}
    void SetBaseResolution(uint32_t, uint32_t) override {}
    void ReservedOperation(uint32_t) override {}
    void SetName(const char16_t*) override {}
    void SetSpeed(float) override {}
    void TogglePreview() override {}
    void SetVerticalSync(bool) override {}
};
