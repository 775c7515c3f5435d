/*
 * Checks the matrix stack by sending points through its top matrix and comparing the results
 * within 1e-5. Each new transform must act after those already on top, and a push must shield the
 * saved matrix from later changes.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "script/MatrixStack.h"

namespace {

// p * top with the implicit fourth component 1.
void Apply(const CMatrixStack& s, const float* p, float* out) {
    const float* m = s.GetTop();
    // Row-vector layout: the translation sits in elements 12 to 14.
    for (int k = 0; k < 3; ++k) out[k] = p[0] * m[k] + p[1] * m[4 + k] + p[2] * m[8 + k] + m[12 + k];
}

void ExpectPoint(const CMatrixStack& s, float x, float y, float z, float ex, float ey, float ez) {
    const float p[3] = {x, y, z};
    float o[3];
    Apply(s, p, o);
    EXPECT_NEAR(o[0], ex, 1e-5);
    EXPECT_NEAR(o[1], ey, 1e-5);
    EXPECT_NEAR(o[2], ez, 1e-5);
}

TEST(MatrixStack, TransformsApplyInTheOrderGiven) {
    CMatrixStack s;
    ExpectPoint(s, 1, 2, 3, 1, 2, 3);
    s.Translate(1, 0, 0);
    const float z[3] = {0, 0, 1};
    s.RotateAxis(z, float(M_PI / 2));
    // Translated first, then turned a quarter about z.
    ExpectPoint(s, 0, 0, 0, 0, 1, 0);
    s.Scale(2, 3, 4);
    ExpectPoint(s, 0, 0, 0, 0, 3, 0);
    s.LoadIdentity();
    s.Scale(2, 3, 4);
    s.Translate(1, 1, 1);
    // Scaling gives (2,3,4), then the move gives (3,4,5); the opposite order would give (4,6,8).
    ExpectPoint(s, 1, 1, 1, 3, 4, 5);
}

TEST(MatrixStack, PushDuplicatesAndPopRestores) {
    CMatrixStack s;
    s.Translate(5, 0, 0);
    s.Push();
    EXPECT_EQ(s.Depth(), 2u);
    ExpectPoint(s, 0, 0, 0, 5, 0, 0);
    // A zero scale cannot be undone, so the later (6,1,1) must come from the saved matrix.
    s.Scale(0, 0, 0);
    ExpectPoint(s, 1, 1, 1, 0, 0, 0);
    s.Pop();
    ExpectPoint(s, 1, 1, 1, 6, 1, 1);
    // The bottom matrix stays.
    s.Pop();
    s.Pop();
    EXPECT_EQ(s.Depth(), 1u);
    ExpectPoint(s, 0, 0, 0, 5, 0, 0);
}

}  // namespace
