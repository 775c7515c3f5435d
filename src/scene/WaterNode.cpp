/*
 * Animates a tiling patch of sea from a random wave spectrum and lays copies of it around the
 * camera. The initial spectrum is drawn from amplitude and wind; Advance moves it to the current
 * time, transforms it into height and sideways displacement, and writes the shared vertices and
 * the normal texture. PrepareForCamera only places and shows the chunks, which are models of that
 * one geometry. Settings, spectrum and fields live in one float block, sea_, at fixed offsets.
 * Setters mark the sea stale, so the heavy work waits for the next Advance.
 */
#include "scene/WaterNode.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "gr/Gr.h"
#include "runtime/Heap.h"
#include "runtime/Random.h"
#include "scene/WaterFft.h"

namespace NScene {

namespace {

constexpr float kDefaultAmplitude = 0.0008f;
// Step between neighbouring wave vectors. Each wave thus runs a whole number of periods over 64
// cells, which lets the patch repeat without a seam.
constexpr float kDk = 0.09817477f;  // 2π / 64
constexpr float kGravity = 9.81f;

constexpr uint32_t N = kWaterGrid;
constexpr uint32_t V = kWaterVertexSide;

const Gr::VertexElement kWaterFormat[] = {{Gr::VERTEX_FLOAT3, Gr::USAGE_POSITION},
                                          {Gr::VERTEX_FLOAT3, Gr::USAGE_NORMAL},
                                          {Gr::VERTEX_FLOAT2, Gr::USAGE_TEXCOORD},
                                          {Gr::VERTEX_END, 0}};
static_assert(sizeof(WaterVertex) == 32);

// Two normally distributed numbers by the polar method. The base-2 logarithm (where the
// textbook has the natural one) gives a spread sqrt(1 / ln 2) wider; the demos were tuned
// with it.
void Gaussian(float& g1, float& g2) {
    float u, v, s;
    do {
        u = float(RandNext()) * 0.000061037019f - 1.0f;
        v = float(RandNext()) * 0.000061037019f - 1.0f;
        s = u * u + v * v;
    } while (!(s < 1.0f));
    // For u = 0.5 and v = 0, s is 0.25 and its log2 is -2, so f is sqrt(4 / 0.25) = 4 and the
    // results are 2 and 0.
    const float f = std::sqrt(-2.0f * std::log2(s) / s);
    g1 = u * f;
    g2 = v * f;
}

// (S - P) x (Q - P) as a unit vector; a zero vector stays zero.
void AddFaceNormal(WaterVertex& p, WaterVertex& q, WaterVertex& s) {
    const float a[3] = {s.position[0] - p.position[0], s.position[1] - p.position[1],
                        s.position[2] - p.position[2]};
    const float b[3] = {q.position[0] - p.position[0], q.position[1] - p.position[1],
                        q.position[2] - p.position[2]};
    float n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (length > 0)
        for (float& c : n) c /= length;
    // Unit normals are summed, so a small triangle counts as much as a large one. The corners must
    // start at zero, and the sums are not normalised here.
    for (WaterVertex* w : {&p, &q, &s})
        for (int c = 0; c < 3; ++c) w->normal[c] += n[c];
}

// A normal component in -1..1 as a byte.
uint8_t NormalByte(float c) {
    // 0 becomes 127 (127.5 cut), -1 becomes 0 and 1 becomes 255. The clamp catches components that
    // rounding pushed slightly out of range.
    const float v = (c + 1.0f) * 0.5f * 255.0f;
    return uint8_t(std::clamp(int(v), 0, 255));
}

// Truncated toward zero, saturated to the int range (a far camera must not overflow).
int TruncToInt(float v) {
    // The negated comparison also lets NaN in, since NaN fails every ordering test; it becomes 0.
    if (!(v > float(INT_MIN))) return v != v ? 0 : INT_MIN;
    // float(INT_MAX) rounds up to 2^31, so the values that pass this test fit an int.
    if (!(v < float(INT_MAX))) return INT_MAX;
    return int(v);
}

}  // namespace

CFxNodeWater::CFxNodeWater(CScene& scene, const char* name, Gr::IMaterial* material)
    : CGeometryNode(scene, name), material_(material) {
    if (material_) material_->AddRef();
    Gr::IDevice* device = GetDevice();

    if (device) geometry_ = device->CreateGeometry(kWaterFormat, 0, Gr::GEOMETRY_DYNAMIC);
    if (geometry_) {
        if (auto* ix = static_cast<uint16_t*>(geometry_->LockIndices(N * N * 6))) {
            for (uint32_t row = 0; row < N; ++row)
                for (uint32_t column = 0; column < N; ++column) {
                    // Both triangles share the diagonal from n to n + V + 1. Rebuild sums face
                    // normals over the same split, so the two must change together.
                    const uint16_t n = uint16_t(V * row + column);
                    const uint16_t quad[6] = {uint16_t(n + 1),  uint16_t(n + V + 1), n,
                                              uint16_t(n + V + 1), uint16_t(n + V), n};
                    std::memcpy(ix, quad, sizeof quad);
                    ix += 6;
                }
            geometry_->UnlockIndices();
        }
    }
    MakeChunks(3);

    sea_ = static_cast<float*>(QM_ALLOC(sizeof(float) * kSeaFloats, HEAP_ZERO));
    // Written directly because the setters compare with the stored values. This amplitude is what
    // SetAmplitude(1) would store.
    sea_[kAmplitude] = kDefaultAmplitude;
    sea_[kWind] = 29.409475f;
    sea_[kWind + 1] = 9.8021774f;
    sea_[kChoppiness] = 0.15f;
    DrawInitialSpectrum();

    if (device)
        texture_ = device->CreateTexture(0, {N, N}, Gr::TEXTURE_MIPMAPS | Gr::TEXTURE_DYNAMIC);
    if (material_ && texture_) material_->SetTexture(kWaterNormalTextureToken, texture_);
}

CFxNodeWater::~CFxNodeWater() {
    // The chunks go first, as they were built on the geometry and material released below.
    ReleaseChunks();
    if (geometry_) geometry_->Release();
    if (material_) material_->Release();
    if (texture_) texture_->Release();
    QM_FREE(sea_);
}

void CFxNodeWater::MakeChunks(uint32_t perSide) {
    // Stored before the early returns: SetChunkRadius compares with the column count, and
    // PrepareForCamera derives its range from it.
    chunkRows_ = chunkColumns_ = perSide;
    if (!geometry_ || !material_) return;
    Gr::IDevice* device = GetDevice();
    if (!device) return;
    for (uint32_t i = 0; i < perSide * perSide; ++i) {
        // All chunks share one geometry, so a single Rebuild reshapes them all. A failed creation
        // is skipped, leaving fewer chunks than grid places.
        Gr::IModel* model = device->CreateModel(1, &geometry_, &material_, nullptr, 0);
        if (!model) continue;
        // Chunks made while the node is hidden stay hidden.
        if (!IsVisible()) model->SetPartVisible(0, false);
        chunks_.Append(model);
        JoinArea(model);
    }
}

void CFxNodeWater::ReleaseChunks() {
    for (Gr::IModel* model : chunks_) {
        model->RemoveFromArea();
        model->Release();
    }
    chunks_.Clear();
}

// Phillips spectrum: the wave energy at wave vector k for a given wind. The default wind has a
// speed of about 31, which makes L about 98; waves much longer than that are damped by the
// exponential.
float CFxNodeWater::Phillips(float kx, float ky, float amplitude, float windX, float windY) {
    const float k2 = kx * kx + ky * ky;
    const float w2 = windX * windX + windY * windY;
    // No wind, no waves (the direction term would be 0 / 0).
    if (k2 == 0.0f || w2 == 0.0f) return 0.0f;
    const float L = w2 * 0.101936795f;  // speed² / g
    const float kw = kx * windX + ky * windY;
    // The last factor is the squared cosine of the angle between k and the wind: 1 along or
    // against it, 0 across it. The k² and w² divisors are why zero was returned early for either.
    return amplitude * std::exp(-1.0f / (k2 * L * L)) / (k2 * k2) * (kw * kw) / (k2 * w2);
}

// Fills the time-independent spectrum from the stored amplitude and wind, so these must be set
// first. Each call takes new random numbers, so the sea is replaced by another one, not rescaled.
void CFxNodeWater::DrawInitialSpectrum() {
    const float amplitude = sea_[kAmplitude], wx = sea_[kWind], wy = sea_[kWind + 1];
    float* h0 = sea_ + kInitial;
    for (uint32_t r = 0; r < N; ++r)
        for (uint32_t j = 0; j < N; ++j) {
            const float kx = float(int(j) - 32) * kDk, ky = float(int(r) - 32) * kDk;
            const float p = Phillips(kx, ky, amplitude, wx, wy);
            float g1, g2;
            Gaussian(g1, g2);
            // A negative amplitude would make the root imaginary: such cells stay calm.
            const float root = p > 0.0f ? std::sqrt(p) : 0.0f;
            // 0.7071 is 1 / sqrt(2): it splits the energy p evenly between the real and imaginary
            // parts.
            h0[2 * (N * r + j)] = g1 * root * 0.70710677f;
            h0[2 * (N * r + j) + 1] = g2 * root * 0.70710677f;
        }
}

void CFxNodeWater::Evolve(float time) {
    const float* h0 = sea_ + kInitial;
    float* height = sea_ + kHeight;
    float* dx = sea_ + kDisplaceX;
    float* dy = sea_ + kDisplaceY;
    // Only the upper half and the middle row are evolved: the rest mirrors them conjugated,
    // which keeps the transformed fields real.
    for (uint32_t r = 0; r <= N / 2; ++r)
        for (uint32_t j = 0; j < N; ++j) {
            const float kx = float(int(j) - 32) * kDk, ky = float(int(r) - 32) * kDk;
            const float k = std::sqrt(kx * kx + ky * ky);
            // Deep-water dispersion: the angular frequency is sqrt(g·k), so long waves turn their
            // phase more slowly but travel faster.
            const float phase = time * std::sqrt(kGravity * k);
            const float c = std::cos(phase), s = std::sin(phase);
            const uint32_t cell = 2 * (N * r + j);
            // The cell of -k. Row 10, column 5 stands for (-27, -22) in (x, y) steps, and its
            // mirror, row 54, column 59, for (27, 22). The modulo maps index 0 to itself.
            const uint32_t mirror = 2 * (N * ((N - r) % N) + (N - j) % N);
            const float a = h0[cell], b = h0[cell + 1];
            const float p = h0[mirror], q = -h0[mirror + 1];  // conj(h0(-k))
            // h0(k) e^{iφ} + conj(h0(-k)) e^{-iφ}
            const float hr = (a * c - b * s) + (p * c + q * s);
            const float hi = (a * s + b * c) + (q * c - p * s);
            // -i (k / |k|) h
            float xr = 0, xi = 0, yr = 0, yi = 0;
            if (k != 0.0f) {
                const float ux = kx / k, uy = ky / k;
                xr = ux * hi;
                xi = -ux * hr;
                yr = uy * hi;
                yi = -uy * hr;
            }
            height[cell] = hr;
            height[cell + 1] = hi;
            dx[cell] = xr;
            dx[cell + 1] = xi;
            dy[cell] = yr;
            dy[cell + 1] = yi;
            // The middle row mirrors into itself, and its own loop over j already visits both
            // cells of each pair.
            if (r != N / 2) {
                height[mirror] = hr;
                height[mirror + 1] = -hi;
                dx[mirror] = xr;
                dx[mirror + 1] = -xi;
                dy[mirror] = yr;
                dy[mirror + 1] = -yi;
            }
        }

    // A negative choppiness displaces nothing, like 0.
    const float choppiness = std::max(sea_[kChoppiness], 0.0f);
    WaterFft64x64(height);
    // With no choppiness two of the three transforms are saved; the untransformed spectra left in
    // dx and dy are then multiplied by zero below.
    if (choppiness > 0.0f) {
        WaterFft64x64(dx);
        WaterFft64x64(dy);
    }
    // The spectrum is centred on k = 0 at cell 32: (-1)^(r + j) moves the field back.
    for (uint32_t r = 0; r < N; ++r)
        for (uint32_t j = 0; j < N; ++j) {
            const float sign = (r + j) % 2 == 0 ? 1.0f : -1.0f;
            const float d = -sign * choppiness;
            const uint32_t cell = 2 * (N * r + j);
            for (uint32_t part = 0; part < 2; ++part) {
                height[cell + part] *= sign;
                dx[cell + part] *= d;
                dy[cell + part] *= d;
            }
        }
}

// Writes the vertices from the fields Evolve left behind, so it must run after it. Only the real
// parts are read.
void CFxNodeWater::Rebuild(float time) {
    if (!geometry_) return;
    auto* vertices = static_cast<WaterVertex*>(geometry_->LockVertices(V * V));
    if (!vertices) return;
    const float* height = sea_ + kHeight;
    const float* dx = sea_ + kDisplaceX;
    const float* dy = sea_ + kDisplaceY;
    const float s = chunkSize_ / 64.0f;
    // The texture drifts by 0.001 per unit of time. Wrapping at 1 keeps the coordinates small, so
    // they do not lose precision as time grows.
    const float e = std::fmod(time * 0.001f, 1.0f);
    for (uint32_t r = 0; r < V; ++r)
        for (uint32_t j = 0; j < V; ++j) {
            // The modulo makes the extra last row and column repeat the first ones, so
            // neighbouring chunks meet exactly.
            const uint32_t w = 2 * (N * (r % N) + j % N);
            WaterVertex& v = vertices[V * r + j];
            v.position[0] = s * (float(j) + dx[w]);
            v.position[1] = s * (float(r) + dy[w]);
            v.position[2] = s * 0.3f * height[w];
            // AddFaceNormal adds to what is there, so last frame's sums must be cleared.
            v.normal[0] = v.normal[1] = v.normal[2] = 0;
            v.uv[0] = e + float(j) / 64.0f;
            v.uv[1] = e + float(r) / 64.0f;
        }

    auto at = [&](uint32_t r, uint32_t j) -> WaterVertex& { return vertices[V * r + j]; };
    for (uint32_t a = 0; a + 1 < N; ++a)
        for (uint32_t j = 1; j < N; ++j) {
            AddFaceNormal(at(a + 1, j), at(a, j), at(a, j - 1));
            AddFaceNormal(at(a + 1, j), at(a, j - 1), at(a + 1, j - 1));
        }
    // The face loops stop at row and column N - 1, so row N and column N are still zero. They take
    // the normals of the opposite edge they repeat; the second loop also fills the corner (N, N),
    // by way of (N, 0).
    for (uint32_t j = 0; j < V; ++j) std::memcpy(at(N, j).normal, at(0, j).normal, 12);
    for (uint32_t r = 0; r < V; ++r) std::memcpy(at(r, N).normal, at(r, 0).normal, 12);

    // Reads the vertex memory, so it has to come before the unlock.
    WriteNormalTexture(vertices);
    geometry_->UnlockVertices();
}

void CFxNodeWater::WriteNormalTexture(const WaterVertex* vertices) {
    if (!texture_) return;
    auto* texels = static_cast<uint8_t*>(texture_->Lock());
    if (!texels) return;
    for (uint32_t r = 0; r < N; ++r)
        for (uint32_t j = 0; j < N; ++j) {
            float n[3];
            // Normalises a copy, leaving the summed normals in the vertices as they are.
            std::memcpy(n, vertices[V * r + j].normal, sizeof n);
            const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            if (length > 0)
                for (float& c : n) c /= length;
            uint8_t* t = texels + 4 * (N * r + j);
            // Stored in z, y, x order: a flat spot, normal (0, 0, 1), becomes 255, 127, 127, 255.
            t[0] = NormalByte(n[2]);
            t[1] = NormalByte(n[1]);
            t[2] = NormalByte(n[0]);
            t[3] = 255;
        }
    texture_->Unlock();
}

void CFxNodeWater::Advance(float time, float elapsed) {
    CNode::Advance(time, elapsed);
    // While time stands still nothing is recomputed, unless a setter has marked the sea stale.
    if (!stale_ && time == lastTime_) return;
    stale_ = false;
    lastTime_ = time;
    Evolve(time);
    Rebuild(time);
}

void CFxNodeWater::SetVisible(bool visible) {
    CNode::SetVisible(visible);
    for (Gr::IModel* model : chunks_) model->SetPartVisible(0, visible);
}

// Deals the chunks out over a square of grid places around the camera on every call, so a chunk
// has no fixed place; being copies of one patch, they are interchangeable.
void CFxNodeWater::PrepareForCamera(Gr::ICamera* camera) {
    if (!camera) return;
    float eye[3], view[12];
    camera->GetPosition(eye);
    camera->GetViewMatrix3x4(view);
    // The third row of the view matrix is the camera's backward axis; negated, it points where the
    // camera looks.
    const float forward[3] = {-view[8], -view[9], -view[10]};
    const float size = chunkSize_;
    // With size 10 and the eye at x = 27 this gives 2.2, cut to 2. Three columns then have their
    // centres at 10, 20 and 30 and cover 5 to 35, before the node's own offset.
    const int cx = TruncToInt((eye[0] - size / 2) / size);
    const int cy = TruncToInt((eye[1] - size / 2) / size);
    const int R = int(chunkColumns_ / 2);
    uint32_t i = 0;
    for (int y = cy - R; y <= cy + R; ++y)
        for (int x = cx - R; x <= cx + R; ++x) {
            // Chunks that could not be created leave the last places of the square empty.
            if (i >= chunks_.Count()) return;
            Gr::IModel* model = chunks_[i++];
            const float X = float(x) * size + transform_[3];
            const float Y = float(y) * size + transform_[7];
            // X and Y are the chunk's centre, while its vertices start at a corner, hence the
            // half-size shift. Only the node's x and y translation is used; the sea lies at z = 0.
            const float place[12] = {1, 0, 0, X - size / 2, 0, 1, 0, Y - size / 2, 0, 0, 1, 0};
            model->SetTransform(place);
            const float ex = X - eye[0], ey = Y - eye[1], ez = 0 - eye[2];
            // A chunk whose centre is behind the camera may still reach into view, so those within
            // two sizes horizontally are kept: with size 10, a centre 15 behind is still drawn.
            const bool visible = ex * forward[0] + ey * forward[1] + ez * forward[2] > 0 ||
                                 std::sqrt(ex * ex + ey * ey) < 2 * size;
            model->SetPartVisible(0, visible);
        }
}

// Makes the next Advance recompute even at an unchanged time; the flag decides this whatever value
// time has.
void CFxNodeWater::MarkStale() {
    lastTime_ = -1.0f;
    stale_ = true;
}

void CFxNodeWater::SetAmplitude(float amplitude) {
    // The argument is a multiple of the default amplitude, and the comparison is made on the
    // scaled value. Zero or a negative one gives a flat sea.
    const float value = amplitude * kDefaultAmplitude;
    if (value == sea_[kAmplitude]) return;
    sea_[kAmplitude] = value;
    DrawInitialSpectrum();
    MarkStale();
}

// Choppiness enters only in Evolve, so the initial spectrum is kept and the same waves go on.
void CFxNodeWater::SetChoppiness(float choppiness) {
    if (choppiness == sea_[kChoppiness]) return;
    sea_[kChoppiness] = choppiness;
    MarkStale();
}

void CFxNodeWater::SetChunkRadius(float radius) {
    // Toward zero and clamped to 0..4 (a NaN counts as 0).
    const uint32_t r = radius >= 4.0f ? 4u : radius > 0.0f ? uint32_t(radius) : 0u;
    // The count is odd, which leaves one chunk in the middle: radius 2.7 becomes 2, giving 5 per
    // side and 25 chunks.
    const uint32_t perSide = 2 * r + 1;
    if (perSide == chunkColumns_) return;
    ReleaseChunks();
    MakeChunks(perSide);
    MarkStale();
}

// Size scales the finished fields, not the spectrum, so nothing is redrawn; the vertices take it
// at the next Advance.
void CFxNodeWater::SetScale(float size) {
    if (size == chunkSize_) return;
    chunkSize_ = size;
    MarkStale();
}

void CFxNodeWater::SetWind(float x, float y) {
    if (x == sea_[kWind] && y == sea_[kWind + 1]) return;
    sea_[kWind] = x;
    sea_[kWind + 1] = y;
    // Both the strength and the direction of the wind shape the spectrum, so it must be drawn
    // again. Zero wind gives a flat sea.
    DrawInitialSpectrum();
    MarkStale();
}

}  // namespace NScene
