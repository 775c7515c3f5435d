/*
 * Hands out space in one persistently mapped buffer, front to back and then round again. Append
 * makes the buffer on first use, aligns the write position, calls Enter for the segments it moves
 * into and copies the data. Enter fences the segment being left and waits on the old fence of the
 * one being entered, so a GL context must be current.
 */
#include "gl/GlStreamBuffer.h"

#include <cstring>

#include "runtime/Log.h"

namespace Gl {

void CGlStreamBuffer::Destroy() {
    for (GLsync& f : fences_) {
        if (f) glDeleteSync(f);
        f = nullptr;
    }
    if (buffer_) {
        glUnmapNamedBuffer(buffer_);
        glDeleteBuffers(1, &buffer_);
    }
    buffer_ = 0;
    mapped_ = nullptr;
    offset_ = segment_ = 0;
}

bool CGlStreamBuffer::Create() {
    if (buffer_) return true;
    // A failed mapping is remembered, so later appends give up at once instead of retrying and
    // logging again.
    if (failed_) return false;
    const GLbitfield flags = GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
    glCreateBuffers(1, &buffer_);
    glNamedBufferStorage(buffer_, size_, nullptr, flags);
    mapped_ = static_cast<uint8_t*>(glMapNamedBufferRange(buffer_, 0, size_, flags));
    if (!mapped_) {
        LogMessage(LOG_ERROR, "The stream buffer of %u bytes cannot be mapped", size_);
        glDeleteBuffers(1, &buffer_);
        buffer_ = 0;
        failed_ = true;
        return false;
    }
    return true;
}

void CGlStreamBuffer::Enter(uint32_t segment) {
    // The draws issued so far are the last readers of the segment being left.
    if (fences_[segment_]) glDeleteSync(fences_[segment_]);
    fences_[segment_] = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    segment_ = segment;
    if (GLsync f = fences_[segment]) {
        // A zero timeout only polls, so waits_ counts real stalls. The second call flushes,
        // because a fence still queued might never signal.
        if (glClientWaitSync(f, 0, 0) == GL_TIMEOUT_EXPIRED) {
            ++waits_;
            glClientWaitSync(f, GL_SYNC_FLUSH_COMMANDS_BIT, ~GLuint64(0));
        }
        glDeleteSync(f);
        fences_[segment] = nullptr;
    }
}

uint32_t CGlStreamBuffer::Append(const void* data, size_t bytes, uint32_t align) {
    uint32_t segmentSize = GetSegmentSize();
    if (bytes > segmentSize || !Create()) return UINT32_MAX;
    if (align == 0) align = 1;
    // Division instead of masking allows an align that is no power of two: offset 10 with align 12
    // gives 21 / 12 * 12 = 12.
    uint32_t at = (offset_ + align - 1) / align * align;
    // Data is never split at the end: in a 400-byte ring, 80 bytes due at 350 go to 0 instead.
    if (uint64_t(at) + bytes > size_) at = 0;
    uint32_t last = bytes ? uint32_t((at + bytes - 1) / segmentSize) : at / segmentSize;
    uint32_t first = at / segmentSize;
    if (at < offset_ || first != segment_) {
        // Came round, or moved on: enter every segment up to the one the data ends in.
        uint32_t s = segment_;
        do {
            s = (s + 1) % kSegments;
            Enter(s);
        } while (s != last);
    } else if (last != segment_) {
        for (uint32_t s = segment_ + 1; s <= last; ++s) Enter(s);
    }
    std::memcpy(mapped_ + at, data, bytes);
    offset_ = at + uint32_t(bytes);
    return at;
}

}  // namespace Gl
