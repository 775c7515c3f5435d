// The inside of an event context, shared by the framework's sources and its tests.
#pragma once

#include <atomic>
#include <cstdint>

#include "exec/Event.h"
#include "exec/EventQueue.h"
#include "exec/EventRecording.h"
#include "exec/Lock.h"
#include "exec/ThreadProps.h"
#include "runtime/List.h"
#include "runtime/Priority.h"

namespace Event {

struct HandlerRecord {
    uint32_t removed = 0;
    Handler handler = nullptr;  // null for the cursor of a delivery in progress
    int32_t order = 0;          // negative: stays behind every ordinary handler
    TListLink link;
};
using HandlerList = TList<HandlerRecord, &HandlerRecord::link>;

// The context's place in the run heap, keyed by its due tick.
struct CContextPriority : TPriorityLink {
    uint32_t time = 0;
    EventContext* context = nullptr;
};

class EventContext {
public:
    TListLink allLink;    // every context of the process
    TListLink childLink;  // in the parent's children
    TListHead children;
    EventContext* parent = nullptr;

    HandlerList handlers[kEventHandlerTypes];
    CEventQueue queue;
    CEventQueue injected;
    TPriorityTime<CITimer::Timer> timers;

    CContextPriority run;
    uint32_t sequence = 0;  // the scheduler pass that last put it back

    EventWakeRecord wake{0, 0, kEventMaxElapsedMs};
    uint32_t timeout = kEventMaxElapsedMs;

    uint32_t lastRun = 0;
    uint32_t created = 0;
    uint32_t startTick = 0;
    uint32_t eventTime = 0;
    uint32_t eventTimeAtStart = 0;

    uint64_t cpuTime = 0;  // nanoseconds of processor time in this period
    uint32_t cpuPeriodStart = 0;

    CCritSec lock;  // the condition bits
    unsigned awaitedBit = 0;
    bool awaiting = false;
    uint32_t conditionBits = 0;

    CEventRecorder* fileRecorder = nullptr;
    char* recordPath = nullptr;
    CEventRecorder* streamRecorder = nullptr;
    IEventRecordStream* stream = nullptr;
    CReplaySource* replay = nullptr;

    std::atomic<uint32_t> flags{0};
    uint64_t pinnedThread = 0;  // 0: not pinned yet

    PropBlock* block = nullptr;
    CPropClock* clock = nullptr;

    bool Has(uint32_t f) const { return (flags.load(std::memory_order_relaxed) & f) != 0; }
    void Set(uint32_t f) { flags.fetch_or(f, std::memory_order_relaxed); }
    void Clear(uint32_t f) { flags.fetch_and(~f, std::memory_order_relaxed); }
};

// The context held by a property block.
inline EventContext* ContextOfBlock(PropBlock* block) {
    return block ? static_cast<EventContext*>(block->slots[kPropSlotEventContext]) : nullptr;
}

// Contexts alive now (tests).
unsigned EventContextCount();

}  // namespace Event
