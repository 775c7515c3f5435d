// The timer thread ("ExeTimer"): runs timer procedures at their due ticks, one at a time,
// under the timer lock (so a procedure must not wait for a thread that takes that lock).
#pragma once

#include <cstdint>

#include "runtime/List.h"
#include "runtime/Priority.h"

// Returns the milliseconds until the next run; -1 removes the procedure, any other negative
// value is taken as 120000 ms (and reported the first time).
using TimerProc = int32_t (*)(void* user);

struct IoTimer : TPriorityLink {
    uint32_t time = 0;  // due tick
    TimerProc proc = nullptr;
    void* user = nullptr;
    void* context = nullptr;  // made current while the procedure runs
    bool negativeReported = false;
    TListLink link;
};

constexpr int32_t kTimerNegativeFallbackMs = 120000;

// Registers a procedure due at once (or after delayMs) and starts the timer thread if it is
// not running. The thread is woken only when the new procedure is the next one due.
IoTimer* AddTimerProc(TimerProc proc, void* user, uint32_t delayMs = 0);
// Unregisters and frees; waits while the procedure is executing on the timer thread.
void RemoveTimerProc(IoTimer* timer);
// Makes a registered procedure due after delayMs (earlier or later than now planned).
void RescheduleTimer(IoTimer* timer, uint32_t delayMs);
// Runs proc(user) once on the timer thread, before any due timer.
void CallOnTimerThread(TimerProc proc, void* user);

// Stops the timer thread, runs what waits in the call-once list, then ends the process with
// "TimerProc not destroyed: %p" or "IdleProc not destroyed: %p" when any is still registered.
void StopTimers();

// Times the timer thread was woken because a new procedure became the next due (tests).
uint32_t TimerWakeCount();
