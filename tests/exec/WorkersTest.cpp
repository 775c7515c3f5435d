/*
 * Tests the worker pool: how many threads it chooses, that posted completions are carried out, and
 * that idle procedures never occupy more than half of the workers. Completions and idle procedures
 * report through atomic counters, which the test polls with a time limit.
 */
#include "exec/Workers.h"

#include <gtest/gtest.h>

#include "TestUtil.h"
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "exec/Thread.h"
#include "runtime/Log.h"

namespace {

std::u16string g_log;
int Capture(unsigned, const char16_t* t) {
    g_log += t;
    return 0;
}

TEST(Workers, CountIsTwicePerProcessorCappedAt32) {
    g_log.clear();
    SetLogSink(0, Capture);
    EXPECT_EQ(WorkerCountFor(2), 4u);
    EXPECT_EQ(g_log, u"");
    EXPECT_EQ(WorkerCountFor(16), 32u);
    EXPECT_EQ(g_log, u"");
    // Twice 20 would be 40, so the cap of 32 applies and is logged; 16 processors reach 32 exactly
    // and stay silent.
    EXPECT_EQ(WorkerCountFor(20), 32u);
    EXPECT_EQ(g_log, u"MAX_WORKER_THREADS too small!");
    SetLogSink(0, nullptr);
}

struct Counter : CCompletion {
    std::atomic<int>* done;
    void Complete(unsigned) override { done->fetch_add(1); }
};

TEST(Workers, RunCompletionsAndLimitIdleRunnersToHalf) {
    StartWorkers();
    StartWorkers();  // repeated calls do nothing
    unsigned n = WorkerCount();
    ASSERT_GE(n, 2u);
    ASSERT_LE(n, kMaxWorkerThreads);

    std::atomic<int> done{0};
    Counter items[100];
    for (auto& c : items) {
        c.done = &done;
        PostCompletion(&c);
    }
    EXPECT_TRUE(WaitFor([&] { return done.load() == 100; }));

    static std::atomic<int> inside{0}, maxInside{0}, calls{0};
    IdleProc busy = [](unsigned, uint32_t) -> uint32_t {
        int now = inside.fetch_add(1) + 1;
        int seen = maxInside.load();
        // Raises the maximum without losing a higher value from another thread. A failed exchange
        // reloads seen, so with now at 3 the loop ends once 3 is stored or seen is 3 or more.
        while (now > seen && !maxInside.compare_exchange_weak(seen, now)) {
        }
        ::usleep(2000);
        inside.fetch_sub(1);
        calls.fetch_add(1);
        return 0;  // wants to run again at once
    };
    AddIdleProc(busy);
    for (unsigned i = 0; i < n; ++i) WakeWorkers();
    EXPECT_TRUE(WaitFor([] { return calls.load() >= 50; }));
    RemoveIdleProc(busy);
    EXPECT_GE(maxInside.load(), 1);
    // One wake per worker gives all of them a chance to run busy, yet with 8 workers at most 4 may
    // be inside together.
    EXPECT_LE(maxInside.load(), static_cast<int>(n / 2));
    EXPECT_LE(IdleRunners(), static_cast<int>(n / 2));

    // Completions still flow while idle work runs.
    done = 0;
    for (auto& c : items) PostCompletion(&c);
    EXPECT_TRUE(WaitFor([&] { return done.load() == 100; }));

    StopWorkers();
    EXPECT_FALSE(WorkersRunning());
    EXPECT_EQ(FirstIdleProc(), nullptr);
}

}  // namespace
