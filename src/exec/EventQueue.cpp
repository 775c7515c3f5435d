/*
 * Appends event records under lock_ to the tail block, and hands the whole chain to a consumer in
 * one step through TakeAll. From then on the consumer owns the chain, so Read walks it without the
 * lock and takes lock_ only to return a finished block to the shared free list. A consumer that
 * stops early gives the rest back with PutBack or drops it with Discard. NewBlock and Recycle
 * change the free list and expect the caller to hold lock_.
 */
#include "exec/EventQueue.h"

#include <cstring>
#include <mutex>

#include "exec/Event.h"
#include "runtime/Heap.h"

namespace Event {

namespace {

constexpr unsigned kMaxFreeBlocks = 8;
constexpr uint32_t kMarkBit = 0x8000;

uint32_t Pad4(uint32_t n) {
    return (n + 3) & ~3u;
}

}  // namespace

CEventQueue::~CEventQueue() {
    QueueChain rest{head_};
    head_ = tail_ = nullptr;
    Discard(rest);
    // Discard may have moved blocks onto the free list, so it is emptied last.
    while (QueueBlock* b = free_) {
        free_ = b->next;
        QM_FREE(b);
    }
}

QueueBlock* CEventQueue::NewBlock(uint32_t bytes) {
    QueueBlock* b = nullptr;
    if (bytes <= kBlockBytes && free_) {
        b = free_;
        free_ = b->next;
        --freeCount_;
    } else {
        // Rounds up to 1 KiB steps: 5000 bytes give 5120. The result is above kBlockBytes, so
        // Recycle frees such a block instead of keeping it.
        uint32_t capacity = bytes <= kBlockBytes ? kBlockBytes : (bytes + 1023) & ~1023u;
        b = static_cast<QueueBlock*>(QM_ALLOC(sizeof(QueueBlock) + capacity, 0));
        b->capacity = capacity;
    }
    b->next = nullptr;
    b->used = b->read = 0;
    return b;
}

void CEventQueue::Recycle(QueueBlock* block) {
    if (block->capacity == kBlockBytes && freeCount_ < kMaxFreeBlocks) {
        block->next = free_;
        free_ = block;
        ++freeCount_;
    } else {
        QM_FREE(block);
    }
}

bool CEventQueue::Post(unsigned type, const void* payload, uint32_t size, const void* extra,
                       uint32_t extraSize, bool mark) {
    uint32_t total = size + extraSize;
    // Five payload and two extra bytes make total 7 and bytes 12: the header, the data and one
    // zero byte.
    uint32_t bytes = 4 + Pad4(total);
    std::lock_guard<CCritSec> g(lock_);
    if (closed_) return false;
    if (!tail_ || tail_->capacity - tail_->used < bytes) {
        QueueBlock* b = NewBlock(bytes);
        if (tail_)
            tail_->next = b;
        else
            head_ = b;
        tail_ = b;
    }
    uint8_t* p = tail_->Data() + tail_->used;
    uint32_t header = (type & 0x7FFF) | ((mark || mark_) ? kMarkBit : 0) | (total << 16);
    std::memcpy(p, &header, 4);
    if (size) std::memcpy(p + 4, payload, size);
    if (extraSize) std::memcpy(p + 4 + size, extra, extraSize);
    if (total & 3) std::memset(p + 4 + total, 0, Pad4(total) - total);
    tail_->used += bytes;
    // Set under the same lock as the append, so no record can follow the quit.
    if (type == EVENT_QUIT && closesOnQuit_) closed_ = true;
    return true;
}

QueueChain CEventQueue::TakeAll() {
    std::lock_guard<CCritSec> g(lock_);
    QueueChain c{head_};
    head_ = tail_ = nullptr;
    return c;
}

bool CEventQueue::Read(QueueChain& chain, QueuedEvent& out) {
    while (QueueBlock* b = chain.head) {
        if (b->read < b->used) {
            const uint8_t* p = b->Data() + b->read;
            uint32_t header;
            std::memcpy(&header, p, 4);
            uint32_t total = header >> 16;
            out.type = header & 0x7FFF;
            out.mark = (header & kMarkBit) != 0;
            uint32_t fixed = EventPayloadSize(out.type);
            // A fixed size of 8 with total 20 gives size 8 and extraSize 12. A record shorter than
            // its fixed size yields what it holds, so the payload never reaches into the next
            // record.
            out.size = fixed == kEventVariableSize || fixed > total ? total : fixed;
            out.payload = p + 4;
            out.extraSize = total - out.size;
            out.extra = out.extraSize ? p + 4 + out.size : nullptr;
            chain.lastRecord = b->read;
            b->read += 4 + Pad4(total);
            return true;
        }
        // Recycle overwrites b->next, so the chain must step past the block first.
        chain.head = b->next;
        std::lock_guard<CCritSec> g(lock_);
        Recycle(b);
    }
    return false;
}

void CEventQueue::PutBack(QueueChain& chain) {
    if (!chain.head) return;
    QueueBlock* last = chain.head;
    while (last->next) last = last->next;
    std::lock_guard<CCritSec> g(lock_);
    last->next = head_;
    // With nothing posted since, the chain's last block becomes the tail and later posts continue
    // in it.
    if (!head_) tail_ = last;
    head_ = chain.head;
    chain.head = nullptr;
}

void CEventQueue::Discard(QueueChain& chain) {
    while (QueueBlock* b = chain.head) {
        chain.head = b->next;
        std::lock_guard<CCritSec> g(lock_);
        Recycle(b);
    }
}

bool CEventQueue::Empty() {
    std::lock_guard<CCritSec> g(lock_);
    // A block that was put back may be read to its end, so a non-null head_ alone does not prove
    // that a record waits.
    for (QueueBlock* b = head_; b; b = b->next)
        if (b->read < b->used) return false;
    return true;
}

bool CEventQueue::Closed() {
    std::lock_guard<CCritSec> g(lock_);
    return closed_;
}

unsigned CEventQueue::FreeBlocks() {
    std::lock_guard<CCritSec> g(lock_);
    return freeCount_;
}

}  // namespace Event
