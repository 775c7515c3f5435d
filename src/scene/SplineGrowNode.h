// Spline grow nodes: a round tube swept along each of a set of splines, grown from the start of
// its spline up to a fraction of it, with a radius that varies along the spline and optional
// end caps. Every spline is one mesh of one device model, all drawn with the node's material.
// Setters only record what changed; the tubes are tessellated in the next PrepareForCamera, so
// a script may change many things per frame at the cost of one rebuild.
#pragma once

#include <cstdint>
#include <vector>

#include "scene/SceneNode.h"

class CSceneResource;

namespace Gr {
class IGeometry;
class IMaterial;
class IModel;
}  // namespace Gr

namespace NScene {

// One tube's vertex: position, colour, normal, binormal (the spline's tangent), texture
// coordinate; 48 bytes.
struct SplineTubeVertex {
    float position[3];
    uint32_t color;
    float normal[3];
    float binormal[3];
    float uv[2];
};
static_assert(sizeof(SplineTubeVertex) == 48);

// The tube around one spline and the dynamic geometry it is tessellated into.
class CSplineTube {
public:
    // The geometry is made on device (none without one).
    explicit CSplineTube(Gr::IDevice* device);
    ~CSplineTube();
    CSplineTube(const CSplineTube&) = delete;
    CSplineTube& operator=(const CSplineTube&) = delete;

    // Writes u · v ring vertices (plus 2u with caps) and their triangles for the grow
    // fraction t. A spline of fewer than two knots has no start direction: its geometry is
    // left with no vertices and no indices, a part that draws nothing, so the parts of the
    // model keep the numbering of the splines.
    void Tessellate(uint32_t u, uint32_t v, float t);

    Gr::IGeometry* GetGeometry() const { return geometry_; }

    bool caps = false;
    uint32_t sideColor = 0xFFFFFFFF;
    uint32_t capColor = 0xFFFFFFFF;
    std::vector<float> knots;  // three floats each
    std::vector<float> radii;  // treated as [1] while empty

private:
    Gr::IGeometry* geometry_ = nullptr;
};

class CFxNodeSplineGrow final : public CGeometryNode {
public:
    // Counts the tessellation may not go above: 16-bit indices reach u · (v + 2) vertices.
    static constexpr uint64_t kMaxTubeVertices = 65536;

    // An empty node drawing with material (it takes a reference; null is allowed).
    CFxNodeSplineGrow(CScene& scene, const char* name, Gr::IMaterial* material);
    // The material of the first mesh a model record lists, and one tube for every spline of
    // its splines children, the knots placed by the child's transform at time 0 within the
    // model's.
    CFxNodeSplineGrow(CScene& scene, const char* name, CSceneResource* resource,
                      SceneNode modelRecord);

    // Index equal to the count appends; above it, or negative, is refused with a message.
    void SetSpline(int32_t index, const std::vector<float>& knots);
    // index -1: every spline. Colours are 0xAARRGGBB.
    void SetColor(int32_t index, uint32_t colorSide, uint32_t colorCaps);
    void SetSplineCaps(int32_t index, bool caps);
    void SetSplineRadius(int32_t index, const std::vector<float>& radii);
    // t is clamped to [0, 1].
    void SetSplineT(int32_t index, float t);
    // Counts below 2 become 2; counts giving more tube vertices than 16-bit indices reach are
    // refused with a message and the previous counts are kept.
    void SetTesselation(uint32_t u, uint32_t v);

    Gr::IMaterial* GetMaterial() const { return material_; }
    uint32_t GetSplineCount() const { return uint32_t(splines_.size()); }
    Gr::IModel* GetModel() const { return model_; }
    // Null for an index beyond the count.
    const CSplineTube* GetTube(uint32_t index) const {
        return index < splines_.size() ? splines_[index].tube : nullptr;
    }
    float GetSplineT(uint32_t index) const {
        return index < splines_.size() ? splines_[index].t : 0.0f;
    }
    uint32_t GetTesselationU() const { return u_; }
    uint32_t GetTesselationV() const { return v_; }

    void OnTransformChanged() override;
    void SetVisible(bool visible) override;
    // Tessellates what changed; not passed on to the children.
    void PrepareForCamera(Gr::ICamera* camera) override;

protected:
    ~CFxNodeSplineGrow() override;

private:
    struct Entry {
        CSplineTube* tube = nullptr;
        float t = 1;
        bool dirty = false;
    };

    // Calls f on the entry of index, or on every entry for -1; false (with the message) for
    // an index out of range.
    template <typename F>
    bool ForSplines(int32_t index, F&& f);
    void Rebuild();
    void ReleaseModel();
    std::span<Gr::IModel* const> GetModels() const override { return OneModel(model_); }

    bool changed_ = false;
    bool rebuild_ = false;
    Gr::IMaterial* material_ = nullptr;
    Gr::IModel* model_ = nullptr;
    uint32_t modelParts_ = 0;
    std::vector<Entry> splines_;
    uint32_t u_ = 4;
    uint32_t v_ = 96;
};

// Catmull-Rom sampling of a list of n values (width floats each) at x in [0, 1]: open lists
// repeat their end values, closed lists wrap. derivative (in the segment's parameter) may be
// null. n must be at least 1.
void SampleSplineCurve(const float* values, uint32_t n, uint32_t width, bool closed, float x,
                       float* value, float* derivative);

}  // namespace NScene
