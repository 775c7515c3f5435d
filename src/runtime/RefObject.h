// Base of the reference-counted objects that are not graphics objects: the count starts at
// 0 and the object destroys itself when a release takes it from 1 to 0.
#pragma once

#include <atomic>
#include <cstdint>

class CRefObject {
public:
    CRefObject() = default;
    CRefObject(const CRefObject&) = delete;
    CRefObject& operator=(const CRefObject&) = delete;

    uint32_t AddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    uint32_t Release() {
        uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) Destroy();
        return left;
    }
    uint32_t RefCount() const { return refs_.load(std::memory_order_relaxed); }

protected:
    virtual ~CRefObject() = default;
    // Objects made with QM_NEW override this to give their storage back to the heap.
    virtual void Destroy() { delete this; }

private:
    std::atomic<uint32_t> refs_{0};
};
