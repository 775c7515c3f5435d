/*
 * Keeps a process-wide table of constructor and destructor pairs and builds, installs and frees
 * property blocks from it. Creating a block reads the table once, so a slot registered later stays
 * null in blocks that already exist. The current block is simply the thread context pointer of
 * Thread.h, which the timer thread and the workers also set.
 */
#include "exec/ThreadProps.h"

#include <chrono>

#include "exec/Thread.h"
#include "runtime/Heap.h"
#include "runtime/Log.h"

namespace {

struct Slot {
    PropConstructor construct;
    PropDestructor destroy;
};

// Filled by static initialisers, so it must need no construction of its own.
Slot g_slots[kPropSlots];

}  // namespace

void RegisterPropSlot(unsigned slot, PropConstructor construct, PropDestructor destroy) {
    if (slot >= kPropSlots) QM_FATAL("property slot out of range");
    Slot& s = g_slots[slot];
    // Repeating the same pair is accepted; a different one is fatal.
    if ((s.construct || s.destroy) && (s.construct != construct || s.destroy != destroy))
        QM_FATAL("property slot taken twice");
    s.construct = construct;
    s.destroy = destroy;
}

PropBlock* CreatePropBlock() {
    auto* block = static_cast<PropBlock*>(QM_ALLOC(sizeof(PropBlock), HEAP_ZERO));
    PropBlock* previous = CurrentPropBlock();
    // Current during construction, so a constructor can look up values of lower slots.
    SetCurrentPropBlock(block);
    for (unsigned i = 0; i < kPropSlots; ++i)
        if (g_slots[i].construct) block->slots[i] = g_slots[i].construct();
    SetCurrentPropBlock(previous);
    return block;
}

void DestroyPropBlock(PropBlock* block) {
    if (!block) return;
    // Tested before the decrement, so the unsigned index runs from 23 down to 0.
    for (unsigned i = kPropSlots; i-- > 0;) {
        if (block->slots[i] && g_slots[i].destroy) g_slots[i].destroy(block->slots[i]);
        block->slots[i] = nullptr;
    }
    if (CurrentPropBlock() == block) SetCurrentPropBlock(nullptr);
    QM_FREE(block);
}

PropBlock* CurrentPropBlock() {
    return static_cast<PropBlock*>(GetThreadContext());
}

void SetCurrentPropBlock(PropBlock* block) {
    SetThreadContext(block);
}

uint64_t SystemFileTime() {
    using namespace std::chrono;
    // 1601-01-01 to 1970-01-01 in 100-nanosecond units.
    constexpr uint64_t kEpochDelta = 116444736000000000ull;
    auto us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    return kEpochDelta + static_cast<uint64_t>(us) * 10;
}
