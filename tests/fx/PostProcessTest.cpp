// The post-processing passes on the headless device, checked on read-back pixels against
// values computed from each pass's arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>

#include "fx/PostProcess.h"
#include "gl/GlDevice.h"
#include "image/GrImage.h"
#include "runtime/Heap.h"

namespace {

using Shot = GrImagePtr;

// Puts the stored bytes blue, green, red, alpha together as 0xAARRGGBB, the form in which clear
// colours are written, so that both can be compared directly.
uint32_t PixelAt(const GrImage* image, uint32_t x, uint32_t y) {
    const uint8_t* p = GrImageLevel(image, 0) + size_t(y) * image->pitch[0] + x * 4;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Shifts 0, 8, 16 and 24 pick blue, green, red and alpha.
int Channel(uint32_t argb, int shift) {
    return int(argb >> shift & 0xFF);
}

// The colours and alphas all differ, so a swapped channel, a swapped block or a lost alpha shows
// up. Block i fills column i % 2 and row i / 2, with rows counted upward.
const uint32_t kBlocks[4] = {0xFF0A3C64, 0xC05A1432, 0x80326E1E, 0x40785046};

// A copied pixel: exact, except beside an edge between blocks, where the device's sub-texel
// shift toward Direct3D's pixel centres (1/256 texel under linear filtering) may move a
// channel by up to two steps.
void ExpectCopied(const GrImage* out, const GrImage* src, uint32_t w, uint32_t h, uint32_t dy = 0) {
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            uint32_t o = PixelAt(out, x, y + dy), s = PixelAt(src, x, y);
            // The blocks meet in the middle, so the pixels on both sides of it count as the edge:
            // for w = 64 these are columns 31 and 32.
            bool edge = (x + 1 == w / 2 || x == w / 2 || y + 1 == h / 2 || y == h / 2);
            if (!edge) {
                ASSERT_EQ(o, s) << x << "," << y;
                continue;
            }
            // Compared channel by channel, because a difference between two packed colours says
            // nothing about the size of the step.
            for (int sh = 0; sh < 32; sh += 8) ASSERT_NEAR(Channel(o, sh), Channel(s, sh), 2) << x << "," << y;
        }
    }
}

class PostTest : public ::testing::Test {
protected:
    static constexpr uint32_t W = 64, H = 48;

    void SetUp() override {
        device = QM_NEW(Gl::CGlDevice, Gr::DEVICE_HEADLESS);
        ASSERT_TRUE(device->Initialize()) << device->GetInitError();
        // The overlay would be drawn over the back buffer that the tests read.
        device->SetStatsOverlay(false);
        // Makes the back buffer exactly 64 x 48, which the row numbers and sample positions in the
        // tests depend on. It is applied before the post-processing is initialised.
        device->SetDisplayValue(Gr::MODE_WINDOWED, Gr::DISPLAY_WIDTH, W);
        device->SetDisplayValue(Gr::MODE_WINDOWED, Gr::DISPLAY_HEIGHT, H);
        ASSERT_TRUE(device->ApplyDisplaySettings());
        post.Initialize(device, 0);
        ASSERT_NE(post.GetMaterial(), nullptr);
        ASSERT_GT(post.GetMaterial()->GetTechniqueCount(), 0u) << "the post effect did not load";
    }
    void TearDown() override {
        // Runs even when an ASSERT in SetUp failed. The surfaces come from the device, so they are
        // released first.
        post.Release();
        if (device) device->Release();
    }

    // The picture size w x h with the four blocks drawn into the screen surface.
    void FillScreen(uint32_t w, uint32_t h) {
        ASSERT_TRUE(post.SetUpFrame(w, h));
        post.SetTarget(POST_SURFACE_RT_SCREEN_A);
        for (int i = 0; i < 4; ++i) {
            float x = float(i % 2) * 0.5f, y = float(i / 2) * 0.5f;
            // A clear fills only the viewport, so four clears with four quarter viewports paint
            // the blocks. For i = 2 this is the range 0 to 0.5 across and 0.5 to 1 up.
            device->SetViewport({x, y, x + 0.5f, y + 0.5f});
            device->Clear(Gr::CLEAR_COLOR, kBlocks[i]);
        }
        // The full viewport is restored so that later clears reach the whole surface.
        device->SetViewport({0, 0, 1, 1});
    }
    Shot Read(uint32_t surface) {
        // The back buffer has no texture of its own; a null texture makes Screenshot read it. The
        // returned Shot owns the image.
        return Shot(device->Screenshot(surface ? post.GetSurface(surface) : nullptr));
    }
    void ClearBack(uint32_t argb) {
        post.SetTarget(POST_SURFACE_BACK_BUFFER);
        device->SetViewport({0, 0, 1, 1});
        device->Clear(Gr::CLEAR_COLOR, argb);
    }

    Gl::CGlDevice* device = nullptr;
    CPostProcess post;
};

TEST_F(PostTest, GridHasTheCellsAndSpacingOfTheDistortion) {
    // There are 64 x 64 vertices of three floats each, and 63 x 63 cells of six indices, which
    // gives 23814. Neighbouring vertices are 1/63 apart, and vertex 64 starts the second row.
    std::vector<float> v(3 * CPostProcess::kGridVertices);
    std::vector<uint16_t> idx(CPostProcess::kGridIndices);
    CPostProcess::BuildGrid(v.data(), idx.data());
    EXPECT_EQ(idx.size(), 23814u);
    EXPECT_FLOAT_EQ(v[3 * 1], 0.015873017f);
    EXPECT_FLOAT_EQ(v[3 * 64 + 1], 0.015873017f);
    EXPECT_EQ(v[3 * 4095], 1.0f);
    // Cell (i, j) = (2, 1): n = 66.
    const uint16_t want[6] = {66, 67, 130, 130, 67, 131};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(idx[6 * (63 + 2) + k], want[k]);
}

TEST_F(PostTest, SurfacesHaveThePictureAndQuarterSizes) {
    ASSERT_TRUE(post.SetUpFrame(W, 36));
    uint32_t w, h;
    post.GetSurface(POST_SURFACE_RT_SCREEN_B)->GetSize(&w, &h);
    EXPECT_EQ(w, W);
    EXPECT_EQ(h, 36u);
    post.GetSurface(POST_SURFACE_RT_QUARTER_A)->GetSize(&w, &h);
    EXPECT_EQ(w, W / 4);
    EXPECT_EQ(h, 9u);
    EXPECT_EQ(post.GetSurface(POST_SURFACE_BACK_BUFFER), nullptr);
    // A picture without width is refused.
    EXPECT_FALSE(post.SetUpFrame(0, 10));
}

TEST_F(PostTest, CopyIsExactIntoASurfaceAndCentredInTheBackBuffer) {
    FillScreen(W, 36);
    Shot src = Read(POST_SURFACE_RT_SCREEN_A);
    ASSERT_TRUE(src);
    EXPECT_EQ(PixelAt(src.get(), 0, 0), kBlocks[2]);  // y upward: block 2 is the top left
    post.Pass(POST_SURFACE_RT_SCREEN_A, POST_SURFACE_RT_SCREEN_B, POST_COPY, 0, 0);
    Shot copy = Read(POST_SURFACE_RT_SCREEN_B);
    ExpectCopied(copy.get(), src.get(), W, 36);

    // This green is none of the block colours, so untouched rows can be told from copied ones.
    ClearBack(0xFF00FF00);
    post.Pass(POST_SURFACE_RT_SCREEN_A, POST_SURFACE_BACK_BUFFER, POST_COPY, 0, 0);
    Shot back = Read(POST_SURFACE_BACK_BUFFER);
    // 36 of 48 rows: six rows above and below keep the clear colour.
    for (uint32_t x = 0; x < W; ++x) {
        // (48 - 36) / 2 = 6, so the picture covers rows 6 to 41. Rows 5 and 42 are the nearest
        // ones outside it.
        for (uint32_t y : {0u, 5u, 42u, 47u}) ASSERT_EQ(PixelAt(back.get(), x, y), 0xFF00FF00) << x << "," << y;
    }
    ExpectCopied(back.get(), src.get(), W, 36, 6);
}

TEST_F(PostTest, BlurWithGainAndRadius) {
    FillScreen(W, H);
    Shot src = Read(POST_SURFACE_RT_SCREEN_A);
    // Gain 0 turns every channel black, alpha included, whatever the radius.
    post.Pass(POST_SURFACE_RT_SCREEN_A, POST_SURFACE_RT_SCREEN_B, POST_BLUR_HORZ, 0, 3);
    Shot black = Read(POST_SURFACE_RT_SCREEN_B);
    for (uint32_t y = 0; y < H; y += 5)
        for (uint32_t x = 0; x < W; x += 3) ASSERT_EQ(PixelAt(black.get(), x, y), 0u);
    // Radius 0: the four taps fall on the centre, and their weights add up to 0.9999998.
    const double gain = 0.75;
    for (PostTechnique t : {POST_BLUR_HORZ, POST_BLUR_VERT}) {
        post.Pass(POST_SURFACE_RT_SCREEN_A, POST_SURFACE_RT_SCREEN_B, t, float(gain), 0);
        Shot out = Read(POST_SURFACE_RT_SCREEN_B);
        for (uint32_t y = 0; y < H; y += 5) {
            for (uint32_t x = 0; x < W; x += 3) {
                uint32_t s = PixelAt(src.get(), x, y), o = PixelAt(out.get(), x, y);
                for (int sh = 0; sh < 32; sh += 8) {
                    // With no spread, neighbours do not mix in, so one source pixel predicts the
                    // result even beside a block edge, and both directions give the same. A
                    // channel of 100 becomes 75.
                    double want = Channel(s, sh) * gain * 0.9999998;
                    ASSERT_NEAR(Channel(o, sh), want, 1.0) << x << "," << y << " shift " << sh;
                }
            }
        }
    }
}

TEST_F(PostTest, DistortWithAmplitudeZeroIsAnExactCopy) {
    FillScreen(W, H);
    Shot src = Read(POST_SURFACE_RT_SCREEN_A);
    // The first value is the amplitude. The others are not zero, which shows that they have no
    // effect without it.
    const float aft[4] = {0, 7, 1.5f, 0};
    post.SetDistortParams(aft);
    post.Pass(POST_SURFACE_RT_SCREEN_A, POST_SURFACE_RT_SCREEN_B, POST_DISTORT, 0, 0);
    Shot out = Read(POST_SURFACE_RT_SCREEN_B);
    // The same pixels as a copy gives.
    post.Pass(POST_SURFACE_RT_SCREEN_A, POST_SURFACE_RT_SCREEN_B, POST_COPY, 0, 0);
    Shot copy = Read(POST_SURFACE_RT_SCREEN_B);
    // The two passes must agree exactly. Only the comparison with the source below needs the
    // tolerance at the edges, because a plain copy needs it too.
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x)
            ASSERT_EQ(PixelAt(out.get(), x, y), PixelAt(copy.get(), x, y)) << x << "," << y;
    ExpectCopied(out.get(), src.get(), W, H);
}

TEST_F(PostTest, DistortMovesTheInsideAndKeepsTheBorder) {
    if (!post.GetCamera() || !post.GetGrid()) GTEST_SKIP() << "this device has no cameras or models";
    FillScreen(W, H);
    Shot src = Read(POST_SURFACE_RT_SCREEN_A);
    const float aft[4] = {0.06f, 9, 0.7f, 0};
    post.SetDistortParams(aft);
    post.Pass(POST_SURFACE_RT_SCREEN_A, POST_SURFACE_RT_SCREEN_B, POST_DISTORT, 0, 0);
    Shot out = Read(POST_SURFACE_RT_SCREEN_B);
    uint32_t moved = 0;
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) moved += PixelAt(out.get(), x, y) != PixelAt(src.get(), x, y);
    EXPECT_GT(moved, 20u) << "the block edges move";
    // The four corners must keep their pixels.
    for (uint32_t x : {0u, W - 1})
        for (uint32_t y : {0u, H - 1}) EXPECT_EQ(PixelAt(out.get(), x, y), PixelAt(src.get(), x, y));
}

TEST_F(PostTest, AddAndDownsample) {
    FillScreen(W, H);
    Shot src = Read(POST_SURFACE_RT_SCREEN_A);
    // Quarter size: each destination pixel averages a 4 x 4 block of one colour.
    post.Pass(POST_SURFACE_RT_SCREEN_A, POST_SURFACE_RT_QUARTER_A, POST_DOWNSAMPLE, 0, 0);
    Shot quarter = Read(POST_SURFACE_RT_QUARTER_A);
    // Pixel (1, 1) covers source columns and rows 4 to 7, and (14, 10) covers columns 56 to 59 and
    // rows 40 to 43. The blocks meet at column 32 and row 24, both multiples of 4, so no average
    // mixes two colours.
    EXPECT_EQ(PixelAt(quarter.get(), 1, 1), PixelAt(src.get(), 5, 5));
    EXPECT_EQ(PixelAt(quarter.get(), 14, 10), PixelAt(src.get(), 57, 41));
    // add: destination + source squared times w.
    post.SetTarget(POST_SURFACE_RT_SCREEN_B);
    device->Clear(Gr::CLEAR_COLOR, 0x20102030);
    post.Pass(POST_SURFACE_RT_SCREEN_A, POST_SURFACE_RT_SCREEN_B, POST_ADD, 0, 2);
    Shot out = Read(POST_SURFACE_RT_SCREEN_B);
    for (uint32_t y : {3u, 40u}) {
        for (uint32_t x : {2u, 60u}) {
            uint32_t s = PixelAt(src.get(), x, y), o = PixelAt(out.get(), x, y);
            for (int sh = 0; sh < 32; sh += 8) {
                double c = Channel(s, sh) / 255.0;
                // A blue of 100 over the cleared 48 gives 48 + 100 * 100 * 2 / 255, about 126.4.
                // The limit is needed where the sum passes 255, as it does for an alpha of 255.
                double want = std::min(255.0, Channel(0x20102030, sh) + c * c * 2 * 255);
                ASSERT_NEAR(Channel(o, sh), want, 1.0) << x << "," << y << " shift " << sh;
            }
        }
    }
}

TEST_F(PostTest, Mod2xAndSwapScreens) {
    FillScreen(W, H);
    Shot src = Read(POST_SURFACE_RT_SCREEN_A);
    // 2 x (0.5 + w (s - 0.5)) x destination, with w = 0.5; the blend unit takes the shader's
    // result in eight bits, which may cost two steps after the doubling.
    post.SelectTarget(POST_SURFACE_RT_SCREEN_B);
    device->Clear(Gr::CLEAR_COLOR, 0x80604020);
    post.Mod2x(POST_SURFACE_RT_SCREEN_A, POST_SURFACE_RT_SCREEN_B, 0.5f);
    Shot out = Read(POST_SURFACE_RT_SCREEN_B);
    uint32_t s = PixelAt(src.get(), 5, 5), o = PixelAt(out.get(), 5, 5);
    for (int sh = 0; sh < 32; sh += 8) {
        // A source of 0.5 gives m = 0.5 and would leave the destination as it is. Here the pixel
        // lies in block 2 with blue 30, so m is about 0.309, and the cleared blue of 32 drops to
        // about 19.8.
        double m = 0.5 + 0.5 * (Channel(s, sh) / 255.0 - 0.5);
        EXPECT_NEAR(Channel(o, sh), std::min(255.0, 2 * m * Channel(0x80604020, sh)), 2.0) << sh;
    }
    // After the swap, the frame shows what was drawn into surface 4.
    Gr::ITexture* a = post.GetSurface(POST_SURFACE_RT_SCREEN_A);
    // The swap exchanges the textures behind the two surface numbers.
    post.SwapScreens();
    EXPECT_EQ(post.GetSurface(POST_SURFACE_RT_SCREEN_B), a);
    ClearBack(0);
    post.FinalPass(FinalTint{});
    Shot back = Read(POST_SURFACE_BACK_BUFFER);
    // The final pass reads screen A, and with the default tint it must hand the pixel on
    // unchanged.
    EXPECT_EQ(PixelAt(back.get(), 5, 5), o);
}

double Luminance(double r, double g, double b) {
    // The weights add up to 1, so a grey pixel keeps its own value as luminance.
    return 0.2125 * r + 0.7154 * g + 0.0721 * b;
}

TEST_F(PostTest, FinalTintGreyAndRed) {
    FillScreen(W, H);
    Shot src = Read(POST_SURFACE_RT_SCREEN_A);
    FinalTint grey;
    grey.saturation = 0;
    FinalTint red;
    red.amount = 1;
    red.r = 1;
    for (const FinalTint& t : {grey, red}) {
        ClearBack(0);
        post.FinalPass(t);
        EXPECT_EQ(post.GetCurrentTarget(), POST_SURFACE_BACK_BUFFER);
        Shot out = Read(POST_SURFACE_BACK_BUFFER);
        // The steps land on columns 2, 18, 34, 50 and rows 2, 14, 26, 38: every block is sampled,
        // and none of the samples lies beside an edge.
        for (uint32_t y = 2; y < H; y += 12) {
            for (uint32_t x = 2; x < W; x += 16) {
                uint32_t s = PixelAt(src.get(), x, y), o = PixelAt(out.get(), x, y);
                double S[3] = {Channel(s, 16) / 255.0, Channel(s, 8) / 255.0, Channel(s, 0) / 255.0};
                double Y = Luminance(S[0], S[1], S[2]);
                double T[3] = {t.r, t.g, t.b};
                for (int c = 0; c < 3; ++c) {
                    // Saturation 0 leaves P = Y in all three channels, which makes the picture
                    // grey.
                    double P = Y + t.saturation * (S[c] - Y);
                    double Q = 0.5 + t.contrast * (P - 0.5);
                    double K = 1 - (1 - Q) * (1 - T[c]);
                    double M = Q * T[c];
                    // Blends from multiply (M) in dark pixels to screen (K) in bright ones. For
                    // the red tint, the red channel has K = 1 and M = Q, while green and blue have
                    // K = Q and M = 0, so they end at Q * Y.
                    double B = K + (1 - Y) * (M - K);
                    double want = (Q + t.amount * (B - Q)) * 255;
                    ASSERT_NEAR(Channel(o, 16 - 8 * c), want, 1.0) << x << "," << y << " channel " << c;
                }
                // The tint works on the colours alone; alpha passes through exactly.
                EXPECT_EQ(Channel(o, 24), Channel(s, 24));
            }
        }
    }
}

}  // namespace
