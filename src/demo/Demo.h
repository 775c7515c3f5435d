// The demo engine: one object per played demo. It owns the effects of the timeline, the
// resources and the music, runs the timeline every frame and reads and writes the demo
// script. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "demo/Effect.h"
#include "demo/IDemo.h"
#include "demo/Resource.h"
#include "demo/WideString.h"
#include "fx/PostProcess.h"
#include "gr/Device.h"
#include "gr/Gr.h"
#include "music/Music.h"
#include "runtime/Array.h"

class CCurve;
class CGrEffectDevice;
class IEffectDevice;
class IXmlNode;

// Effect ids and layers index tables: a script asking for id 2147483647 must not make the
// engine allocate until the process dies. Real demos use a few hundred at most.
constexpr int32_t kMaxEffectId = 65535;
constexpr int32_t kMaxLayer = 65535;

// A file the demo reads that was saved (or deleted) while it played.
struct FileChange {
    std::u16string path;  // as the demo names it (GetWatchedFiles)
    bool deleted;
};

class CDemo final : public IDemo {
public:
    // Registers the resource types and becomes the engine's current demo if there is none.
    // Tests and tools choose an output that never touches a sound device.
    explicit CDemo(MusicOutputChoice output = MusicOutputChoice::kAuto);
    CDemo(const CDemo&) = delete;
    CDemo& operator=(const CDemo&) = delete;

    int32_t AddEffect(IEffect* effect) override;
    IEffect* CreateEffect(const char16_t* typeName) override;
    const char16_t* GetEffectType(uint32_t index, int32_t* flags) override;
    int32_t RemoveEffect(IEffect* effect) override;
    bool BuildPackage(const char16_t* path) override;
    uint32_t GetMultisampleCount() override;
    float GetAspectRatio() override { return aspectRatio_; }
    void GetBaseResolution(uint32_t* width, uint32_t* height) override;
    IEffect* GetEffect(uint32_t id) override { return effects_[id]; }
    uint32_t GetEffectCount() override { return static_cast<uint32_t>(effects_.Count()); }
    SpectrumFunction GetSpectrumFunction() override { return CMusic::GetSpectrumFunction(); }
    const char16_t* GetMusicFile() override { return music_.GetMusicFile(); }
    const char16_t* GetName() override { return name_; }
    bool IsPaused() override { return music_.IsPaused(); }
    IResource* GetResource(uint32_t index) override { return resources_[index]; }
    uint32_t GetResourceCount() override { return static_cast<uint32_t>(resources_.Count()); }
    // The first resource whose file name without folders equals fileName, ignoring case.
    IResource* FindResource(const char16_t* fileName) {
        return ::FindResource(resources_, fileName);
    }
    float GetSpeed() override { return music_.GetSpeed(); }
    float GetTime() override { return music_.GetTime(); }
    void* GetWindow() override { return device_ ? device_->GetWindow() : nullptr; }
    bool IsFinished() override;
    bool LoadScriptFile(const char16_t* path) override;
    void WarmUp() override;
    void Release() override;
    void ReloadResources() override;
    void RunFrame(float stepSeconds) override;
    void AddResource(IResource* resource) override;
    IResource* CreateResource(const char16_t* typeName, const char16_t* file) override;
    const char16_t* GetResourceType(uint32_t index, const char16_t** masks) override;
    void RemoveResource(IResource* resource) override;
    bool SaveScript(const char16_t* path) override;
    void SetMultisample(uint32_t count) override;
    void SetAspectRatio(float ratio) override { aspectRatio_ = ratio; }
    void SetBaseResolution(uint32_t width, uint32_t height) override;
    void ReservedOperation(uint32_t) override {}
    void SetName(const char16_t* name) override;
    void SetPaused(bool paused) override { music_.SetPaused(paused); }
    void SetSpeed(float speed) override { music_.SetSpeed(speed); }
    void SetTime(float seconds) override { music_.SetTime(seconds); }
    void TogglePreview() override;
    void SetVerticalSync(bool on) override;

    // Creates the device with the program's factory (headless or with a window), opens the
    // package (or the script.xml on disk) and loads the demo from it. False when there is no
    // device afterwards or the demo cannot be opened; the caller then releases the demo.
    bool SetUpDevice(const DemoSetup& setup, Gr::DeviceFactory createDevice);
    // Takes a device of the caller's making (one reference is handed over) and sets up the
    // post-processing chain on it; the demo then draws through it. Null drops the device.
    void SetDevice(Gr::CDevice* device);
    Gr::CDevice* GetDevice() const { return device_; }
    CPostProcess& Post() { return post_; }
    // The frame's final colour grading, reset to none at the start of every frame.
    void SetFinalTint(float saturation, float contrast, float amount, float r, float g, float b);
    const FinalTint& GetFinalTint() const { return tint_; }
    // One frame of an offline capture: the demo shows exactly `time`, the effects see a step
    // of `step` seconds times the speed, and no smoothing applies.
    void RunOfflineFrame(float time, float step);
    // The picture size of the last frame.
    uint32_t GetPictureWidth() const { return post_.GetWidth(); }
    uint32_t GetPictureHeight() const { return post_.GetHeight(); }
    // Whether the loading screen's camera, bar and model exist.
    bool HasLoadingScreenObjects() const { return loadingModel_ != nullptr; }

    // Reads a whole script document into the demo, replacing what it held. Resource files are
    // taken relative to baseFolder ("" for a document from a package).
    bool LoadScript(const IXmlNode* root, const char16_t* baseFolder);
    // Releases every effect, then every resource, and unloads the music.
    void Clear();
    // The loading screen at a progress from 0 to 1; drawn through the device, so a demo
    // without one shows nothing.
    void ShowLoadingScreen(float progress);

    // The timeline update: advances the clock by frameDelta (unless paused), rebuilds the
    // layer table and runs the commands that fell due.
    void UpdateTimeline(float frameDelta);
    // The same at a given time, without touching the clock.
    void UpdateTimelineAt(float time);
    // The effect drawn on each layer by the last update (entries may be null).
    uint32_t GetLayerCount() const { return static_cast<uint32_t>(layers_.Count()); }
    IEffect* GetLayerEffect(uint32_t layer) const { return layers_[layer]; }
    float GetLastUpdateTime() const { return lastUpdateTime_; }
    const RenderContext& GetFrameContext() const { return frame_; }
    bool GetVerticalSync() const { return verticalSync_; }
    float GetMonitorAspectRatio() const { return monitorAspect_; }
    void SetMonitorAspectRatio(float ratio) { monitorAspect_ = ratio; }
    bool IsPreview() const { return preview_; }
    CMusic& Music() { return music_; }
    // Where the music is looked for after the working folder: the played package's or
    // script's folder, and the package itself ("" for none). Set by the device set-up.
    void SetMusicSource(const char16_t* folder, const char16_t* package);
    // The building of a package stores the music file too (it is left out otherwise).
    void SetPackageMusic(bool on) { packageMusic_ = on; }
    // The device set-up read and loaded the demo script.
    bool IsScriptLoaded() const { return scriptLoaded_; }
    // The end of the last effect on the timeline, in seconds (0 without effects).
    float GetTimelineEnd();

    // Makes the next timeline update run every command from the start of the demo up to the
    // current time again: effects mark it when they receive a command.
    void MarkCommandReplay();
    // The device the built-in effects draw through (borrowed; null: they draw nothing). The
    // demo puts the adapter over its graphics device here while it has one; tests put a
    // recording device in its place.
    void SetEffectDevice(IEffectDevice* device) { currentEffectDevice_ = device; }
    IEffectDevice* GetEffectDevice() const { return currentEffectDevice_; }

    // ---- live reload: between frames, on the main thread ----
    // The script document on disk the demo was loaded from ("" for a package).
    const std::u16string& GetDocumentPath() const { return documentPath_; }
    // Every file the demo reads while it plays: the document, then each resource's files.
    std::vector<std::u16string> GetWatchedFiles();
    // Reloads what the changed files hold, and only that, keeping the time, the pause state
    // and the speed. A reload that fails keeps the previous version and is reported through
    // the reload errors; a deleted file keeps what was loaded from it, with a message.
    void ReloadFiles(const std::vector<FileChange>& changes);
    // Loads the document again, and with it everything, at the same time; a document that
    // does not parse leaves the demo as it was (reported). False then.
    bool ReloadDocument();
    // A new instance of the effect's type takes its id, with the old one's timing, name,
    // parameters, commands and resource slots; the old one is released. The new instance, or
    // null when the id holds no effect. accept, when given, sees the new instance first: when
    // it refuses, the new instance goes and the old one stays (null is returned).
    IEffect* RecreateEffect(uint32_t id, const std::function<bool(IEffect*)>& accept = {});

private:
    ~CDemo() override;

    void ReadEffect(IEffect* effect, const IXmlNode* node, const TArray<CCurve*>& curves);
    // Frame steps from the timeline update on, for a time already taken.
    void DrawFrame(float time);
    // A device exists and can draw a frame now.
    bool IsReady();
    void ReleaseDevice();
    void ReleaseLoadingScreen();
    // Makes the music resource's file the demo's music, from wherever it is found.
    void LoadMusic(const char16_t* file);

    float aspectRatio_ = 4.0f / 3.0f;
    CMusic music_;
    uint32_t baseWidth_ = 1024;
    uint32_t baseHeight_ = 768;
    TArray<IEffect*> effects_{64};
    float lastUpdateTime_ = -1.0f;
    TArray<IEffect*> layers_{64};
    uint32_t multisampleIndex_ = 0;
    RenderContext frame_{0, 0, 0, 0};
    float viewport_[4] = {0, 0, 1, 1};
    TArray<IResource*> resources_{64};
    float monitorAspect_ = 4.0f / 3.0f;
    bool preview_ = false;
    char16_t name_[128] = {};
    bool verticalSync_ = false;
    FinalTint tint_;
    Gr::CDevice* device_ = nullptr;
    uint32_t savedLeft_ = 0, savedTop_ = 0;
    CGrEffectDevice* effectDevice_ = nullptr;
    IEffectDevice* currentEffectDevice_ = nullptr;
    CPostProcess post_;
    Gr::ICamera* loadingCamera_ = nullptr;
    Gr::IGeometry* loadingBar_ = nullptr;
    Gr::IModel* loadingModel_ = nullptr;
    Gr::IMaterial* loadingMaterial_ = nullptr;
    std::u16string musicFolder_;
    std::u16string musicPackage_;
    bool packageMusic_ = false;
    bool scriptLoaded_ = false;
    std::u16string documentPath_;
};

// The engine's current demo: the first one constructed while there was none; null after it
// is destroyed.
CDemo* GetCurrentDemo();

// The frame-time smoothing of the process: short steps become a running average and the
// difference to real time is paid back an eighth per frame; a stall of 0.25 s or more passes
// at once with everything owed.
float SmoothFrameStep(float step);
// Back to the state at process start (average 0.03 s, nothing owed).
void ResetFrameStepSmoothing();

// The letterboxed picture size within a mode of width x height pixels on a monitor of the
// given aspect ratio, for a demo made for demoAspect.
void LetterboxSize(float monitorAspect, float demoAspect, uint32_t width, uint32_t height,
                   uint32_t* pictureWidth, uint32_t* pictureHeight);
