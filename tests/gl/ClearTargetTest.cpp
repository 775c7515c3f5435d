/*
 * Checks clears, colour buffer copies, multisample resolves and the post-frame hook by drawing
 * through a headless device and comparing the pixels that come back. A typical test opens a back
 * buffer, sets viewport, scissor or render targets, clears in a known colour and hands a
 * screenshot to ExpectRect with the rectangle that should have changed. Depth and stencil values
 * are read from OpenGL directly. Rectangles go to the device as fractions of the current target
 * with y upward, while pixel rectangles count rows from the top.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "GlTestUtil.h"
#include "TestUtil.h"

namespace {

using Shot = GrImagePtr;

// Expects every pixel inside r to be inside and every other pixel outside.
void ExpectRect(const GrImage* image, Gr::PixelRect r, uint32_t inside, uint32_t outside,
                const char* what) {
    // Counts the wrong pixels but reports only the first three, so a wholly wrong image does not
    // flood the log. The increment sits behind the comparison and runs for mismatches alone.
    int bad = 0;
    for (uint32_t y = 0; y < image->height; ++y)
        for (uint32_t x = 0; x < image->width; ++x) {
            // Right and bottom are exclusive, so a rectangle with equal edges contains no pixel
            // and the whole image must have the outside colour. The casts keep the comparison with
            // the signed edges signed.
            bool in = int32_t(x) >= r.left && int32_t(x) < r.right && int32_t(y) >= r.top &&
                      int32_t(y) < r.bottom;
            uint32_t want = in ? inside : outside;
            if (Pixel(image, x, y) != want && bad++ < 3)
                ADD_FAILURE() << what << ": pixel " << x << "," << y << " is " << std::hex
                              << Pixel(image, x, y) << ", expected " << want;
        }
}

// Reads from whichever framebuffer is bound for reading, so call it while the target in question
// is bound. The preset -1 lies outside the depth range 0 to 1 and would show a read that wrote
// nothing.
float ReadDepth(int x, int y) {
    float d = -1;
    glReadPixels(x, y, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &d);
    return d;
}

// The preset 0xEE is none of the values the tests expect, so a read that wrote nothing fails the
// check.
int ReadStencil(int x, int y) {
    uint8_t s = 0xEE;
    glReadPixels(x, y, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, &s);
    return s;
}

TEST_F(HeadlessTest, ClearWritesOnlyTheBuffersItsFlagsName) {
    Open(16, 8);
    // Fill all three buffers with other values behind the device's back.
    glClearColor(0, 0, 1, 1);
    // 0.25 and 7 differ from the 1.0 and 0 that the device's own clears write, so an untouched
    // buffer can be told from a cleared one.
    glClearDepth(0.25);
    glClearStencil(7);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);

    ASSERT_TRUE(device->Clear(Gr::CLEAR_COLOR, 0x80FF4020));
    // The rectangle covers the whole 16 x 8 image, so the outside colour 0 is never compared.
    Shot shot(device->Screenshot());
    ExpectRect(shot.get(), {0, 0, 16, 8}, 0x80FF4020, 0, "colour");
    EXPECT_FLOAT_EQ(ReadDepth(3, 3), 0.25f);
    EXPECT_EQ(ReadStencil(3, 3), 7);

    ASSERT_TRUE(device->Clear(Gr::CLEAR_DEPTH, 0xFF000000));
    EXPECT_FLOAT_EQ(ReadDepth(3, 3), 1.0f);
    EXPECT_EQ(ReadStencil(3, 3), 7);
    ASSERT_TRUE(device->Clear(Gr::CLEAR_STENCIL, 0xFF000000));
    EXPECT_EQ(ReadStencil(15, 7), 0);
    // The depth and stencil clears were given black as their colour. The first clear's colour must
    // still be there, since that argument counts only together with CLEAR_COLOR.
    shot.reset(device->Screenshot());
    EXPECT_EQ(Pixel(shot.get(), 0, 0), 0x80FF4020u);
    // A frame was begun by the first clear and stays open until EndFrame.
    EXPECT_TRUE(device->GetStateBits() & Gr::STATE_SCENE_OPEN);
    device->EndFrame();
    EXPECT_FALSE(device->GetStateBits() & Gr::STATE_SCENE_OPEN);
}

// Odd target sizes make every edge round: the cleared pixels are exactly the viewport's.
TEST_F(HeadlessTest, ClearCoversTheRoundedViewportOnOddTargets) {
    Open(37, 23);
    // The last rectangle is smaller than a pixel in at least one direction. On 37 x 23 its y
    // edges, 7.59 and 8.05, both round to 8; on 29 x 17 its x edges, 9.57 and 9.86, both round to
    // 10. Nothing may turn red there.
    const Gr::Rect rects[] = {
        {0.5f, 0.5f, 1, 1},
        {0.1f, 0.2f, 0.7f, 0.9f},
        {0.25f, 0, 0.75f, 0.5f},
        {0.013f, 0.31f, 0.5f, 0.6f},
        {0, 0, 1, 1},
        {0.33f, 0.33f, 0.34f, 0.35f},
    };
    Gr::ITexture* rt = device->CreateRenderTarget(GR_ARGB8888, {29, 17}, Gr::TEXTURE_NONE, 0);
    // Pass 0 draws on the 37 x 23 back buffer, pass 1 on the 29 x 17 texture, so the rounding has
    // to follow the bound target.
    for (int target = 0; target < 2; ++target) {
        uint32_t W = target ? 29 : 37, H = target ? 17 : 23;
        if (target) device->SetRenderTargets(1, &rt, nullptr);
        for (const Gr::Rect& r : rects) {
            // The whole target goes black first; otherwise red from the previous rectangle would
            // still be there and count as a wrong pixel.
            device->SetViewport({0, 0, 1, 1});
            device->Clear(Gr::CLEAR_COLOR, 0xFF000000);
            device->SetViewport(r);
            device->Clear(Gr::CLEAR_COLOR, 0xFFFF0000);
            Gr::PixelRect want = ExpectedPixels(W, H, r);
            Shot shot(device->Screenshot(target ? rt : nullptr));
            ASSERT_TRUE(shot);
            ASSERT_EQ(shot->width, W);
            ExpectRect(shot.get(), want, 0xFFFF0000, 0xFF000000, "viewport");
        }
    }
    // Unbind before releasing: a bound target is held by the device with a reference of its own.
    device->SetRenderTargets(0, nullptr, nullptr);
    rt->Release();
}

TEST_F(HeadlessTest, ScissorCutsTheClearAndTheFullRectangleSwitchesItOff) {
    Open(31, 19);
    const uint32_t W = 31, H = 19;
    struct Case {
        Gr::Rect viewport, scissor;
    } cases[] = {
        {{0, 0, 1, 1}, {0.2f, 0.3f, 0.9f, 0.6f}},
        {{0.5f, 0, 1, 1}, {0, 0.5f, 0.75f, 1}},  // the clear is viewport and scissor
        {{0, 0, 1, 1}, {0.01f, 0.99f, 0.5f, 1}},
    };
    // In the second case the viewport starts at column 15.5, rounded to 16, and the scissor ends
    // at column 23.25, rounded to 23, and at row 9.5, rounded to 10. Columns 16 to 22 of rows 0 to
    // 9 turn green. The third scissor is 0.19 rows high and rounds to nothing.
    for (const Case& c : cases) {
        // Both rectangles are opened up again before the black clear, as either one left from the
        // previous case would cut it.
        device->SetScissor({0, 0, 1, 1});
        device->SetViewport({0, 0, 1, 1});
        device->Clear(Gr::CLEAR_COLOR, 0xFF000000);
        device->SetViewport(c.viewport);
        device->SetScissor(c.scissor);
        device->Clear(Gr::CLEAR_COLOR, 0xFF00FF00);
        Gr::PixelRect v = ExpectedPixels(W, H, c.viewport), s = ExpectedPixels(W, H, c.scissor);
        Gr::PixelRect want{std::max(v.left, s.left), std::max(v.top, s.top),
                           std::min(v.right, s.right), std::min(v.bottom, s.bottom)};
        Shot shot(device->Screenshot());
        ExpectRect(shot.get(), want, 0xFF00FF00, 0xFF000000, "scissor");
    }
    device->SetViewport({0, 0, 1, 1});
    device->SetScissor({0, 0, 1, 1});
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
    device->Clear(Gr::CLEAR_COLOR, 0xFF0000FF);
    Shot shot(device->Screenshot());
    ExpectRect(shot.get(), {0, 0, 31, 19}, 0xFF0000FF, 0, "no scissor");
}

TEST_F(HeadlessTest, RenderTargetsSetTheTargetSizeAndCountZeroRestoresTheBackBuffer) {
    Open(40, 30);
    Gr::ITexture* a = device->CreateRenderTarget(GR_ARGB8888, {8, 4}, Gr::TEXTURE_NONE, 0);
    Gr::ITexture* b = device->CreateRenderTarget(GR_ARGB8888, {8, 4}, Gr::TEXTURE_NONE, 0);
    Gr::ITexture* depth = device->CreateDepthTexture({8, 4}, 0);
    // Set while the 40 pixel wide back buffer is the target. The device keeps the fraction, not
    // pixels, so the same viewport means 4 columns on the small targets and 20 when the back
    // buffer returns.
    device->SetViewport({0, 0, 0.5f, 1});
    Gr::ITexture* both[] = {a, b};
    device->SetRenderTargets(2, both, depth);
    EXPECT_EQ(device->GetTargetSize().width, 8u);
    EXPECT_EQ(a->GetRefCount(), 2u);  // bound targets are held
    // A plain glClear is not limited by the viewport, so all 8 columns get 0.5. The device's clear
    // then reaches only the left 4, which is why column 1 reads 1.0 and column 6 still 0.5.
    glClearDepth(0.5);
    glClear(GL_DEPTH_BUFFER_BIT);
    // Both targets are cleared; the viewport follows the new size (left half of 8 = 4).
    device->Clear(Gr::CLEAR_COLOR | Gr::CLEAR_DEPTH, 0xFF123456);
    EXPECT_FLOAT_EQ(ReadDepth(1, 1), 1.0f);
    EXPECT_FLOAT_EQ(ReadDepth(6, 1), 0.5f);
    for (Gr::ITexture* t : both) {
        Shot shot(device->Screenshot(t));
        // The right half was never cleared and is expected to read 0, the content of a new target.
        ExpectRect(shot.get(), {0, 0, 4, 4}, 0xFF123456, 0, "target");
    }
    device->SetRenderTargets(0, nullptr, nullptr);
    EXPECT_EQ(a->GetRefCount(), 1u);
    EXPECT_EQ(device->GetTargetSize().width, 40u);
    EXPECT_EQ(device->GetTargetSize().height, 30u);
    device->Clear(Gr::CLEAR_COLOR, 0xFFFFFFFF);
    Shot shot(device->Screenshot());
    ExpectRect(shot.get(), {0, 0, 20, 30}, 0xFFFFFFFF, 0, "back buffer");
    a->Release();
    b->Release();
    depth->Release();
}

TEST_F(HeadlessTest, CopyColorBufferStretchesTheWholeSource) {
    Open(8, 4);
    // Source 2 x 1: red on the left, blue on the right.
    Gr::ITexture* src = device->CreateRenderTarget(GR_ARGB8888, {2, 1}, Gr::TEXTURE_NONE, 0);
    device->SetRenderTargets(1, &src, nullptr);
    device->SetViewport({0, 0, 0.5f, 1});
    device->Clear(Gr::CLEAR_COLOR, 0xFFFF0000);
    device->SetViewport({0.5f, 0, 1, 1});
    device->Clear(Gr::CLEAR_COLOR, 0xFF0000FF);
    device->SetViewport({0, 0, 1, 1});
    device->SetRenderTargets(0, nullptr, nullptr);
    // A null destination means the back buffer, and a null source does too in the copy further
    // down.
    device->CopyColorBuffer(src, nullptr);
    Shot shot(device->Screenshot());
    // Linear filtering between the two texel centres: destination pixel x samples the source
    // at (x + 0.5) / 4 texels, so the weight of blue is that minus 0.5, within 0..1.
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 8; ++x) {
            // Pixel 0 gives 0.125 - 0.5, clamped to 0, so pure red. Pixel 3 gives 0.875 - 0.5 =
            // 0.375, so red is about 159 and blue about 96. The tolerance of 2 leaves room for the
            // precision of the filter.
            double t = std::clamp((x + 0.5) / 4.0 - 0.5, 0.0, 1.0);
            uint32_t p = Pixel(shot.get(), x, y);
            EXPECT_NEAR(double(p >> 16 & 255), 255 * (1 - t), 2.0) << x;
            EXPECT_NEAR(double(p & 255), 255 * t, 2.0) << x;
            EXPECT_EQ(p >> 8 & 255, 0u);
        }
    // Back buffer to a smaller target of the same picture: point sampling at equal size.
    Gr::ITexture* same = device->CreateRenderTarget(GR_ARGB8888, {8, 4}, Gr::TEXTURE_NONE, 0);
    device->CopyColorBuffer(nullptr, same);
    Shot copy(device->Screenshot(same));
    for (uint32_t x = 0; x < 8; ++x) EXPECT_EQ(Pixel(copy.get(), x, 2), Pixel(shot.get(), x, 2));
    {
        // Lives in a block of its own so that it counts only what copying a texture onto itself
        // logs.
        LogCapture log;
        device->CopyColorBuffer(same, same);
        EXPECT_EQ(log.Count(), 1u);
    }
    src->Release();
    same->Release();
}

TEST_F(HeadlessTest, MultisampledTargetIsResolvedBeforeItCanBeRead) {
    Open(16, 16);
    if (!(device->GetCaps() & Gr::CAPS_ANTIALIAS_2)) GTEST_SKIP() << "no 4x multisampling";
    // The last argument is a level, not a sample count: level 2 stands for 4 samples, the amount
    // CAPS_ANTIALIAS_2 promises.
    Gr::ITexture* ms = device->CreateRenderTarget(GR_ARGB8888, {12, 10}, Gr::TEXTURE_NONE, 2);
    auto* ms2d = static_cast<Gl::CGlTexture2d*>(ms);
    EXPECT_TRUE(ms2d->IsMultisampled());
    EXPECT_EQ(ms2d->GetSamples(), 4u);
    GLint samples = 0;
    // Asks OpenGL itself, as the class could report 4 samples while the renderbuffer got another
    // number.
    glGetNamedRenderbufferParameteriv(ms2d->GetAttachRenderbuffer(), GL_RENDERBUFFER_SAMPLES,
                                      &samples);
    EXPECT_EQ(samples, 4);
    // The pixels live in a renderbuffer, so there is no texture to sample and nothing to lock.
    // They become readable through a copy or a screenshot.
    EXPECT_EQ(ms->GetGlTexture(), 0u);
    EXPECT_EQ(ms->Lock(), nullptr);
    // A multisampled target needs a multisampled depth buffer of its own.
    Gr::ITexture* msDepth = device->CreateDepthTexture({12, 10}, 2);
    device->SetRenderTargets(1, &ms, msDepth);
    // OpenGL calls a framebuffer complete only if its attachments agree in their number of
    // samples, so a plain depth buffer would fail here.
    EXPECT_EQ(glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    device->Clear(Gr::CLEAR_COLOR | Gr::CLEAR_DEPTH, 0xFF00FF00);
    device->SetViewport({0, 0, 0.5f, 1});
    device->Clear(Gr::CLEAR_COLOR, 0xFFFF00FF);
    device->SetViewport({0, 0, 1, 1});
    device->SetRenderTargets(0, nullptr, nullptr);

    Gr::ITexture* plain = device->CreateRenderTarget(GR_ARGB8888, {12, 10}, Gr::TEXTURE_NONE, 0);
    device->CopyColorBuffer(ms, plain);
    Shot resolved(device->Screenshot(plain));
    // The colours meet at column 6 of 12, exactly on a pixel edge. No pixel has samples of both,
    // so the resolved colours can be compared exactly.
    ExpectRect(resolved.get(), {0, 0, 6, 10}, 0xFFFF00FF, 0xFF00FF00, "resolved");
    Shot direct(device->Screenshot(ms));
    ExpectRect(direct.get(), {0, 0, 6, 10}, 0xFFFF00FF, 0xFF00FF00, "read directly");
    // Resolving and stretching at once: 12 x 10 onto the 16 x 16 back buffer.
    device->CopyColorBuffer(ms, nullptr);
    Shot back(device->Screenshot());
    // Only opposite corners are compared, as stretching 12 columns to 16 may blend the two colours
    // where they meet.
    EXPECT_EQ(Pixel(back.get(), 0, 0), 0xFFFF00FFu);
    EXPECT_EQ(Pixel(back.get(), 15, 15), 0xFF00FF00u);
    ms->Release();
    msDepth->Release();
    plain->Release();
}


// The program's tools draw after the frame on the back buffer, with OpenGL's conventions;
// whatever of the device's state they leave changed, the next frame draws as before.
TEST_F(HeadlessTest, PostFrameHookDrawsOverTheFrameAndTheDeviceStateComesBack) {
    Open(40, 30);
    std::vector<Gr::Size> calls;
    device->SetPostFrameHook([&](Gr::Size size) {
        calls.push_back(size);
        GLint fbo = -1, clip = 0;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &fbo);
        glGetIntegerv(GL_CLIP_ORIGIN, &clip);
        // The frame is drawn into a framebuffer object of the device, not into OpenGL's default
        // framebuffer 0.
        EXPECT_NE(fbo, 0);
        EXPECT_EQ(clip, GL_LOWER_LEFT);
        // Window row 0 is the picture's top row.
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, 0, 40, 4);
        glClearColor(0, 1, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        // What the device promises to put back.
        glViewport(0, 0, 1, 1);
        glScissor(0, 0, 1, 1);
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    });
    device->SetViewport({0, 0, 1, 1});
    device->SetScissor({0, 0, 1, 1});
    ASSERT_TRUE(device->Clear(Gr::CLEAR_COLOR, 0xFFFF0000));
    // Neither rectangle is the full target and the two differ, so a device that put back defaults,
    // or mixed them up, would fail the comparison after the hook.
    device->SetViewport({0.1f, 0.2f, 0.6f, 0.9f});
    device->SetScissor({0.0f, 0.5f, 0.5f, 1.0f});
    // The state the frame's next draws rely on, as the device left it before the hook.
    struct State {
        GLint viewport[4], scissor[4], fbo, clip;
        GLboolean scissorOn, mask[4];
    };
    auto read = [] {
        State st{};
        glGetIntegerv(GL_VIEWPORT, st.viewport);
        glGetIntegerv(GL_SCISSOR_BOX, st.scissor);
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &st.fbo);
        glGetIntegerv(GL_CLIP_ORIGIN, &st.clip);
        st.scissorOn = glIsEnabled(GL_SCISSOR_TEST);
        glGetBooleanv(GL_COLOR_WRITEMASK, st.mask);
        return st;
    };
    State before = read();
    device->EndFrame();
    State after = read();
    EXPECT_EQ(std::vector<GLint>(after.viewport, after.viewport + 4),
              std::vector<GLint>(before.viewport, before.viewport + 4));
    EXPECT_EQ(std::vector<GLint>(after.scissor, after.scissor + 4),
              std::vector<GLint>(before.scissor, before.scissor + 4));
    EXPECT_EQ(after.fbo, before.fbo);
    // The hook saw GL_LOWER_LEFT, so the device has to switch the clip origin for the hook and
    // back again afterwards.
    EXPECT_EQ(after.clip, GL_UPPER_LEFT);
    EXPECT_EQ(after.scissorOn, GL_TRUE);
    EXPECT_EQ(std::vector<GLboolean>(after.mask, after.mask + 4), std::vector<GLboolean>(4, GL_TRUE));
    // Stops the test if the hook did not run, since the next lines index the first call.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].width, 40u);
    EXPECT_EQ(calls[0].height, 30u);
    Shot first(device->Screenshot());
    ASSERT_TRUE(first);
    ExpectRect(first.get(), {0, 0, 40, 4}, 0xFF00FF00, 0xFFFF0000, "hook's strip");

    // The next frame's clear needs the device's viewport, scissor, colour mask and target.
    device->SetPostFrameHook(nullptr);
    device->SetViewport({0, 0, 1, 1});
    // On 40 x 30 this is columns 10 to 29 and, with y upward, the lower rows 15 to 29. The three
    // pixels below lie above it, inside it and to the left of it.
    device->SetScissor({0.25f, 0.0f, 0.75f, 0.5f});
    ASSERT_TRUE(device->Clear(Gr::CLEAR_COLOR, 0xFF0000FF));
    device->EndFrame();
    Shot second(device->Screenshot());
    ASSERT_TRUE(second);
    EXPECT_EQ(Pixel(second.get(), 20, 2), 0xFF00FF00u);   // the strip, outside the scissor
    EXPECT_EQ(Pixel(second.get(), 20, 20), 0xFF0000FFu);  // inside: the new clear
    EXPECT_EQ(Pixel(second.get(), 2, 20), 0xFFFF0000u);   // outside: the first frame
    EXPECT_EQ(calls.size(), 1u);
}

}  // namespace
