// The constants every material shares: camera position, world, world inverse-transpose,
// world-view, world-view-projection, view and view-projection. The device sets each once per
// draw item here; a material that declares one "shared" takes the pool's value when it is
// bound, so the cost of a draw item does not grow with the number of materials.
#pragma once

#include <cstdint>
#include <string_view>

#include <glm/glm.hpp>

namespace Gl {

enum SharedConstant : uint32_t {
    SHARED_CAMERA_POSITION,
    SHARED_WORLD,
    SHARED_WORLD_INV_T,
    SHARED_WORLD_VIEW,
    SHARED_WORLD_VIEW_PROJECTION,
    SHARED_VIEW,
    SHARED_VIEW_PROJECTION,
    SHARED_COUNT
};

class CGlEffectPool {
public:
    // The slot of a parameter name ("World"...), or SHARED_COUNT.
    static uint32_t SlotOf(std::string_view name);

    // A matrix in Direct3D form: its GLM matrix of the same mapping (gr/GrMath.h).
    void SetMatrix(uint32_t slot, const glm::mat4& m);
    void SetVector(uint32_t slot, const glm::vec3& v);

    // Changes with every Set, so a material knows when to take the values again.
    uint64_t GetSerial() const { return serial_; }
    bool IsSet(uint32_t slot) const { return set_ & (1u << slot); }
    // Sixteen floats: a matrix row by row in Direct3D form, or a vector in the first three.
    const float* GetValue(uint32_t slot) const { return values_[slot]; }

private:
    float values_[SHARED_COUNT][16] = {};
    uint32_t set_ = 0;
    uint64_t serial_ = 1;
};

}  // namespace Gl
