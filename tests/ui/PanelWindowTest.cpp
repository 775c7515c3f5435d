#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "ui/Panel.h"

namespace {

// A real SDL window: the pump serves it until it is closed, then answers false.
TEST(PanelWindow, PumpReturnsFalseOnceTheOnlyPanelWindowWasClosed) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << SDL_GetError();
    IPanel::CPanel* panel = IPanel::CreatePanel("Quelmoth", 400, 56);
    ASSERT_NE(panel->GetSdlWindow(), nullptr) << SDL_GetError();
    int w = 0, h = 0;
    SDL_GetWindowSize(panel->GetSdlWindow(), &w, &h);
    EXPECT_EQ(w, 400 + 16);
    EXPECT_EQ(h, 56 + 48);
    SDL_Event close{};
    close.type = SDL_WINDOWEVENT;
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    close.window.windowID = SDL_GetWindowID(panel->GetSdlWindow());
    SDL_PushEvent(&close);
    int pumped = 0;
    while (PumpMessages() && pumped < 10000) ++pumped;
    EXPECT_LT(pumped, 10000);
    EXPECT_FALSE(panel->IsOpen());
    EXPECT_EQ(panel->GetSdlWindow(), nullptr);
    EXPECT_FALSE(PumpMessages());
    panel->Release();
    // Video stays started, as in the player: quitting it unloads the X libraries SDL opened,
    // and the leak checker then cannot tell their lasting allocations from ours.
}

}  // namespace
