// The worker pool: twice the processor count (at most 32) of threads waiting on one queue of
// completions. When no completion waits, up to half of the workers run the idle procedures.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/List.h"

// Work handed to the pool, run once on some worker. The object stays the poster's: the pool
// only links it while it waits.
class CCompletion {
public:
    virtual ~CCompletion() = default;
    virtual void Complete(unsigned worker) = 0;

    TListLink queueLink;
};

constexpr unsigned kMaxWorkerThreads = 32;

// Twice the processors, capped at 32 with "MAX_WORKER_THREADS too small!" logged.
unsigned WorkerCountFor(unsigned processors);

// Once per process; later calls do nothing. Registers the exit-time shutdown.
void StartWorkers();
// Posts one empty completion per worker and waits for all of them.
void StopWorkers();
bool WorkersRunning();
unsigned WorkerCount();

void PostCompletion(CCompletion* completion);
// An empty completion: wakes one worker to look at the idle procedures.
void WakeWorkers();

// Returns the milliseconds until it wants to run again: 0 at once, 0xFFFFFFFF no wish.
using IdleProc = uint32_t (*)(unsigned worker, uint32_t tick);
void AddIdleProc(IdleProc proc);
void RemoveIdleProc(IdleProc proc);
// The first registered idle procedure, or null (shutdown checks).
IdleProc FirstIdleProc();
// Idle runners right now (never more than half the workers).
int IdleRunners();

// The shutdown event: signalled when the last event context ends.
void SignalShutdown();
// Clears the shutdown event, for a framework that starts again in the same process.
void ResetShutdown();
bool WaitShutdown(uint32_t timeoutMs);
