/*
 * Turns descriptions of vertex elements into shared format objects and the OpenGL vertex arrays
 * that read them. Find checks a description, looks it up in one process-wide cache and builds a
 * format on a miss; the constructor fixes the offsets, usage indices and stride that later calls
 * only read. Vertex arrays are made on first request, so a GL context must be current then and
 * when formats are destroyed. As users of a format share its arrays, what FeedProgram changes has
 * to be undone by RestoreProgram after the draw.
 */
#include "gl/GlVertexFormat.h"

#include "effectfile/EffectFile.h"
#include "runtime/Heap.h"
#include "runtime/Log.h"

namespace Gl {

namespace {

// A function-local static is built on first use, so the table does not depend on the order in
// which source files initialise their globals.
THashTable<CGlVertexFormat>& Cache() {
    static THashTable<CGlVertexFormat> cache;
    return cache;
}

struct AttribFormat {
    GLint size;
    GLenum type;
    GLboolean normalized;
};

// Find turns away types above VERTEX_SHORT2N before a format exists, so an unknown type does not
// reach the default case.
AttribFormat AttribOf(uint32_t type) {
    switch (type) {
        case Gr::VERTEX_UBYTE4:
            // Direct3D hands these to shaders as floats 0 to 255.
            return {4, GL_UNSIGNED_BYTE, GL_FALSE};
        case Gr::VERTEX_UBYTE4N:
            return {4, GL_UNSIGNED_BYTE, GL_TRUE};
        case Gr::VERTEX_COLOR:
            // A little-endian ARGB word holds blue, green, red, alpha in byte order.
            return {GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE};
        // OpenGL fills the components an element lacks from (0, 0, 0, 1), so a three-float
        // position arrives with w = 1.
        case Gr::VERTEX_FLOAT1:
            return {1, GL_FLOAT, GL_FALSE};
        case Gr::VERTEX_FLOAT2:
            return {2, GL_FLOAT, GL_FALSE};
        case Gr::VERTEX_FLOAT3:
            return {3, GL_FLOAT, GL_FALSE};
        case Gr::VERTEX_FLOAT4:
            return {4, GL_FLOAT, GL_FALSE};
        default:  // VERTEX_SHORT2N
            return {2, GL_SHORT, GL_TRUE};
    }
}

}  // namespace

// The sizes must agree with AttribOf: offsets are summed from this table, while OpenGL reads the
// widths given there.
uint32_t VertexElementSize(uint32_t type) {
    static const uint32_t kSizes[8] = {4, 4, 4, 4, 8, 12, 16, 4};
    return type < 8 ? kSizes[type] : 0;
}

// Type and usage are mixed in one after the other, each step depending on the hash so far, so the
// order of elements counts. The masks keep indices inside the 256-entry table, and an empty
// description hashes to the starting value.
uint32_t VertexDescriptionHash(const Gr::VertexElement* e, uint32_t count) {
    const uint32_t* T = kHashT256;
    uint32_t h = 844963502u;
    for (uint32_t i = 0; i < count; ++i) {
        h = h + (T[h >> 24] ^ T[e[i].type & 255] ^ (h >> 6));
        h = h + (T[e[i].usage & 255] ^ T[h >> 24] ^ (h >> 6));
    }
    return h;
}

CGlVertexFormat* CGlVertexFormat::Find(const Gr::VertexElement* d) {
    if (!d) {
        LogMessage(LOG_ERROR, "No vertex format description");
        return nullptr;
    }
    uint32_t count = 0;
    while (d[count].type != Gr::VERTEX_END) {
        // The end marker is tested first, so 16 elements and then the marker pass, while a 17th
        // element is refused before anything past it is read.
        if (count == kMaxVertexElements) {
            LogMessage(LOG_ERROR, "Vertex format description has no end within %u elements",
                       kMaxVertexElements);
            return nullptr;
        }
        if (d[count].type > Gr::VERTEX_SHORT2N || d[count].usage > Gr::USAGE_TEXCOORD) {
            LogMessage(LOG_ERROR, "Vertex element %u has an unknown type %u or usage %u", count,
                       d[count].type, d[count].usage);
            return nullptr;
        }
        ++count;
    }
    uint32_t hash = VertexDescriptionHash(d, count);
    // Different descriptions can share a hash, so a hit also needs every type and usage to match.
    CGlVertexFormat* f = Cache().Find(hash, [&](CGlVertexFormat* c) {
        if (c->count_ != count) return false;
        for (uint32_t i = 0; i < count; ++i)
            if (c->elements_[i].type != d[i].type || c->elements_[i].usage != d[i].usage)
                return false;
        return true;
    });
    if (!f) {
        f = QM_NEW(CGlVertexFormat, d, count, hash);
        Cache().Insert(f, hash);
    }
    return f;
}

// Each format leaves the table before it is freed, because its hash link is part of the object.
// Pointers handed out by Find are dead afterwards.
void CGlVertexFormat::DestroyAll() {
    Cache().ForEach([](CGlVertexFormat* f) {
        Cache().Remove(f);
        HeapDelete(f);
    });
}

size_t CGlVertexFormat::CacheCount() {
    return Cache().Count();
}

size_t CGlVertexFormat::CacheBuckets() {
    return Cache().BucketCount();
}

// Float3 position, colour and two float2 texture coordinates get offsets 0, 12, 16 and 24, usage
// indices 0, 0, 0 and 1, and a stride of 32.
CGlVertexFormat::CGlVertexFormat(const Gr::VertexElement* d, uint32_t count, uint32_t hash)
    : count_(count) {
    this->hash = hash;
    uint32_t offset = 0;
    for (uint32_t i = 0; i < count; ++i) {
        elements_[i] = d[i];
        offsets_[i] = offset;
        offset += VertexElementSize(d[i].type);
        uint32_t same = 0;
        for (uint32_t k = 0; k < i; ++k)
            if (d[k].usage == d[i].usage) ++same;
        usageIndex_[i] = same;
    }
    // The array has one slot more than the element limit, so the marker fits after a full 16.
    elements_[count] = {Gr::VERTEX_END, 0};
    stride_ = offset;
}

CGlVertexFormat::~CGlVertexFormat() {
    GLuint arrays[2] = {vao_, instancedVao_};
    for (GLuint a : arrays)
        if (a) glDeleteVertexArrays(1, &a);
}

GLuint CGlVertexFormat::GetVertexArray(bool instanced) {
    GLuint& vao = instanced ? instancedVao_ : vao_;
    if (!vao) vao = MakeVertexArray(instanced);
    return vao;
}

// Sets only formats and binding numbers, so the vertex buffer, and for instances the row buffer,
// must still be attached to bindings 0 and 1 with their strides. The calls name the array directly
// and leave the bound one alone.
GLuint CGlVertexFormat::MakeVertexArray(bool instanced) const {
    GLuint vao = 0;
    glCreateVertexArrays(1, &vao);
    for (uint32_t l = 0; l < uint32_t(kVertexInputLocations); ++l) FeedFixed(vao, l, instanced);
    if (instanced) glVertexArrayBindingDivisor(vao, 1, 1);
    return vao;
}

int CGlVertexFormat::FindElement(uint32_t usage, uint32_t usageIndex) const {
    for (uint32_t i = 0; i < count_; ++i)
        if (elements_[i].usage == usage && usageIndex_[i] == usageIndex) return int(i);
    return -1;
}

void CGlVertexFormat::FeedElement(GLuint vao, GLuint location, int element) const {
    if (element < 0) {
        // An input the geometry lacks reads (0, 0, 0, 1).
        glDisableVertexArrayAttrib(vao, location);
        return;
    }
    AttribFormat a = AttribOf(elements_[element].type);
    glEnableVertexArrayAttrib(vao, location);
    glVertexArrayAttribFormat(vao, location, a.size, a.type, a.normalized,
                              offsets_[element]);
    glVertexArrayAttribBinding(vao, location, 0);
}

// What a location reads in the format's own vertex array: the element of its fixed usage and
// usage index, else with instances an instance row, else nothing. Elements no shader input
// can name (a third colour, a second normal) stay unread here.
void CGlVertexFormat::FeedFixed(GLuint vao, GLuint location, bool instanced) const {
    int element = -1;
    for (uint32_t i = 0; i < count_ && element < 0; ++i)
        if (VertexInputLocation(elements_[i].usage, usageIndex_[i]) == int(location))
            element = int(i);
    // The three rows must have consecutive locations: the distance from the first one gives the
    // byte offset, 0, 16 or 32 within the 48-byte instance.
    const GLuint firstRow = GLuint(VertexInputLocation(FX_USAGE_TEXCOORD, kInstanceFirstTexCoord));
    // The geometry's own element wins where it claims an instance row's input.
    if (element < 0 && instanced && location >= firstRow && location < firstRow + 3) {
        glEnableVertexArrayAttrib(vao, location);
        glVertexArrayAttribFormat(vao, location, 4, GL_FLOAT, GL_FALSE, (location - firstRow) * 16);
        glVertexArrayAttribBinding(vao, location, 1);
        return;
    }
    FeedElement(vao, location, element);
}

bool CGlVertexFormat::FeedsFixedLocationsOnly(const FxProgram& program) {
    for (const FxVertexInput& in : program.inputs)
        if (VertexInputLocation(in.usage, in.usageIndex) != int(in.location)) return false;
    return true;
}

// Touches only the inputs whose location differs from the fixed one. An input with no matching
// element gets -1 from FindElement, and its location is disabled.
void CGlVertexFormat::FeedProgram(GLuint vao, const FxProgram& program) const {
    for (const FxVertexInput& in : program.inputs)
        if (VertexInputLocation(in.usage, in.usageIndex) != int(in.location))
            FeedElement(vao, in.location, FindElement(in.usage, in.usageIndex));
}

// Needs the same program and instanced flag as the array that was fed. A chosen location may
// belong to a fixed element or an instance row, so it is set up afresh instead of just being
// disabled.
void CGlVertexFormat::RestoreProgram(GLuint vao, const FxProgram& program, bool instanced) const {
    for (const FxVertexInput& in : program.inputs)
        if (VertexInputLocation(in.usage, in.usageIndex) != int(in.location))
            FeedFixed(vao, in.location, instanced);
}

}  // namespace Gl
