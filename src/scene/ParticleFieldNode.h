// Particle fields: a static cloud of small particles filling the cube -1..1, thinned by 3D
// noise so that they gather in clumps. The processor builds the cloud once; the material's
// vertex shader turns, places and repeats it.
#pragma once

#include <cstdint>

#include "scene/SceneNode.h"

namespace Gr {
class IGeometry;
class IMaterial;
class IModel;
}  // namespace Gr

namespace NScene {

// Ken Perlin's improved noise (2002): lattice gradients hashed through his 256-entry
// permutation, quintic fade, trilinear blend. Zero at every lattice point.
float ImprovedNoise(float x, float y, float z);

// One vertex of the field: the particle's centre, a random vector and spin rate, a colour
// whose blue byte is random, and (corner u, corner v, random value, frame number).
struct ParticleFieldVertex {
    float position[3];
    float normal[4];
    uint32_t color;
    float texture[4];
};
static_assert(sizeof(ParticleFieldVertex) == 48);

class CFxNodeParticleField final : public CGeometryNode {
public:
    static constexpr uint32_t kDefaultDensity = 25000;

    // Holds its own reference to material; builds the particles (reseeding the shared random
    // generator with 0). Without a device the node has no geometry and no model.
    CFxNodeParticleField(CScene& scene, const char* name, Gr::IMaterial* material);

    // A different count is stored and the particles are built again from seed 0; the same
    // count changes nothing (the generator is not reseeded either).
    void SetDensity(int32_t count);
    uint32_t GetDensity() const { return density_; }

    Gr::IMaterial* GetMaterial() const { return material_; }
    Gr::IGeometry* GetGeometry() const { return geometry_; }
    Gr::IModel* GetModel() const { return model_; }

protected:
    ~CFxNodeParticleField() override;

private:
    void Build();
    std::span<Gr::IModel* const> GetModels() const override { return OneModel(model_); }

    float spinMin_ = -0.3926991f;
    float spinMax_ = 0.3926991f;
    uint32_t density_ = kDefaultDensity;
    Gr::IGeometry* geometry_ = nullptr;
    Gr::IMaterial* material_ = nullptr;
    Gr::IModel* model_ = nullptr;
    float sizeMin_ = 0.001f;
    float sizeMax_ = 0.005f;
};

}  // namespace NScene
