// The frame that the toolkit draws around its top-level windows in place of the platform's:
// an 8-pixel border (40 pixels at the top, holding the title band), the caption and two to
// four small buttons. Hit testing and painting are plain functions of the window's size, so
// tests can call them without a window.
#pragma once

#include <cstdint>
#include <string>

#include "ui/Painter.h"

constexpr int32_t kFrameLeft = 8, kFrameRight = 8, kFrameBottom = 8, kFrameTop = 40;

// The platform's hit-test codes the frame answers.
enum FrameHit : int32_t {
    HIT_CLIENT = 1,
    HIT_CAPTION = 2,
    HIT_MINIMIZE = 8,
    HIT_MAXIMIZE = 9,
    HIT_LEFT = 10,
    HIT_RIGHT = 11,
    HIT_TOP = 12,
    HIT_TOPLEFT = 13,
    HIT_TOPRIGHT = 14,
    HIT_BOTTOM = 15,
    HIT_BOTTOMLEFT = 16,
    HIT_BOTTOMRIGHT = 17,
    HIT_CLOSE = 20,
    HIT_SCHEME = 21,
};

// Pressed-button flags.
enum : uint32_t { FRAME_PRESSED_CLOSE = 1, FRAME_PRESSED_SCHEME = 2, FRAME_PRESSED_MAXIMIZE = 4,
                  FRAME_PRESSED_MINIMIZE = 8 };

// The answer for a point relative to the window's top-left, in a window of width x height.
FrameHit FrameHitTest(UiPoint p, int32_t width, int32_t height, bool resizable);

// Paints the whole frame of a window of the painter's size: border, title band, buttons (the
// pressed ones in their pressed look), then the caption (at most 127 characters), clipped
// at the scheme button.
void PaintFrame(CPainter& painter, const std::u16string& caption, bool resizable,
                uint32_t pressed);
