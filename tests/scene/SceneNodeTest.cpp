// Scene nodes: curve evaluation, transforms from records, advancing hierarchies, visibility,
// cameras, and rendering a scene's area through a camera on the headless device.
#include "scene/SceneNode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "SceneBuilder.h"
#include "SceneTestUtil.h"
#include "demo/Demo.h"
#include "gl/GlTestUtil.h"
#include "gr/Gr.h"
#include "gr/GrMath.h"
#include "gr/Model.h"
#include "image/GrImage.h"
#include "runtime/Heap.h"
#include "scene/SceneMath.h"

using namespace NScene;

namespace {

SceneNode NodeAt(const SceneBuilder& b, size_t at) {
    return {{b.bytes.data() + at}};
}

void ExpectTransform(const float* actual, const std::vector<float>& expected, const char* what) {
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(actual[i], expected[i], 1e-5f) << what << " [" << i << "]";
}

TEST(SceneCurves, KeysHoldAtTheEndsAndInterpolateBetween) {
    SceneBuilder b;
    size_t ramp = b.Curve({0, 1, 2}, {0, 10, 20});
    size_t equal = b.Curve({0, 0}, {1, 3});
    size_t single = b.Curve({4}, {7});
    size_t vector = b.Curve({0, 2}, {0, 0, 0, 0, 2, 4, 6, 8});
    struct Case {
        size_t curve;
        float t;
        float value;
    } cases[] = {
        {ramp, -1, 0},  {ramp, 0.5f, 5}, {ramp, 1, 10},    {ramp, 2, 20},  {ramp, 7, 20},
        {ramp, 1.5f, 15}, {equal, 0, 1}, {equal, 0.001f, 3}, {equal, 9, 3}, {single, -5, 7},
        {single, 4, 7}, {single, 100, 7},
    };
    for (const Case& c : cases) {
        float v = -99;
        EvaluateCurve(SceneCurve{{b.bytes.data() + c.curve}}, c.t, 1, &v);
        EXPECT_FLOAT_EQ(v, c.value) << "t = " << c.t;
    }
    // Four components, component by component (no normalisation).
    float q[4];
    EvaluateCurve(SceneCurve{{b.bytes.data() + vector}}, 0.5f, 4, q);
    EXPECT_FLOAT_EQ(q[0], 0.5f);
    EXPECT_FLOAT_EQ(q[3], 2.0f);
    // No keys: the value is left alone.
    float keep = 42;
    EvaluateCurve(SceneCurve{}, 1, 1, &keep);
    EXPECT_EQ(keep, 42.0f);
}

TEST(SceneCurves, RecordTransformsRotateThenScaleTheAxes) {
    SceneBuilder b;
    const float h = std::sqrt(0.5f);
    // 90 degrees about Z (unnormalised, to show the normalisation), scale 2, at (1, 2, 3).
    size_t node = b.Node(7, "n", b.Curve({0}, {1, 2, 3}), b.Curve({0}, {0, 0, 2 * h, 2 * h}),
                         b.Curve({0}, {2}));
    float m[12];
    RecordLocalTransform(NodeAt(b, node), 0, m);
    ExpectTransform(m, {0, -2, 0, 1, 2, 0, 0, 2, 0, 0, 2, 3}, "rotated and scaled");
    size_t bare = b.Node(7, "bare");
    RecordLocalTransform(NodeAt(b, bare), 5, m);
    EXPECT_TRUE(Gr::IsIdentity3x4(m));
    float p[3], r[4];
    RecordPosition(NodeAt(b, node), 0, p);
    RecordRotation(NodeAt(b, bare), 0, r);
    EXPECT_EQ(p[2], 3.0f);
    EXPECT_EQ(r[3], 1.0f);
    EXPECT_EQ(RecordScale(NodeAt(b, bare), 0), 1.0f);

    // A zero quaternion is no rotation rather than a transform of NaNs.
    const float zero[4] = {0, 0, 0, 0}, at[3] = {0, 0, 0};
    TransformFromQuaternion(zero, at, m);
    EXPECT_TRUE(Gr::IsIdentity3x4(m));

    // Device matrices are the transpose.
    const float t[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    float d[16], back[12];
    TransformToDevice(t, d);
    EXPECT_EQ(d[1], 5.0f);
    EXPECT_EQ(d[12], 4.0f);
    EXPECT_EQ(d[15], 1.0f);
    EXPECT_EQ(d[3], 0.0f);
    TransformFromDevice(d, back);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(back[i], t[i]);
}

TEST(SceneMath, FastNormalisationIsSlightlyShortAndKeepsZero) {
    EXPECT_FLOAT_EQ(FastReciprocalSqrt(1.0f), 0.99611658f);
    // The low 16 mantissa bits do not count: every exponent gets the same relative error.
    for (float x : {4.0f, 0.25f, 1e6f, 3.0f, 7.5e-4f}) {
        float xPrime;
        uint32_t bits;
        std::memcpy(&bits, &x, 4);
        bits |= 0xFFFF;
        std::memcpy(&xPrime, &bits, 4);
        EXPECT_FLOAT_EQ(FastReciprocalSqrt(x), float(1.0 / std::sqrt(double(xPrime)))) << x;
        EXPECT_LE(FastReciprocalSqrt(x), 1 / std::sqrt(x));
        EXPECT_GE(FastReciprocalSqrt(x), 0.996f / std::sqrt(x));
    }
    const float zero = FastReciprocalSqrt(0.0f);
    EXPECT_TRUE(std::isfinite(zero));
    EXPECT_NEAR(zero, 1.3e19f, 0.1e19f);
    float v[3] = {0, 0, 0};
    FastNormalize(v);
    EXPECT_EQ(v[0], 0.0f);
    float w[3] = {0, 3, 4};
    FastNormalize(w);
    EXPECT_NEAR(w[2], 0.8f, 0.8f * 0.004f);
    EXPECT_LT(w[2], 0.8f);

    // Catmull-Rom passes through p1 at 0 and p2 at 1 with the neighbours' slopes.
    const float p0 = 0, p1 = 1, p2 = 3, p3 = 4;
    float value, slope;
    CatmullRom(&p0, &p1, &p2, &p3, 0, 1, &value, &slope);
    EXPECT_FLOAT_EQ(value, 1);
    EXPECT_FLOAT_EQ(slope, 1.5f);
    CatmullRom(&p0, &p1, &p2, &p3, 1, 1, &value, &slope);
    EXPECT_FLOAT_EQ(value, 3);
    EXPECT_FLOAT_EQ(slope, 1.5f);
}

// A node that records what reaches it.
class ProbeNode : public CNode {
public:
    ProbeNode(const char* name, std::vector<std::string>* log) : CNode(name), log_(log) {}
    void Advance(float time, float elapsed) override {
        log_->push_back(std::string("advance ") + GetName());
        CNode::Advance(time, elapsed);
    }
    void PrepareForCamera(Gr::ICamera* camera) override {
        log_->push_back(std::string("prepare ") + GetName());
        CNode::PrepareForCamera(camera);
    }

private:
    std::vector<std::string>* log_;
};


// A geometry node drawing a flat square of one colour, half-size s, in its own plane z = 0.
class SquareNode : public CGeometryNode {
public:
    SquareNode(CScene& scene, const char* name, float s, uint32_t argb)
        : CGeometryNode(scene, name) {
        Gr::IDevice* device = GetDevice();
        static const Gr::VertexElement format[] = {{Gr::VERTEX_FLOAT3, Gr::USAGE_POSITION},
                                                   {Gr::VERTEX_COLOR, Gr::USAGE_COLOR},
                                                   {Gr::VERTEX_END, 0}};
        struct V {
            float x, y, z;
            uint32_t c;
        } v[4] = {{-s, -s, 0, argb}, {s, -s, 0, argb}, {-s, s, 0, argb}, {s, s, 0, argb}};
        const uint16_t ix[6] = {0, 1, 2, 2, 1, 3};
        Gr::IGeometry* g = device->CreateGeometry(format, 0, Gr::GEOMETRY_NONE);
        std::memcpy(g->LockVertices(4), v, sizeof v);
        g->UnlockVertices();
        std::memcpy(g->LockIndices(6), ix, sizeof ix);
        g->UnlockIndices();
        Gr::IMaterial* m = device->CreateMaterial(sizeof kSolidColorEffect, kSolidColorEffect);
        model_ = device->CreateModel(1, &g, &m, nullptr, 0);
        model_->SetBoundingRadius(s * 1.5f);
        g->Release();
        m->Release();
    }
    void OnTransformChanged() override { model_->SetTransform(transform_); }
    bool InArea() const { return static_cast<Gr::CIGrModel*>(model_)->IsInArea(); }

protected:
    ~SquareNode() override {
        model_->RemoveFromArea();
        model_->Release();
    }

private:
    std::span<Gr::IModel* const> GetModels() const override { return OneModel(model_); }

    Gr::IModel* model_;
};

class SceneNodeTest : public SceneDeviceTest {
protected:
    SceneNodeTest() : SceneDeviceTest(W, H) {}
    void SetUp() override {
        SceneDeviceTest::SetUp();
        scene = QM_NEW(CScene, device);
    }
    void TearDown() override {
        if (scene) scene->Release();
        SceneDeviceTest::TearDown();
    }
    GrImagePtr Render(CCamera* camera) {
        device->Clear(Gr::CLEAR_COLOR | Gr::CLEAR_DEPTH, 0xFF000000);
        camera->Render(scene);
        return GrImagePtr(device->Screenshot());
    }
    static constexpr uint32_t W = 64, H = 48;
    CScene* scene = nullptr;
};

TEST_F(SceneNodeTest, BoundNodesFollowTheirRecordsWithinTheirParent) {
    SceneBuilder b;
    const float h = std::sqrt(0.5f);
    size_t bare = b.Node(7, "bare");
    // 90 degrees about Z at (10, 0, 0); a child 1 along its parent's X.
    size_t turned = b.Node(7, "turned", b.Curve({0}, {10, 0, 0}), b.Curve({0}, {0, 0, h, h}));
    size_t offset = b.Node(7, "offset", b.Curve({0, 2}, {1, 0, 0, 3, 0, 0}));

    CNode* parent = QM_NEW(CNode, "parent");
    CNode* child = QM_NEW(CNode, "child");
    scene->GetRoot()->AddChild(parent);
    parent->AddChild(child);

    // Without curves a bound node takes exactly its parent's transform, whatever was set.
    child->SetPosition(5, 5, 5);
    child->BindAnimation(NodeAt(b, bare));
    const float placed[12] = {0, 1, 0, 7, -1, 0, 0, 8, 0, 0, 1, 9};
    parent->SetTransform(placed);
    scene->GetRoot()->Advance(0, 0);
    ExpectTransform(child->GetTransform(), {0, 1, 0, 7, -1, 0, 0, 8, 0, 0, 1, 9}, "bare child");

    // An unbound parent keeps its script-set transform; the child moves in its frame.
    child->BindAnimation(NodeAt(b, offset));
    scene->GetRoot()->Advance(1, 0);  // local (2, 0, 0)
    ExpectTransform(child->GetTransform(), {0, 1, 0, 7, -1, 0, 0, 6, 0, 0, 1, 9}, "offset child");

    // A bound parent is placed first, then its child in the new frame, in one advance.
    parent->BindAnimation(NodeAt(b, turned));
    scene->GetRoot()->Advance(2, 0);  // child local (3, 0, 0)
    ExpectTransform(parent->GetTransform(), {0, -1, 0, 10, 1, 0, 0, 0, 0, 0, 1, 0}, "parent");
    ExpectTransform(child->GetTransform(), {0, -1, 0, 10, 1, 0, 0, 3, 0, 0, 1, 0}, "child");

    // Without a parent the local transform is the transform.
    CNode* lone = QM_NEW(CNode, "lone");
    lone->AddRef();
    lone->BindAnimation(NodeAt(b, turned));
    lone->Advance(0, 0);
    ExpectTransform(lone->GetTransform(), {0, -1, 0, 10, 1, 0, 0, 0, 0, 0, 1, 0}, "lone");
    CNode* copy = lone->CopyAsPlainNode("copy");
    copy->AddRef();
    ExpectTransform(copy->GetTransform(), {0, -1, 0, 10, 1, 0, 0, 0, 0, 0, 1, 0}, "copy");
    EXPECT_STREQ(copy->GetName(), "copy");
    EXPECT_FALSE(copy->GetRecord());
    copy->Release();
    lone->Release();
}

TEST_F(SceneNodeTest, HiddenNodesAreNotPreparedButStillAdvance) {
    std::vector<std::string> log;
    CNode* a = QM_NEW(ProbeNode, "a", &log);
    CNode* b = QM_NEW(ProbeNode, "b", &log);
    CNode* c = QM_NEW(ProbeNode, "c", &log);
    scene->GetRoot()->AddChild(a);
    a->AddChild(b);
    scene->GetRoot()->AddChild(c);
    a->SetVisible(false);
    scene->GetRoot()->Advance(0, 0);
    EXPECT_EQ(log, (std::vector<std::string>{"advance a", "advance b", "advance c"}));
    log.clear();
    CCamera* camera = QM_NEW(CCamera, *scene, "cam");
    scene->GetRoot()->AddChild(camera);
    camera->Render(scene);
    EXPECT_EQ(log, (std::vector<std::string>{"prepare c"}));
    // Moving a node to another parent keeps it alive and in one place only.
    c->AddChild(b);
    EXPECT_EQ(a->GetChildCount(), 0u);
    EXPECT_EQ(b->GetParent(), c);
    EXPECT_EQ(b->RefCount(), 1u);
}

TEST_F(SceneNodeTest, GeometryJoinsTheAreaWhenItsSubtreeJoinsTheRoot) {
    auto* square = QM_NEW(SquareNode, *scene, "sq", 1, 0xFFFF0000);
    CNode* group = QM_NEW(CNode, "group");
    group->AddChild(square);
    EXPECT_FALSE(square->InArea());  // not under a root yet
    scene->GetRoot()->AddChild(group);
    EXPECT_TRUE(square->InArea());
    square->AddRef();  // removing the group ends it and its children but this one
    scene->GetRoot()->RemoveChild(group);
    EXPECT_FALSE(square->InArea());
    EXPECT_EQ(square->GetParent(), nullptr);  // its group is gone
    square->Release();
}

TEST_F(SceneNodeTest, NodesTakeTheDeviceTheirSceneWasBuiltFor) {
    EXPECT_EQ(scene->GetDevice(), device);
    CCamera* seeing = QM_NEW(CCamera, *scene, "seeing");
    scene->GetRoot()->AddChild(seeing);
    EXPECT_NE(seeing->GetDeviceCamera(), nullptr);
    // A scene built for no device has no area and gives its nodes no device objects, though
    // the current demo has a device.
    CScene* bare = QM_NEW(CScene, nullptr);
    EXPECT_EQ(bare->GetArea(), nullptr);
    CCamera* blind = QM_NEW(CCamera, *bare, "blind");
    bare->GetRoot()->AddChild(blind);
    EXPECT_EQ(blind->GetDeviceCamera(), nullptr);
    blind->Render(bare);
    bare->Release();
}

TEST_F(SceneNodeTest, AnUnboundCameraLooksDownNegativeZFromTheOrigin) {
    CCamera* camera = QM_NEW(CCamera, *scene, "cam");
    scene->GetRoot()->AddChild(camera);
    EXPECT_FLOAT_EQ(camera->GetFieldOfView(), 1.30899692f);
    EXPECT_EQ(camera->GetNearFar()[0], 0.1f);
    EXPECT_EQ(camera->GetNearFar()[1], 10000.0f);
    EXPECT_FALSE(camera->IsDirty());
    // A point on the viewing axis projects to the centre; one at the edge of the vertical
    // field of view to the top.
    float xy[2];
    const float ahead[3] = {0, 0, -5};
    camera->GetDeviceCamera()->Project(ahead, xy);
    EXPECT_NEAR(xy[0], 0, 1e-6f);
    EXPECT_NEAR(xy[1], 0, 1e-6f);
    const float top[3] = {0, 5 * std::tan(1.30899692f / 2), -5};
    camera->GetDeviceCamera()->Project(top, xy);
    EXPECT_NEAR(xy[1], 1, 1e-5f);

    // Squares in front of it are drawn where the projection puts them; one behind is not.
    auto* red = QM_NEW(SquareNode, *scene, "red", 1, 0xFFFF0000);
    auto* blue = QM_NEW(SquareNode, *scene, "blue", 1, 0xFF0000FF);
    scene->GetRoot()->AddChild(red);
    scene->GetRoot()->AddChild(blue);
    red->SetPosition(0, 0, -4);
    blue->SetPosition(0, 0, 4);
    auto shot = Render(camera);
    EXPECT_EQ(Pixel(shot.get(), W / 2, H / 2) & 0xFFFFFF, 0xFF0000u);
    // The square's half-size 1 at distance 4 reaches y = 1 / (4 tan(37.5 degrees)) of the
    // half height.
    const float edge = 1 / (4 * std::tan(1.30899692f / 2));
    const uint32_t inside = uint32_t(H / 2 - edge * H / 2 + 2), outside = uint32_t(H / 2 - edge * H / 2 - 2);
    EXPECT_EQ(Pixel(shot.get(), W / 2, inside) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(Pixel(shot.get(), W / 2, outside) & 0xFFFFFF, 0u);

    // Moved away, it shrinks towards the centre.
    red->SetPosition(0, 0, -40);
    shot = Render(camera);
    EXPECT_EQ(Pixel(shot.get(), W / 2, inside) & 0xFFFFFF, 0u);
    EXPECT_EQ(Pixel(shot.get(), W / 2, H / 2) & 0xFFFFFF, 0xFF0000u);
}

TEST_F(SceneNodeTest, CamerasFollowRecordsAndReflect) {
    SceneBuilder b;
    const float h = std::sqrt(0.5f);
    // At (0, 0, 5), turned 90 degrees about Y: its Z axis is world X, so it looks along -X.
    size_t record = b.Node(0, "Camera01", b.Curve({0}, {0, 0, 5}), b.Curve({0}, {0, h, 0, h}));
    b.Camera(record, 2, 300, b.Curve({0, 1}, {0.5f, 1.5f}));
    size_t plain = b.Node(7, "Dummy", b.Curve({0}, {1, 1, 1}));

    CCamera* camera = QM_NEW(CCamera, *scene, "cam");
    scene->GetRoot()->AddChild(camera);
    camera->BindAnimation(NodeAt(b, record));
    scene->GetRoot()->Advance(0.5f, 0.5f);
    EXPECT_FLOAT_EQ(camera->GetFieldOfView(), 1.0f);
    EXPECT_EQ(camera->GetNearFar()[0], 2.0f);
    EXPECT_EQ(camera->GetNearFar()[1], 300.0f);
    EXPECT_TRUE(camera->IsDirty());
    const float* target = camera->GetTarget();
    EXPECT_NEAR(target[0], -1, 1e-6f);
    EXPECT_NEAR(target[2], 5, 1e-6f);
    // The view looks along -X from (0, 0, 5).
    auto shot = Render(camera);
    EXPECT_FALSE(camera->IsDirty());
    float xy[2];
    const float ahead[3] = {-7, 0, 5};
    camera->GetDeviceCamera()->Project(ahead, xy);
    EXPECT_NEAR(xy[0], 0, 1e-5f);
    EXPECT_NEAR(xy[1], 0, 1e-5f);

    // A bound record of another type: planes and field of view stay, the target follows.
    camera->BindAnimation(NodeAt(b, plain));
    scene->GetRoot()->Advance(0, 0);
    EXPECT_FLOAT_EQ(camera->GetFieldOfView(), 1.0f);
    EXPECT_NEAR(camera->GetTarget()[2], 0, 1e-6f);  // (1, 1, 1) minus Z (0, 0, 1)

    // Set from a record: straight from the record, parent or not.
    CCamera* other = QM_NEW(CCamera, *scene, "other");
    scene->GetRoot()->AddChild(other);
    other->SetFromRecord(NodeAt(b, record), 1);
    EXPECT_FLOAT_EQ(other->GetFieldOfView(), 1.5f);
    EXPECT_NEAR(other->GetTransform()[11], 5, 1e-6f);

    // Reflection: at (1, 2, 3) looking along -Z becomes (1, 2, -3) looking along +Z.
    CCamera* mirror = QM_NEW(CCamera, *scene, "mirror");
    scene->GetRoot()->AddChild(mirror);
    mirror->SetPosition(1, 2, 3);
    Render(mirror);
    mirror->ReflectZ();
    EXPECT_TRUE(mirror->IsDirty());
    ExpectTransform(mirror->GetTransform(), {1, 0, 0, 1, 0, 1, 0, 2, 0, 0, -1, -3}, "reflected");
    Render(mirror);
    const float behind[3] = {1, 2, 10};
    mirror->GetDeviceCamera()->Project(behind, xy);
    EXPECT_NEAR(xy[0], 0, 1e-5f);
    EXPECT_NEAR(xy[1], 0, 1e-5f);

    // lookAt goes straight to the device camera.
    const float eye[3] = {0, 0, 0}, at[3] = {0, 10, 0}, up[3] = {0, 0, 1};
    mirror->LookAt(eye, at, up);
    const float above[3] = {0, 3, 0};
    mirror->GetDeviceCamera()->Project(above, xy);
    EXPECT_NEAR(xy[0], 0, 1e-5f);
    EXPECT_NEAR(xy[1], 0, 1e-5f);
    EXPECT_FALSE(mirror->IsDirty());
}

}  // namespace
