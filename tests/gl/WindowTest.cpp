/*
 * Checks on a real X display that frames reach the screen the right way up and that Alt+Enter
 * switches between window and full screen. Each test creates a device, applies small windowed
 * settings, and drives it with frames whose upper half is coloured and lower half black. Key
 * presses come from xdotool, so they take the X server's path to SDL and the device, and frames
 * must keep running for the switch to take effect. The first test also captures the display with
 * ImageMagick and compares single pixels. Tests skip themselves when the display or the tools they
 * need are absent.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "GlTestUtil.h"
#include "TestUtil.h"
#include "files/File.h"
#include "platform/Input.h"
#include "runtime/Text.h"

namespace {

using Shot = GrImagePtr;

// The whole X display, through ImageMagick.
GrImage* ScreenshotOfDisplay() {
    // Goes through a temporary PNG in the build directory, removed once read. The result is
    // ARGB8888 and belongs to the caller; a failed capture, read or decode gives null.
    std::string path = std::string(QM_BINARY_DIR) + "/gl_window_test_screen.png";
    std::string cmd = "import -window root " + path + " 2> /dev/null";
    if (std::system(cmd.c_str()) != 0) return nullptr;
    std::vector<uint8_t> bytes;
    if (!FileReadAll(ToWide(path).c_str(), bytes)) return nullptr;
    std::remove(path.c_str());
    GrImage* image = nullptr;
    GrImageInfo info;
    if (!GrImageDecode(bytes.data(), bytes.size(), &image, &info)) return nullptr;
    GrImage* argb = GrImageConvert(image, GR_ARGB8888);
    GrImageFree(image);
    return argb;
}

// The display once the X server shows the last frame: presenting goes through the server
// asynchronously, so wait (at most about 4 s) until the probe pixel has the colour.
GrImage* SettledScreenshot(uint32_t x, uint32_t y, uint32_t argb) {
    // Holds the newest capture, freeing the one before it. If the colour never appears, the last
    // capture is returned anyway, so callers still have to check the pixel. Null means that not
    // even the first capture worked.
    GrImage* screen = nullptr;
    for (int i = 0; i < 40; ++i) {
        SDL_PumpEvents();
        SDL_Delay(100);
        GrImage* next = ScreenshotOfDisplay();
        if (!next) break;
        GrImageFree(screen);
        screen = next;
        // The bounds come first because a probe taken from a window position may lie outside the
        // capture. Alpha is masked off, since only the visible colour counts.
        if (x < screen->width && y < screen->height &&
            (Pixel(screen, x, y) & 0xFFFFFF) == (argb & 0xFFFFFF))
            break;
    }
    return screen;
}

// Frames until pred holds (at most about 10 s); SDL's events reach the device on the way.
template <typename F>
bool RunFramesUntil(Gl::CGlDevice* device, uint32_t argb, F&& pred) {
    for (int i = 0; i < 500; ++i) {
        SDL_PumpEvents();
        // Empties the queue, which nothing here polls. The device must therefore take what it
        // needs from these events while they are being pumped.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        device->Clear(Gr::CLEAR_COLOR, 0xFF000000);
        device->SetViewport({0, 0.5f, 1, 1});
        device->Clear(Gr::CLEAR_COLOR, argb);  // the upper half
        device->SetViewport({0, 0, 1, 1});
        device->EndFrame();
        // Tested after the frame is presented, so a predicate that is true at once still gives
        // exactly one frame. The tests use that to draw single frames.
        if (pred()) return true;
        SDL_Delay(20);
    }
    return false;
}

TEST(GlWindow, PresentsTheBackBufferUprightAndTogglesFullScreenWithAltEnter) {
    if (!HasDisplay()) GTEST_SKIP() << "no display";
    // The shell command fails, giving a nonzero status, when either tool is missing.
    if (std::system("command -v xdotool > /dev/null 2>&1 && command -v import > /dev/null 2>&1"))
        GTEST_SKIP() << "no xdotool or ImageMagick";
    Gl::CGlDevice* device = QM_NEW(Gl::CGlDevice, 0u);
    device->SetTitle(u"QuelmothGlWindowTest");
    ASSERT_TRUE(device->Initialize()) << device->GetInitError();
    device->SetStatsOverlay(false);
    ASSERT_NE(device->GetWindow(), nullptr);
    // A 64 x 48 window in the corner leaves the point (300, 300) on the bare desktop for the check
    // further down.
    device->SetDisplayValue(Gr::MODE_WINDOWED, Gr::DISPLAY_LEFT, 0);
    device->SetDisplayValue(Gr::MODE_WINDOWED, Gr::DISPLAY_TOP, 0);
    device->SetDisplayValue(Gr::MODE_WINDOWED, Gr::DISPLAY_WIDTH, 64);
    device->SetDisplayValue(Gr::MODE_WINDOWED, Gr::DISPLAY_HEIGHT, 48);
    // Vertical sync is refused under Xvfb: logged once, and the device goes on.
    device->SetDisplayValue(Gr::MODE_WINDOWED, Gr::DISPLAY_VSYNC, 1);
    ASSERT_TRUE(device->ApplyDisplaySettings());
    auto* window = static_cast<SDL_Window*>(device->GetWindow());
    EXPECT_TRUE(SDL_GetWindowFlags(window) & SDL_WINDOW_SHOWN);

    const uint32_t colour = 0xFF20C040;
    ASSERT_TRUE(RunFramesUntil(device, colour, [] { return true; }));
    for (int i = 0; i < 5; ++i) RunFramesUntil(device, colour, [] { return true; });
    // The position is asked of SDL instead of assumed to be 0, 0, because a window manager may
    // place the window elsewhere.
    int x = 0, y = 0;
    SDL_GetWindowPosition(window, &x, &y);
    Shot screen(SettledScreenshot(uint32_t(x + 10), uint32_t(y + 5), colour));
    ASSERT_TRUE(screen);
    // Upper half in colour, lower half black, and the desktop beyond the window untouched.
    EXPECT_EQ(Pixel(screen.get(), uint32_t(x + 10), uint32_t(y + 5)) & 0xFFFFFF, colour & 0xFFFFFF);
    // The window is 48 pixels high, so the halves meet at row 24: row 5 is in the coloured half
    // and row 40 in the black one. A picture presented upside down would swap them.
    EXPECT_EQ(Pixel(screen.get(), uint32_t(x + 10), uint32_t(y + 40)) & 0xFFFFFF, 0u);
    EXPECT_NE(Pixel(screen.get(), 300, 300) & 0xFFFFFF, colour & 0xFFFFFF);

    // Alt+Enter from the X server: full screen at the desktop size.
    SDL_RaiseWindow(window);
    // xdotool sends the keys to whichever window has the input focus, so the window needs it
    // before the key press.
    SDL_SetWindowInputFocus(window);
    RunFramesUntil(device, colour, [] { return true; });
    ASSERT_EQ(std::system("xdotool key --delay 30 alt+Return"), 0);
    // The switch happens while frames run, so frames are drawn until the device reports the new
    // mode, and the test fails if it doesn't within the limit.
    ASSERT_TRUE(RunFramesUntil(device, colour,
                               [&] { return device->GetDisplayMode() == Gr::MODE_FULLSCREEN; }));
    for (int i = 0; i < 5; ++i) RunFramesUntil(device, colour, [] { return true; });
    SDL_DisplayMode desktop;
    ASSERT_EQ(SDL_GetDesktopDisplayMode(0, &desktop), 0);
    EXPECT_EQ(device->GetBackBufferSize().width, uint32_t(desktop.w));
    EXPECT_EQ(device->GetBackBufferSize().height, uint32_t(desktop.h));
    EXPECT_TRUE(SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN);
    // Only a window manager makes a window full screen on X; a bare Xvfb has none.
    if (std::system("xprop -root _NET_SUPPORTED 2> /dev/null | grep -q _NET_WM_STATE_FULLSCREEN") ==
        0) {
        // Probes near the right edge of the desktop. Colour there shows that the picture fills the
        // screen, and black near the bottom that it is still upright.
        screen.reset(SettledScreenshot(uint32_t(desktop.w - 5), 5, colour));
        ASSERT_TRUE(screen);
        EXPECT_EQ(Pixel(screen.get(), uint32_t(desktop.w - 5), 5) & 0xFFFFFF, colour & 0xFFFFFF);
        EXPECT_EQ(Pixel(screen.get(), uint32_t(desktop.w - 5), uint32_t(desktop.h - 5)) & 0xFFFFFF,
                  0u);
    }

    // And back to the window of 64 x 48.
    ASSERT_EQ(std::system("xdotool key --delay 30 alt+Return"), 0);
    ASSERT_TRUE(RunFramesUntil(device, colour,
                               [&] { return device->GetDisplayMode() == Gr::MODE_WINDOWED; }));
    EXPECT_EQ(device->GetBackBufferSize().width, 64u);
    EXPECT_EQ(device->GetBackBufferSize().height, 48u);
    // Read again, since the window need not come back to where it was before full screen.
    SDL_GetWindowPosition(window, &x, &y);
    screen.reset(SettledScreenshot(uint32_t(x + 10), uint32_t(y + 5), colour));
    ASSERT_TRUE(screen);
    EXPECT_EQ(Pixel(screen.get(), uint32_t(x + 10), uint32_t(y + 5)) & 0xFFFFFF, colour & 0xFFFFFF);
    EXPECT_EQ(Pixel(screen.get(), uint32_t(x + 10), uint32_t(y + 40)) & 0xFFFFFF, 0u);
    device->Release();
}

TEST(GlWindow, FullScreenAtAnUnknownRefreshRateFallsBackToTheDefaultRate) {
    if (!HasDisplay()) GTEST_SKIP() << "no display";
    if (std::system("command -v xdotool > /dev/null 2>&1")) GTEST_SKIP() << "no xdotool";
    Gl::CGlDevice* device = QM_NEW(Gl::CGlDevice, 0u);
    device->SetTitle(u"QuelmothGlRefreshTest");
    ASSERT_TRUE(device->Initialize()) << device->GetInitError();
    device->SetStatsOverlay(false);
    device->SetDisplayValue(Gr::MODE_WINDOWED, Gr::DISPLAY_WIDTH, 64);
    device->SetDisplayValue(Gr::MODE_WINDOWED, Gr::DISPLAY_HEIGHT, 48);
    // A rate no display is expected to offer. It belongs to the full-screen settings, so it
    // matters only once Alt+Enter switches modes; the windowed start is unaffected.
    device->SetDisplayValue(Gr::MODE_FULLSCREEN, Gr::DISPLAY_REFRESH, 997);
    ASSERT_TRUE(device->ApplyDisplaySettings());
    auto* window = static_cast<SDL_Window*>(device->GetWindow());
    RunFramesUntil(device, 0xFF0000FF, [] { return true; });
    SDL_RaiseWindow(window);
    SDL_SetWindowInputFocus(window);
    RunFramesUntil(device, 0xFF0000FF, [] { return true; });
    ASSERT_EQ(std::system("xdotool key --delay 30 alt+Return"), 0);
    // Reaching full screen at all is the first half of the check: the refused rate must not keep
    // the device in its window.
    ASSERT_TRUE(RunFramesUntil(device, 0xFF0000FF,
                               [&] { return device->GetDisplayMode() == Gr::MODE_FULLSCREEN; }));
    // The refused rate was replaced by the default one, and that is kept as set.
    EXPECT_EQ(device->GetDisplayValue(Gr::MODE_FULLSCREEN, Gr::DISPLAY_REFRESH), 0u);
    EXPECT_TRUE(device->IsDisplayValueSet(Gr::MODE_FULLSCREEN, Gr::DISPLAY_REFRESH));
    device->Release();
}

}  // namespace
