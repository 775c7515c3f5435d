// The player's handlers driven through the event framework: a session of Space, Left, Right
// and Escape is recorded from a stand-in window, then replayed without any input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "ShellDemo.h"
#include "app/Player.h"
#include "exec/Event.h"
#include "runtime/Text.h"

namespace {

class RecordingDemo : public ShellDemo {
public:
    bool IsPaused() override { return paused; }
    float GetTime() override { return time; }
    bool IsFinished() override { return false; }
    void WarmUp() override { calls.push_back("WarmUp"); }
    void Release() override { calls.push_back("Release"); }
    void RunFrame(float) override { ++frames; }
    void SetPaused(bool p) override {
        paused = p;
        calls.push_back(p ? "Pause" : "Play");
    }
    void SetTime(float t) override {
        time = t < 0 ? 0 : t;
        calls.push_back("SetTime " + std::to_string(static_cast<int>(time)));
    }

    bool paused = false;
    float time = 5;
    int frames = 0;
    std::vector<std::string> calls;
};

RecordingDemo* g_demo = nullptr;
IDemo* MakeDemo(const DemoSetup& setup) {
    EXPECT_EQ(setup.width, 320u);
    EXPECT_EQ(setup.height, 200u);
    EXPECT_FALSE(setup.fullScreen);
    return g_demo;
}

// Stands in for the window: one key per step once the demo runs.
std::atomic<unsigned> g_pumped{0};
void KeyPump(Event::EventContext* context) {
    static const uint32_t keys[] = {KEY_SPACE, KEY_LEFT, KEY_RIGHT, KEY_ESCAPE};
    if (!CurrentDemo() || g_pumped >= 4) return;
    EventKey key{keys[g_pumped++], 0, 0};
    PostEvent(context, EVENT_KEY_DOWN, &key, sizeof(key));
}

std::vector<std::string> RunSession(const std::string& record, const std::string& replay,
                                    bool pump) {
    RecordingDemo demo;
    g_demo = &demo;
    // The player looks at the file before the set-up; the stand-in demo never reads it.
    std::string script = std::string(QM_BINARY_DIR) + "/player_session." + std::to_string(::getpid()) + ".xml";
    std::ofstream(script) << "<demo/>";
    PlayerOptions options;
    options.demo = ToWide(script);
    options.headless = true;
    options.width = 320;
    options.height = 200;
    SetPlayerOptions(options);
    SetDemoFactory(MakeDemo);
    ResetPlayerState(nullptr);
    if (!record.empty()) SetEventRecordFile(record.c_str());
    if (!replay.empty()) {
        EXPECT_TRUE(SetEventReplayFile(replay.c_str()));
    }
    g_pumped = 0;
    SetWindowPump(pump ? KeyPump : nullptr);
    EXPECT_EQ(RunEventFramework(PlayerMainRoutine), 0);
    SetWindowPump(nullptr);
    std::remove(script.c_str());
    EXPECT_GT(demo.frames, 0);
    return demo.calls;
}

TEST(PlayerReplay, RecordedKeysReplayToTheSameCalls) {
    std::string file = std::string(QM_BINARY_DIR) + "/player_session.rtve." + std::to_string(::getpid());
    const std::vector<std::string> expected = {"Pause", "WarmUp", "Play", "SetTime 4", "SetTime 5",
                                               "Release"};
    EXPECT_EQ(RunSession(file, "", true), expected);
    // No input at all now: everything comes from the recording, and Escape ends the run.
    EXPECT_EQ(RunSession("", file, false), expected);
    std::remove(file.c_str());
}

}  // namespace
