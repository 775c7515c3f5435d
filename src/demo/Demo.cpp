#include "demo/Demo.h"

#include <cmath>
#include <limits>

#include "demo/CommandReplay.h"
#include "demo/EffectRegistry.h"
#include "demo/Resource.h"
#include "demo/SharedTexture.h"
#include "files/Path.h"
#include "package/Package.h"
#include "runtime/Heap.h"
#include "runtime/Text.h"
#include "xml/Xml.h"

namespace {

CDemo* g_currentDemo = nullptr;

// The frame-time smoothing state, shared by every demo like the clock of the process.
float g_stepAverage = 0.03f;
float g_stepDebt = 0.0f;

float Progress(size_t i, size_t n) {
    return n <= 1 ? 1.0f : static_cast<float>(i) / static_cast<float>(n - 1);
}

}  // namespace

CDemo* GetCurrentDemo() {
    return g_currentDemo;
}

float SmoothFrameStep(float s) {
    if (!(s < 0.25f)) {
        float result = s + g_stepDebt;
        g_stepDebt = 0;
        return result;
    }
    g_stepAverage += (s - g_stepAverage) * 0.125f;
    float result = g_stepAverage + g_stepDebt * 0.125f;
    g_stepDebt = g_stepDebt + s - result;
    return result;
}

void ResetFrameStepSmoothing() {
    g_stepAverage = 0.03f;
    g_stepDebt = 0;
}

void LetterboxSize(float monitorAspect, float demoAspect, uint32_t width, uint32_t height,
                   uint32_t* pictureWidth, uint32_t* pictureHeight) {
    // The picture's width over height in pixels of the mode, assuming the mode's pixels fill
    // the monitor.
    float r = 1.3333334f / monitorAspect * demoAspect;
    float w = static_cast<float>(width);
    float h = static_cast<float>(height);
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
    if (!g_currentDemo) {
        g_currentDemo = this;
        SetCommandReplayTarget(&lastUpdateTime_);
    }
}

CDemo::~CDemo() = default;

void CDemo::Clear() {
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
    Clear();
    if (g_currentDemo == this) {
        g_currentDemo = nullptr;
        SetCommandReplayTarget(nullptr);
        // The next demo constructed registers the types again.
        UnregisterResourceTypes();
    }
    this->~CDemo();
    MemFree(this);
}

// ---- effects ----

int32_t CDemo::AddEffect(IEffect* effect) {
    int32_t id = effect->GetId();
    if (id < 0) return id;
    if (id > kMaxEffectId) {
        LogMessage(LOG_ERROR, "Effect id %u is too large (at most %u)", static_cast<uint32_t>(id),
                   static_cast<uint32_t>(kMaxEffectId));
        return -1;
    }
    size_t need = static_cast<size_t>(id) + 1;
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
    multisampleIndex_ = count == 0 ? 0 : count == 2 ? 1 : 2;
}

void CDemo::GetBaseResolution(uint32_t* width, uint32_t* height) {
    if (width) *width = baseWidth_;
    if (height) *height = baseHeight_;
}

void CDemo::SetBaseResolution(uint32_t width, uint32_t height) {
    baseWidth_ = width;
    baseHeight_ = height;
    ReloadResources();
}

void CDemo::SetName(const char16_t* name) {
    StrCopyN(name_, name ? name : u"", 128);
}

void CDemo::TogglePreview() {
    preview_ = !preview_;
}

// ---- resources ----

void CDemo::AddResource(IResource* resource) {
    resources_.Append(resource);
    resource->OnAdd();
    if (StrCmpW(resource->GetTypeName(), u"mp3") == 0) {
        // Inside a package the music is looked for by its file name in the working folder.
        const char16_t* file = resource->GetFile();
        music_.SetMusicFile(IsPackageOpen() ? ResourceFileName(file) : file);
    }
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
            resource->OnRemove();
            resources_.RemoveAt(i);
            return;
        }
    }
}

void CDemo::ReloadResources() {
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
        for (uint32_t j = 0; j < slots; ++j) e->SetResource(j, e->GetResource(j));
    }
    lastUpdateTime_ = std::numeric_limits<float>::infinity();
}

void CDemo::ShowLoadingScreen(float) {}

// ---- the frame loop ----

bool CDemo::IsFinished() {
    // The replay mark is no time the timeline reached: a command added by an effect while it
    // renders must not end the demo.
    if (std::isinf(lastUpdateTime_)) return false;
    return !(music_.GetLength() > lastUpdateTime_);
}

void CDemo::UpdateTimeline(float frameDelta) {
    music_.AdvanceClock(frameDelta);
    float time = GetTime();
    for (IEffect*& e : layers_) e = nullptr;
    // After a seek backwards, and after the replay mark (plus infinity), every command up to
    // now runs again.
    float base = time < lastUpdateTime_ ? 0.0f : lastUpdateTime_;
    // Indexed, not iterated: a command or a render may add effects and grow the tables.
    for (size_t id = 0; id < effects_.Count(); ++id) {
        IEffect* e = effects_[id];
        if (!e) continue;
        float start = e->GetStart();
        if (start > time || !(start + e->GetLength() > time)) continue;
        int32_t layer = e->GetLayer();
        if (layer >= 0 && layer <= kMaxLayer) {
            size_t need = static_cast<size_t>(layer) + 1;
            if (layers_.Count() < need) layers_.SetCount(need);
            layers_[static_cast<size_t>(layer)] = e;
        }
        uint32_t count = e->GetCommandCount();
        for (uint32_t i = 0; i < count; ++i) {
            float t;
            const char16_t* value;
            e->GetCommand(i, &t, &value);
            float due = start + t;
            if ((base < due && due <= time) || (due == 0 && base == 0)) e->ExecuteCommand(t, value);
        }
    }
    lastUpdateTime_ = time;
}

void CDemo::RunFrame(float stepSeconds) {
    music_.ClearSpectrumComputed();
    float time = GetTime();
    float step = SmoothFrameStep(stepSeconds);
    frame_.aspectRatio = aspectRatio_;
    frame_.frameDelta = IsPaused() ? 0.0f : step * GetSpeed();
    frame_.demoTime = time;
    UpdateTimeline(frame_.frameDelta);

    viewport_[0] = viewport_[1] = 0;
    viewport_[2] = viewport_[3] = 1;
    contrast_ = 1;
    saturation_ = 1;
    tintAmount_ = 0;

    for (size_t layer = 0; layer < layers_.Count(); ++layer) {
        IEffect* e = layers_[layer];
        if (!e) continue;
        frame_.localTime = time - e->GetStart();
        e->Render(frame_);
    }
}

void CDemo::WarmUp() {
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
    if (!root) return false;
    char16_t drive[kMaxPath];
    char16_t dir[kMaxPath];
    PathSplit(path, drive, dir, nullptr, nullptr);
    char16_t folder[2 * kMaxPath];
    size_t n = StrCopyN(folder, drive, kMaxPath);
    StrCopyN(folder + n, dir, kMaxPath);
    return LoadScript(root.get(), folder);
}
