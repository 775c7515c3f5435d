/*
 * Runs timers and one-shot calls on a single thread that is started on first use. A heap gives the
 * next due timer, a list of registered timers lets shutdown find leftovers, and another list holds
 * the one-shot calls. One recursive lock covers them and stays held while procedures run: other
 * threads wait for a running procedure, while the procedure itself may add, remove or reschedule
 * timers. A timer is out of the heap while it runs and goes back with a new due tick.
 */
#include "exec/Timer.h"

#include <atomic>
#include <mutex>

#include "exec/Lock.h"
#include "exec/Thread.h"
#include "exec/Workers.h"
#include "runtime/Heap.h"
#include "runtime/Log.h"
#include "runtime/Time.h"

namespace {

struct CallOnce {
    TListLink link;
    TimerProc proc;
    void* user;
};

struct TimerService {
    std::recursive_mutex lock;  // procedures may add or remove timers while they run
    TPriorityTime<IoTimer> heap;
    TList<CallOnce, &CallOnce::link> once;
    TList<IoTimer, &IoTimer::link> all;
    ThreadHandle thread;
    CEvent* wake = nullptr;
    std::atomic<bool> running{false};
    IoTimer* executing = nullptr;
    // Set when the running timer is removed by its own procedure, so that DueWork frees it instead
    // of planning it again.
    bool executingRemoved = false;
    std::atomic<uint32_t> wakeCount{0};
};

TimerService& S() {
    static TimerService* s = new TimerService;  // used by exit handlers
    return *s;
}

void RunCallOnce(TimerService& s) {
    // The list head is read anew each round and the entry is unlinked before its call, so calls
    // queued by a procedure run in this same loop.
    while (CallOnce* c = s.once.First()) {
        decltype(s.once)::Unlink(c);
        c->proc(c->user);
        HeapDelete(c);
    }
}

// Runs what is due; returns the milliseconds until the next due procedure, or kInfinite.
uint32_t DueWork(TimerService& s) {
    RunCallOnce(s);
    uint32_t now = GetTick();
    while (IoTimer* t = s.heap.Top()) {
        // The signed difference survives a wrap of the tick counter: time 5 and now 0xFFFFFFFB
        // give 10, so the timer still waits.
        if (static_cast<int32_t>(t->time - now) > 0) break;
        s.heap.Pop();
        s.executing = t;
        s.executingRemoved = false;
        SetThreadContext(t->context);
        int32_t result = t->proc(t->user);
        SetThreadContext(nullptr);
        s.executing = nullptr;
        now = GetTick();
        if (s.executingRemoved) {
            HeapDelete(t);
            continue;
        }
        if (result == -1) {
            decltype(s.all)::Unlink(t);
            HeapDelete(t);
            continue;
        }
        if (result < 0) {
            if (!t->negativeReported) {
                t->negativeReported = true;
                LogMessage(LOG_ERROR, "ExeTimer: negative sleep from %p",
                           reinterpret_cast<void*>(t->proc));
            }
            result = kTimerNegativeFallbackMs;
        }
        // Counted from the end of the run: a procedure that takes 30 ms and returns 100 starts
        // again about 130 ms after its last start.
        uint32_t due = now + static_cast<uint32_t>(result);
        if (s.heap.Contains(t)) {
            // Re-inserted while it ran: an earlier or equal due time stays.
            if (static_cast<int32_t>(due - t->time) < 0) {
                t->time = due;
                s.heap.Rekey(t);
            }
        } else {
            t->time = due;
            s.heap.Push(t);
        }
    }
    IoTimer* top = s.heap.Top();
    if (!top) return kInfinite;
    int32_t wait = static_cast<int32_t>(top->time - now);
    return wait > 0 ? static_cast<uint32_t>(wait) : 0;
}

unsigned TimerThread(void*) {
    TimerService& s = S();
    while (s.running.load()) {
        uint32_t wait;
        {
            // Held for the work but not for the wait, or no other thread could add a timer
            // meanwhile.
            std::lock_guard<std::recursive_mutex> g(s.lock);
            wait = DueWork(s);
        }
        if (!s.running.load()) break;
        s.wake->Wait(wait);
    }
    return 0;
}

// Under the timer lock.
void EnsureThread(TimerService& s) {
    if (s.running.load()) return;
    if (!s.wake) s.wake = new CEvent(false, false);
    // Set before the thread starts, because TimerThread ends as soon as it reads false.
    s.running.store(true);
    s.thread = StartThread(TimerThread, nullptr, u"ExeTimer");
}

}  // namespace

IoTimer* AddTimerProc(TimerProc proc, void* user, uint32_t delayMs) {
    TimerService& s = S();
    auto* t = QM_NEW(IoTimer);
    t->proc = proc;
    t->user = user;
    std::lock_guard<std::recursive_mutex> g(s.lock);
    // Without a delay the due tick lies one in the past, ahead of a timer due at this very tick.
    t->time = delayMs ? GetTick() + delayMs : GetTick() - 1;
    s.all.LinkTail(t);
    s.heap.Push(t);
    EnsureThread(s);
    if (s.heap.Top() == t) {
        s.wakeCount.fetch_add(1);
        s.wake->Set();
    }
    return t;
}

void RemoveTimerProc(IoTimer* timer) {
    if (!timer) return;
    TimerService& s = S();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    s.heap.Remove(timer);
    decltype(s.all)::Unlink(timer);
    // Removed from inside its own call: the timer thread frees it when the call returns.
    if (s.executing == timer)
        s.executingRemoved = true;
    else
        HeapDelete(timer);
}

void RescheduleTimer(IoTimer* timer, uint32_t delayMs) {
    TimerService& s = S();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    timer->time = GetTick() + delayMs;
    // A procedure that reschedules its own timer puts it back into the heap here; DueWork then
    // weighs this time against the returned one.
    if (s.executing == timer && !s.heap.Contains(timer)) {
        s.heap.Push(timer);
    } else if (s.executing != timer) {
        s.heap.Rekey(timer);
    }
    if (s.heap.Top() == timer && s.wake) {
        s.wakeCount.fetch_add(1);
        s.wake->Set();
    }
}

void CallOnTimerThread(TimerProc proc, void* user) {
    TimerService& s = S();
    auto* c = QM_NEW(CallOnce);
    c->proc = proc;
    c->user = user;
    std::lock_guard<std::recursive_mutex> g(s.lock);
    s.once.LinkTail(c);
    EnsureThread(s);
    s.wake->Set();
}

void StopTimers() {
    TimerService& s = S();
    // The exchange lets one caller do the join. The lock is not held here, since the thread needs
    // it to finish its pass.
    if (s.running.exchange(false)) {
        s.wake->Set();
        JoinThread(s.thread);
    }
    {
        std::lock_guard<std::recursive_mutex> g(s.lock);
        // Calls queued after the thread's last pass run here, on the stopping thread.
        RunCallOnce(s);
        if (IoTimer* t = s.all.First())
            FatalErrorF("TimerProc not destroyed: %p", reinterpret_cast<void*>(t->proc));
    }
    if (IdleProc p = FirstIdleProc())
        FatalErrorF("IdleProc not destroyed: %p", reinterpret_cast<void*>(p));
}

uint32_t TimerWakeCount() {
    return S().wakeCount.load();
}
