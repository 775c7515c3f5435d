/*
 * Tests the timer thread through procedures whose return value decides what happens next: a
 * positive number is the delay in milliseconds until the next run, -1 removes the timer, and
 * another negative number is reported and replaced by a long wait. Results come back through
 * atomics, as the procedures run on another thread. One test replaces the tick source, so that two
 * minutes pass without waiting for them.
 */
#include "exec/Timer.h"

#include <gtest/gtest.h>

#include "TestUtil.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "exec/Lock.h"
#include "exec/Workers.h"
#include "runtime/Log.h"
#include "runtime/Time.h"

namespace {

TEST(Timer, RepeatsAtItsIntervalAndMinusOneRemoves) {
    static std::atomic<int> runs{0};
    runs = 0;
    // Runs 1 to 4 return 2 and are repeated after 2 ms; run 5 returns -1. The 20 ms sleep below
    // leaves room for several more runs if the timer were still there.
    IoTimer* t = AddTimerProc([](void*) -> int32_t { return ++runs < 5 ? 2 : -1; }, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(WaitFor([] { return runs.load() == 5; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(runs.load(), 5);  // -1 removed it (and freed it: nothing to remove here)
}

std::atomic<uint32_t> g_tick{1000};
std::u16string g_log;
std::atomic<int> g_logCount{0};
int Capture(unsigned, const char16_t* t) {
    g_log = t;
    // Raised after the text is stored, so a test that has seen the new count can read the complete
    // message.
    g_logCount.fetch_add(1);
    return 0;
}

TEST(Timer, NegativeResultWaits120SecondsAndIsReportedOnce) {
    SetTickSource([] { return g_tick.load(); });
    SetLogSink(0, Capture);
    g_logCount = 0;
    static std::atomic<int> runs{0};
    runs = 0;
    TimerProc proc = [](void*) -> int32_t {
        ++runs;
        return -5;
    };
    IoTimer* t = AddTimerProc(proc, nullptr);
    ASSERT_TRUE(WaitFor([] { return runs.load() == 1 && g_logCount.load() == 1; }));
    char want[64];
    std::snprintf(want, sizeof(want), "ExeTimer: negative sleep from %016lX",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(proc)));
    EXPECT_EQ(g_log, std::u16string(want, want + std::strlen(want)));
    // The due time is written after the procedure has returned, so it has to be waited for: 1000 +
    // 120000 = 121000. Moving the clock before that would shift the due time.
    ASSERT_TRUE(WaitFor([&] { return t->time == 1000u + 120000u; }));

    g_tick = 1000 + 119999;
    CallOnTimerThread([](void*) -> int32_t { return 0; }, nullptr);  // wakes the thread
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(runs.load(), 1);  // not due yet
    // From 120999, one tick short, to 121000, exactly due. Changing g_tick wakes nobody, so the
    // call below makes the timer thread look at the clock again.
    g_tick = 1000 + 120000;
    CallOnTimerThread([](void*) -> int32_t { return 0; }, nullptr);
    ASSERT_TRUE(WaitFor([] { return runs.load() == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(g_logCount.load(), 1);  // reported only the first time
    // A result of -5 keeps the timer registered, unlike -1, so it must be removed by hand.
    RemoveTimerProc(t);
    SetLogSink(0, nullptr);
    SetTickSource(nullptr);
}

TEST(Timer, WakesOnlyForTheNextDue) {
    TimerProc idle = [](void*) -> int32_t { return 100000; };
    IoTimer* a = AddTimerProc(idle, nullptr, 1000);
    // Read after a is added, so that only the effect of b and c is counted.
    uint32_t wakes = TimerWakeCount();
    IoTimer* b = AddTimerProc(idle, nullptr, 5000);  // later than a: no wake
    EXPECT_EQ(TimerWakeCount(), wakes);
    IoTimer* c = AddTimerProc(idle, nullptr, 10);  // earlier than a: wake
    EXPECT_EQ(TimerWakeCount(), wakes + 1);
    RemoveTimerProc(a);
    RemoveTimerProc(b);
    RemoveTimerProc(c);
}

TEST(Timer, ProcedureMayRemoveItself) {
    static std::atomic<int> runs{0};
    static IoTimer* self = nullptr;
    runs = 0;
    self = AddTimerProc(
        [](void*) -> int32_t {
            ++runs;
            RemoveTimerProc(self);
            // Asks for another run in 1 ms, but the removal above wins and runs stays at 1.
            return 1;
        },
        nullptr, 1);
    EXPECT_TRUE(WaitFor([] { return runs.load() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(runs.load(), 1);
}

TEST(TimerDeathTest, StopTimersChecksForLeftovers) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            AddTimerProc([](void*) -> int32_t { return 1000; }, nullptr);
            StopTimers();
        },
        ::testing::ExitedWithCode(1), "TimerProc not destroyed: [0-9A-F]{16}");
    EXPECT_EXIT(
        {
            AddIdleProc([](unsigned, uint32_t) -> uint32_t { return kInfinite; });
            StopTimers();
        },
        ::testing::ExitedWithCode(1), "IdleProc not destroyed: [0-9A-F]{16}");
}

TEST(Timer, StopTimersRunsCallOnceList) {
    static std::atomic<int> ran{0};
    StopTimers();
    CallOnTimerThread([](void*) -> int32_t { return ++ran; }, nullptr);
    StopTimers();
    // Checked without waiting: the queued procedure must have run by the time StopTimers returns.
    EXPECT_EQ(ran.load(), 1);
}

}  // namespace
