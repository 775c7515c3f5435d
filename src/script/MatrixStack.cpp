/*
 * Each transform is built as a full 4x4 matrix and multiplied onto the top of the stack by
 * MultiplyRight. Push copies the top, so a later Pop brings back the transform as it stood at that
 * push.
 */
#include "script/MatrixStack.h"

#include "gr/ShMath.h"

namespace {
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

CMatrixStack::CMatrixStack() { stack_.resize(1), LoadIdentity(); }

void CMatrixStack::LoadIdentity() {
    for (int i = 0; i < 16; ++i) stack_.back().m[i] = kIdentity[i];
}

void CMatrixStack::Push() { stack_.push_back(stack_.back()); }

void CMatrixStack::Pop() {
    if (stack_.size() > 1) stack_.pop_back();
}

void CMatrixStack::MultiplyRight(const float* b) {
    float* a = stack_.back().m;
    // The product goes to a temporary first, since each element reads a whole row of a, which
    // writing in place would spoil.
    float r[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r[i * 4 + j] = a[i * 4] * b[j] + a[i * 4 + 1] * b[4 + j] + a[i * 4 + 2] * b[8 + j] +
                           a[i * 4 + 3] * b[12 + j];
    for (int i = 0; i < 16; ++i) a[i] = r[i];
}

void CMatrixStack::Scale(float x, float y, float z) {
    const float s[16] = {x, 0, 0, 0, 0, y, 0, 0, 0, 0, z, 0, 0, 0, 0, 1};
    MultiplyRight(s);
}

void CMatrixStack::RotateAxis(const float axis[3], float angle) {
    float r[16];
    MatrixRotationAxis(r, axis, angle);
    MultiplyRight(r);
}

void CMatrixStack::Translate(float x, float y, float z) {
    const float t[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
    MultiplyRight(t);
}
