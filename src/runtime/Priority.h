// Binary min-heap of element pointers; every element remembers its queue and index, so it
// can be removed or re-keyed in place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/Array.h"

struct TPriorityLink {
    void* queue = nullptr;
    size_t index = 0;
};

// T derives from TPriorityLink; Less(a, b) says whether a goes before b.
template <typename T, typename Less>
class TBasePriority {
public:
    TBasePriority() : heap_(16) {}
    ~TBasePriority() { Clear(); }

    size_t Count() const { return heap_.Count(); }
    bool Empty() const { return heap_.Count() == 0; }
    T* Top() const { return heap_.Count() ? heap_[0] : nullptr; }
    T* At(size_t i) const { return heap_[i]; }
    bool Contains(const T* e) const { return e->queue == this; }

    void Push(T* e) {
        e->queue = this;
        e->index = heap_.Count();
        heap_.Append(e);
        SiftUp(e->index);
    }
    T* Pop() {
        if (!heap_.Count()) return nullptr;
        T* top = heap_[0];
        RemoveAt(0);
        return top;
    }
    void RemoveAt(size_t i) {
        T* e = heap_[i];
        size_t last = heap_.Count() - 1;
        if (i != last) {
            Place(i, heap_[last]);
            heap_.Truncate(last);
            // The moved element may belong above or below its new place.
            if (i > 0 && Less()(heap_[i], heap_[(i - 1) / 2]))
                SiftUp(i);
            else
                SiftDown(i);
        } else {
            heap_.Truncate(last);
        }
        e->queue = nullptr;
        e->index = 0;
    }
    void Remove(T* e) {
        if (e->queue == this) RemoveAt(e->index);
    }
    // After the element's key changed.
    void Rekey(T* e) {
        Remove(e);
        Push(e);
    }
    void Clear() {
        for (T* e : heap_) e->queue = nullptr;
        heap_.Truncate(0);
    }

private:
    void Place(size_t i, T* e) {
        heap_[i] = e;
        e->index = i;
    }
    void SiftUp(size_t i) {
        T* e = heap_[i];
        while (i > 0) {
            size_t parent = (i - 1) / 2;
            if (!Less()(e, heap_[parent])) break;
            Place(i, heap_[parent]);
            i = parent;
        }
        Place(i, e);
    }
    void SiftDown(size_t i) {
        T* e = heap_[i];
        size_t n = heap_.Count();
        for (;;) {
            size_t child = 2 * i + 1;
            if (child >= n) break;
            if (child + 1 < n && Less()(heap_[child + 1], heap_[child])) ++child;
            if (!Less()(heap_[child], e)) break;
            Place(i, heap_[child]);
            i = child;
        }
        Place(i, e);
    }

    TArray<T*> heap_;
};

// Keyed by a 32-bit millisecond time compared by signed difference, so the order survives
// the tick count's wrap-around. T has a member `uint32_t time`.
template <typename T>
struct TPriorityTimeLess {
    bool operator()(const T* a, const T* b) const {
        return static_cast<int32_t>(a->time - b->time) < 0;
    }
};

template <typename T>
class TPriorityTime : public TBasePriority<T, TPriorityTimeLess<T>> {};
