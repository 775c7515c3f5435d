// Model nodes on the headless device: the device model built from a model record, drawing
// through a scene camera, visibility, and spherical-harmonic lighting turned with the model.
#include "scene/ModelNode.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>

#include "SceneBuilder.h"
#include "SceneTestUtil.h"
#include "TestUtil.h"
#include "demo/Demo.h"
#include "demo/SharedTexture.h"
#include "gl/GlMaterial.h"
#include "gl/GlModel.h"
#include "gl/GlTestUtil.h"
#include "gr/ShMath.h"
#include "image/GrImage.h"
#include "runtime/Heap.h"
#include "runtime/Text.h"
#include "scene/SceneMath.h"
#include "scene/SceneResource.h"

namespace fs = std::filesystem;
using namespace NScene;

namespace {

constexpr uint32_t W = 64, H = 48;

// The seven transfer constants start at 9 and are all used, so none is compiled away.
const char kLitEffect[] =
    "shared float4x4 WorldViewProjection;texture2D base;"
    "float4 prt=9;float4 prtb=9;float4 prtc=9;float4 prtd=9;float4 prte=9;float4 prtf=9;"
    "float4 prtg=9;"
    "sampler2D s=sampler_state{Texture=<base>;MagFilter=Point;MinFilter=Point;};"
    "struct VsOut{float4 position:POSITION;float2 t:TEXCOORD0;};"
    "VsOut vs(float4 position:POSITION,float2 t:TEXCOORD0){VsOut o;"
    "o.position=mul(position, WorldViewProjection);o.t=t;return o;}"
    "float4 ps(float2 t:TEXCOORD0):COLOR{return tex2D(s,t)+0.00001*(prt+prtb+prtc+prtd+prte"
    "+prtf+prtg);}"
    "technique regular{pass p0{CullMode=None;VertexShader=compile vs_2_0 vs();"
    "PixelShader=compile ps_2_0 ps();}}";

// Deterministic, varied values.
std::vector<float> Series(size_t n, float seed) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = std::sin(seed + 1.7f * float(i)) * 0.5f;
    return v;
}

class ModelNodeTest : public SceneDeviceTest {
protected:
    void SetUp() override {
        SceneDeviceTest::SetUp();
        Write("lit.fx", std::string(kLitEffect));
        Write("green.tga", Tga(0, 255, 0));

        size_t texture = b.Texture("green.tga");
        size_t material = b.Material("Lit", "lit.fx", {0});
        // A square of half-size 1 with texture coordinates, and a triangle reaching 3 out.
        const float quad[] = {-1, -1, 0, 0, 1, 1, -1, 0, 1, 1, 1, 1, 0, 1, 0, -1, 1, 0, 0, 0};
        std::vector<uint8_t> quadBytes(sizeof quad);
        std::memcpy(quadBytes.data(), quad, sizeof quad);
        size_t square = b.Mesh(0x0101, 4, quadBytes, {0, 1, 2, 0, 2, 3}, 0);
        const float tri[] = {0, 0, 0, 0, 0, 3, 0, 0, 1, 0, 0, 1, 0, 0, 1};
        std::vector<uint8_t> triBytes(sizeof tri);
        std::memcpy(triBytes.data(), tri, sizeof tri);
        size_t triangle = b.Mesh(0x0101, 3, triBytes, {0, 1, 2}, 0);

        size_t plain = b.Node(2, "Plain");
        b.Model(plain, {0, 1});
        size_t lit3 = b.Node(2, "Lit3");
        transfer3 = Series(3 * 9 * 3, 0.3f);  // order 3, two extra terms
        b.Model(lit3, {0}, b.Sh(3, 2, transfer3));
        size_t broken = b.Node(2, "Broken");
        b.Model(broken, {0}, b.Sh(2, 9, Series(3 * 4 * 10, 0)));  // more terms than fit
        size_t root = b.Node(7, "root");
        b.Children(root, {plain, lit3, broken});
        b.Finish({square, triangle}, {texture}, {material}, root);
        Write("s.ds2", b.bytes);
        resource = dynamic_cast<CSceneResource*>(CreateResource(u"scene", u"s.ds2"));
        ASSERT_NE(resource, nullptr);
        scene = QM_NEW(CScene, device);
    }
    void TearDown() override {
        if (scene) scene->Release();
        if (resource) resource->Release();
        SceneDeviceTest::TearDown();
    }
    CModelNode* Model(const char* recordName) {
        auto* node = QM_NEW(CModelNode, *scene);
        node->SetName(recordName);
        EXPECT_TRUE(node->Build(resource, resource->FindNode(recordName)));
        scene->GetRoot()->AddChild(node);
        return node;
    }
    // The seven constants of a material, 28 floats.
    std::vector<float> Constants(Gr::IMaterial* m) {
        std::vector<float> out(28);
        for (int i = 0; i < 7; ++i)
            EXPECT_TRUE(static_cast<Gl::CGlMaterial*>(m)->GetConstant(kShTermTokens[i], &out[4 * i]));
        return out;
    }

    SceneBuilder b;
    std::vector<float> transfer3;
    CSceneResource* resource = nullptr;
    CScene* scene = nullptr;
};

TEST_F(ModelNodeTest, BuildsOneModelFromTheMeshesAndDrawsIt) {
    CModelNode* node = Model("Plain");
    auto* model = static_cast<Gl::CGlModel*>(node->GetModel());
    ASSERT_TRUE(model);
    EXPECT_EQ(model->GetPartCount(), 2u);
    // Two nodes listing the same mesh share its geometry: the cache, two models and this call.
    Model("Lit3");
    float radius = 0;
    Gr::IGeometry* square = resource->GetMeshGeometry(resource->GetImage().Mesh(0), &radius);
    EXPECT_EQ(square->GetRefCount(), 4u);
    square->Release();

    CCamera* camera = QM_NEW(CCamera, *scene, "cam");
    scene->GetRoot()->AddChild(camera);
    camera->SetPosition(0, 0, 4);
    node->SetPosition(-1.5f, 0, 0);
    scene->GetRoot()->GetChild(1)->SetVisible(false);  // Lit3
    device->Clear(Gr::CLEAR_COLOR | Gr::CLEAR_DEPTH, 0xFF000000);
    camera->Render(scene);
    GrImagePtr shot(device->Screenshot());
    // The square's centre (-1.5, 0, 0) seen from (0, 0, 4) with 75 degrees vertically.
    const float f = 1 / std::tan(1.30899692f / 2), aspect = float(W) / H;
    const float x = -1.5f / 4 * f / aspect;
    const uint32_t column = uint32_t((x + 1) / 2 * W), row = H / 2;
    EXPECT_EQ(Pixel(shot.get(), column, row) & 0xFFFFFF, 0x00FF00u);
    // Below the centre only the hidden Lit3 (at the origin) would be.
    EXPECT_EQ(Pixel(shot.get(), W / 2, row + 4) & 0xFFFFFF, 0u);
    node->SetVisible(false);
    EXPECT_FALSE(model->GetPartVisible(0));
    EXPECT_FALSE(model->GetPartVisible(1));
}

TEST_F(ModelNodeTest, LightingNeedsTheModelsOrderAndUsesItsFirstCoefficients) {
    LogCapture log;
    CModelNode* none = Model("Plain");
    CModelNode* node = Model("Lit3");
    EXPECT_EQ(node->GetShOrder(), 3u);
    std::vector<float> r = Series(16, 1), g = Series(16, 2), bl = Series(16, 3);

    none->ApplyLighting(4, r.data(), g.data(), bl.data());
    EXPECT_EQ(Constants(none->GetMaterial()), std::vector<float>(28, 9.0f));
    EXPECT_EQ(log.Count(), 0u);

    node->ApplyLighting(2, r.data(), g.data(), bl.data());
    EXPECT_EQ(log.Last(), u"Model 'Lit3' requires at least SH order 3, only 2 given.\n");
    EXPECT_EQ(Constants(node->GetMaterial()), std::vector<float>(28, 9.0f));

    // Order 4 given: its first nine coefficients per channel meet the order-3 transfer.
    node->ApplyLighting(4, r.data(), g.data(), bl.data());
    const float* light[3] = {r.data(), g.data(), bl.data()};
    auto dot = [&](int group, int channel) {
        const float* t = transfer3.data() + (3 * group + channel) * 9;
        return std::inner_product(t, t + 9, light[channel], 0.0f);
    };
    std::vector<float> expected(28, 0.0f);
    for (int c = 0; c < 3; ++c) expected[c] = dot(0, c);
    // Terms 1 and 2 (k = 2): red 1, red 2, green 1, green 2, blue 1, blue 2, then zeros.
    for (int c = 0; c < 3; ++c)
        for (int j = 1; j <= 2; ++j) expected[4 + c * 2 + (j - 1)] = dot(j, c);
    std::vector<float> actual = Constants(node->GetMaterial());
    for (int i = 0; i < 28; ++i) EXPECT_NEAR(actual[i], expected[i], 1e-5f) << i;

    // A record with more terms than the constants hold cannot light its model.
    CModelNode* broken = Model("Broken");
    EXPECT_EQ(broken->GetShOrder(), 0u);
    EXPECT_NE(ToUtf8(log.Last().c_str()).find("Model 'Broken' has spherical-harmonic data"),
              std::string::npos);
}

TEST_F(ModelNodeTest, LightingTurnsWithTheModel) {
    CModelNode* node = Model("Lit3");
    CCamera* camera = QM_NEW(CCamera, *scene, "cam");
    scene->GetRoot()->AddChild(camera);
    std::vector<float> r = Series(9, 1), g = Series(9, 2), bl = Series(9, 3);
    node->ApplyLighting(3, r.data(), g.data(), bl.data());
    const std::vector<float> atRest = Constants(node->GetMaterial());

    // Turned 90 degrees about Z: the constants change when a render reaches the node.
    const float h = std::sqrt(0.5f), q[4] = {0, 0, h, h}, at[3] = {0, 0, 0};
    float turned[12];
    TransformFromQuaternion(q, at, turned);
    node->SetTransform(turned);
    EXPECT_EQ(Constants(node->GetMaterial()), atRest);
    camera->Render(scene);
    const std::vector<float> whileTurned = Constants(node->GetMaterial());
    EXPECT_NE(whileTurned, atRest);

    // Lighting turned the same way as the model gives the constants at rest: the model sees
    // the same light in its own frame.
    float device[16];
    TransformToDevice(turned, device);
    std::vector<float> r2(9), g2(9), b2(9);
    ShRotate(3, r2.data(), device, r.data());
    ShRotate(3, g2.data(), device, g.data());
    ShRotate(3, b2.data(), device, bl.data());
    node->ApplyLighting(3, r2.data(), g2.data(), b2.data());
    std::vector<float> same = Constants(node->GetMaterial());
    for (int i = 0; i < 28; ++i) EXPECT_NEAR(same[i], atRest[i], 1e-4f) << i;

    // Back at rest (the identity path uses the lighting as given), and scaled by 2, which
    // the row normalisation turns back into no rotation.
    node->ApplyLighting(3, r.data(), g.data(), bl.data());
    float rest[12];
    TransformIdentity(rest);
    node->SetTransform(turned);
    camera->Render(scene);
    node->SetTransform(rest);
    camera->Render(scene);
    EXPECT_EQ(Constants(node->GetMaterial()), atRest);
    float scaled[12] = {2, 0, 0, 5, 0, 2, 0, 6, 0, 0, 2, 7};
    node->SetTransform(scaled);
    camera->Render(scene);
    std::vector<float> big = Constants(node->GetMaterial());
    for (int i = 0; i < 28; ++i) EXPECT_NEAR(big[i], atRest[i], 1e-5f) << i;
}

}  // namespace
