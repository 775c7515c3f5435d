// The event framework: contexts with their queues, handlers and timers, run by the worker
// pool under one scheduler, with recording and replay of what they receive.
//
// Sections, in order:
//   the framework's state
//   the property slots of the framework
//   delivery
//   scheduling
//   the framework's interface
#include <time.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "exec/Event.h"
#include "exec/EventContext.h"
#include "exec/Workers.h"
#include "runtime/Heap.h"
#include "runtime/Log.h"
#include "runtime/Text.h"
#include "runtime/Time.h"

using namespace Event;

// ---------------------------------------------------------------------------------------
// The framework's state.

namespace {

// A context's cpuTime adds up over this span. The first step that starts 60000 ms or more after
// cpuPeriodStart sets it back to zero.
constexpr uint32_t kCpuPeriodMs = 60000;

using ContextList = TList<EventContext, &EventContext::allLink>;
using ChildList = TList<EventContext, &EventContext::childLink>;

// Stopped differs from NotStarted in one way: the next context to be constructed first clears the
// shutdown flag and resets the shutdown signal, so the framework can run again in the same
// process.
enum class FrameworkState { NotStarted, Running, Stopped };

struct Framework {
    std::mutex lock;  // the run heap, the context list and count, the shutdown flag
    FrameworkState state = FrameworkState::NotStarted;
    TPriorityTime<CContextPriority> heap;
    ContextList contexts;
    unsigned count = 0;
    bool shutdown = false;
    bool schedulerAdded = false;
    // The number of the latest scheduler pass. It is atomic because Scheduler raises it, and
    // ConstructContext reads it, without holding the lock.
    std::atomic<uint32_t> sequence{0};

    std::atomic<void (*)()> preExit{nullptr};
    std::atomic<void (*)(EventContext*)> pump{nullptr};
    // A plain pointer is enough here: RunEventFramework writes it before it pushes the main
    // context into the heap under the lock, and a worker reads it only after taking that context
    // out.
    void (*mainRoutine)() = nullptr;

    std::mutex settingsLock;  // the recording and replay settings
    char* recordPath = nullptr;
    std::vector<uint8_t>* replayData = nullptr;

    std::atomic<uint64_t> lastThreadId{0};  // numbers the threads that run contexts
};

Framework& F() {
    static Framework* f = new Framework;  // workers may still look at it during exit
    return *f;
}

thread_local uint64_t t_threadId = 0;

// Numbers are given out on first use and start at 1, because a pinnedThread of 0 means that no
// thread has claimed the context yet.
uint64_t ThisThreadId() {
    if (!t_threadId) t_threadId = F().lastThreadId.fetch_add(1) + 1;
    return t_threadId;
}

// Only the difference between two readings on the same thread means anything. Step takes one at
// its start and one at its end. A failing clock reads as 0.
uint64_t ThreadCpuNanoseconds() {
    timespec ts;
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0;
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// Fixed payload sizes by type; these also define the recording format.
constexpr uint32_t V = kEventVariableSize;
// PostEvent and InjectEvent refuse a fixed-size type whose payload has any other length, so an
// entry must match the struct that is sent. EventKey has three 4-byte fields, hence 12 for types
// 26 and 27; EventPointer has six, hence 24 for types 29, 30 and 32 to 34.
constexpr uint32_t kPayloadSizes[kEventMaxType + 1] = {
    4,  4,  4,  12, V,  4, 0,  16, 0, 0,   // 0-9
    8,  8,  8,  12, 12, 8, 8,  V,  0, V,   // 10-19
    12, 36, 0,  8,  V,  4, 12, 12, 0, 24,  // 20-29
    24, 0,  24, 24, 24, 8, V,  0,  8, 0,   // 30-39
    8,  4,  8,                             // 40-42
};

// ---------------------------------------------------------------------------------------
// The property slots of the framework.

void* ConstructClock() {
    return QM_NEW(CPropClock);
}
void DestroyClock(void* p) {
    HeapDelete(static_cast<CPropClock*>(p));
}

void* ConstructContext();
void DestroyContext(void* p);

// Registration happens during static initialisation, so the slots are known before any property
// block is created at run time. ConstructContext reads the clock out of its block, so the clock
// slot has to be filled before the context slot.
struct RegisterSlots {
    RegisterSlots() {
        RegisterPropSlot(kPropSlotClock, ConstructClock, DestroyClock);
        RegisterPropSlot(kPropSlotEventContext, ConstructContext, DestroyContext);
    }
} g_registerSlots;

uint32_t Scheduler(unsigned worker, uint32_t tick);

// Runs as the slot constructor of a new property block, which must be the current one at that
// moment. The first context alive also starts the workers and adds Scheduler as their idle
// procedure; DestroyContext takes it away with the last one.
void* ConstructContext() {
    Framework& f = F();
    {
        std::lock_guard<std::mutex> g(f.lock);
        if (f.state != FrameworkState::Running) {
            // A framework that ran before in this process starts afresh.
            if (f.state == FrameworkState::Stopped) {
                f.shutdown = false;
                ResetShutdown();
            }
            f.state = FrameworkState::Running;
        }
        if (!f.schedulerAdded) {
            f.schedulerAdded = true;
            StartWorkers();
            AddIdleProc(Scheduler);
        }
    }
    auto* ctx = QM_NEW(EventContext);
    ctx->block = CurrentPropBlock();
    ctx->clock = static_cast<CPropClock*>(ctx->block->slots[kPropSlotClock]);
    ctx->run.context = ctx;
    uint32_t now = GetTick();
    ctx->created = ctx->lastRun = ctx->startTick = ctx->cpuPeriodStart = now;
    // Starting from the current pass number keeps the new context out of a pass already under way
    // and lets the next one run it. With sequence 7, pass 7 computes 0 and leaves it alone, while
    // pass 8 computes -1 and may step it.
    ctx->sequence = f.sequence.load();
    // The injected queue must stay open after a quit event: ProcessInjectedQueue drops injected
    // quits, and later events still have to get in.
    ctx->injected.SetClosesOnQuit(false);
    std::lock_guard<std::mutex> g(f.lock);
    f.contexts.LinkTail(ctx);
    ++f.count;
    return ctx;
}

// Under the framework lock: every context in the run heap becomes due now. Equal keys keep
// the heap valid without reordering it.
void MakeAllDueLocked(Framework& f, uint32_t now) {
    for (size_t i = 0; i < f.heap.Count(); ++i) f.heap.At(i)->time = now;
}

// Runs as the slot destructor when the block is destroyed, normally from Step. The end of the main
// context begins the shutdown for all the others, even if nobody called RequestExit. The last
// context to go stops the scheduler and releases the thread waiting in RunEventFramework.
void DestroyContext(void* p) {
    auto* ctx = static_cast<EventContext*>(p);
    Framework& f = F();
    if (ctx->Has(CONTEXT_MAIN)) {
        // Called without the framework lock, so the callback may use functions that take it, such
        // as RequestExit.
        if (void (*cb)() = f.preExit.load()) cb();
        bool wake = false;
        {
            std::lock_guard<std::mutex> g(f.lock);
            if (!f.shutdown) {
                f.shutdown = true;
                MakeAllDueLocked(f, GetTick());
                wake = true;
            }
        }
        if (wake) WakeWorkers();
    }
    HeapDelete(ctx->fileRecorder);
    QM_FREE(ctx->recordPath);
    HeapDelete(ctx->streamRecorder);
    HeapDelete(ctx->replay);
    for (auto& list : ctx->handlers) {
        while (HandlerRecord* h = list.First()) {
            HandlerList::Unlink(h);
            HeapDelete(h);
        }
    }
    while (CITimer::Timer* t = ctx->timers.Pop()) HeapDelete(t);
    bool last;
    {
        std::lock_guard<std::mutex> g(f.lock);
        // Scheduler pops a context before stepping it, and a child is not in the heap while it has
        // a parent, so a context destroyed from Step is already outside the heap here.
        f.heap.Remove(&ctx->run);
        ctx->allLink.Unlink();
        ctx->childLink.Unlink();
        // Children outliving their parent run on their own.
        while (TListLink* l = ctx->children.FirstLink()) {
            // Step destroys the children before it destroys their parent's block, so this loop
            // finds some only when the block is destroyed in another way. Pushed as due now, they
            // are picked up by the workers, and the count keeps the framework alive for them.
            EventContext* child = ChildList::ElementOf(l);
            l->Unlink();
            child->parent = nullptr;
            child->run.time = GetTick();
            f.heap.Push(&child->run);
        }
        last = --f.count == 0;
        if (last) {
            RemoveIdleProc(Scheduler);
            f.schedulerAdded = false;
            f.state = FrameworkState::Stopped;
        }
    }
    HeapDelete(ctx);
    // Signalled last and outside the lock, because it lets RunEventFramework return; by then the
    // context has been freed and the state is Stopped.
    if (last) SignalShutdown();
}

bool ShutdownBegun() {
    Framework& f = F();
    std::lock_guard<std::mutex> g(f.lock);
    return f.shutdown;
}

// Makes a context that sleeps in the run heap due now, so an event posted to it from
// another thread is not left waiting for the context's timeout.
void WakeContext(EventContext* ctx) {
    Framework& f = F();
    bool woken = false;
    {
        std::lock_guard<std::mutex> g(f.lock);
        uint32_t now = GetTick();
        // A context being stepped is not in the heap, and needs no waking: Scheduler computes its
        // next due time under this same lock and sees the filled queue or the new flag. This holds
        // only if callers change the context first and call WakeContext afterwards. A child is not
        // in the heap either and waits for its parent's next step.
        if (f.heap.Contains(&ctx->run) && TickBefore(now, ctx->run.time)) {
            ctx->run.time = now;
            f.heap.Rekey(&ctx->run);
            woken = true;
        }
    }
    if (woken) WakeWorkers();
}

// ---------------------------------------------------------------------------------------
// Delivery.

void InsertAfter(TListLink* pos, TListLink* l) {
    // The order matters: pos->next is still needed to reach the old neighbour, so it is
    // overwritten last. The link word is copied as it stands and goes through Ptr only where it is
    // followed.
    l->next = pos->next;
    l->prev = reinterpret_cast<uintptr_t>(pos);
    TListLink::Ptr(pos->next)->prev = reinterpret_cast<uintptr_t>(l);
    pos->next = reinterpret_cast<uintptr_t>(l);
}

void InsertBefore(TListLink* pos, TListLink* l) {
    l->prev = pos->prev;
    l->next = reinterpret_cast<uintptr_t>(pos);
    TListLink::Ptr(pos->prev)->next = reinterpret_cast<uintptr_t>(l);
    pos->prev = reinterpret_cast<uintptr_t>(l);
}

// The cursor walks along with the delivery: whatever handlers do to the list while they
// run, the walk continues from the cursor.
void Deliver(EventContext* ctx, unsigned type, uint32_t flags, const void* payload, uint32_t size,
             void* extra) {
    // Types 41 and 42 have no handler list, so the index has to be checked before the array is
    // used.
    if (type >= kEventHandlerTypes) return;
    HandlerList& list = ctx->handlers[type];
    if (list.Empty()) return;
    uint32_t stop = 0;
    EventRecord record{flags, type, size, &stop, extra};
    uint32_t deliveringFlags =
        (flags & EVENT_FLAG_INJECTED ? uint32_t(CONTEXT_DELIVERING_INJECTED) : 0u) |
        (flags & EVENT_FLAG_LIVE ? uint32_t(CONTEXT_DELIVERING_LIVE) : 0u);
    // While the handlers run, EventContextFlags tells them where the event came from. Events the
    // framework makes itself, such as its own ticks, set neither bit.
    ctx->Set(deliveringFlags);
    // Lives on the stack with a null handler, which is how another delivery walking the same list
    // recognises and skips it.
    HandlerRecord cursor;
    list.LinkHead(&cursor);
    while (!stop) {
        HandlerRecord* h = HandlerList::Next(&cursor);
        if (!h) break;
        // The cursor moves behind h before h runs: from cursor, A, B the list becomes A, cursor,
        // B, and then A is called. A may therefore remove and free itself or B, because h is not
        // touched again after the call.
        cursor.link.Unlink();
        InsertAfter(HandlerList::LinkOf(h), &cursor.link);
        if (!h->handler || h->removed) continue;  // another walk's cursor, or removed
        h->handler(record, payload);
    }
    // Has to happen on every way out of the loop, since the cursor's memory ends with this
    // function while the list lives on.
    cursor.link.Unlink();
    ctx->Clear(CONTEXT_DELIVERING_INJECTED | CONTEXT_DELIVERING_LIVE);
}

// The signed difference keeps the comparison right when the counter wraps: a timer due at
// 0xFFFFFFFB with the counter at 5 is 10 ms late, passed on as 0.01 seconds. The counter stands
// still during this loop, so a callback that adds a timer with delay 0 sees it fire in the same
// loop; a repeating timer needs a delay of at least 1.
void FireDueTimers(EventContext* ctx) {
    while (CITimer::Timer* t = ctx->timers.Top()) {
        int32_t late = static_cast<int32_t>(ctx->clock->counter - t->time);
        if (late < 0) break;
        ctx->timers.Pop();
        CITimer::Callback callback = t->callback;
        void* user = t->user;
        HeapDelete(t);
        callback(user, static_cast<float>(late) * 0.001f);
    }
}

void Record(EventContext* ctx, unsigned type, bool mark, const void* payload, uint32_t size) {
    if (ctx->fileRecorder) ctx->fileRecorder->Record(type, mark, payload, size);
    if (ctx->streamRecorder) ctx->streamRecorder->Record(type, mark, payload, size);
}

// What a context processes is queued for its children too, quit events included, which is how the
// end of a parent reaches them. The extra bytes are not passed on. A parent's start event has no
// effect on a child that has already started.
void PostToChildren(EventContext* ctx, unsigned type, bool mark, const void* payload,
                    uint32_t size) {
    for (TListLink* l = ctx->children.FirstLink(); l; l = TListHead::NextLink(l))
        ChildList::ElementOf(l)->queue.Post(type, payload, size, nullptr, 0, mark);
}

// A payload too short for the field reads as 0 instead of running past its end: offset 8 needs at
// least 12 bytes. The copy also avoids any demand on the payload's alignment.
uint32_t ReadU32(const void* p, uint32_t size, uint32_t offset) {
    uint32_t v = 0;
    if (size >= offset + 4) std::memcpy(&v, static_cast<const uint8_t*>(p) + offset, 4);
    return v;
}

// One record: the framework's own handling of its type, then the recorders, the children
// and the handlers.
void ProcessRecord(EventContext* ctx, unsigned type, bool mark, uint32_t flags, const void* payload,
                   uint32_t size, void* extra) {
    switch (type) {
        case EVENT_TICK:
            // Time moves before the handlers run, so they and the timers of the following idle
            // event see the new counter.
            ctx->eventTime = ctx->clock->Advance(ReadU32(payload, size, 0));
            break;
        case EVENT_IDLE:
            FireDueTimers(ctx);
            // Cleared for each idle event, so values filled in by a handler last time do not carry
            // over. The caller's extra pointer is replaced, since idle handlers receive this
            // record.
            ctx->wake = {0, 0, kEventMaxElapsedMs};
            extra = &ctx->wake;
            break;
        case EVENT_START: {
            // A context starts once: a replay brings its own start, and the live one that
            // was queued at creation must not run the start handlers again.
            if (ctx->Has(CONTEXT_STARTED)) return;
            uint64_t fileTime = 0;
            if (size >= 8) std::memcpy(&fileTime, payload, 8);
            ctx->clock->Set(fileTime, ReadU32(payload, size, 8));
            // These two starting points belong together: eventTimeAtStart on the context's own
            // clock and startTick on the real one. ProcessInjectedQueue compares the progress made
            // since each to hold a replay at its pace.
            ctx->eventTime = ctx->eventTimeAtStart = ctx->clock->counter;
            ctx->startTick = GetTick();
            ctx->Set(CONTEXT_STARTED);
            break;
        }
        case EVENT_QUIT:
            // Only marks the end. The quit event still goes to the recorders, children and
            // handlers; the queue loops then stop, and Step destroys the context once its children
            // have been stepped.
            ctx->Set(CONTEXT_ENDED);
            break;
        case EVENT_READY:
            ctx->Set(CONTEXT_READY);
            break;
        case EVENT_WAKE_RECORD: {
            uint32_t v0 = ReadU32(payload, size, 0), v1 = ReadU32(payload, size, 4);
            if (v0 != ctx->wake.value0 || v1 != ctx->wake.value1) {
                // The old values are saved before they are overwritten. With a record of 3, 0
                // against current values 0, 0 the handlers get 3, 0, 0, 0. The change event is
                // delivered directly and not recorded, because a replay derives it again from the
                // wake record.
                uint32_t changed[4] = {v0, v1, ctx->wake.value0, ctx->wake.value1};
                ctx->wake.value0 = v0;
                ctx->wake.value1 = v1;
                Deliver(ctx, EVENT_WAKE_CHANGED, flags, changed, sizeof(changed), nullptr);
            }
            break;
        }
        default:
            break;
    }
    Record(ctx, type, mark, payload, size);
    PostToChildren(ctx, type, mark, payload, size);
    if (type < kEventHandlerTypes) Deliver(ctx, type, flags, payload, size, extra);
}

void ProcessEventQueue(EventContext* ctx) {
    // The whole queue is taken at once, so what handlers post to this context meanwhile waits for
    // a later call and cannot keep the loop going forever. Whatever remains after a quit event is
    // discarded.
    QueueChain chain = ctx->queue.TakeAll();
    QueuedEvent ev;
    while (!ctx->Has(CONTEXT_ENDED) && ctx->queue.Read(chain, ev))
        ProcessRecord(ctx, ev.type, ev.mark, EVENT_FLAG_LIVE, ev.payload, ev.size,
                      const_cast<uint8_t*>(ev.extra));
    ctx->queue.Discard(chain);
}

// The bit must be below 32 for the shift to be defined; callers check it before they get here.
bool ConditionSet(EventContext* ctx, unsigned bit) {
    std::lock_guard<CCritSec> g(ctx->lock);
    return (ctx->conditionBits >> bit) & 1;
}

void ProcessInjectedQueue(EventContext* ctx) {
    if (ctx->awaiting) {
        // Until the awaited bit is set, nothing more is taken from the injected queue.
        if (!ConditionSet(ctx, ctx->awaitedBit)) return;
        ctx->awaiting = false;
    }
    QueueChain chain = ctx->injected.TakeAll();
    QueuedEvent ev;
    while (!ctx->Has(CONTEXT_ENDED) && ctx->injected.Read(chain, ev)) {
        switch (ev.type) {
            case EVENT_QUIT:
            case 25:
            case EVENT_READY:
                // Dropped without being recorded or delivered, so a quit event inside a recording
                // does not end the context that replays it.
                continue;
            case EVENT_TICK: {
                // A replay runs at the pace it was recorded, never faster.
                uint32_t eventElapsed =
                    ctx->clock->counter + ReadU32(ev.payload, ev.size, 0) - ctx->eventTimeAtStart;
                // Positive when the replay would run ahead of real time. With eventTimeAtStart
                // 1000, the counter at 1500 and a tick of 100, the event clock would have moved
                // 600 ms; if 550 real ms have passed, the context sleeps for 50. A replay that
                // lags gets a negative value and goes on at once.
                int32_t ahead = static_cast<int32_t>(eventElapsed - (GetTick() - ctx->startTick));
                if (ctx->Has(CONTEXT_STARTED) && ahead > 0) {
                    ctx->Set(CONTEXT_THROTTLED);
                    ctx->timeout = static_cast<uint32_t>(ahead);
                    // The tick has been read but not processed. It must be put back into the chain
                    // first, or it would be lost and the replayed clock would fall behind.
                    CEventQueue::Unread(chain);
                    ctx->injected.PutBack(chain);
                    return;
                }
                break;
            }
            case EVENT_IDLE:
                // Live events are handled just before the replayed idle event, the same place they
                // have in an ordinary step. One of them may end the context, hence the check that
                // follows.
                ProcessEventQueue(ctx);
                if (ctx->Has(CONTEXT_ENDED)) continue;
                break;
            case EVENT_WAIT_CONDITION: {
                uint32_t bit = ReadU32(ev.payload, ev.size, 0);
                // A bit that is already set, or out of range, causes no wait, and the record goes
                // on like any other.
                if (bit < 32 && !ConditionSet(ctx, bit)) {
                    ctx->awaitedBit = bit;
                    ctx->awaiting = true;
                    // Recorded here because this event is used up: the chain goes back without it,
                    // and ProcessRecord will not see it.
                    Record(ctx, ev.type, ev.mark, ev.payload, ev.size);
                    ctx->injected.PutBack(chain);
                    return;
                }
                break;
            }
            default:
                break;
        }
        ProcessRecord(ctx, ev.type, ev.mark, EVENT_FLAG_INJECTED, ev.payload, ev.size,
                      const_cast<uint8_t*>(ev.extra));
    }
    if (ctx->Has(CONTEXT_ENDED))
        ctx->injected.Discard(chain);
    else
        ctx->injected.PutBack(chain);
}

void DeliverQuit(EventContext* ctx) {
    ProcessRecord(ctx, EVENT_QUIT, false, 0, nullptr, 0, nullptr);
}

// Handed straight to ProcessRecord instead of being queued, so the start handlers run before any
// event that was posted to the context earlier.
void DeliverOwnStart(EventContext* ctx) {
    // File time, tick and 0, then 8 bytes that are 0 too.
    uint8_t start[24] = {};
    uint64_t fileTime = SystemFileTime();
    uint32_t tick = GetTick();
    std::memcpy(start, &fileTime, 8);
    std::memcpy(start + 8, &tick, 4);
    ProcessRecord(ctx, EVENT_START, false, 0, start, sizeof(start), nullptr);
}

bool Step(EventContext* ctx, uint32_t now);

// The loop ends because destroying a block unlinks its child from this list. Children of a
// destroyed child are not destroyed with it; DestroyContext moves them to the run heap.
void DestroyChildren(EventContext* ctx) {
    while (TListLink* l = ctx->children.FirstLink()) {
        EventContext* child = ChildList::ElementOf(l);
        DestroyPropBlock(child->block);  // unlinks the child
    }
}

// One step; false when the context ended and is gone.
bool Step(EventContext* ctx, uint32_t now) {
    Framework& f = F();
    uint64_t cpuStart = ThreadCpuNanoseconds();
    if (static_cast<int32_t>(now - ctx->cpuPeriodStart) >= static_cast<int32_t>(kCpuPeriodMs)) {
        ctx->cpuTime = 0;
        ctx->cpuPeriodStart = now;
    }
    // The pass's tick can be older than lastRun. A tick of 1000 against a lastRun of 1005 gives
    // -5, which counts as 0 instead of wrapping to a huge time.
    int32_t sinceLast = static_cast<int32_t>(now - ctx->lastRun);
    uint32_t elapsed = sinceLast < 0 ? 0 : static_cast<uint32_t>(sinceLast);
    if (elapsed > kEventMaxElapsedMs) elapsed = kEventMaxElapsedMs;
    ctx->lastRun = now;
    // A throttled step replaced the timeout with its short wait, so the normal one is restored
    // before this step decides anew.
    if (ctx->Has(CONTEXT_THROTTLED)) {
        ctx->Clear(CONTEXT_THROTTLED);
        ctx->timeout = kEventMaxElapsedMs;
    }
    // Makes this the calling thread's context, so handlers can pass null to PostEvent,
    // AddEventTimer and the like.
    SetCurrentPropBlock(ctx->block);

    // Pumped before the queues are read, so that input posted by the pump can be delivered in this
    // same step.
    if (ctx->Has(CONTEXT_MAIN))
        if (auto pump = f.pump.load()) pump(ctx);

    // The order of these cases is a priority: shutdown overrides a replay, and injected events
    // hold back an embedded context's own quit request until they are used up.
    if (ShutdownBegun()) {
        DeliverQuit(ctx);
    } else if (ctx->replay || !ctx->injected.Empty()) {
        ProcessInjectedQueue(ctx);
        // Once the source has no more to feed it is freed. The context turns to live events when
        // the injected queue has run empty as well.
        if (ctx->replay && !ctx->replay->Feed(ctx->injected)) {
            HeapDelete(ctx->replay);
            ctx->replay = nullptr;
        }
    } else if (ctx->Has(CONTEXT_EMBEDDED) && ctx->Has(CONTEXT_QUIT_REQUESTED)) {
        DeliverQuit(ctx);
    } else {
        if (ctx->Has(CONTEXT_EMBEDDED) && !ctx->Has(CONTEXT_STARTED)) DeliverOwnStart(ctx);
        if (ctx->Has(CONTEXT_EMBEDDED) && !ctx->Has(CONTEXT_READY))
            ProcessRecord(ctx, EVENT_READY, false, 0, nullptr, 0, nullptr);
        // A child gets its ticks and idle events from its parent, through its queue.
        if (ctx->Has(CONTEXT_STARTED) && !ctx->parent) {
            // A live step always runs in this order: tick, queued events, idle. Handlers of queued
            // events see the advanced clock, and idle handlers see the effects of those events.
            ProcessRecord(ctx, EVENT_TICK, false, 0, &elapsed, 4, nullptr);
            ProcessEventQueue(ctx);
            if (!ctx->Has(CONTEXT_ENDED)) {
                ProcessRecord(ctx, EVENT_IDLE, false, 0, &elapsed, 4, nullptr);
                // Read after the idle handlers have run, since they may fill in the values.
                // Recording them lets a replay notice where its own values differ.
                uint32_t wake[2] = {ctx->wake.value0, ctx->wake.value1};
                Record(ctx, EVENT_WAKE_RECORD, false, wake, sizeof(wake));
                PostToChildren(ctx, EVENT_WAKE_RECORD, false, wake, sizeof(wake));
            }
        } else {
            // Two kinds of context come here: children, and the main context before its start
            // event, which is still waiting in this queue. The main context therefore gets its
            // first tick in the step after its start.
            ProcessEventQueue(ctx);
        }
    }

    if (ctx->streamRecorder) ctx->streamRecorder->FlushTo(ctx->stream);
    for (TListLink* l = ctx->children.FirstLink(); l;) {
        TListLink* next = TListHead::NextLink(l);  // the child may end and unlink itself
        EventContext* child = ChildList::ElementOf(l);
        Step(child, now);
        l = next;
    }
    // Stepping a child made the child's block current, and that block may be gone by now.
    SetCurrentPropBlock(ctx->block);

    // The order matters: children go while their parent still exists, and the recording is written
    // before destroying the block frees the recorder and the context. Nothing may touch ctx after
    // that.
    if (ctx->Has(CONTEXT_ENDED)) {
        DestroyChildren(ctx);
        if (ctx->Has(CONTEXT_MAIN) && ctx->fileRecorder && ctx->recordPath)
            ctx->fileRecorder->WriteFile(ctx->recordPath);
        DestroyPropBlock(ctx->block);
        return false;
    }
    // Includes the time spent in the children's steps, because they run on this thread between the
    // two readings.
    ctx->cpuTime += ThreadCpuNanoseconds() - cpuStart;
    return true;
}

// ---------------------------------------------------------------------------------------
// Scheduling.

// Under the framework lock.
uint32_t NextDue(Framework& f, EventContext* ctx) {
    // A due time equal to the last run lies in the past or present, so the context runs again in
    // the next pass. The checks go from the most urgent reason to the plain timeout.
    uint32_t last = ctx->lastRun;
    if (ctx->Has(CONTEXT_MAIN) || f.shutdown) return last;
    if (ctx->Has(CONTEXT_THROTTLED)) return last + ctx->timeout;
    // Nothing can be done before the condition is set, so it sleeps for the longest span;
    // SetEventCondition wakes it earlier.
    if (ctx->awaiting && !ConditionSet(ctx, ctx->awaitedBit)) return last + kEventMaxElapsedMs;
    if (!ctx->injected.Empty()) return last;
    if (ctx->replay) return last + kEventMaxElapsedMs;
    if (!ctx->queue.Empty()) return last;
    if (ctx->Has(CONTEXT_EMBEDDED) && (!ctx->Has(CONTEXT_STARTED) || !ctx->Has(CONTEXT_READY) ||
                                       ctx->Has(CONTEXT_QUIT_REQUESTED)))
        return last;
    if (CITimer::Timer* t = ctx->timers.Top()) {
        // Turns a time on the context's clock into one on the real tick. With lastRun 5000, the
        // counter at 1000 and a timer at 1030, it is due at 5030. An overdue timer counts as due
        // at once.
        int32_t in = static_cast<int32_t>(t->time - ctx->clock->counter);
        if (in < 0) in = 0;
        if (static_cast<uint32_t>(in) <= ctx->timeout) return last + static_cast<uint32_t>(in);
    }
    return last + ctx->timeout;
}

// One pass steps the due contexts, each at most once, earliest first. It returns the milliseconds
// until the top context is due, or kInfinite when the heap is empty. Several workers can be in
// here together; the lock is given up only while a context is being stepped.
uint32_t Scheduler(unsigned, uint32_t tick) {
    Framework& f = F();
    uint32_t pass = f.sequence.fetch_add(1) + 1;
    uint64_t me = ThisThreadId();
    uint32_t result = kInfinite;
    uint32_t now = tick;
    std::unique_lock<std::mutex> g(f.lock);
    for (;;) {
        CContextPriority* top = f.heap.Top();
        if (!top) {
            result = kInfinite;
            break;
        }
        EventContext* ctx = top->context;
        bool main = ctx->Has(CONTEXT_MAIN);
        if (main) {
            // The main context owns its thread's windows: it never moves.
            if (ctx->pinnedThread && ctx->pinnedThread != me) {
                result = 1;
                break;
            }
            // The first worker to find the main context on top claims it, even if it does not step
            // it in this pass, and nothing releases the claim later.
            ctx->pinnedThread = me;
        }
        int32_t untilDue = static_cast<int32_t>(top->time - now);
        // The top context has either had its turn in this pass or is not due yet. In pass 7 a
        // sequence of 7 gives 0 and stops the loop, while 6 gives -1. The main context returns 0
        // so that the next pass follows without a wait and its window keeps being pumped.
        if (static_cast<int32_t>(ctx->sequence - pass) >= 0 || untilDue > 0) {
            result = main || untilDue < 0 ? 0 : static_cast<uint32_t>(untilDue);
            break;
        }
        // Taking the context out of the heap gives this worker sole charge of it: no other worker
        // can find it until it is pushed back.
        f.heap.Pop();
        g.unlock();
        // Must run without the lock, which is not recursive and is taken again inside the step,
        // for example by ShutdownBegun and by each PostEvent.
        bool goesOn = Step(ctx, now);
        g.lock();
        now = GetTick();
        // When Step returns false the context has been freed, so it may be neither read nor pushed
        // back.
        if (goesOn) {
            ctx->run.time = NextDue(f, ctx);
            ctx->sequence = pass;
            f.heap.Push(&ctx->run);
        }
    }
    g.unlock();
    // The worker must not seem to belong to the context it stepped last, or a null context
    // argument would resolve to that one.
    SetCurrentPropBlock(nullptr);
    return result;
}

void MainStartHandler(const EventRecord&, const void*) {
    if (void (*routine)() = F().mainRoutine) routine();
}

// A new property block; its slot constructor made the context.
EventContext* NewContextBlock() {
    EventContext* ctx = ContextOfBlock(CreatePropBlock());
    if (!ctx) QM_FATAL("event context slot not registered");
    return ctx;
}

// Can still return null, when the calling thread belongs to no context, so callers check the
// result.
EventContext* ContextOf(EventContext* context) {
    return context ? context : CurrentEventContext();
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The framework's interface.

namespace Event {

unsigned EventContextCount() {
    Framework& f = F();
    std::lock_guard<std::mutex> g(f.lock);
    return f.count;
}

}  // namespace Event

uint32_t EventPayloadSize(unsigned type) {
    // A result of 0 is also the true size of types without payload. To reject unknown types,
    // callers have to compare with kEventMaxType themselves.
    return type <= kEventMaxType ? kPayloadSizes[type] : 0;
}

int RunEventFramework(void (*mainRoutine)()) {
    if (CurrentPropBlock()) return 0;
    Framework& f = F();
    f.mainRoutine = mainRoutine;
    EventContext* ctx = NewContextBlock();
    ctx->Set(CONTEXT_MAIN);
    ctx->timeout = kEventMaxElapsedMs;
    ctx->queue.SetMark(true);
    {
        // The settings are moved out, not copied, so they serve one main context only. The path
        // now belongs to the context, which frees it when it is destroyed.
        std::lock_guard<std::mutex> g(f.settingsLock);
        if (f.recordPath) {
            ctx->recordPath = f.recordPath;
            f.recordPath = nullptr;
            ctx->fileRecorder = QM_NEW(CEventRecorder);
        }
        if (f.replayData) {
            ctx->replay = QM_NEW(CReplaySource, std::move(*f.replayData));
            delete f.replayData;
            f.replayData = nullptr;
            ctx->replay->Feed(ctx->injected);
        }
    }
    // The handler and the start event have to be in place before the push below, because from then
    // on a worker may be running the context.
    RegisterHandler(ctx, EVENT_START, MainStartHandler);
    uint8_t start[16] = {};
    uint64_t fileTime = SystemFileTime();
    uint32_t tick = GetTick();
    std::memcpy(start, &fileTime, 8);
    std::memcpy(start + 8, &tick, 4);
    PostEvent(ctx, EVENT_START, start, sizeof(start));
    {
        std::lock_guard<std::mutex> g(f.lock);
        if (!f.shutdown) {
            ctx->run.time = GetTick();
            f.heap.Push(&ctx->run);
        }
    }
    for (unsigned i = 0; i < WorkerCount(); ++i) WakeWorkers();
    // Returns when the last context has been destroyed, or when an exit is requested while there
    // is none.
    WaitShutdown(kInfinite);
    return 0;
}

EventContext* CurrentEventContext() {
    return ContextOfBlock(CurrentPropBlock());
}

HandlerRecord* RegisterHandler(EventContext* context, unsigned type, Handler handler,
                               int32_t order) {
    context = ContextOf(context);
    if (!context || type >= kEventHandlerTypes || !handler) return nullptr;
    auto* h = QM_NEW(HandlerRecord);
    h->handler = handler;
    h->order = order;
    HandlerList& list = context->handlers[type];
    // Only the sign of the order counts, not its size, and a new negative handler goes ahead of
    // the older negative ones. Registering A with 0, Z with -1, B with 0 and Y with -5 gives A, B,
    // Y, Z. A handler added during a delivery of its type still gets that event if it lands behind
    // the cursor.
    for (HandlerRecord* e = list.First(); e; e = HandlerList::Next(e)) {
        if (e->handler && e->order < 0) {
            InsertBefore(HandlerList::LinkOf(e), HandlerList::LinkOf(h));
            return h;
        }
    }
    list.LinkTail(h);
    return h;
}

// A handler may remove itself while it runs. The record is freed here, so the pointer must not be
// used or removed a second time.
void RemoveHandler(HandlerRecord* handler) {
    if (!handler) return;
    // A delivery walking this list keeps its place in its cursor, never in a handler.
    handler->removed = 1;
    HandlerList::Unlink(handler);
    HeapDelete(handler);
}

int PostEvent(EventContext* context, unsigned type, const void* payload, uint32_t size,
              const void* extra, uint32_t extraSize, bool recorded) {
    context = ContextOf(context);
    if (!context) return 0;
    uint32_t fixed = EventPayloadSize(type);
    // The last comparison catches a sum that wraps around: 16 plus 0xFFFFFFF8 gives 8, which is
    // less than 16 and is refused.
    if (type > kEventMaxType || (fixed != kEventVariableSize && fixed != size) ||
        size + extraSize > CEventQueue::kMaxRecordBytes || size + extraSize < size) {
        LogMessage(LOG_ERROR, "PostEvent: type %u does not take %u bytes", type, size + extraSize);
        return 0;
    }
    if (!context->queue.Post(type, payload, size, extra, extraSize, recorded)) return 0;
    // Only after the event is in the queue; waking first could let the context go back to sleep
    // without having seen it.
    WakeContext(context);
    return 1;
}

int InjectEvent(EventContext* context, unsigned type, const void* payload, uint32_t size) {
    // Unlike PostEvent, a null context is refused here and does not stand for the calling thread's
    // own.
    if (!context) return 0;
    uint32_t fixed = EventPayloadSize(type);
    if (type > kEventMaxType || (fixed != kEventVariableSize && fixed != size) ||
        size > CEventQueue::kMaxRecordBytes) {
        LogMessage(LOG_ERROR, "InjectEvent: type %u does not take %u bytes", type, size);
        return 0;
    }
    if (!context->injected.Post(type, payload, size, nullptr, 0, false)) return 0;
    WakeContext(context);
    return 1;
}

void RequestExit() {
    EventContext* self = CurrentEventContext();
    if (self && self->Has(CONTEXT_EMBEDDED)) return;
    Framework& f = F();
    bool none;
    {
        std::lock_guard<std::mutex> g(f.lock);
        f.shutdown = true;
        none = f.count == 0;
        if (!none) MakeAllDueLocked(f, GetTick());
    }
    // Normally the last context to be destroyed gives the signal. With no context alive nobody
    // would, so it is given here.
    if (none)
        SignalShutdown();
    else
        WakeWorkers();
}

void SetPreExitCallback(void (*callback)()) {
    F().preExit.store(callback);
}

EventContext* CreateEventContext(EventContext* parent, Handler startHandler) {
    EventContext* ctx = NewContextBlock();
    ctx->Set(CONTEXT_EMBEDDED);
    // Registered before the context becomes reachable for a worker or for its parent's step, so
    // the start event cannot slip past it.
    if (startHandler) RegisterHandler(ctx, EVENT_START, startHandler);
    Framework& f = F();
    bool wake = false;
    {
        std::lock_guard<std::mutex> g(f.lock);
        if (parent) {
            ctx->parent = parent;
            ctx->childLink.Reset();
            // Step walks this list without the framework lock, which is why a child has to be
            // created on its parent's thread. It gets no heap entry, because the parent's step
            // runs it.
            parent->children.LinkTail(&ctx->childLink);
        } else {
            ctx->run.time = GetTick();
            f.heap.Push(&ctx->run);
            wake = true;
        }
    }
    if (wake) WakeWorkers();
    return ctx;
}

void RequestContextQuit(EventContext* context) {
    if (!context || !context->Has(CONTEXT_EMBEDDED)) return;
    context->Set(CONTEXT_QUIT_REQUESTED);
    WakeContext(context);
}

void SetEventCondition(EventContext* context, unsigned bit) {
    if (!context || bit >= 32) return;
    {
        std::lock_guard<CCritSec> g(context->lock);
        // Bits are only ever added, so a condition set before its wait event arrives lets that
        // event pass at once.
        context->conditionBits |= 1u << bit;
    }
    WakeContext(context);
}

CITimer::Timer* AddEventTimer(EventContext* context, uint32_t delayMs, CITimer::Callback callback,
                              void* user) {
    context = ContextOf(context);
    if (!context || !callback) return nullptr;
    auto* t = QM_NEW(CITimer::Timer);
    // Counts from the context's clock, which moves only with its ticks. The delay must stay below
    // 2^31 ms, or the signed comparison would take the timer for overdue.
    t->time = context->clock->counter + delayMs;
    t->callback = callback;
    t->user = user;
    context->timers.Push(t);
    return t;
}

void CancelEventTimer(EventContext* context, CITimer::Timer* timer) {
    context = ContextOf(context);
    // A timer that has fired was freed before its callback ran, so its owner has to forget the
    // pointer by then and must not pass it in here.
    if (!context || !timer || !context->timers.Contains(timer)) return;
    context->timers.Remove(timer);
    HeapDelete(timer);
}

uint32_t EventContextTime(EventContext* context) {
    context = ContextOf(context);
    return context ? context->clock->counter : 0;
}

uint32_t EventContextFlags(EventContext* context) {
    context = ContextOf(context);
    return context ? context->flags.load() : 0;
}

void SetEventRecordFile(const char* path) {
    Framework& f = F();
    std::lock_guard<std::mutex> g(f.settingsLock);
    QM_FREE(f.recordPath);
    f.recordPath = path ? StrDup(path) : nullptr;
}

bool SetEventReplayFile(const char* path) {
    Framework& f = F();
    std::vector<uint8_t>* data = nullptr;
    bool ok = true;
    if (path) {
        data = new std::vector<uint8_t>;
        ok = LoadRecording(path, *data);
        if (!ok) {
            delete data;
            data = nullptr;
        }
    }
    std::lock_guard<std::mutex> g(f.settingsLock);
    // A failed load leaves data null, so it also drops the replay that was set before.
    delete f.replayData;
    f.replayData = data;
    return ok;
}

void SetEventRecordStream(EventContext* context, IEventRecordStream* stream) {
    context = ContextOf(context);
    if (!context) return;
    if (!stream) {
        HeapDelete(context->streamRecorder);
        context->streamRecorder = nullptr;
        context->stream = nullptr;
        return;
    }
    // An existing recorder is kept when the stream is exchanged. Each stream gets the header
    // first, then the bytes flushed by each step, so it has to outlive the context or be detached
    // with null.
    if (!context->streamRecorder) context->streamRecorder = QM_NEW(CEventRecorder);
    context->stream = stream;
    uint8_t header[kRecordingHeaderBytes];
    WriteRecordingHeader(header);
    stream->Write(header, sizeof(header));
}

void SetWindowPump(void (*pump)(EventContext* context)) {
    F().pump.store(pump);
}
