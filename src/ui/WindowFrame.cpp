// The toolkit's own window frame: where its buttons and borders are, and how it looks.
#include "ui/WindowFrame.h"

namespace {

constexpr int32_t kButtonSide = 14, kButtonTop = 13, kSizingBorder = 8;
constexpr size_t kCaptionKept = 127;

// The left edges of the frame's buttons in a window of width w; minimise and maximise are
// only on resizable frames, and the scheme button sits left of the leftmost of the others.
struct ButtonLayout {
    int32_t close, maximize, minimize, scheme;
};

ButtonLayout LayoutButtons(int32_t width, bool resizable) {
    return {width - 27, width - 41, width - 55, resizable ? width - 69 : width - 41};
}

bool OnButton(UiPoint p, int32_t left) {
    return p.x >= left && p.x < left + kButtonSide && p.y >= kButtonTop &&
           p.y < kButtonTop + kButtonSide;
}

FrameHit SizingBorder(UiPoint p, int32_t width, int32_t height) {
    // The sizing borders are 8 pixels at every edge, the top too, although the frame is 40
    // pixels deep there: the rest of the title band moves the window.
    const bool left = p.x < kSizingBorder, right = p.x >= width - kSizingBorder;
    const bool top = p.y < kSizingBorder, bottom = p.y >= height - kSizingBorder;
    if (top) return left ? HIT_TOPLEFT : right ? HIT_TOPRIGHT : HIT_TOP;
    if (bottom) return left ? HIT_BOTTOMLEFT : right ? HIT_BOTTOMRIGHT : HIT_BOTTOM;
    if (left) return HIT_LEFT;
    if (right) return HIT_RIGHT;
    return HIT_CLIENT;
}

UiRect ButtonRect(int32_t left) { return {left, kButtonTop, left + kButtonSide, kButtonTop + kButtonSide}; }

void PaintButton(CPainter& painter, int32_t left, bool pressed) {
    if (pressed) painter.FillRect(ButtonRect(left), SchemeColor(7));
}

}  // namespace

FrameHit FrameHitTest(UiPoint p, int32_t width, int32_t height, bool resizable) {
    const ButtonLayout b = LayoutButtons(width, resizable);
    if (resizable && OnButton(p, b.minimize)) return HIT_MINIMIZE;
    if (resizable && OnButton(p, b.maximize)) return HIT_MAXIMIZE;
    if (OnButton(p, b.close)) return HIT_CLOSE;
    if (OnButton(p, b.scheme)) return HIT_SCHEME;
    if (p.x >= 8 && p.x <= width - 9 && p.y >= 8 && p.y <= 31) return HIT_CAPTION;
    return resizable ? SizingBorder(p, width, height) : HIT_CLIENT;
}

void PaintFrame(CPainter& painter, const std::u16string& caption, bool resizable,
                uint32_t pressed) {
    painter.ResetToWindow();
    painter.ResetOrigin();
    const int32_t w = painter.GetWidth(), h = painter.GetHeight();
    const uint32_t border = SchemeColor(7), white = 0xFFFFFFFF;
    painter.FillRect({0, 0, 8, h}, border);
    painter.FillRect({w - 8, 0, w, h}, border);
    painter.FillRect({8, 0, w - 8, 8}, border);
    painter.FillRect({8, 32, w - 8, 40}, border);
    painter.FillRect({8, h - 8, w - 8, h}, border);
    painter.FillRect({8, 8, w - 8, 32}, SchemeColor(10));
    painter.SelectFont("Century Gothic", 18, FONT_ANTIALIASED);

    const ButtonLayout b = LayoutButtons(w, resizable);
    const int32_t top = kButtonTop, bottom = kButtonTop + kButtonSide;
    if (resizable) {
        PaintButton(painter, b.minimize, pressed & FRAME_PRESSED_MINIMIZE);
        painter.DrawLine({b.minimize + 2, bottom - 3}, {b.minimize + kButtonSide - 3, bottom - 3},
                         white);
        PaintButton(painter, b.maximize, pressed & FRAME_PRESSED_MAXIMIZE);
        painter.FrameRect({b.maximize + 2, top + 2, b.maximize + kButtonSide - 2, bottom - 2},
                          white);
    }
    const int32_t closeRight = b.close + kButtonSide;
    PaintButton(painter, b.close, pressed & FRAME_PRESSED_CLOSE);
    painter.DrawLine({b.close + 2, top + 2}, {closeRight - 3, bottom - 3}, white);
    painter.DrawLine({b.close + 2, bottom - 3}, {closeRight - 3, top + 2}, white);
    const int32_t schemeRight = b.scheme + kButtonSide, schemeMid = (b.scheme + schemeRight) / 2;
    PaintButton(painter, b.scheme, pressed & FRAME_PRESSED_SCHEME);
    painter.DrawLine({b.scheme + 2, top + 2}, {schemeRight - 3, top + 2}, white);
    painter.DrawLine({schemeMid, top + 2}, {schemeMid, bottom - 3}, white);

    painter.PushClip();
    painter.IntersectClip({8, 8, b.scheme, 32});
    painter.DrawText(caption.substr(0, kCaptionKept), {12, 10}, SchemeColor(9));
    painter.PopClip();
    painter.PresentFrame();
}
