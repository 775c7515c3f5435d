// Geometry, vertex formats, models, cameras and areas drawn through RenderArea on the
// headless device: the pixels are checked against positions worked out here from the
// projection formulas.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "GlTestUtil.h"
#include "gr/BuiltinShaders.h"
#include "gl/GlGeometry.h"
#include "gl/GlModel.h"
#include "gl/GlVertexFormat.h"
#include "gr/Camera.h"
#include "gr/MaterialToken.h"
#include "runtime/Log.h"
#include "runtime/Text.h"

namespace {

using Shot = GrImagePtr;

std::vector<std::string> g_log;
int Collect(unsigned, const char16_t* text) {
    g_log.push_back(ToUtf8(text));
    return 0;
}

const Gr::VertexElement kPositionColor[] = {
    {Gr::VERTEX_FLOAT3, Gr::USAGE_POSITION}, {Gr::VERTEX_COLOR, Gr::USAGE_COLOR}, {8, 0}};
const Gr::VertexElement kPositionOnly[] = {{Gr::VERTEX_FLOAT3, Gr::USAGE_POSITION}, {8, 0}};

struct ColorVertex {
    float x, y, z;
    uint32_t argb;
};

// Solid colour from the vertices, placed by the shared world-view-projection.
const char kColorEffect[] =
    "shared float4x4 WorldViewProjection;\n"
    "struct VsOut { float4 p : POSITION; float4 c : COLOR0; };\n"
    "VsOut vs(float4 p : POSITION, float4 c : COLOR0) {\n"
    "    VsOut o; o.p = mul(p, WorldViewProjection); o.c = c; return o; }\n"
    "float4 ps(float4 c : COLOR0) : COLOR { return c; }\n"
    "technique t { pass { CullMode = None;\n"
    "    VertexShader = compile vs_2_0 vs(); PixelShader = compile ps_2_0 ps(); } }\n";

// A flat colour through World then ViewProjection (another material sharing the pool).
const char kWorldEffect[] =
    "shared float4x3 World;\n"
    "shared float4x4 ViewProjection;\n"
    "float4 tint = float4(0, 0, 1, 1);\n"
    "float4 vs(float4 p : POSITION) : POSITION {\n"
    "    return mul(float4(mul(p, World), 1), ViewProjection); }\n"
    "float4 ps() : COLOR { return tint; }\n"
    "technique t { pass { CullMode = None;\n"
    "    VertexShader = compile vs_2_0 vs(); PixelShader = compile ps_2_0 ps(); } }\n";

// Instances: the rows of each instance's 3x4 transform arrive as TEXCOORD5 to 7; without
// instancing, the loop sets World for each instance.
const char kInstanceEffect[] =
    "shared float4x3 World;\n"
    "shared float4x4 ViewProjection;\n"
    "float4 vsRows(float4 p : POSITION, float4 r0 : TEXCOORD5, float4 r1 : TEXCOORD6,\n"
    "              float4 r2 : TEXCOORD7) : POSITION {\n"
    "    float3 w = float3(dot(r0, p), dot(r1, p), dot(r2, p));\n"
    "    return mul(float4(w, 1), ViewProjection); }\n"
    "float4 vsLoop(float4 p : POSITION) : POSITION {\n"
    "    return mul(float4(mul(p, World), 1), ViewProjection); }\n"
    "float4 ps() : COLOR { return float4(1, 0, 0, 1); }\n"
    "technique rows < bool instanced = true; > { pass { CullMode = None;\n"
    "    VertexShader = compile vs_2_0 vsRows(); PixelShader = compile ps_2_0 ps(); } }\n"
    "technique loop { pass { CullMode = None;\n"
    "    VertexShader = compile vs_2_0 vsLoop(); PixelShader = compile ps_2_0 ps(); } }\n";

// Skinned: bone 0 places the vertices.
const char kSkinEffect[] =
    "float4x3 Bones[80];\n"
    "shared float4x4 ViewProjection;\n"
    "float4 vs(float4 p : POSITION) : POSITION {\n"
    "    return mul(float4(mul(p, Bones[0]), 1), ViewProjection); }\n"
    "float4 ps() : COLOR { return float4(0, 1, 0, 1); }\n"
    "technique t { pass { CullMode = None;\n"
    "    VertexShader = compile vs_2_0 vs(); PixelShader = compile ps_2_0 ps(); } }\n";

uint32_t Rgb(uint32_t argb) {
    return argb & 0xFFFFFF;
}

class GeometryTest : public HeadlessTest {
protected:
    static constexpr uint32_t W = 64, H = 64;
    void SetUp() override {
        g_log.clear();
        LogThrottleReset();
        SetLogSink(3, Collect);
    }
    void TearDown() override {
        for (Gr::IRefCount* o : owned) o->Release();
        SetLogSink(3, nullptr);
        HeadlessTest::TearDown();
    }
    // Releases an object before the test's locals go.
    void Drop(Gr::IRefCount* o) {
        owned.erase(std::find(owned.begin(), owned.end(), o));
        o->Release();
    }
    template <typename T>
    T* Own(T* o) {
        if (o) owned.insert(owned.begin(), o);
        return o;
    }
    Gl::CGlMaterial* Material(const char* source) {
        auto* m = static_cast<Gl::CGlMaterial*>(
            Own(device->CreateMaterial(std::strlen(source) + 1, source)));
        EXPECT_TRUE(m->HasEffect());
        return m;
    }
    template <typename V>
    Gl::CGlGeometry* Geometry(const Gr::VertexElement* format, const std::vector<V>& vertices,
                              const std::vector<uint16_t>& indices, Gr::GeometryFlags flags = Gr::GEOMETRY_NONE,
                              uint32_t bones = 0) {
        auto* g = static_cast<Gl::CGlGeometry*>(Own(device->CreateGeometry(format, bones, flags)));
        void* v = g->LockVertices(uint32_t(vertices.size()));
        std::memcpy(v, vertices.data(), vertices.size() * sizeof(V));
        g->UnlockVertices();
        if (!indices.empty()) {
            void* i = g->LockIndices(uint32_t(indices.size()));
            std::memcpy(i, indices.data(), indices.size() * 2);
            g->UnlockIndices();
        }
        return g;
    }
    Gl::CGlModel* Model(Gr::IGeometry* g, Gr::IMaterial* m, Gr::IBoneData* skin = nullptr) {
        auto* model = static_cast<Gl::CGlModel*>(Own(device->CreateModel(1, &g, &m, skin, 0)));
        area->AddModel(model);
        return model;
    }
    // An area and a camera that looks down -z from (0, 0, 1) over x, y in -1..1: world x, y
    // are the clip-space x, y.
    void OpenScene(uint32_t options = 0) {
        Open(W, H, options);
        area = Own(device->CreateArea());
        camera = Own(device->CreateCamera(area));
        const float eye[3] = {0, 0, 1}, target[3] = {0, 0, 0}, up[3] = {0, 1, 0};
        camera->SetOrthographic(eye, target, up, -1, -1, 1, 1, 0.5f, 10);
    }
    // Pixel column and row of a clip-space point (y upward).
    static uint32_t Col(float x) { return uint32_t(std::floor((x + 1) / 2 * W)); }
    static uint32_t Row(float y) { return uint32_t(std::floor((1 - y) / 2 * H)); }
    Shot Render(uint32_t bg = 0xFF000000) {
        device->Clear(Gr::CLEAR_COLOR | Gr::CLEAR_DEPTH, bg);
        device->RenderArea(camera);
        return Shot(device->Screenshot());
    }
    // A square of colour c, half-size s, centred at (x, y) in the plane z = 0.
    static std::vector<ColorVertex> Square(float x, float y, float s, uint32_t c) {
        return {{x - s, y - s, 0, c}, {x + s, y - s, 0, c}, {x - s, y + s, 0, c},
                {x + s, y + s, 0, c}};
    }

    std::vector<Gr::IRefCount*> owned;
    Gr::IArea* area = nullptr;
    Gr::ICamera* camera = nullptr;
};

const std::vector<uint16_t> kQuad = {0, 1, 2, 2, 1, 3};

// ---- vertex formats ------------------------------------------------------------------------

TEST_F(GeometryTest, FormatsPackElementsAndShareEqualDescriptions) {
    Open(8, 8);
    const Gr::VertexElement twoCoords[] = {{Gr::VERTEX_FLOAT3, Gr::USAGE_POSITION},
                                           {Gr::VERTEX_FLOAT2, Gr::USAGE_TEXCOORD},
                                           {Gr::VERTEX_FLOAT2, Gr::USAGE_TEXCOORD},
                                           {8, 0}};
    Gr::VertexElement copy[4];
    std::copy(twoCoords, twoCoords + 4, copy);
    auto* a = static_cast<Gl::CGlGeometry*>(Own(device->CreateGeometry(twoCoords, 0, Gr::GEOMETRY_NONE)));
    auto* b = static_cast<Gl::CGlGeometry*>(Own(device->CreateGeometry(copy, 0, Gr::GEOMETRY_NONE)));
    ASSERT_TRUE(a && b);
    Gl::CGlVertexFormat* f = a->GetFormat();
    EXPECT_EQ(f, b->GetFormat());
    EXPECT_EQ(f->GetStride(), 28u);
    ASSERT_EQ(f->GetElementCount(), 3u);
    EXPECT_EQ(f->GetOffset(1), 12u);
    EXPECT_EQ(f->GetOffset(2), 20u);
    EXPECT_EQ(f->GetUsageIndex(1), 0u);
    EXPECT_EQ(f->GetUsageIndex(2), 1u);
    auto* c = static_cast<Gl::CGlGeometry*>(Own(device->CreateGeometry(kPositionColor, 0, Gr::GEOMETRY_NONE)));
    EXPECT_NE(c->GetFormat(), f);
    EXPECT_EQ(c->GetFormat()->GetStride(), 16u);
    // Every element type's size.
    const uint32_t sizes[8] = {4, 4, 4, 4, 8, 12, 16, 4};
    for (uint32_t t = 0; t < 8; ++t) EXPECT_EQ(Gl::VertexElementSize(t), sizes[t]) << t;
}

TEST_F(GeometryTest, DescriptionHashFollowsTheTable) {
    // The rule written out for one element (5, 0).
    uint32_t h = 844963502u;
    h = h + (kHashT256[h >> 24] ^ kHashT256[5] ^ (h >> 6));
    h = h + (kHashT256[0] ^ kHashT256[h >> 24] ^ (h >> 6));
    EXPECT_EQ(Gl::VertexDescriptionHash(kPositionOnly, 1), h);
    EXPECT_EQ(Gl::VertexDescriptionHash(kPositionOnly, 0), 844963502u);
}

TEST_F(GeometryTest, DamagedDescriptionsAreRefused) {
    Open(8, 8);
    Gr::VertexElement endless[17];
    for (Gr::VertexElement& e : endless) e = {Gr::VERTEX_FLOAT1, Gr::USAGE_TEXCOORD};
    const Gr::VertexElement badType[] = {{9, 0}, {8, 0}};
    const Gr::VertexElement badUsage[] = {{Gr::VERTEX_FLOAT1, 8}, {8, 0}};
    EXPECT_EQ(device->CreateGeometry(endless, 0, Gr::GEOMETRY_NONE), nullptr);
    EXPECT_EQ(device->CreateGeometry(badType, 0, Gr::GEOMETRY_NONE), nullptr);
    EXPECT_EQ(device->CreateGeometry(badUsage, 0, Gr::GEOMETRY_NONE), nullptr);
    EXPECT_EQ(device->CreateGeometry(nullptr, 0, Gr::GEOMETRY_NONE), nullptr);
    EXPECT_EQ(g_log.size(), 4u);
    // Sixteen elements and the end are fine.
    endless[16] = {8, 0};
    EXPECT_NE(Own(device->CreateGeometry(endless, 0, Gr::GEOMETRY_NONE)), nullptr);
}

// ---- geometry buffers ----------------------------------------------------------------------

TEST_F(GeometryTest, LockIndicesReusesTheBufferUntilTheCountChanges) {
    Open(8, 8);
    for (Gr::GeometryFlags flags : {Gr::GEOMETRY_NONE, Gr::GEOMETRY_INDEX32}) {
        auto* g = static_cast<Gl::CGlGeometry*>(Own(device->CreateGeometry(kPositionOnly, 0, flags)));
        EXPECT_EQ(g->GetIndexBuffer(), 0u);  // nothing before the first lock
        ASSERT_NE(g->LockIndices(6), nullptr);
        EXPECT_TRUE(g->GetFlags() & Gr::GEOMETRY_INDICES_LOCKED);
        g->UnlockIndices();
        EXPECT_FALSE(g->GetFlags() & Gr::GEOMETRY_INDICES_LOCKED);
        GLuint first = g->GetIndexBuffer();
        ASSERT_NE(first, 0u);
        GLint64 size = 0;
        glGetNamedBufferParameteri64v(first, GL_BUFFER_SIZE, &size);
        EXPECT_EQ(size, flags ? 24 : 12);
        g->LockIndices(6);
        g->UnlockIndices();
        EXPECT_EQ(g->GetIndexBuffer(), first);
        g->LockIndices(9);
        g->UnlockIndices();
        EXPECT_NE(g->GetIndexBuffer(), first);
        EXPECT_EQ(g->GetIndexCount(), 9u);
    }
}

TEST_F(GeometryTest, DynamicGeometryKeepsItsDataOnTheCpu) {
    Open(8, 8);
    auto* g = static_cast<Gl::CGlGeometry*>(
        Own(device->CreateGeometry(kPositionColor, 0, Gr::GEOMETRY_DYNAMIC)));
    auto* v = static_cast<ColorVertex*>(g->LockVertices(3));
    ASSERT_NE(v, nullptr);
    v[2].argb = 0x12345678;
    g->UnlockVertices();
    EXPECT_EQ(g->GetVertexBuffer(), 0u);
    EXPECT_EQ(g->GetVertexCount(), 3u);
    EXPECT_EQ(reinterpret_cast<const ColorVertex*>(g->GetCpuVertices())[2].argb, 0x12345678u);
}

// ---- drawing -----------------------------------------------------------------------------

TEST_F(GeometryTest, SevenVerticesWithoutIndicesDrawTwoTriangles) {
    OpenScene();
    std::vector<ColorVertex> v = Square(0, 0, 0.5f, 0xFFFF0000);
    std::vector<ColorVertex> seven = {v[0], v[1], v[2], v[2], v[1], v[3], v[0]};
    Model(Geometry(kPositionColor, seven, {}), Material(kColorEffect));
    uint32_t calls = Gr::g_frameStats.drawCalls, tris = Gr::g_frameStats.triangles;
    Shot s = Render();
    EXPECT_EQ(Gr::g_frameStats.drawCalls - calls, 1u);
    EXPECT_EQ(Gr::g_frameStats.triangles - tris, 2u);
    EXPECT_EQ(Rgb(Pixel(s.get(), W / 2, H / 2)), 0xFF0000u);
    EXPECT_EQ(Rgb(Pixel(s.get(), 2, 2)), 0u);
}

TEST_F(GeometryTest, VertexColoursKeepTheirChannels) {
    OpenScene();
    // The packed ARGB word, and unsigned bytes normalised, both read as red, green, blue.
    Model(Geometry(kPositionColor, Square(-0.5f, 0, 0.4f, 0xFF20C040), kQuad),
          Material(kColorEffect));
    const Gr::VertexElement ubyte[] = {{Gr::VERTEX_FLOAT3, Gr::USAGE_POSITION},
                                       {Gr::VERTEX_UBYTE4N, Gr::USAGE_COLOR}, {8, 0}};
    std::vector<ColorVertex> right = Square(0.5f, 0, 0.4f, 0);
    for (ColorVertex& c : right) c.argb = 0xFF4080C0;  // bytes C0 80 40 FF: r g b a
    Model(Geometry(ubyte, right, kQuad), Material(kColorEffect));
    Shot s = Render();
    EXPECT_EQ(Rgb(Pixel(s.get(), Col(-0.5f), H / 2)), 0x20C040u);
    EXPECT_EQ(Rgb(Pixel(s.get(), Col(0.5f), H / 2)), 0xC08040u);
}

// The effects of the vertex input tests: a vertex shader vs (declared after) and a pixel
// shader writing the colour it passes.
const std::string kRowsEffect =
    "shared float4x4 WorldViewProjection;\n"
    "struct O { float4 p : POSITION; float4 c : COLOR0; };\n"
    "float4 ps(float4 c : COLOR0) : COLOR { return c; }\n"
    "technique t { pass { CullMode = None;\n"
    "    VertexShader = compile vs_2_0 vs(); PixelShader = compile ps_2_0 ps(); } }\n";

// 8-bit channels of a colour in 0..1, as 0xRRGGBB.
uint32_t Rgb8(double r, double g, double b) {
    return uint32_t(r * 255 + 0.5) << 16 | uint32_t(g * 255 + 0.5) << 8 | uint32_t(b * 255 + 0.5);
}

// A float4x4 input takes its rows from consecutive usage indices (TEXCOORD4 to 7 here), as
// per-instance transforms arrive; an array input does the same.
TEST_F(GeometryTest, MatrixAndArrayInputsTakeOneElementPerRow) {
    OpenScene();
    const Gr::VertexElement format[] = {
        {Gr::VERTEX_FLOAT3, Gr::USAGE_POSITION},  {Gr::VERTEX_FLOAT4, Gr::USAGE_TEXCOORD},
        {Gr::VERTEX_FLOAT4, Gr::USAGE_TEXCOORD},  {Gr::VERTEX_FLOAT4, Gr::USAGE_TEXCOORD},
        {Gr::VERTEX_FLOAT4, Gr::USAGE_TEXCOORD},  {Gr::VERTEX_FLOAT4, Gr::USAGE_TEXCOORD},
        {Gr::VERTEX_FLOAT4, Gr::USAGE_TEXCOORD},  {Gr::VERTEX_FLOAT4, Gr::USAGE_TEXCOORD},
        {Gr::VERTEX_FLOAT4, Gr::USAGE_TEXCOORD},  {8, 0}};
    struct V {
        float p[3];
        float coords[4][4];  // TEXCOORD0 to 3: colours
        float rows[4][4];    // TEXCOORD4 to 7: the transform
    };
    // The transform moves the square right by 0.5 and is read row by row.
    std::vector<V> square;
    for (const auto& [x, y] : {std::pair{-0.3f, -0.3f}, {0.3f, -0.3f}, {-0.3f, 0.3f}, {0.3f, 0.3f}})
        square.push_back({{x, y, 0},
                          {{0, 0, 0, 0}, {0.75f, 0.5f, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 0}},
                          {{1, 0.25f, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0.5f, 0, 0, 1}}});
    // Moved by the matrix; coloured by its first row's y and TEXCOORD1.
    const std::string moved = kRowsEffect +
        "O vs(float4 p : POSITION, float4x4 inst : TEXCOORD4, float4 c1 : TEXCOORD1) {\n"
        "    O o; o.p = mul(mul(p, inst), WorldViewProjection);\n"
        "    o.c = float4(inst[0].y, c1.x, c1.y, 1); return o; }\n";
    // In place, coloured by elements 1 and 2 of an array on TEXCOORD0 to 2.
    const std::string still = kRowsEffect +
        "O vs(float4 p : POSITION, float4 c[3] : TEXCOORD0) {\n"
        "    O o; o.p = mul(p, WorldViewProjection); o.c = float4(c[1].y, 0, c[2].z, 1); "
        "return o; }\n";
    Model(Geometry(format, square, kQuad), Material(moved.c_str()));
    Model(Geometry(format, square, kQuad), Material(still.c_str()));
    Shot s = Render();
    ASSERT_TRUE(s);
    EXPECT_EQ(Rgb(Pixel(s.get(), Col(0.6f), H / 2)), Rgb8(0.25, 0.75, 0.5));
    EXPECT_EQ(Rgb(Pixel(s.get(), Col(-0.2f), H / 2)), Rgb8(0.5, 0, 1));
    EXPECT_EQ(Rgb(Pixel(s.get(), Col(-0.5f), H / 2)), 0u);
    EXPECT_TRUE(g_log.empty()) << g_log[0];
}

// Usage indices without a fixed location: a float4x4 on BLENDWEIGHT takes BLENDWEIGHT0 to 3,
// and BLENDWEIGHT1 and BLENDINDICES1 are the second element of their usage, however the
// program placed them; drawing with them leaves the format's vertex array as it was.
TEST_F(GeometryTest, LaterUsageIndicesReadTheNthElementOfTheirUsage) {
    OpenScene();
    const Gr::VertexElement format[] = {
        {Gr::VERTEX_FLOAT3, Gr::USAGE_POSITION},     {Gr::VERTEX_FLOAT4, Gr::USAGE_BLENDWEIGHT},
        {Gr::VERTEX_FLOAT4, Gr::USAGE_BLENDWEIGHT},  {Gr::VERTEX_FLOAT4, Gr::USAGE_BLENDWEIGHT},
        {Gr::VERTEX_FLOAT4, Gr::USAGE_BLENDWEIGHT},  {Gr::VERTEX_FLOAT4, Gr::USAGE_BLENDINDICES},
        {Gr::VERTEX_FLOAT4, Gr::USAGE_BLENDINDICES}, {8, 0}};
    struct V {
        float p[3];
        float rows[4][4];     // BLENDWEIGHT0 to 3: a transform moving right by 0.5
        float indices[2][4];  // BLENDINDICES0 and 1
    };
    std::vector<V> square;
    for (const auto& [x, y] : {std::pair{-0.3f, -0.3f}, {0.3f, -0.3f}, {-0.3f, 0.3f}, {0.3f, 0.3f}})
        square.push_back({{x, y, 0},
                          {{1, 0.25f, 0, 0}, {0, 1, 0.5f, 0}, {0, 0, 1, 0}, {0.5f, 0, 0, 1}},
                          {{1, 1, 1, 0}, {0.75f, 0.5f, 0, 0}}});
    const std::string moved = kRowsEffect +
        "O vs(float4 p : POSITION, float4x4 inst : BLENDWEIGHT, float4 i1 : BLENDINDICES1) {\n"
        "    O o; o.p = mul(mul(p, inst), WorldViewProjection);\n"
        "    o.c = float4(inst[0].y, i1.x, i1.y, 1); return o; }\n";
    const std::string still = kRowsEffect +
        "O vs(float4 p : POSITION, float4 w1 : BLENDWEIGHT1, float4 i0 : BLENDINDICES0) {\n"
        "    O o; o.p = mul(p, WorldViewProjection); o.c = float4(w1.xyz, 1) * i0; return o; }\n";
    Model(Geometry(format, square, kQuad), Material(moved.c_str()));
    Model(Geometry(format, square, kQuad), Material(still.c_str()));
    // Twice: the second frame draws with the vertex array the first left behind.
    for (int frame = 0; frame < 2; ++frame) {
        Shot s = Render();
        ASSERT_TRUE(s);
        EXPECT_EQ(Rgb(Pixel(s.get(), Col(0.6f), H / 2)), Rgb8(0.25, 0.75, 0.5)) << frame;
        EXPECT_EQ(Rgb(Pixel(s.get(), Col(-0.2f), H / 2)), Rgb8(0, 1, 0.5)) << frame;
        EXPECT_EQ(Rgb(Pixel(s.get(), Col(-0.5f), H / 2)), 0u) << frame;
    }
    EXPECT_TRUE(g_log.empty()) << g_log[0];
}

TEST_F(GeometryTest, CubeCornersLandWhereThePerspectiveProjectionPutsThem) {
    Open(W, H);
    area = Own(device->CreateArea());
    camera = Own(device->CreateCamera(area));
    const float eye[3] = {0, 0, 5}, target[3] = {0, 0, 5 - 1}, up[3] = {0, 1, 0};
    const float fov = float(M_PI) / 3;
    camera->SetPerspective(eye, target, up, fov, 1.0f, 0.5f, 20);
    // A unit cube, six faces of their own colours, moved right and up by a transform.
    std::vector<ColorVertex> v;
    std::vector<uint16_t> idx;
    const uint32_t colours[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF,
                                 0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF};
    for (int axis = 0; axis < 3; ++axis)
        for (int side = 0; side < 2; ++side) {
            uint16_t base = uint16_t(v.size());
            for (int k = 0; k < 4; ++k) {
                float p[3];
                p[axis] = side ? 0.5f : -0.5f;
                p[(axis + 1) % 3] = k & 1 ? 0.5f : -0.5f;
                p[(axis + 2) % 3] = k & 2 ? 0.5f : -0.5f;
                v.push_back({p[0], p[1], p[2], colours[axis * 2 + side]});
            }
            for (uint16_t i : {0, 1, 2, 2, 1, 3}) idx.push_back(uint16_t(base + i));
        }
    Gl::CGlModel* cube = Model(Geometry(kPositionColor, v, idx), Material(kColorEffect));
    const float move[12] = {1, 0, 0, 1.5f, 0, 1, 0, 0.6f, 0, 0, 1, 0};
    cube->SetTransform(move);
    cube->SetBoundingRadius(1);
    Shot s = Render();
    // The front face (z = 0.5, magenta: axis 2, side 1) spans x 1.5 +- 0.5, y 0.6 +- 0.5 at
    // distance 4.5 from the eye: clip x = x * cot(fov / 2) / 4.5. The left face (x = 1,
    // red) shows between the back edge (distance 5.5) and the front edge.
    float cot = 1.0f / std::tan(fov / 2);
    float left = 1.0f * cot / 4.5f, right = 2.0f * cot / 4.5f;
    float bottom = 0.1f * cot / 4.5f, top = 1.1f * cot / 4.5f;
    float backLeft = 1.0f * cot / 5.5f;
    float corner[3] = {2.0f, 1.1f, 0.5f}, xy[2];
    camera->Project(corner, xy);
    EXPECT_NEAR(xy[0], right, 1e-5f);
    EXPECT_NEAR(xy[1], top, 1e-5f);
    auto px = [](float x) { return (x + 1) / 2 * W; };
    auto py = [](float y) { return (1 - y) / 2 * H; };
    const uint32_t front = 0xFF00FF;
    uint32_t l = uint32_t(std::ceil(px(left))), r = uint32_t(std::floor(px(right)));
    uint32_t t = uint32_t(std::ceil(py(top))), b = uint32_t(std::floor(py(bottom)));
    uint32_t midY = (t + b) / 2, midX = (l + r) / 2;
    EXPECT_EQ(Rgb(Pixel(s.get(), l + 1, midY)), front);
    EXPECT_EQ(Rgb(Pixel(s.get(), r - 1, midY)), front);
    EXPECT_EQ(Rgb(Pixel(s.get(), midX, t + 1)), front);
    EXPECT_EQ(Rgb(Pixel(s.get(), midX, b - 1)), front);
    EXPECT_EQ(Rgb(Pixel(s.get(), r + 2, midY)), 0u);
    EXPECT_EQ(Rgb(Pixel(s.get(), midX, t - 2)), 0u);
    // The red band is about two pixels wide; its middle column.
    uint32_t band = uint32_t((px(backLeft) + px(left)) / 2);
    ASSERT_GT(px(left) - px(backLeft), 1.5f);
    EXPECT_EQ(Rgb(Pixel(s.get(), band, midY)), 0xFF0000u);
    EXPECT_EQ(Rgb(Pixel(s.get(), uint32_t(px(backLeft)) - 2, midY)), 0u);
}

TEST_F(GeometryTest, ModelsBehindTheCameraAreCulledAndRadiusZeroNeverIs) {
    OpenScene();
    Gl::CGlMaterial* m = Material(kColorEffect);
    Gl::CGlModel* model = Model(Geometry(kPositionColor, Square(0, 0, 0.5f, 0xFFFFFFFF), kQuad), m);
    struct Case {
        float z, radius;
        uint32_t calls;
    } cases[] = {{0, 1, 1}, {5, 1, 0}, {5, 0, 1}, {-50, 1, 0}, {-50, 0, 1}};
    for (const Case& c : cases) {
        const float at[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, c.z};
        model->SetTransform(at);
        model->SetBoundingRadius(c.radius);
        uint32_t calls = Gr::g_frameStats.drawCalls;
        Render();
        EXPECT_EQ(Gr::g_frameStats.drawCalls - calls, c.calls) << c.z << " " << c.radius;
    }
}

TEST_F(GeometryTest, ScalingByTwoDoublesTheCullRadius) {
    OpenScene();
    Gl::CGlModel* model = Model(Geometry(kPositionColor, Square(0, 0, 0.1f, 0xFFFFFFFF), kQuad),
                                Material(kColorEffect));
    model->SetBoundingRadius(0.1f);
    // The radius the culling test uses: the box of the sphere whose radius is the bounds'
    // (0.1 sqrt 3) times the scale, i.e. 0.3 at scale 1.
    const float r1 = 0.1f * std::sqrt(3.0f) * std::sqrt(3.0f);
    // Beyond the far plane (z = 1 - 10) by 0.45: out at scale 1, in at scale 2.
    float z = 1 - 10 - 1.5f * r1;
    const float one[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, z};
    const float two[12] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, z};
    model->SetTransform(one);
    EXPECT_NEAR(model->CullRadius(), r1, 1e-6f);
    uint32_t calls = Gr::g_frameStats.drawCalls;
    Render();
    EXPECT_EQ(Gr::g_frameStats.drawCalls, calls);
    model->SetTransform(two);
    EXPECT_NEAR(model->CullRadius(), 2 * r1, 1e-6f);
    Render();
    EXPECT_EQ(Gr::g_frameStats.drawCalls, calls + 1);
}

TEST_F(GeometryTest, IdentityFlagStaysClearOnceMoved) {
    OpenScene();
    Gl::CGlModel* model = Model(Geometry(kPositionColor, Square(0, 0, 0.25f, 0xFFFF0000), kQuad),
                                Material(kColorEffect));
    EXPECT_TRUE(model->IsIdentity());
    const float identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    model->SetTransform(identity);
    EXPECT_TRUE(model->IsIdentity());
    const float moved[12] = {1, 0, 0, 0.5f, 0, 1, 0, 0, 0, 0, 1, 0};
    model->SetTransform(moved);
    EXPECT_FALSE(model->IsIdentity());
    Shot s = Render();
    EXPECT_EQ(Rgb(Pixel(s.get(), Col(0.5f), H / 2)), 0xFF0000u);
    EXPECT_EQ(Rgb(Pixel(s.get(), W / 2 - 12, H / 2)), 0u);
    model->SetTransform(identity);
    EXPECT_FALSE(model->IsIdentity());
    s = Render();
    EXPECT_EQ(Rgb(Pixel(s.get(), W / 2, H / 2)), 0xFF0000u);
}

TEST_F(GeometryTest, PartsAndMaterialsCanBeSwappedAndHidden) {
    OpenScene();
    Gl::CGlMaterial* color = Material(kColorEffect);
    Gl::CGlMaterial* world = Material(kWorldEffect);
    Gl::CGlGeometry* g = Geometry(kPositionColor, Square(0, 0, 0.5f, 0xFFFF0000), kQuad);
    Gl::CGlModel* model = Model(g, color);
    uint32_t held = world->GetRefCount();
    model->SetMaterial(world);
    EXPECT_EQ(world->GetRefCount(), held + 1);
    model->SetPartMaterial(0, world);  // the same: nothing changes
    EXPECT_EQ(world->GetRefCount(), held + 1);
    Shot s = Render();
    EXPECT_EQ(Rgb(Pixel(s.get(), W / 2, H / 2)), 0x0000FFu);
    model->SetPartVisible(0, false);
    EXPECT_FALSE(model->GetPartVisible(0));
    EXPECT_FALSE(model->GetPartVisible(7));
    s = Render();
    EXPECT_EQ(Rgb(Pixel(s.get(), W / 2, H / 2)), 0u);
    model->SetPartVisible(0, true);
    model->SetPartGeometry(0, Geometry(kPositionColor, Square(0.5f, 0.5f, 0.2f, 0xFFFF0000), kQuad));
    s = Render();
    EXPECT_EQ(Rgb(Pixel(s.get(), W / 2, H / 2)), 0u);
    EXPECT_EQ(Rgb(Pixel(s.get(), Col(0.5f), Row(0.5f))), 0x0000FFu);
    model->RemoveFromArea();
    s = Render();
    EXPECT_EQ(Rgb(Pixel(s.get(), Col(0.5f), Row(0.5f))), 0u);
}

TEST_F(GeometryTest, TwoMaterialsTakeTheSharedConstantsOfTheirOwnDrawItem) {
    OpenScene();
    Gl::CGlMaterial* color = Material(kColorEffect);
    Gl::CGlMaterial* world = Material(kWorldEffect);
    // Two items of one material in a row, then one of the other.
    Gl::CGlModel* a = Model(Geometry(kPositionColor, Square(0, 0, 0.2f, 0xFFFF0000), kQuad), color);
    Gl::CGlModel* c = Model(Geometry(kPositionColor, Square(0, 0, 0.2f, 0xFF00FF00), kQuad), color);
    Gl::CGlModel* b = Model(Geometry(kPositionColor, Square(0, 0, 0.2f, 0xFFFF0000), kQuad), world);
    const float left[12] = {1, 0, 0, -0.5f, 0, 1, 0, 0, 0, 0, 1, 0};
    const float low[12] = {1, 0, 0, -0.5f, 0, 1, 0, -0.6f, 0, 0, 1, 0};
    const float right[12] = {1, 0, 0, 0.5f, 0, 1, 0, 0.5f, 0, 0, 1, 0};
    a->SetTransform(left);
    c->SetTransform(low);
    b->SetTransform(right);
    Shot s = Render();
    EXPECT_EQ(Rgb(Pixel(s.get(), Col(-0.5f), H / 2)), 0xFF0000u);
    EXPECT_EQ(Rgb(Pixel(s.get(), Col(-0.5f), Row(-0.6f))), 0x00FF00u);
    EXPECT_EQ(Rgb(Pixel(s.get(), Col(0.5f), Row(0.5f))), 0x0000FFu);
    EXPECT_EQ(Rgb(Pixel(s.get(), W / 2, H / 2)), 0u);
}

TEST_F(GeometryTest, DynamicGeometryStreamsEveryDraw) {
    OpenScene();
    Gl::CGlMaterial* m = Material(kColorEffect);
    // Many dynamic models in one frame, each with data of its own, enough to come round the
    // stream several times.
    const int kModels = 12;
    std::vector<Gl::CGlGeometry*> geometries;
    for (int i = 0; i < kModels; ++i) {
        float x = -0.9f + 0.15f * float(i);
        uint32_t c = 0xFF000000 | uint32_t(20 * (i + 1)) << 16;
        std::vector<ColorVertex> v = Square(x, 0, 0.05f, c);
        // Padding triangles, degenerate, to make each draw large.
        v.resize(60000, ColorVertex{0, 0, 0, 0});
        std::vector<uint16_t> idx = kQuad;
        idx.resize(30000, 0);
        geometries.push_back(Geometry(kPositionColor, v, idx, Gr::GEOMETRY_DYNAMIC));
        Model(geometries.back(), m);
    }
    // One larger than a stream segment (a megabyte of vertices) takes a buffer of its own.
    std::vector<ColorVertex> big = Square(0, 0.5f, 0.05f, 0xFF00FF00);
    big.resize(70000, ColorVertex{0, 0, 0, 0});
    Model(Geometry(kPositionColor, big, kQuad, Gr::GEOMETRY_DYNAMIC), m);
    for (int frame = 0; frame < 3; ++frame) {
        Shot s = Render();
        EXPECT_EQ(Rgb(Pixel(s.get(), W / 2, Row(0.5f))), 0x00FF00u);
        for (int i = 0; i < kModels; ++i) {
            float x = -0.9f + 0.15f * float(i);
            EXPECT_EQ(Rgb(Pixel(s.get(), Col(x), H / 2)), uint32_t(20 * (i + 1)) << 16)
                << "frame " << frame << " model " << i;
        }
        device->EndFrame();
    }
}

// A new back-buffer size (a window resized, a mode switched) keeps every geometry, format
// and the device's own quad usable.
TEST_F(GeometryTest, EverythingStillDrawsAfterTheBackBufferIsResized) {
    OpenScene();
    Gl::CGlMaterial* m = Material(kColorEffect);
    Model(Geometry(kPositionColor, Square(-0.5f, 0, 0.2f, 0xFFFF0000), kQuad), m);
    Model(Geometry(kPositionColor, Square(0.5f, 0, 0.2f, 0xFF0000FF), kQuad,
                   Gr::GEOMETRY_DYNAMIC),
          m);
    Gr::IMaterial* quad = Own(device->CreateMaterial(std::strlen(Gr::kTexturedEffect) + 1,
                                                     Gr::kTexturedEffect));
    auto draw = [&](const char* when) {
        Shot s = Render();
        ASSERT_TRUE(s);
        EXPECT_EQ(Rgb(Pixel(s.get(), Col(-0.5f), H / 2)), 0xFF0000u) << when;
        EXPECT_EQ(Rgb(Pixel(s.get(), Col(0.5f), H / 2)), 0x0000FFu) << when;
        uint32_t calls = Gr::g_frameStats.drawCalls;
        device->DrawQuad(quad, nullptr);
        EXPECT_EQ(Gr::g_frameStats.drawCalls, calls + 1) << when;
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << when;
        device->EndFrame();
    };
    draw("before");
    device->SetDisplayValue(Gr::MODE_WINDOWED, Gr::DISPLAY_WIDTH, W / 2);
    device->SetDisplayValue(Gr::MODE_WINDOWED, Gr::DISPLAY_HEIGHT, H / 2);
    ASSERT_TRUE(device->ApplyDisplaySettings());
    device->SetDisplayValue(Gr::MODE_WINDOWED, Gr::DISPLAY_WIDTH, W);
    device->SetDisplayValue(Gr::MODE_WINDOWED, Gr::DISPLAY_HEIGHT, H);
    ASSERT_TRUE(device->ApplyDisplaySettings());
    draw("after");
    // New geometry of an existing format after the resize.
    Model(Geometry(kPositionColor, Square(0, 0.6f, 0.1f, 0xFF00FF00), kQuad), m);
    Shot s = Render();
    EXPECT_EQ(Rgb(Pixel(s.get(), W / 2, Row(0.6f))), 0x00FF00u);
}

TEST_F(GeometryTest, VertexColourMaterialDrawsWireFrame) {
    OpenScene();
    auto* m = static_cast<Gl::CGlMaterial*>(
        Own(device->CreateMaterial(std::strlen(Gr::kVertexColorEffect) + 1, Gr::kVertexColorEffect)));
    ASSERT_TRUE(m->HasEffect());
    std::vector<ColorVertex> tri = {
        {-0.8f, -0.8f, 0, 0xFF20C040}, {0.8f, -0.8f, 0, 0xFF20C040}, {-0.8f, 0.8f, 0, 0xFF20C040}};
    Model(Geometry(kPositionColor, tri, {}), m);
    Shot s = Render();
    // Inside the triangle: untouched.
    EXPECT_EQ(Rgb(Pixel(s.get(), Col(-0.4f), Row(-0.4f))), 0u);
    // The bottom and left edges (at 57.6 and 6.4 pixels): lit on one of the two rows or
    // columns beside the exact line, and nowhere two pixels off it.
    uint32_t row = Row(-0.8f), col = Col(-0.8f);
    auto lit = [&](uint32_t x, uint32_t y) { return Rgb(Pixel(s.get(), x, y)) == 0x20C040u; };
    EXPECT_TRUE(lit(W / 2 - 8, row) || lit(W / 2 - 8, row + 1));
    EXPECT_FALSE(lit(W / 2 - 8, row - 2) || lit(W / 2 - 8, row + 3));
    EXPECT_TRUE(lit(col, H / 2) || lit(col + 1, H / 2));
    EXPECT_FALSE(lit(col - 2, H / 2) || lit(col + 3, H / 2));
}

TEST_F(GeometryTest, ClipPlanesCutGeometryDrawnThroughTheArea) {
    OpenScene();
    Gl::CGlMaterial* color = Material(kColorEffect);
    Model(Geometry(kPositionColor, Square(0, 0, 1, 0xFFFFFFFF), kQuad), color);
    // Keep x >= 0.25 and y >= 0; the middle plane keeps everything.
    const Gr::Plane planes[3] = {{1, 0, 0, -0.25f}, {0, 0, 0, 1}, {0, 1, 0, 0}};
    device->SetClipPlanes(3, planes);
    Shot s = Render();
    EXPECT_EQ(device->GetClipDistanceCount(), 3u);
    // Switched off again for programs other than the device's.
    for (uint32_t i = 0; i < kClipPlaneCount; ++i)
        EXPECT_FALSE(glIsEnabled(GL_CLIP_DISTANCE0 + i)) << i;
    EXPECT_EQ(Rgb(Pixel(s.get(), Col(0.6f), Row(0.5f))), 0xFFFFFFu);
    EXPECT_EQ(Rgb(Pixel(s.get(), Col(0.1f), Row(0.5f))), 0u);
    EXPECT_EQ(Rgb(Pixel(s.get(), Col(0.6f), Row(-0.5f))), 0u);
    // The cut runs where x = 0.25 lands: column 40 of 64.
    EXPECT_EQ(Rgb(Pixel(s.get(), 40, Row(0.5f))), 0xFFFFFFu);
    EXPECT_EQ(Rgb(Pixel(s.get(), 39, Row(0.5f))), 0u);
    // Quads drawn after the area are cut by the same planes (the quad's colour is the
    // default black over a white background).
    device->Clear(Gr::CLEAR_COLOR, 0xFFFFFFFF);
    device->DrawQuad(color, camera);
    s.reset(device->Screenshot());
    EXPECT_EQ(Rgb(Pixel(s.get(), Col(0.6f), Row(0.5f))), 0u);
    EXPECT_EQ(Rgb(Pixel(s.get(), Col(0.1f), Row(0.5f))), 0xFFFFFFu);
    device->SetClipPlanes(0, nullptr);
    s = Render();
    EXPECT_EQ(Rgb(Pixel(s.get(), Col(-0.5f), Row(-0.5f))), 0xFFFFFFu);
    EXPECT_EQ(device->GetClipDistanceCount(), 0u);
}

// Three instances of one square, with hardware instancing and with the per-instance loop.
class InstancingTest : public GeometryTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(InstancingTest, EveryInstanceDrawsAtItsTransform) {
    OpenScene(GetParam());
    bool hardware = !(GetParam() & Gr::DEVICE_NO_INSTANCING);
    EXPECT_EQ(bool(device->GetCaps() & Gr::CAPS_INSTANCING), hardware);
    Gl::CGlMaterial* m = Material(kInstanceEffect);
    EXPECT_EQ(m->IsCurrentTechniqueInstanced(), hardware);
    Gl::CGlModel* model =
        Model(Geometry(kPositionColor, Square(0, 0, 0.1f, 0), kQuad, Gr::GEOMETRY_INSTANCED), m);
    const float at[3][2] = {{-0.5f, 0.5f}, {0.5f, 0.5f}, {0, -0.5f}};
    float* rows = model->LockInstances(3);
    for (int i = 0; i < 3; ++i) {
        // Row-vector matrices: translation in the last row.
        const float mat[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, at[i][0], at[i][1], 0, 1};
        std::memcpy(rows + i * 16, mat, sizeof mat);
    }
    model->UnlockInstances();
    uint32_t calls = Gr::g_frameStats.drawCalls, tris = Gr::g_frameStats.triangles;
    Shot s = Render();
    EXPECT_EQ(Gr::g_frameStats.triangles - tris, 6u);
    EXPECT_EQ(Gr::g_frameStats.drawCalls - calls, hardware ? 1u : 3u);
    for (auto& p : at) EXPECT_EQ(Rgb(Pixel(s.get(), Col(p[0]), Row(p[1]))), 0xFF0000u);
    EXPECT_EQ(Rgb(Pixel(s.get(), W / 2, H / 2)), 0u);
    // No instances: nothing drawn.
    model->LockInstances(0);
    model->UnlockInstances();
    calls = Gr::g_frameStats.drawCalls;
    Render();
    EXPECT_EQ(Gr::g_frameStats.drawCalls, calls);
}

INSTANTIATE_TEST_SUITE_P(Paths, InstancingTest,
                         ::testing::Values(0u, uint32_t(Gr::DEVICE_NO_INSTANCING)));

class Bones final : public Gr::IBoneData {
public:
    void Release() override { --refs; }
    void AddRef() override { ++refs; }
    uint32_t GetRefCount() override { return refs; }
    void Prepare() override { ++prepared; }
    void WriteBoneMatrices(uint32_t count, float* m) override {
        asked = count;
        for (uint32_t i = 0; i < count; ++i) {
            const float move[12] = {1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, 0};
            std::memcpy(m + i * 12, move, sizeof move);
        }
    }
    uint32_t refs = 1, prepared = 0, asked = 0;
    float x = 0.5f, y = -0.5f;
};

TEST_F(GeometryTest, SkinnedGeometryTakesItsBonesFromTheSkin) {
    OpenScene();
    Bones skin;
    Gl::CGlMaterial* m = Material(kSkinEffect);
    EXPECT_TRUE(m->HasBones());
    Gl::CGlGeometry* g = Geometry(kPositionColor, Square(0, 0, 0.1f, 0), kQuad, Gr::GEOMETRY_NONE, 2);
    Gl::CGlModel* model = Model(g, m, &skin);
    EXPECT_EQ(skin.refs, 2u);
    Shot s = Render();
    EXPECT_EQ(skin.prepared, 1u);
    EXPECT_EQ(skin.asked, 2u);
    EXPECT_EQ(Rgb(Pixel(s.get(), Col(0.5f), Row(-0.5f))), 0x00FF00u);
    EXPECT_EQ(Rgb(Pixel(s.get(), W / 2, H / 2)), 0u);
    // A material without "Bones" says so and draws without them.
    model->SetMaterial(Material(kColorEffect));
    g_log.clear();
    Render();
    EXPECT_EQ(g_log, std::vector<std::string>{
                         "Material '' used on skinned model but does not support skinning."});
    Drop(model);
    EXPECT_EQ(skin.refs, 1u);
}

TEST_F(GeometryTest, DrawQuadWithACameraSetsTheSharedMatrices) {
    OpenScene();
    Gl::CGlMaterial* m = Material(kColorEffect);
    // The unit square through the camera: x, y in 0..1 of the -1..1 view, the top-right
    // quarter. The vertex colour is missing from the quad, so the colour is GL's default
    // (0, 0, 0, 1) and the background white shows where it is not drawn.
    device->Clear(Gr::CLEAR_COLOR | Gr::CLEAR_DEPTH, 0xFFFFFFFF);
    device->DrawQuad(m, camera);
    Shot s(device->Screenshot());
    EXPECT_EQ(Rgb(Pixel(s.get(), Col(0.5f), Row(0.5f))), 0u);
    EXPECT_EQ(Rgb(Pixel(s.get(), Col(-0.5f), Row(0.5f))), 0xFFFFFFu);
    EXPECT_EQ(Rgb(Pixel(s.get(), Col(0.5f), Row(-0.5f))), 0xFFFFFFu);
}

}  // namespace
