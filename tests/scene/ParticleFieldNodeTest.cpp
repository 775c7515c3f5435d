// Particle fields: the improved noise, the particles drawn from seed 0 in their fixed order,
// the vertex and index layout, and the density rules.
#include "scene/ParticleFieldNode.h"

#include <gtest/gtest.h>

#include "SceneTestUtil.h"

#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "demo/Demo.h"
#include "gl/GlGeometry.h"
#include "gl/GlModel.h"
#include "gl/GlTestUtil.h"
#include "gr/Gr.h"
#include "runtime/Heap.h"
#include "runtime/Random.h"

using namespace NScene;

namespace {

const char kPlainEffect[] =
    "shared float4x4 WorldViewProjection;"
    "float4 vs(float4 position:POSITION):POSITION{return mul(position, WorldViewProjection);}"
    "float4 ps():COLOR{return float4(1,1,1,1);}"
    "technique regular{pass p0{VertexShader=compile vs_2_0 vs();"
    "PixelShader=compile ps_2_0 ps();}}";

// The generator's rule, kept apart from the engine's so the test checks it.
struct Lcg {
    uint32_t state;
    uint32_t Next() {
        // The state wraps modulo 2^32 and bits 16 to 30 are the result, 0 to 32767. From seed 0
        // the first state is 2531011, which gives 38.
        state = state * 214013u + 2531011u;
        return (state >> 16) & 32767u;
    }
    // Both ends can occur: a draw of 0 gives 0 and 32767 gives exactly 1.
    float Unit() { return float(Next()) / 32767.0f; }
};

struct ExpectedField {
    std::vector<ParticleFieldVertex> vertices;
    // Counts the calls to Next, refused candidates included, so that a test can tell where the
    // shared generator must stand after a build.
    uint32_t draws = 0;
};

// The field the building rules give for a density, with the default ranges.
ExpectedField Expect(uint32_t density) {
    ExpectedField out;
    Lcg g{0};
    const float corners[4][2] = {{0, 1}, {1, 1}, {0, 0}, {1, 0}};
    for (uint32_t i = 0; i < density; ++i) {
        float x, y, z;
        for (;;) {
            // The first draw becomes z and the third x. Separate declarators are evaluated left to
            // right, an order that function arguments would not guarantee.
            const float a = g.Unit(), b = g.Unit(), c = g.Unit();
            out.draws += 3;
            x = 2 * c - 1;
            y = 2 * b - 1;
            z = 2 * a - 1;
            // The noise is sampled at four times the position, so the cube from -1 to 1 spans
            // eight lattice cells per axis. A refused candidate still uses up its three draws.
            if (ImprovedNoise(4 * x, 4 * y, 4 * z) > 0.25f) break;
        }
        const float size = 0.001f + g.Unit() * (0.005f - 0.001f);
        // Seven draws follow the one for the size, and their order is part of the rule. They are
        // taken once per particle, so its four vertices differ only in the corner stored in
        // texture[0] and texture[1].
        const uint32_t gg = g.Next(), h = g.Next(), l = g.Next(), m = g.Next(), u = g.Next(),
                       v = g.Next(), w = g.Next();
        out.draws += 8;
        for (int k = 0; k < 4; ++k) {
            ParticleFieldVertex p{};
            p.position[0] = x;
            p.position[1] = y;
            p.position[2] = z;
            p.normal[0] = (2 * (float(l) / 32767) - 1) * size;
            p.normal[1] = (2 * (float(h) / 32767) - 1) * size;
            p.normal[2] = (2 * (float(gg) / 32767) - 1) * size;
            // Runs from -0.3926991 for a draw of 0 to +0.3926991 for 32767.
            p.normal[3] = -0.3926991f + float(m) / 32767 * 0.7853982f;
            // Keeps the low byte of the 15-bit draw: 0x1234 gives 0xFFFFFF34.
            p.color = 0xFFFFFF00u | (u & 0xFF);
            p.texture[0] = corners[k][0];
            p.texture[1] = corners[k][1];
            p.texture[2] = float(v) / 32767;
            p.texture[3] = float(w % 16);
            out.vertices.push_back(p);
        }
    }
    return out;
}

template <typename T>
std::vector<T> ReadBuffer(GLuint buffer, uint32_t count) {
    std::vector<T> out(count);
    // Skipped for an empty field, where data() may be null.
    if (count) glGetNamedBufferSubData(buffer, 0, GLsizeiptr(count * sizeof(T)), out.data());
    return out;
}

class ParticleFieldTest : public SceneDeviceTest {
protected:
    ParticleFieldTest() : SceneDeviceTest(32, 32) {}
    void SetUp() override {
        SceneDeviceTest::SetUp();
        // sizeof counts the terminating zero as well as the text.
        material = device->CreateMaterial(sizeof kPlainEffect, kPlainEffect);
        scene = QM_NEW(CScene, device);
    }
    void TearDown() override {
        // The scene goes before the material its nodes were given, and the base class comes last,
        // the reverse of SetUp.
        if (scene) scene->Release();
        if (material) material->Release();
        SceneDeviceTest::TearDown();
    }
    CFxNodeParticleField* Field(const char* name) {
        auto* node = QM_NEW(CFxNodeParticleField, *scene, name, material);
        scene->GetRoot()->AddChild(node);
        return node;
    }
    static Gl::CGlGeometry* Geometry(CFxNodeParticleField* f) {
        return static_cast<Gl::CGlGeometry*>(f->GetGeometry());
    }
    static std::vector<ParticleFieldVertex> Vertices(CFxNodeParticleField* f) {
        Gl::CGlGeometry* g = Geometry(f);
        return ReadBuffer<ParticleFieldVertex>(g->GetVertexBuffer(), g->GetVertexCount());
    }
    static void ExpectVertices(const std::vector<ParticleFieldVertex>& actual,
                               const std::vector<ParticleFieldVertex>& expected) {
        // A size mismatch leaves this helper before the loop could index past the shorter vector,
        // but the calling test carries on.
        ASSERT_EQ(actual.size(), expected.size());
        for (size_t i = 0; i < actual.size(); ++i) {
            const ParticleFieldVertex &a = actual[i], &e = expected[i];
            for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(a.position[k], e.position[k]) << i;
            for (int k = 0; k < 4; ++k) EXPECT_NEAR(a.normal[k], e.normal[k], 1e-7f) << i;
            EXPECT_EQ(a.color, e.color) << i;
            for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(a.texture[k], e.texture[k]) << i;
        }
    }
    Gr::IMaterial* material = nullptr;
    CScene* scene = nullptr;
};

}  // namespace

TEST(ImprovedNoise, VanishesOnTheLatticeAndMatchesTheReferenceValue) {
    const float lattice[][3] = {{0, 0, 0}, {1, 2, 3}, {-1, -4, 7}, {255, 256, -256}, {-3, 0, 2}};
    for (const auto& p : lattice) EXPECT_EQ(ImprovedNoise(p[0], p[1], p[2]), 0.0f);
    // The value the published reference implementation gives at (3.14, 42, 7).
    EXPECT_NEAR(ImprovedNoise(3.14f, 42, 7), 0.136919958784, 2e-6);
    // The lattice repeats every 256 cells on each axis.
    for (float t : {0.3f, 1.7f, -2.45f}) {
        // Adding 256 costs fraction bits, as floats just above 256 are about 0.00003 apart, hence
        // the wider tolerance.
        EXPECT_NEAR(ImprovedNoise(t, 0.6f, 0.2f), ImprovedNoise(t + 256, 0.6f, 0.2f), 1e-4f);
        EXPECT_NEAR(ImprovedNoise(0.4f, t, 0.9f), ImprovedNoise(0.4f, t - 256, 0.9f), 1e-4f);
    }
}

TEST_F(ParticleFieldTest, BuildsParticlesFromSeedZeroInTheirDrawOrder) {
    // A seed other than 0 shows that the build reseeds the generator itself instead of continuing
    // from the caller's state.
    RandSeed(1234);
    auto* field = QM_NEW(CFxNodeParticleField, *scene, "field", material);
    scene->GetRoot()->AddChild(field);
    // The node already has a field of the default density, so this is a second build. The draws
    // counted below match only if it starts again from seed 0.
    field->SetDensity(60);
    EXPECT_EQ(field->GetDensity(), 60u);
    const ExpectedField expected = Expect(60);
    ExpectVertices(Vertices(field), expected.vertices);

    // The shared generator continues from seed 0 after exactly the field's draws.
    Lcg after{0};
    for (uint32_t i = 0; i < expected.draws; ++i) after.Next();
    // Without refusals a particle takes 3 + 8 = 11 draws, so 60 particles would need exactly 660.
    EXPECT_GT(expected.draws, 11u * 60);  // some candidates were refused
    EXPECT_EQ(RandNext(), after.Next());

    // Every accepted centre lies in the cube where the noise is above the threshold.
    for (const ParticleFieldVertex& v : expected.vertices) {
        for (float c : v.position) EXPECT_LE(std::fabs(c), 1.0f);
        EXPECT_GT(ImprovedNoise(4 * v.position[0], 4 * v.position[1], 4 * v.position[2]), 0.25f);
    }

    Gl::CGlGeometry* g = Geometry(field);
    // The mask looks at both flags at once: 32-bit indices must be set and dynamic must not be.
    EXPECT_EQ(g->GetFlags() & (Gr::GEOMETRY_INDEX32 | Gr::GEOMETRY_DYNAMIC), Gr::GEOMETRY_INDEX32);
    // Three floats of position, four of normal, one colour word and four floats of texture: 12 +
    // 16 + 4 + 16 = 48 bytes.
    EXPECT_EQ(g->GetFormat()->GetStride(), 48u);
    const auto indices = ReadBuffer<uint32_t>(g->GetIndexBuffer(), g->GetIndexCount());
    ASSERT_EQ(indices.size(), 360u);
    for (uint32_t i = 0; i < 60; ++i) {
        // Two triangles share the edge from q + 1 to q + 2, so four vertices and six indices make
        // one particle.
        const uint32_t q = 4 * i, want[6] = {q, q + 1, q + 2, q + 2, q + 1, q + 3};
        for (int k = 0; k < 6; ++k) EXPECT_EQ(indices[6 * i + k], want[k]) << i;
    }
    EXPECT_EQ(static_cast<Gl::CGlModel*>(field->GetModel())->GetPartCount(), 1u);
}

TEST_F(ParticleFieldTest, DefaultDensityAndIdenticalFieldsForTheSameCount) {
    CFxNodeParticleField* a = Field("a");
    EXPECT_EQ(a->GetDensity(), 25000u);
    EXPECT_EQ(Geometry(a)->GetVertexCount(), 100000u);
    EXPECT_EQ(Geometry(a)->GetIndexCount(), 150000u);
    CFxNodeParticleField* b = Field("b");
    const auto va = Vertices(a), vb = Vertices(b);
    ASSERT_EQ(va.size(), vb.size());
    // A bytewise comparison works because the 48 bytes are all members, with no padding of
    // undefined content.
    EXPECT_EQ(std::memcmp(va.data(), vb.data(), va.size() * sizeof va[0]), 0);
    // The blue bytes and frame numbers are spread, not constant.
    std::set<uint32_t> blues, frames;
    for (const auto& v : va) {
        blues.insert(v.color & 0xFF);
        frames.insert(uint32_t(v.texture[3]));
    }
    EXPECT_EQ(blues.size(), 256u);
    EXPECT_EQ(frames.size(), 16u);
}

TEST_F(ParticleFieldTest, DensityChangesRebuildFromSeedZeroAndTheSameCountDoesNothing) {
    CFxNodeParticleField* field = Field("f");
    field->SetDensity(20);
    const auto sparse = Vertices(field);

    // The same count: no rebuild and no reseed.
    RandSeed(77);
    // A rebuild would move the generator away from seed 77, so the next draw must still be the
    // first one after that seed.
    field->SetDensity(20);
    Lcg seeded{77};
    EXPECT_EQ(RandNext(), seeded.Next());

    // A denser field begins with the sparser one's particles.
    field->SetDensity(35);
    const auto dense = Vertices(field);
    ASSERT_EQ(dense.size(), 140u);
    // The first 20 particles, 80 of the 140 vertices, must match bit for bit, since both builds
    // make the same draws up to there.
    EXPECT_EQ(std::memcmp(dense.data(), sparse.data(), sparse.size() * sizeof sparse[0]), 0);
    ExpectVertices(dense, Expect(35).vertices);

    // An empty field, and a count no index buffer could hold, which is refused.
    field->SetDensity(0);
    EXPECT_EQ(Geometry(field)->GetVertexCount(), 0u);
    EXPECT_EQ(Geometry(field)->GetIndexCount(), 0u);
    field->SetDensity(-5);
    // The refused count leaves the previous density of 0 in place, and the field can still be
    // built afterwards: 3 particles give 12 vertices.
    EXPECT_EQ(field->GetDensity(), 0u);
    field->SetDensity(3);
    EXPECT_EQ(Geometry(field)->GetVertexCount(), 12u);
}
