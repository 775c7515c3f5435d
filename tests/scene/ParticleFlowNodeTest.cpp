// Particle flows: emission timing and the random draws of each particle, aging and motion
// along the flow, ramps, the particle cap, sorting for a camera, the drawn vertices and
// indices, and particles drawn as quads through a camera.
#include "scene/ParticleFlowNode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "SceneBuilder.h"
#include "SceneTestUtil.h"
#include "demo/Demo.h"
#include "gl/GlGeometry.h"
#include "gl/GlModel.h"
#include "gl/GlTestUtil.h"
#include "gr/Gr.h"
#include "image/GrImage.h"
#include "runtime/Heap.h"
#include "runtime/Random.h"
#include "scene/SceneMath.h"

using namespace NScene;
using Knot = CParticleFlowNode::Knot;

namespace {

constexpr uint32_t W = 64, H = 48;

// Each vertex moves out from the particle's position by its size towards its corner, in the
// world's x-y plane; the colour is the vertex colour.
const char kQuadEffect[] =
    "shared float4x4 WorldViewProjection;"
    "struct VsOut{float4 position:POSITION;float4 color:COLOR0;};"
    "VsOut vs(float4 position:POSITION,float4 color:COLOR0,float3 t:TEXCOORD0){VsOut o;"
    "float4 p=position;p.xy+=(t.xy*2-1)*t.z;"
    "o.position=mul(p, WorldViewProjection);o.color=color;return o;}"
    "float4 ps(float4 color:COLOR0):COLOR{return color;}"
    "technique regular{pass p0{CullMode=None;VertexShader=compile vs_2_0 vs();"
    "PixelShader=compile ps_2_0 ps();}}";

// The generator's rule, kept apart from the engine's so the test checks it.
struct Lcg {
    uint32_t state;
    float Unit() {
        state = state * 214013u + 2531011u;
        return float((state >> 16) & 32767u) / 32767.0f;
    }
};

// What one emission draws: size factor, life fraction, and the first disc point that is
// inside the unit disc and not its centre.
struct Draws {
    float size, life, u, v;
};
Draws Emission(Lcg& g) {
    Draws d;
    d.size = g.Unit();
    d.life = g.Unit();
    for (;;) {
        d.u = 2 * g.Unit() - 1;
        d.v = 2 * g.Unit() - 1;
        const float r = d.u * d.u + d.v * d.v;
        if (r <= 1 && r > 0) return d;
    }
}

class ParticleFlowTest : public SceneDeviceTest {
protected:
    ParticleFlowTest() : SceneDeviceTest(W, H) {}
    void SetUp() override {
        SceneDeviceTest::SetUp();
        material = device->CreateMaterial(sizeof kQuadEffect, kQuadEffect);
        scene = QM_NEW(CScene, device);
        flow = QM_NEW(CParticleFlowNode, *scene, "flow", material);
        scene->GetRoot()->AddChild(flow);
    }
    void TearDown() override {
        if (scene) scene->Release();
        if (material) material->Release();
        SceneDeviceTest::TearDown();
    }
    Gl::CGlGeometry* Geometry() const { return static_cast<Gl::CGlGeometry*>(flow->GetGeometry()); }
    const ParticleFlowVertex* Vertices() const {
        return reinterpret_cast<const ParticleFlowVertex*>(Geometry()->GetCpuVertices());
    }
    const uint16_t* Indices() const {
        return reinterpret_cast<const uint16_t*>(Geometry()->GetCpuIndices());
    }
    bool PartVisible() const { return flow->GetModel()->GetPartVisible(0); }
    std::vector<float> Ages() const {
        std::vector<float> out;
        for (uint32_t i = 0; i < flow->GetParticleCount(); ++i) out.push_back(flow->GetParticle(i).age);
        return out;
    }

    Gr::IMaterial* material = nullptr;
    CScene* scene = nullptr;
    CParticleFlowNode* flow = nullptr;
};

}  // namespace

TEST_F(ParticleFlowTest, EmitsOnThePeriodWithTheParticlesAlreadyOnTheirWay) {
    const uint32_t index = flow->AddFlow(std::vector<Knot>{{1, 2, 3}});
    EXPECT_EQ(index, 0u);
    // A new flow waits for its period.
    flow->Advance(0, 5);
    EXPECT_EQ(flow->GetParticleCount(), 0u);
    EXPECT_FALSE(PartVisible());

    // The timer runs all the same; standing still neither ages nor emits.
    EXPECT_FLOAT_EQ(flow->GetFlow(0).timer, 5);
    flow->SetPeriod(0, 0.5f);
    flow->Advance(0, 0.0f);
    EXPECT_EQ(flow->GetParticleCount(), 0u);
    EXPECT_EQ(flow->GetFlow(0).timer, 5.0f);

    RandSeed(99);
    Lcg g{99};
    // A fresh flow: a step of 1.2 with period 0.5 emits two particles aged 0.7 s and 0.2 s.
    auto* fresh = QM_NEW(CParticleFlowNode, *scene, "fresh", material);
    scene->GetRoot()->AddChild(fresh);
    fresh->AddFlow(std::vector<Knot>{{1, 2, 3}});
    fresh->SetLifeTime(2, 4);
    fresh->SetPeriod(-1, 0.5f);
    fresh->Advance(0, 1.2f);
    ASSERT_EQ(fresh->GetParticleCount(), 2u);
    EXPECT_NEAR(fresh->GetFlow(0).timer, 0.2f, 1e-6f);
    const float lived[2] = {0.7f, 0.2f};
    for (uint32_t i = 0; i < 2; ++i) {
        const Draws d = Emission(g);
        const auto& p = fresh->GetParticle(i);
        EXPECT_FLOAT_EQ(p.sizeFactor, d.size) << i;
        const float rate = 1 / (2 + d.life * (4 - 2));
        EXPECT_FLOAT_EQ(p.rate, rate) << i;
        EXPECT_NEAR(p.age, rate * lived[i], 1e-6f) << i;
        EXPECT_EQ(p.disc[0], d.u) << i;
        EXPECT_EQ(p.disc[1], d.v) << i;
        EXPECT_GT(d.u * d.u + d.v * d.v, 0.0f);
        EXPECT_EQ(p.flow, 0);
        EXPECT_EQ(p.zero, 0.0f);
        // One knot: no tangent, so the disc offset has no effect.
        EXPECT_EQ(p.position[0], 1.0f);
        EXPECT_EQ(p.position[1], 2.0f);
        EXPECT_EQ(p.position[2], 3.0f);
    }
    EXPECT_TRUE(fresh->GetModel()->GetPartVisible(0));
    // The shared generator went on from exactly those draws.
    EXPECT_FLOAT_EQ(float(RandNext()) / 32767, g.Unit());
}

TEST_F(ParticleFlowTest, ALongFirstStepEmitsOnlyWhatCanStillBeAlive) {
    // Life exactly 1, period 1: (timer - 1) / period halves round to even.
    struct Case {
        float step;
        uint32_t count;
        float timer;
        std::vector<float> ages;
    } cases[] = {
        {3.5f, 1, 0.5f, {0.5f}},            // 2.5 periods too old: 2 skipped, timer 1.5
        {4.5f, 0, 0.5f, {}},                // 3.5: 4 skipped, timer 0.5
        {100.0f, 1, 0.0f, {0.0f}},          // 99 skipped, the last one just born
        {1.75f, 0, 0.75f, {}},              // 0.75 rounds to 1: timer 0.75
        {1.25f, 1, 0.25f, {0.25f}},         // 0.25 rounds to 0: one emitted 0.25 ago
    };
    for (const Case& c : cases) {
        auto* node = QM_NEW(CParticleFlowNode, *scene, "long", material);
        scene->GetRoot()->AddChild(node);
        node->AddFlow(std::vector<Knot>{{0, 0, 0}});
        node->SetLifeTime(1, 1);
        node->SetPeriod(0, 1);
        node->Advance(0, c.step);
        ASSERT_EQ(node->GetParticleCount(), c.count) << c.step;
        EXPECT_FLOAT_EQ(node->GetFlow(0).timer, c.timer) << c.step;
        for (uint32_t i = 0; i < c.count; ++i) EXPECT_FLOAT_EQ(node->GetParticle(i).age, c.ages[i]);
        EXPECT_EQ(node->GetModel()->GetPartVisible(0), c.count > 0) << c.step;
    }
}

TEST_F(ParticleFlowTest, ParticlesAgeDieAndAreReplacedByTheLast) {
    flow->AddFlow(std::vector<Knot>{{0, 0, 0}});
    flow->SetLifeTime(1, 1);
    flow->SetPeriod(0, 0.5f);
    flow->Advance(0, 0.5f);
    EXPECT_EQ(Ages(), (std::vector<float>{0}));
    flow->Advance(0, 0.5f);
    EXPECT_EQ(Ages(), (std::vector<float>{0.5f, 0}));
    // The first dies; the last, already aged in this pass, takes its place unaged again.
    flow->Advance(0, 0.5f);
    EXPECT_EQ(Ages(), (std::vector<float>{1.0f - 0.5f, 0}));
    flow->Clear();
    EXPECT_EQ(flow->GetParticleCount(), 0u);
    EXPECT_TRUE(PartVisible());  // until the next advance
    flow->Advance(0, 0.25f);
    EXPECT_EQ(flow->GetParticleCount(), 0u);
    EXPECT_FALSE(PartVisible());
}

TEST_F(ParticleFlowTest, ParticlesFollowTheCurveInsideTheTube) {
    // Knots along z: tangent along z, side vector along -y, up vector along +x.
    flow->AddFlow(std::vector<Knot>{{0, 0, 0}, {0, 0, 10}});
    // Along x: the side vector vanishes, so every particle stays on the curve.
    flow->AddFlow(std::vector<Knot>{{0, 0, 0}, {10, 0, 0}});
    flow->SetFlowRadius(0, 2, 4);
    flow->SetFlowRadius(1, 2, 4);
    flow->SetLifeTime(1, 1);
    flow->SetPeriod(-1, 1);
    flow->Advance(0, 1);
    ASSERT_EQ(flow->GetParticleCount(), 2u);
    flow->Advance(0, 0.25f);
    ASSERT_EQ(flow->GetParticleCount(), 2u);

    // Catmull-Rom with the ends repeated (0, 0, 10, 10) at f = 0.25: A = -10, B = 15, C = 5.
    const float f = 0.25f;
    const float along = ((-10 * f + 15) * f + 5) * f;  // 2.03125
    const float speed = (3 * -10 * f + 2 * 15) * f + 5;
    const float side = speed * FastReciprocalSqrt(speed * speed);
    const float up = speed * side * FastReciprocalSqrt((speed * side) * (speed * side));
    const float radius = 2 + (4 - 2) * 0.25f;
    for (uint32_t i = 0; i < 2; ++i) {
        const auto& p = flow->GetParticle(i);
        EXPECT_FLOAT_EQ(p.age, 0.25f);
        if (p.flow == 0) {
            EXPECT_NEAR(p.position[0], radius * p.disc[0] * up, 1e-5f);
            EXPECT_NEAR(p.position[1], -radius * p.disc[1] * side, 1e-5f);
            EXPECT_FLOAT_EQ(p.position[2], along);
            // The fast normalisation is close to exact.
            EXPECT_NEAR(side, 1, 0.004f);
        } else {
            EXPECT_FLOAT_EQ(p.position[0], along);
            EXPECT_EQ(p.position[1], 0.0f);
            EXPECT_EQ(p.position[2], 0.0f);
        }
    }

    // A knotless flow emits nothing and draws nothing.
    flow->Clear();
    const uint32_t empty = flow->AddFlow(std::vector<Knot>{});
    EXPECT_EQ(empty, 2u);
    flow->SetPeriod(0, 1e9f);
    flow->SetPeriod(1, 1e9f);
    flow->SetPeriod(int32_t(empty), 0.1f);
    RandSeed(5);
    flow->Advance(0, 3);
    EXPECT_EQ(flow->GetParticleCount(), 0u);
    Lcg g{5};
    EXPECT_FLOAT_EQ(float(RandNext()) / 32767, g.Unit());
}

TEST_F(ParticleFlowTest, FlowsFromSplinesAndIndexRules) {
    SceneBuilder b;
    const size_t closed = b.Spline(true, {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0});
    const size_t open = b.Spline(false, {0, 0, 0, 0, 0, 5});
    EXPECT_EQ(flow->AddFlow(SceneSpline{{b.bytes.data() + closed}}), 0u);
    EXPECT_EQ(flow->AddFlow(SceneSpline{{b.bytes.data() + open}}), 1u);
    EXPECT_EQ(flow->AddFlow(std::vector<Knot>{{7, 8, 9}}), 2u);
    EXPECT_EQ(flow->GetFlowCount(), 3u);
    const auto& loop = flow->GetFlow(0).knots;
    ASSERT_EQ(loop.size(), 5u);
    EXPECT_EQ(loop[3], (Knot{0, 1, 0}));
    EXPECT_EQ(loop[4], (Knot{0, 0, 0}));
    EXPECT_EQ(flow->GetFlow(1).knots, (std::vector<Knot>{{0, 0, 0}, {0, 0, 5}}));

    // Defaults: no period, radius 100 at both ends.
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(std::isinf(flow->GetFlow(i).period));
        EXPECT_EQ(flow->GetFlow(i).radiusStart, 100.0f);
        EXPECT_EQ(flow->GetFlow(i).radiusEnd, 100.0f);
        EXPECT_EQ(flow->GetFlow(i).timer, 0.0f);
    }
    flow->SetPeriod(-1, 2);
    flow->SetPeriod(1, 3);
    flow->SetPeriod(3, 4);   // beyond the flows: ignored
    flow->SetPeriod(-2, 5);  // ignored
    EXPECT_EQ(flow->GetFlow(0).period, 2.0f);
    EXPECT_EQ(flow->GetFlow(1).period, 3.0f);
    EXPECT_EQ(flow->GetFlow(2).period, 2.0f);
    flow->SetFlowRadius(2, 1, 6);
    flow->SetFlowRadius(-1, 9, 9);  // no "every flow" here
    flow->SetFlowRadius(3, 9, 9);
    EXPECT_EQ(flow->GetFlow(0).radiusStart, 100.0f);
    EXPECT_EQ(flow->GetFlow(2).radiusStart, 1.0f);
    EXPECT_EQ(flow->GetFlow(2).radiusEnd, 6.0f);
    flow->SetSort(true);
    EXPECT_TRUE(flow->GetSort());
}

TEST_F(ParticleFlowTest, RampsHoldSixtyEntriesASecondOfTheLongestLife) {
    EXPECT_EQ(flow->GetColorRamp(), (std::vector<uint32_t>{0xFFFFFFFFu}));
    EXPECT_EQ(flow->GetScaleRamp(), (std::vector<float>{100}));
    struct Case {
        float longest;
        size_t size;
    } cases[] = {{10, 256}, {2, 121}, {0, 1}, {100, 256}, {4.25f, 256}, {1.0f / 3, 21}, {-1, 1}};
    for (const Case& c : cases) {
        flow->SetLifeTime(0.5f, c.longest);
        flow->SetScaleRamp({{0, 1}});
        EXPECT_EQ(flow->GetScaleRamp().size(), c.size) << c.longest;
        EXPECT_EQ(flow->GetColorRamp().size(), c.size) << c.longest;
        EXPECT_EQ(flow->GetRampScale(), float(c.size - 1)) << c.longest;
    }

    // Colours: each byte interpolated between the keys and truncated; the first value before
    // the first key, the last after the last.
    flow->SetLifeTime(1, 2);
    const uint32_t c0 = 0xFF000000, c1 = 0x00FF80FE;
    flow->SetColorRamp({{0.25f, c0}, {0.75f, c1}});
    const std::vector<uint32_t> colors = flow->GetColorRamp();
    ASSERT_EQ(colors.size(), 121u);
    for (uint32_t i = 0; i <= 120; ++i) {
        const double x = i / 120.0;
        const double w = x <= 0.25 ? 0 : x >= 0.75 ? 1 : (x - 0.25) / 0.5;
        for (int shift = 0; shift < 32; shift += 8) {
            const double want = ((c0 >> shift) & 0xFF) * (1 - w) + ((c1 >> shift) & 0xFF) * w;
            const int got = int((colors[i] >> shift) & 0xFF);
            EXPECT_LE(got, int(std::floor(want + 1e-3))) << i << " " << shift;
            EXPECT_GE(got, int(std::floor(want - 1e-3))) << i << " " << shift;
        }
        if (x < 0.24 || x > 0.76) {
            EXPECT_EQ(colors[i], x < 0.5 ? c0 : c1) << i;
        }
    }
    EXPECT_EQ(colors[0], c0);
    EXPECT_EQ(colors[120], c1);

    // Scales, three keys.
    flow->SetScaleRamp({{0, 10}, {0.5f, 30}, {1, 0}});
    const auto& scales = flow->GetScaleRamp();
    ASSERT_EQ(scales.size(), 121u);
    for (uint32_t i = 0; i <= 120; ++i) {
        const double x = i / 120.0;
        const double want = x <= 0.5 ? 10 + 40 * x : 30 - 60 * (x - 0.5);
        EXPECT_NEAR(scales[i], want, 1e-3) << i;
    }
    // The colour ramp had the new size already, so it is kept.
    EXPECT_EQ(flow->GetColorRamp()[60], colors[60]);
    EXPECT_NE(flow->GetColorRamp()[60], c0);

    // A longer life: the scale ramp brings the colour ramp to its size, filled with the
    // colour ramp's first entry.
    flow->SetLifeTime(1, 10);
    flow->SetScaleRamp({{0, 1}});
    EXPECT_EQ(flow->GetColorRamp(), std::vector<uint32_t>(256, c0));
    // A life change alone rebuilds nothing; an empty list keeps the ramp as it is.
    flow->SetLifeTime(1, 2);
    EXPECT_EQ(flow->GetScaleRamp().size(), 256u);
    flow->SetScaleRamp({});
    flow->SetColorRamp({});
    EXPECT_EQ(flow->GetScaleRamp(), std::vector<float>(256, 1));
    EXPECT_EQ(flow->GetColorRamp().size(), 256u);
    EXPECT_EQ(flow->GetRampScale(), 255.0f);
}

TEST_F(ParticleFlowTest, WritesFourVerticesAndSixIndicesPerParticle) {
    // Nothing to draw: the part is hidden and nothing is written.
    flow->AddFlow(std::vector<Knot>{{1, 2, 3}});
    flow->Advance(0, 0);
    flow->PrepareForCamera(nullptr);
    EXPECT_FALSE(PartVisible());
    EXPECT_EQ(Geometry()->GetVertexCount(), 0u);
    EXPECT_EQ(Geometry()->GetIndexCount(), 0u);
    EXPECT_EQ(Geometry()->GetFlags() & (Gr::GEOMETRY_DYNAMIC | Gr::GEOMETRY_INDEX32),
              Gr::GEOMETRY_DYNAMIC);
    EXPECT_EQ(Geometry()->GetFormat()->GetStride(), 28u);

    // Five ramp entries (ramp scale 4), one per quarter of the life.
    flow->SetLifeTime(0.07f, 0.07f);
    const uint32_t colors[5] = {0xFF000010, 0xFF000020, 0xFF000030, 0xFF000040, 0xFF000050};
    flow->SetColorRamp({{0, colors[0]}, {0.25f, colors[1]}, {0.5f, colors[2]}, {0.75f, colors[3]},
                        {1, colors[4]}});
    flow->SetScaleRamp({{0, 1}, {0.25f, 2}, {0.5f, 3}, {0.75f, 4}, {1, 5}});
    ASSERT_EQ(flow->GetRampScale(), 4.0f);
    // Lives of 4 s (the ramps stay as built): one particle born, then 3.5 s later it is
    // 0.875 old and three more follow, emitted 2.5, 1.5 and 0.5 s before the step's end.
    flow->SetLifeTime(4, 4);
    flow->SetPeriod(0, 1);
    RandSeed(321);
    Lcg g{321};
    flow->Advance(0, 1);
    flow->Advance(0, 3.5f);
    ASSERT_EQ(Ages(), (std::vector<float>{0.875f, 0.625f, 0.375f, 0.125f}));
    // Age times ramp scale rounds halves to even: 3.5 -> 4, 2.5 -> 2, 1.5 -> 2, 0.5 -> 0.
    const uint32_t entry[4] = {4, 2, 2, 0};

    // Turned 90 degrees about z and moved by (10, 0, 0): the knot (1, 2, 3) is drawn at
    // (8, 1, 3); the particles themselves stay in the node's space.
    const float turned[12] = {0, -1, 0, 10, 1, 0, 0, 0, 0, 0, 1, 0};
    flow->SetTransform(turned);
    flow->PrepareForCamera(nullptr);
    EXPECT_EQ(flow->GetParticle(0).position[0], 1.0f);
    ASSERT_EQ(Geometry()->GetVertexCount(), 16u);
    ASSERT_EQ(Geometry()->GetIndexCount(), 24u);
    const ParticleFlowVertex* v = Vertices();
    const float corners[4][2] = {{0, 1}, {1, 1}, {0, 0}, {1, 0}};
    for (uint32_t p = 0; p < 4; ++p) {
        const Draws d = Emission(g);
        for (uint32_t c = 0; c < 4; ++c) {
            const ParticleFlowVertex& x = v[4 * p + c];
            EXPECT_EQ(x.position[0], 8.0f);
            EXPECT_EQ(x.position[1], 1.0f);
            EXPECT_EQ(x.position[2], 3.0f);
            EXPECT_EQ(x.color, colors[entry[p]]) << p;
            EXPECT_EQ(x.texture[0], corners[c][0]);
            EXPECT_EQ(x.texture[1], corners[c][1]);
            EXPECT_FLOAT_EQ(x.texture[2], float(entry[p] + 1) * d.size) << p;
        }
        const uint16_t q = uint16_t(4 * p);
        const uint16_t want[6] = {q, uint16_t(q + 1), uint16_t(q + 2), uint16_t(q + 2),
                                  uint16_t(q + 1), uint16_t(q + 3)};
        for (int k = 0; k < 6; ++k) EXPECT_EQ(Indices()[6 * p + k], want[k]) << p;
    }
}

TEST_F(ParticleFlowTest, SortsFarthestFirstForTheCamera) {
    // Three one-knot flows, one particle each, in flow order: y = 5, -3, 1.
    for (float y : {5.0f, -3.0f, 1.0f}) flow->AddFlow(std::vector<Knot>{{0, y, 2 * y}});
    flow->SetPeriod(-1, 1);
    flow->Advance(0, 1);
    ASSERT_EQ(flow->GetParticleCount(), 3u);

    Gr::ICamera* camera = device->CreateCamera(scene->GetArea());
    // Above the particles looking along -Y.
    const float eye[3] = {0, 50, 0}, at[3] = {0, 0, 0}, up[3] = {0, 0, -1};
    camera->SetPerspective(eye, at, up, 1, 1, 0.1f, 100);
    auto ys = [&] {
        std::vector<float> out;
        for (uint32_t i = 0; i < flow->GetParticleCount(); ++i) out.push_back(flow->GetParticle(i).position[1]);
        return out;
    };
    flow->PrepareForCamera(camera);  // not sorting yet
    EXPECT_EQ(ys(), (std::vector<float>{5, -3, 1}));
    flow->SetSort(true);
    flow->PrepareForCamera(camera);
    EXPECT_EQ(ys(), (std::vector<float>{-3, 1, 5}));
    // The vertices follow the sorted order.
    EXPECT_EQ(Vertices()[0].position[1], -3.0f);
    EXPECT_EQ(Vertices()[11].position[1], 5.0f);

    // The node turned so that its z axis points along world y: sorted by node z instead.
    const float turned[12] = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0};
    flow->SetTransform(turned);
    flow->Clear();
    const float zs[3] = {3, -1, 2};
    flow->AddFlow(std::vector<Knot>{{0, 9, zs[0]}});
    flow->AddFlow(std::vector<Knot>{{0, -9, zs[1]}});
    flow->AddFlow(std::vector<Knot>{{0, 0, zs[2]}});
    flow->SetPeriod(-1, 1e9f);
    for (int32_t i = 3; i < 6; ++i) flow->SetPeriod(i, 1);
    flow->Advance(0, 1);
    ASSERT_EQ(flow->GetParticleCount(), 3u);
    flow->PrepareForCamera(camera);
    EXPECT_EQ(flow->GetParticle(0).position[2], -1.0f);
    EXPECT_EQ(flow->GetParticle(1).position[2], 2.0f);
    EXPECT_EQ(flow->GetParticle(2).position[2], 3.0f);
    camera->Release();
}

TEST_F(ParticleFlowTest, EmissionStopsAtTheIndexLimit) {
    flow->AddFlow(std::vector<Knot>{{0, 0, 0}});
    flow->SetLifeTime(10, 10);
    flow->SetPeriod(0, 1e-4f);
    flow->Advance(0, 5);  // 50000 emissions due
    EXPECT_EQ(flow->GetParticleCount(), CParticleFlowNode::kMaxParticles);
    EXPECT_LT(flow->GetFlow(0).timer, 1e-4f);
    EXPECT_GE(flow->GetFlow(0).timer, 0.0f);
    flow->Advance(0, 0.01f);
    EXPECT_EQ(flow->GetParticleCount(), CParticleFlowNode::kMaxParticles);
    flow->PrepareForCamera(nullptr);
    ASSERT_EQ(Geometry()->GetVertexCount(), 65536u);
    EXPECT_EQ(Indices()[6 * 16383 + 5], 65535);
    // A period of zero or below would never finish emitting: such a flow stays quiet.
    flow->Clear();
    flow->SetPeriod(0, 0);
    flow->Advance(0, 1);
    EXPECT_EQ(flow->GetParticleCount(), 0u);
    flow->SetPeriod(0, -1);
    flow->Advance(0, 1);
    EXPECT_EQ(flow->GetParticleCount(), 0u);
}

TEST_F(ParticleFlowTest, DrawsCameraFacingQuadsThroughTheScene) {
    // The camera at the origin looks down -z; two particles 5 ahead, side by side.
    const float centres[2][2] = {{-2, 0}, {2.2f, 0.3f}};
    for (const auto& c : centres) flow->AddFlow(std::vector<Knot>{{c[0], c[1], -5}});
    flow->SetLifeTime(100, 100);
    flow->SetColorRamp({{0, 0xFFFF0000}, {1, 0xFFFF0000}});
    flow->SetScaleRamp({{0, 1.5f}});
    flow->SetPeriod(-1, 1);
    // A seed whose two particles are at least half the largest size, so they cover pixels.
    uint32_t seed = 1;
    for (;; ++seed) {
        Lcg probe{seed};
        const float a = Emission(probe).size, b = Emission(probe).size;
        if (a >= 0.5f && b >= 0.5f) break;
    }
    RandSeed(seed);
    Lcg g{seed};
    CCamera* camera = QM_NEW(CCamera, *scene, "cam");
    scene->GetRoot()->AddChild(camera);
    scene->GetRoot()->Advance(0, 1);
    ASSERT_EQ(flow->GetParticleCount(), 2u);
    device->Clear(Gr::CLEAR_COLOR | Gr::CLEAR_DEPTH, 0xFF000000);
    camera->Render(scene);
    GrImagePtr image(device->Screenshot());
    ASSERT_NE(image, nullptr);

    auto pixelAt = [&](float x, float y) {
        const float p[3] = {x, y, -5};
        float ndc[2];
        camera->GetDeviceCamera()->Project(p, ndc);
        const int px = int(std::floor((ndc[0] + 1) / 2 * W));
        const int py = int(std::floor((1 - ndc[1]) / 2 * H));
        EXPECT_TRUE(px >= 0 && px < int(W) && py >= 0 && py < int(H)) << x << " " << y;
        return Pixel(image.get(), uint32_t(px), uint32_t(py));
    };
    for (int i = 0; i < 2; ++i) {
        const float half = 1.5f * Emission(g).size;
        const float cx = centres[i][0], cy = centres[i][1];
        // Inside the quad: red; beyond each edge: the background.
        for (float k : {-0.7f, 0.0f, 0.7f}) {
            EXPECT_EQ(pixelAt(cx + k * half, cy + k * half), 0xFFFF0000u) << i << " " << k;
            EXPECT_EQ(pixelAt(cx - k * half, cy + k * half), 0xFFFF0000u) << i << " " << k;
        }
        for (float k : {-1.5f, 1.5f}) {
            EXPECT_EQ(pixelAt(cx + k * half, cy), 0xFF000000u) << i << " x " << k;
            EXPECT_EQ(pixelAt(cx, cy + k * half), 0xFF000000u) << i << " y " << k;
        }
    }
    EXPECT_EQ(pixelAt(0, -3), 0xFF000000u);
}
