// Thread property blocks: a fixed table of slots whose constructors and destructors are
// registered once per process. A block is made current for the thread that works on its
// behalf (through the thread-local pointer of Thread.h), so code deep inside a handler can
// find its event context and clock without passing them around.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr unsigned kPropSlots = 24;
// The slots the event framework owns.
constexpr unsigned kPropSlotClock = 1;
constexpr unsigned kPropSlotEventContext = 3;

using PropConstructor = void* (*)();
using PropDestructor = void (*)(void* value);

struct PropBlock {
    void* slots[kPropSlots];
    uintptr_t word;
};

// Registers the slot's constructor and destructor (from static initialisers). A slot is
// taken once; registering it again with other functions is a fatal error.
void RegisterPropSlot(unsigned slot, PropConstructor construct, PropDestructor destroy);

// Makes the block current, runs every registered constructor in slot order, then makes the
// previous block current again.
PropBlock* CreatePropBlock();
// Runs the destructors of non-empty slots in reverse order and frees the block.
void DestroyPropBlock(PropBlock* block);

PropBlock* CurrentPropBlock();
void SetCurrentPropBlock(PropBlock* block);

// The clock of a property block: a system file time (100-nanosecond units) and a
// millisecond counter that advance together.
struct CPropClock {
    uint64_t fileTime = 0;
    uint32_t counter = 0;

    uint32_t Advance(uint32_t ms) {
        fileTime += static_cast<uint64_t>(ms) * 10000;
        counter += ms;
        return counter;
    }
    void Set(uint64_t time, uint32_t count) {
        fileTime = time;
        counter = count;
    }
};

// The current system time as a file time (100 ns since 1601-01-01).
uint64_t SystemFileTime();
