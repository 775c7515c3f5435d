/*
 * Pins the colour arithmetic, the four colour schemes and the small bevelled face pictures to
 * exact pixel values. The expected numbers come from integer formulas worked out by hand, so a
 * change in rounding or in a shade factor fails here. The current scheme is shared by the whole
 * process, and each test that switches it first creates a CSchemeGuard that puts the old one back.
 * The face tests that pass literal colours do not depend on the scheme.
 */
#include <gtest/gtest.h>

#include "UiTestUtil.h"
#include "ui/Painter.h"

namespace {

// Each channel becomes channel * m / d, truncated and capped at 255, and the alpha given is
// ignored. For 0x33 scaled by 41 / 99 that is 51 * 41 / 99 = 21.1, so 0x15.
TEST(ScaleColor, ScalesEachChannelCapsAt255AndMakesOpaque) {
    struct Case {
        uint32_t color, m, d, expected;
    } cases[] = {
        {0xFFFF0B34, 217, 100, 0xFFFF1770},  // red capped, 11*2.17 = 23, 52*2.17 = 112
        {0x00335478, 143, 99, 0xFF4979AD},   // alpha 0 in, 255 out
        {0xFF335478, 41, 99, 0xFF152231},
        {0xFF1E1E1E, 62, 100, 0xFF121212},
        {0xFFFFFFFF, 100, 100, 0xFFFFFFFF},
        {0x12000000, 500, 1, 0xFF000000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScaleColor(c.color, c.m, c.d), c.expected) << std::hex << c.color;
}

TEST(Scheme, TheFourSchemesHoldTheirColours) {
    // Colours 0 (faces), 4 (accent), 8 (panel) and 9 (caption) of each scheme.
    const uint32_t expected[kSchemeCount][4] = {
        {0xff1e1e1e, 0xffff0b34, 0xff000000, 0xffff0d36},
        {0xff51493f, 0xffff9f40, 0xffbaa992, 0xffffffff},
        {0xff335478, 0xff26e3f8, 0xff789070, 0xffffffff},
        {0xff4c4c4c, 0xff7393a4, 0xffbaaf85, 0xffffffff},
    };
    CSchemeGuard guard(0);
    for (unsigned s = 0; s < kSchemeCount; ++s) {
        SelectScheme(s);
        EXPECT_EQ(SchemeColor(0), expected[s][0]) << s;
        EXPECT_EQ(SchemeColor(4), expected[s][1]) << s;
        EXPECT_EQ(SchemeColor(8), expected[s][2]) << s;
        EXPECT_EQ(SchemeColor(9), expected[s][3]) << s;
        EXPECT_EQ(SchemeColor(2), 0xffffffffu) << s;
    }
}

TEST(Scheme, StartsAtTwoAndCyclesBackToZero) {
    // Read before the guard selects anything, so this sees the index that earlier tests in the
    // process left. It holds only while they all restore it.
    EXPECT_EQ(GetSchemeIndex(), 2u);
    CSchemeGuard guard(2);
    EXPECT_EQ(SelectNextScheme(), 3u);
    EXPECT_EQ(SchemeColor(0), 0xff4c4c4cu);
    EXPECT_EQ(SelectNextScheme(), 0u);
    EXPECT_EQ(GetSchemeIndex(), 0u);
    SelectScheme(7);  // not a scheme: ignored
    EXPECT_EQ(GetSchemeIndex(), 0u);
}

// ---- face pictures ------------------------------------------------------------------------

TEST(FaceBitmap, ButtonOfSchemeZero) {
    // The guard must come before the SchemeColor calls below, which read the current scheme.
    CSchemeGuard guard(0);
    const UiBitmap face = MakeFaceBitmap(60, 22, SchemeColor(0), SchemeColor(8), false);
    ASSERT_EQ(face.width, 60);
    ASSERT_EQ(face.height, 22);
    EXPECT_EQ(face.At(30, 2), 0xFF414141u);  // 30 * 217 / 100 = 65
    // 16 middle rows, p = 60 + 40 * (16 - i) / 16.
    for (int32_t i = 0; i < 16; ++i) {
        const uint32_t v = 30 * uint32_t(60 + 40 * (16 - i) / 16) / 100;
        const uint32_t expected = 0xFF000000 | v << 16 | v << 8 | v;
        for (int32_t x : {3, 30, 56}) EXPECT_EQ(face.At(x, 3 + i), expected) << x << "," << 3 + i;
    }
    // The ends of the gradient: i = 0 gives p = 100 and keeps 30, while i = 15 gives p = 62 and 30
    // * 62 / 100 = 18.
    EXPECT_EQ(face.At(30, 3), 0xFF1E1E1Eu);
    EXPECT_EQ(face.At(30, 18), 0xFF121212u);
    // The edge colour is black in scheme 0, so every edge cell is black.
    for (int32_t y = 0; y < 22; ++y)
        for (int32_t x : {0, 1, 59, 58}) EXPECT_EQ(face.At(x, y) & 0xFFFFFF, 0u) << x << "," << y;
    // The mask drops alpha because an edge cell may be fully 0 instead of opaque black, as cell
    // (3, 1) is in CellsOfEveryRowKind.
    for (int32_t x = 0; x < 60; ++x)
        for (int32_t y : {0, 1, 20, 21}) EXPECT_EQ(face.At(x, y) & 0xFFFFFF, 0u) << x << "," << y;
}

TEST(FaceBitmap, PressedDarkensRowTwoAndColumnTwo) {
    const UiBitmap up = MakeFaceBitmap(20, 10, 0xFF1E1E1E, 0xFF000000, false);
    const UiBitmap down = MakeFaceBitmap(20, 10, 0xFF1E1E1E, 0xFF000000, true);
    EXPECT_EQ(up.At(2, 4), 0xFF323232u);    // 30 * 168 / 100 = 50
    EXPECT_EQ(down.At(2, 4), 0xFF121212u);  // 30 * 62 / 100 = 18
    EXPECT_EQ(down.At(10, 2), 0xFF121212u);
    EXPECT_EQ(down.At(10, 3), up.At(10, 3));  // the gradient stays
}

TEST(FaceBitmap, CellsOfEveryRowKind) {
    // E = 0xFF789070 (120, 144, 112), B = 0xFF335478 (51, 84, 120); 8 x 7: one middle row.
    const uint32_t E = 0xFF789070, B = 0xFF335478;
    // Three rows above and three below the middle leave 7 - 6 = 1 gradient row, y = 3.
    const UiBitmap f = MakeFaceBitmap(8, 7, B, E, false);
    struct Cell {
        int32_t x, y;
        uint32_t expected;
    } cells[] = {
        {0, 0, E},          {7, 0, E},          {0, 6, E},          {7, 6, E},
        {3, 1, 0},          {1, 3, 0},          {6, 3, 0},          {3, 5, 0},
        {0, 5, 0xFF64785D},  // E x 81 / 97
        {3, 6, 0xFFB2D5A6},  // E x 144 / 97
        {7, 5, 0xFF90AC86},  // E x 120 / 100
        {5, 3, 0xFF0F1924},  // B x 68 / 225
        {3, 3, B},           // p = 100 in the only middle row
        {4, 3, B},
    };
    for (const Cell& c : cells) EXPECT_EQ(f.At(c.x, c.y), c.expected) << c.x << "," << c.y;
}

// Either side below 6 gives an empty bitmap. At 6 x 6 the borders alone fill the picture and no
// gradient row is left, yet all 36 pixels exist.
TEST(FaceBitmap, NoneBelowSixPixels) {
    for (auto [w, h] : {std::pair{5, 20}, {20, 5}, {0, 0}}) {
        const UiBitmap f = MakeFaceBitmap(w, h, 0xFF808080, 0xFF404040, false);
        EXPECT_EQ(f.width, 0);
        EXPECT_TRUE(f.pixels.empty());
    }
    EXPECT_EQ(MakeFaceBitmap(6, 6, 0xFF808080, 0xFF404040, false).pixels.size(), 36u);
}

}  // namespace
