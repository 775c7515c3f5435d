/*
 * Checks the pixels that labels, buttons, drop lists, lists and scroll bars leave on a panel that
 * has no platform window. Each case fixes the colour scheme with a guard, places one control, has
 * the panel paint into its painter and then reads single pixels, counts colours or compares the
 * whole surface with one drawn by hand. Expected colours are scheme entries or scaled and inverted
 * forms of them. Mouse events go in through the panel, and the focus is global, so the case that
 * sets it clears it again.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ControlTestUtil.h"

namespace {

// On a width of 100 the left edge resolves to 50 + 10 = 60 and the right one to 50 - 10 = 40, so
// the rectangle is reversed and the whole surface must keep colour 8.
TEST(ControlPaint, EmptyRectangleIsNotPainted) {
    CSchemeGuard guard(1);
    CTestPanel panel(100, 40);
    panel.Add(new IWindow::CLabel(u"Windowed"), "lbl", 0x2000A, 4, 0x2FFF6, 20);
    panel.Repaint();
    EXPECT_EQ(CountOther(panel->GetPainter(), {0, 0, 100, 40}, SchemeColor(8)), 0);
}

TEST(ControlPaint, FivePixelHighButtonShowsOnlyItsCaption) {
    CSchemeGuard guard(1);
    CTestPanel panel(100, 40);
    const std::u16string caption = u"Demo";
    panel.Add(new IButton::CButton(caption), "start", 10, 10, 70, 15);
    panel.Repaint();
    // No face below 6 pixels: the panel's background and the caption centred (rounded down).
    CPainter expected(nullptr, CPainter::KIND_CLIENT, 100, 40);
    expected.SelectFont("Verdana", 10, 0);
    expected.FillRect({0, 0, 100, 40}, SchemeColor(8));
    expected.PushClip();
    expected.IntersectClip({10, 10, 70, 15});
    int32_t x = 10 + int32_t(std::floor((60 - expected.TextWidth(caption)) / 2.0));
    // When the text is taller than the 5 pixel box the difference is negative. Dividing by 2.0 and
    // flooring then rounds down, where integer division would go towards zero: -7 gives -4, not
    // -3.
    int32_t y = 10 + int32_t(std::floor((5 - expected.TextHeight(caption)) / 2.0));
    expected.DrawText(caption, {x, y}, 0xFFFFFFFF);
    EXPECT_EQ(panel->GetPainter().GetPixels(), expected.GetPixels());
    // Keeps the comparison above from passing merely because neither surface shows any text.
    EXPECT_GT(CountColor(panel->GetPainter(), {10, 10, 70, 15}, 0xFFFFFFFF), 0);
}

TEST(ControlPaint, LabelBoxLeavesItsFourCornersOut) {
    CSchemeGuard guard(1);
    CTestPanel panel(100, 40);
    panel.Add(new IWindow::CLabel(u""), "lbl", 10, 10, 60, 22);
    panel.Repaint();
    // The loop goes one pixel past the box on each side, so it also shows that column 60 and row
    // 22 are background.
    for (int32_t y = 9; y <= 22; ++y)
        for (int32_t x = 9; x <= 60; ++x) {
            bool inside = x >= 10 && x < 60 && y >= 10 && y < 22;
            bool corner = (x == 10 || x == 59) && (y == 10 || y == 21);
            uint32_t want = inside && !corner ? SchemeColor(6) : SchemeColor(8);
            EXPECT_EQ(panel.Pixel(x, y), want) << x << "," << y;
        }
}

TEST(ControlPaint, DropListFieldBevelAndArrowTriangle) {
    CSchemeGuard guard(1);
    CTestPanel panel(200, 40);
    int32_t index = 0;
    // No items: nothing but the field and the arrow box.
    auto* drop = panel.Add(new IDropList::CDropList({}, &index), "mode", 4, 6, 104, 20);
    panel.Repaint();
    uint32_t c0 = SchemeColor(0), light = Scaled(c0, 143, 99), dark = Scaled(c0, 41, 99);
    // w 100, h 14: field (0, 0, 86, 14) sunken, arrow box (86, 0, 100, 14) raised; the
    // triangle P0 (93, 10), P1 (96, 3), P2 (89, 3).
    struct Case {
        int32_t x, y;
        uint32_t color;
    } cases[] = {
        {0, 5, dark},    {40, 0, dark},  {85, 5, light}, {40, 13, light}, {40, 6, c0},
        {86, 5, light},  {99, 5, dark},  {92, 0, light}, {92, 13, dark},
        {93, 10, Scaled(c0, 170, 99)},   {96, 3, Scaled(c0, 170, 99)},
        {89, 3, Scaled(c0, 41, 99)},     {93, 5, SchemeColor(4)},
        {88, 10, c0},                    {98, 10, c0},
    };
    for (const Case& c : cases) EXPECT_EQ(panel.Pixel(4 + c.x, 6 + c.y), c.color) << c.x << "," << c.y;
    drop->SetFocus();
    // Invalidate is not called here, so the focus change has to show through PaintWindow alone.
    panel->PaintWindow();
    EXPECT_EQ(panel.Pixel(4 + 40, 6 + 6), Scaled(c0, 5, 4));
    SetFocusControl(nullptr);
}

TEST(ControlPaint, ListInvertsTheCurrentOrHotRowInsideItsTextArea) {
    CSchemeGuard guard(1);
    uint32_t c0 = SchemeColor(0);
    for (uint32_t style : {0u, uint32_t(IList::LIST_HOT_TRACKING)}) {
        CTestPanel panel(200, 100);
        int32_t chosen = 1;
        panel.Add(new IList::CList(style, {u"a", u"b", u"c"}, &chosen), "list", 0, 0, 120, 64);
        // The point's y is 30 and (30 - 2) / 12 = 2. The mouse only moves, so the chosen row stays
        // 1.
        if (style) panel->OnMouseMove(0, {50, 2 + 24 + 4});  // hot row 2
        panel.Repaint();
        // Row r is y 2 + 12 r to 14 + 12 r; the inversion is clipped to (2, 2, 104, 62).
        int32_t lit = style ? 2 : 1, dim = style ? 1 : 0;
        // With hot tracking the chosen row 1 must stay plain while row 2 is inverted; without it
        // row 1 is inverted and row 0 is the plain one.
        int32_t y = 2 + 12 * lit + 6, other = 2 + 12 * dim + 6;
        EXPECT_EQ(panel.Pixel(100, y), Inverted(c0)) << style;
        EXPECT_EQ(panel.Pixel(103, y), Inverted(c0));
        EXPECT_EQ(panel.Pixel(104, y), c0);
        EXPECT_EQ(panel.Pixel(1, y), c0);
        EXPECT_EQ(panel.Pixel(105, y), Scaled(c0, 143, 99));  // the field's light right edge
        EXPECT_EQ(panel.Pixel(100, other), c0);
        EXPECT_EQ(panel.Pixel(0, y), Scaled(c0, 41, 99));
        // Some text in colour 2 on the first row.
        EXPECT_GT(CountColor(panel->GetPainter(), {2, 2, 20, 14}, SchemeColor(2)), 0);
    }
}

TEST(ControlPaint, ScrollBarTrackThumbAndArrowBoxes) {
    CSchemeGuard guard(1);
    CTestPanel panel(50, 120);
    int32_t value = 500;
    auto* bar = panel.Add(new CScrollBar(true, &value), "bar", 0, 0, 14, 100);
    panel.Repaint();
    uint32_t c0 = SchemeColor(0), track = Scaled(c0, 2, 3);
    // Thumb at 14 + 36 = 50, 7 long; arrow boxes (0, 0, 14, 14) and (0, 86, 14, 100).
    EXPECT_EQ(panel.Pixel(0, 30), Scaled(track, 41, 99));
    EXPECT_EQ(panel.Pixel(5, 30), track);
    EXPECT_EQ(panel.Pixel(0, 52), Scaled(c0, 143, 99));
    EXPECT_EQ(panel.Pixel(5, 52), c0);
    EXPECT_EQ(panel.Pixel(13, 52), Scaled(c0, 41, 99));
    EXPECT_EQ(panel.Pixel(0, 1), Scaled(c0, 143, 99));
    EXPECT_EQ(panel.Pixel(0, 87), Scaled(c0, 143, 99));
    // Pressed, the second arrow box turns sunken.
    panel->OnMouseDown(UIMOUSE_LEFT, 0, {5, 95});
    panel->PaintWindow();
    EXPECT_EQ(panel.Pixel(0, 87), Scaled(c0, 41, 99));
    panel->OnMouseUp(UIMOUSE_LEFT, 0, {5, 95});
    // The single line step of 10 is all that the press and release add up to.
    EXPECT_EQ(bar->GetValue(), 510);
}

}  // namespace
