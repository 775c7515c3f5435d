/*
 * Builds the view and projection matrices and derives rays, projected points and the culling
 * volume from them. SetOrthographic and SetPerspective each replace the eye, both view matrices,
 * the projection and the depth extent together, then call UpdatePlanes, which reads the new
 * matrices and so must come last. IsSphereVisible works only from the planes and depth extent left
 * by that.
 */
#include "gr/Camera.h"

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "runtime/Heap.h"

namespace Gr {

CCamera::CCamera(IArea* area) : area_(area) {
    if (area_) area_->AddRef();
    UpdatePlanes();
}

CCamera::~CCamera() {
    if (area_) area_->Release();
}

void CCamera::Release() {
    if (refCount_-- == 1) HeapDelete(this);
}

// The new area is referenced before the old one is released, so setting the same area again cannot
// drop its count to zero in between.
void CCamera::SetArea(IArea* area) {
    if (area) area->AddRef();
    if (area_) area_->Release();
    area_ = area;
}

void CCamera::GetPosition(float* xyz) {
    xyz[0] = eye_.x;
    xyz[1] = eye_.y;
    xyz[2] = eye_.z;
}

// Takes x and y from 0 to 1 with y upward, so (0.5, 0.5) gives the viewing direction. In
// perspective, dividing by the projection's scales gives the view-space slope at unit depth.
void CCamera::GetRayDirection(float x, float y, float* xyz) {
    glm::vec3 d;
    // Direct3D's _34 is GLM's [2][3]: -1 for a perspective projection, 0 for an orthographic.
    if (projection_[2][3] == 0.0f) {
        // Every ray runs along the viewing direction: the view's negated third column.
        d = -glm::vec3(view_[0][2], view_[1][2], view_[2][2]);
    } else {
        float ex = (2.0f * x - 1.0f) / projection_[0][0];
        float ey = (2.0f * y - 1.0f) / projection_[1][1];
        // The inverse view's rows in Direct3D form are the camera's right, up and back axes.
        d = ex * glm::vec3(inverseView_[0]) + ey * glm::vec3(inverseView_[1]) -
            glm::vec3(inverseView_[2]);
        if (d.x != 0.0f || d.y != 0.0f || d.z != 0.0f) d = glm::normalize(d);
    }
    xyz[0] = d.x;
    xyz[1] = d.y;
    xyz[2] = d.z;
}

// The translation lands in elements 3, 7 and 11.
void CCamera::GetViewMatrix3x4(float* out12) {
    // The Direct3D view matrix's first three columns, each written as a row.
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 4; ++r) out12[c * 4 + r] = view_[r][c];
}

// Gives clip coordinates after the divide, -1 to 1 across the view, not the 0 to 1 that
// GetRayDirection takes. In perspective w is the depth before the eye, so points behind it come
// out mirrored.
void CCamera::Project(const float* xyz, float* xy) {
    glm::vec4 p = projection_ * (view_ * glm::vec4(xyz[0], xyz[1], xyz[2], 1.0f));
    xy[0] = p.x / p.w;
    xy[1] = p.y / p.w;
}

void CCamera::SetOrthographic(const float* eye, const float* target, const float* up,
                              float left, float bottom, float right, float top, float zNear,
                              float zFar) {
    eye_ = glm::vec3(eye[0], eye[1], eye[2]);
    view_ = glm::lookAtRH(eye_, glm::vec3(target[0], target[1], target[2]),
                          glm::vec3(up[0], up[1], up[2]));
    inverseView_ = glm::inverse(view_);
    // GLM wants left, right, bottom, top, while this method receives left, bottom, right, top.
    projection_ = glm::orthoRH_ZO(left, right, bottom, top, zNear, zFar);
    depthExtent_ = zFar - zNear;
    UpdatePlanes();
}

void CCamera::SetPerspective(const float* eye, const float* target, const float* up, float fovY,
                             float aspect, float zNear, float zFar) {
    eye_ = glm::vec3(eye[0], eye[1], eye[2]);
    view_ = glm::lookAtRH(eye_, glm::vec3(target[0], target[1], target[2]),
                          glm::vec3(up[0], up[1], up[2]));
    inverseView_ = glm::inverse(view_);
    projection_ = glm::perspectiveRH_ZO(fovY, aspect, zNear, zFar);
    depthExtent_ = zFar - zNear;
    UpdatePlanes();
}

void CCamera::UpdatePlanes() {
    // The centre of the near plane and the far corners, taken from clip space to the world.
    static const glm::vec3 kClip[5] = {
        {0, 0, 0}, {1, -1, 1}, {-1, -1, 1}, {-1, 1, 1}, {1, 1, 1}};
    // Corner triples for the right, bottom, left, top and far planes. Their winding sets which way
    // the normal points, so swapping two corners turns a plane inside out.
    static const int kTriples[5][3] = {{1, 4, 0}, {2, 1, 0}, {3, 2, 0}, {4, 3, 0}, {1, 2, 3}};
    glm::mat4 toWorld = inverseView_ * glm::inverse(projection_);
    glm::vec3 corner[5];
    for (int i = 0; i < 5; ++i) {
        glm::vec4 p = toWorld * glm::vec4(kClip[i], 1.0f);
        corner[i] = glm::vec3(p) / p.w;
    }
    for (int n = 0; n < 5; ++n) {
        const glm::vec3& ci = corner[kTriples[n][0]];
        const glm::vec3& cj = corner[kTriples[n][1]];
        const glm::vec3& ck = corner[kTriples[n][2]];
        glm::vec3 normal = glm::cross(ck - cj, ci - cj);
        float length = glm::length(normal);
        // A triangle without area keeps a zero normal; its distances are then 0 and it culls
        // nothing.
        if (length > 0.0f) normal /= length;
        planes_[n] = glm::vec4(normal, -glm::dot(normal, ci));
    }
}

// The far plane also serves as the near test: with a depth extent of 100 and a radius of 2, a
// centre at -103 is wholly before the near plane. An opposite side is tested only when the sphere
// is fully inside the first, so a doubtful sphere counts as visible.
bool CCamera::IsSphereVisible(const glm::vec3& c, float R) const {
    auto dist = [&](int i) { return glm::dot(glm::vec3(planes_[i]), c) + planes_[i].w; };
    float far = dist(4);
    if (far > R || far < -R - depthExtent_) return false;
    float d0 = dist(0), d1 = dist(1);
    if (d0 > R || (d0 < -R && dist(2) > R)) return false;
    if (d1 > R || (d1 < -R && dist(3) > R)) return false;
    return true;
}

}  // namespace Gr
