/*
 * Evaluates real spherical harmonics and uses them to build, combine, turn and project lighting.
 * Eval is the core: it fills a double-precision table of basis values, and its index l*l + l + m
 * fixes the coefficient order for the other functions. It needs a unit direction and an order
 * within kShMaxOrder, so its callers see to both first. Results are narrowed to float only when
 * stored, and no state is kept between calls.
 */
#include "gr/ShMath.h"

#include <cmath>
#include <cstring>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Basis values in double precision at a unit direction.
void Eval(uint32_t order, double x, double y, double z, double* out) {
    // re[m] + i im[m] is (x + iy)^m, which equals sin(theta)^m times the cosine and sine of m phi.
    // No angle is computed, so the poles need no special case.
    double re[kShMaxOrder], im[kShMaxOrder];
    re[0] = 1, im[0] = 0;
    for (uint32_t m = 1; m < order; ++m) {
        re[m] = re[m - 1] * x - im[m - 1] * y;
        im[m] = re[m - 1] * y + im[m - 1] * x;
    }
    // q[l][m]: the associated Legendre function divided by sin(theta)^m, phase included.
    double q[kShMaxOrder][kShMaxOrder] = {};
    double pmm = 1;
    for (uint32_t m = 0; m < order; ++m) {
        // pmm runs 1, -1, 3, -15 for m = 0..3; the alternating sign is the Condon-Shortley phase.
        if (m > 0) pmm *= -double(2 * m - 1);
        q[m][m] = pmm;
        if (m + 1 < order) q[m + 1][m] = z * double(2 * m + 1) * pmm;
        // Each further band follows from the two below it at the same m, so q[m][m] and q[m +
        // 1][m] must be set first.
        for (uint32_t l = m + 2; l < order; ++l)
            q[l][m] = (double(2 * l - 1) * z * q[l - 1][m] - double(l + m - 1) * q[l - 2][m]) /
                      double(l - m);
    }
    for (uint32_t l = 0; l < order; ++l) {
        for (uint32_t m = 0; m <= l; ++m) {
            double ratio = 1;  // (l - m)! / (l + m)!
            // Dividing by only the factors that do not cancel avoids whole factorials: l = 2, m =
            // 1 gives 1 / (2 * 3) = 1!/3!.
            for (uint32_t k = l - m + 1; k <= l + m; ++k) ratio /= double(k);
            double k = std::sqrt(double(2 * l + 1) / (4 * kPi) * ratio);
            if (m == 0) {
                out[l * l + l] = k * q[l][0];
            } else {
                // The square root of 2 keeps unit norm once the cosine and sine parts are split
                // into +m and -m. For l = m = 1 the result is -0.4886025 x.
                out[l * l + l + m] = std::sqrt(2.0) * k * q[l][m] * re[m];
                out[l * l + l - m] = std::sqrt(2.0) * k * q[l][m] * im[m];
            }
        }
    }
}

void Unit(const float d[3], double out[3]) {
    double x = d[0], y = d[1], z = d[2];
    double len = std::sqrt(x * x + y * y + z * z);
    // A zero vector is passed through unchanged instead of being divided by its length.
    if (len > 0) x /= len, y /= len, z /= len;
    out[0] = x, out[1] = y, out[2] = z;
}

// The clamped cosine lobe's factor for band l: irradiance coefficient = factor * radiance
// coefficient.
double CosineLobe(uint32_t l) {
    if (l == 0) return kPi;
    // Band 1 needs its own case because the even-band formula divides by l - 1. Odd bands above it
    // contribute nothing.
    if (l == 1) return 2 * kPi / 3;
    if (l % 2) return 0;
    double f = 1;  // l! / (2^l ((l/2)!)^2)
    for (uint32_t k = 1; k <= l; ++k) f *= double(k);
    double h = 1;
    for (uint32_t k = 1; k <= l / 2; ++k) h *= double(k);
    f /= std::pow(2.0, double(l)) * h * h;
    // The sign alternates over the even bands: l = 2 gives pi/4 and l = 4 gives -pi/24.
    double sign = (l / 2) % 2 ? 1 : -1;
    return 2 * kPi * sign / double((l + 2) * (l - 1)) * f;
}

// Solves the n x n system a x = b in place (partial pivoting).
void Solve(int n, double* a, double* b) {
    // Elimination destroys a and leaves the solution in b. The matrix must be non-singular, since
    // each pivot is divided by. Taking the largest remaining entry of the column as pivot limits
    // rounding error, and b is swapped along with the rows to keep the equations matched.
    for (int c = 0; c < n; ++c) {
        int p = c;
        for (int r = c + 1; r < n; ++r)
            if (std::fabs(a[r * n + c]) > std::fabs(a[p * n + c])) p = r;
        if (p != c) {
            for (int k = 0; k < n; ++k) std::swap(a[c * n + k], a[p * n + k]);
            std::swap(b[c], b[p]);
        }
        for (int r = c + 1; r < n; ++r) {
            double f = a[r * n + c] / a[c * n + c];
            for (int k = c; k < n; ++k) a[r * n + k] -= f * a[c * n + k];
            b[r] -= f * b[c];
        }
    }
    // Back substitution runs from the last row up, because row c needs the unknowns after it
    // already solved.
    for (int c = n - 1; c >= 0; --c) {
        for (int k = c + 1; k < n; ++k) b[c] -= a[c * n + k] * b[k];
        b[c] /= a[c * n + c];
    }
}

}  // namespace

void ShEvalDirection(uint32_t order, const float dir[3], float* out) {
    // v and the tables inside Eval are sized for kShMaxOrder, so a larger order is cut down and
    // out then receives 36 values.
    if (order > kShMaxOrder) order = kShMaxOrder;
    double d[3], v[kShMaxCoeffs];
    Unit(dir, d);
    Eval(order, d[0], d[1], d[2], v);
    for (uint32_t i = 0; i < order * order; ++i) out[i] = float(v[i]);
}

void ShEvalDirectionalLight(uint32_t order, const float dir[3], float r, float g, float b,
                            float* outR, float* outG, float* outB) {
    if (order > kShMaxOrder) order = kShMaxOrder;
    double d[3], v[kShMaxCoeffs];
    Unit(dir, d);
    Eval(order, d[0], d[1], d[2], v);
    // A delta light of strength s gives exit radiance s/pi * sum_l lobe_l (2l+1)/(4 pi) on the
    // surface facing it; s makes that 1.
    double sum = 0;
    // Order 3 sums 1/4 + 1/2 + 5/16 = 17/16, so s becomes 16 pi / 17. Order 0 leaves the sum at
    // zero and s falls back to 0.
    for (uint32_t l = 0; l < order; ++l) sum += CosineLobe(l) * double(2 * l + 1) / (4 * kPi);
    double s = sum != 0 ? kPi / sum : 0;
    for (uint32_t i = 0; i < order * order; ++i) {
        outR[i] = float(v[i] * s * r);
        outG[i] = float(v[i] * s * g);
        outB[i] = float(v[i] * s * b);
    }
}

void ShEvalHemisphereLight(uint32_t order, const float dir[3], const float top[3],
                           const float bottom[3], float* outR, float* outG, float* outB) {
    if (order > kShMaxOrder) order = kShMaxOrder;
    float* out[3] = {outR, outG, outB};
    // Everything is cleared first because only the first four coefficients are written below.
    for (float* o : out)
        for (uint32_t i = 0; i < order * order; ++i) o[i] = 0;
    if (order == 0) return;
    double d[3], v[4];
    Unit(dir, d);
    Eval(order < 2 ? order : 2, d[0], d[1], d[2], v);
    // L(w) = (top + bottom)/2 + (top - bottom)/2 (d . w). For top 1, bottom 0 the surface
    // facing d receives pi/2 + pi/3 = 5 pi/6, exit radiance 5/6: the factor 6/5 makes it 1.
    const double scale = 6.0 / 5.0;
    for (int c = 0; c < 3; ++c) {
        double mean = 0.5 * (double(top[c]) + double(bottom[c]));
        double slope = 0.5 * (double(top[c]) - double(bottom[c]));
        // Projecting a constant onto Y00 multiplies it by 4 pi * Y00, which is the square root of
        // 4 pi.
        out[c][0] = float(scale * mean * std::sqrt(4 * kPi));
        // In band 1, d . w equals 4 pi / 3 times the sum of Y1m(d) Y1m(w), hence the factor on
        // v[i].
        if (order >= 2)
            for (int i = 1; i < 4; ++i) out[c][i] = float(scale * slope * 4 * kPi / 3 * v[i]);
    }
}

// Each index is read before it is written, so out may be a or b. The order is not clamped here;
// the arrays must hold order * order floats.
void ShAdd(uint32_t order, float* out, const float* a, const float* b) {
    for (uint32_t i = 0; i < order * order; ++i) out[i] = a[i] + b[i];
}

void ShScale(uint32_t order, float* out, const float* in, float scale) {
    for (uint32_t i = 0; i < order * order; ++i) out[i] = in[i] * scale;
}

// The basis is orthonormal, so this sum equals the integral over the sphere of the product of the
// two functions.
float ShDot(uint32_t order, const float* a, const float* b) {
    double s = 0;
    for (uint32_t i = 0; i < order * order; ++i) s += double(a[i]) * double(b[i]);
    return float(s);
}

void ShRotate(uint32_t order, float* out, const float m[16], const float* in) {
    if (order > kShMaxOrder) order = kShMaxOrder;
    double src[kShMaxCoeffs];
    // The copy lets out be the same array as in, as later bands still read the original values.
    for (uint32_t i = 0; i < order * order; ++i) src[i] = in[i];
    // Band 0 is constant over the sphere, so no rotation changes it.
    if (order >= 1) out[0] = float(src[0]);
    // Band by band: the turned function must agree with the original at sample directions,
    // out . Y(w) = in . Y(w M^-1) for every w; least squares over more samples than
    // coefficients gives the exact band matrix.
    for (uint32_t l = 1; l < order; ++l) {
        const int n = int(2 * l + 1);
        // Band 1 has 3 unknowns and takes 8 samples; band 5 has 11 unknowns, the size of the
        // arrays below, and takes 24.
        const int samples = 2 * n + 2;
        double ata[11 * 11] = {}, atb[11] = {};
        for (int k = 0; k < samples; ++k) {
            // Samples descend in equal z steps, and the half-step offset keeps them off the poles:
            // with 8 samples z runs from 0.875 to -0.875.
            double z = 1 - 2 * (k + 0.5) / samples;
            double r = std::sqrt(1 - z * z);
            double phi = k * 2.399963229728653 + 0.3;
            double w[3] = {r * std::cos(phi), r * std::sin(phi), z};
            // w * M^-1 = w * M^T for a rotation: component j = sum_k M[j][k] w_k.
            double u[3];
            for (int j = 0; j < 3; ++j)
                u[j] = m[j * 4 + 0] * w[0] + m[j * 4 + 1] * w[1] + m[j * 4 + 2] * w[2];
            double yw[kShMaxCoeffs], yu[kShMaxCoeffs];
            Eval(l + 1, w[0], w[1], w[2], yw);
            Eval(l + 1, u[0], u[1], u[2], yu);
            double rhs = 0;
            // A rotation never mixes bands, so only the 2l + 1 coefficients of band l enter the
            // value wanted at w.
            for (int i = 0; i < n; ++i) rhs += src[l * l + i] * yu[l * l + i];
            for (int i = 0; i < n; ++i) {
                // These are the normal equations: the sum of yw yw^T on the left and of yw * rhs
                // on the right. Solve then yields the turned coefficients directly, without
                // forming a rotation matrix for the band.
                for (int j = 0; j < n; ++j) ata[i * n + j] += yw[l * l + i] * yw[l * l + j];
                atb[i] += yw[l * l + i] * rhs;
            }
        }
        Solve(n, ata, atb);
        for (int i = 0; i < n; ++i) out[l * l + i] = float(atb[i]);
    }
}

void CubeTexelDirection(uint32_t face, uint32_t size, uint32_t x, uint32_t y, float out[3]) {
    // Adding one half aims at the texel's centre: size 4 and x = 0 give u = -0.75. face must be 0
    // to 5, as it indexes the table unchecked.
    float u = 2 * (float(x) + 0.5f) / float(size) - 1;
    float v = 2 * (float(y) + 0.5f) / float(size) - 1;
    const float dirs[6][3] = {{1, -v, -u}, {-1, -v, u}, {u, 1, v},
                              {u, -1, -v}, {u, -v, 1},  {-u, -v, -1}};
    std::memcpy(out, dirs[face], sizeof(dirs[face]));
}

void ShProjectCubeMap(uint32_t order, uint32_t size, const float* texels, float* outR,
                      float* outG, float* outB) {
    if (order > kShMaxOrder) order = kShMaxOrder;
    double acc[3][kShMaxCoeffs] = {};
    // The solid angle of the face square from the centre to (u, v).
    auto area = [](double u, double v) { return std::atan2(u * v, std::sqrt(u * u + v * v + 1)); };
    for (uint32_t f = 0; f < 6; ++f) {
        for (uint32_t y = 0; y < size; ++y) {
            for (uint32_t x = 0; x < size; ++x) {
                double u0 = 2.0 * x / size - 1, u1 = 2.0 * (x + 1) / size - 1;
                double v0 = 2.0 * y / size - 1, v1 = 2.0 * (y + 1) / size - 1;
                // Combining the four corner values leaves the solid angle of this texel alone. At
                // size 1 each face gets 4 * pi/6 = 2 pi / 3, and six faces make the full 4 pi, so
                // no normalising follows.
                double weight = area(u0, v0) - area(u0, v1) - area(u1, v0) + area(u1, v1);
                float d[3];
                CubeTexelDirection(f, size, x, y, d);
                double w[3], basis[kShMaxCoeffs];
                Unit(d, w);
                Eval(order, w[0], w[1], w[2], basis);
                // Texels are stored face by face, then row by row, four floats each; the size_t
                // casts keep the product from wrapping at 32 bits where size_t is wider. The
                // fourth float is not read.
                const float* t = texels + (size_t(f) * size * size + size_t(y) * size + x) * 4;
                for (uint32_t i = 0; i < order * order; ++i)
                    for (int c = 0; c < 3; ++c) acc[c][i] += double(t[c]) * basis[i] * weight;
            }
        }
    }
    for (uint32_t i = 0; i < order * order; ++i) {
        outR[i] = float(acc[0][i]);
        outG[i] = float(acc[1][i]);
        outB[i] = float(acc[2][i]);
    }
}

void MatrixRotationAxis(float out[16], const float axis[3], float angle) {
    double a[3];
    Unit(axis, a);
    double c = std::cos(double(angle)), s = std::sin(double(angle)), t = 1 - c;
    double x = a[0], y = a[1], z = a[2];
    // The sine terms are placed for row vectors, the layout ShRotate reads: a quarter turn about z
    // makes the first row (0, 1, 0, 0).
    const double m[16] = {t * x * x + c,     t * x * y + s * z, t * x * z - s * y, 0,
                          t * x * y - s * z, t * y * y + c,     t * y * z + s * x, 0,
                          t * x * z + s * y, t * y * z - s * x, t * z * z + c,     0,
                          0,                 0,                 0,                 1};
    for (int i = 0; i < 16; ++i) out[i] = float(m[i]);
}
