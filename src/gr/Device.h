// What every device keeps whatever the graphics API: capabilities, clip planes, display
// settings per mode and their pending changes, the reset counter, the title and the
// viewport; the window rectangle rules; and the frame statistics.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "gr/Area.h"
#include "gr/Gr.h"
#include "runtime/Array.h"

struct GrImage;

namespace Gr {

// Construction options of a device. DEVICE_NO_INSTANCING leaves capability bit 2 clear, so
// instanced geometry is drawn instance by instance (for comparisons).
enum DeviceOption : uint32_t { DEVICE_HEADLESS = 1, DEVICE_NO_INSTANCING = 2 };

// State bits.
enum : uint32_t { STATE_ACTIVE = 1, STATE_SCENE_OPEN = 2, STATE_LOST = 4 };

// Pending-change bits.
enum : uint32_t {
    PENDING_MODE = 1,
    PENDING_PARENT = 2,
    PENDING_POSITION = 4,
    PENDING_REFRESH = 8,
    PENDING_SIZE = 0x10,
    PENDING_ALL = 0x1f,
};

// A rectangle of whole pixels; right and bottom are exclusive.
struct PixelRect {
    int32_t left, top, right, bottom;
    int32_t Width() const { return right - left; }
    int32_t Height() const { return bottom - top; }
};

// [v]: v taken to the nearest integer, halves away from zero.
int32_t RoundPixel(float v);
// The pixel viewport of a normalised rectangle (y upward) in a target of this size.
PixelRect ViewportPixels(Size target, const Rect& r);
// The scissor rectangle follows the same rounding.
inline PixelRect ScissorPixels(Size target, const Rect& r) {
    return ViewportPixels(target, r);
}

// What the window rectangle depends on besides the mode's values.
struct WindowEnvironment {
    Size desktop;            // the desktop display mode
    PixelRect workArea;      // the desktop minus task bars
    PixelRect frame;         // frame thickness on each side (left, top, right, bottom)
    PixelRect client;        // the window's current client rectangle on the screen
    bool hasParent = false;  // a child window has no frame margins
};

// One frame's counters, process-wide.
struct FrameStats {
    uint32_t drawCalls = 0;
    uint32_t frames = 0;
    uint32_t effects = 0;
    uint32_t passes = 0;
    uint32_t triangles = 0;
    uint64_t frequency = 0;  // counter ticks per second
    bool displayChangeInProgress = false;
};
extern FrameStats g_frameStats;

// The counters of the frames in the last second.
class CStatsHistory {
public:
    static constexpr uint32_t kWindowMs = 1000;
    struct Snapshot {
        uint32_t time;
        uint32_t drawCalls, frames, effects, passes, triangles;
    };
    // Drops the snapshots older than the window, then adds one.
    void Add(uint32_t timeMs, const FrameStats& stats);
    // Frames over the window (newest minus oldest snapshot).
    uint32_t Frames() const;
    // Draw calls and triangles of the last frame (newest minus previous snapshot).
    uint32_t LastDrawCalls() const;
    uint32_t LastTriangles() const;
    size_t Count() const { return snapshots_.Count(); }

private:
    TArray<Snapshot> snapshots_{64};
};

class CDevice : public IDevice {
public:
    CDevice();
    ~CDevice() override;
    CDevice(const CDevice&) = delete;
    CDevice& operator=(const CDevice&) = delete;

    void Release() override;
    void AddRef() override { ++refCount_; }
    uint32_t GetRefCount() override { return refCount_; }

    uint32_t GetCaps() override { return caps_; }
    uint32_t GetDisplayValue(uint32_t mode, uint32_t kind) override;
    uint32_t GetCurrentDisplayValue(uint32_t kind) override { return GetDisplayValue(mode_, kind); }
    uint32_t GetDisplayMode() override { return mode_; }
    uint32_t GetResetCount() override { return resetCount_; }
    void SetClipPlanes(uint32_t count, const Plane* planes) override;
    void SetDisplayValue(uint32_t mode, uint32_t kind, uint32_t value) override;
    void SetDisplayMode(uint32_t mode) override;
    void SetParentWindow(WindowHandle parent) override;

    // What the engine needs of a device beyond the interface's operations.
    // Creates the API context (and the hidden window unless headless) in mode 1, then makes
    // mode 2 current without applying it. Nonzero on success; on failure GetInitError says
    // why.
    virtual int Initialize() = 0;
    virtual const char* GetInitError() const = 0;
    // Begins the frame when none is open; false when the frame cannot begin (nothing may be
    // drawn then). Every drawing operation calls it first.
    virtual bool BeginFrame() = 0;
    // The pixels of a render target (null: the back buffer) as "ARGB 8888", top row first;
    // multisampled targets are resolved first. Null (logged) when there is nothing to read.
    // Free with GrImageFree.
    virtual GrImage* Screenshot(ITexture* target = nullptr) = 0;
    // The texels of a cube texture as RGBA floats, face after face, and its side; false when
    // it is no cube texture with storage.
    virtual bool ReadCubeTexels(ITexture* cube, uint32_t* size, std::vector<float>& texels) = 0;

    // Whether a value kind of a mode was ever set.
    bool IsDisplayValueSet(uint32_t mode, uint32_t kind) const;
    uint32_t GetPendingChanges() const { return pending_; }
    uint32_t GetStateBits() const { return state_; }
    const TArray<Plane>& GetClipPlanes() const { return clipPlanes_; }
    const Rect& GetViewportRect() const { return viewport_; }
    const char16_t* GetTitle() const { return title_; }

    // The program's own on-screen tools draw here, over the finished frame and before it is
    // shown: the hook runs at the end of every frame with the back buffer bound as the whole
    // target, its size given, y running downward in window coordinates. It must leave the
    // API's bindings and fixed-function states as it found them apart from those the device
    // sets up for it, which the device puts back. An empty hook removes it.
    using PostFrameHook = std::function<void(Size backBuffer)>;
    void SetPostFrameHook(PostFrameHook hook) { postFrame_ = std::move(hook); }

    // The window rectangle of the current mode (left, top, right, bottom of the client area,
    // in screen pixels). Writes left, top, width and height back into the mode's values
    // where they differ, marking them set.
    PixelRect ComputeWindowRect(const WindowEnvironment& env);

protected:
    void StoreTitle(const char16_t* title);

    uint32_t refCount_ = 1;
    uint32_t caps_ = 0;
    TArray<Plane> clipPlanes_{16};
    uint32_t state_ = STATE_ACTIVE;
    uint32_t displayValues_[MODE_COUNT][DISPLAY_VALUE_COUNT] = {};
    uint32_t displaySet_[MODE_COUNT] = {};
    uint32_t mode_ = MODE_WINDOWED;
    // The draw items of an area and the camera being rendered, filled while an area renders.
    DrawLists drawLists_;
    uint32_t pending_ = 0;
    uint32_t resetCount_ = 0;
    char16_t* title_ = nullptr;
    Rect viewport_{0, 0, 1, 1};
    WindowHandle parent_ = nullptr;
    PostFrameHook postFrame_;
};

// Makes a device that is not initialised yet; the program chooses which (the engine knows
// devices only through this interface).
using DeviceFactory = CDevice* (*)(uint32_t options);

}  // namespace Gr
