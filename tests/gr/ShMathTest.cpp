// Spherical harmonics checked against numbers that do not come from the code under test:
// the literature's closed forms, integrals over the sphere by quadrature, and functions turned
// by turning their sample directions.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "gr/ShMath.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Midpoint quadrature over the sphere, uniform in z and the azimuth (equal areas).
double Integrate(const std::function<double(const float*)>& f, int nz = 300, int nphi = 600) {
    double sum = 0;
    for (int i = 0; i < nz; ++i) {
        double z = -1 + (i + 0.5) * 2.0 / nz;
        double r = std::sqrt(1 - z * z);
        for (int j = 0; j < nphi; ++j) {
            double phi = (j + 0.5) * 2 * kPi / nphi;
            float w[3] = {float(r * std::cos(phi)), float(r * std::sin(phi)), float(z)};
            sum += f(w);
        }
    }
    return sum * 4 * kPi / (double(nz) * nphi);
}

double Basis(uint32_t index, const float* w) {
    float y[kShMaxCoeffs];
    ShEvalDirection(kShMaxOrder, w, y);
    return y[index];
}

double Value(uint32_t order, const float* c, const float* w) {
    float y[kShMaxCoeffs];
    ShEvalDirection(order, w, y);
    double s = 0;
    for (uint32_t i = 0; i < order * order; ++i) s += double(c[i]) * y[i];
    return s;
}

// Row-vector transform of a direction.
void Transform(const float* m, const float* v, float* out) {
    for (int k = 0; k < 3; ++k) out[k] = v[0] * m[k] + v[1] * m[4 + k] + v[2] * m[8 + k];
}

TEST(ShMath, BasisMatchesPublishedClosedForms) {
    const float dirs[][3] = {{0.48f, -0.6f, 0.64f}, {0, 0, 1}, {-0.8f, 0, -0.6f}, {0.36f, 0.48f, -0.8f}};
    for (const auto& d : dirs) {
        double x = d[0], y = d[1], z = d[2];
        const double expected[16] = {
            0.2820948, -0.4886025 * y, 0.4886025 * z, -0.4886025 * x,
            1.0925484 * x * y, -1.0925484 * y * z, 0.3153916 * (3 * z * z - 1), -1.0925484 * x * z,
            0.5462742 * (x * x - y * y),
            -0.5900436 * y * (3 * x * x - y * y), 2.8906114 * x * y * z, -0.4570458 * y * (5 * z * z - 1),
            0.3731763 * z * (5 * z * z - 3), -0.4570458 * x * (5 * z * z - 1), 1.4453057 * z * (x * x - y * y),
            -0.5900436 * x * (x * x - 3 * y * y)};
        float got[16];
        ShEvalDirection(4, d, got);
        for (int i = 0; i < 16; ++i) EXPECT_NEAR(got[i], expected[i], 2e-6) << "coefficient " << i;
    }
    // The direction is normalised first.
    const float longer[3] = {0, 0, 5};
    float got[4];
    ShEvalDirection(2, longer, got);
    EXPECT_NEAR(got[2], 0.4886025, 1e-6);
}

TEST(ShMath, BasisIsOrthonormalUpToOrderSix) {
    for (uint32_t i = 0; i < kShMaxCoeffs; i += 5) {
        for (uint32_t j = i; j < kShMaxCoeffs; j += 3) {
            double v = Integrate([&](const float* w) { return Basis(i, w) * Basis(j, w); }, 400, 160);
            EXPECT_NEAR(v, i == j ? 1.0 : 0.0, 1e-3) << i << ", " << j;
        }
    }
}

TEST(ShMath, DirectionalLightGivesExitRadianceOneFacingIt) {
    const float dir[3] = {0.36f, -0.48f, 0.8f};
    for (uint32_t order : {2u, 3u, 6u}) {
        float r[kShMaxCoeffs], g[kShMaxCoeffs], b[kShMaxCoeffs];
        ShEvalDirectionalLight(order, dir, 1, 0.5f, 2, r, g, b);
        // Exit radiance of a diffuse surface (albedo 1) facing the light: (1/pi) times the
        // integral of the lighting over the clamped cosine.
        double exit = Integrate([&](const float* w) {
            double c = w[0] * dir[0] + w[1] * dir[1] + w[2] * dir[2];
            return c > 0 ? c * Value(order, r, w) : 0.0;
        }) / kPi;
        EXPECT_NEAR(exit, 1.0, 2e-3) << "order " << order;
        for (uint32_t i = 0; i < order * order; ++i) {
            EXPECT_NEAR(g[i], 0.5f * r[i], 1e-6);
            EXPECT_NEAR(b[i], 2.0f * r[i], 1e-6);
        }
    }
}

TEST(ShMath, HemisphereLightIsTheProjectedLinearBlend) {
    const float dir[3] = {0, 0.6f, 0.8f}, top[3] = {1, 0.5f, 0}, bottom[3] = {0, 0.25f, 1};
    float c[3][kShMaxCoeffs];
    ShEvalHemisphereLight(3, dir, top, bottom, c[0], c[1], c[2]);
    for (int ch = 0; ch < 3; ++ch) {
        // The blend from bottom to top along dir, scaled by 6/5, projected numerically.
        auto light = [&](const float* w) {
            double t = 0.5 * (1 + (w[0] * dir[0] + w[1] * dir[1] + w[2] * dir[2]));
            return 1.2 * (bottom[ch] + t * (top[ch] - bottom[ch]));
        };
        for (uint32_t i = 0; i < 9; ++i) {
            double p = Integrate([&](const float* w) { return light(w) * Basis(i, w); }, 150, 300);
            EXPECT_NEAR(c[ch][i], p, 2e-4) << "channel " << ch << " coefficient " << i;
        }
    }
    // White over black gives exit radiance 1 facing up.
    const float white[3] = {1, 1, 1}, black[3] = {0, 0, 0};
    ShEvalHemisphereLight(2, dir, white, black, c[0], c[1], c[2]);
    double exit = Integrate([&](const float* w) {
        double cosine = w[0] * dir[0] + w[1] * dir[1] + w[2] * dir[2];
        return cosine > 0 ? cosine * Value(2, c[0], w) : 0.0;
    }) / kPi;
    EXPECT_NEAR(exit, 1.0, 2e-3);
}

TEST(ShMath, RotationMatchesTurningTheSamples) {
    // An arbitrary function of order 6 ...
    float c[kShMaxCoeffs];
    for (uint32_t i = 0; i < kShMaxCoeffs; ++i) c[i] = float(std::sin(1.7 * i + 0.3));
    const float axis[3] = {1, 2, 3};
    float m[16];
    MatrixRotationAxis(m, axis, 0.7f);
    float rotated[kShMaxCoeffs];
    ShRotate(6, rotated, m, c);
    // ... turned: g(w) = f(w M^-1); its projection by quadrature.
    float inverse[16] = {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) inverse[i * 4 + j] = m[j * 4 + i];
    for (uint32_t i = 0; i < kShMaxCoeffs; ++i) {
        double p = Integrate([&](const float* w) {
            float u[3];
            Transform(inverse, w, u);
            return Value(6, c, u) * Basis(i, w);
        }, 120, 240);
        EXPECT_NEAR(rotated[i], p, 5e-3) << "coefficient " << i;
    }
    // In place, and a light from d comes from d * M afterwards.
    const float d[3] = {0, 0, 1};
    float light[3][kShMaxCoeffs], moved[3][kShMaxCoeffs];
    ShEvalDirectionalLight(4, d, 1, 1, 1, light[0], light[1], light[2]);
    ShRotate(4, light[0], m, light[0]);
    float dm[3];
    Transform(m, d, dm);
    ShEvalDirectionalLight(4, dm, 1, 1, 1, moved[0], moved[1], moved[2]);
    for (uint32_t i = 0; i < 16; ++i) EXPECT_NEAR(light[0][i], moved[0][i], 1e-5) << i;
}

TEST(ShMath, CubeMapProjection) {
    // A cube map sampled from a known function: its projection gives the coefficients back.
    const uint32_t n = 48;
    float c[9] = {0.8f, -0.3f, 0.5f, 0.2f, 0.1f, -0.2f, 0.3f, 0.05f, -0.15f};
    std::vector<float> texels(6 * n * n * 4);
    for (uint32_t f = 0; f < 6; ++f)
        for (uint32_t y = 0; y < n; ++y)
            for (uint32_t x = 0; x < n; ++x) {
                float d[3];
                CubeTexelDirection(f, n, x, y, d);
                float* t = &texels[((f * n + y) * n + x) * 4];
                double v = Value(3, c, d);
                t[0] = float(v), t[1] = float(2 * v), t[2] = 1, t[3] = 1;
            }
    float r[kShMaxCoeffs], g[kShMaxCoeffs], b[kShMaxCoeffs];
    ShProjectCubeMap(3, n, texels.data(), r, g, b);
    for (uint32_t i = 0; i < 9; ++i) {
        EXPECT_NEAR(r[i], c[i], 2e-3) << i;
        EXPECT_NEAR(g[i], 2 * c[i], 4e-3) << i;
        EXPECT_NEAR(b[i], i == 0 ? std::sqrt(4 * kPi) : 0.0, 2e-3) << i;
    }
    // Direct3D's face layout: the centre of +X is +x, the top row of +Y looks towards -z.
    float d[3];
    CubeTexelDirection(0, 2, 1, 1, d);
    EXPECT_GT(d[0], 0.99f);
    CubeTexelDirection(2, 2, 0, 0, d);
    EXPECT_LT(d[2], 0.0f);
    EXPECT_GT(d[1], 0.99f);
}

TEST(ShMath, AddScaleDot) {
    float a[4] = {1, 2, 3, 4}, b[4] = {0.5f, -1, 2, 0}, out[4];
    ShAdd(2, out, a, b);
    EXPECT_EQ(out[1], 1.0f);
    ShScale(2, out, a, 2);
    EXPECT_EQ(out[3], 8.0f);
    // The dot product of coefficients is the integral of the product of the functions.
    double integral = Integrate([&](const float* w) { return Value(2, a, w) * Value(2, b, w); }, 120, 240);
    EXPECT_NEAR(ShDot(2, a, b), integral, 1e-2);
    EXPECT_FLOAT_EQ(ShDot(2, a, b), 0.5f - 2 + 6);
}

TEST(ShMath, RotationAxisFollowsTheRowVectorConvention) {
    const float z[3] = {0, 0, 2}, x[3] = {1, 0, 0};
    float m[16];
    const float a = 0.3f, c = std::cos(a), s = std::sin(a);
    MatrixRotationAxis(m, z, a);
    const float rz[16] = {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(m[i], rz[i], 1e-6) << i;
    MatrixRotationAxis(m, x, a);
    const float rx[16] = {1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1};
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(m[i], rx[i], 1e-6) << i;
}

}  // namespace
