// A camera: a right-handed view with a perspective or off-centre orthographic projection
// (depth 0..1), the culling volume they make, and the area it shows.
#pragma once

#include <glm/glm.hpp>

#include "gr/Gr.h"

namespace Gr {

class CCamera final : public ICamera {
public:
    // Holds a reference to the area (which may be null).
    explicit CCamera(IArea* area);
    ~CCamera() override;
    CCamera(const CCamera&) = delete;
    CCamera& operator=(const CCamera&) = delete;

    void Release() override;
    void AddRef() override { ++refCount_; }
    uint32_t GetRefCount() override { return refCount_; }

    IArea* GetArea() override { return area_; }
    void SetArea(IArea* area) override;
    void GetPosition(float* xyz) override;
    void GetRayDirection(float x, float y, float* xyz) override;
    void GetViewMatrix3x4(float* out12) override;
    void Project(const float* xyz, float* xy) override;
    void SetOrthographic(const float* eye, const float* target, const float* up, float left,
                         float bottom, float right, float top, float zNear, float zFar) override;
    void SetPerspective(const float* eye, const float* target, const float* up, float fovY,
                        float aspect, float zNear, float zFar) override;

    // The mappings as GLM matrices (see gr/GrMath.h for their Direct3D form).
    const glm::mat4& GetView() const { return view_; }
    const glm::mat4& GetProjection() const { return projection_; }
    // Projection after view.
    glm::mat4 GetViewProjection() const { return projection_ * view_; }
    const glm::vec3& GetEye() const { return eye_; }
    // Plane i: normal in xyz, constant in w; distances are positive outside. 0 to 3 are the
    // sides, which meet at the centre of the near plane, and 4 is the far plane.
    const glm::vec4& GetCullPlane(int i) const { return planes_[i]; }
    float GetDepthExtent() const { return depthExtent_; }
    // False when a sphere lies wholly outside the culling volume.
    bool IsSphereVisible(const glm::vec3& centre, float radius) const;

private:
    void UpdatePlanes();

    uint32_t refCount_ = 1;
    IArea* area_ = nullptr;
    float depthExtent_ = 1.0f;
    glm::vec4 planes_[5];
    glm::vec3 eye_{0.0f};
    glm::mat4 projection_{1.0f};
    glm::mat4 view_{1.0f};
    glm::mat4 inverseView_{1.0f};
};

}  // namespace Gr
