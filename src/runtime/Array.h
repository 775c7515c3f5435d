// Growable array with a per-array growth step: small arrays double, large ones grow in
// steps that double as the array grows. Storage comes from the process heap and is first
// extended in place where the heap allows it.
#pragma once

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "runtime/Heap.h"
#include "runtime/Log.h"

// The capacity for n elements when capacity c is too small; may double the step.
inline size_t ArrayGrowCapacity(size_t c, size_t n, size_t& step) {
    size_t s = step;
    if (c == 0) return n;
    if (n >= (s > 2 * c ? s : 2 * c)) return n;
    if (n < s) return 2 * c > n ? 2 * c : n;
    if (n >= c + s) return (n + s - 1) / s * s;
    if (n >= 16 * s) step = s = 2 * s;
    return c + s;
}

template <typename T>
class TArray {
public:
    explicit TArray(size_t step = 16) : step_(step ? step : 1) {}
    TArray(const TArray&) = delete;
    TArray& operator=(const TArray&) = delete;
    TArray(TArray&& o) noexcept
        : data_(o.data_), count_(o.count_), capacity_(o.capacity_), step_(o.step_) {
        o.data_ = nullptr;
        o.count_ = o.capacity_ = 0;
    }
    TArray& operator=(TArray&& o) noexcept {
        if (this != &o) {
            Free();
            data_ = o.data_;
            count_ = o.count_;
            capacity_ = o.capacity_;
            step_ = o.step_;
            o.data_ = nullptr;
            o.count_ = o.capacity_ = 0;
        }
        return *this;
    }
    ~TArray() { Free(); }

    size_t Count() const { return count_; }
    size_t Capacity() const { return capacity_; }
    size_t Step() const { return step_; }
    bool Empty() const { return count_ == 0; }
    T* Data() { return data_; }
    const T* Data() const { return data_; }
    T& operator[](size_t i) { return data_[i]; }
    const T& operator[](size_t i) const { return data_[i]; }
    T* begin() { return data_; }
    T* end() { return data_ + count_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + count_; }
    T& Last() { return data_[count_ - 1]; }

    // Makes room for n elements without changing the count.
    void Reserve(size_t n) {
        if (n > capacity_) Reallocate(ArrayGrowCapacity(capacity_, n, step_));
    }

    // Constructs new elements or destroys dropped ones.
    void SetCount(size_t n) {
        if (n > count_) {
            Reserve(n);
            for (size_t i = count_; i < n; ++i) new (data_ + i) T();
        } else {
            for (size_t i = n; i < count_; ++i) data_[i].~T();
        }
        count_ = n;
    }

    // Drops elements past n (never grows).
    void Truncate(size_t n) {
        for (size_t i = n; i < count_; ++i) data_[i].~T();
        if (n < count_) count_ = n;
    }

    T& Append(const T& v) {
        Reserve(count_ + 1);
        return *new (data_ + count_++) T(v);
    }
    T& Append(T&& v) {
        Reserve(count_ + 1);
        return *new (data_ + count_++) T(std::move(v));
    }
    void AppendRun(const T* run, size_t n) {
        Reserve(count_ + n);
        for (size_t i = 0; i < n; ++i) new (data_ + count_ + i) T(run[i]);
        count_ += n;
    }

    // Fills the hole with the last element: order is not kept.
    void RemoveUnordered(size_t i) {
        if (i + 1 != count_) data_[i] = std::move(data_[count_ - 1]);
        data_[--count_].~T();
    }
    void RemoveAt(size_t i) {
        for (size_t k = i; k + 1 < count_; ++k) data_[k] = std::move(data_[k + 1]);
        data_[--count_].~T();
    }
    void Clear() { SetCount(0); }

private:
    void Reallocate(size_t capacity) {
        size_t bytes;
        if (__builtin_mul_overflow(capacity, sizeof(T), &bytes)) OutOfMemory(__FILE__, __LINE__);
        if (!data_) {
            data_ = static_cast<T*>(QM_ALLOC(bytes, 0));
        } else if (void* same = QM_REALLOC(data_, bytes, HEAP_IN_PLACE)) {
            data_ = static_cast<T*>(same);
        } else if constexpr (std::is_trivially_copyable_v<T>) {
            data_ = static_cast<T*>(QM_REALLOC(data_, bytes, 0));
        } else {
            T* fresh = static_cast<T*>(QM_ALLOC(bytes, 0));
            for (size_t i = 0; i < count_; ++i) {
                new (fresh + i) T(std::move(data_[i]));
                data_[i].~T();
            }
            QM_FREE(data_);
            data_ = fresh;
        }
        capacity_ = capacity;
    }
    void Free() {
        for (size_t i = 0; i < count_; ++i) data_[i].~T();
        QM_FREE(data_);
        data_ = nullptr;
        count_ = capacity_ = 0;
    }

    T* data_ = nullptr;
    size_t count_ = 0;
    size_t capacity_ = 0;
    size_t step_;
};
