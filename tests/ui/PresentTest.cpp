// Presenting needs a window, so an X server: without a display the test is skipped (ctest
// runs it once more under a virtual server when there is one).
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "ui/Painter.h"

namespace {

uint32_t WindowPixel(SDL_Window* window, int32_t x, int32_t y) {
    SDL_Surface* s = SDL_GetWindowSurface(window);
    uint32_t raw = 0;
    SDL_LockSurface(s);
    raw = *reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(s->pixels) +
                                             size_t(y) * size_t(s->pitch) + size_t(x) * 4);
    SDL_UnlockSurface(s);
    uint8_t r = 0, g = 0, b = 0;
    SDL_GetRGB(raw, s->format, &r, &g, &b);
    return 0xFF000000 | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
}

TEST(SdlPresent, ClientAndFramePaintersLandWhereTheirKindSays) {
    // Asking SDL without a display loads and drops drivers that the leak checker then blames.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) GTEST_SKIP() << "no display";
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("present", 0, 0, 60, 70, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr);
    {
        CPainter frame(window, CPainter::KIND_FRAME, 1, 1);
        frame.ResetToWindow();
        EXPECT_EQ(frame.GetWidth(), 60);
        EXPECT_EQ(frame.GetHeight(), 70);
        frame.FillRect({0, 0, 60, 70}, 0xFF0000FF);
        frame.PresentFrame();
        CPainter client(window, CPainter::KIND_CLIENT, 44, 22, {8, 40});
        client.FillRect({0, 0, 44, 22}, 0xFFFF0000);
        client.Present();
        EXPECT_EQ(WindowPixel(window, 8, 40), 0xFFFF0000u);
        EXPECT_EQ(WindowPixel(window, 51, 61), 0xFFFF0000u);
        EXPECT_EQ(WindowPixel(window, 7, 40), 0xFF0000FFu);
        EXPECT_EQ(WindowPixel(window, 8, 39), 0xFF0000FFu);
        EXPECT_EQ(WindowPixel(window, 52, 62), 0xFF0000FFu);
    }
    // Video stays up: quitting it unloads the X libraries whose lasting allocations the
    // leak checker's suppressions name.
    SDL_DestroyWindow(window);
}

}  // namespace
