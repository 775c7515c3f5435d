// The playback and quit handlers against a fake demo.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ShellDemo.h"
#include "app/CommandLine.h"
#include "app/Player.h"
#include "exec/Event.h"

namespace {

// Keeps its clock and pause flag in plain fields, so a test can set them directly without leaving
// a trace in calls. Only the setters, WarmUp and Release are logged there; frames go to steps
// instead.
class FakeDemo : public ShellDemo {
public:
    bool IsPaused() override { return paused; }
    float GetTime() override { return time; }
    // The clock is compared with length, so a length of 0 is finished from the start (0 >= 0),
    // while the default of 100 outlasts the handler tests.
    bool IsFinished() override { return time >= length; }
    void WarmUp() override { calls.push_back("WarmUp"); }
    void Release() override { calls.push_back("Release"); }
    void RunFrame(float step) override {
        // Taken before the step moves the clock, and only while steps is still empty. The time
        // stays -1 if no frame runs.
        if (steps.empty()) firstFrame = {time, paused};
        steps.push_back(step);
        // A paused frame is still recorded in steps but leaves the time alone.
        if (!paused) time += step;
    }
    void SetPaused(bool p) override {
        paused = p;
        calls.push_back(p ? "SetPaused(1)" : "SetPaused(0)");
    }
    void SetTime(float t) override {
        time = t < 0 ? 0 : t;  // the engine clamps negative times
        calls.push_back("SetTime");
    }

    bool paused = true;
    float time = 0;
    float length = 100;
    std::vector<float> steps;
    std::vector<std::string> calls;
    std::pair<float, bool> firstFrame{-1, true};  // time and paused at the first frame
};

// Calls the handler directly, without the event framework. The payload is the tick's length in
// milliseconds, 4 bytes as the record says.
void Tick(uint32_t ms) {
    uint32_t stop = 0;
    Event::EventRecord e{0, EVENT_TICK, 4, &stop, nullptr};
    PlaybackHandler(e, &ms);
}

// The key code is the first of three 32-bit words, which makes the 12 bytes given in the record.
void Key(uint32_t code) {
    uint32_t stop = 0;
    uint32_t payload[3] = {code, 0, 0};
    Event::EventRecord e{0, EVENT_KEY_DOWN, 12, &stop, nullptr};
    PlaybackHandler(e, payload);
}

class Playback : public ::testing::Test {
protected:
    void SetUp() override { ResetPlayerState(&demo); }
    // The player state must let go of the demo here, because the fake dies with the fixture.
    void TearDown() override { ResetPlayerState(nullptr); }
    FakeDemo demo;
};

TEST_F(Playback, CountdownUnpausesOnceAfter3000ms) {
    for (int i = 0; i < 30; ++i) Tick(100);  // exactly 3000 ms: not yet negative
    EXPECT_TRUE(demo.paused);
    Tick(1);
    EXPECT_FALSE(demo.paused);
    demo.SetPaused(true);
    Tick(5000);  // the countdown is never looked at again
    EXPECT_TRUE(demo.paused);
}

TEST_F(Playback, SpaceTogglesAlsoDuringTheCountdown) {
    Tick(1000);
    // Toggling by hand does not stop the countdown: 1000 + 1000 + 1001 ms is 3001 ms in total, so
    // the last tick below still unpauses.
    Key(KEY_SPACE);  // at 1 s: unpauses at once
    EXPECT_FALSE(demo.paused);
    Tick(1000);
    Key(KEY_SPACE);  // at 2 s: pauses again
    EXPECT_TRUE(demo.paused);
    Tick(1001);  // the countdown unpauses at 3 s, whatever happened before
    EXPECT_FALSE(demo.paused);
}

TEST_F(Playback, ArrowsSeekBySecondsOtherKeysIgnored) {
    demo.time = 0.4f;
    // One second back from 0.4 would be -0.6, which the fake's SetTime turns into 0.
    Key(KEY_LEFT);
    EXPECT_EQ(demo.time, 0.0f);
    demo.time = 10.0f;
    Key(KEY_RIGHT);
    EXPECT_FLOAT_EQ(demo.time, 11.0f);
    for (uint32_t other : {99u, 101u, 28u, 31u, 65u}) Key(other);  // keypad 4 and 6, up, down, A
    EXPECT_FLOAT_EQ(demo.time, 11.0f);
    // Assigning demo.time above bypasses the log, so the two entries are the two arrow presses.
    EXPECT_EQ(std::count(demo.calls.begin(), demo.calls.end(), "SetTime"), 2);
}

TEST_F(Playback, ZeroTickStillRendersAndQuitReleases) {
    // The demo is still paused and no time has passed, yet a frame must be drawn with a step of 0.
    Tick(0);
    ASSERT_EQ(demo.steps.size(), 1u);
    EXPECT_EQ(demo.steps[0], 0.0f);
    Tick(16);
    EXPECT_FLOAT_EQ(demo.steps[1], 0.016f);
    uint32_t stop = 0;
    Event::EventRecord quit{0, EVENT_QUIT, 0, &stop, nullptr};
    QuitHandler(quit, nullptr);
    EXPECT_EQ(demo.calls.back(), "Release");
    EXPECT_EQ(CurrentDemo(), nullptr);
    Tick(16);  // no demo: nothing happens
    EXPECT_EQ(demo.steps.size(), 2u);
}

// A demo factory receives only the set-up, so the test hands it the fake through this global.
FakeDemo* g_started = nullptr;
IDemo* StartedDemo(const DemoSetup&) { return g_started; }

// A whole session: the demo's time and pause state when its first frame runs.
TEST(PlaybackStart, FromAndNoWaitTakeEffectBeforeTheFirstFrame) {
    // The process id keeps test processes running at the same time from sharing, or deleting, each
    // other's script.
    std::string script = std::string(QM_BINARY_DIR) + "/playback_start." + std::to_string(::getpid()) + ".xml";
    std::ofstream(script) << "<demo/>";
    // The times are exact in binary, so they can be compared below with plain equality.
    const struct {
        std::vector<const char*> args;
        float time;
        bool paused;
    } cases[] = {
        {{}, 0, true},
        {{"--from", "12.5"}, 12.5f, true},
        {{"--no-wait"}, 0, false},
        {{"--from", "7", "--no-wait"}, 7, false},
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv = {"quelmoth-player", "--headless", "--size", "32x24"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // The script goes last, so argv[4] in the failure messages is the case's first option, or
        // the script's path when it has none.
        argv.push_back(script.c_str());
        CommandLine line = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
        ASSERT_TRUE(line.error.empty()) << line.error;
        FakeDemo demo;
        demo.length = 0;  // over after its first frame
        g_started = &demo;
        SetPlayerOptions(line.options);
        SetDemoFactory(StartedDemo);
        // The session starts with no demo, so the one it plays has to come from the factory set
        // above.
        ResetPlayerState(nullptr);
        RunEventFramework(PlayerMainRoutine);
        EXPECT_EQ(demo.firstFrame.first, c.time) << argv[4];
        EXPECT_EQ(demo.firstFrame.second, c.paused) << argv[4];
        EXPECT_EQ(PlayerExitCode(), 0);
    }
    // The last fake has gone out of scope, so the pointer must not outlive the test.
    g_started = nullptr;
    std::remove(script.c_str());
}

// A set-up that takes long (loading under load, the settings window) is not played as demo
// time, nor taken off the start pause: the first frame steps by nothing.
IDemo* SlowDemo(const DemoSetup&) {
    // Long enough that a first step which counted the set-up would be about 0.4 rather than 0.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    return g_started;
}

TEST(PlaybackStart, TheSetUpsTimeIsNotPlayed) {
    std::string script = std::string(QM_BINARY_DIR) + "/playback_slow." + std::to_string(::getpid()) + ".xml";
    std::ofstream(script) << "<demo/>";
    for (bool wait : {false, true}) {
        std::vector<const char*> argv = {"quelmoth-player", "--headless", "--size", "32x24"};
        if (!wait) argv.push_back("--no-wait");
        argv.push_back(script.c_str());
        CommandLine line = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
        FakeDemo demo;
        demo.length = 0;
        g_started = &demo;
        SetPlayerOptions(line.options);
        SetDemoFactory(SlowDemo);
        ResetPlayerState(nullptr);
        RunEventFramework(PlayerMainRoutine);
        // Stops here if no frame ran, since steps[0] is read next.
        ASSERT_FALSE(demo.steps.empty());
        EXPECT_EQ(demo.steps[0], 0.0f) << "wait " << wait;
        EXPECT_EQ(demo.firstFrame.second, wait) << "the pause is still there";
    }
    g_started = nullptr;
    std::remove(script.c_str());
}

}  // namespace
