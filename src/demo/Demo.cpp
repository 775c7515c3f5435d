/*
 * Runs a demo: it holds the effects and resources, sets up the device, loads the script and music,
 * and draws the frames. SetUpDevice must succeed before a frame can be drawn. Each frame then
 * updates the timeline, which fills layers_ with the effects active at that time and runs the
 * commands that fell due, and DrawFrame renders those layers in order. lastUpdateTime_ links the
 * updates: commands between it and the new time run, and setting it to infinity makes them all run
 * again. Effects and device objects have to be released before what they depend on.
 */
#include "demo/Demo.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <limits>
#include <vector>

#include "demo/EffectRegistry.h"
#include "demo/GrEffectDevice.h"
#include "demo/Resource.h"
#include "demo/SharedTexture.h"
#include "files/Path.h"
#include "gr/BuiltinShaders.h"
#include "package/Package.h"
#include "platform/SdlWindow.h"
#include "runtime/Heap.h"
#include "runtime/Log.h"
#include "runtime/Text.h"
#include "runtime/Time.h"
#include "xml/Xml.h"

namespace {

// The engine's current demo, process-wide: the script modules, the command replay mark and
// the built-in effects act on it.
CDemo* g_currentDemo = nullptr;

// Runs from 0 for the first item to 1 for the last: item 2 of 5 gives 0.5. A single item counts as
// finished, which also avoids dividing by zero.
float Progress(size_t i, size_t n) {
    return n <= 1 ? 1.0f : static_cast<float>(i) / static_cast<float>(n - 1);
}

// The frame-time smoothing is one state for the process, like its clock: a process plays one
// demo, and a demo made again for it carries on from the frames before.
struct FrameStepSmoothing {
    // The average follows the measured steps; the debt is the time measured but not yet handed
    // out.
    float average = 0.03f;
    float debt = 0.0f;
};
FrameStepSmoothing g_frameStep;

}  // namespace

float SmoothFrameStep(float s) {
    // The steps handed out plus the debt always add up to the steps measured, apart from float
    // rounding, so smoothing delays time but does not lose it.
    FrameStepSmoothing& f = g_frameStep;
    if (!(s < 0.25f)) {
        // A step of a quarter second or more, or one that is NaN, skips the smoothing. The debt is
        // paid in full at once and the average is left alone, so one long stall does not distort
        // the frames after it.
        float result = s + f.debt;
        f.debt = 0;
        return result;
    }
    // From the initial state a step of 0.07 moves the average from 0.03 to 0.035. The result is
    // 0.035 and the other 0.035 becomes debt, an eighth of which is added to the next result.
    f.average += (s - f.average) * 0.125f;
    float result = f.average + f.debt * 0.125f;
    f.debt = f.debt + s - result;
    return result;
}

void ResetFrameStepSmoothing() {
    g_frameStep = FrameStepSmoothing{};
}

CDemo* GetCurrentDemo() {
    return g_currentDemo;
}

void LetterboxSize(float monitorAspect, float demoAspect, uint32_t width, uint32_t height,
                   uint32_t* pictureWidth, uint32_t* pictureHeight) {
    // The picture's width over height in pixels of the mode, assuming the mode's pixels fill
    // the monitor.
    float r = 1.3333334f / monitorAspect * demoAspect;
    float w = static_cast<float>(width);
    float h = static_cast<float>(height);
    // b is the share of the mode's height that a full-width picture needs. For an 800x600 mode, r
    // = 2 gives b = 0.667 and a picture of 800x400; r = 1 gives b = 1.333, so the height is kept
    // and the picture is 600x600.
    float b = w / r / h;
    if (b < 1) {
        *pictureWidth = width;
        *pictureHeight = static_cast<uint32_t>(std::floor(h * b));
    } else {
        *pictureWidth = static_cast<uint32_t>(std::floor(h * r));
        *pictureHeight = height;
    }
}

// ---- construction and destruction ----

CDemo::CDemo(MusicOutputChoice output) : music_(output) {
    RegisterBuiltInResourceTypes();
    // The first demo constructed stays the current one until it is released; a second one
    // alongside it does not replace it.
    if (!g_currentDemo) g_currentDemo = this;
}

CDemo::~CDemo() {
    ReleaseDevice();
}

void CDemo::Clear() {
    // ReleaseDevice is not part of this: the demo keeps its device and can be filled again.
    ClearSharedTextures();
    // Effects go first: none may outlive the resources bound to its slots.
    for (IEffect* e : effects_)
        if (e) e->Release();
    effects_.Clear();
    // The layer table only borrows effects; keep its size, drop the pointers.
    for (IEffect*& e : layers_) e = nullptr;
    for (IResource* r : resources_) r->Release();
    resources_.Clear();
    music_.SetMusicFile(nullptr);
}

void CDemo::Release() {
    // Effects and resources are dropped while the device still exists.
    Clear();
    // The chain and the loading screen hold device objects: they go before the device.
    ReleaseDevice();
    if (g_currentDemo == this) {
        g_currentDemo = nullptr;
        // The next demo constructed registers the types again.
        UnregisterResourceTypes();
    }
    // The destructor is called by hand because the memory goes back through MemFree, so a demo has
    // to be allocated from that same heap. The object is gone after this call.
    this->~CDemo();
    MemFree(this);
}

// ---- effects ----

int32_t CDemo::AddEffect(IEffect* effect) {
    int32_t id = effect->GetId();
    // A negative id is returned as it came and the effect is not stored, so it stays with the
    // caller. A stored effect takes over the caller's reference, which Clear later releases.
    if (id < 0) return id;
    if (id > kMaxEffectId) {
        LogMessage(LOG_ERROR, "Effect id %u is too large (at most %u)", static_cast<uint32_t>(id),
                   static_cast<uint32_t>(kMaxEffectId));
        return -1;
    }
    size_t need = static_cast<size_t>(id) + 1;
    // The id is the index, so gaps can exist between effects; loops over the table have to skip
    // null entries.
    if (effects_.Count() < need) effects_.SetCount(need);
    effects_[static_cast<size_t>(id)] = effect;
    return id;
}

IEffect* CDemo::CreateEffect(const char16_t* typeName) {
    return ::CreateEffect(typeName);
}

const char16_t* CDemo::GetEffectType(uint32_t index, int32_t* flags) {
    return ::GetEffectType(index, flags);
}

int32_t CDemo::RemoveEffect(IEffect* effect) {
    // The effect is taken out of the tables but not released: its reference goes back to the
    // caller.
    int32_t id = effect->GetId();
    if (id >= 0 && static_cast<size_t>(id) < effects_.Count())
        effects_[static_cast<size_t>(id)] = nullptr;
    // The caller may release the effect before the next frame rebuilds the layers.
    for (IEffect*& e : layers_)
        if (e == effect) e = nullptr;
    return id;
}

// ---- settings ----

uint32_t CDemo::GetMultisampleCount() {
    static const uint32_t kCounts[3] = {0, 2, 4};
    return kCounts[multisampleIndex_ < 3 ? multisampleIndex_ : 0];
}

void CDemo::SetMultisample(uint32_t count) {
    // The setting is kept as an index, the reverse of the table in GetMultisampleCount. Any count
    // other than 0 and 2 selects 4.
    multisampleIndex_ = count == 0 ? 0 : count == 2 ? 1 : 2;
    if (device_) {
        // The post-processing was initialised with the old index, so it is torn down and built
        // again.
        post_.Release();
        post_.Initialize(device_, multisampleIndex_);
    }
}

void CDemo::SetVerticalSync(bool on) {
    verticalSync_ = on;
    if (device_) {
        // Set for both modes, so the choice survives a switch between window and full screen.
        device_->SetDisplayValue(Gr::MODE_FULLSCREEN, Gr::DISPLAY_VSYNC, on ? 1 : 0);
        device_->SetDisplayValue(Gr::MODE_WINDOWED, Gr::DISPLAY_VSYNC, on ? 1 : 0);
    }
}

void CDemo::GetBaseResolution(uint32_t* width, uint32_t* height) {
    if (width) *width = baseWidth_;
    if (height) *height = baseHeight_;
}

void CDemo::SetBaseResolution(uint32_t width, uint32_t height) {
    baseWidth_ = width;
    baseHeight_ = height;
    // Reloading also rebinds the effects' resources and marks the commands for replay.
    ReloadResources();
}

void CDemo::SetName(const char16_t* name) {
    StrCopyN(name_, name ? name : u"", 128);
}

void CDemo::TogglePreview() {
    if (!device_) {
        // Without a device only the flag changes; there is no window whose place would need
        // saving.
        preview_ = !preview_;
        return;
    }
    if (!preview_) {
        // The window's place is stored before the mode changes, because the way back below
        // restores it from these two fields.
        savedLeft_ = device_->GetDisplayValue(Gr::MODE_WINDOWED, Gr::DISPLAY_LEFT);
        savedTop_ = device_->GetDisplayValue(Gr::MODE_WINDOWED, Gr::DISPLAY_TOP);
        device_->SetParentWindow(nullptr);
        device_->SetDisplayValue(Gr::MODE_FULLSCREEN, Gr::DISPLAY_WIDTH, 1024);
        device_->SetDisplayValue(Gr::MODE_FULLSCREEN, Gr::DISPLAY_HEIGHT, 768);
        device_->SetDisplayMode(Gr::MODE_FULLSCREEN);
        preview_ = true;
    } else {
        preview_ = false;
        device_->SetDisplayMode(Gr::MODE_WINDOWED);
        // This platform has no preview parent window: the window stays on its own.
        device_->SetParentWindow(nullptr);
        device_->SetDisplayValue(Gr::MODE_WINDOWED, Gr::DISPLAY_LEFT, savedLeft_);
        device_->SetDisplayValue(Gr::MODE_WINDOWED, Gr::DISPLAY_TOP, savedTop_);
    }
}

// ---- resources ----

void CDemo::AddResource(IResource* resource) {
    resources_.Append(resource);
    // The resource is already in the table when OnAdd runs, so the callback can find it there.
    resource->OnAdd();
    if (StrCmpW(resource->GetTypeName(), u"mp3") == 0) LoadMusic(resource->GetFile());
}

void CDemo::SetMusicSource(const char16_t* folder, const char16_t* package) {
    musicFolder_ = folder ? folder : u"";
    musicPackage_ = package ? package : u"";
}

namespace {

bool IsMusicOnDisk(const std::u16string& path) {
    struct stat st;
    // Only a regular file counts, so a folder of the same name does not stop the search.
    return ::stat(ToOsPath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

void CDemo::LoadMusic(const char16_t* file) {
    // Inside a package the music is looked for by its file name in the working folder. Demo
    // makers keep it beside the package (or the script) and start the player from anywhere,
    // so that folder comes next, then the package itself when it was packed with it.
    const char16_t* name = ResourceFileName(file);
    const char16_t* first = IsPackageOpen() ? name : file;
    std::vector<std::u16string> places;
    auto consider = [&](const std::u16string& path) {
        // Places are compared by their resolved paths, so two spellings of one file are tried and
        // reported once. The first place considered always ends up at index 0, which the choice of
        // path below relies on.
        std::u16string full = CMusic::ResolveMusicPath(path.c_str());
        for (const std::u16string& p : places)
            if (p == full) return;
        places.push_back(full);
    };
    consider(first);
    if (!musicFolder_.empty())
        consider(musicFolder_ + (IsPathSep(musicFolder_.back()) ? u"" : u"/") + name);
    consider(name);
    size_t found = 0;
    while (found < places.size() && !IsMusicOnDisk(places[found])) ++found;
    std::vector<uint8_t> bytes;
    if (found < places.size()) {
        // The first place keeps the form it is asked for in, so asking again does nothing.
        music_.SetMusicFile(found == 0 ? first : places[found].c_str());
    } else if (IsPackageOpen() && ReadPackageFile(name, bytes)) {
        music_.SetMusicData(name, bytes, musicPackage_.c_str());
    } else {
        // Nothing was found, but the first place is still handed to the player, so it remains the
        // music file asked for. Only if that gives no stream is the list of places reported.
        music_.SetMusicFile(first);
        if (music_.HasStream()) return;
        std::u16string where;
        for (size_t i = 0; i < places.size(); ++i) {
            // Three places without a package read as 'a', 'b' and 'c'. With a package open the
            // commas continue, because the package itself is added last with its own "and".
            if (i) where += i + 1 == places.size() && !IsPackageOpen() ? u" and " : u", ";
            where += u"'" + places[i] + u"'";
        }
        if (IsPackageOpen()) where += u" and in the package '" + musicPackage_ + u"'";
        LogMessage(LOG_ERROR,
                   "The music was looked for as %S; without it the demo plays on the clock to "
                   "the end of its last effect",
                   where.c_str());
    }
}

float CDemo::GetTimelineEnd() {
    // The latest end counts, not that of the highest id: effects running 0 to 30 and 5 to 25 give
    // 30. Without effects the result is 0.
    float end = 0;
    for (IEffect* e : effects_)
        if (e && e->GetStart() + e->GetLength() > end) end = e->GetStart() + e->GetLength();
    return end;
}

IResource* CDemo::CreateResource(const char16_t* typeName, const char16_t* file) {
    return ::CreateResource(typeName, file);
}

const char16_t* CDemo::GetResourceType(uint32_t index, const char16_t** masks) {
    return ::GetResourceType(index, masks);
}

void CDemo::RemoveResource(IResource* resource) {
    for (size_t i = 0; i < resources_.Count(); ++i) {
        if (resources_[i] == resource) {
            // OnRemove runs while the resource is still in the table, mirroring AddResource. No
            // reference is released here, so the caller has it back.
            resource->OnRemove();
            resources_.RemoveAt(i);
            return;
        }
    }
}

void CDemo::ReloadResources() {
    // Shared textures are dropped first, so the reloads below cannot pick up old ones from there.
    ClearSharedTextures();
    size_t n = resources_.Count();
    for (size_t i = 0; i < n; ++i) {
        resources_[i]->Reload();
        ShowLoadingScreen(Progress(i, n));
    }
    // Every effect sees its bindings again, now with the reloaded data.
    for (IEffect* e : effects_) {
        if (!e) continue;
        uint32_t slots = e->GetResourceCount();
        // Setting a slot to the resource it already holds changes no binding; it gives the effect
        // the chance to take up the new data.
        for (uint32_t j = 0; j < slots; ++j) e->SetResource(j, e->GetResource(j));
    }
    // Makes the next update run the due commands from the start again.
    lastUpdateTime_ = std::numeric_limits<float>::infinity();
}

void CDemo::ShowLoadingScreen(float progress) {
    if (!device_) return;
    // Built on first use and kept for later calls. If either object exists no second attempt is
    // made, and the drawing below checks for each part it needs.
    if (!loadingCamera_ && !loadingMaterial_) {
        // The size includes the terminating zero.
        loadingMaterial_ = device_->CreateMaterial(std::strlen(Gr::kVertexColorEffect) + 1, Gr::kVertexColorEffect);
        if (Gr::IArea* area = device_->CreateArea()) {
            loadingCamera_ = device_->CreateCamera(area);
            // From here on the area is reached through the camera.
            area->Release();
        }
        if (loadingCamera_) {
            // The view is right-handed: from z = 2 looking down -z, x runs to the right and y
            // upward, and the bar at z = 1 lies one unit in front, across the unit square.
            const float eye[3] = {0, 0, 2}, target[3] = {0, 0, 1}, up[3] = {0, 1, 0};
            loadingCamera_->SetOrthographic(eye, target, up, 0, 0, 1, 1, 0.1f, 10);
            static const Gr::VertexElement kFormat[] = {{Gr::VERTEX_FLOAT3, Gr::USAGE_POSITION},
                                                        {Gr::VERTEX_COLOR, Gr::USAGE_COLOR},
                                                        {Gr::VERTEX_END, 0}};
            loadingBar_ = device_->CreateGeometry(kFormat, 0, Gr::GEOMETRY_DYNAMIC);
            if (loadingBar_) {
                // The indices never change, so they are written once; only the vertices are
                // rewritten on each call.
                if (auto* idx = static_cast<uint16_t*>(loadingBar_->LockIndices(3))) {
                    idx[0] = 0;
                    idx[1] = 1;
                    idx[2] = 2;
                    loadingBar_->UnlockIndices();
                }
                loadingModel_ = device_->CreateModel(1, &loadingBar_, &loadingMaterial_, nullptr, 0);
                if (loadingModel_ && loadingCamera_->GetArea())
                    loadingCamera_->GetArea()->AddModel(loadingModel_);
            }
        }
    }
    if (loadingBar_) {
        struct Vertex {
            float x, y, z;
            uint32_t argb;
        };
        // Opaque red with a little blue (bytes b 59, g 0, r 255, a 255).
        const uint32_t kBarColour = 0xFFFF003Bu;
        // Leaves a margin of 0.025 on both sides: the right end moves from 0.025 at progress 0 to
        // 0.975 at progress 1.
        float right = 0.025f + 0.95f * progress;
        if (auto* v = static_cast<Vertex*>(loadingBar_->LockVertices(3))) {
            v[0] = {0.025f, 0.5f, 1.0f, kBarColour};
            v[1] = {right, 0.5f, 1.0f, kBarColour};
            v[2] = {right, 0.5f, 1.0f, kBarColour};
            loadingBar_->UnlockVertices();
        }
    }
    if (post_.GetCurrentTarget() != POST_SURFACE_BACK_BUFFER) post_.SetTarget(POST_SURFACE_BACK_BUFFER);
    else device_->SetRenderTargets(0, nullptr, nullptr);
    device_->SetViewport({0, 0, 1, 1});
    device_->Clear(Gr::CLEAR_COLOR | Gr::CLEAR_DEPTH, 0);
    if (loadingCamera_ && loadingModel_) device_->RenderArea(loadingCamera_);
    float w = float(device_->GetCurrentDisplayValue(Gr::DISPLAY_WIDTH));
    float h = float(device_->GetCurrentDisplayValue(Gr::DISPLAY_HEIGHT));
    // Text positions are fractions of the display, so the offset of 12 by 24 pixels is divided by
    // its size. The check keeps a display without a size from dividing by zero.
    if (w > 0 && h > 0) device_->DrawText(12 / w, 24 / h, 0xFFFFFFFFu, u"Loading...");
    // Every call shows a complete frame of its own, which is why loops can call it between two
    // resources.
    device_->EndFrame();
}

void CDemo::ReleaseLoadingScreen() {
    if (loadingModel_) {
        // The model leaves the area before its reference is dropped, since the area was given the
        // model as well.
        loadingModel_->RemoveFromArea();
        loadingModel_->Release();
    }
    if (loadingBar_) loadingBar_->Release();
    if (loadingCamera_) loadingCamera_->Release();
    if (loadingMaterial_) loadingMaterial_->Release();
    // Cleared pointers make a second release harmless and let ShowLoadingScreen build everything
    // again for another device.
    loadingModel_ = nullptr;
    loadingBar_ = nullptr;
    loadingCamera_ = nullptr;
    loadingMaterial_ = nullptr;
}

// ---- the device ----

void CDemo::SetDevice(Gr::CDevice* device) {
    // The previous device and all that was made from it go first. The new device's reference is
    // taken over, not added to, and ReleaseDevice gives it back.
    ReleaseDevice();
    if (!device) return;
    device_ = device;
    effectDevice_ = QM_NEW(CGrEffectDevice, device);
    SetEffectDevice(effectDevice_);
    post_.Initialize(device_, multisampleIndex_);
    device_->SetStatsOverlay(false);
}

void CDemo::ReleaseDevice() {
    ReleaseLoadingScreen();
    post_.Release();
    if (effectDevice_) {
        // The effect device is a global setting, so it is reset only if it is still the one this
        // demo installed.
        if (GetEffectDevice() == effectDevice_) SetEffectDevice(nullptr);
        HeapDelete(effectDevice_);
        effectDevice_ = nullptr;
    }
    // The device goes last, after everything that was created from it.
    if (device_) device_->Release();
    device_ = nullptr;
}

namespace {

bool EndsWithXml(const char16_t* path) {
    size_t n = StrLenW(path);
    // The length check comes first because the comparison starts four characters before the end.
    return n >= 4 && StrCmpNI(path + n - 4, u".xml", 4) == 0;
}

void ShowShaderModelMessage(bool withDisplay) {
    static const char kText[] = "Sorry you need a graphics card capable of 2.0 shaders.";
    std::fprintf(stderr, "%s\n", kText);
    if (withDisplay) ShowErrorMessageBox(":(", kText);
}

}  // namespace

bool CDemo::SetUpDevice(const DemoSetup& setup, Gr::DeviceFactory createDevice) {
    // The result only tells whether a device is in place. A script that fails to load still
    // returns true, with scriptLoaded_ false, so callers have to look at both.
    monitorAspect_ = setup.monitorAspect;
    multisampleIndex_ = setup.antiAliasing > 2 ? 2 : setup.antiAliasing;
    // A played demo does not loop its music.
    music_.SetLoop(false);

    // Start-up is part of a demo maker's edit loop: where its time goes is said at info level.
    uint32_t started = GetSystemTick();
    Gr::CDevice* device = createDevice(setup.headless ? uint32_t(Gr::DEVICE_HEADLESS) : 0u);
    device->SetTitle(setup.name ? setup.name : u"");
    if (!device->Initialize()) {
        LogMessage(LOG_ERROR, "No graphics device: %s", device->GetInitError());
        device->Release();
        return false;
    }
    // A level the device lacks falls back to no antialiasing, not to the next lower level: index 2
    // without its capability becomes 0, even where level 1 would work.
    uint32_t caps = device->GetCaps();
    if ((multisampleIndex_ == 1 && !(caps & Gr::CAPS_ANTIALIAS_1)) ||
        (multisampleIndex_ == 2 && !(caps & Gr::CAPS_ANTIALIAS_2)))
        multisampleIndex_ = 0;

    const char16_t* path = setup.packagePath ? setup.packagePath : u"";
    // A path ending in .xml is a script lying open on disk; anything else has to open as a
    // package.
    bool loose = EndsWithXml(path);
    if (!loose && !OpenPackage(path)) {
        device->Release();
        return false;
    }
    // Both modes get the same size, so switching between them later keeps the resolution.
    for (uint32_t mode : {Gr::MODE_FULLSCREEN, Gr::MODE_WINDOWED}) {
        device->SetDisplayValue(mode, Gr::DISPLAY_WIDTH, setup.width);
        device->SetDisplayValue(mode, Gr::DISPLAY_HEIGHT, setup.height);
        device->SetDisplayValue(mode, Gr::DISPLAY_USER1, 0);
    }
    device->SetDisplayMode(setup.fullScreen ? Gr::MODE_FULLSCREEN : Gr::MODE_WINDOWED);
    if (!device->ApplyDisplaySettings() || !device->BeginFrame()) {
        LogMessage(LOG_ERROR, "The graphics device cannot show %ux%u", setup.width, setup.height);
        // The failed cases release the device and fall through instead of returning, so the
        // package is still closed below. device_ then stays null, which skips the loading and
        // makes the result false.
        device->Release();
    } else if (!(caps & Gr::CAPS_SHADER_MODEL_2)) {
        device->Release();
        ShowShaderModelMessage(!setup.headless);
    } else {
        // Only a device that passed every check is handed over; from here the demo owns it.
        SetDevice(device);
    }

    uint32_t deviceReady = GetSystemTick();
    if (device_) {
        LogMessage(LOG_INFO, "Start-up: the graphics device took %u ms", deviceReady - started);
        char16_t drive[kMaxPath], dir[kMaxPath];
        PathSplit(path, drive, dir, nullptr, nullptr);
        std::u16string folder = std::u16string(drive) + dir;
        // Must precede loading the script: adding an mp3 resource calls LoadMusic, which reads
        // this folder. A bare file name has no folder part, so the current folder stands in.
        SetMusicSource(folder.empty() ? u"." : folder.c_str(), loose ? u"" : path);
        if (loose) {
            scriptLoaded_ = LoadScriptFile(path);
            if (!scriptLoaded_) LogMessage(LOG_ERROR, "Cannot load the demo script %S", path);
        } else {
            std::vector<uint8_t> script;
            if (!ReadPackageFile(u"script.xml", script)) {
                LogMessage(LOG_ERROR, "The package %S holds no readable script.xml", path);
            } else {
                std::u16string name = std::u16string(path) + u":script.xml";
                XmlNodePtr root(ParseXmlNamed(script.data(), script.size(), name.c_str()));
                // The folder is empty because the script comes from the package, which has to stay
                // open while its resources load.
                scriptLoaded_ = root && LoadScript(root.get(), u"");
                if (!scriptLoaded_)
                    LogMessage(LOG_ERROR, "Cannot load the demo script script.xml of %S", path);
            }
        }
    }
    // After this IsPackageOpen no longer leads LoadMusic to the package, so closing waits until
    // the script has loaded.
    if (!loose) ClosePackage();
    if (device_)
        LogMessage(LOG_INFO, "Start-up: the demo's files took %u ms (%u resources, %u effects)",
                   GetSystemTick() - deviceReady, uint32_t(resources_.Count()), uint32_t(effects_.Count()));
    return device_ != nullptr;
}

void CDemo::SetFinalTint(float saturation, float contrast, float amount, float r, float g, float b) {
    // DrawFrame resets saturation, contrast and amount before it renders the layers, so an effect
    // has to set the tint again in every frame in which it wants one.
    tint_.saturation = saturation;
    tint_.contrast = contrast;
    tint_.amount = amount;
    tint_.r = r;
    tint_.g = g;
    tint_.b = b;
}

// ---- the frame loop ----

void CDemo::MarkCommandReplay() {
    // Every finite time is below infinity, so the next update takes its seek-backwards path and
    // starts from 0.
    lastUpdateTime_ = std::numeric_limits<float>::infinity();
}

bool CDemo::IsFinished() {
    // The replay mark is no time the timeline reached: a command added by an effect while it
    // renders must not end the demo.
    if (std::isinf(lastUpdateTime_)) return false;
    // A timeline standing exactly at the music's length counts as finished.
    return !(music_.GetLength() > lastUpdateTime_);
}

void CDemo::UpdateTimeline(float frameDelta) {
    music_.AdvanceClock(frameDelta);
    UpdateTimelineAt(GetTime());
}

void CDemo::UpdateTimelineAt(float time) {
    // The layers are chosen anew at every update, so an effect that has ended simply no longer
    // appears.
    for (IEffect*& e : layers_) e = nullptr;
    // After a seek backwards, and after the replay mark (plus infinity), every command up to
    // now runs again.
    float base = time < lastUpdateTime_ ? 0.0f : lastUpdateTime_;
    // Indexed, not iterated: a command or a render may add effects and grow the tables.
    for (size_t id = 0; id < effects_.Count(); ++id) {
        IEffect* e = effects_[id];
        if (!e) continue;
        float start = e->GetStart();
        // An effect is active from its start up to but not including its end: start 2 and length 3
        // cover 2 to just under 5. The commands of an inactive effect are skipped, in a replay
        // too.
        if (start > time || !(start + e->GetLength() > time)) continue;
        int32_t layer = e->GetLayer();
        if (layer >= 0 && layer <= kMaxLayer) {
            size_t need = static_cast<size_t>(layer) + 1;
            if (layers_.Count() < need) layers_.SetCount(need);
            // When two active effects share a layer, the one with the higher id is drawn, but the
            // commands of both run.
            layers_[static_cast<size_t>(layer)] = e;
        }
        uint32_t count = e->GetCommandCount();
        for (uint32_t i = 0; i < count; ++i) {
            float t;
            const char16_t* value;
            e->GetCommand(i, &t, &value);
            float due = start + t;
            // The interval excludes its lower end, so a command does not run twice at a boundary:
            // between 2.0 and 2.1 one due at 2.05 runs, while one due at 2.0 belonged to the
            // update before. A command due at 0 would never lie above a base of 0, hence the
            // second condition.
            if ((base < due && due <= time) || (due == 0 && base == 0)) e->ExecuteCommand(t, value);
        }
    }
    lastUpdateTime_ = time;
}

bool CDemo::IsReady() {
    if (!device_) return false;
    // More than a query: a true result means that a frame has been begun, which DrawFrame finishes
    // with EndFrame.
    return device_->BeginFrame();
}

void CDemo::RunFrame(float stepSeconds) {
    if (!IsReady()) return;
    // The preview ends when the window is restored from its minimised state or when the device is
    // found in windowed mode.
    if (preview_) {
        // No preview parent window exists on this platform, so there are no preview keys.
        if (RestoreMinimizedWindow(device_->GetWindow())) {
            TogglePreview();
        } else if (device_->GetDisplayMode() == Gr::MODE_WINDOWED) {
            TogglePreview();
        }
    }
    music_.ClearSpectrumComputed();
    // Read before UpdateTimeline advances the clock: the picture is drawn for this time, while the
    // layers are picked for the time after the step.
    float time = GetTime();
    // Smoothed even while paused, so the average goes on following the real frame times.
    float step = SmoothFrameStep(stepSeconds);
    frame_.aspectRatio = aspectRatio_;
    frame_.frameDelta = IsPaused() ? 0.0f : step * GetSpeed();
    frame_.demoTime = time;
    UpdateTimeline(frame_.frameDelta);
    DrawFrame(time);
}

void CDemo::RunOfflineFrame(float time, float step) {
    if (!IsReady()) return;
    music_.ClearSpectrumComputed();
    // The music stands where the picture is, so the spectrum is that of this moment.
    music_.SetTime(time);
    frame_.aspectRatio = aspectRatio_;
    // The step is used as given, without smoothing, because the caller sets the pace here and not
    // the clock.
    frame_.frameDelta = IsPaused() ? 0.0f : step * GetSpeed();
    frame_.demoTime = time;
    // Goes straight to the given time; UpdateTimeline would advance the music clock as well.
    UpdateTimelineAt(time);
    DrawFrame(time);
}

void CDemo::DrawFrame(float time) {
    if (post_.GetCurrentTarget() != POST_SURFACE_BACK_BUFFER) post_.SetTarget(POST_SURFACE_BACK_BUFFER);
    device_->SetViewport({0, 0, 1, 1});
    // Clears the whole back buffer, so the area around a letterboxed picture is cleared too. The
    // second clear below follows the switch to the picture's own target and viewport.
    device_->Clear(Gr::CLEAR_COLOR | Gr::CLEAR_DEPTH, 0);
    uint32_t pw, ph;
    LetterboxSize(monitorAspect_, aspectRatio_, device_->GetCurrentDisplayValue(Gr::DISPLAY_WIDTH),
                  device_->GetCurrentDisplayValue(Gr::DISPLAY_HEIGHT), &pw, &ph);
    viewport_[0] = viewport_[1] = 0;
    viewport_[2] = viewport_[3] = 1;
    // Each frame starts from a neutral tint. The colour needs no reset while the amount is 0.
    tint_.contrast = 1;
    tint_.saturation = 1;
    tint_.amount = 0;
    // When the surfaces cannot be set up the frame is still drawn, directly and without the final
    // pass.
    bool surfaces = post_.SetUpFrame(pw, ph);
    if (surfaces) post_.BeginFrame();
    device_->SetViewport({viewport_[0], viewport_[1], viewport_[0] + viewport_[2], viewport_[1] + viewport_[3]});
    device_->Clear(Gr::CLEAR_COLOR | Gr::CLEAR_DEPTH, 0);

    // Ascending order draws higher layers over lower ones. The count is read again on each pass,
    // since a render may change the table.
    for (size_t layer = 0; layer < layers_.Count(); ++layer) {
        IEffect* e = layers_[layer];
        if (!e) continue;
        frame_.localTime = time - e->GetStart();
        e->Render(frame_);
    }

    if (surfaces) post_.FinalPass(tint_);
    // The frame has to end on the back buffer, whichever target an effect or the final pass left
    // set.
    if (post_.GetCurrentTarget() != POST_SURFACE_BACK_BUFFER) post_.SetTarget(POST_SURFACE_BACK_BUFFER);
    device_->EndFrame();
}

void CDemo::WarmUp() {
    // An ordinary frame comes first and fills frame_, which the renders below reuse. They cover
    // every effect in the table, including those the timeline has not reached, each at its own
    // time 0.
    RunFrame(0);
    for (size_t id = 0; id < effects_.Count(); ++id) {
        IEffect* e = effects_[id];
        if (!e) continue;
        frame_.localTime = 0;
        e->Render(frame_);
    }
}

// ---- files ----

bool CDemo::LoadScriptFile(const char16_t* path) {
    XmlNodePtr root(ParseXmlFile(path));
    // A file that cannot be parsed leaves documentPath_ as it was.
    if (!root) return false;
    documentPath_ = path;
    char16_t drive[kMaxPath];
    char16_t dir[kMaxPath];
    PathSplit(path, drive, dir, nullptr, nullptr);
    // Drive and directory are each limited to kMaxPath, so twice that holds both. The first copy
    // returns its length, which is where the directory is appended.
    char16_t folder[2 * kMaxPath];
    size_t n = StrCopyN(folder, drive, kMaxPath);
    StrCopyN(folder + n, dir, kMaxPath);
    return LoadScript(root.get(), folder);
}
