// Cameras: the view and projection against the published formulas of Direct3D's
// right-handed look-at, perspective and off-centre orthographic matrices, the culling volume,
// rays and projection.
#include <gtest/gtest.h>

#include <cmath>

#include "gr/Camera.h"
#include "runtime/Heap.h"

namespace {

struct V3 {
    float x, y, z;
};
V3 Sub(V3 a, V3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
float Dot(V3 a, V3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
V3 Cross(V3 a, V3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
V3 Norm(V3 a) {
    float l = std::sqrt(Dot(a, a));
    return {a.x / l, a.y / l, a.z / l};
}

// D3DXMatrixLookAtRH: zaxis = normal(eye - at), xaxis = normal(cross(up, zaxis)),
// yaxis = cross(zaxis, xaxis); rows xaxis.x yaxis.x zaxis.x 0 ... -dot(axis, eye) 1.
void LookAtRH(V3 eye, V3 at, V3 up, float m[16]) {
    V3 z = Norm(Sub(eye, at)), x = Norm(Cross(up, z)), y = Cross(z, x);
    float rows[16] = {x.x, y.x, z.x, 0, x.y, y.y, z.y, 0, x.z, y.z, z.z, 0,
                      -Dot(x, eye), -Dot(y, eye), -Dot(z, eye), 1};
    std::copy(rows, rows + 16, m);
}

// Row vector times a row-major 4x4.
void Mul(const float v[4], const float m[16], float out[4]) {
    for (int c = 0; c < 4; ++c) {
        out[c] = 0;
        for (int r = 0; r < 4; ++r) out[c] += v[r] * m[r * 4 + c];
    }
}

class CameraTest : public ::testing::Test {
protected:
    void SetUp() override { camera = QM_NEW(Gr::CCamera, nullptr); }
    void TearDown() override { camera->Release(); }
    Gr::CCamera* camera = nullptr;
};

const float kEye[3] = {1, 2, 5}, kTarget[3] = {0, 0.5f, 0}, kUp[3] = {0, 1, 0};

TEST_F(CameraTest, PerspectiveProjectsAsTheRightHandedFormulas) {
    const float fov = 1.0f, aspect = 1.5f, zn = 0.5f, zf = 50.0f;
    camera->SetPerspective(kEye, kTarget, kUp, fov, aspect, zn, zf);
    float view[16];
    LookAtRH({1, 2, 5}, {0, 0.5f, 0}, {0, 1, 0}, view);
    // D3DXMatrixPerspectiveFovRH.
    float ys = 1.0f / std::tan(fov / 2), xs = ys / aspect;
    float proj[16] = {xs, 0, 0, 0, 0, ys, 0, 0, 0, 0, zf / (zn - zf), -1,
                      0, 0, zn * zf / (zn - zf), 0};
    for (V3 p : {V3{0, 0, 0}, V3{1, -1, 0.5f}, V3{-2, 3, -4}}) {
        float v[4] = {p.x, p.y, p.z, 1}, a[4], c[4];
        Mul(v, view, a);
        Mul(a, proj, c);
        float xy[2];
        float in[3] = {p.x, p.y, p.z};
        camera->Project(in, xy);
        EXPECT_NEAR(xy[0], c[0] / c[3], 1e-5f);
        EXPECT_NEAR(xy[1], c[1] / c[3], 1e-5f);
    }
    float v12[12];
    camera->GetViewMatrix3x4(v12);
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 4; ++r) EXPECT_NEAR(v12[c * 4 + r], view[r * 4 + c], 1e-6f);
    float eye[3];
    camera->GetPosition(eye);
    EXPECT_EQ(eye[0], 1);
    EXPECT_EQ(eye[2], 5);
    // Depth: the near plane maps to 0 and the far plane to 1.
    glm::vec4 nearPoint = camera->GetProjection() * glm::vec4(0, 0, -zn, 1);
    glm::vec4 farPoint = camera->GetProjection() * glm::vec4(0, 0, -zf, 1);
    EXPECT_NEAR(nearPoint.z / nearPoint.w, 0.0f, 1e-6f);
    EXPECT_NEAR(farPoint.z / farPoint.w, 1.0f, 1e-5f);
    EXPECT_FLOAT_EQ(camera->GetDepthExtent(), zf - zn);
}

TEST_F(CameraTest, OrthographicOffCentreMapsTheRectangle) {
    const float l = -3, b = -1, r = 5, t = 2, zn = 1, zf = 11;
    const float eye[3] = {0, 0, 0}, target[3] = {0, 0, -1};
    camera->SetOrthographic(eye, target, kUp, l, b, r, t, zn, zf);
    // D3DXMatrixOrthoOffCenterRH.
    float proj[16] = {2 / (r - l), 0, 0, 0, 0, 2 / (t - b), 0, 0, 0, 0, 1 / (zn - zf), 0,
                      (l + r) / (l - r), (t + b) / (b - t), zn / (zn - zf), 1};
    for (V3 p : {V3{l, b, -2}, V3{r, t, -9}, V3{1, 0.5f, -3}}) {
        float v[4] = {p.x, p.y, p.z, 1}, c[4];
        Mul(v, proj, c);  // the view is the identity here
        float xy[2], in[3] = {p.x, p.y, p.z};
        camera->Project(in, xy);
        EXPECT_NEAR(xy[0], c[0], 1e-5f);
        EXPECT_NEAR(xy[1], c[1], 1e-5f);
    }
    float corner[3] = {l, t, -5}, xy[2];
    camera->Project(corner, xy);
    EXPECT_NEAR(xy[0], -1, 1e-6f);
    EXPECT_NEAR(xy[1], 1, 1e-6f);
    glm::vec4 nearPoint = camera->GetProjection() * glm::vec4(0, 0, -zn, 1);
    EXPECT_NEAR(nearPoint.z, 0.0f, 1e-6f);
}

TEST_F(CameraTest, RayThroughTheCentreIsTheViewingDirection) {
    V3 dir = Norm(Sub({0, 0.5f, 0}, {1, 2, 5}));
    for (bool ortho : {false, true}) {
        if (ortho)
            camera->SetOrthographic(kEye, kTarget, kUp, -1, -1, 1, 1, 0.1f, 100);
        else
            camera->SetPerspective(kEye, kTarget, kUp, 0.8f, 1.3f, 0.1f, 100);
        float d[3];
        camera->GetRayDirection(0.5f, 0.5f, d);
        EXPECT_NEAR(d[0], dir.x, 1e-5f) << ortho;
        EXPECT_NEAR(d[1], dir.y, 1e-5f) << ortho;
        EXPECT_NEAR(d[2], dir.z, 1e-5f) << ortho;
    }
}

TEST_F(CameraTest, RayThroughAPointProjectsBackOntoIt) {
    camera->SetPerspective(kEye, kTarget, kUp, 0.8f, 1.3f, 0.1f, 100);
    struct Case {
        float x, y;
    } cases[] = {{0.75f, 0.25f}, {0, 1}, {0.1f, 0.6f}};
    for (const Case& c : cases) {
        float d[3];
        camera->GetRayDirection(c.x, c.y, d);
        EXPECT_NEAR(d[0] * d[0] + d[1] * d[1] + d[2] * d[2], 1.0f, 1e-5f);
        float p[3] = {kEye[0] + 7 * d[0], kEye[1] + 7 * d[1], kEye[2] + 7 * d[2]}, xy[2];
        camera->Project(p, xy);
        // y upward in both.
        EXPECT_NEAR(xy[0], 2 * c.x - 1, 1e-4f);
        EXPECT_NEAR(xy[1], 2 * c.y - 1, 1e-4f);
    }
}

TEST_F(CameraTest, SpheresOutsideTheVolumeAreCulled) {
    // At the origin looking down -z, 90 degrees each way: the sides are near x = +-|z|.
    const float eye[3] = {0, 0, 0}, target[3] = {0, 0, -1};
    const float zn = 1, zf = 100;
    camera->SetPerspective(eye, target, kUp, float(M_PI) / 2, 1, zn, zf);
    struct Case {
        glm::vec3 centre;
        float radius;
        bool visible;
    } cases[] = {
        {{0, 0, -10}, 1, true},      // straight ahead
        {{0, 0, 10}, 1, false},      // behind the camera
        {{0, 0, 0.5f}, 1, false},    // around the eye, short of the near plane
        {{0, 0, 0.5f}, 3, true},     // around the eye, reaching past the near plane
        {{0, 0, -150}, 1, false},    // beyond the far plane
        {{0, 0, -100.5f}, 1, true},  // straddling it
        {{-30, 0, -10}, 1, false},   // far to the left
        {{0, 30, -10}, 1, false},    // far above
        {{-10.5f, 0, -10}, 1, true}, // touching the left side
        {{12, 0, -10}, 1, false},    // right, beyond the radius
    };
    for (const Case& c : cases)
        EXPECT_EQ(camera->IsSphereVisible(c.centre, c.radius), c.visible)
            << c.centre.x << " " << c.centre.y << " " << c.centre.z;
    // The far plane faces away from the eye, its distance positive beyond it.
    glm::vec4 far = camera->GetCullPlane(4);
    EXPECT_NEAR(glm::dot(glm::vec3(far), glm::vec3(0, 0, -110)) + far.w, 10.0f, 1e-3f);
}

TEST_F(CameraTest, HoldsItsArea) {
    struct FakeArea : Gr::IArea {
        uint32_t count = 1;
        void Release() override { --count; }
        void AddRef() override { ++count; }
        uint32_t GetRefCount() override { return count; }
        void Update(uint32_t, uint32_t, uint32_t) override {}
        void AddModel(Gr::IModel*) override {}
        void RemoveModel(Gr::IModel*) override {}
    } a, b;
    camera->SetArea(&a);
    EXPECT_EQ(a.count, 2u);
    camera->SetArea(&a);
    EXPECT_EQ(a.count, 2u);
    camera->SetArea(&b);
    EXPECT_EQ(a.count, 1u);
    EXPECT_EQ(b.count, 2u);
    EXPECT_EQ(camera->GetArea(), &b);
    camera->SetArea(nullptr);
    EXPECT_EQ(b.count, 1u);
}

}  // namespace
