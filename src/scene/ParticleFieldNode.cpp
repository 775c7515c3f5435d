/*
 * Fills one geometry with a fixed cloud of four-vertex particles, placed at random in a cube and
 * kept only where the noise is high enough. The constructor creates the geometry and model and
 * then runs Build; SetDensity runs it again for a new count. Build reseeds the shared random
 * generator and draws from it in a fixed order, so the number and order of the draws are part of
 * the result: adding, removing or swapping one changes the cloud.
 */
#include "scene/ParticleFieldNode.h"

#include <cmath>

#include "gr/Gr.h"
#include "runtime/Log.h"
#include "runtime/Random.h"
#include "scene/SceneNode.h"

namespace NScene {

namespace {

// Perlin's published permutation; the hash reads it twice in a row (512 entries).
constexpr uint8_t kPermutation[256] = {
    151, 160, 137, 91,  90,  15,  131, 13,  201, 95,  96,  53,  194, 233, 7,   225, 140, 36,
    103, 30,  69,  142, 8,   99,  37,  240, 21,  10,  23,  190, 6,   148, 247, 120, 234, 75,
    0,   26,  197, 62,  94,  252, 219, 203, 117, 35,  11,  32,  57,  177, 33,  88,  237, 149,
    56,  87,  174, 20,  125, 136, 171, 168, 68,  175, 74,  165, 71,  134, 139, 48,  27,  166,
    77,  146, 158, 231, 83,  111, 229, 122, 60,  211, 133, 230, 220, 105, 92,  41,  55,  46,
    245, 40,  244, 102, 143, 54,  65,  25,  63,  161, 1,   216, 80,  73,  209, 76,  132, 187,
    208, 89,  18,  169, 200, 196, 135, 130, 116, 188, 159, 86,  164, 100, 109, 198, 173, 186,
    3,   64,  52,  217, 226, 250, 124, 123, 5,   202, 38,  147, 118, 126, 255, 82,  85,  212,
    207, 206, 59,  227, 47,  16,  58,  17,  182, 189, 28,  42,  223, 183, 170, 213, 119, 248,
    152, 2,   44,  154, 163, 70,  221, 153, 101, 155, 167, 43,  172, 9,   129, 22,  39,  253,
    19,  98,  108, 110, 79,  113, 224, 232, 178, 185, 112, 104, 218, 246, 97,  228, 251, 34,
    242, 193, 238, 210, 144, 12,  191, 179, 162, 241, 81,  51,  145, 235, 249, 14,  239, 107,
    49,  192, 214, 31,  181, 199, 106, 157, 184, 84,  204, 176, 115, 121, 50,  45,  127, 4,
    150, 254, 138, 236, 205, 93,  222, 114, 67,  29,  24,  72,  243, 141, 128, 195, 78,  66,
    215, 61,  156, 180};

// The mask stands in for a doubled table: index 256 reads entry 0 again, so sums past the end need
// no check.
inline int P(int i) { return kPermutation[i & 255]; }

// The slope is zero at 0 and 1, so neighbouring cells join without a crease. Fade(0.5) = 0.125 *
// (0.5 * (3 - 15) + 10) = 0.5.
inline float Fade(float t) { return t * t * t * (t * (t * 6 - 15) + 10); }

inline float Lerp(float t, float a, float b) { return a + t * (b - a); }

// The twelve cube-edge directions, four of them twice, picked by the low four hash bits.
inline float Grad(int hash, float x, float y, float z) {
    // Returns the dot product of the offset with the chosen direction, without a table of vectors.
    // Hash 0 gives x + y, and hash 12 gives y + x, one of the four repeats.
    const int h = hash & 15;
    const float u = h < 8 ? x : y;
    const float v = h < 4 ? y : (h == 12 || h == 14 ? x : z);
    return ((h & 1) == 0 ? u : -u) + ((h & 2) == 0 ? v : -v);
}

inline float Draw() { return float(RandNext()) / float(RAND_DRAW_MAX); }

// Has to follow the layout of ParticleFieldVertex member by member: 12 + 16 + 4 + 16 = 48 bytes.
const Gr::VertexElement kFieldFormat[] = {{Gr::VERTEX_FLOAT3, Gr::USAGE_POSITION},
                                          {Gr::VERTEX_FLOAT4, Gr::USAGE_NORMAL},
                                          {Gr::VERTEX_COLOR, Gr::USAGE_COLOR},
                                          {Gr::VERTEX_FLOAT4, Gr::USAGE_TEXCOORD},
                                          {Gr::VERTEX_END, 0}};

// Listed in vertex order. Corners 1 and 2 are diagonally opposite and form the edge that the two
// triangles of a quad share.
constexpr float kCorners[4][2] = {{0, 1}, {1, 1}, {0, 0}, {1, 0}};

// Six 32-bit indices per particle must stay countable in 32 bits.
constexpr uint32_t kMaxDensity = 0xFFFFFFFFu / 6;

}  // namespace

float ImprovedNoise(float x, float y, float z) {
    // The floor, unlike a cast, rounds down for negative input too: x = -0.25 falls in cell -1,
    // wrapped to 255, with a fraction of 0.75.
    const float fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
    // Wrapped to the lattice period of 256 (negative cells too).
    const int X = int(int64_t(fx) & 255), Y = int(int64_t(fy) & 255), Z = int(int64_t(fz) & 255);
    x -= fx;
    y -= fy;
    z -= fz;
    const float u = Fade(x), v = Fade(y), w = Fade(z);
    // The index sums stay below 512, where the doubled table would end.
    const int A = P(X) + Y, AA = P(A) + Z, AB = P(A + 1) + Z;
    const int B = P(X + 1) + Y, BA = P(B) + Z, BB = P(B + 1) + Z;
    // Blends the eight corners along x, then y, then z. Subtracting 1 from a coordinate measures
    // the offset from the far corner on that axis.
    return Lerp(w,
                Lerp(v, Lerp(u, Grad(P(AA), x, y, z), Grad(P(BA), x - 1, y, z)),
                     Lerp(u, Grad(P(AB), x, y - 1, z), Grad(P(BB), x - 1, y - 1, z))),
                Lerp(v, Lerp(u, Grad(P(AA + 1), x, y, z - 1), Grad(P(BA + 1), x - 1, y, z - 1)),
                     Lerp(u, Grad(P(AB + 1), x, y - 1, z - 1),
                          Grad(P(BB + 1), x - 1, y - 1, z - 1))));
}

CFxNodeParticleField::CFxNodeParticleField(CScene& scene, const char* name, Gr::IMaterial* material)
    : CGeometryNode(scene, name), material_(material) {
    if (material_) material_->AddRef();
    if (Gr::IDevice* device = GetDevice()) {
        geometry_ = device->CreateGeometry(kFieldFormat, 0, Gr::GEOMETRY_INDEX32);
        if (geometry_ && material_)
            model_ = device->CreateModel(1, &geometry_, &material_, nullptr, 0);
    }
    // Also runs without a geometry, so the random generator is reseeded and advanced either way.
    Build();
}

CFxNodeParticleField::~CFxNodeParticleField() {
    if (model_) {
        model_->RemoveFromArea();
        model_->Release();
    }
    if (geometry_) geometry_->Release();
    if (material_) material_->Release();
}

void CFxNodeParticleField::SetDensity(int32_t count) {
    // The sign is tested before the cast, which would turn a negative count into a huge one. The
    // upper limit is 715827882, so neither density_ * 4 nor density_ * 6 can overflow.
    if (count < 0 || uint32_t(count) > kMaxDensity) {
        LogMessage(LOG_ERROR, "Particle field '%s' cannot hold %d particles", GetName(), count);
        return;
    }
    if (uint32_t(count) == density_) return;
    density_ = uint32_t(count);
    Build();
}

void CFxNodeParticleField::Build() {
    // Every build starts from the same seed, so a denser field keeps the sparser one's
    // particles first; scripts that want their own sequence must seed again afterwards.
    RandSeed(0);
    auto* vertices =
        geometry_ ? static_cast<ParticleFieldVertex*>(geometry_->LockVertices(density_ * 4))
                  : nullptr;
    for (uint32_t i = 0; i < density_; ++i) {
        float centre[3];
        // Draws whole points until one lies where the noise exceeds 0.25, which makes the clumps.
        // The factor 4 stretches the cube over eight noise cells per axis. The number of draws
        // varies per particle.
        do {
            const float r1 = Draw(), r2 = Draw(), r3 = Draw();
            centre[0] = 2 * r3 - 1;
            centre[1] = 2 * r2 - 1;
            centre[2] = 2 * r1 - 1;
        } while (!(ImprovedNoise(4 * centre[0], 4 * centre[1], 4 * centre[2]) > 0.25f));
        const float size = sizeMin_ + Draw() * (sizeMax_ - sizeMin_);
        const float g = Draw(), h = Draw(), l = Draw(), m = Draw();
        const uint32_t u = RandNext();
        const float v = Draw();
        const uint32_t w = RandNext();
        // Skipped only after all draws are made, so a failed lock leaves the generator in the same
        // state as a successful one.
        if (!vertices) continue;
        ParticleFieldVertex particle;
        particle.position[0] = centre[0];
        particle.position[1] = centre[1];
        particle.position[2] = centre[2];
        // The size has no field of its own: it scales this random vector, each component of which
        // lies within plus or minus size.
        particle.normal[0] = (2 * l - 1) * size;
        particle.normal[1] = (2 * h - 1) * size;
        particle.normal[2] = (2 * g - 1) * size;
        particle.normal[3] = spinMin_ + m * (spinMax_ - spinMin_);
        // Only the low byte of the draw is kept: 0x1234 gives 0xFFFFFF34.
        particle.color = 0xFFFFFF00u + (u & 0xFF);
        particle.texture[2] = v;
        particle.texture[3] = float(w % 16);
        // The four vertices share the centre and differ only in their corner, so the quad has no
        // extent until the vertex shader spreads it.
        for (int c = 0; c < 4; ++c) {
            particle.texture[0] = kCorners[c][0];
            particle.texture[1] = kCorners[c][1];
            vertices[4 * i + c] = particle;
        }
    }
    if (!geometry_) return;
    geometry_->UnlockVertices();
    if (auto* indices = static_cast<uint32_t*>(geometry_->LockIndices(density_ * 6))) {
        for (uint32_t i = 0; i < density_; ++i) {
            const uint32_t q = 4 * i;
            // Both triangles wind the same way. Particle 2 has q = 8 and gives 8, 9, 10 and 10, 9,
            // 11.
            const uint32_t quad[6] = {q, q + 1, q + 2, q + 2, q + 1, q + 3};
            for (int k = 0; k < 6; ++k) indices[6 * i + k] = quad[k];
        }
    }
    geometry_->UnlockIndices();
}

}  // namespace NScene
