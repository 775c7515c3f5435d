/*
 * Gives callers memory to write indices and vertices into, with one lock routine serving both.
 * Static geometry maps a GL buffer, which is replaced when the element count changes; dynamic
 * geometry hands out a CPU vector instead. A bit in flags_ records each open lock, so a second
 * unlock does nothing and a new lock first closes the old one.
 */
#include "gl/GlGeometry.h"

#include "runtime/Heap.h"
#include "runtime/Log.h"

namespace Gl {

// Only these three flags are taken over, so a new geometry starts with no lock bit set, whatever
// the caller passes.
CGlGeometry::CGlGeometry(CGlVertexFormat* format, uint32_t boneCount, uint32_t flags)
    : boneCount_(boneCount > kMaxGeometryBones ? kMaxGeometryBones : boneCount),
      flags_(flags & (Gr::GEOMETRY_INDEX32 | Gr::GEOMETRY_DYNAMIC | Gr::GEOMETRY_INSTANCED)),
      format_(format) {}

CGlGeometry::~CGlGeometry() {
    if (flags_ & Gr::GEOMETRY_INDICES_LOCKED) glUnmapNamedBuffer(indexBuffer_);
    if (flags_ & Gr::GEOMETRY_VERTICES_LOCKED) glUnmapNamedBuffer(vertexBuffer_);
    GLuint buffers[2] = {vertexBuffer_, indexBuffer_};
    for (GLuint b : buffers)
        if (b) glDeleteBuffers(1, &b);
}

void CGlGeometry::Release() {
    if (refCount_-- == 1) HeapDelete(this);
}

void* CGlGeometry::LockBuffer(GLuint& buffer, uint32_t& count, uint32_t newCount,
                              uint32_t elementSize, std::vector<uint8_t>& cpu,
                              uint32_t lockedFlag) {
    // Widened to 64 bits before the multiplication, so a huge count cannot wrap round to a small
    // size and pass the test below.
    uint64_t bytes = uint64_t(newCount) * elementSize;
    if (bytes > 0x7fffffffu) {
        LogThrottled(LOG_ERROR, "Geometry of %u elements of %u bytes is too large", newCount,
                   elementSize);
        return nullptr;
    }
    // GL refuses to map a buffer that is still mapped.
    if (flags_ & lockedFlag) UnlockBuffer(buffer, lockedFlag);
    if (IsDynamic()) {
        cpu.resize(size_t(bytes));
        count = newCount;
        flags_ |= lockedFlag;
        return bytes ? cpu.data() : nullptr;
    }
    if (!buffer || count != newCount) {
        // The new buffer is made before the old one goes, so the two never share a name.
        GLuint fresh = 0;
        if (bytes) {
            glCreateBuffers(1, &fresh);
            glNamedBufferData(fresh, GLsizeiptr(bytes), nullptr, GL_STATIC_DRAW);
        }
        if (buffer) glDeleteBuffers(1, &buffer);
        buffer = fresh;
    }
    count = newCount;
    if (!buffer) return nullptr;
    // The old contents are discarded, so the caller must write every element it will draw. If the
    // map fails, the lock bit stays clear and null is returned.
    void* p = glMapNamedBufferRange(buffer, 0, GLsizeiptr(bytes),
                                    GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT);
    if (p) flags_ |= lockedFlag;
    return p;
}

void CGlGeometry::UnlockBuffer(GLuint buffer, uint32_t lockedFlag) {
    if (!(flags_ & lockedFlag)) return;
    flags_ &= ~lockedFlag;
    if (!IsDynamic() && buffer) glUnmapNamedBuffer(buffer);
}

void* CGlGeometry::LockIndices(uint32_t count) {
    return LockBuffer(indexBuffer_, indexCount_, count, GetIndexSize(), cpuIndices_,
                      Gr::GEOMETRY_INDICES_LOCKED);
}

void* CGlGeometry::LockVertices(uint32_t count) {
    uint32_t stride = format_->GetStride();
    return LockBuffer(vertexBuffer_, vertexCount_, count, stride, cpuVertices_,
                      Gr::GEOMETRY_VERTICES_LOCKED);
}

void CGlGeometry::UnlockIndices() {
    UnlockBuffer(indexBuffer_, Gr::GEOMETRY_INDICES_LOCKED);
}

void CGlGeometry::UnlockVertices() {
    UnlockBuffer(vertexBuffer_, Gr::GEOMETRY_VERTICES_LOCKED);
}

}  // namespace Gl
