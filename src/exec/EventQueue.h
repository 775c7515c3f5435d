// The queues of an event context: records appended into a chain of blocks, each record a
// 32-bit header (bits 0-14 type, bit 15 the recorded mark, bits 16-31 the byte count of
// payload plus extra) followed by the payload and the extra bytes, padded to 4 bytes.
// Blocks are reused through a free list, so posting allocates nothing in the steady state.
#pragma once

#include <cstdint>

#include "exec/Lock.h"

namespace Event {

struct QueueBlock {
    QueueBlock* next;
    uint32_t capacity;  // data bytes after the block header
    uint32_t used;
    uint32_t read;
    uint32_t pad;
    uint8_t* Data() { return reinterpret_cast<uint8_t*>(this + 1); }
};

struct QueuedEvent {
    unsigned type;
    bool mark;
    const uint8_t* payload;
    uint32_t size;
    const uint8_t* extra;
    uint32_t extraSize;
};

// Records taken out of a queue, read front to back.
struct QueueChain {
    QueueBlock* head = nullptr;
    uint32_t lastRecord = 0;  // offset of the record Read returned last, in head
};

class CEventQueue {
public:
    static constexpr uint32_t kBlockBytes = 4096;
    static constexpr uint32_t kMaxRecordBytes = 0xFFFF;  // payload plus extra

    CEventQueue() = default;
    CEventQueue(const CEventQueue&) = delete;
    CEventQueue& operator=(const CEventQueue&) = delete;
    ~CEventQueue();

    // Returns false when the queue is closed. A quit event (type 6) is stored and closes it.
    // For variable-size types the extra bytes become part of the payload.
    bool Post(unsigned type, const void* payload, uint32_t size, const void* extra,
              uint32_t extraSize, bool mark);
    // Every record waiting; the queue stays open.
    QueueChain TakeAll();
    // The next record of a chain; blocks read to the end go back to the free list. The
    // record stays readable until the next call.
    bool Read(QueueChain& chain, QueuedEvent& out);
    // Makes the record that Read returned last unread again.
    static void Unread(QueueChain& chain) { chain.head->read = chain.lastRecord; }
    // Puts the unread rest of a chain back in front of what was posted since.
    void PutBack(QueueChain& chain);
    // Drops the rest of a chain.
    void Discard(QueueChain& chain);

    bool Empty();
    bool Closed();
    // Marks every record posted from now on as recorded.
    void SetMark(bool mark) { mark_ = mark; }
    // The injected queue stays open: a replayed quit is dropped when it is processed.
    void SetClosesOnQuit(bool closes) { closesOnQuit_ = closes; }
    // Blocks kept for reuse (tests).
    unsigned FreeBlocks();

private:
    QueueBlock* NewBlock(uint32_t bytes);
    void Recycle(QueueBlock* block);

    CCritSec lock_;
    QueueBlock* head_ = nullptr;
    QueueBlock* tail_ = nullptr;
    QueueBlock* free_ = nullptr;
    unsigned freeCount_ = 0;
    bool closed_ = false;
    bool mark_ = false;
    bool closesOnQuit_ = true;
};

}  // namespace Event
