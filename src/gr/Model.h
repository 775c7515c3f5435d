// What every model keeps whatever the graphics API: its place in an area's model list and
// its bounds. A model is culled as a sphere; its bounds also keep the box that encloses it.
#pragma once

#include <glm/glm.hpp>

#include "gr/Gr.h"
#include "runtime/List.h"

namespace Gr {

class CArea;

// A sphere about the origin as its enclosing box: half-extents (r, r, r), and as radius the
// half-extents' length (r times the square root of 3).
struct Bounds {
    glm::vec3 centre{0.0f};
    float radius = 0.0f;
    glm::vec3 halfExtents{0.0f};
    static Bounds FromSphere(const glm::vec3& centre, float r);
};

class CIGrModel : public IModel {
public:
    void SetBoundingRadius(float radius) override;
    void RemoveFromArea() override { areaLink_.link.Unlink(); }

    const Bounds& GetBounds() const { return bounds_; }
    bool IsInArea() const { return areaLink_.link.IsLinked(); }
    static CIGrModel* FromAreaLink(TListLink* link) {
        return reinterpret_cast<AreaLink*>(link)->model;
    }

protected:
    // The link comes first, so a list link leads back to its model.
    struct AreaLink {
        TListLink link;
        CIGrModel* model;
    };

    CIGrModel() { areaLink_.model = this; }
    friend class CArea;

    uint32_t refCount_ = 1;
    AreaLink areaLink_;
    Bounds bounds_;
};

}  // namespace Gr
