// The conversions between Direct3D's row-vector matrices, 3x4 transforms and GLM.
#include <gtest/gtest.h>

#include "gr/GrMath.h"

namespace {

// A 3x4 transform: rotation of 90 degrees about z, then a move by (5, 6, 7); three rows of
// four, mapping column vectors.
const float kTurnAndMove[12] = {0, -1, 0, 5, 1, 0, 0, 6, 0, 0, 1, 7};

TEST(GrMath, ThreeByFourMapsPointsAsColumnVectors) {
    glm::mat4 m = Gr::MatFrom3x4(kTurnAndMove);
    glm::vec4 p = m * glm::vec4(1, 2, 3, 1);
    // x' = -y + 5, y' = x + 6, z' = z + 7
    EXPECT_EQ(p, glm::vec4(3, 7, 10, 1));
    float back[12];
    Gr::MatTo3x4(m, back);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(back[i], kTurnAndMove[i]) << i;
}

TEST(GrMath, DirectXFormIsTheTransposeWithTranslationInTheLastRow) {
    float d3d[16];
    Gr::MatToD3d(Gr::MatFrom3x4(kTurnAndMove), d3d);
    // Row-vector form: row r, column c holds the 3x4's row c, column r.
    const float expected[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(d3d[i], expected[i]) << i;
    // The row vector (1, 2, 3, 1) times it, by hand.
    float v[4] = {1, 2, 3, 1}, out[4] = {};
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) out[c] += v[r] * d3d[r * 4 + c];
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[1], 7);
    EXPECT_EQ(out[2], 10);
    float block[12];
    Gr::D3dBlock(Gr::MatFromD3d(d3d), 4, 3, block);
    const float float4x3[12] = {0, 1, 0, -1, 0, 0, 0, 0, 1, 5, 6, 7};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(block[i], float4x3[i]) << i;
}

TEST(GrMath, IdentityIsExact) {
    const float identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    EXPECT_TRUE(Gr::IsIdentity3x4(identity));
    float nearly[12];
    std::copy(identity, identity + 12, nearly);
    nearly[3] = 1e-7f;
    EXPECT_FALSE(Gr::IsIdentity3x4(nearly));
}

TEST(GrMath, PlanesFollowTheirPoints) {
    glm::mat4 m = Gr::MatFrom3x4(kTurnAndMove);
    glm::vec4 plane(1, 0, 0, -2);  // x = 2
    glm::vec4 moved = Gr::TransformPlane(m, plane);
    for (glm::vec3 p : {glm::vec3(2, 0, 0), glm::vec3(3, 1, 4), glm::vec3(-1, 5, 2)}) {
        glm::vec4 q = m * glm::vec4(p, 1);
        EXPECT_NEAR(glm::dot(moved, q), glm::dot(plane, glm::vec4(p, 1)), 1e-5f);
    }
}

}  // namespace
