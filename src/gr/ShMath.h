// Spherical-harmonic lighting coefficients: real spherical harmonics with the Condon-Shortley
// phase and unit norm over the sphere (Y00 = 0.2820948, Y1-1 = -0.4886025 y, Y10 = 0.4886025 z,
// Y11 = -0.4886025 x), coefficient l*l + l + m for band l and m = -l..l; order n holds n*n
// coefficients per channel. Orders 1 to 6. Directions and matrices follow the row-vector
// convention of the rest of the engine (a point p becomes p * M).
#pragma once

#include <cstdint>

constexpr uint32_t kShMaxOrder = 6;
constexpr uint32_t kShMaxCoeffs = kShMaxOrder * kShMaxOrder;

// The basis functions at a direction (normalised first; a zero vector gives zeros but Y00).
void ShEvalDirection(uint32_t order, const float dir[3], float* out);
// A directional light from dir (the direction towards the light) of colour (r, g, b), scaled
// so that a white light gives exit radiance 1 on a diffuse surface of albedo 1 facing it.
void ShEvalDirectionalLight(uint32_t order, const float dir[3], float r, float g, float b,
                            float* outR, float* outG, float* outB);
// A light that runs linearly in dir from bottom (at -dir) to top (at +dir), scaled so that a
// white top and a black bottom give exit radiance 1 on a diffuse surface facing dir. It lies
// in bands 0 and 1; the higher coefficients are 0.
void ShEvalHemisphereLight(uint32_t order, const float dir[3], const float top[3],
                           const float bottom[3], float* outR, float* outG, float* outB);
void ShAdd(uint32_t order, float* out, const float* a, const float* b);
void ShScale(uint32_t order, float* out, const float* in, float scale);
float ShDot(uint32_t order, const float* a, const float* b);
// out(w) = in(w * M^-1): the lighting turned with the rotation M (the upper 3x3 of a 4x4
// row-vector matrix), so a light from d comes from d * M afterwards. out may be in.
void ShRotate(uint32_t order, float* out, const float m[16], const float* in);
// Projects a cube map given as six faces (+X, -X, +Y, -Y, +Z, -Z, Direct3D's face layout) of
// size x size texels, each four floats (r, g, b, a), every texel weighted by its solid angle.
void ShProjectCubeMap(uint32_t order, uint32_t size, const float* texels, float* outR,
                      float* outG, float* outB);
// The direction through the centre of a cube map texel (not normalised).
void CubeTexelDirection(uint32_t face, uint32_t size, uint32_t x, uint32_t y, float out[3]);

// The rotation by angle radians about axis as a 4x4 row-vector matrix: with the axis towards
// the viewer a positive angle turns counter-clockwise (x towards y about z).
void MatrixRotationAxis(float out[16], const float axis[3], float angle);
