// Path deform nodes on the headless device: the path taken from a splines record, the
// normals carried along it, the constants handed to the material, and the model of the
// record's meshes.
#include "scene/PathDeformNode.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "SceneBuilder.h"
#include "SceneTestUtil.h"
#include "TestUtil.h"
#include "demo/Demo.h"
#include "demo/SharedTexture.h"
#include "gl/GlMaterial.h"
#include "gl/GlModel.h"
#include "gl/GlTestUtil.h"
#include "gr/MaterialToken.h"
#include "runtime/Heap.h"
#include "runtime/Random.h"
#include "scene/SceneResource.h"

namespace fs = std::filesystem;
using namespace NScene;

namespace {

// Turns a constant's token back into its name, so the effect text below is built from the same
// tokens the node uses to set its constants. The extra element leaves room for the terminating
// zero.
std::string Name(uint32_t token) {
    char letters[Gr::kTokenMaxLetters + 1];
    Gr::TokenText(token, letters);
    return letters;
}

// An effect declaring the four constants, all used so that none is compiled away.
std::string BendEffect() {
    // The four names are spliced into the source at run time. The vertex shader indexes both
    // arrays with the knot count minus one, so a count of 3 reads entry 2, the last knot in use.
    // Scaling the sum by 0.00001 keeps the references alive while the colour stays close to red.
    const std::string k = Name(CFxNodePathDeform::kKnotsToken),
                      n = Name(CFxNodePathDeform::kNormalsToken),
                      c = Name(CFxNodePathDeform::kCurveToken),
                      r = Name(CFxNodePathDeform::kRotationToken);
    return "shared float4x4 WorldViewProjection;float4 " + k + "[80];float4 " + n +
           "[80];float4 " + c + ";float4 " + r +
           ";struct VsOut{float4 position:POSITION;float4 color:COLOR0;};"
           "VsOut vs(float4 position:POSITION){VsOut o;int i=int(" + c + ".y)-1;"
           "o.position=mul(position, WorldViewProjection);o.color=float4(1,0,0,1)+0.00001*(" +
           k + "[i]+" + n + "[i]+" + c + "+" + r + ");return o;}"
           "float4 ps(float4 color:COLOR0):COLOR{return color;}"
           "technique regular{pass p0{CullMode=None;VertexShader=compile vs_2_0 vs();"
           "PixelShader=compile ps_2_0 ps();}}";
}

// The fast reciprocal square root worked out from its definition: 1 / sqrt of x with the low
// 16 mantissa bits set.
float Fast(float x) {
    // The bits are copied with memcpy because reading a float through an integer pointer is
    // undefined behaviour. Filling the low bits can only raise a positive x, so the result is
    // never above the true value: Fast(1) widens 1 to about 1.0078 and returns about 0.9961.
    // Expected normals therefore come out slightly shorter than one.
    uint32_t bits;
    std::memcpy(&bits, &x, 4);
    bits |= 0xFFFF;
    float widened;
    std::memcpy(&widened, &bits, 4);
    return float(1.0 / std::sqrt(double(widened)));
}

// Writes an effect and a scene file, loads them back as a resource, and lets each test pair a mesh
// record with a splines record by name. The tests then read the results from the node's material
// constants. Each path record is shaped for one case: too long, collinear, bent, doubled, missing,
// a single knot, without length, or with a repeated knot.
class PathDeformTest : public SceneDeviceTest {
protected:
    PathDeformTest() : SceneDeviceTest(32, 32) {}
    void SetUp() override {
        SceneDeviceTest::SetUp();
        Write("bend.fx", BendEffect());

        // The material refers to bend.fx by file name, so the effect is written before the scene
        // that uses it is loaded.
        size_t mat = b.Material("Bend", "bend.fx", {});
        const std::vector<float> tri = {0, 0, 0, 1, 0, 0, 0, 1, 0};
        size_t mesh0 = b.Mesh(0x0001, 3, SceneBuilder::Positions(tri), {0, 1, 2}, 0);
        const std::vector<float> tri2 = {0, 2, 0, 1, 2, 0, 0, 3, 0};
        size_t mesh1 = b.Mesh(0x0001, 3, SceneBuilder::Positions(tri2), {0, 1, 2}, 0);
        // Worm has the first mesh only and serves most tests. Worm2 has both, so the model test
        // can tell one part from two.
        size_t worm = b.Node(2, "Worm");
        b.Model(worm, {0});
        size_t worm2 = b.Node(2, "Worm2");
        b.Model(worm2, {0, 1});

        // 100 knots on a helix, in a record at (0, 0, 5) scaled by 2.
        for (int i = 0; i < 100; ++i) {
            // Coordinates are stored flat, three floats to a knot, so knot i starts at helix[3 *
            // i]. The material's arrays use four floats to a knot, which is why the checks index
            // the two differently.
            helix.push_back(std::cos(0.3f * float(i)));
            helix.push_back(std::sin(0.3f * float(i)));
            helix.push_back(0.1f * float(i));
        }
        size_t hundred = b.Node(14, "Hundred", b.Curve({0}, {0, 0, 5}), 0, b.Curve({0}, {2}));
        b.Splines(hundred, {b.Spline(false, helix)});
        size_t line = b.Node(14, "Line");
        // The spline is marked closed, yet the tests expect three knots and no segment back to the
        // start.
        b.Splines(line, {b.Spline(true, {0, 0, 0, 1, 0, 0, 3, 0, 0})});
        size_t up = b.Node(14, "Up");
        b.Splines(up, {b.Spline(false, {0, 0, 0, 0, 2, 0, 1, 3, 0})});
        size_t two = b.Node(14, "Two");
        b.Splines(two, {b.Spline(false, {0, 0, 0, 0, 0, 1}), b.Spline(false, {0, 0, 0, 1, 1, 1})});
        // This record gets no splines at all, which is different from a spline with too few knots.
        size_t none = b.Node(14, "None");
        size_t point = b.Node(14, "Point");
        // Three equal knots make every segment zero length, so neither a direction nor an inverse
        // length can be taken from them.
        b.Splines(point, {b.Spline(false, {2, 2, 2, 2, 2, 2, 2, 2, 2})});
        size_t single = b.Node(14, "Single");
        b.Splines(single, {b.Spline(false, {1, 2, 3})});
        size_t repeat = b.Node(14, "Repeat");
        // Only the middle segment has no length here, so the normal has to get past it to the bend
        // that follows.
        b.Splines(repeat, {b.Spline(false, {0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 1, 0})});
        size_t root = b.Node(7, "root");
        b.Children(root, {worm, worm2, hundred, line, up, two, none, point, single, repeat});
        b.Finish({mesh0, mesh1}, {}, {mat}, root);
        Write("s.ds2", b.bytes);
        // The cast gives null if loading fails or yields another resource type. The assertion then
        // leaves SetUp before the scene exists.
        resource = dynamic_cast<CSceneResource*>(CreateResource(u"scene", u"s.ds2"));
        ASSERT_NE(resource, nullptr);
        scene = QM_NEW(CScene, device);
    }
    // Runs even when SetUp stopped early, hence the null checks. The scene goes first because its
    // nodes were built from the resource, and the base class comes last because the scene was
    // created on its device.
    void TearDown() override {
        if (scene) scene->Release();
        if (resource) resource->Release();
        SceneDeviceTest::TearDown();
    }
    // The mesh record and the splines record are looked up separately, so any model can be bent
    // along any path. The node is handed to the scene root and the tests never release it
    // themselves.
    CFxNodePathDeform* Node(const char* model, const char* splines) {
        auto* node = QM_NEW(CFxNodePathDeform, *scene, "deform", resource,
                            resource->FindNode(model), resource->FindNode(splines));
        scene->GetRoot()->AddChild(node);
        return node;
    }
    // The cast is unchecked and relies on the test device creating Gl materials. It is needed to
    // read back the constants that the node has set.
    static Gl::CGlMaterial* Material(CFxNodePathDeform* node) {
        return static_cast<Gl::CGlMaterial*>(node->GetMaterial());
    }
    // The 80 entries of an array constant.
    static std::vector<float> Array(CFxNodePathDeform* node, uint32_t token) {
        // There are 80 entries of four floats. The filler of -99 matches no expected value, so an
        // entry that was not written shows up in the comparisons. A function that returns a value
        // cannot use the ASSERT macros, hence EXPECT.
        std::vector<float> out(320, -99.0f);
        EXPECT_TRUE(Material(node)->GetConstantArray(token, 80, out.data()));
        return out;
    }
    static std::vector<float> Constant(CFxNodePathDeform* node, uint32_t token) {
        std::vector<float> out(4, -99.0f);
        EXPECT_TRUE(Material(node)->GetConstant(token, out.data()));
        return out;
    }

    SceneBuilder b;
    std::vector<float> helix;
    CSceneResource* resource = nullptr;
    CScene* scene = nullptr;
};

TEST_F(PathDeformTest, LongSplinesAreCutToEightyKnotsPlacedByTheirRecord) {
    // The capture has to exist before the node, since the message is logged while the node is
    // being built.
    LogCapture log;
    CFxNodePathDeform* node = Node("Worm", "Hundred");
    EXPECT_EQ(log.Last(), u"Path deform node spline is limited to at most 80 knots, 100 were given.");
    EXPECT_EQ(node->GetKnotCount(), 80u);
    const std::vector<float> knots = Array(node, CFxNodePathDeform::kKnotsToken);
    // Worked out in double from the source helix rather than from the constants, so it checks the
    // node independently. The record's move cancels out in the differences and only its scale of 2
    // remains.
    double length = 0;
    for (uint32_t i = 0; i < 80; ++i) {
        // Scaled by 2, then moved 5 along z.
        EXPECT_NEAR(knots[4 * i + 0], 2 * helix[3 * i + 0], 1e-5f) << i;
        EXPECT_NEAR(knots[4 * i + 1], 2 * helix[3 * i + 1], 1e-5f) << i;
        EXPECT_NEAR(knots[4 * i + 2], 2 * helix[3 * i + 2] + 5, 1e-5f) << i;
        EXPECT_EQ(knots[4 * i + 3], 0.0f) << i;
        if (i > 0) {
            double d = 0;
            for (int c = 0; c < 3; ++c) {
                const double e = 2.0 * (helix[3 * i + c] - helix[3 * (i - 1) + c]);
                d += e * e;
            }
            length += std::sqrt(d);
            if (i == 1) length += std::sqrt(d);  // the first segment counts twice
        }
    }
    EXPECT_NEAR(node->GetTotalLength(), length, length * 1e-5);
    // Every normal is square to its incoming segment and nearly unit.
    const std::vector<float> normals = Array(node, CFxNodePathDeform::kNormalsToken);
    // Starts at knot 1 because knot 0 has no incoming segment.
    for (uint32_t i = 1; i < 80; ++i) {
        float d[3], dot = 0, len2 = 0;
        for (int c = 0; c < 3; ++c) {
            d[c] = knots[4 * i + c] - knots[4 * (i - 1) + c];
            dot += d[c] * normals[4 * i + c];
            len2 += normals[4 * i + c] * normals[4 * i + c];
        }
        EXPECT_NEAR(dot, 0, 1e-4f) << i;
        // The band runs from 0.996 to 1, which allows for the shortfall of the fast reciprocal
        // square root.
        EXPECT_NEAR(std::sqrt(len2), 0.998f, 0.002f) << i;
        EXPECT_EQ(normals[4 * i + 3], 0.0f);
    }
    // The curve constant is written by Advance, so it is read only afterwards. Its second
    // component is the count after the cut, 80 and not 100.
    node->Advance(0, 0);
    EXPECT_EQ(Constant(node, CFxNodePathDeform::kCurveToken)[1], 80.0f);
}

TEST_F(PathDeformTest, NormalsAreCarriedAlongThePath) {
    {
        // Collinear along x (the closed flag is not used): the reference (0, -1, 0) as it is,
        // then normalised again at every knot.
        CFxNodePathDeform* node = Node("Worm", "Line");
        EXPECT_EQ(node->GetKnotCount(), 3u);
        const std::vector<float> n = Array(node, CFxNodePathDeform::kNormalsToken);
        float expected = -1;
        for (uint32_t i = 0; i < 3; ++i) {
            // Each pass feeds the previous knot's result back in: -1 becomes about -0.9961, then
            // about -0.9981, and the third pass leaves it nearly unchanged. The values approach -1
            // without reaching it, so comparing with exactly -1 would fail.
            expected *= Fast(expected * expected);
            EXPECT_FLOAT_EQ(n[4 * i + 1], expected) << i;
            EXPECT_EQ(n[4 * i + 0], 0.0f);
            EXPECT_EQ(n[4 * i + 2], 0.0f);
        }
        EXPECT_FLOAT_EQ(n[1], -0.99611658f);
        EXPECT_GT(n[9], -1.0f);
        // The segments are 1 and 2 long and the first is counted twice, giving 4. This is where
        // the 0.25 checked below comes from, as the third curve component is the inverse length.
        EXPECT_FLOAT_EQ(node->GetTotalLength(), 1 + 1 + 2);
        // Entries beyond the knot count stay zero.
        for (size_t i = 12; i < 320; ++i) EXPECT_EQ(n[i], 0.0f) << i;
        node->Advance(3, 0);
        const std::vector<float> curve = Constant(node, CFxNodePathDeform::kCurveToken);
        EXPECT_EQ(curve[1], 3.0f);
        EXPECT_FLOAT_EQ(curve[2], 0.25f);
    }
    {
        // First segment along y: the reference (1, 0, 0); the bend to (1, 1, 0) turns the
        // normal to (1, -1, 0) / sqrt 2.
        CFxNodePathDeform* node = Node("Worm", "Up");
        const std::vector<float> n = Array(node, CFxNodePathDeform::kNormalsToken);
        EXPECT_FLOAT_EQ(n[0], Fast(1));
        EXPECT_EQ(n[1], 0.0f);
        // Normal 1 is normal 0 normalised again; half of it remains on each axis after the
        // bend.
        const float a = Fast(1) * Fast(Fast(1) * Fast(1)) * 0.5f;
        // Take the normal before the bend as (m, 0, 0). Removing its part along (1, 1, 0) / sqrt 2
        // leaves (m / 2, -m / 2, 0), and a is that m / 2. The squared length is then 2 * a * a,
        // which the fast root scales to nearly one, so h lands just near 0.707.
        const float h = a * Fast(2 * a * a);
        EXPECT_NEAR(n[8], h, 1e-6f);
        EXPECT_NEAR(n[9], -h, 1e-6f);
        EXPECT_NEAR(h, std::sqrt(0.5f), std::sqrt(0.5f) * 0.008f);
        EXPECT_FLOAT_EQ(node->GetTotalLength(), 2 + 2 + std::sqrt(2.0f));
    }
}

TEST_F(PathDeformTest, PathsWithoutLengthGiveFiniteConstants) {
    // The knot count and the inverse length are checked separately because they can disagree about
    // whether a path is usable. Point keeps its 3 knots, but its total length is 0 and its inverse
    // is expected as 0 rather than infinity.
    struct Case {
        const char* splines;
        const char16_t* message;  // null: none
        uint32_t knots;
        float inverseLength;
    } cases[] = {
        // The stand-in path: the origin to (0, 1, 0), its one segment counted twice.
        {"None", u"Path deform node has no splines!", 2, 0.5f},
        {"Worm", u"Path deform node has no splines!", 2, 0.5f},  // not a splines record
        {"Single", u"Path deform node spline has 1 knots; a straight path is used.", 2, 0.5f},
        {"Point", nullptr, 3, 0.0f},
        {"Repeat", nullptr, 4, 1 / 3.0f},  // 1 + 1 + 0 + 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.splines);
        // A new capture for each case keeps earlier messages out of the count, which must be zero
        // for the cases without a message.
        LogCapture log;
        CFxNodePathDeform* node = Node("Worm", c.splines);
        if (c.message)
            EXPECT_EQ(log.Last(), c.message);
        else
            EXPECT_EQ(log.Count(), 0u);
        EXPECT_EQ(node->GetKnotCount(), c.knots);
        node->Advance(1, 0);
        const std::vector<float> curve = Constant(node, CFxNodePathDeform::kCurveToken);
        EXPECT_FLOAT_EQ(curve[2], c.inverseLength);
        const std::vector<float> knots = Array(node, CFxNodePathDeform::kKnotsToken);
        const std::vector<float> normals = Array(node, CFxNodePathDeform::kNormalsToken);
        // Covers the whole arrays, including entries past the knot count, since the shader can
        // index any of them.
        for (size_t i = 0; i < 320; ++i) {
            ASSERT_TRUE(std::isfinite(knots[i])) << i;
            ASSERT_TRUE(std::isfinite(normals[i])) << i;
        }
        // Picks out the cases that fall back to the straight path. Its two knots fill the first
        // eight floats, with the fourth float of each being zero.
        if (c.knots == 2 && c.message) {
            EXPECT_EQ(std::vector<float>(knots.begin(), knots.begin() + 8),
                      (std::vector<float>{0, 0, 0, 0, 0, 1, 0, 0}));
            // Along y: the normal is the reference (1, 0, 0).
            EXPECT_FLOAT_EQ(normals[0], Fast(1));
        }
    }
    // A repeated knot keeps the normal through the zero-length segment.
    CFxNodePathDeform* node = Node("Worm", "Repeat");
    // Elements 5 and 9 are the y components at knots 1 and 2, the two copies of (1, 0, 0). The
    // first segment runs along x, so both should stay close to the reference (0, -1, 0).
    const std::vector<float> n = Array(node, CFxNodePathDeform::kNormalsToken);
    EXPECT_LT(n[9], -0.99f);
    EXPECT_LT(n[5], -0.99f);
}

TEST_F(PathDeformTest, TwoSplinesUseTheFirst) {
    LogCapture log;
    CFxNodePathDeform* node = Node("Worm", "Two");
    EXPECT_EQ(log.Last(), u"Path deform node created with 2 splines.  Only one will be used.");
    const std::vector<float> knots = Array(node, CFxNodePathDeform::kKnotsToken);
    EXPECT_EQ(knots[6], 1.0f);  // (0, 0, 1)
    // The length is what tells the splines apart, as knot 1 has z = 1 in both. The first gives 1 +
    // 1 = 2, while the second would give twice sqrt 3, about 3.46.
    EXPECT_FLOAT_EQ(node->GetTotalLength(), 2);
}

TEST_F(PathDeformTest, AdvanceSetsPositionRotationAndTimeWithPhase) {
    // Seeding must come before the node is created, because the phase is drawn during
    // construction.
    RandSeed(1234);
    // The shared generator's first draw after seeding, worked out by hand.
    const uint32_t state = 1234u * 214013u + 2531011u;
    // Bits 16 to 30 of the state are scaled to the range 0 to 1. For this seed they hold 4068, so
    // the phase is about 0.124.
    const float phase = float((state >> 16) & 32767) / 32767;
    CFxNodePathDeform* node = Node("Worm", "Line");
    EXPECT_FLOAT_EQ(node->GetPhase(), phase);

    // Positions are clamped to 0 to 1 when set: 1.7 is stored as 1 and -1 as 0, while both ends
    // and values between them are kept.
    struct Case {
        float set, stored;
    } positions[] = {{1.7f, 1}, {-1, 0}, {0.3f, 0.3f}, {1, 1}, {0, 0}};
    for (const Case& c : positions) {
        node->SetCurvePos(c.set);
        EXPECT_EQ(node->GetCurvePos(), c.stored) << c.set;
    }
    node->SetCurvePos(0.3f);
    node->SetRotate(0.5f, -2);
    // Constants change only on an advance.
    EXPECT_NE(Constant(node, CFxNodePathDeform::kRotationToken)[0], 0.5f);
    // The curve constant holds position, knot count, inverse length and time, in that order. The
    // time is the first argument plus the phase, here about 10.124, and the step of 0.02 does not
    // enter into it.
    node->Advance(10, 0.02f);
    const std::vector<float> curve = Constant(node, CFxNodePathDeform::kCurveToken);
    EXPECT_FLOAT_EQ(curve[0], 0.3f);
    EXPECT_EQ(curve[1], 3.0f);
    EXPECT_FLOAT_EQ(curve[2], 0.25f);
    EXPECT_FLOAT_EQ(curve[3], 10 + phase);
    EXPECT_EQ(Constant(node, CFxNodePathDeform::kRotationToken),
              (std::vector<float>{0.5f, -2, 0, 0}));
    // The scene's advance reaches it too.
    scene->GetRoot()->Advance(20, 0.1f);
    // The time is replaced and not added up: about 20.124 after the second advance, not 30.124.
    EXPECT_FLOAT_EQ(Constant(node, CFxNodePathDeform::kCurveToken)[3], 20 + phase);
}

TEST_F(PathDeformTest, TheModelHasEveryMeshAndHidesWithTheNode) {
    CFxNodePathDeform* node = Node("Worm2", "Line");
    auto* model = static_cast<Gl::CGlModel*>(node->GetModel());
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->GetPartCount(), 2u);
    // Each geometry: the cache's reference and the model's.
    float radius;
    for (uint32_t i = 0; i < 2; ++i) {
        // The call hands out a reference of its own, which is the third one counted here and is
        // given back by the Release below.
        Gr::IGeometry* g = resource->GetMeshGeometry(resource->GetImage().Mesh(i), &radius);
        EXPECT_EQ(g->GetRefCount(), 3u) << i;
        g->Release();
    }
    // Hiding the node has to reach both parts of the model, so each is checked.
    node->SetVisible(false);
    EXPECT_FALSE(node->IsVisible());
    EXPECT_FALSE(model->GetPartVisible(0));
    EXPECT_FALSE(model->GetPartVisible(1));
    node->SetVisible(true);
    EXPECT_TRUE(model->GetPartVisible(1));
    // PrepareForCamera does nothing and a render with the model in the area is harmless.
    CCamera* camera = QM_NEW(CCamera, *scene, "cam");
    scene->GetRoot()->AddChild(camera);
    // Moved back to z = 5 so that the triangles, which lie at z = 0, are in front of the camera.
    camera->SetPosition(0, 0, 5);
    camera->Render(scene);
}

}  // namespace
