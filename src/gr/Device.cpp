/*
 * Keeps the device state that needs no graphics API, together with pixel rounding, window
 * placement and frame statistics. The display setters store a value and raise a bit in pending_
 * for a change to be applied later. ComputeWindowRect combines the current mode's values with the
 * window's surroundings and writes the outcome back into those values. CStatsHistory stores
 * running totals, so its figures are differences between snapshots.
 */
#include "gr/Device.h"

#include <cmath>
#include <cstring>

#include "runtime/Heap.h"
#include "runtime/Text.h"

namespace Gr {

FrameStats g_frameStats;

int32_t RoundPixel(float v) {
    return static_cast<int32_t>(std::lround(v));
}

// Edges are rounded, not sizes, so neighbouring rectangles share an edge: a width of 101 split at
// 0.5 gives 0 to 51 and 51 to 101. The y axis flips, so y1 becomes the top.
PixelRect ViewportPixels(Size target, const Rect& r) {
    float w = static_cast<float>(target.width), h = static_cast<float>(target.height);
    PixelRect p;
    p.left = RoundPixel(w * r.x0);
    p.top = RoundPixel(h * (1.0f - r.y1));
    p.right = RoundPixel(w * r.x1);
    p.bottom = RoundPixel(h * (1.0f - r.y0));
    return p;
}

// Expects times in rising order, oldest snapshot first. With snapshots at 0, 500 and 1000, adding
// one at 1200 drops only the first; one exactly 1000 ms old stays. The unsigned difference stays
// right when the millisecond counter wraps.
void CStatsHistory::Add(uint32_t timeMs, const FrameStats& s) {
    size_t keep = 0;
    while (keep < snapshots_.Count() && timeMs - snapshots_[keep].time > kWindowMs) ++keep;
    if (keep) {
        for (size_t i = keep; i < snapshots_.Count(); ++i) snapshots_[i - keep] = snapshots_[i];
        snapshots_.Truncate(snapshots_.Count() - keep);
    }
    snapshots_.Append({timeMs, s.drawCalls, s.frames, s.effects, s.passes, s.triangles});
}

// A single snapshot gives 0, since there is nothing to subtract.
uint32_t CStatsHistory::Frames() const {
    if (snapshots_.Empty()) return 0;
    return snapshots_[snapshots_.Count() - 1].frames - snapshots_[0].frames;
}

uint32_t CStatsHistory::LastDrawCalls() const {
    size_t n = snapshots_.Count();
    return n < 2 ? 0 : snapshots_[n - 1].drawCalls - snapshots_[n - 2].drawCalls;
}

uint32_t CStatsHistory::LastTriangles() const {
    size_t n = snapshots_.Count();
    return n < 2 ? 0 : snapshots_[n - 1].triangles - snapshots_[n - 2].triangles;
}

CDevice::CDevice() = default;

CDevice::~CDevice() {
    QM_FREE(title_);
}

void CDevice::Release() {
    if (refCount_-- == 1) HeapDelete(this);
}

uint32_t CDevice::GetDisplayValue(uint32_t mode, uint32_t kind) {
    if (mode >= MODE_COUNT || kind >= DISPLAY_VALUE_COUNT) return 0;
    return displayValues_[mode][kind];
}

bool CDevice::IsDisplayValueSet(uint32_t mode, uint32_t kind) const {
    return mode < MODE_COUNT && kind < DISPLAY_VALUE_COUNT && (displaySet_[mode] >> kind & 1);
}

// Only a change to the current mode raises a pending bit; values for another mode are just stored.
// Writing the value already held raises nothing.
void CDevice::SetDisplayValue(uint32_t mode, uint32_t kind, uint32_t value) {
    if (mode >= MODE_COUNT || kind >= DISPLAY_VALUE_COUNT) return;
    if (displayValues_[mode][kind] == value) return;
    displayValues_[mode][kind] = value;
    displaySet_[mode] |= 1u << kind;
    if (mode != mode_) return;
    if (kind == DISPLAY_LEFT || kind == DISPLAY_TOP) pending_ |= PENDING_POSITION;
    if (kind == DISPLAY_REFRESH || kind == DISPLAY_VSYNC) pending_ |= PENDING_REFRESH;
    if (kind == DISPLAY_WIDTH || kind == DISPLAY_HEIGHT) pending_ |= PENDING_SIZE;
}

void CDevice::SetDisplayMode(uint32_t mode) {
    if (mode >= MODE_COUNT || mode == mode_) return;
    mode_ = mode;
    pending_ |= PENDING_MODE;
}

void CDevice::SetParentWindow(WindowHandle parent) {
    parent_ = parent;
    pending_ |= PENDING_PARENT;
}

void CDevice::SetClipPlanes(uint32_t count, const Plane* planes) {
    clipPlanes_.Clear();
    if (count && planes) clipPlanes_.AppendRun(planes, count);
}

// The old title is freed first, so the argument must not point into it.
void CDevice::StoreTitle(const char16_t* title) {
    QM_FREE(title_);
    title_ = title ? StrDupW(title) : nullptr;
}

// A hidden window starts from 256 by 256 and fullscreen from the desktop size, both at the origin;
// other modes start from the present client rectangle. A set width or height overrides this in
// every mode, a set left or top only in those other modes.
PixelRect CDevice::ComputeWindowRect(const WindowEnvironment& env) {
    uint32_t m = mode_;
    uint32_t* v = displayValues_[m];
    auto set = [&](uint32_t kind) { return IsDisplayValueSet(m, kind); };
    int32_t left = 0, top = 0, width, height;
    if (m == MODE_HIDDEN) {
        width = height = 256;
    } else if (m == MODE_FULLSCREEN) {
        width = static_cast<int32_t>(env.desktop.width);
        height = static_cast<int32_t>(env.desktop.height);
    } else {
        left = env.client.left;
        top = env.client.top;
        width = env.client.Width();
        height = env.client.Height();
        if (set(DISPLAY_LEFT)) left = static_cast<int32_t>(v[DISPLAY_LEFT]);
        if (set(DISPLAY_TOP)) top = static_cast<int32_t>(v[DISPLAY_TOP]);
    }
    if (set(DISPLAY_WIDTH)) width = static_cast<int32_t>(v[DISPLAY_WIDTH]);
    if (set(DISPLAY_HEIGHT)) height = static_cast<int32_t>(v[DISPLAY_HEIGHT]);
    if (m != MODE_FULLSCREEN) {
        // With a work area of 1920 by 1040 and a frame of 8, 31, 8, 8, left is at least 8, top at
        // least 31, and the size at most 1904 by 1001. The size limit does not depend on the
        // position.
        PixelRect margin = env.hasParent ? PixelRect{0, 0, 0, 0} : env.frame;
        const PixelRect& wa = env.workArea;
        if (left < wa.left + margin.left) left = wa.left + margin.left;
        if (top < wa.top + margin.top) top = wa.top + margin.top;
        int32_t maxW = wa.Width() - margin.left - margin.right;
        int32_t maxH = wa.Height() - margin.top - margin.bottom;
        if (width > maxW) width = maxW;
        if (height > maxH) height = maxH;
    }
    // A work area smaller than its margins would otherwise give a negative size.
    if (width < 0) width = 0;
    if (height < 0) height = 0;
    const int32_t result[4] = {left, top, width, height};
    const uint32_t kinds[4] = {DISPLAY_LEFT, DISPLAY_TOP, DISPLAY_WIDTH, DISPLAY_HEIGHT};
    // Writes the fields directly instead of through SetDisplayValue, so storing the result raises
    // no pending change. Values marked here take precedence over the client rectangle in later
    // calls.
    for (int i = 0; i < 4; ++i) {
        uint32_t value = static_cast<uint32_t>(result[i]);
        if (v[kinds[i]] != value) {
            v[kinds[i]] = value;
            displaySet_[m] |= 1u << kinds[i];
        }
    }
    return {left, top, left + width, top + height};
}

}  // namespace Gr
