// The effect texts the system compiles for its own drawing, whatever the device: Direct3D 9
// effect source, given to CreateMaterial (the length given counts the terminating zero).
#pragma once

namespace Gr {

// Lines with a colour per vertex, times the constant "modelclr"; alpha-blended, wireframe,
// no culling, no depth writes. Technique "regular".
extern const char kVertexColorEffect[];
// Positions with one texture coordinate, showing the texture "base" (sampler "samplerBase",
// wrapping, linear filtering). Technique "regular".
extern const char kTexturedEffect[];

}  // namespace Gr
