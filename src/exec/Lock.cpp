/*
 * Provides an event and a counting semaphore, each built from a mutex and a condition variable,
 * and a reader/writer lock on top of the semaphore. CLock settles ownership by compare-and-swap on
 * its state word and uses the semaphores only to sleep and wake. The releasing writer hands the
 * lock to waiting readers directly, while a woken writer must still claim it.
 */
#include "exec/Lock.h"

#include <chrono>

#include "runtime/Log.h"

void CEvent::Set() {
    std::lock_guard<std::mutex> g(m_);
    signalled_ = true;
    if (manual_)
        cv_.notify_all();
    else
        cv_.notify_one();
}

void CEvent::Reset() {
    std::lock_guard<std::mutex> g(m_);
    signalled_ = false;
}

bool CEvent::Wait(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> g(m_);
    if (timeoutMs == kInfinite) {
        cv_.wait(g, [this] { return signalled_; });
    } else if (!cv_.wait_for(g, std::chrono::milliseconds(timeoutMs),
                             [this] { return signalled_; })) {
        return false;
    }
    // Cleared while the mutex is still held, so no second waiter sees the same signal.
    if (!manual_) signalled_ = false;
    return true;
}

void CSemaphore::Post(uint32_t n) {
    std::lock_guard<std::mutex> g(m_);
    count_ += n;
    // Waiters woken in excess find count_ at zero and sleep again.
    if (n == 1)
        cv_.notify_one();
    else
        cv_.notify_all();
}

void CSemaphore::Wait() {
    std::unique_lock<std::mutex> g(m_);
    cv_.wait(g, [this] { return count_ > 0; });
    --count_;
}

// A thread that already holds a read lock must not call this again: a writer counted in between
// would wait for the first hold while the second waits for the writer.
void CLock::AcquireRead() {
    uint32_t s = state_.load(std::memory_order_relaxed);
    for (;;) {
        if (s & kWriterPresent) {
            // A failed exchange loads the current word into s, so the next pass decides anew.
            if (state_.compare_exchange_weak(s, s + kWaitingReaderOne, std::memory_order_acquire)) {
                // The releasing writer counts this reader as holding before it wakes it.
                readerEvent_.Wait();
                return;
            }
        } else if (state_.compare_exchange_weak(s, s + kReaderOne, std::memory_order_acquire)) {
            return;
        }
    }
}

void CLock::ReleaseRead() {
    uint32_t s = state_.load(std::memory_order_relaxed);
    for (;;) {
        if ((s & kReaderMask) == 0) FatalError(__FILE__, __LINE__, "CLock: reader not owned");
        uint32_t n = s - kReaderOne;
        if (state_.compare_exchange_weak(s, n, std::memory_order_release)) {
            // Only the last reader out wakes a writer.
            if ((n & kReaderMask) == 0 && (n & kWriterMask)) writerEvent_.Post();
            return;
        }
    }
}

void CLock::AcquireWrite() {
    uint32_t s = state_.load(std::memory_order_relaxed);
    // Count this writer; take the lock at once when nobody holds it.
    for (;;) {
        bool free = (s & kReaderMask) == 0 && !(s & kWriterHolds);
        uint32_t n = s + kWriterOne + (free ? kWriterHolds : 0);
        if (state_.compare_exchange_weak(s, n, std::memory_order_acquire)) {
            if (free) return;
            break;
        }
    }
    for (;;) {
        writerEvent_.Wait();
        s = state_.load(std::memory_order_relaxed);
        for (;;) {
            // A newly arrived writer can take the free lock before the woken one runs. The wake-up
            // is then used up, but this writer is still counted, so a later release posts again.
            if ((s & kReaderMask) || (s & kWriterHolds)) break;  // not yet: wait again
            if (state_.compare_exchange_weak(s, s | kWriterHolds, std::memory_order_acquire))
                return;
        }
    }
}

void CLock::ReleaseWrite() {
    uint32_t s = state_.load(std::memory_order_relaxed);
    for (;;) {
        if (!(s & kWriterHolds)) FatalError(__FILE__, __LINE__, "CLock: writer not owned");
        uint32_t waiting = (s & kWaitingReaderMask) >> 10;
        // With a writer holding, one more writer and two readers waiting, 0x80200800 becomes
        // 0x00100002: two readers hold, one writer waits. The last of those readers then wakes the
        // writer.
        uint32_t n = (s & ~(kWriterHolds | kWaitingReaderMask)) - kWriterOne + waiting;
        if (state_.compare_exchange_weak(s, n, std::memory_order_release)) {
            if (waiting)
                readerEvent_.Post(waiting);
            else if (n & kWriterMask)
                writerEvent_.Post();
            return;
        }
    }
}
