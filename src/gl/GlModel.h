// A model on the OpenGL device: a transform and parts, each part a geometry with a material,
// plus instance matrices for instanced geometry and an optional skin.
#pragma once

#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

#include "gr/Area.h"
#include "gr/Model.h"
#include "runtime/Array.h"

namespace Gl {

class CGlGeometry;
class CGlMaterial;
class CGlModel;

// Model flags (the creation flags keep their own bits below these).
enum : uint32_t { MODEL_INSTANCES_LOCKED = 2, MODEL_IDENTITY = 4 };

// One part; also the draw item RenderArea walks.
struct ModelPart {
    uint32_t index;
    CGlGeometry* geometry;
    CGlMaterial* material;
    CGlModel* model;
    bool visible;
};

class CGlModel final : public Gr::CIGrModel {
public:
    // Holds a reference to every geometry, material and the skin (each may be null).
    CGlModel(uint32_t partCount, Gr::IGeometry* const* geometries,
             Gr::IMaterial* const* materials, Gr::IBoneData* skin, uint32_t flags);
    ~CGlModel() override;
    CGlModel(const CGlModel&) = delete;
    CGlModel& operator=(const CGlModel&) = delete;

    void Release() override;
    void AddRef() override { ++refCount_; }
    uint32_t GetRefCount() override { return refCount_; }

    bool GetPartVisible(uint32_t index) override;
    float* LockInstances(uint32_t count) override;
    void UnlockInstances() override;
    void SetPartGeometry(uint32_t index, Gr::IGeometry* geometry) override;
    void SetPartMaterial(uint32_t index, Gr::IMaterial* material) override;
    void SetMaterial(Gr::IMaterial* material) override;
    void SetPartVisible(uint32_t index, bool visible) override;
    void SetTransform(const float* matrix3x4) override;
    void Submit(Gr::DrawLists* lists) override;

    uint32_t GetFlags() const { return flags_; }
    bool IsIdentity() const { return flags_ & MODEL_IDENTITY; }
    const float* GetTransform() const { return transform_; }
    Gr::IBoneData* GetSkin() const { return skin_; }
    uint32_t GetInstanceCount() const { return uint32_t(instances_.size() / 16); }
    // 16 floats per instance: 4x4 row-vector matrices.
    const float* GetInstances() const { return instances_.data(); }
    uint32_t GetPartCount() const { return uint32_t(parts_.Count()); }
    // The radius the culling test uses with the current transform (0: never culled).
    float CullRadius() const;

private:
    ModelPart* Part(uint32_t index);

    TArray<ModelPart> parts_{4};
    Gr::IBoneData* skin_;
    uint32_t flags_;
    std::vector<float> instances_;
    float transform_[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
};

}  // namespace Gl
