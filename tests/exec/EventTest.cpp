/*
 * Checks the event framework by running it whole: a test hands RunFramework a main routine, which
 * registers handlers and posts events or waits for ticks until a quit or an exit request ends the
 * run. RunFramework takes a plain function pointer, so the routines cannot capture and pass their
 * results out through statics and globals. Those are checked after RunFramework returns, when the
 * framework's thread has been joined. A true result means the framework ended by itself within the
 * time limit, so each routine needs its own way out.
 */
#include "exec/Event.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EventTestUtil.h"
#include "exec/EventContext.h"

namespace {

EventLog g_log;
// Handlers append one mark per call, so the string shows both which handlers ran and in what
// order. ResetOrder must come before a run, or the marks of an earlier test would stay in front.
std::string g_order;
std::mutex g_orderLock;

void Note(const char* what) {
    std::lock_guard<std::mutex> g(g_orderLock);
    g_order += what;
}
std::string Order() {
    std::lock_guard<std::mutex> g(g_orderLock);
    return g_order;
}
void ResetOrder() {
    std::lock_guard<std::mutex> g(g_orderLock);
    g_order.clear();
}

// ---------------------------------------------------------------------------------------

std::atomic<uint64_t> g_mainThread{0};
std::atomic<uint32_t> g_mainFlags{0};

void LogEvent(const Event::EventRecord& e, const void* p) {
    g_log.Add(e, p);
}

// The tick handler asks for the exit, and the quit that follows is the single entry expected in
// the log, because LogEvent is registered for EVENT_QUIT alone.
TEST(EventFramework, MainRoutineRunsOnceOnAWorkerWithTheStartEvent) {
    g_log.Clear();
    g_mainThread = 0;
    static std::atomic<int> runs{0};
    runs = 0;
    static std::thread::id caller;
    caller = std::this_thread::get_id();
    static std::atomic<bool> onCaller{true};
    ASSERT_TRUE(RunFramework([] {
        ++runs;
        onCaller = std::this_thread::get_id() == caller;
        Event::EventContext* ctx = CurrentEventContext();
        g_mainFlags = EventContextFlags(ctx);
        RegisterHandler(ctx, EVENT_QUIT, LogEvent);
        RegisterHandler(ctx, EVENT_TICK,
                        [](const Event::EventRecord&, const void*) { RequestExit(); });
    }));
    EXPECT_EQ(runs.load(), 1);
    EXPECT_FALSE(onCaller.load());
    EXPECT_EQ(g_mainFlags & (CONTEXT_MAIN | CONTEXT_STARTED), CONTEXT_MAIN | CONTEXT_STARTED);
    auto seen = g_log.Events();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, unsigned(EVENT_QUIT));
    EXPECT_EQ(Event::EventContextCount(), 0u);
    EXPECT_EQ(CurrentEventContext(), nullptr);  // the caller never had a context
}

// ---------------------------------------------------------------------------------------

TEST(EventFramework, QuitClosesTheQueueAndEndsTheContext) {
    // No handler calls RequestExit here: the quit posted to the main context is what ends the run.
    static std::atomic<int> quits{0}, keys{0}, refused{0};
    quits = keys = refused = 0;
    ASSERT_TRUE(RunFramework([] {
        Event::EventContext* ctx = CurrentEventContext();
        RegisterHandler(ctx, EVENT_QUIT, [](const Event::EventRecord&, const void*) { ++quits; });
        RegisterHandler(ctx, EVENT_KEY_DOWN,
                        [](const Event::EventRecord&, const void*) { ++keys; });
        EventKey key{KEY_SPACE, 0, 0};
        EXPECT_EQ(PostEvent(ctx, EVENT_KEY_DOWN, &key, sizeof(key)), 1);
        EXPECT_EQ(PostEvent(ctx, EVENT_QUIT, nullptr, 0), 1);
        // Refused, also from another thread.
        refused += PostEvent(ctx, EVENT_KEY_DOWN, &key, sizeof(key)) == 0;
        // Joined at once, because the lambda refers to key and ctx on the routine's stack and the
        // thread must not outlive them.
        std::thread([&] {
            refused += PostEvent(ctx, EVENT_KEY_DOWN, &key, sizeof(key)) == 0;
        }).join();
    }));
    EXPECT_EQ(refused.load(), 2);
    EXPECT_EQ(keys.load(), 1);  // the one posted before the quit
    EXPECT_EQ(quits.load(), 1);
}

// ---------------------------------------------------------------------------------------

Event::HandlerRecord* g_removable = nullptr;

void HandlerB(const Event::EventRecord&, const void*) {
    Note("B");
}
void HandlerC(const Event::EventRecord&, const void*) {
    Note("C");
}
void HandlerLast(const Event::EventRecord&, const void* p) {
    Note("L");
    uint32_t round;
    memcpy(&round, p, 4);
    if (round == 2) RequestExit();
}
void HandlerA(const Event::EventRecord&, const void* p) {
    Note("A");
    uint32_t round;
    memcpy(&round, p, 4);
    // Changes the list in round 1 only. Doing it again in round 2 would register a second HandlerB
    // and pass a null handle to RemoveHandler.
    if (round == 1) {
        // Appended behind the cursor (but ahead of the last handler): runs in this delivery.
        RegisterHandler(nullptr, 0, HandlerB);
        // Not reached yet: it must not run any more.
        RemoveHandler(g_removable);
        g_removable = nullptr;
    }
}

// HandlerLast is registered first but with -1, which puts it behind handlers added later. Round 1
// starts with the list A, C, L; A adds B and removes C, which leaves B and L to run. Round 2 walks
// the changed list and gives ABL again.
TEST(EventFramework, HandlersAddedOrRemovedDuringDeliveryKeepTheWalk) {
    ResetOrder();
    ASSERT_TRUE(RunFramework([] {
        Event::EventContext* ctx = CurrentEventContext();
        RegisterHandler(ctx, 0, HandlerLast, -1);
        RegisterHandler(ctx, 0, HandlerA);
        g_removable = RegisterHandler(ctx, 0, HandlerC);
        uint32_t one = 1, two = 2;
        PostEvent(ctx, 0, &one, 4);
        PostEvent(ctx, 0, &two, 4);
    }));
    EXPECT_EQ(Order(),
              "ABL"
              "ABL");
}

// ---------------------------------------------------------------------------------------

TEST(EventFramework, StopWordEndsDelivery) {
    // Event 1 writes "1" and sets the stop word, so the second handler is skipped. Event 2 writes
    // "2" and goes on to "x", which shows that a stop lasts for one delivery. Without the stop the
    // result would be "1x2x".
    ResetOrder();
    ASSERT_TRUE(RunFramework([] {
        Event::EventContext* ctx = CurrentEventContext();
        RegisterHandler(ctx, 0, [](const Event::EventRecord& e, const void* p) {
            uint32_t v;
            memcpy(&v, p, 4);
            Note(v == 1 ? "1" : "2");
            if (v == 1) *e.stop = 1;
        });
        RegisterHandler(ctx, 0, [](const Event::EventRecord&, const void* p) {
            uint32_t v;
            memcpy(&v, p, 4);
            Note("x");
            if (v == 2) RequestExit();
        });
        uint32_t one = 1, two = 2;
        PostEvent(ctx, 0, &one, 4);
        PostEvent(ctx, 0, &two, 4);
    }));
    EXPECT_EQ(Order(), "12x");
}

// ---------------------------------------------------------------------------------------

TEST(EventFramework, TickAfterALongPauseIsCappedAtTenMinutes) {
    // Set before the framework starts, so that its first tick already reads this clock, and undone
    // by the destructor after the framework's thread has been joined.
    FakeClock clock(5000);
    g_log.Clear();
    static std::atomic<uint32_t> clockAtEnd{0}, clockAtStart{0};
    ASSERT_TRUE(RunFramework([] {
        clockAtStart = EventContextTime(nullptr);
        RegisterHandler(nullptr, EVENT_TICK, [](const Event::EventRecord& e, const void* p) {
            g_log.Add(e, p);
            size_t n = g_log.Events().size();
            // Falls between ticks 2 and 3: tick 3 finds 1200000 ms gone and carries 600000. Tick 4
            // carries 0, so the other 600000 ms are dropped, not handed on to later ticks.
            if (n == 2) FakeClock::Now() += 20 * 60 * 1000;  // a pause of 20 minutes
            if (n == 4) {
                clockAtEnd = EventContextTime(nullptr);
                RequestExit();
            }
        });
    }));
    auto ticks = g_log.Events();
    ASSERT_EQ(ticks.size(), 4u);
    EXPECT_EQ(PayloadU32(ticks[0]), 0u);
    EXPECT_EQ(PayloadU32(ticks[1]), 0u);
    EXPECT_EQ(PayloadU32(ticks[2]), 600000u);
    EXPECT_EQ(PayloadU32(ticks[3]), 0u);
    // The context's clock moved by the ticks, not by the pause.
    EXPECT_EQ(clockAtEnd - clockAtStart, 600000u);
}

// ---------------------------------------------------------------------------------------

TEST(EventFramework, TimersFireOnTheContextClockWithTheirLateness) {
    FakeClock clock(70000);
    static std::vector<float> fired;
    static std::vector<uintptr_t> users;
    fired.clear();
    users.clear();
    ASSERT_TRUE(RunFramework([] {
        auto cb = [](void* user, float late) {
            users.push_back(reinterpret_cast<uintptr_t>(user));
            fired.push_back(late);
        };
        AddEventTimer(nullptr, 50, cb, reinterpret_cast<void*>(1));
        AddEventTimer(nullptr, 20, cb, reinterpret_cast<void*>(2));
        auto* cancelled = AddEventTimer(nullptr, 10, cb, reinterpret_cast<void*>(3));
        // This timer would be due first, at 10 ms, so tag 3 would head the list if cancelling had
        // no effect.
        CancelEventTimer(nullptr, cancelled);
        RegisterHandler(nullptr, EVENT_TICK, [](const Event::EventRecord&, const void*) {
            FakeClock::Now() += 30;  // every tick after this one carries 30 ms
            if (users.size() == 2) RequestExit();
        });
    }));
    // Ticks of 0, 30, 30: the 20 ms timer is 10 ms late at 30, the 50 ms one at 60.
    ASSERT_EQ(users, (std::vector<uintptr_t>{2, 1}));
    EXPECT_FLOAT_EQ(fired[0], 0.010f);
    EXPECT_FLOAT_EQ(fired[1], 0.010f);
}

// ---------------------------------------------------------------------------------------

std::mutex g_quitLock;
std::vector<Event::EventContext*> g_quitContexts;
std::atomic<Event::EventContext*> g_embedded{nullptr}, g_child{nullptr};
std::atomic<int> g_ticksAfterReady{0};

void CountQuit(const Event::EventRecord&, const void*) {
    std::lock_guard<std::mutex> g(g_quitLock);
    g_quitContexts.push_back(CurrentEventContext());
}

// The start routine of both extra contexts. It runs inside the new context, so registering with
// nullptr attaches CountQuit to that context and not to the one that created it.
void EmbeddedStart(const Event::EventRecord& e, const void*) {
    EXPECT_EQ(e.size, 24u);
    RegisterHandler(nullptr, EVENT_QUIT, CountQuit);
    RequestExit();  // ignored: an embedded context does not end the application
}

TEST(EventFramework, RequestExitGivesEveryContextExactlyOneQuit) {
    g_quitContexts.clear();
    g_ticksAfterReady = 0;
    static Event::EventContext* mainContext;
    ASSERT_TRUE(RunFramework([] {
        mainContext = CurrentEventContext();
        RegisterHandler(nullptr, EVENT_QUIT, CountQuit);
        g_embedded = CreateEventContext(nullptr, EmbeddedStart);
        g_child = CreateEventContext(mainContext, EmbeddedStart);
        RegisterHandler(nullptr, EVENT_TICK, [](const Event::EventRecord&, const void*) {
            uint32_t ready = CONTEXT_STARTED | CONTEXT_READY;
            // Ticks are skipped until both contexts show both flags. Asking for the exit earlier
            // could end the run before EmbeddedStart had registered CountQuit.
            if ((EventContextFlags(g_embedded) & ready) != ready ||
                (EventContextFlags(g_child) & ready) != ready)
                return;
            // Both asked for an exit when they started; only this one counts.
            if (++g_ticksAfterReady == 3) {
                // The second call checks that a repeated request does not deliver a second quit.
                // Comparing with exactly 3 keeps later ticks from asking again.
                RequestExit();
                RequestExit();
            }
        });
    }));
    EXPECT_GE(g_ticksAfterReady.load(), 3);
    std::vector<Event::EventContext*> quits = g_quitContexts;
    ASSERT_EQ(quits.size(), 3u);
    // Size 3 and one entry for each context together rule out a missing or doubled quit. The
    // pointers are only compared here, not followed.
    EXPECT_EQ(std::count(quits.begin(), quits.end(), mainContext), 1);
    EXPECT_EQ(std::count(quits.begin(), quits.end(), g_embedded.load()), 1);
    EXPECT_EQ(std::count(quits.begin(), quits.end(), g_child.load()), 1);
    EXPECT_EQ(Event::EventContextCount(), 0u);
}

// ---------------------------------------------------------------------------------------

std::atomic<int> g_embeddedQuits{0};
std::atomic<int> g_crossThreadKeys{0};
std::atomic<uint32_t> g_crossThreadFlags{0};

// A driver thread creates a second context, makes it quit and sees the context count fall to 1
// while the main context keeps running. Its key then ends the main one.
TEST(EventFramework, EmbeddedContextQuitsAloneAndPostsFromOtherThreadsArrive) {
    g_embeddedQuits = 0;
    g_crossThreadKeys = 0;
    static std::atomic<Event::EventContext*> mainContext{nullptr};
    static std::atomic<bool> embeddedGone{false};
    embeddedGone = false;
    mainContext = nullptr;
    // An ASSERT that fails in here leaves only this lambda. No key is posted then, so the main
    // context is not told to exit and RunFramework returns false after its time limit.
    std::thread driver([] {
        // Wait for the main context, then talk to it from this thread.
        ASSERT_TRUE(WaitFor([] { return mainContext.load() != nullptr; }));
        Event::EventContext* e =
            CreateEventContext(nullptr, [](const Event::EventRecord&, const void*) {
                RegisterHandler(nullptr, EVENT_QUIT,
                                [](const Event::EventRecord&, const void*) { ++g_embeddedQuits; });
            });
        ASSERT_TRUE(WaitFor([&] { return (EventContextFlags(e) & CONTEXT_READY) != 0; }));
        RequestContextQuit(e);
        ASSERT_TRUE(WaitFor([] { return g_embeddedQuits.load() == 1; }));
        // Gone on its own, while the main context goes on.
        ASSERT_TRUE(WaitFor([] { return Event::EventContextCount() == 1; }));
        embeddedGone = true;
        EventKey key{KEY_ESCAPE, 0, 0};
        PostEvent(mainContext, EVENT_KEY_DOWN, &key, sizeof(key));
    });
    bool ended = RunFramework([] {
        RegisterHandler(nullptr, EVENT_KEY_DOWN, [](const Event::EventRecord& e, const void*) {
            ++g_crossThreadKeys;
            g_crossThreadFlags = e.flags;
            RequestExit();
        });
        // Published last: the driver acts as soon as this is set, and its key must find the
        // handler already registered.
        mainContext = CurrentEventContext();
    });
    // Joined before the ASSERT, which returns from the test on failure; destroying a std::thread
    // that is still joinable would terminate the process.
    driver.join();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(embeddedGone.load());
    EXPECT_EQ(g_embeddedQuits.load(), 1);
    EXPECT_EQ(g_crossThreadKeys.load(), 1);
    EXPECT_EQ(g_crossThreadFlags.load(), uint32_t(EVENT_FLAG_LIVE));
}

// ---------------------------------------------------------------------------------------

TEST(EventFramework, PostRefusesPayloadsThatDoNotFitTheirType) {
    LogCapture log;
    static std::atomic<int> results[4];
    ASSERT_TRUE(RunFramework([] {
        Event::EventContext* ctx = CurrentEventContext();
        uint8_t bytes[40] = {};
        results[0] = PostEvent(ctx, EVENT_KEY_DOWN, bytes, 4);              // a key takes 12 bytes
        results[1] = PostEvent(ctx, 43, bytes, 4);                          // no such type
        results[2] = PostEvent(ctx, 24, bytes, 40);                         // variable size
        results[3] = PostEvent(ctx, EVENT_KEY_DOWN, bytes, 12, bytes, 40);  // with extra bytes
        RequestExit();
    }));
    EXPECT_EQ(results[0].load(), 0);
    EXPECT_EQ(results[1].load(), 0);
    EXPECT_EQ(results[2].load(), 1);
    EXPECT_EQ(results[3].load(), 1);
    EXPECT_EQ(log.Count(), 2u);
}

}  // namespace
