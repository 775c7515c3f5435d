/*
 * Tests starting, naming, joining and counting threads, and the shutdown wait that reports threads
 * still running. The log sink is swapped for Capture while a message is expected and put back
 * afterwards.
 */
#include "exec/Thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <string>

#include "exec/Lock.h"
#include "runtime/Log.h"

namespace {

TEST(Thread, StartsNamedAndCounted) {
    struct Seen {
        char16_t name[32];
        char kernelName[32];
    } seen{};
    uint32_t started = ThreadsStarted();
    ThreadHandle h = StartThread(
        [](void* arg) -> unsigned {
            auto* s = static_cast<Seen*>(arg);
            GetCurrentThreadName(s->name, 32);
            pthread_getname_np(pthread_self(), s->kernelName, sizeof(s->kernelName));
            return 42;
        },
        &seen, u"TwentyCharacterName!");
    // Joining comes before the checks, since the thread writes into seen on this stack; it also
    // hands back the procedure's return value.
    EXPECT_EQ(JoinThread(h), 42u);
    EXPECT_EQ(std::u16string(seen.name), u"TwentyCharacter");  // cut to 15
    // Linux allows 16 bytes for a thread name including its terminator, hence 15 characters.
    EXPECT_STREQ(seen.kernelName, "TwentyCharacter");
    EXPECT_EQ(ThreadsStarted(), started + 1);
    EXPECT_TRUE(WaitForThreads(1000));
}

std::u16string g_log;
int Capture(unsigned, const char16_t* t) {
    g_log += t;
    g_log += u"\n";
    return 0;
}

TEST(Thread, WaitForThreadsReportsDeadlock) {
    static CEvent release(true, false);
    ThreadHandle h = StartThread(
        [](void*) -> unsigned {
            release.Wait();
            return 0;
        },
        nullptr, u"Stuck");
    g_log.clear();
    SetLogSink(0, Capture);
    EXPECT_FALSE(WaitForThreads(50));
    SetLogSink(0, nullptr);
    EXPECT_EQ(g_log, u"Deadlock on shutdown\n");
    // Only now can the thread return. Until here it counts as running, which is what made the 50
    // ms wait fail.
    release.Set();
    JoinThread(h);
    EXPECT_TRUE(WaitForThreads(1000));
}

TEST(ThreadDeathTest, FailedStartIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            FailNextThreadStart();
            StartThread([](void*) -> unsigned { return 0; }, nullptr, u"never");
        },
        ::testing::ExitedWithCode(1), "Assertion failed\n_beginthreadex\n");
}

}  // namespace
