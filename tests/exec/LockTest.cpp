/*
 * Tests the reader-writer lock and the event object by their visible effects. State() exposes the
 * lock's word, whose masks let a test see who holds the lock or waits for it, and which must be 0
 * again once everyone has released. Misuse ends the process, so it is provoked in a death test's
 * child process.
 */
#include "exec/Lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(CLock, ReadersShareWithoutWaiting) {
    CLock lock;
    lock.AcquireRead();
    std::thread other([&] {
        lock.AcquireRead();  // would block forever if readers excluded each other
        EXPECT_EQ(lock.State() & CLock::kReaderMask, 2u);
        lock.ReleaseRead();
    });
    other.join();
    lock.ReleaseRead();
    EXPECT_EQ(lock.State(), 0u);
}

// Three writers add 2 in 2000 rounds each, so 3 * 2000 * 2 = 12000 must come out. Two writers
// inside at once could lose updates, and a reader let in between the two stores could see an odd
// value.
TEST(CLock, WriterExcludesReadersAndWriters) {
    CLock lock;
    long shared = 0;  // deliberately not atomic: the lock must protect it
    std::atomic<bool> badRead{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                lock.AcquireWrite();
                long v = shared;
                shared = v + 1;
                shared = v + 2;  // readers must never see the odd middle state
                lock.ReleaseWrite();
            }
        });
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                lock.AcquireRead();
                if (shared % 2 != 0) badRead = true;
                lock.ReleaseRead();
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(shared, 3 * 2000 * 2);
    EXPECT_FALSE(badRead);
    EXPECT_EQ(lock.State(), 0u);
}

TEST(CLock, ReaderWaitsForWriterThenHolds) {
    CLock lock;
    lock.AcquireWrite();
    EXPECT_EQ(lock.State(), CLock::kWriterOne | CLock::kWriterHolds);
    std::atomic<bool> got{false};
    std::thread reader([&] {
        lock.AcquireRead();
        got = true;
        lock.ReleaseRead();
    });
    while ((lock.State() & CLock::kWaitingReaderMask) == 0) std::this_thread::yield();
    // Checked only once the reader is counted as waiting; earlier, got could be false just because
    // the thread had not started.
    EXPECT_FALSE(got);
    lock.ReleaseWrite();
    reader.join();
    EXPECT_TRUE(got);
    EXPECT_EQ(lock.State(), 0u);
}

TEST(CLockDeathTest, MisuseEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            CLock lock;
            lock.ReleaseRead();
        },
        ::testing::ExitedWithCode(1), "CLock: reader not owned\n.*Lock.cpp:[0-9]+");
    EXPECT_EXIT(
        {
            CLock lock;
            lock.AcquireRead();
            lock.ReleaseWrite();
        },
        ::testing::ExitedWithCode(1), "CLock: writer not owned");
}

// The first successful wait on e uses up the signal, so the next one fails. m is created with true
// and stays set until Reset.
TEST(CEvent, AutoResetLetsOneThrough) {
    CEvent e(false, false);
    EXPECT_FALSE(e.Wait(0));
    e.Set();
    EXPECT_TRUE(e.Wait(0));
    EXPECT_FALSE(e.Wait(0));
    CEvent m(true, false);
    m.Set();
    EXPECT_TRUE(m.Wait(0));
    EXPECT_TRUE(m.Wait(0));
    m.Reset();
    EXPECT_FALSE(m.Wait(5));
}

}  // namespace
