// Geometry on the OpenGL device. Static geometry lives in GL buffers, made anew only when a
// count changes; dynamic geometry stays in CPU memory and is streamed to the device at every
// draw.
#pragma once

#include <cstdint>
#include <vector>

#include "gl/GlApi.h"
#include "gl/GlVertexFormat.h"
#include "gr/Gr.h"

namespace Gl {

// At most this many bones per skinned geometry.
constexpr uint32_t kMaxGeometryBones = 80;

class CGlGeometry final : public Gr::IGeometry {
public:
    CGlGeometry(CGlVertexFormat* format, uint32_t boneCount, uint32_t flags);
    ~CGlGeometry() override;
    CGlGeometry(const CGlGeometry&) = delete;
    CGlGeometry& operator=(const CGlGeometry&) = delete;

    void Release() override;
    void AddRef() override { ++refCount_; }
    uint32_t GetRefCount() override { return refCount_; }

    uint32_t GetIndexCount() override { return indexCount_; }
    uint32_t GetVertexCount() override { return vertexCount_; }
    void* LockIndices(uint32_t count) override;
    void* LockVertices(uint32_t count) override;
    void UnlockIndices() override;
    void UnlockVertices() override;

    CGlVertexFormat* GetFormat() const { return format_; }
    uint32_t GetFlags() const { return flags_; }
    uint32_t GetBoneCount() const { return boneCount_; }
    uint32_t GetIndexSize() const { return flags_ & Gr::GEOMETRY_INDEX32 ? 4 : 2; }
    bool IsDynamic() const { return flags_ & Gr::GEOMETRY_DYNAMIC; }
    // Static buffers (0 while there is none).
    GLuint GetVertexBuffer() const { return vertexBuffer_; }
    GLuint GetIndexBuffer() const { return indexBuffer_; }
    // Dynamic geometry's data.
    const uint8_t* GetCpuVertices() const { return cpuVertices_.data(); }
    const uint8_t* GetCpuIndices() const { return cpuIndices_.data(); }

private:
    void* LockBuffer(GLuint& buffer, uint32_t& count, uint32_t newCount, uint32_t elementSize,
                     std::vector<uint8_t>& cpu, uint32_t lockedFlag);
    void UnlockBuffer(GLuint buffer, uint32_t lockedFlag);

    uint32_t refCount_ = 1;
    uint32_t boneCount_;
    uint32_t flags_;
    uint32_t indexCount_ = 0;
    uint32_t vertexCount_ = 0;
    GLuint vertexBuffer_ = 0;
    GLuint indexBuffer_ = 0;
    CGlVertexFormat* format_;
    std::vector<uint8_t> cpuIndices_;
    std::vector<uint8_t> cpuVertices_;
};

}  // namespace Gl
