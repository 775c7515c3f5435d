#include "ui/WindowFrame.h"

#include <gtest/gtest.h>

#include "UiTestUtil.h"

namespace {

constexpr int32_t W = 300, H = 200;

struct HitCase {
    UiPoint p;
    FrameHit hit;
};

template <size_t N>
void ExpectHits(const HitCase (&cases)[N], bool resizable) {
    for (const HitCase& c : cases)
        EXPECT_EQ(FrameHitTest(c.p, W, H, resizable), c.hit) << c.p.x << "," << c.p.y;
}

TEST(FrameHitTest, FixedFrame) {
    const HitCase cases[] = {
        // Close x W-27 .. W-14, scheme W-41 .. W-28, y 13 .. 26.
        {{W - 27, 13}, HIT_CLOSE},   {{W - 14, 26}, HIT_CLOSE},  {{W - 20, 20}, HIT_CLOSE},
        {{W - 41, 13}, HIT_SCHEME},  {{W - 28, 26}, HIT_SCHEME},
        {{W - 13, 20}, HIT_CAPTION}, {{W - 42, 20}, HIT_CAPTION}, {{W - 20, 12}, HIT_CAPTION},
        {{W - 20, 27}, HIT_CAPTION}, {{8, 8}, HIT_CAPTION},       {{W - 9, 31}, HIT_CAPTION},
        // Where a resizable frame has minimise and maximise: caption.
        {{W - 55, 20}, HIT_CAPTION}, {{W - 69, 20}, HIT_CAPTION},
        // The outer border and everything else: client.
        {{0, 0}, HIT_CLIENT},        {{7, 20}, HIT_CLIENT},       {{W - 8, 20}, HIT_CLIENT},
        {{W - 1, H - 1}, HIT_CLIENT}, {{100, 7}, HIT_CLIENT},     {{100, 32}, HIT_CLIENT},
        {{100, 100}, HIT_CLIENT},    {{3, H - 3}, HIT_CLIENT},
    };
    ExpectHits(cases, false);
}

TEST(FrameHitTest, ResizableFrame) {
    const HitCase cases[] = {
        {{W - 55, 13}, HIT_MINIMIZE}, {{W - 42, 26}, HIT_MINIMIZE}, {{W - 41, 20}, HIT_MAXIMIZE},
        {{W - 28, 20}, HIT_MAXIMIZE}, {{W - 27, 20}, HIT_CLOSE},    {{W - 69, 20}, HIT_SCHEME},
        {{W - 56, 20}, HIT_SCHEME},   {{W - 70, 20}, HIT_CAPTION},  {{0, 0}, HIT_TOPLEFT},
        {{W - 1, 0}, HIT_TOPRIGHT},   {{0, H - 1}, HIT_BOTTOMLEFT}, {{W - 1, H - 1}, HIT_BOTTOMRIGHT},
        {{100, 0}, HIT_TOP},          {{100, H - 8}, HIT_BOTTOM},   {{7, 100}, HIT_LEFT},
        {{W - 8, 100}, HIT_RIGHT},    {{100, 35}, HIT_CLIENT},      {{8, H - 9}, HIT_CLIENT},
    };
    ExpectHits(cases, true);
}

class PaintFrameTest : public testing::Test {
protected:
    CSchemeGuard scheme_{0};
    CPainter painter_{nullptr, CPainter::KIND_FRAME, W, H};
    // Scheme 0: border 0xff282828, band black, caption 0xffff0d36.
    static constexpr uint32_t kBorder = 0xff282828, kBand = 0xff000000, kWhite = 0xffffffff;
};

TEST_F(PaintFrameTest, BorderBandAndButtons) {
    PaintFrame(painter_, u"", false, 0);
    const CPainter& p = painter_;
    EXPECT_EQ(CountOther(p, {0, 0, 8, H}, kBorder), 0);
    EXPECT_EQ(CountOther(p, {W - 8, 0, W, H}, kBorder), 0);
    EXPECT_EQ(CountOther(p, {8, 0, W - 8, 8}, kBorder), 0);
    EXPECT_EQ(CountOther(p, {8, 32, W - 8, 40}, kBorder), 0);
    EXPECT_EQ(CountOther(p, {8, H - 8, W - 8, H}, kBorder), 0);
    EXPECT_EQ(CountOther(p, {8, 8, W - 41, 32}, kBand), 0);  // no caption, no other button
    // Close (left W-27, top 13, 14 x 14): the diagonals (l+2, 15)-(l+11, 24) and back.
    const int32_t cl = W - 27;
    for (int32_t i = 0; i < 10; ++i) {
        EXPECT_EQ(p.GetPixel(cl + 2 + i, 15 + i), kWhite) << i;
        EXPECT_EQ(p.GetPixel(cl + 2 + i, 24 - i), kWhite) << i;
    }
    EXPECT_EQ(CountColor(p, {cl, 13, cl + 14, 27}, kWhite), 20);
    // Scheme (left W-41): the top bar (l+2..l+11, 15) and the stem at x = l + 7, 15 .. 24.
    const int32_t sl = W - 41;
    EXPECT_EQ(CountColor(p, {sl + 2, 15, sl + 12, 16}, kWhite), 10);
    EXPECT_EQ(CountColor(p, {sl + 7, 15, sl + 8, 25}, kWhite), 10);
    EXPECT_EQ(CountColor(p, {sl, 13, sl + 14, 27}, kWhite), 19);
}

TEST_F(PaintFrameTest, PressedButtonsTakeTheBorderColour) {
    PaintFrame(painter_, u"", false, FRAME_PRESSED_SCHEME);
    const int32_t sl = W - 41, cl = W - 27;
    EXPECT_EQ(CountColor(painter_, {sl, 13, sl + 14, 27}, kBorder), 14 * 14 - 19);
    EXPECT_EQ(CountColor(painter_, {cl, 13, cl + 14, 27}, kBorder), 0);
    // Minimise and maximise flags do nothing on a fixed frame.
    PaintFrame(painter_, u"", false, FRAME_PRESSED_MINIMIZE | FRAME_PRESSED_MAXIMIZE);
    EXPECT_EQ(CountColor(painter_, {8, 8, W - 8, 32}, kBorder), 0);
}

TEST_F(PaintFrameTest, ResizableFrameShowsMinimiseAndMaximise) {
    PaintFrame(painter_, u"", true, FRAME_PRESSED_MAXIMIZE);
    const int32_t ml = W - 55, xl = W - 41;
    // Minimise: the line (l+2, 24) - (l+11, 24).
    EXPECT_EQ(CountColor(painter_, {ml + 2, 24, ml + 12, 25}, kWhite), 10);
    EXPECT_EQ(CountColor(painter_, {ml, 13, ml + 14, 27}, kWhite), 10);
    // Maximise, pressed: FrameRect (l+2, 15, l+12, 25) on the border colour.
    EXPECT_EQ(CountColor(painter_, {xl, 13, xl + 14, 27}, kWhite), 36);
    EXPECT_EQ(CountColor(painter_, {xl, 13, xl + 14, 27}, kBorder), 14 * 14 - 36);
    // The scheme button moved to W-69.
    EXPECT_EQ(CountColor(painter_, {W - 69, 13, W - 55, 27}, kWhite), 19);
}

TEST_F(PaintFrameTest, LongCaptionStopsAtTheSchemeButton) {
    const uint32_t caption = 0xffff0d36;
    PaintFrame(painter_, std::u16string(60, u'W'), false, 0);
    // The caption's colour blends into the black band: some red shows left of the button...
    auto reddish = [](uint32_t px) { return ((px >> 16) & 0xFF) > 0x40 && (px & 0xFF) < 0x40; };
    int left = 0;
    for (int32_t y = 8; y < 32; ++y)
        for (int32_t x = W - 60; x < W - 41; ++x) left += reddish(painter_.GetPixel(x, y));
    EXPECT_GT(left, 0);
    // ...and from its left edge on there is only the band and the white glyphs.
    for (int32_t y = 8; y < 32; ++y)
        for (int32_t x = W - 41; x < W - 8; ++x) {
            const uint32_t px = painter_.GetPixel(x, y);
            EXPECT_TRUE(px == kBand || px == kWhite) << x << "," << y << " " << std::hex << px;
        }
    // Nothing above or left of the band either.
    EXPECT_EQ(CountOther(painter_, {0, 0, W, 8}, kBorder), 0);
    EXPECT_EQ(CountOther(painter_, {0, 8, 8, 32}, kBorder), 0);
    EXPECT_NE(caption, kWhite);
}

}  // namespace
