// The 64-point complex transform the water simulation runs over its spectra: the classic
// radix-2 in-place transform (bit-reversal reordering, then butterflies with the twiddle
// factors advanced by the trigonometric recurrence), in the positive-exponent direction and
// unscaled: value j becomes the sum over k of value k · exp(+2πi·j·k / 64).
#pragma once

#include <cstdint>

namespace NScene {

constexpr uint32_t kWaterFftSize = 64;

// 64 complex values, interleaved (real, imaginary), transformed in place.
void WaterFft64(float* data);
// 64 x 64 complex values, row-major and interleaved, transformed in place: every row, then
// every column.
void WaterFft64x64(float* data);

}  // namespace NScene
