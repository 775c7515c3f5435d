// Every thread of the system starts here: it is named (visible to debuggers), counted and
// listed, so shutdown can wait for all of them.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

using ThreadProc = unsigned (*)(void* arg);

struct ThreadHandle {
    pthread_t id{};
    bool valid = false;
};

constexpr size_t kThreadNameChars = 15;

// Starts fn(arg) on a new thread named `name` (cut to 15 characters). A thread that cannot
// be started is a fatal error. The handle must be joined or closed.
ThreadHandle StartThread(ThreadProc fn, void* arg, const char16_t* name);
// Waits for the thread and returns its result.
unsigned JoinThread(ThreadHandle& handle);
// Lets the thread end on its own.
void CloseThread(ThreadHandle& handle);

// At exit: polls every 10 ms until no started thread runs, for at most timeoutMs; logs
// "Deadlock on shutdown" and returns false when some are still listed.
bool WaitForThreads(uint32_t timeoutMs = 10000);

// The calling thread's name as given to StartThread (empty for other threads).
void GetCurrentThreadName(char16_t* out, size_t n);
uint32_t ThreadsStarted();
uint32_t ThreadsRunning();

// A per-thread context pointer, made current while timer and idle procedures run.
void* GetThreadContext();
void SetThreadContext(void* context);

// Testing hook: makes the next StartThread fail as if the system refused.
void FailNextThreadStart();
