/*
 * Checks the state a device keeps and the arithmetic behind it: display values with their pending
 * changes, resets, window placement, frame statistics, pixel rounding, mipmap level counts and the
 * half-pixel offset. Display values are stored per mode and only mark a change as pending;
 * ApplyDisplaySettings, or the start of a frame, puts it into effect. Tests that need a device use
 * the headless fixture, while the statistics and the free functions are tested without one. Window
 * placement is computed from a made-up environment, so no real window is involved.
 */
#include <gtest/gtest.h>

#include "GlTestUtil.h"
#include "gr/Device.h"

namespace {

// ---- display values and pending changes ------------------------------------------------

TEST_F(HeadlessTest, InitialisedDeviceIsWindowedWithTheCapabilitiesGlHas) {
    Open(64, 48);
    EXPECT_EQ(device->GetDisplayMode(), Gr::MODE_WINDOWED);
    uint32_t caps = device->GetCaps();
    EXPECT_TRUE(caps & Gr::CAPS_AUTO_MIPMAPS);
    EXPECT_TRUE(caps & Gr::CAPS_SHADER_MODEL_2);
    GLint samples = 0;
    glGetIntegerv(GL_MAX_SAMPLES, &samples);
    // The capability bits follow from GL_MAX_SAMPLES: a limit of 2 gives the first level only, a
    // limit of 4 or more gives both.
    EXPECT_EQ(bool(caps & Gr::CAPS_ANTIALIAS_1), samples >= 2);
    EXPECT_EQ(bool(caps & Gr::CAPS_ANTIALIAS_2), samples >= 4);
    // Instanced geometry draws with per-instance attributes; nothing writes vertex buffers
    // from targets or compiles vertex shader 3.0 yet.
    EXPECT_TRUE(caps & Gr::CAPS_INSTANCING);
    EXPECT_EQ(caps & (Gr::CAPS_RENDER_TO_VERTEX_BUFFER | Gr::CAPS_VERTEX_SHADER_3), 0u);
    EXPECT_EQ(device->GetBackBufferSize().width, 64u);
    EXPECT_EQ(device->GetBackBufferSize().height, 48u);
    EXPECT_EQ(device->GetCurrentDisplayValue(Gr::DISPLAY_WIDTH), 64u);
    EXPECT_EQ(device->GetPendingChanges(), 0u);
    EXPECT_EQ(device->GetWindow(), nullptr);
}

TEST_F(HeadlessTest, DisplayValuesMarkPendingChangesOnlyForTheCurrentMode) {
    Open(32, 32);
    struct Case {
        uint32_t mode, kind, value, pending;
    } cases[] = {
        {Gr::MODE_WINDOWED, Gr::DISPLAY_LEFT, 5, Gr::PENDING_POSITION},
        {Gr::MODE_WINDOWED, Gr::DISPLAY_TOP, 6, Gr::PENDING_POSITION},
        {Gr::MODE_WINDOWED, Gr::DISPLAY_REFRESH, 60, Gr::PENDING_REFRESH},
        {Gr::MODE_WINDOWED, Gr::DISPLAY_VSYNC, 1, Gr::PENDING_REFRESH},
        {Gr::MODE_WINDOWED, Gr::DISPLAY_WIDTH, 40, Gr::PENDING_SIZE},
        {Gr::MODE_WINDOWED, Gr::DISPLAY_HEIGHT, 30, Gr::PENDING_SIZE},
        {Gr::MODE_WINDOWED, Gr::DISPLAY_USER0, 9, 0},
        {Gr::MODE_WINDOWED, Gr::DISPLAY_HEIGHT, 30, 0},  // unchanged value
        {Gr::MODE_FULLSCREEN, Gr::DISPLAY_WIDTH, 800, 0},
    };
    // The order of the cases matters: the second height of 30 counts as unchanged only because an
    // earlier case stored it.
    for (const Case& c : cases) {
        // Clears what the previous case left pending. The flags add up, so without this each case
        // would also show the earlier ones.
        ASSERT_TRUE(device->ApplyDisplaySettings());
        device->SetDisplayValue(c.mode, c.kind, c.value);
        EXPECT_EQ(device->GetPendingChanges(), c.pending) << c.mode << "/" << c.kind;
        // The value is stored and marked as set even where nothing becomes pending, as for the
        // full-screen width while the device is windowed.
        EXPECT_EQ(device->GetDisplayValue(c.mode, c.kind), c.value);
        EXPECT_TRUE(device->IsDisplayValueSet(c.mode, c.kind));
    }
    EXPECT_FALSE(device->IsDisplayValueSet(Gr::MODE_FULLSCREEN, Gr::DISPLAY_REFRESH));
    // Choosing the mode the device is already in is no change and leaves nothing pending.
    device->SetDisplayMode(Gr::MODE_WINDOWED);
    EXPECT_EQ(device->GetPendingChanges(), 0u);
    device->SetDisplayMode(Gr::MODE_FULLSCREEN);
    EXPECT_EQ(device->GetPendingChanges(), Gr::PENDING_MODE);
    // Marks the parent as changed even though it is null, and keeps the mode change that was
    // already pending.
    device->SetParentWindow(nullptr);
    EXPECT_EQ(device->GetPendingChanges(), Gr::PENDING_MODE | Gr::PENDING_PARENT);
    // Out-of-range modes and kinds are refused.
    device->SetDisplayValue(3, 0, 1);
    device->SetDisplayValue(0, 8, 1);
    EXPECT_EQ(device->GetDisplayValue(3, 0), 0u);
    EXPECT_EQ(device->GetDisplayValue(0, 8), 0u);
}

TEST_F(HeadlessTest, ResizingTheBackBufferCountsAResetAndFollowsTheSize) {
    Open(32, 16);
    // Later counts are compared with this one, as opening the device may have counted resets of
    // its own.
    uint32_t resets = device->GetResetCount();
    device->SetDisplayValue(Gr::MODE_WINDOWED, Gr::DISPLAY_WIDTH, 20);
    ASSERT_TRUE(device->Clear(Gr::CLEAR_COLOR, 0xFF102030));  // the frame applies it
    EXPECT_EQ(device->GetResetCount(), resets + 1);
    EXPECT_EQ(device->GetBackBufferSize().width, 20u);
    EXPECT_EQ(device->GetTargetSize().width, 20u);
    GrImagePtr shot(device->Screenshot());
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->width, 20u);
    // The last pixel of a 20 x 16 image: the clear has to reach the corner of the new size, not of
    // the old one.
    EXPECT_EQ(Pixel(shot.get(), 19, 15), 0xFF102030u);
    // The same size again resets nothing.
    device->SetDisplayValue(Gr::MODE_WINDOWED, Gr::DISPLAY_VSYNC, 0);
    device->SetDisplayValue(Gr::MODE_WINDOWED, Gr::DISPLAY_VSYNC, 1);
    EXPECT_TRUE(device->ApplyDisplaySettings());
    EXPECT_EQ(device->GetResetCount(), resets + 1);
}

// ---- window rectangle rules ------------------------------------------------------------

struct RectCase {
    const char* name;
    uint32_t mode;
    // Where a flag is false, the matching values below are not passed to the device at all, which
    // differs from setting them to 0.
    bool setLeftTop, setSize;
    int32_t left, top, width, height;  // values set
    bool parent;
    Gr::PixelRect expected;
};

TEST_F(HeadlessTest, WindowRectangleFollowsTheModeAndStaysInsideTheWorkArea) {
    Open(16, 16);
    Gr::WindowEnvironment env;
    env.desktop = {1280, 1024};
    env.workArea = {0, 30, 1280, 1000};  // a task bar above and below
    // Border widths in the order left, top, right, bottom. A framed window therefore has its
    // client area start at 0 + 4 and 30 + 24 = 54 at the least, and measure at most 1280 - 8 =
    // 1272 by 970 - 28 = 942.
    env.frame = {4, 24, 4, 4};
    env.client = {100, 120, 500, 420};
    // The hidden window gets 256 x 256 at the smallest allowed position. A child has no frame to
    // make room for, so its size is cut to the work area's 1280 x 970. Its top moves from 2 to 30,
    // but its left stays 1, so its right edge ends up at 1281.
    const RectCase cases[] = {
        {"hidden", Gr::MODE_HIDDEN, false, false, 0, 0, 0, 0, false, {4, 54, 260, 310}},
        {"full screen, desktop",
         Gr::MODE_FULLSCREEN,
         false,
         false,
         0,
         0,
         0,
         0,
         false,
         {0, 0, 1280, 1024}},
        {"full screen, set size",
         Gr::MODE_FULLSCREEN,
         false,
         true,
         0,
         0,
         800,
         600,
         false,
         {0, 0, 800, 600}},
        {"windowed, client",
         Gr::MODE_WINDOWED,
         false,
         false,
         0,
         0,
         0,
         0,
         false,
         {100, 120, 500, 420}},
        {"windowed, set",
         Gr::MODE_WINDOWED,
         true,
         true,
         10,
         200,
         640,
         480,
         false,
         {10, 200, 650, 680}},
        // A value equal to the stored one (0 at first) does not count as set: 1 and 2.
        {"windowed, too big",
         Gr::MODE_WINDOWED,
         true,
         true,
         1,
         2,
         2000,
         2000,
         false,
         {4, 54, 4 + 1272, 54 + 942}},
        {"child, too big",
         Gr::MODE_WINDOWED,
         true,
         true,
         1,
         2,
         2000,
         2000,
         true,
         {1, 30, 1281, 1000}},
    };
    for (const RectCase& c : cases) {
        // A fresh device for each case: no value is set yet.
        device->Release();
        device = QM_NEW(Gl::CGlDevice, Gr::DEVICE_HEADLESS);
        Gl::CGlDevice* d = device;
        d->SetDisplayMode(c.mode);
        if (c.setLeftTop) {
            // Coordinates are signed but display values are stored as uint32_t, so they are
            // converted on the way in, and the results are converted the same way for the
            // comparison below.
            d->SetDisplayValue(c.mode, Gr::DISPLAY_LEFT, uint32_t(c.left));
            d->SetDisplayValue(c.mode, Gr::DISPLAY_TOP, uint32_t(c.top));
        }
        if (c.setSize) {
            d->SetDisplayValue(c.mode, Gr::DISPLAY_WIDTH, uint32_t(c.width));
            d->SetDisplayValue(c.mode, Gr::DISPLAY_HEIGHT, uint32_t(c.height));
        }
        env.hasParent = c.parent;
        Gr::PixelRect r = d->ComputeWindowRect(env);
        EXPECT_EQ(r.left, c.expected.left) << c.name;
        EXPECT_EQ(r.top, c.expected.top) << c.name;
        EXPECT_EQ(r.right, c.expected.right) << c.name;
        EXPECT_EQ(r.bottom, c.expected.bottom) << c.name;
        // The result is written back, marked set.
        EXPECT_EQ(d->GetDisplayValue(c.mode, Gr::DISPLAY_WIDTH), uint32_t(r.Width())) << c.name;
        EXPECT_EQ(d->GetDisplayValue(c.mode, Gr::DISPLAY_TOP), uint32_t(r.top)) << c.name;
        EXPECT_TRUE(d->IsDisplayValueSet(c.mode, Gr::DISPLAY_HEIGHT)) << c.name;
    }
}

// ---- statistics ------------------------------------------------------------------------

TEST(StatsHistory, CountsFramesOfTheLastSecondAndTheLastFramesWork) {
    Gr::CStatsHistory h;
    // The numbers are running totals, not amounts per frame; the history works out the differences
    // itself.
    Gr::FrameStats s;
    // 50 frames 25 ms apart, each with 3 draw calls and 10 triangles.
    for (uint32_t i = 0; i < 50; ++i) {
        s.frames = i + 1;
        s.drawCalls = 3 * (i + 1);
        s.triangles = 10 * (i + 1);
        h.Add(5000 + 25 * i, s);
    }
    // Snapshots from 5225 to 6225 remain (not older than 1000 ms): 41 of them.
    EXPECT_EQ(h.Count(), 41u);
    // The oldest snapshot left is the one for i = 9 with 10 frames, the newest has 50, and the
    // difference is 40. The last frame's draw calls are 150 - 147 = 3 in the same way.
    EXPECT_EQ(h.Frames(), 40u);
    EXPECT_EQ(h.LastDrawCalls(), 3u);
    EXPECT_EQ(h.LastTriangles(), 10u);
    // A long pause leaves only the new snapshot.
    s.frames = 51;
    h.Add(9000, s);
    EXPECT_EQ(h.Count(), 1u);
    // One snapshot has nothing to be compared with, so the frame count is 0.
    EXPECT_EQ(h.Frames(), 0u);
    // Across the wrap of the millisecond tick.
    Gr::CStatsHistory w;
    s.frames = 1;
    // From 0xFFFFFF00 to 0x00000010 is 0x110, or 272 ms, in unsigned arithmetic. Both snapshots
    // are within a second of each other although the second tick is the smaller number.
    w.Add(0xFFFFFF00u, s);
    s.frames = 2;
    w.Add(0x00000010u, s);
    EXPECT_EQ(w.Count(), 2u);
    EXPECT_EQ(w.Frames(), 1u);
}

// ---- rounding and levels ---------------------------------------------------------------

TEST(ViewportPixels, RoundsEachEdgeToTheNearestPixelWithYUpward) {
    struct Case {
        uint32_t w, h;
        Gr::Rect r;
    } cases[] = {
        {37, 23, {0, 0, 1, 1}},
        {37, 23, {0.5f, 0.5f, 1, 1}},
        {37, 23, {0.1f, 0.2f, 0.7f, 0.9f}},
        {101, 7, {0.25f, 0.25f, 0.75f, 0.75f}},
        {5, 5, {0.3f, 0.1f, 0.5f, 0.5f}},
        {640, 480, {0, 0, 0.5f, 0.5f}},
    };
    for (const Case& c : cases) {
        Gr::PixelRect p = Gr::ViewportPixels({c.w, c.h}, c.r);
        // The clear tests take their expected rectangles from the same helper, so a disagreement
        // here also explains failures there. For 101 x 7 and 0.25 to 0.75, columns 25.25 and 75.75
        // become 25 and 76, rows 1.75 and 5.25 become 2 and 5.
        Gr::PixelRect e = ExpectedPixels(c.w, c.h, c.r);
        EXPECT_EQ(p.left, e.left);
        EXPECT_EQ(p.top, e.top);
        EXPECT_EQ(p.right, e.right);
        EXPECT_EQ(p.bottom, e.bottom);
    }
    // Exact halves round up: 37 x 0.5 = 18.5 gives 19.
    EXPECT_EQ(Gr::ViewportPixels({37, 37}, {0.5f, 0.5f, 1, 1}).left, 19);
    EXPECT_EQ(Gr::ViewportPixels({37, 37}, {0.5f, 0.5f, 1, 1}).bottom, 19);
    // The lower half of the rectangle (y upward) is the lower half of the rows.
    Gr::PixelRect lower = Gr::ViewportPixels({10, 10}, {0, 0, 1, 0.5f});
    EXPECT_EQ(lower.top, 5);
    EXPECT_EQ(lower.bottom, 10);
}

// The larger side is not simply rounded down to a power of two: 300 counts like 256 and gives 9
// levels, but 384, halfway to 512, already gives 10. Likewise 3 counts like 4, and 5 like 4.
TEST(TextureLevels, CountFollowsTheLargerSide) {
    struct Case {
        uint32_t w, h, levels;
    } cases[] = {{256, 256, 9}, {300, 200, 9}, {384, 200, 10}, {200, 384, 10},
                 {1, 1, 1},     {2, 1, 2},     {3, 3, 3},      {5, 1, 3}};
    for (const Case& c : cases)
        EXPECT_EQ(Gl::TextureLevelCount(c.w, c.h), c.levels) << c.w << "x" << c.h;
}

TEST_F(HeadlessTest, HalfPixelOffsetFollowsTheTarget) {
    Open(64, 32);
    float o[2];
    device->GetHalfPixelOffset(o);
    // In clip coordinates a target is 2 units wide, so half a pixel of 64 is 1/64. The device uses
    // 127/128 of that, about 0.0155, and the y offset has the opposite sign.
    EXPECT_FLOAT_EQ(o[0], 127.0f / 128.0f / 64.0f);
    EXPECT_FLOAT_EQ(o[1], -127.0f / 128.0f / 32.0f);
    Gr::ITexture* rt = device->CreateRenderTarget(GR_ARGB8888, {16, 8}, Gr::TEXTURE_NONE, 0);
    device->SetRenderTargets(1, &rt, nullptr);
    // The offset has to be asked for again after a change of target: at 16 pixels wide it is four
    // times as large as at 64.
    device->GetHalfPixelOffset(o);
    EXPECT_FLOAT_EQ(o[0], 127.0f / 128.0f / 16.0f);
    EXPECT_FLOAT_EQ(o[1], -127.0f / 128.0f / 8.0f);
    device->SetRenderTargets(0, nullptr, nullptr);
    rt->Release();
}

}  // namespace
