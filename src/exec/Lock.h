// Locks and events. CCritSec guards one structure and is never held across a long block;
// CLock is the compact reader/writer lock whose whole state is one 32-bit word changed by
// compare-and-swap, so a reader that meets no writer never enters the kernel.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class CCritSec {
public:
    void Enter() { m_.lock(); }
    void Leave() { m_.unlock(); }
    bool TryEnter() { return m_.try_lock(); }
    // For std::lock_guard.
    void lock() { m_.lock(); }
    void unlock() { m_.unlock(); }

private:
    std::mutex m_;
};

constexpr uint32_t kInfinite = 0xFFFFFFFF;

// A Win32-style event: manual reset stays signalled until Reset, auto reset lets one
// waiter through and clears itself.
class CEvent {
public:
    explicit CEvent(bool manualReset = false, bool signalled = false)
        : manual_(manualReset), signalled_(signalled) {}
    void Set();
    void Reset();
    // Returns true when signalled, false on timeout. kInfinite waits forever.
    bool Wait(uint32_t timeoutMs = kInfinite);

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool manual_;
    bool signalled_;
};

// A counting wake-up: every Post lets exactly one Wait through, even when nobody waits yet.
class CSemaphore {
public:
    void Post(uint32_t n = 1);
    void Wait();

private:
    std::mutex m_;
    std::condition_variable cv_;
    uint32_t count_ = 0;
};

// State word: bits 0-9 readers holding, bits 10-19 readers waiting for a writer,
// bits 20-29 writers waiting or holding, bit 31 a writer holds. Writers go first: a reader
// that arrives while any writer is counted waits.
class CLock {
public:
    static constexpr uint32_t kReaderOne = 0x1;
    static constexpr uint32_t kReaderMask = 0x3FF;
    static constexpr uint32_t kWaitingReaderOne = 0x400;
    static constexpr uint32_t kWaitingReaderMask = 0xFFC00;
    static constexpr uint32_t kWriterOne = 0x100000;
    static constexpr uint32_t kWriterMask = 0x3FF00000;
    static constexpr uint32_t kWriterHolds = 0x80000000;
    static constexpr uint32_t kWriterPresent = 0xBFF00000;

    void AcquireRead();
    void ReleaseRead();
    void AcquireWrite();
    void ReleaseWrite();
    uint32_t State() const { return state_.load(std::memory_order_relaxed); }

private:
    std::atomic<uint32_t> state_{0};
    // Counting wake-ups: an auto-reset event set twice before its waiters arrive would lose one.
    CSemaphore readerEvent_;
    CSemaphore writerEvent_;
};
