// Matrices at the graphics interfaces keep Direct3D's row-vector layout: a 4x4 device matrix
// is sixteen floats row by row and maps row vectors (v' = v M), and a node or model transform
// is three rows of four floats mapping column vectors (translation in the last column).
// GLM keeps column vectors in column-major storage, so a Direct3D 4x4 matrix and the GLM
// matrix of the same mapping share one memory layout: the helpers below only copy, and a
// product A x B of Direct3D matrices is B * A in GLM.
#pragma once

#include <cstring>

#include <glm/glm.hpp>

namespace Gr {

// A Direct3D 4x4 matrix (16 floats, row by row) as the GLM matrix of the same mapping.
inline glm::mat4 MatFromD3d(const float* m16) {
    glm::mat4 m;
    std::memcpy(&m[0][0], m16, sizeof(float) * 16);
    return m;
}
inline void MatToD3d(const glm::mat4& m, float* out16) {
    std::memcpy(out16, &m[0][0], sizeof(float) * 16);
}

// Three rows of four (column vectors, translation last) as a 4x4 mapping; its Direct3D form
// is the transpose with 0, 0, 0, 1 as the last column.
inline glm::mat4 MatFrom3x4(const float* m12) {
    glm::mat4 m(1.0f);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) m[c][r] = m12[r * 4 + c];
    return m;
}
inline void MatTo3x4(const glm::mat4& m, float* out12) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) out12[r * 4 + c] = m[c][r];
}

// The first `rows` rows and `columns` columns of a Direct3D matrix, row by row (what an HLSL
// float4x3 or float3x3 parameter takes of it). Writes rows x columns floats.
inline void D3dBlock(const glm::mat4& m, int rows, int columns, float* out) {
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) *out++ = m[r][c];
}

// Exact identity of a 3x4 transform.
inline bool IsIdentity3x4(const float* m12) {
    static const float kIdentity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    for (int i = 0; i < 12; ++i)
        if (m12[i] != kIdentity[i]) return false;
    return true;
}

// A plane (a, b, c, d) mapped by a transform of points: the plane's values at transformed
// points equal its old values at the original ones. Planes travel by the inverse transpose.
inline glm::vec4 TransformPlane(const glm::mat4& pointTransform, const glm::vec4& plane) {
    return glm::transpose(glm::inverse(pointTransform)) * plane;
}

}  // namespace Gr
