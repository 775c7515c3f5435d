#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "GlTestUtil.h"
#include "gl/GlInfo.h"
#include "runtime/Time.h"

namespace {

using Shot = GrImagePtr;

// The box of pixels that differ from the background, within a region.
Gr::PixelRect InkBox(const GrImage* image, uint32_t background, Gr::PixelRect within) {
    Gr::PixelRect box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (int32_t y = within.top; y < within.bottom; ++y)
        for (int32_t x = within.left; x < within.right; ++x)
            if (Pixel(image, uint32_t(x), uint32_t(y)) != background) {
                box.left = std::min(box.left, x);
                box.top = std::min(box.top, y);
                box.right = std::max(box.right, x + 1);
                box.bottom = std::max(box.bottom, y + 1);
            }
    return box;
}

TEST_F(HeadlessTest, TextStartsAtItsPositionWithYUpwardAndReturnsOneLine) {
    Open(160, 64);
    device->Clear(Gr::CLEAR_COLOR, 0xFF000000);
    const uint32_t W = 160, H = 64;
    float line = device->DrawText(12.0f / W, 24.0f / H, 0xFFFFFFFF, u"H%d", 7);
    EXPECT_FLOAT_EQ(line, 12.0f / H);
    Shot shot(device->Screenshot());
    Gr::PixelRect box = InkBox(shot.get(), 0xFF000000, {0, 0, int32_t(W), int32_t(H)});
    ASSERT_LT(box.left, box.right) << "no text drawn (font " << device->GetFontPath() << ")";
    // The cell's top-left corner is 12 pixels from the left and 24 above the bottom; the
    // glyphs sit inside the 12-pixel cell, a pixel or two in from its left edge.
    EXPECT_GE(box.left, 12);
    EXPECT_LE(box.left, 14);
    EXPECT_GE(box.top, int32_t(H) - 24);
    EXPECT_LE(box.bottom, int32_t(H) - 24 + 12);
    EXPECT_GE(box.bottom - box.top, 6);  // a capital of a 12-pixel font
    // Inside a viewport the position is relative to it.
    device->Clear(Gr::CLEAR_COLOR, 0xFF000000);
    device->SetViewport({0.5f, 0.5f, 1, 1});
    device->DrawText(0, 1, 0xFFFFFFFF, u"H");
    device->SetViewport({0, 0, 1, 1});
    shot.reset(device->Screenshot());
    box = InkBox(shot.get(), 0xFF000000, {0, 0, int32_t(W), int32_t(H)});
    EXPECT_GE(box.left, 80);
    EXPECT_LE(box.left, 82);
    EXPECT_GE(box.top, 0);
    EXPECT_LE(box.bottom, 12);
}

uint32_t g_fakeTick = 0;
uint32_t FakeTick() {
    return g_fakeTick;
}

TEST_F(HeadlessTest, OverlayShowsFramesOfTheLastSecondTopRightWhiteOnBlack) {
    Open(220, 40);
    device->SetStatsOverlay(true);
    SetTickSource(FakeTick);
    // 30 frames 50 ms apart: the last second holds 21 snapshots, 20 frames apart.
    for (int i = 0; i < 30; ++i) {
        g_fakeTick = 10000 + 50 * uint32_t(i);
        device->Clear(Gr::CLEAR_COLOR, 0xFF404040);
        device->EndFrame();
    }
    SetTickSource(nullptr);
    EXPECT_EQ(device->GetStatsHistory().Frames(), 20u);
    Shot shot(device->Screenshot());
    Gr::PixelRect box = InkBox(shot.get(), 0xFF404040, {0, 0, 220, 40});
    ASSERT_LT(box.left, box.right);
    // Inset 4 pixels from the top and right (the white copy one pixel up and left).
    EXPECT_LE(box.right, 220 - 4);
    EXPECT_GE(box.right, 220 - 8);
    EXPECT_GE(box.top, 3);
    EXPECT_LE(box.bottom, 4 + 12);
    EXPECT_GT(box.left, 20);  // the text is right-aligned, not at the left edge
    bool white = false, black = false;
    for (int32_t y = box.top; y < box.bottom; ++y)
        for (int32_t x = box.left; x < box.right; ++x) {
            uint32_t p = Pixel(shot.get(), uint32_t(x), uint32_t(y));
            white |= p == 0xFFFFFFFF;
            black |= p == 0xFF000000;
        }
    EXPECT_TRUE(white);
    EXPECT_TRUE(black);
    EXPECT_GT(device->GetFrameTime(), 0.0);
}

TEST(GlInfo, ReadsWhatTheHeadlessDeviceOffers) {
    Gl::HeadlessInfo info;
    std::string error;
    ASSERT_TRUE(Gl::QueryHeadlessInfo(info, error)) << error;
    EXPECT_EQ(info.version.rfind("4.5", 0), 0u) << info.version;
    EXPECT_NE(info.renderer, "?");
    // The antialias levels ask for no more samples than the context offers.
    EXPECT_LE(info.samplesLevel1, uint32_t(info.maxSamples));
    EXPECT_LE(info.samplesLevel2, uint32_t(info.maxSamples));
    EXPECT_GE(info.maxTextureSize, 4096);
}

}  // namespace
