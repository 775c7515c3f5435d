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

std::mutex& ListLock() {
    static std::mutex m;
    return m;
}
ThreadList& List() {
    static ThreadList l;
    return l;
}

std::atomic<uint32_t> g_started{0};
std::atomic<uint32_t> g_running{0};
std::atomic<bool> g_failNext{false};
thread_local ThreadRecord* t_record = nullptr;
thread_local void* t_context = nullptr;

void* ThreadStart(void* p) {
    auto* rec = static_cast<ThreadRecord*>(p);
    g_started.fetch_add(1);
    g_running.fetch_add(1);
    char narrow[kThreadNameChars * 3 + 1];
    WideToUtf8(narrow, sizeof(narrow), rec->name);
    narrow[kThreadNameChars] = 0;  // the kernel keeps 15 bytes
    pthread_setname_np(pthread_self(), narrow);
    t_record = rec;
    unsigned result = rec->fn(rec->arg);
    t_record = nullptr;
    {
        std::lock_guard<std::mutex> g(ListLock());
        ThreadList::Unlink(rec);
    }
    HeapDelete(rec);
    g_running.fetch_sub(1);
    return reinterpret_cast<void*>(static_cast<uintptr_t>(result));
}

}  // namespace

ThreadHandle StartThread(ThreadProc fn, void* arg, const char16_t* name) {
    auto* rec = QM_NEW(ThreadRecord);
    rec->fn = fn;
    rec->arg = arg;
    StrCopyN(rec->name, name ? name : u"", kThreadNameChars + 1);
    ThreadHandle h;
    std::lock_guard<std::mutex> g(ListLock());
    // Linked before the thread can run, so it is listed for its whole life.
    List().LinkTail(rec);
    int err = g_failNext.exchange(false) ? EAGAIN
                                         : pthread_create(&rec->handle, nullptr, ThreadStart, rec);
    if (err != 0) {
        LogMessage(LOG_ERROR, "%s (%u)", __FILE__, static_cast<unsigned>(err));
        FatalError(__FILE__, __LINE__, "_beginthreadex");
    }
    h.id = rec->handle;
    h.valid = true;
    return h;
}

unsigned JoinThread(ThreadHandle& handle) {
    if (!handle.valid) return 0;
    void* r = nullptr;
    pthread_join(handle.id, &r);
    handle.valid = false;
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(r));
}

void CloseThread(ThreadHandle& handle) {
    if (!handle.valid) return;
    pthread_detach(handle.id);
    handle.valid = false;
}

bool WaitForThreads(uint32_t timeoutMs) {
    for (uint32_t waited = 0; g_running.load() != 0 && waited < timeoutMs; waited += 10)
        ::usleep(10000);
    bool listed;
    {
        std::lock_guard<std::mutex> g(ListLock());
        listed = !List().Empty();
    }
    if (listed) LogMessage(LOG_ERROR, "Deadlock on shutdown");
    return !listed;
}

void GetCurrentThreadName(char16_t* out, size_t n) {
    StrCopyN(out, t_record ? t_record->name : u"", n);
}

uint32_t ThreadsStarted() {
    return g_started.load();
}
uint32_t ThreadsRunning() {
    return g_running.load();
}
void* GetThreadContext() {
    return t_context;
}
void SetThreadContext(void* context) {
    t_context = context;
}
void FailNextThreadStart() {
    g_failNext.store(true);
}
