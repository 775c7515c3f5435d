/*
 * Checks the painter's drawing pixel by pixel on small surfaces that belong to no window. Each
 * case draws on a fresh black painter and then reads single pixels or counts a colour over an
 * area, so both missing and stray pixels are found. Rectangles leave their right and bottom edges
 * out, while lines include both end points. Clips and origins are stacks: a push saves the current
 * state, the next call changes it and a pop restores it. Drawing goes through both, but pixels are
 * read back in surface coordinates.
 */
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "UiTestUtil.h"
#include "ui/Painter.h"

namespace {

// All have alpha 255, since the surface stores opaque pixels whatever alpha a drawing colour has.
// Black is what an untouched surface holds.
constexpr uint32_t kBlack = 0xFF000000, kRed = 0xFFFF0000, kGreen = 0xFF00FF00,
                   kBlue = 0xFF0000FF;

TEST(Painter, FillRectLeavesRightAndBottomEdgesOut) {
    CPainter p(nullptr, CPainter::KIND_CLIENT, 20, 10);
    p.FillRect({2, 3, 6, 5}, 0x00FF0000);  // the alpha byte is ignored
    // The rectangle is 6 - 2 = 4 wide and 5 - 3 = 2 high, so 8 pixels. The next two are cut by the
    // surface to 3 × 2 and 2 × 2.
    EXPECT_EQ(CountColor(p, {0, 0, 20, 10}, kRed), 8);
    EXPECT_EQ(CountColor(p, {2, 3, 6, 5}, kRed), 8);
    // Partly off the surface: only the part on it is drawn.
    p.FillRect({-5, -5, 3, 2}, kGreen);
    EXPECT_EQ(CountColor(p, {0, 0, 20, 10}, kGreen), 6);
    p.FillRect({18, 8, 40, 40}, kBlue);
    EXPECT_EQ(CountColor(p, {0, 0, 20, 10}, kBlue), 4);
}

TEST(Painter, FrameRectDrawsTheInnerEdge) {
    CPainter p(nullptr, CPainter::KIND_CLIENT, 12, 12);
    p.FrameRect({2, 3, 8, 9}, kRed);
    struct Case {
        int32_t x, y;
        bool on;
    } cases[] = {
        {2, 3, true},  {7, 3, true},  {2, 8, true},  {7, 8, true},  {5, 3, true},
        {2, 6, true},  {7, 6, true},  {5, 8, true},  {8, 3, false}, {2, 9, false},
        {5, 5, false}, {3, 4, false}, {1, 3, false}, {5, 2, false},
    };
    for (const Case& c : cases) EXPECT_EQ(p.GetPixel(c.x, c.y) == kRed, c.on) << c.x << "," << c.y;
    // Top and bottom rows have 6 pixels each, and the two sides add 4 each because the corners are
    // already counted.
    EXPECT_EQ(CountColor(p, {0, 0, 12, 12}, kRed), 2 * 6 + 2 * 4);
}

TEST(Painter, BevelRaisedSunkenAndFilled) {
    // Each channel is scaled on its own and rounded down: 0x33 is 51, 51 × 143 / 99 = 73 = 0x49
    // for the light edge and 51 × 41 / 99 = 21 = 0x15 for the dark one.
    const uint32_t c = 0xFF335478, light = 0xFF4979AD, dark = 0xFF152231;  // x143/99, x41/99
    struct Case {
        bool raised, filled;
    } cases[] = {{true, true}, {false, true}, {true, false}, {false, false}};
    for (const Case& k : cases) {
        CPainter p(nullptr, CPainter::KIND_CLIENT, 10, 10);
        p.DrawBevel({1, 1, 7, 6}, c, k.raised, k.filled);
        const uint32_t tl = k.raised ? light : dark, br = k.raised ? dark : light;
        const uint32_t inside = k.filled ? c : kBlack;
        SCOPED_TRACE(testing::Message() << "raised " << k.raised << " filled " << k.filled);
        EXPECT_EQ(p.GetPixel(1, 1), tl);
        EXPECT_EQ(p.GetPixel(1, 5), tl);  // the left column runs from the bottom row
        EXPECT_EQ(p.GetPixel(4, 1), tl);
        EXPECT_EQ(p.GetPixel(6, 1), br);  // the right column takes the top-right corner
        EXPECT_EQ(p.GetPixel(6, 3), br);
        EXPECT_EQ(p.GetPixel(6, 5), br);
        EXPECT_EQ(p.GetPixel(3, 5), br);
        EXPECT_EQ(CountColor(p, {2, 2, 6, 5}, inside), 12);
        // The rectangle is 6 × 5 = 30 pixels with an inside of 4 × 3 = 12. An unfilled bevel
        // therefore touches only the 18 edge pixels and leaves what lies inside.
        EXPECT_EQ(CountOther(p, {0, 0, 10, 10}, kBlack), k.filled ? 30 : 18);
    }
}

TEST(Painter, LinesSetBothEndPointsAndOnePixelPerStep) {
    struct Case {
        UiPoint from, to;
    } cases[] = {
        {{1, 1}, {8, 1}}, {{8, 1}, {1, 1}}, {{3, 0}, {3, 9}}, {{0, 0}, {9, 9}},
        {{9, 2}, {0, 6}}, {{2, 9}, {5, 0}}, {{4, 4}, {4, 4}},
    };
    for (const Case& c : cases) {
        CPainter p(nullptr, CPainter::KIND_CLIENT, 10, 10);
        p.DrawLine(c.from, c.to, kRed);
        SCOPED_TRACE(testing::Message() << c.from.x << "," << c.from.y << " - " << c.to.x << ","
                                        << c.to.y);
        EXPECT_EQ(p.GetPixel(c.from.x, c.from.y), kRed);
        EXPECT_EQ(p.GetPixel(c.to.x, c.to.y), kRed);
        const int32_t dx = std::abs(c.to.x - c.from.x), dy = std::abs(c.to.y - c.from.y);
        // The longer axis sets the number of pixels: from (9, 2) to (0, 6) it is 9 + 1 = 10. A
        // line whose end points are the same is one pixel.
        EXPECT_EQ(CountColor(p, {0, 0, 10, 10}, kRed), std::max(dx, dy) + 1);
        // Along the major axis every step has exactly one pixel.
        for (int32_t i = 0; i <= std::max(dx, dy); ++i) {
            // A strip one pixel wide across the whole surface, a column when the line is at least
            // as wide as it is high and otherwise a row. Starting from the smaller coordinate lets
            // lines drawn backwards use the same loop.
            const UiRect band = dx >= dy ? UiRect{std::min(c.from.x, c.to.x) + i, 0,
                                                  std::min(c.from.x, c.to.x) + i + 1, 10}
                                         : UiRect{0, std::min(c.from.y, c.to.y) + i, 10,
                                                  std::min(c.from.y, c.to.y) + i + 1};
            EXPECT_EQ(CountColor(p, band, kRed), 1) << i;
        }
    }
}

TEST(Painter, XorInvertsWithWhiteAndTwiceRestores) {
    CPainter p(nullptr, CPainter::KIND_CLIENT, 10, 10);
    p.FillRect({0, 0, 10, 10}, 0xFF123456);
    p.XorRect({2, 2, 5, 4});
    // Only the colour bits are flipped, 0x123456 ^ 0xFFFFFF = 0xEDCBA9; the alpha stays 255.
    EXPECT_EQ(p.GetPixel(2, 2), 0xFFEDCBA9u);
    EXPECT_EQ(p.GetPixel(4, 3), 0xFFEDCBA9u);
    EXPECT_EQ(p.GetPixel(5, 3), 0xFF123456u);
    EXPECT_EQ(CountColor(p, {0, 0, 10, 10}, 0xFFEDCBA9), 6);
    p.XorRect({2, 2, 5, 4});
    EXPECT_EQ(CountOther(p, {0, 0, 10, 10}, 0xFF123456), 0);

    p.XorLine({1, 1}, {8, 5});
    EXPECT_EQ(p.GetPixel(8, 5), 0xFFEDCBA9u);
    // A pixel visited twice would flip back, so the count of 7 + 1 = 8 shows that each one is
    // inverted once. The second call must follow the very same pixels to restore them.
    EXPECT_EQ(CountColor(p, {0, 0, 10, 10}, 0xFFEDCBA9), 8);
    p.XorLine({1, 1}, {8, 5});
    EXPECT_EQ(CountOther(p, {0, 0, 10, 10}, 0xFF123456), 0);
}

TEST(Painter, ClipStackNarrowsAndRestores) {
    CPainter p(nullptr, CPainter::KIND_CLIENT, 20, 20);
    p.PushClip();
    p.IntersectClip({5, 5, 15, 15});
    p.PushClip();
    // A new clip can only narrow the current one: (5, 5, 15, 15) and (0, 0, 8, 8) leave (5, 5, 8,
    // 8), which is 9 pixels.
    p.IntersectClip({0, 0, 8, 8});
    p.FillRect({0, 0, 20, 20}, kRed);
    EXPECT_EQ(CountColor(p, {0, 0, 20, 20}, kRed), 9);
    EXPECT_EQ(CountColor(p, {5, 5, 8, 8}, kRed), 9);
    p.PopClip();
    p.FillRect({0, 0, 20, 20}, kGreen);
    EXPECT_EQ(CountColor(p, {5, 5, 15, 15}, kGreen), 100);
    EXPECT_EQ(CountColor(p, {0, 0, 20, 20}, kGreen), 100);
    p.PutPixel(1, 1, kBlue);
    p.DrawLine({0, 10}, {19, 10}, kBlue);
    // The clip holds for single pixels and lines too: (1, 1) is dropped, and of the line only x 5
    // to 14 remains.
    EXPECT_EQ(CountColor(p, {0, 0, 20, 20}, kBlue), 10);
    p.PopClip();
    p.FillRect({0, 0, 20, 20}, kBlue);
    EXPECT_EQ(CountOther(p, {0, 0, 20, 20}, kBlue), 0);
    p.PopClip();  // one too many: nothing to restore, nothing breaks
    p.PutPixel(0, 0, kRed);
    EXPECT_EQ(p.GetPixel(0, 0), kRed);
}

TEST(Painter, OriginStackMovesDrawingAndClips) {
    CPainter p(nullptr, CPainter::KIND_CLIENT, 20, 20);
    EXPECT_EQ(p.GetOrigin().x, 0);
    p.PushOrigin();
    p.MoveOrigin({5, 6});
    p.PushOrigin();
    // Moves add up: (5, 6) and (2, 1) give (7, 7), while the entry pushed before keeps (5, 6) for
    // the pop.
    p.MoveOrigin({2, 1});
    EXPECT_EQ(p.GetOrigin().x, 7);
    EXPECT_EQ(p.GetOrigin().y, 7);
    p.PushClip();
    p.IntersectClip({0, 0, 3, 2});  // in the moved coordinates: (7, 7) to (10, 9)
    p.FillRect({-10, -10, 10, 10}, kRed);
    EXPECT_EQ(CountColor(p, {7, 7, 10, 9}, kRed), 6);
    EXPECT_EQ(CountColor(p, {0, 0, 20, 20}, kRed), 6);
    p.PopClip();
    p.PopOrigin();
    p.PutPixel(0, 0, kGreen);
    // Drawing at (0, 0) lands on (5, 6), and GetPixel finds it there because it ignores the
    // origin.
    EXPECT_EQ(p.GetPixel(5, 6), kGreen);
    // Sets the current origin to (0, 0) without removing stack entries, so the pops that match the
    // pushes are still due.
    p.ResetOrigin();
    p.PutPixel(1, 0, kGreen);
    EXPECT_EQ(p.GetPixel(1, 0), kGreen);
    p.PopOrigin();
    p.PopOrigin();  // the last entry stays
    EXPECT_EQ(p.GetOrigin().x, 0);
    EXPECT_EQ(p.GetOrigin().y, 0);
}

TEST(Painter, DrawBitmapCopiesUnscaledAndClippedToTheRectangle) {
    UiBitmap b{4, 3, {}};
    // Each pixel gets its own green value from 1 to 12, so a shifted copy would show, and none
    // equals the black background.
    for (uint32_t i = 0; i < 12; ++i) b.pixels.push_back(0x00000100 * (i + 1));  // alpha 0
    CPainter p(nullptr, CPainter::KIND_CLIENT, 10, 10);
    p.DrawBitmap({2, 2, 5, 9}, b);  // 3 wide: the last column stays out
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 3; ++x)
            EXPECT_EQ(p.GetPixel(2 + x, 2 + y), 0xFF000000 | b.At(x, y)) << x << "," << y;
    // The target is 7 high but the bitmap only 3, and nothing is stretched or repeated: 3 × 3
    // pixels are drawn.
    EXPECT_EQ(CountOther(p, {0, 0, 10, 10}, kBlack), 9);
    p.DrawBitmap({8, 8, 20, 20}, b);  // over the surface's corner
    // Only 2 × 2 pixels fit at the corner, so the last surface pixel comes from column 1, row 1 of
    // the bitmap.
    EXPECT_EQ(p.GetPixel(9, 9), 0xFF000000 | b.At(1, 1));
}

TEST(Painter, IsVisibleAgainstTheUpdateArea) {
    CPainter p(nullptr, CPainter::KIND_CLIENT, 100, 100);
    // With no update area set everything counts as visible, even a rectangle far off the surface.
    EXPECT_TRUE(p.IsVisible({500, 500, 501, 501}));  // nothing pending
    const UiRect area = {10, 10, 20, 20};
    p.SetUpdateArea(&area);
    p.PushOrigin();
    p.MoveOrigin({5, 0});
    // The area stays in surface coordinates, while each rectangle is first moved by the origin (5,
    // 0). For example (4, 12, 6, 14) becomes (9, 12, 11, 14) and overlaps the area in column 10.
    struct Case {
        UiRect r;
        bool visible;
    } cases[] = {
        {{0, 0, 10, 10}, false},   // moved to (5, 0, 15, 10): touches only
        {{0, 0, 10, 11}, true},    // one row in
        {{10, 15, 30, 16}, true},  // (15, 15, 35, 16)
        {{15, 0, 20, 30}, false},  // (20, ...): right of the area
        {{4, 12, 6, 14}, true},
        {{5, 5, 5, 30}, false},    // empty
    };
    for (const Case& c : cases)
        EXPECT_EQ(p.IsVisible(c.r), c.visible) << c.r.left << "," << c.r.top << "," << c.r.right;
    p.SetUpdateArea(nullptr);
    EXPECT_TRUE(p.IsVisible({0, 0, 1, 1}));
}

TEST(Painter, PolygonTriangleIsFilledAndOutlined) {
    // A drop list's arrow in the square (0, 0, 16, 16): P0 (8, 12), P1 (12, 4), P2 (4, 4).
    const UiPoint tri[] = {{8, 12}, {12, 4}, {4, 4}};
    CPainter p(nullptr, CPainter::KIND_CLIENT, 16, 16);
    p.DrawPolygon(3, tri, kRed, kGreen);
    for (const UiPoint& v : tri) EXPECT_EQ(p.GetPixel(v.x, v.y), kRed) << v.x << "," << v.y;
    EXPECT_EQ(p.GetPixel(8, 6), kGreen);  // inside
    EXPECT_EQ(p.GetPixel(8, 4), kRed);    // on the top edge
    for (UiPoint out : {UiPoint{4, 10}, {12, 10}, {8, 13}, {8, 3}, {3, 4}, {13, 4}})
        EXPECT_EQ(p.GetPixel(out.x, out.y), kBlack) << out.x << "," << out.y;
    // A triangle: each row from the top one down is no wider than the one above, and it is
    // symmetric about x 8 but for the lines' rounding of half-pixel steps.
    int32_t previous = 100;
    for (int32_t y = 4; y <= 12; ++y) {
        // Starting values for an empty row: if no pixel is found, right stays below left and the
        // ASSERT stops the test.
        int32_t left = 16, right = -1;
        for (int32_t x = 0; x < 16; ++x)
            if (p.GetPixel(x, y) != kBlack) left = std::min(left, x), right = std::max(right, x);
        ASSERT_GE(right, left) << y;
        // A row symmetric about x 8 has left + right = 16, as 4 + 12 on the top row; one pixel of
        // difference is allowed.
        EXPECT_LE(std::abs(left + right - 16), 1) << y;
        EXPECT_LE(right - left, previous) << y;
        previous = right - left;
    }
}

TEST(Painter, EllipseInscribedInTheRectangle) {
    CPainter p(nullptr, CPainter::KIND_CLIENT, 20, 20);
    p.DrawEllipse({2, 4, 18, 14}, kRed, kGreen);
    EXPECT_EQ(p.GetPixel(10, 9), kGreen);
    // The outermost pixels lie on the last columns and rows inside the rectangle, 2 and 17, 4 and
    // 13, because right and bottom are left out.
    for (UiPoint edge : {UiPoint{2, 9}, {17, 9}, {10, 4}, {10, 13}})
        EXPECT_EQ(p.GetPixel(edge.x, edge.y), kRed) << edge.x << "," << edge.y;
    for (UiPoint out : {UiPoint{2, 4}, {17, 4}, {2, 13}, {17, 13}, {1, 9}, {18, 9}, {10, 3},
                        {10, 14}})
        EXPECT_EQ(p.GetPixel(out.x, out.y), kBlack) << out.x << "," << out.y;
    // Symmetric both ways.
    for (int32_t y = 4; y < 14; ++y)
        for (int32_t x = 2; x < 18; ++x) {
            // Mirrored columns add up to 2 + 17 = 19 and mirrored rows to 4 + 13 = 17.
            EXPECT_EQ(p.GetPixel(x, y), p.GetPixel(19 - x, y)) << x << "," << y;
            EXPECT_EQ(p.GetPixel(x, y), p.GetPixel(x, 17 - y)) << x << "," << y;
        }
}

// With a null window the calls that need one must return without drawing or changing the size, so
// the surface stays 30 wide and wholly red.
TEST(Painter, PresentingWithoutAWindowDoesNothing) {
    CPainter p(nullptr, CPainter::KIND_FRAME, 30, 20);
    p.FillRect({0, 0, 30, 20}, kRed);
    p.Present();
    p.PresentFrame();
    p.ResetToWindow();
    p.XorDottedRect({0, 0, 10, 10});
    EXPECT_EQ(p.GetWidth(), 30);
    EXPECT_EQ(CountOther(p, {0, 0, 30, 20}, kRed), 0);
}

}  // namespace
