// Model nodes: a model record of a scene file drawn as one device model (a geometry and a
// material per mesh), lit with spherical harmonics when the record carries transfer data.
#pragma once

#include <cstdint>
#include <vector>

#include "scene/SceneNode.h"

class CSceneResource;

namespace Gr {
class IMaterial;
class IModel;
}  // namespace Gr

namespace NScene {

// The material constants that receive the lit transfer terms.
enum : uint32_t {
    kShTermZeroToken = 0x300026B0,  // "prt": term 0 of red, green, blue
    kShTermBlockToken = 0x30005637, // "prtb" to "prtg": six vectors of the 24-value block
};
extern const uint32_t kShTermTokens[7];
constexpr uint32_t kMaxShTransferTerms = 8;

class CModelNode final : public CGeometryNode {
public:
    explicit CModelNode(CScene& scene) : CGeometryNode(scene, "") {}

    // Builds the device model from a model record (the scene's folder current, so that the
    // textures and effects of a loose scene resolve). False when the record is not a model;
    // without a device the node has no model.
    bool Build(CSceneResource* scene, SceneNode record);

    void OnTransformChanged() override;
    void SetVisible(bool visible) override;
    // The children first, then the lighting when the model has turned.
    void PrepareForCamera(Gr::ICamera* camera) override;

    // Takes the first n² coefficients of each channel of a lighting environment of the given
    // order; refused with a message when the order is below the model's.
    void ApplyLighting(uint32_t order, const float* red, const float* green, const float* blue);

    // The first material (null when the record listed no mesh).
    Gr::IMaterial* GetMaterial() const { return materials_.empty() ? nullptr : materials_[0]; }
    Gr::IModel* GetModel() const { return model_; }
    uint32_t GetShOrder() const { return order_; }

protected:
    ~CModelNode() override;

private:
    void UpdateLighting();
    std::span<Gr::IModel* const> GetModels() const override { return OneModel(model_); }

    std::vector<float> lighting_[3];
    uint32_t order_ = 0;
    uint32_t terms_ = 0;
    std::vector<float> transfer_;
    std::vector<Gr::IMaterial*> materials_;
    Gr::IModel* model_ = nullptr;
    float lastRotation_[12];
};

}  // namespace NScene
