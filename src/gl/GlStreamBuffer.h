// A ring of buffer memory, mapped once for good, that data written every draw (dynamic
// vertices and indices, instance rows) is appended to. The ring is cut into four segments;
// a fence marks the draws that read a segment, and the writer waits on it only when the ring
// comes round to that segment again, so appending never waits on the draws just issued.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gl/GlApi.h"

namespace Gl {

class CGlStreamBuffer {
public:
    static constexpr uint32_t kSegments = 4;

    explicit CGlStreamBuffer(uint32_t size) : size_(size) {}
    ~CGlStreamBuffer() { Destroy(); }
    // Frees the GL objects (while the context is still current).
    void Destroy();
    CGlStreamBuffer(const CGlStreamBuffer&) = delete;
    CGlStreamBuffer& operator=(const CGlStreamBuffer&) = delete;

    // Copies bytes into the ring at an offset that is a multiple of align and returns the
    // offset; UINT32_MAX when bytes exceed one segment (the caller draws from a buffer of its
    // own then) or no buffer could be made.
    uint32_t Append(const void* data, size_t bytes, uint32_t align);
    GLuint GetBuffer() const { return buffer_; }
    uint32_t GetSize() const { return size_; }
    uint32_t GetSegmentSize() const { return size_ / kSegments; }
    // Times the writer had to wait for the GPU (for the benchmarks).
    uint32_t GetWaits() const { return waits_; }

private:
    bool Create();
    void Enter(uint32_t segment);

    uint32_t size_;
    GLuint buffer_ = 0;
    uint8_t* mapped_ = nullptr;
    uint32_t offset_ = 0;
    uint32_t segment_ = 0;
    GLsync fences_[kSegments] = {};
    uint32_t waits_ = 0;
    bool failed_ = false;
};

}  // namespace Gl
