// Node transforms and the evaluation of a scene file's animation curves.
//
// A transform is a 3x4 matrix stored row by row: columns 0-2 are the node's X, Y and Z axes in
// world space, column 3 its position; it maps a column vector p to R p + t.
#pragma once

#include <cstdint>

#include "scene/SceneFile.h"

namespace NScene {

void TransformIdentity(float out[12]);
// The affine product a·b: rotation a_R b_R, translation a_R b_t + a_t. out may alias neither.
void TransformMultiply(const float a[12], const float b[12], float out[12]);
// The rotation of the normalised quaternion (x, y, z, w), at position. A quaternion of length
// 0 gives no rotation.
void TransformFromQuaternion(const float q[4], const float position[3], float out[12]);
// The 4x4 row-vector device matrix of a transform (its transpose), and back.
void TransformToDevice(const float m[12], float out[16]);
void TransformFromDevice(const float device[16], float out[12]);

// The fast reciprocal square root the procedural nodes normalise with: the float nearest to
// 1 / sqrt(x') where x' is x with the low 16 mantissa bits set, so at most about 0.39 % below
// the exact value (0.99611658 for 1). 0 gives about 1.3e19, so a zero vector stays zero.
float FastReciprocalSqrt(float x);
// v times the fast reciprocal square root of its squared length (taken as a float).
void FastNormalize(float v[3]);

// Catmull-Rom through p1 and p2 (p0 and p3 the neighbours) at f in [0, 1]: the point and, when
// derivative is not null, the derivative in f; width floats each.
void CatmullRom(const float* p0, const float* p1, const float* p2, const float* p3, float f,
                uint32_t width, float* value, float* derivative);

// A curve's value at time t: its first value before the first key, its last from the last key
// on, linear in between, component by component (quaternions too). A curve without keys
// leaves out as it is.
void EvaluateCurve(SceneCurve curve, float t, uint32_t width, float* out);

// Position, rotation and scale of a node record at t (identity values for missing curves):
// the normalised rotation with the position as column 3, the axes scaled unless the scale is
// exactly 1.
void RecordLocalTransform(SceneNode record, float t, float out[12]);
void RecordPosition(SceneNode record, float t, float out[3]);
void RecordRotation(SceneNode record, float t, float out[4]);
float RecordScale(SceneNode record, float t);

}  // namespace NScene
