// Vertex formats: one per distinct description, shared by every geometry of that layout and
// kept until the device goes. Elements are packed in order in one stream; an element's usage
// index is the number of earlier elements of the same usage, and it feeds the vertex-shader
// input the effect compiler places at VertexInputLocation(usage, usage index), or at the
// location a program chose for a usage index without one.
#pragma once

#include <cstdint>

#include "effectfile/EffectFile.h"
#include "gl/GlApi.h"
#include "gr/Gr.h"
#include "runtime/Hash.h"

namespace Gl {

constexpr uint32_t kMaxVertexElements = 16;

// Instanced draws feed each instance's transform, three rows of four floats (the rows of
// the 3x4 world transform, translation last), as TEXCOORD5, TEXCOORD6 and TEXCOORD7.
constexpr uint32_t kInstanceFirstTexCoord = 5;
constexpr uint32_t kInstanceStride = 48;

// Bytes of one element of a type; 0 for the end marker and unknown types.
uint32_t VertexElementSize(uint32_t type);

// The hash a description is cached under (the runtime's 256-entry table).
uint32_t VertexDescriptionHash(const Gr::VertexElement* elements, uint32_t count);

class CGlVertexFormat : public THashLink {
public:
    // The shared format of a description ended by VERTEX_END; null (logged) when the
    // description is damaged: no end within 16 elements, an unknown type or usage.
    static CGlVertexFormat* Find(const Gr::VertexElement* description);
    // Frees every format and its vertex arrays (the device is going).
    static void DestroyAll();
    static size_t CacheCount();
    static size_t CacheBuckets();

    uint32_t GetStride() const { return stride_; }
    uint32_t GetElementCount() const { return count_; }
    const Gr::VertexElement& GetElement(uint32_t i) const { return elements_[i]; }
    uint32_t GetOffset(uint32_t i) const { return offsets_[i]; }
    uint32_t GetUsageIndex(uint32_t i) const { return usageIndex_[i]; }
    // The vertex array reading stream 0 (binding 0); with instances, binding 1 also feeds the
    // instance rows, one per instance.
    GLuint GetVertexArray(bool instanced);

    // Made and destroyed by the cache only.
    CGlVertexFormat(const Gr::VertexElement* elements, uint32_t count, uint32_t hash);
    ~CGlVertexFormat();
    CGlVertexFormat(const CGlVertexFormat&) = delete;
    CGlVertexFormat& operator=(const CGlVertexFormat&) = delete;

    // A program reading elements at usage indices without a fixed location (BLENDWEIGHT1...)
    // reads them at locations it chose: FeedProgram points those locations of the bound
    // vertex array at the elements before drawing, RestoreProgram puts back what the
    // format's array has there.
    static bool FeedsFixedLocationsOnly(const FxProgram& program);
    void FeedProgram(GLuint vao, const FxProgram& program) const;
    void RestoreProgram(GLuint vao, const FxProgram& program, bool instanced) const;

private:
    GLuint MakeVertexArray(bool instanced) const;
    int FindElement(uint32_t usage, uint32_t usageIndex) const;
    void FeedElement(GLuint vao, GLuint location, int element) const;
    void FeedFixed(GLuint vao, GLuint location, bool instanced) const;

    Gr::VertexElement elements_[kMaxVertexElements + 1] = {};
    uint32_t offsets_[kMaxVertexElements] = {};
    uint32_t usageIndex_[kMaxVertexElements] = {};
    uint32_t count_ = 0;
    uint32_t stride_ = 0;
    GLuint vao_ = 0;
    GLuint instancedVao_ = 0;
};

}  // namespace Gl
