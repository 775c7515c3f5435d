// Spline grow nodes on the headless device: the spline table and its setters, the tube
// tessellation (rings, frame, radius, caps), construction from a scene file's model record,
// and a grown tube drawn through a camera.
#include "scene/SplineGrowNode.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>

#include "SceneBuilder.h"
#include "SceneTestUtil.h"
#include "TestUtil.h"
#include "demo/Demo.h"
#include "demo/SharedTexture.h"
#include "gl/GlGeometry.h"
#include "gl/GlModel.h"
#include "gl/GlTestUtil.h"
#include "image/GrImage.h"
#include "runtime/Heap.h"
#include "scene/SceneResource.h"

namespace fs = std::filesystem;
using namespace NScene;

namespace {

constexpr uint32_t W = 64, H = 48;


// The fast normalisation leaves unit vectors up to 0.4 % short.
constexpr float kFastTolerance = 0.01f;

// The Catmull-Rom blend between two values with both ends repeated (a two-entry open list):
// a + (b - a) (-f³ + 1.5 f² + 0.5 f).
float TwoPointCurve(float a, float b, float f) {
    return a + (b - a) * (-f * f * f + 1.5f * f * f + 0.5f * f);
}

struct TubeData {
    std::vector<SplineTubeVertex> vertices;
    std::vector<uint16_t> indices;
};

TubeData Read(const CSplineTube* tube) {
    TubeData out;
    auto* g = static_cast<Gl::CGlGeometry*>(tube->GetGeometry());
    const auto* v = reinterpret_cast<const SplineTubeVertex*>(g->GetCpuVertices());
    out.vertices.assign(v, v + g->GetVertexCount());
    const auto* i = reinterpret_cast<const uint16_t*>(g->GetCpuIndices());
    out.indices.assign(i, i + g->GetIndexCount());
    return out;
}

class SplineGrowTest : public SceneDeviceTest {
protected:
    SplineGrowTest() : SceneDeviceTest(W, H) {}
    void SetUp() override {
        SceneDeviceTest::SetUp();
        scene = QM_NEW(CScene, device);
        material = device->CreateMaterial(sizeof kSolidColorEffect, kSolidColorEffect);
        ASSERT_NE(material, nullptr);
    }
    void TearDown() override {
        if (material) material->Release();
        if (scene) scene->Release();
        SceneDeviceTest::TearDown();
    }
    // An empty node under the scene's root.
    CFxNodeSplineGrow* Node() {
        auto* node = QM_NEW(CFxNodeSplineGrow, *scene, "grow", material);
        scene->GetRoot()->AddChild(node);
        return node;
    }
    CScene* scene = nullptr;
    Gr::IMaterial* material = nullptr;
};

const std::vector<float> kLine = {0, 0, 0, 4, 0, 0};

TEST_F(SplineGrowTest, SplinesAppendAtTheCountAndSettersCheckTheirIndex) {
    LogCapture log;
    CFxNodeSplineGrow* node = Node();
    EXPECT_EQ(node->GetSplineCount(), 0u);
    EXPECT_EQ(material->GetRefCount(), 2u);  // the test's and the node's

    node->SetSpline(0, kLine);
    EXPECT_EQ(node->GetSplineCount(), 1u);
    EXPECT_EQ(node->GetSplineT(0), 1.0f);
    EXPECT_EQ(log.Count(), 0u);

    struct Case {
        const char* what;
        void (*call)(CFxNodeSplineGrow*);
        const char16_t* message;
    } cases[] = {
        {"setSpline beyond the count",
         [](CFxNodeSplineGrow* n) { n->SetSpline(2, kLine); }, u"Invalid spline index 2"},
        {"setSpline negative",
         [](CFxNodeSplineGrow* n) { n->SetSpline(-1, kLine); }, u"Invalid spline index 4294967295"},
        {"setColor at the count",
         [](CFxNodeSplineGrow* n) { n->SetColor(1, 0xFF00FF00, 0xFF0000FF); },
         u"Invalid spline index 1"},
        {"setSplineCaps", [](CFxNodeSplineGrow* n) { n->SetSplineCaps(5, true); },
         u"Invalid spline index 5"},
        {"setSplineRadius", [](CFxNodeSplineGrow* n) { n->SetSplineRadius(-2, {2}); },
         u"Invalid spline index 4294967294"},
        {"setSplineT", [](CFxNodeSplineGrow* n) { n->SetSplineT(1, 0.5f); },
         u"Invalid spline index 1"},
    };
    for (const Case& c : cases) {
        LogThrottleReset();  // two cases share a message, which would be held back as a repeat
        const size_t before = log.Count();
        c.call(node);
        EXPECT_EQ(log.Count(), before + 1) << c.what;
        EXPECT_EQ(log.Last(), c.message) << c.what;
        EXPECT_EQ(node->GetSplineCount(), 1u) << c.what;
        EXPECT_EQ(node->GetSplineT(0), 1.0f) << c.what;
        EXPECT_EQ(node->GetTube(0)->sideColor, 0xFFFFFFFFu) << c.what;
        EXPECT_FALSE(node->GetTube(0)->caps) << c.what;
        EXPECT_TRUE(node->GetTube(0)->radii.empty()) << c.what;
    }

    // -1 reaches every spline; the fraction is clamped.
    node->SetSpline(1, {0, 0, 0, 0, 1, 0, 0, 2, 0});
    node->SetSplineT(-1, 1.5f);
    EXPECT_EQ(node->GetSplineT(0), 1.0f);
    EXPECT_EQ(node->GetSplineT(1), 1.0f);
    node->SetSplineT(-1, 0.25f);
    node->SetSplineT(1, -3);
    EXPECT_EQ(node->GetSplineT(0), 0.25f);
    EXPECT_EQ(node->GetSplineT(1), 0.0f);
    node->SetColor(-1, 0x80112233, 0x40445566);
    node->SetSplineCaps(1, true);
    node->SetSplineRadius(-1, {2, 3});
    for (uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(node->GetTube(i)->sideColor, 0x80112233u);
        EXPECT_EQ(node->GetTube(i)->capColor, 0x40445566u);
        EXPECT_EQ(node->GetTube(i)->radii, (std::vector<float>{2, 3}));
    }
    EXPECT_FALSE(node->GetTube(0)->caps);
    EXPECT_TRUE(node->GetTube(1)->caps);
    // Replacing knots keeps the entry's settings.
    node->SetSpline(0, {1, 1, 1, 2, 2, 2, 3, 3, 3});
    EXPECT_EQ(node->GetTube(0)->knots.size(), 9u);
    EXPECT_EQ(node->GetSplineT(0), 0.25f);
    EXPECT_EQ(node->GetSplineCount(), 2u);
}

TEST_F(SplineGrowTest, TheModelIsMadeAtTheNextPrepareWithOnePartPerSpline) {
    CFxNodeSplineGrow* node = Node();
    node->PrepareForCamera(nullptr);
    EXPECT_EQ(node->GetModel(), nullptr);  // nothing to draw

    node->SetSpline(0, kLine);
    EXPECT_EQ(node->GetModel(), nullptr);  // recorded only
    EXPECT_EQ(node->GetTube(0)->GetGeometry()->GetVertexCount(), 0u);
    node->PrepareForCamera(nullptr);
    auto* model = static_cast<Gl::CGlModel*>(node->GetModel());
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->GetPartCount(), 1u);
    EXPECT_EQ(node->GetTube(0)->GetGeometry()->GetVertexCount(), 4u * 96u);

    // Changes other than a new spline re-tessellate into the same geometry and model.
    Gr::IGeometry* geometry = node->GetTube(0)->GetGeometry();
    node->SetTesselation(8, 10);
    node->SetSplineCaps(0, true);
    node->PrepareForCamera(nullptr);
    EXPECT_EQ(node->GetModel(), model);
    EXPECT_EQ(node->GetTube(0)->GetGeometry(), geometry);
    EXPECT_EQ(geometry->GetVertexCount(), 8u * 10u + 16u);

    // Hidden, then a new spline: the new model has both parts, hidden.
    node->SetVisible(false);
    EXPECT_FALSE(model->GetPartVisible(0));
    node->SetSpline(1, kLine);
    node->PrepareForCamera(nullptr);
    model = static_cast<Gl::CGlModel*>(node->GetModel());
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->GetPartCount(), 2u);
    EXPECT_FALSE(model->GetPartVisible(0));
    EXPECT_FALSE(model->GetPartVisible(1));
    node->SetVisible(true);
    EXPECT_TRUE(model->GetPartVisible(0));
    EXPECT_TRUE(model->GetPartVisible(1));
}

TEST_F(SplineGrowTest, TessellationCountsAreClampedOrRefused) {
    LogCapture log;
    CFxNodeSplineGrow* node = Node();
    EXPECT_EQ(node->GetTesselationU(), 4u);
    EXPECT_EQ(node->GetTesselationV(), 96u);
    struct Case {
        uint32_t u, v, expectU, expectV;
        bool refused;
    } cases[] = {
        {1, 0, 2, 2, false},          {0, 7, 2, 7, false},
        {300, 300, 2, 7, true},       {256, 255, 2, 7, true},  // 256 x 257 vertices
        {256, 254, 256, 254, false},  // exactly 65536
        {65536, 0, 256, 254, true},   // 65536 x 4 with v clamped to 2
        {0xFFFFFFFFu, 0xFFFFFFFFu, 256, 254, true},
    };
    for (const Case& c : cases) {
        const size_t before = log.Count();
        node->SetTesselation(c.u, c.v);
        EXPECT_EQ(node->GetTesselationU(), c.expectU) << c.u << " x " << c.v;
        EXPECT_EQ(node->GetTesselationV(), c.expectV) << c.u << " x " << c.v;
        EXPECT_EQ(log.Count(), before + (c.refused ? 1 : 0)) << c.u << " x " << c.v;
        if (c.refused) {
            auto all = log.All();
            EXPECT_EQ(all.back().first, unsigned(LOG_ERROR));
        }
    }
    // The largest tessellation with caps still indexes every vertex with 16 bits.
    node->SetSpline(0, kLine);
    node->SetSplineCaps(0, true);
    node->PrepareForCamera(nullptr);
    TubeData tube = Read(node->GetTube(0));
    ASSERT_EQ(tube.vertices.size(), 65536u);
    uint16_t highest = 0;
    for (uint16_t i : tube.indices) highest = std::max(highest, i);
    EXPECT_EQ(highest, 65535u);
}

// Two knots along x and the radius list [1, 3]: a cone, radius 1 at the start and 3 at the
// end. With nine ring vertices each lands on a point of the cross-section.
TEST_F(SplineGrowTest, TwoKnotsAndTwoRadiiMakeACone) {
    CFxNodeSplineGrow* node = Node();
    node->SetSpline(0, kLine);
    node->SetSplineRadius(0, {1, 3});
    node->SetColor(0, 0xFF102030, 0xFF405060);
    const uint32_t u = 9, v = 5;
    node->SetTesselation(u, v);
    node->PrepareForCamera(nullptr);
    TubeData tube = Read(node->GetTube(0));
    ASSERT_EQ(tube.vertices.size(), size_t(u * v));
    const float pi = 3.14159265f;
    for (uint32_t j = 0; j < v; ++j) {
        const float s = float(j) / float(v - 1);
        const float x = TwoPointCurve(0, 4, s), r = TwoPointCurve(1, 3, s);
        for (uint32_t i = 0; i < u; ++i) {
            const SplineTubeVertex& p = tube.vertices[j * u + i];
            const float angle = float(i) * pi / 4;
            // Start frame for a path along x: side Z, carried up vector Y; the cross-section's
            // x runs along Z and its y along Y, so the normal points straight out.
            SCOPED_TRACE(testing::Message() << "ring " << j << " vertex " << i);
            EXPECT_NEAR(p.position[0], x, 1e-5f);
            EXPECT_NEAR(p.position[1], r * std::sin(angle), r * kFastTolerance);
            EXPECT_NEAR(p.position[2], r * std::cos(angle), r * kFastTolerance);
            EXPECT_NEAR(p.normal[0], 0, 1e-5f);
            EXPECT_NEAR(p.normal[1], std::sin(angle), kFastTolerance);
            EXPECT_NEAR(p.normal[2], std::cos(angle), kFastTolerance);
            EXPECT_NEAR(p.binormal[0], 1, kFastTolerance);
            EXPECT_EQ(p.binormal[1], 0.0f);
            EXPECT_EQ(p.color, 0xFF102030u);
            EXPECT_FLOAT_EQ(p.uv[0], float(i) / 8);
            EXPECT_FLOAT_EQ(p.uv[1], s);
        }
    }
    // Radius 1 at the start and 3 at the end.
    EXPECT_NEAR(std::hypot(tube.vertices[2].position[1], tube.vertices[2].position[2]), 1,
                kFastTolerance);
    const SplineTubeVertex& last = tube.vertices[(v - 1) * u + 2];
    EXPECT_NEAR(std::hypot(last.position[1], last.position[2]), 3, 3 * kFastTolerance);
    EXPECT_NEAR(last.position[0], 4, 1e-5f);

    // Two triangles per quad between neighbouring rings.
    ASSERT_EQ(tube.indices.size(), size_t((u - 1) * (v - 1) * 6));
    const std::vector<uint16_t> firstQuad(tube.indices.begin(), tube.indices.begin() + 6);
    EXPECT_EQ(firstQuad, (std::vector<uint16_t>{0, 9, 1, 1, 9, 10}));
    const size_t lastQuad = tube.indices.size() - 6;
    const uint16_t o = (v - 2) * u + (u - 2), p = o + u;
    EXPECT_EQ(std::vector<uint16_t>(tube.indices.begin() + lastQuad, tube.indices.end()),
              (std::vector<uint16_t>{o, p, uint16_t(o + 1), uint16_t(o + 1), p, uint16_t(p + 1)}));
}

TEST_F(SplineGrowTest, NothingGrownPutsEveryRingAtTheFirstKnot) {
    CFxNodeSplineGrow* node = Node();
    // A bent path starting away from the origin; radii empty count as [1].
    const std::vector<float> knots = {1, 2, 3, 2, 5, 3, 6, 5, 1};
    node->SetSpline(0, knots);
    node->SetSplineT(0, 0);
    node->SetTesselation(6, 12);
    node->PrepareForCamera(nullptr);
    TubeData tube = Read(node->GetTube(0));
    ASSERT_EQ(tube.vertices.size(), 72u);
    for (const SplineTubeVertex& p : tube.vertices) {
        const float d = std::sqrt((p.position[0] - 1) * (p.position[0] - 1) +
                                  (p.position[1] - 2) * (p.position[1] - 2) +
                                  (p.position[2] - 3) * (p.position[2] - 3));
        EXPECT_NEAR(d, 1, kFastTolerance);
    }
    // Every ring the same as the first (the frame carried from ring to ring drifts only by
    // the rounding of the fast normalisation).
    for (uint32_t j = 1; j < 12; ++j)
        for (uint32_t i = 0; i < 6; ++i)
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(tube.vertices[j * 6 + i].position[c], tube.vertices[i].position[c], 5e-3f);
    EXPECT_EQ(node->GetTube(0)->radii, std::vector<float>{1});
}

TEST_F(SplineGrowTest, CapsCopyTheEndRingsWithFixedTextureCoordinates) {
    CFxNodeSplineGrow* node = Node();
    node->SetSpline(0, kLine);
    node->SetSplineCaps(0, true);
    node->SetColor(0, 0xFF102030, 0xFF405060);
    const uint32_t u = 9, v = 5;
    node->SetTesselation(u, v);
    node->PrepareForCamera(nullptr);
    TubeData tube = Read(node->GetTube(0));
    ASSERT_EQ(tube.vertices.size(), size_t(u * v + 2 * u));
    // The knot curve's derivative at both ends of two knots 4 apart: (k1 - k0) / 2.
    for (uint32_t i = 0; i < u; ++i) {
        const SplineTubeVertex& start = tube.vertices[u * v + i];
        const SplineTubeVertex& end = tube.vertices[u * v + u + i];
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(start.position[c], tube.vertices[i].position[c]);
            EXPECT_EQ(end.position[c], tube.vertices[(v - 1) * u + i].position[c]);
        }
        EXPECT_EQ(start.uv[0], 0.0f);
        EXPECT_EQ(start.uv[1], 0.0f);
        EXPECT_EQ(end.uv[0], 0.0f);
        EXPECT_EQ(end.uv[1], 1.0f);
        EXPECT_EQ(start.color, 0xFF405060u);
        EXPECT_EQ(end.color, 0xFF405060u);
        EXPECT_FLOAT_EQ(start.normal[0], -2);
        EXPECT_FLOAT_EQ(start.binormal[0], 2);
        EXPECT_FLOAT_EQ(end.normal[0], 2);
        EXPECT_FLOAT_EQ(end.binormal[0], 2);
        EXPECT_EQ(start.normal[1], 0.0f);
        EXPECT_EQ(end.normal[2], 0.0f);
    }
    // Fans over the copied rings, the second wound the other way.
    const size_t side = (u - 1) * (v - 1) * 6;
    ASSERT_EQ(tube.indices.size(), side + 6 * u - 6);
    const uint16_t g = u * v, e = u * v + u;
    for (uint16_t i = 0; i + 1u < u; ++i) {
        const uint16_t* a = &tube.indices[side + 3 * i];
        const uint16_t* b = &tube.indices[side + 3 * (u - 1) + 3 * i];
        EXPECT_EQ(std::vector<uint16_t>(a, a + 3),
                  (std::vector<uint16_t>{g, uint16_t(g + i), uint16_t(g + i + 1)}));
        EXPECT_EQ(std::vector<uint16_t>(b, b + 3),
                  (std::vector<uint16_t>{e, uint16_t(e + i + 1), uint16_t(e + i)}));
    }
    // A grow fraction moves the end cap with the tube's end.
    node->SetSplineT(0, 0.5f);
    node->PrepareForCamera(nullptr);
    tube = Read(node->GetTube(0));
    EXPECT_NEAR(tube.vertices[u * v + u].position[0], TwoPointCurve(0, 4, 0.5f), 1e-5f);
}

TEST_F(SplineGrowTest, SplinesOfFewerThanTwoKnotsDrawNothing) {
    CFxNodeSplineGrow* node = Node();
    node->SetSpline(0, {5, 5, 5});
    node->SetSpline(1, kLine);
    node->SetSpline(2, {});
    node->SetSplineCaps(-1, true);
    node->PrepareForCamera(nullptr);
    auto* model = static_cast<Gl::CGlModel*>(node->GetModel());
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->GetPartCount(), 3u);  // parts keep the spline numbering
    for (uint32_t i : {0u, 2u}) {
        EXPECT_EQ(node->GetTube(i)->GetGeometry()->GetVertexCount(), 0u) << i;
        EXPECT_EQ(node->GetTube(i)->GetGeometry()->GetIndexCount(), 0u) << i;
    }
    EXPECT_EQ(node->GetTube(1)->GetGeometry()->GetVertexCount(), 4u * 96u + 8u);
    // Drawing them is harmless.
    CCamera* camera = QM_NEW(CCamera, *scene, "cam");
    scene->GetRoot()->AddChild(camera);
    camera->SetPosition(0, 0, 10);
    camera->Render(scene);
    // A spline that had knots and loses them draws nothing again.
    node->SetSpline(1, {1, 2, 3});
    node->PrepareForCamera(nullptr);
    EXPECT_EQ(node->GetTube(1)->GetGeometry()->GetVertexCount(), 0u);
}

TEST_F(SplineGrowTest, AGrownTubeIsDrawnUpToItsFraction) {
    CFxNodeSplineGrow* node = Node();
    node->SetSpline(0, {-2, 0, 0, 2, 0, 0});
    node->SetSplineRadius(0, {0.5f});
    node->SetColor(0, 0xFFFF0000, 0xFF0000FF);
    node->SetTesselation(16, 8);
    CCamera* camera = QM_NEW(CCamera, *scene, "cam");
    scene->GetRoot()->AddChild(camera);
    camera->SetPosition(0, 0, 6);

    // Where a point of the plane z = 0 lands, seen from (0, 0, 6) with 75 degrees vertically.
    const float f = 1 / std::tan(1.30899692f / 2), aspect = float(W) / H;
    auto column = [&](float x) { return uint32_t((x / 6 * f / aspect + 1) / 2 * W); };
    auto row = [&](float y) { return uint32_t((1 - y / 6 * f) / 2 * H); };
    auto render = [&] {
        device->Clear(Gr::CLEAR_COLOR | Gr::CLEAR_DEPTH, 0xFF000000);
        camera->Render(scene);
        return GrImagePtr(device->Screenshot());
    };

    auto shot = render();
    EXPECT_EQ(Pixel(shot.get(), column(-1.5f), row(0)) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(Pixel(shot.get(), column(1.5f), row(0)) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(Pixel(shot.get(), column(0), row(0.9f)) & 0xFFFFFF, 0u);  // above the tube

    // Grown halfway, the tube ends at x = 0 (the two-knot curve at 0.5 is its middle).
    node->SetSplineT(0, 0.5f);
    shot = render();
    EXPECT_EQ(Pixel(shot.get(), column(-1.5f), row(0)) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(Pixel(shot.get(), column(1.0f), row(0)) & 0xFFFFFF, 0u);

    // The node's transform moves the tube.
    node->SetPosition(0, 2, 0);
    shot = render();
    EXPECT_EQ(Pixel(shot.get(), column(-1.5f), row(0)) & 0xFFFFFF, 0u);
    EXPECT_EQ(Pixel(shot.get(), column(-1.5f), row(2)) & 0xFFFFFF, 0xFF0000u);

    node->SetVisible(false);
    shot = render();
    EXPECT_EQ(Pixel(shot.get(), column(-1.5f), row(2)) & 0xFFFFFF, 0u);
}

// Construction from a model record of a scene file.
class SplineGrowSceneTest : public SplineGrowTest {
protected:
    void SetUp() override {
        SplineGrowTest::SetUp();
        Write("solid.fx", std::string(kSolidColorEffect));

        SceneBuilder b;
        size_t mat = b.Material("Solid", "solid.fx", {});
        const std::vector<float> tri = {0, 0, 0, 1, 0, 0, 0, 1, 0};
        size_t mesh = b.Mesh(0x0001, 3, SceneBuilder::Positions(tri), {0, 1, 2}, 0);
        const float h = std::sqrt(0.5f);
        // The model turned 90 degrees about Z at (10, 0, 0); its splines child 5 along its Z.
        size_t model = b.Node(2, "Vine", b.Curve({0}, {10, 0, 0}), b.Curve({0}, {0, 0, h, h}));
        b.Model(model, {0});
        size_t paths = b.Node(14, "Paths", b.Curve({0}, {0, 0, 5}));
        b.Splines(paths, {b.Spline(false, {1, 0, 0, 2, 0, 0}), b.Spline(true, {0, 1, 0, 0, 2, 0, 0, 3, 0})});
        size_t other = b.Node(7, "NotSplines");
        size_t more = b.Node(14, "More");
        b.Splines(more, {b.Spline(false, {0, 0, 1, 0, 0, 2})});
        b.Children(model, {paths, other, more});
        size_t bare = b.Node(2, "Bare");
        b.Model(bare, {0});
        size_t root = b.Node(7, "root");
        b.Children(root, {model, bare});
        b.Finish({mesh}, {}, {mat}, root);
        Write("s.ds2", b.bytes);
        resource = dynamic_cast<CSceneResource*>(CreateResource(u"scene", u"s.ds2"));
        ASSERT_NE(resource, nullptr);
    }
    void TearDown() override {
        if (resource) resource->Release();
        SplineGrowTest::TearDown();
    }
    CSceneResource* resource = nullptr;
};

TEST_F(SplineGrowSceneTest, ModelRecordsGiveTheirChildSplinesPlacedInTheModel) {
    LogCapture log;
    auto* node = QM_NEW(CFxNodeSplineGrow, *scene, "vine", resource, resource->FindNode("Vine"));
    scene->GetRoot()->AddChild(node);
    EXPECT_EQ(log.Count(), 0u);
    ASSERT_EQ(node->GetSplineCount(), 3u);
    ASSERT_NE(node->GetMaterial(), nullptr);
    EXPECT_EQ(node->GetMaterial()->GetRefCount(), 1u);  // built for the node alone

    // A knot p of the child goes to the model's frame: turned about Z (x -> y, y -> -x)
    // after the child's offset (0, 0, 5), then moved by (10, 0, 0). The closed flag is not
    // used: the knots are taken as they are.
    auto placed = [](float x, float y, float z) {
        return std::vector<float>{10 - y, x, z + 5};
    };
    // "More" has no offset of its own.
    auto placedMore = [](float x, float y, float z) { return std::vector<float>{10 - y, x, z}; };
    auto join = [](std::initializer_list<std::vector<float>> parts) {
        std::vector<float> out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const std::vector<std::vector<float>> expected = {
        join({placed(1, 0, 0), placed(2, 0, 0)}),
        join({placed(0, 1, 0), placed(0, 2, 0), placed(0, 3, 0)}),
        join({placedMore(0, 0, 1), placedMore(0, 0, 2)}),
    };
    for (uint32_t i = 0; i < 3; ++i) {
        const std::vector<float>& knots = node->GetTube(i)->knots;
        ASSERT_EQ(knots.size(), expected[i].size()) << i;
        for (size_t k = 0; k < knots.size(); ++k) EXPECT_NEAR(knots[k], expected[i][k], 1e-5f) << i;
        EXPECT_EQ(node->GetSplineT(i), 1.0f);
    }
    // Everything is built at the first prepare.
    node->PrepareForCamera(nullptr);
    auto* model = static_cast<Gl::CGlModel*>(node->GetModel());
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->GetPartCount(), 3u);
    EXPECT_EQ(node->GetTube(0)->GetGeometry()->GetVertexCount(), 4u * 96u);
}

TEST_F(SplineGrowSceneTest, AModelWithoutSplinesChildrenGivesAnEmptyNode) {
    LogCapture log;
    auto* node = QM_NEW(CFxNodeSplineGrow, *scene, "bare", resource, resource->FindNode("Bare"));
    scene->GetRoot()->AddChild(node);
    EXPECT_EQ(log.Last(), u"Spline grow node created with no child splines.");
    EXPECT_EQ(node->GetSplineCount(), 0u);
    EXPECT_NE(node->GetMaterial(), nullptr);
    CCamera* camera = QM_NEW(CCamera, *scene, "cam");
    scene->GetRoot()->AddChild(camera);
    camera->Render(scene);
    EXPECT_EQ(node->GetModel(), nullptr);
    // Splines may still be added by a script.
    node->SetSpline(0, kLine);
    node->PrepareForCamera(nullptr);
    EXPECT_NE(node->GetModel(), nullptr);
}

}  // namespace
