// The demo engine as the application shell drives it. The engine (CDemo) implements the full
// interface; the shell needs only these operations.
#pragma once

#include <cstdint>

class IDemo {
public:
    virtual bool IsPaused() = 0;
    virtual float GetTime() = 0;
    virtual bool IsFinished() = 0;
    virtual void WarmUp() = 0;
    // Destroys the demo: effects, resources, music and device.
    virtual void Release() = 0;
    virtual void RunFrame(float stepSeconds) = 0;
    virtual void SetPaused(bool paused) = 0;
    virtual void SetTime(float seconds) = 0;
    // The device's vertical-sync setting of the full-screen and the windowed presentation.
    virtual void SetVerticalSync(bool on) = 0;

protected:
    virtual ~IDemo() = default;
};

// What the device set-up of a new demo receives from the shell.
struct DemoSetup {
    uint32_t antiAliasing = 0;  // 0 none, 1 two samples, 2 four samples
    bool fullScreen = true;
    const char16_t* name = u"";
    const char16_t* packagePath = u"";  // a package, or a script.xml on disk
    uint32_t width = 0;
    uint32_t height = 0;
    float monitorAspect = 4.0f / 3.0f;
    bool headless = false;
};
