/*
 * Turns a radius into a cube of half-side r and the sphere through that cube's corners.
 */
#include "gr/Model.h"

#include <cmath>

namespace Gr {

Bounds Bounds::FromSphere(const glm::vec3& centre, float r) {
    Bounds b;
    b.centre = centre;
    b.halfExtents = glm::vec3(r);
    b.radius = glm::length(b.halfExtents);
    return b;
}

void CIGrModel::SetBoundingRadius(float radius) {
    bounds_ = Bounds::FromSphere(glm::vec3(0.0f), radius);
}

}  // namespace Gr
