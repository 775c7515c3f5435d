/*
 * Runs posted completions on a fixed set of threads and spends their spare time on idle
 * procedures. Each worker waits on one shared queue: a completion is run at once, while an empty
 * post or a timeout leads to the idle procedures, or out of the loop once running is false.
 * Starting and stopping are serialised by startLock, and the pool can start again after a stop. At
 * exit the workers stop before the timers, and then the remaining threads are waited for.
 */
#include "exec/Workers.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "exec/Lock.h"
#include "exec/Thread.h"
#include "exec/Timer.h"
#include "runtime/Array.h"
#include "runtime/Log.h"
#include "runtime/Time.h"

namespace {

using CompletionList = TList<CCompletion, &CCompletion::queueLink>;

// The completion port: completions in order, plus a count of empty posts.
class CCompletionQueue {
public:
    enum Kind { kCompletion, kEmpty, kTimeout };

    void Post(CCompletion* c) {
        std::lock_guard<std::mutex> g(m_);
        if (c)
            list_.LinkTail(c);
        else
            ++empty_;
        cv_.notify_one();
    }
    Kind Wait(uint32_t timeoutMs, CCompletion** out) {
        std::unique_lock<std::mutex> g(m_);
        auto ready = [this] { return !list_.Empty() || empty_ > 0; };
        if (timeoutMs == kInfinite)
            cv_.wait(g, ready);
        else if (!cv_.wait_for(g, std::chrono::milliseconds(timeoutMs), ready))
            return kTimeout;
        // Completions go before empty posts, so the posts of StopWorkers are taken only when no
        // queued work is left.
        if (CCompletion* c = list_.First()) {
            // Unlinked before Complete runs, and the worker does not touch the object afterwards,
            // so Complete may free it or post it again.
            CompletionList::Unlink(c);
            *out = c;
            return kCompletion;
        }
        --empty_;
        return kEmpty;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    CompletionList list_;
    uint64_t empty_ = 0;
};

struct Pool {
    std::mutex startLock;
    bool started = false;
    std::atomic<bool> running{false};
    CEvent shutdown{true, false};
    CCompletionQueue queue;
    unsigned count = 0;
    ThreadHandle threads[kMaxWorkerThreads];
    std::atomic<int> idleRunners{0};
    std::mutex idleLock;
    TArray<IdleProc> idleProcs{4};
    bool exitHandlerAdded = false;  // once for the process, however often the pool restarts
};

Pool& P() {
    static Pool* pool = new Pool;  // outlives every exit handler that may touch it
    return *pool;
}

uint32_t RunIdleProcs(unsigned worker) {
    IdleProc copy[64];
    size_t n = 0;
    {
        // The list is copied so that procedures run without idleLock and may add or remove idle
        // procedures themselves. One pass takes at most 64.
        std::lock_guard<std::mutex> g(P().idleLock);
        for (IdleProc p : P().idleProcs)
            if (n < 64) copy[n++] = p;
    }
    // The shortest wish wins; with no procedures it stays kInfinite and the worker sleeps until
    // the next post.
    uint32_t wait = kInfinite;
    SetThreadContext(nullptr);
    for (size_t i = 0; i < n; ++i) {
        uint32_t r = copy[i](worker, GetTick());
        if (r < wait) wait = r;
    }
    // A context set by an idle procedure must not leak into the next completion on this worker.
    SetThreadContext(nullptr);
    return wait;
}

unsigned WorkerMain(void* arg) {
    unsigned worker = static_cast<unsigned>(reinterpret_cast<uintptr_t>(arg));
    Pool& p = P();
    uint32_t timeout = kInfinite;
    bool idleRunner = false;
    for (;;) {
        CCompletion* c = nullptr;
        CCompletionQueue::Kind kind = p.queue.Wait(timeout, &c);
        if (kind == CCompletionQueue::kCompletion) {
            c->Complete(worker);
            // The next wait only polls, so a worker that finds the queue empty goes straight on to
            // the idle procedures.
            timeout = 0;
            continue;
        }
        if (!p.running.load()) break;
        if (!idleRunner) {
            // At most half of the workers run idle procedures at once.
            if (p.idleRunners.fetch_add(1) + 1 <= 0) {
                idleRunner = true;
            } else {
                p.idleRunners.fetch_sub(1);
                timeout = kInfinite;
                continue;
            }
        }
        uint32_t wait = RunIdleProcs(worker);
        if (wait == 0) {
            timeout = 0;
        } else {
            // The place is given up before sleeping, so another worker can take it.
            idleRunner = false;
            p.idleRunners.fetch_sub(1);
            timeout = wait;
        }
    }
    // A runner whose procedures asked to run again at once still holds its place when the pool
    // stops.
    if (idleRunner) p.idleRunners.fetch_sub(1);
    return 0;
}

void ShutdownAtExit() {
    StopWorkers();
    StopTimers();
    WaitForThreads();
}

}  // namespace

unsigned WorkerCountFor(unsigned processors) {
    unsigned n = processors * 2;
    if (n > kMaxWorkerThreads) {
        n = kMaxWorkerThreads;
        LogMessage(LOG_ERROR, "MAX_WORKER_THREADS too small!");
    }
    // Zero processors still give 2 workers; 20 would give 40 and are cut to 32.
    return n ? n : 2;
}

void StartWorkers() {
    Pool& p = P();
    std::lock_guard<std::mutex> g(p.startLock);
    if (p.started) return;
    p.started = true;
    p.running.store(true);
    p.shutdown.Reset();
    long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
    p.count = WorkerCountFor(cpus > 0 ? static_cast<unsigned>(cpus) : 1);
    // With 8 workers the count starts at -4: the fourth runner brings it to 0 and is let in, the
    // fifth brings it to 1 and is turned away.
    p.idleRunners.store(-static_cast<int>(p.count / 2));
    for (unsigned i = 0; i < p.count; ++i)
        p.threads[i] = StartThread(WorkerMain, reinterpret_cast<void*>(static_cast<uintptr_t>(i)),
                                   u"NtWorker");
    if (!p.exitHandlerAdded) {
        p.exitHandlerAdded = true;
        std::atexit(ShutdownAtExit);
    }
}

void StopWorkers() {
    Pool& p = P();
    std::lock_guard<std::mutex> g(p.startLock);
    if (!p.started) return;
    // Cleared before the posts, or a worker could use up its empty post on idle procedures and
    // wait again, and the join would hang.
    p.running.store(false);
    for (unsigned i = 0; i < p.count; ++i) p.queue.Post(nullptr);
    for (unsigned i = 0; i < p.count; ++i) JoinThread(p.threads[i]);
    p.count = 0;
    p.started = false;
}

bool WorkersRunning() {
    return P().running.load();
}
unsigned WorkerCount() {
    return P().count;
}

void PostCompletion(CCompletion* completion) {
    P().queue.Post(completion);
}
void WakeWorkers() {
    P().queue.Post(nullptr);
}

void AddIdleProc(IdleProc proc) {
    {
        std::lock_guard<std::mutex> g(P().idleLock);
        P().idleProcs.Append(proc);
    }
    // A worker waiting without a timeout would otherwise not see the new procedure.
    if (P().running.load()) WakeWorkers();
}

void RemoveIdleProc(IdleProc proc) {
    std::lock_guard<std::mutex> g(P().idleLock);
    auto& procs = P().idleProcs;
    for (size_t i = 0; i < procs.Count(); ++i) {
        if (procs[i] == proc) {
            // Removes one entry, so a procedure added twice must be removed twice.
            procs.RemoveUnordered(i);
            return;
        }
    }
}

IdleProc FirstIdleProc() {
    std::lock_guard<std::mutex> g(P().idleLock);
    return P().idleProcs.Count() ? P().idleProcs[0] : nullptr;
}

int IdleRunners() {
    // Undoes the negative start: with 8 workers a stored -3 means one runner.
    return P().idleRunners.load() + static_cast<int>(P().count / 2);
}

void SignalShutdown() {
    P().shutdown.Set();
}
void ResetShutdown() {
    P().shutdown.Reset();
}
bool WaitShutdown(uint32_t timeoutMs) {
    return P().shutdown.Wait(timeoutMs);
}
