// A stack of 4x4 row-vector matrices with the published D3DX matrix-stack operations. Scale,
// RotateAxis and Translate are the non-local forms: the new transform is multiplied onto the
// top from the right, so it applies after the transforms already there.
#pragma once

#include <cstddef>
#include <vector>

class CMatrixStack {
public:
    // One identity matrix.
    CMatrixStack();
    void LoadIdentity();
    // Duplicates the top.
    void Push();
    // Removes the top; the last matrix is never removed (the stack always has a top).
    void Pop();
    void Scale(float x, float y, float z);
    // Angle in radians, see MatrixRotationAxis.
    void RotateAxis(const float axis[3], float angle);
    void Translate(float x, float y, float z);
    const float* GetTop() const { return stack_.back().m; }
    size_t Depth() const { return stack_.size(); }

private:
    struct Matrix {
        float m[16];
    };
    void MultiplyRight(const float* m);
    std::vector<Matrix> stack_;
};
