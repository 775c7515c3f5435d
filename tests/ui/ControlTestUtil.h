// Helpers of the controls' tests: a panel without a platform window, a recorder of
// notifications, and the colour arithmetic worked out again from the rules.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "UiTestUtil.h"
#include "ui/Controls.h"
#include "ui/Panel.h"

// A top-level panel with no window (the painter draws for none), released at the end.
class CTestPanel {
public:
    CTestPanel(int32_t width, int32_t height)
        : panel_(new IPanel::CPanel("test", UIWINDOW_FIXED, width, height)) {
        panel_->AddRef();
    }
    ~CTestPanel() { panel_->Release(); }
    IPanel::CPanel* operator->() const { return panel_; }
    IPanel::CPanel* get() const { return panel_; }

    template <typename T>
    T* Add(T* control, const char* name, int32_t l, int32_t t, int32_t r, int32_t b) {
        panel_->AddControl(control, name);
        panel_->PlaceControl(name, l, t, r, b);
        return control;
    }
    // Press and release of the left button at two client points, as the pump sends them.
    void Click(UiPoint down, UiPoint up) {
        panel_->OnMouseDown(UIMOUSE_LEFT, 0, down);
        panel_->OnMouseUp(UIMOUSE_LEFT, 0, up);
    }
    uint32_t Pixel(int32_t x, int32_t y) { return panel_->GetPainter().GetPixel(x, y); }
    void Repaint() {
        panel_->Invalidate();
        panel_->PaintWindow();
    }

private:
    IPanel::CPanel* panel_;
};

struct SRecorder {
    std::vector<std::pair<std::string, int32_t>> calls;
    static void Handle(void* context, const char* name, int32_t value) {
        static_cast<SRecorder*>(context)->calls.emplace_back(name, value);
    }
};

// C×m/d with each channel capped, alpha 255.
inline uint32_t Scaled(uint32_t c, uint32_t m, uint32_t d) {
    uint32_t out = 0xFF000000;
    for (int shift = 0; shift <= 16; shift += 8) {
        uint32_t v = ((c >> shift) & 0xFF) * m / d;
        out |= (v > 255 ? 255 : v) << shift;
    }
    return out;
}

inline uint32_t Inverted(uint32_t c) { return (c ^ 0x00FFFFFF) | 0xFF000000; }
