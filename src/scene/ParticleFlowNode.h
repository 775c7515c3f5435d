// Particle flows: particles born at the start of flow splines and carried along them over
// their life, spread sideways in a tube whose radius changes with age; colour and size follow
// ramps over the normalised age. Every particle is drawn as four vertices at its position that
// the material's vertex shader expands into a camera-facing quad.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "scene/SceneFile.h"
#include "scene/SceneNode.h"

namespace Gr {
class IGeometry;
class IMaterial;
class IModel;
}  // namespace Gr

namespace NScene {

// One drawn vertex: the particle's world position, its ramp colour, and (corner u, corner v,
// size).
struct ParticleFlowVertex {
    float position[3];
    uint32_t color;
    float texture[3];
};
static_assert(sizeof(ParticleFlowVertex) == 28);

class CParticleFlowNode final : public CGeometryNode {
public:
    // Four vertices each, addressed by 16-bit indices.
    static constexpr uint32_t kMaxParticles = 16384;
    static constexpr uint32_t kMaxRampEntries = 256;

    using Knot = std::array<float, 3>;

    struct Particle {
        float position[3];
        float zero;
        float sizeFactor;
        float disc[2];  // u, v: inside the unit disc, never the centre
        float age;      // 0 at birth, dead at 1
        float rate;     // 1 / life in seconds
        int32_t flow;
    };

    struct Flow {
        std::vector<Knot> knots;
        float timer = 0;
        // Seconds between emissions; infinite until set, so a new flow emits nothing.
        float period = std::numeric_limits<float>::infinity();
        float radiusStart = 100;
        float radiusEnd = 100;
    };

    // Holds its own reference to material. Without a device the node has no geometry and no
    // model, and simulates all the same.
    CParticleFlowNode(CScene& scene, const char* name, Gr::IMaterial* material);

    // A flow along a spline record (a closed spline returns to its first knot), or through
    // points; returns the new flow's index. A flow without knots emits nothing.
    uint32_t AddFlow(SceneSpline spline);
    uint32_t AddFlow(const std::vector<Knot>& points);
    uint32_t GetFlowCount() const { return uint32_t(flows_.size()); }
    const Flow& GetFlow(uint32_t i) const { return flows_[i]; }

    // flowIndex -1: every flow; other indices outside the flows are ignored. A flow whose
    // period is not above zero emits nothing.
    void SetPeriod(int32_t flowIndex, float period);
    void SetFlowRadius(int32_t flowIndex, float radiusStart, float radiusEnd);
    // Stored as given; the ramps keep their size until they are set again.
    void SetLifeTime(float shortest, float longest);
    // (normalised age, value) keys in ascending age; an empty list keeps the previous ramp.
    void SetColorRamp(const std::vector<std::pair<float, uint32_t>>& keys);
    // Also brings the colour ramp to the new size (filled with its first entry) when the
    // two differ.
    void SetScaleRamp(const std::vector<std::pair<float, float>>& keys);
    void SetSort(bool sort) { sort_ = sort; }
    // Drops every particle; nothing else changes.
    void Clear() { particles_.clear(); }

    // After the plain advance: ages and moves the particles, then lets every flow emit, when
    // elapsed is above zero; the model's part shows exactly while particles exist.
    void Advance(float time, float elapsed) override;
    // Sorts (if asked) and writes the vertices and indices while the model's part shows.
    // Not passed on to the children.
    void PrepareForCamera(Gr::ICamera* camera) override;

    uint32_t GetParticleCount() const { return uint32_t(particles_.size()); }
    const Particle& GetParticle(uint32_t i) const { return particles_[i]; }
    const std::vector<uint32_t>& GetColorRamp() const { return colorRamp_; }
    const std::vector<float>& GetScaleRamp() const { return scaleRamp_; }
    float GetRampScale() const { return rampScale_; }
    bool GetSort() const { return sort_; }
    Gr::IMaterial* GetMaterial() const { return material_; }
    Gr::IGeometry* GetGeometry() const { return geometry_; }
    Gr::IModel* GetModel() const { return model_; }

protected:
    ~CParticleFlowNode() override;

private:
    uint32_t RampSize();
    std::span<Gr::IModel* const> GetModels() const override { return OneModel(model_); }
    // Ages and places the particles from index first to the end by dt, last first; the dead
    // are replaced by the last particle.
    void AgeAndMove(size_t first, float dt);
    void Emit(uint32_t flowIndex, float elapsed);

    std::vector<Flow> flows_;
    Gr::IGeometry* geometry_ = nullptr;
    Gr::IMaterial* material_ = nullptr;
    Gr::IModel* model_ = nullptr;
    std::vector<Particle> particles_;
    float shortestLife_ = 1;
    float longestLife_ = 10;
    bool sort_ = false;
    std::vector<uint32_t> colorRamp_{0xFFFFFFFFu};
    std::vector<float> scaleRamp_{100.0f};
    float rampScale_ = 0;
};

}  // namespace NScene
