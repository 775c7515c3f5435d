/*
 * Runs one 64-point complex transform over an array in place, and applies it to the 64 rows and
 * then the 64 columns of a grid to get the two-dimensional one.
 */
#include "scene/WaterFft.h"

#include <cmath>
#include <utility>

namespace NScene {

void WaterFft64(float* data) {
    constexpr uint32_t n = 2 * kWaterFftSize;  // floats
    // Bit reversal, on the interleaved indices.
    for (uint32_t i = 0, j = 0; i < n; i += 2) {
        // Each pair is met twice, once from either side; swapping only when j > i keeps the second
        // meeting from undoing the first. Float offset 2 (value 1) pairs with offset 64 (value
        // 32).
        if (j > i) {
            std::swap(data[j], data[i]);
            std::swap(data[j + 1], data[i + 1]);
        }
        uint32_t m = kWaterFftSize;
        while (m >= 2 && j >= m) {
            j -= m;
            m >>= 1;
        }
        j += m;
    }
    // Butterflies; the twiddle factor w = exp(+iθ·m) is advanced by the recurrence
    // w += w·(wp - 1), kept in double so that 32 steps lose nothing a float would notice.
    for (uint32_t mmax = 2; mmax < n; mmax <<= 1) {
        const uint32_t step = mmax << 1;
        const double theta = 2.0 * 3.14159265358979323846 / double(mmax);
        const double half = std::sin(0.5 * theta);
        // This is cos(theta) - 1 written without subtracting nearly equal numbers, which would
        // lose digits at small angles.
        const double wpr = -2.0 * half * half;
        const double wpi = std::sin(theta);
        double wr = 1.0, wi = 0.0;
        for (uint32_t m = 0; m < mmax; m += 2) {
            for (uint32_t i = m; i < n; i += step) {
                const uint32_t j = i + mmax;
                const float tr = float(wr * data[j] - wi * data[j + 1]);
                const float ti = float(wr * data[j + 1] + wi * data[j]);
                data[j] = data[i] - tr;
                data[j + 1] = data[i + 1] - ti;
                data[i] += tr;
                data[i + 1] += ti;
            }
            // The old wr is still needed for wi after wr itself has been overwritten.
            const double t = wr;
            wr = t * wpr - wi * wpi + wr;
            wi = wi * wpr + t * wpi + wi;
        }
    }
}

void WaterFft64x64(float* data) {
    constexpr uint32_t N = kWaterFftSize;
    for (uint32_t r = 0; r < N; ++r) WaterFft64(data + 2 * N * r);
    // WaterFft64 wants its values next to each other, so each column is gathered here, transformed
    // and scattered back.
    float column[2 * N];
    for (uint32_t c = 0; c < N; ++c) {
        for (uint32_t r = 0; r < N; ++r) {
            column[2 * r] = data[2 * (N * r + c)];
            column[2 * r + 1] = data[2 * (N * r + c) + 1];
        }
        WaterFft64(column);
        for (uint32_t r = 0; r < N; ++r) {
            data[2 * (N * r + c)] = column[2 * r];
            data[2 * (N * r + c) + 1] = column[2 * r + 1];
        }
    }
}

}  // namespace NScene
