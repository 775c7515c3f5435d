// Path deform nodes: the meshes of a model record drawn bent along a path. The material's
// vertex shader does the bending; the node hands it the path's knots, a normal per knot (a
// frame carried along the path without twisting), the path's length, the position along the
// path, two rotation angles and a running time.
#pragma once

#include <cstdint>

#include "scene/SceneNode.h"

class CSceneResource;

namespace Gr {
class IMaterial;
class IModel;
}  // namespace Gr

namespace NScene {

class CFxNodePathDeform final : public CGeometryNode {
public:
    static constexpr uint32_t kMaxKnots = 80;
    // The material constants the node sets.
    enum : uint32_t {
        kKnotsToken = 0x31BDA79D,     // 80 float4: the knots, set once
        kNormalsToken = 0x304E3631,   // 80 float4: the normals, set once
        kCurveToken = 0x5DB55725,     // (curve position, knot count, 1 / length, time + phase)
        kRotationToken = 0xD415C6FE,  // (angle 0, angle 1, 0, 0)
    };

    // The meshes of a model record with the material of its first mesh, along the first
    // spline of a splines record placed by that record's transform at time 0. Without a
    // usable spline the path is a straight line from the origin to (0, 1, 0).
    CFxNodePathDeform(CScene& scene, const char* name, CSceneResource* resource,
                      SceneNode modelRecord, SceneNode splinesRecord);

    // Clamped to [0, 1].
    void SetCurvePos(float t);
    void SetRotate(float angle0, float angle1);

    Gr::IMaterial* GetMaterial() const { return material_; }
    Gr::IModel* GetModel() const { return model_; }
    uint32_t GetKnotCount() const { return knotCount_; }
    float GetTotalLength() const { return totalLength_; }
    float GetCurvePos() const { return curvePos_; }
    float GetPhase() const { return phase_; }
    const float* GetRotation() const { return rotation_; }
    // kMaxKnots entries of (x, y, z, 0); zeros beyond the knot count.
    const float* GetKnots() const { return knots_; }
    const float* GetNormals() const { return normals_; }

    // The plain advance, then the per-advance constants.
    void Advance(float time, float elapsed) override;
    void OnTransformChanged() override;
    void SetVisible(bool visible) override;
    // Nothing to prepare; not passed on to the children.
    void PrepareForCamera(Gr::ICamera* camera) override;

protected:
    ~CFxNodePathDeform() override;

private:
    void ComputeFrames();
    std::span<Gr::IModel* const> GetModels() const override { return OneModel(model_); }

    Gr::IMaterial* material_ = nullptr;
    Gr::IModel* model_ = nullptr;
    uint32_t parts_ = 0;
    uint32_t knotCount_ = 2;
    float totalLength_ = 0;
    float curvePos_ = 0;
    float rotation_[4] = {0, 0, 0, 0};
    float phase_ = 0;
    float normals_[4 * kMaxKnots] = {};
    float knots_[4 * kMaxKnots] = {};
};

}  // namespace NScene
