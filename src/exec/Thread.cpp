/*
 * Starts threads and keeps a record of each in a process-wide list until its function has
 * returned. StartThread links the record; ThreadStart runs the function, then unlinks and deletes
 * the record, so nobody else may keep a pointer to it. The caller gets a handle to pass to either
 * JoinThread or CloseThread. WaitForThreads needs no handles, as it watches the running count and
 * then the list.
 */
#include "exec/Thread.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "runtime/Heap.h"
#include "runtime/List.h"
#include "runtime/Log.h"
#include "runtime/Text.h"

namespace {

struct ThreadRecord {
    TListLink link;
    ThreadProc fn;
    void* arg;
    pthread_t handle;
    intptr_t reserved = -1;
    char16_t name[kThreadNameChars + 1];
};

using ThreadList = TList<ThreadRecord, &ThreadRecord::link>;

// The process's threads, process-wide like the threads themselves: every thread started here
// is listed from its start to its end, so that the exit can wait for them.
struct Threads {
    std::mutex lock;  // the list
    ThreadList list;
    std::atomic<uint32_t> started{0};
    std::atomic<uint32_t> running{0};
    std::atomic<bool> failNext{false};  // a test's request that the next start fails
};

Threads& T() {
    static Threads t;
    return t;
}

// Null in threads that StartThread did not start.
thread_local ThreadRecord* t_record = nullptr;
thread_local void* t_context = nullptr;

void* ThreadStart(void* p) {
    auto* rec = static_cast<ThreadRecord*>(p);
    T().started.fetch_add(1);
    T().running.fetch_add(1);
    // One UTF-16 unit takes at most 3 bytes in UTF-8.
    char narrow[kThreadNameChars * 3 + 1];
    WideToUtf8(narrow, sizeof(narrow), rec->name);
    narrow[kThreadNameChars] = 0;  // the kernel keeps 15 bytes
    pthread_setname_np(pthread_self(), narrow);
    t_record = rec;
    unsigned result = rec->fn(rec->arg);
    // Cleared before the record is deleted, so GetCurrentThreadName cannot read freed memory.
    t_record = nullptr;
    {
        std::lock_guard<std::mutex> g(T().lock);
        ThreadList::Unlink(rec);
    }
    HeapDelete(rec);
    // Comes after the unlink, so a thread that has counted itself out is already off the list.
    T().running.fetch_sub(1);
    return reinterpret_cast<void*>(static_cast<uintptr_t>(result));
}

}  // namespace

ThreadHandle StartThread(ThreadProc fn, void* arg, const char16_t* name) {
    auto* rec = QM_NEW(ThreadRecord);
    rec->fn = fn;
    rec->arg = arg;
    StrCopyN(rec->name, name ? name : u"", kThreadNameChars + 1);
    ThreadHandle h;
    // Held until the return. A thread that finishes at once blocks on this lock before deleting
    // rec, so rec->handle can still be copied below.
    std::lock_guard<std::mutex> g(T().lock);
    // Linked before the thread can run, so it is listed for its whole life.
    T().list.LinkTail(rec);
    // The exchange uses up the request, so just one start fails, without creating a thread.
    int err = T().failNext.exchange(false)
                  ? EAGAIN
                  : pthread_create(&rec->handle, nullptr, ThreadStart, rec);
    if (err != 0) {
        LogMessage(LOG_ERROR, "%s (%u)", __FILE__, static_cast<unsigned>(err));
        FatalError(__FILE__, __LINE__, "_beginthreadex");
    }
    h.id = rec->handle;
    h.valid = true;
    return h;
}

// Returns the thread function's result, or 0 for a handle already joined or closed.
unsigned JoinThread(ThreadHandle& handle) {
    if (!handle.valid) return 0;
    void* r = nullptr;
    pthread_join(handle.id, &r);
    handle.valid = false;
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(r));
}

// The detached thread stays listed while it runs, so WaitForThreads still covers it.
void CloseThread(ThreadHandle& handle) {
    if (!handle.valid) return;
    pthread_detach(handle.id);
    handle.valid = false;
}

bool WaitForThreads(uint32_t timeoutMs) {
    // Sleeps in 10 ms steps: a timeout of 25 allows three, and 0 goes straight to the list.
    for (uint32_t waited = 0; T().running.load() != 0 && waited < timeoutMs; waited += 10)
        ::usleep(10000);
    bool listed;
    {
        std::lock_guard<std::mutex> g(T().lock);
        listed = !T().list.Empty();
    }
    if (listed) LogMessage(LOG_ERROR, "Deadlock on shutdown");
    return !listed;
}

void GetCurrentThreadName(char16_t* out, size_t n) {
    StrCopyN(out, t_record ? t_record->name : u"", n);
}

uint32_t ThreadsStarted() {
    return T().started.load();
}
uint32_t ThreadsRunning() {
    return T().running.load();
}
void* GetThreadContext() {
    // Each thread has its own value, so no lock is needed; it is null until that thread sets it.
    return t_context;
}
void SetThreadContext(void* context) {
    t_context = context;
}
void FailNextThreadStart() {
    T().failNext.store(true);
}
