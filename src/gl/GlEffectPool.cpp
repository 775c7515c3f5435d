/*
 * Finds the slot of a shared parameter name and holds the slots' values; each setter marks its
 * slot as set and raises the serial, which tells materials to copy again.
 */
#include "gl/GlEffectPool.h"

#include "gr/GrMath.h"

namespace Gl {

uint32_t CGlEffectPool::SlotOf(std::string_view name) {
    // Same order as SharedConstant, since the index found is the slot.
    static const std::string_view kNames[SHARED_COUNT] = {
        "CameraPosition", "World", "WorldInvT", "WorldView", "WorldViewProjection", "View",
        "ViewProjection"};
    for (uint32_t i = 0; i < SHARED_COUNT; ++i)
        if (name == kNames[i]) return i;
    return SHARED_COUNT;
}

void CGlEffectPool::SetMatrix(uint32_t slot, const glm::mat4& m) {
    Gr::MatToD3d(m, values_[slot]);
    set_ |= 1u << slot;
    ++serial_;
}

void CGlEffectPool::SetVector(uint32_t slot, const glm::vec3& v) {
    values_[slot][0] = v.x;
    values_[slot][1] = v.y;
    values_[slot][2] = v.z;
    values_[slot][3] = 0.0f;
    set_ |= 1u << slot;
    ++serial_;
}

}  // namespace Gl
