// The demo engine's interface, through which the application shell, the script modules and
// tools drive a demo. CDemo (Demo.h) implements it.
#pragma once

#include <cstdint>

class IEffect;
class IResource;

// One band of the music spectrum.
using SpectrumFunction = float (*)(uint32_t band);

// Indices are not range-checked: callers pass only indices below the matching count.
class IDemo {
public:
    // Stores the effect at its id, growing the effect table with empty entries; returns the id.
    virtual int32_t AddEffect(IEffect* effect) = 0;
    // A new instance from the effect registry, not yet in the table. Never null.
    virtual IEffect* CreateEffect(const char16_t* typeName) = 0;
    // The index-th registered effect type and its flags; null past the end.
    virtual const char16_t* GetEffectType(uint32_t index, int32_t* flags) = 0;
    // Empties the effect's table entry without releasing it; returns its id.
    virtual int32_t RemoveEffect(IEffect* effect) = 0;
    // Writes the loaded demo with its resources into a package file.
    virtual bool BuildPackage(const char16_t* path) = 0;
    // 0, 2 or 4.
    virtual uint32_t GetMultisampleCount() = 0;
    virtual float GetAspectRatio() = 0;
    virtual void GetBaseResolution(uint32_t* width, uint32_t* height) = 0;
    // An empty entry gives null.
    virtual IEffect* GetEffect(uint32_t id) = 0;
    // The size of the effect table, empty entries included.
    virtual uint32_t GetEffectCount() = 0;
    virtual SpectrumFunction GetSpectrumFunction() = 0;
    virtual const char16_t* GetMusicFile() = 0;
    virtual const char16_t* GetName() = 0;
    virtual bool IsPaused() = 0;
    virtual IResource* GetResource(uint32_t index) = 0;
    virtual uint32_t GetResourceCount() = 0;
    virtual float GetSpeed() = 0;
    // Seconds: the music position while a stream is loaded, else the demo's clock.
    virtual float GetTime() = 0;
    // The device's window, or null without a device.
    virtual void* GetWindow() = 0;
    // True once the timeline has reached the end of the music (at once without music).
    virtual bool IsFinished() = 0;
    // Parses the file and loads it with the file's folder as the base of resource paths.
    virtual bool LoadScriptFile(const char16_t* path) = 0;
    // One frame and one render of every effect, so that first-use work happens at start-up.
    virtual void WarmUp() = 0;
    // Destroys the demo: effects, resources, music and device.
    virtual void Release() = 0;
    // Reloads every resource and binds every effect's resources again.
    virtual void ReloadResources() = 0;
    virtual void RunFrame(float stepSeconds) = 0;
    // Appends the resource to the list (the demo owns it from here on); "mp3" becomes the music.
    virtual void AddResource(IResource* resource) = 0;
    // From the resource type registry; an unknown type gives a plain resource. Never null.
    virtual IResource* CreateResource(const char16_t* typeName, const char16_t* file) = 0;
    virtual const char16_t* GetResourceType(uint32_t index, const char16_t** masks) = 0;
    // Takes the resource out of the list; the caller owns it afterwards.
    virtual void RemoveResource(IResource* resource) = 0;
    virtual bool SaveScript(const char16_t* path) = 0;
    // 0 none, 2 two samples, anything else four.
    virtual void SetMultisample(uint32_t count) = 0;
    virtual void SetAspectRatio(float ratio) = 0;
    // Stores the resolution, then reloads the resources.
    virtual void SetBaseResolution(uint32_t width, uint32_t height) = 0;
    // Kept for the slot order of the interface; does nothing.
    virtual void ReservedOperation(uint32_t value) = 0;
    // At most 127 characters are kept.
    virtual void SetName(const char16_t* name) = 0;
    virtual void SetPaused(bool paused) = 0;
    virtual void SetSpeed(float speed) = 0;
    // Seeks; negative times give 0.
    virtual void SetTime(float seconds) = 0;
    // Switches a tool's preview between its window and full screen.
    virtual void TogglePreview() = 0;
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
    bool offline = false;  // rendering pictures on the virtual clock, not playing
};
