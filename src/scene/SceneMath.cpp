/*
 * Evaluates a node record's animation curves at a given time and builds a 3x4 transform from the
 * results, with the matrix, spline and fast normalising helpers beside it. RecordLocalTransform
 * reads position, rotation and scale through EvaluateCurve, which leaves its output alone when a
 * curve has no keys, so each reader fills in the identity value first. Quaternions are
 * interpolated as plain floats and only brought to unit length when the matrix is built.
 */
#include "scene/SceneMath.h"

#include <cmath>
#include <cstring>

#include "gr/GrMath.h"

namespace NScene {

void TransformIdentity(float out[12]) {
    static const float identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    std::memcpy(out, identity, sizeof identity);
}

void TransformMultiply(const float a[12], const float b[12], float out[12]) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c)
            out[r * 4 + c] = a[r * 4] * b[c] + a[r * 4 + 1] * b[4 + c] + a[r * 4 + 2] * b[8 + c];
        out[r * 4 + 3] += a[r * 4 + 3];
    }
}

void TransformFromQuaternion(const float q[4], const float position[3], float out[12]) {
    const float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    float x = 0, y = 0, z = 0, w = 1;
    if (length > 0) {
        x = q[0] / length;
        y = q[1] / length;
        z = q[2] / length;
        w = q[3] / length;
    }
    // A quarter turn about Z, q = (0, 0, 0.7071, 0.7071), gives 1 - 2zz = 0 and 2zw = 1, so column
    // 0 is (0, 1, 0): X turns to Y.
    const float m[12] = {1 - 2 * y * y - 2 * z * z, 2 * x * y - 2 * z * w, 2 * x * z + 2 * y * w,
                         position[0],
                         2 * x * y + 2 * z * w, 1 - 2 * x * x - 2 * z * z, 2 * y * z - 2 * x * w,
                         position[1],
                         2 * x * z - 2 * y * w, 2 * y * z + 2 * x * w, 1 - 2 * x * x - 2 * y * y,
                         position[2]};
    std::memcpy(out, m, sizeof m);
}

void TransformToDevice(const float m[12], float out[16]) {
    Gr::MatToD3d(Gr::MatFrom3x4(m), out);
}

void TransformFromDevice(const float device[16], float out[12]) {
    Gr::MatTo3x4(Gr::MatFromD3d(device), out);
}

namespace {

uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}
float FromBits(uint32_t b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

// Entry i serves the floats whose lowest exponent bit is i >> 7 and whose top mantissa bits
// are i & 127: made from one such float, it gives the right value at every exponent, since
// the formula takes half the exponent off.
struct RsqrtTable {
    uint32_t entry[256];
    RsqrtTable() {
        for (uint32_t i = 0; i < 256; ++i) {
            const uint32_t x = ((126u + (i >> 7)) << 23) | ((i & 127u) << 16) | 0xFFFFu;
            const float wanted = float(1.0 / std::sqrt(double(FromBits(x))));
            // Stored with the sample's own exponent shift taken out. The unsigned sum may wrap;
            // the lookup applies the opposite shift for its argument, so the wraps cancel.
            entry[i] = Bits(wanted) + ((x >> 24) << 23) - 0x5E800000u;
        }
    }
};

}  // namespace

float FastReciprocalSqrt(float x) {
    static const RsqrtTable table;
    const uint32_t b = Bits(x);
    // For 1 the index is 128 and the top byte 0x3F, giving 0.99611658. For 4 the index is again
    // 128 but the top byte is 0x40, which lowers the result's exponent by one: 0.49805829.
    return FromBits(table.entry[(b >> 16) & 255] - ((b >> 24) << 23) + 0x5E800000u);
}

void FastNormalize(float v[3]) {
    const float q = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    const float r = FastReciprocalSqrt(q);
    for (int i = 0; i < 3; ++i) v[i] *= r;
}

void CatmullRom(const float* p0, const float* p1, const float* p2, const float* p3, float f,
                uint32_t width, float* value, float* derivative) {
    // The cubic gives p1 at f = 0 and p2 at f = 1, with slopes (p2 - p0) / 2 and (p3 - p1) / 2, so
    // adjoining segments share their slope.
    for (uint32_t k = 0; k < width; ++k) {
        const float a = (-p0[k] + 3 * p1[k] - 3 * p2[k] + p3[k]) / 2;
        const float b = p0[k] - 2.5f * p1[k] + 2 * p2[k] - 0.5f * p3[k];
        const float c = (p2[k] - p0[k]) / 2;
        const float d = p1[k];
        if (derivative) derivative[k] = (3 * a * f + 2 * b) * f + c;
        value[k] = ((a * f + b) * f + c) * f + d;
    }
}

void EvaluateCurve(SceneCurve curve, float t, uint32_t width, float* out) {
    const uint32_t n = curve.KeyCount();
    if (n == 0) return;
    // The first key whose time is not below t (n when every key is).
    uint32_t lo = 0, hi = n;
    // With key times 0 and 10, t = 5 brings hi from 2 to 1 and stops there; t = 12 leaves hi at 2,
    // which is n.
    for (;;) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (t > curve.Time(mid)) {
            if (mid == lo) break;
            lo = mid;
        } else {
            hi = mid;
            if (mid == lo) break;
        }
    }
    const uint32_t i = hi;
    if (i >= n || n == 1) {
        curve.Value(n - 1, width, out);
        return;
    }
    // For i = 0 the first segment is used, so that e + 1 is still a valid key.
    const uint32_t e = i > 0 ? i - 1 : 0;
    const float t0 = curve.Time(e);
    curve.Value(e, width, out);
    if (t < t0) return;
    const float t1 = curve.Time(e + 1);
    const float s = t1 == t0 ? 0.0f : (t - t0) / (t1 - t0);
    // Holds four floats, so width must not exceed 4.
    float next[4];
    curve.Value(e + 1, width, next);
    for (uint32_t k = 0; k < width; ++k) out[k] += s * (next[k] - out[k]);
}

void RecordPosition(SceneNode record, float t, float out[3]) {
    out[0] = out[1] = out[2] = 0;
    EvaluateCurve(record.Position(), t, 3, out);
}

void RecordRotation(SceneNode record, float t, float out[4]) {
    out[0] = out[1] = out[2] = 0;
    out[3] = 1;
    EvaluateCurve(record.Rotation(), t, 4, out);
}

float RecordScale(SceneNode record, float t) {
    float s = 1;
    EvaluateCurve(record.Scale(), t, 1, &s);
    return s;
}

void RecordLocalTransform(SceneNode record, float t, float out[12]) {
    float position[3], rotation[4];
    RecordPosition(record, t, position);
    RecordRotation(record, t, rotation);
    const float scale = RecordScale(record, t);
    TransformFromQuaternion(rotation, position, out);
    // Scales the axes only; the position in column 3 stays as read.
    if (scale != 1.0f)
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) out[r * 4 + c] *= scale;
}

}  // namespace NScene
