#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "../exec/EventTestUtil.h"
#include "platform/Input.h"

namespace {

EventLog g_log;
std::atomic<bool> g_windowShown{false};
SDL_Window* g_window = nullptr;

// Real keys from the X server (sent through XTEST) into a real window.
TEST(SdlWindow, KeysFromTheXServerArriveAsKeyCodes) {
    if (!HasDisplay()) GTEST_SKIP() << "no display";
    if (std::system("command -v xdotool > /dev/null 2>&1") != 0) GTEST_SKIP() << "no xdotool";
    g_log.Clear();
    g_windowShown = false;
    std::atomic<int> xdotool{-1};
    std::thread driver([&] {
        if (!WaitFor([] { return g_windowShown.load(); }, 20000)) return;
        xdotool = std::system(
            "xdotool search --sync --onlyvisible --name QuelmothInputTest > /dev/null && "
            "xdotool mousemove 20 20 key --delay 20 space Left Right KP_4 KP_Left KP_6 Escape");
        if (xdotool != 0) RequestExit();
    });
    bool ended = RunFramework([] {
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        ResetSdlInput();
        g_window = SDL_CreateWindow("QuelmothInputTest", 0, 0, 64, 64, SDL_WINDOW_SHOWN);
        ASSERT_NE(g_window, nullptr) << SDL_GetError();
        SDL_RaiseWindow(g_window);
        SDL_SetWindowInputFocus(g_window);
        SetWindowPump(PumpSdlEvents);
        RegisterHandler(nullptr, EVENT_KEY_DOWN, [](const Event::EventRecord& e, const void* p) {
            g_log.Add(e, p);
            if (PayloadU32(g_log.Events().back()) == KEY_ESCAPE) RequestExit();
        });
        // The window and the video subsystem go on the thread that made them.
        RegisterHandler(nullptr, EVENT_QUIT, [](const Event::EventRecord&, const void*) {
            SetWindowPump(nullptr);
            SDL_DestroyWindow(g_window);
            g_window = nullptr;
            SDL_Quit();
        });
        g_windowShown = true;
    });
    driver.join();
    ASSERT_TRUE(ended);
    ASSERT_EQ(xdotool.load(), 0);
    std::vector<unsigned> codes;
    // xdotool presses Num Lock around keypad keys as the keysym needs; the keypad's
    // codes do not depend on it.
    for (const auto& e : g_log.Events())
        if (PayloadU32(e) != KEY_NUM_LOCK) codes.push_back(PayloadU32(e));
    EXPECT_EQ(codes, (std::vector<unsigned>{21, 29, 30, 99, 99, 101, 9}));
}

}  // namespace
