/*
 * Emits particles along spline paths and rewrites their quads for the camera. Advance ages and
 * moves the living particles and then lets each flow emit; PrepareForCamera sorts them and fills
 * the dynamic geometry, with colour and size looked up by age in two ramps. Particles refer to
 * their flow by index. The ramps take their length from the longest life at the time they are set,
 * so SetLifeTime belongs before them.
 */
#include "scene/ParticleFlowNode.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "gr/Gr.h"
#include "runtime/Random.h"
#include "scene/SceneMath.h"

namespace NScene {

namespace {

const Gr::VertexElement kFlowFormat[] = {{Gr::VERTEX_FLOAT3, Gr::USAGE_POSITION},
                                         {Gr::VERTEX_COLOR, Gr::USAGE_COLOR},
                                         {Gr::VERTEX_FLOAT3, Gr::USAGE_TEXCOORD},
                                         {Gr::VERTEX_END, 0}};

constexpr float kCorners[4][2] = {{0, 1}, {1, 1}, {0, 0}, {1, 0}};

inline float Draw() { return float(RandNext()) / float(RAND_DRAW_MAX); }

// Writes out while still reading a and b, so out must not be the same array as either.
inline void Cross(const float a[3], const float b[3], float out[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// Keys at (time, value); entry i samples x = i / (n - 1), accumulated step by step. Before
// the first key the ramp holds the first value, after the last the last.
template <typename T, typename Mix>
void BuildRamp(const std::vector<std::pair<float, T>>& keys, uint32_t n, std::vector<T>& out,
               Mix mix) {
    out.resize(n);
    // A single entry samples x = 0 only, and the test avoids dividing by zero.
    const float step = n > 1 ? 1.0f / float(n - 1) : 0.0f;
    float x = 0;
    // Needs at least one key, which both ramp setters check. Starting with the first value on both
    // sides keeps the ramp flat up to the first key.
    float lowerTime = 0, upperTime = keys[0].first;
    T lower = keys[0].second, upper = keys[0].second;
    size_t next = 1;
    for (uint32_t i = 0; i < n; ++i) {
        // A loop rather than a single step, because several keys can lie between two samples. Past
        // the last key both sides hold its value, so the weight no longer matters.
        while (x > upperTime) {
            lowerTime = upperTime;
            lower = upper;
            if (next >= keys.size()) break;
            upperTime = keys[next].first;
            upper = keys[next].second;
            ++next;
        }
        float w = 0;
        // With keys at 0 and 0.5, x = 0.25 gives a weight of 0.5. Two keys at the same time would
        // divide by zero, so the weight stays 0 there.
        if (upperTime > lowerTime) w = x < upperTime ? (x - lowerTime) / (upperTime - lowerTime) : 1;
        out[i] = mix(lower, upper, w);
        x += step;
    }
}

// Blends the four bytes separately, so no channel carries into its neighbour. Fractions are cut: 0
// and 255 at weight 0.5 give 127.
uint32_t MixColor(uint32_t a, uint32_t b, float w) {
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        // In double the blend of two equal bytes is exactly that byte; in float it can fall
        // just short and truncate one lower.
        const double v = double((a >> shift) & 0xFF) * (1 - double(w)) +
                         double((b >> shift) & 0xFF) * double(w);
        out |= (uint32_t(v) & 0xFF) << shift;
    }
    return out;
}

float MixScale(float a, float b, float w) {
    return float(double(a) * (1 - double(w)) + double(b) * double(w));
}

}  // namespace

CParticleFlowNode::CParticleFlowNode(CScene& scene, const char* name, Gr::IMaterial* material)
    : CGeometryNode(scene, name), material_(material) {
    flows_.reserve(5);
    particles_.reserve(6);
    if (material_) material_->AddRef();
    if (Gr::IDevice* device = GetDevice()) {
        // Dynamic because PrepareForCamera rewrites the vertices and indices. The indices are 16
        // bits wide, which is why the number of particles is capped.
        geometry_ = device->CreateGeometry(kFlowFormat, 0, Gr::GEOMETRY_DYNAMIC);
        if (geometry_ && material_)
            model_ = device->CreateModel(1, &geometry_, &material_, nullptr, 0);
    }
}

CParticleFlowNode::~CParticleFlowNode() {
    if (model_) {
        model_->RemoveFromArea();
        model_->Release();
    }
    if (geometry_) geometry_->Release();
    if (material_) material_->Release();
}

uint32_t CParticleFlowNode::AddFlow(SceneSpline spline) {
    std::vector<Knot> knots;
    // A null spline still adds a flow, one without knots that never emits, so the returned index
    // is valid.
    if (spline) {
        const uint32_t n = spline.KnotCount();
        knots.resize(n);
        for (uint32_t i = 0; i < n; ++i) spline.Knot(i, knots[i].data());
        // Repeating the first knot closes the path: 4 knots become 5, and a particle ends its life
        // where it began.
        if (spline.Closed() && n > 0) knots.push_back(knots[0]);
    }
    return AddFlow(knots);
}

uint32_t CParticleFlowNode::AddFlow(const std::vector<Knot>& points) {
    Flow flow;
    flow.knots = points;
    flows_.push_back(std::move(flow));
    // The index stays valid because flows are only ever appended. Particles keep it instead of a
    // pointer, which growth of flows_ would break.
    return uint32_t(flows_.size() - 1);
}

void CParticleFlowNode::SetPeriod(int32_t flowIndex, float period) {
    if (flowIndex == -1) {
        for (Flow& f : flows_) f.period = period;
    } else if (uint32_t(flowIndex) < flows_.size()) {
        flows_[uint32_t(flowIndex)].period = period;
    }
}

void CParticleFlowNode::SetFlowRadius(int32_t flowIndex, float radiusStart, float radiusEnd) {
    if (uint32_t(flowIndex) >= flows_.size()) return;
    flows_[uint32_t(flowIndex)].radiusStart = radiusStart;
    flows_[uint32_t(flowIndex)].radiusEnd = radiusEnd;
}

// Applies to particles emitted from now on: living ones keep the rate they drew, and existing
// ramps keep their length.
void CParticleFlowNode::SetLifeTime(float shortest, float longest) {
    shortestLife_ = shortest;
    longestLife_ = longest;
}

uint32_t CParticleFlowNode::RampSize() {
    // 60 entries a second of the longest life; a life below zero (or none) still gets one.
    const float size = std::floor(60 * longestLife_) + 1;
    // Written as a negated test so that NaN also ends up as one entry. A longest life of 2 seconds
    // gives 121 entries and a rampScale_ of 120, which turns an age of 0..1 into an index.
    const uint32_t n = !(size >= 1) ? 1 : size >= float(kMaxRampEntries) ? kMaxRampEntries
                                                                          : uint32_t(size);
    rampScale_ = float(n - 1);
    return n;
}

void CParticleFlowNode::SetColorRamp(const std::vector<std::pair<float, uint32_t>>& keys) {
    if (keys.empty()) return;
    BuildRamp(keys, RampSize(), colorRamp_, MixColor);
}

void CParticleFlowNode::SetScaleRamp(const std::vector<std::pair<float, float>>& keys) {
    if (keys.empty()) return;
    const uint32_t n = RampSize();
    BuildRamp(keys, n, scaleRamp_, MixScale);
    if (colorRamp_.size() != n) colorRamp_.assign(n, colorRamp_[0]);
}

void CParticleFlowNode::Advance(float time, float elapsed) {
    CNode::Advance(time, elapsed);
    if (elapsed > 0) {
        // Living particles move before new ones are emitted. Emit advances each new particle by
        // its own share of the step, so the other order would age it twice.
        AgeAndMove(0, elapsed);
        for (uint32_t i = 0; i < flows_.size(); ++i) Emit(i, elapsed);
    }
    // An empty part is hidden, and PrepareForCamera reads this flag to skip its work.
    if (model_) model_->SetPartVisible(0, !particles_.empty());
}

void CParticleFlowNode::AgeAndMove(size_t first, float dt) {
    // Handles the particles from the end down to first. Emit passes the index of the newest one to
    // move it alone.
    for (size_t i = particles_.size(); i-- > first;) {
        Particle& p = particles_[i];
        // Age is the fraction of life spent, not seconds: a life of 2 seconds has rate 0.5, so a
        // step of 0.1 adds 0.05.
        p.age += p.rate * dt;
        if (p.age >= 1) {
            // The last particle has already been handled in this pass.
            p = particles_.back();
            particles_.pop_back();
            continue;
        }
        const std::vector<Knot>& knots = flows_[uint32_t(p.flow)].knots;
        const size_t k = knots.size();
        if (k == 0) continue;
        // With 5 knots and age 0.6, e is 2.4: the particle is on the segment from knot 2, at 0.4
        // of its length in parameter.
        const float e = float(k - 1) * p.age;
        const float whole = std::floor(e);
        // A particle whose age left 0..1 (lives set below zero) is held within the knots.
        const size_t s = whole > 0 ? (whole < float(k - 1) ? size_t(whole) : k - 1) : 0;
        const float f = e - whole;
        const float* p1 = knots[s].data();
        // Where the path has no neighbour before or after the segment, the nearest end knot stands
        // in for it.
        const float* p0 = s > 0 ? knots[s - 1].data() : knots[0].data();
        const float* p2 = s + 1 < k ? knots[s + 1].data() : p1;
        const float* p3 = s + 2 < k ? knots[s + 2].data() : p2;
        float centre[3], tangent[3];
        CatmullRom(p0, p1, p2, p3, f, 3, centre, tangent);

        const float xAxis[3] = {1, 0, 0};
        float side[3], up[3];
        // Side and up are both perpendicular to the tangent, so the particle's disc offset lies
        // across the path.
        Cross(xAxis, tangent, side);
        FastNormalize(side);
        Cross(tangent, side, up);
        FastNormalize(up);

        const Flow& flow = flows_[uint32_t(p.flow)];
        // Radii of 1 and 3 give 1.5 at age 0.25. The disc point is drawn once at emission, so a
        // particle keeps its relative place in the stream.
        const float radius = flow.radiusStart + (flow.radiusEnd - flow.radiusStart) * p.age;
        for (int c = 0; c < 3; ++c)
            p.position[c] = centre[c] + radius * (p.disc[0] * up[c] + p.disc[1] * side[c]);
    }
}

void CParticleFlowNode::Emit(uint32_t flowIndex, float elapsed) {
    Flow& flow = flows_[flowIndex];
    flow.timer += elapsed;
    // Without knots there is no place to emit at; a period of zero or below would emit
    // without end.
    if (flow.knots.empty() || !(flow.period > 0)) return;
    if (flow.period > flow.timer) return;
    // Emissions too old to be still alive are skipped.
    if (flow.timer > longestLife_)
        flow.timer -= std::nearbyint((flow.timer - longestLife_) / flow.period) * flow.period;
    // Emits one particle per full period and keeps the remainder for the next step. With period
    // 0.1 and timer 0.25, two are emitted, already 0.15 and 0.05 seconds old, and 0.05 is left.
    while (flow.period <= flow.timer) {
        if (particles_.size() >= kMaxParticles) {
            // The indices are full: the emissions due now are dropped, the rhythm is kept.
            flow.timer = std::fmod(flow.timer, flow.period);
            break;
        }
        flow.timer -= flow.period;
        Particle p{};
        for (int c = 0; c < 3; ++c) p.position[c] = flow.knots[0][c];
        p.age = 0;
        p.flow = int32_t(flowIndex);
        p.sizeFactor = Draw();
        // Draws a life between the shortest and the longest and stores its reciprocal, so ageing
        // needs only a multiplication.
        p.rate = 1 / (shortestLife_ + Draw() * (longestLife_ - shortestLife_));
        float u, v, d;
        // Rejecting points outside the unit circle spreads the offsets evenly over the disc;
        // drawing an angle and a radius would crowd the middle.
        do {
            u = 2 * Draw() - 1;
            v = 2 * Draw() - 1;
            d = u * u + v * v;
        } while (!(d <= 1 && d > 0));
        p.disc[0] = u;
        p.disc[1] = v;
        // Appended before it is moved, because AgeAndMove works on particles_. That call may
        // remove it at once if the time left exceeds its life.
        particles_.push_back(p);
        // A particle emitted earlier within the step is already on its way.
        AgeAndMove(particles_.size() - 1, flow.timer);
    }
}

void CParticleFlowNode::PrepareForCamera(Gr::ICamera* camera) {
    if (!model_ || !geometry_ || !model_->GetPartVisible(0)) return;
    if (sort_ && camera) {
        float view[12];
        camera->GetViewMatrix3x4(view);
        // The view's Z axis (towards the eye) in the node's own space.
        const float* z = view + 8;
        // Multiplies by the transpose of the node's 3x3 part. The dot product with a local
        // position then gives the depth up to a constant, which does not affect the order.
        const float* m = transform_;
        const float dx = m[0] * z[0] + m[4] * z[1] + m[8] * z[2];
        const float dy = m[1] * z[0] + m[5] * z[1] + m[9] * z[2];
        const float dz = m[2] * z[0] + m[6] * z[1] + m[10] * z[2];
        // A particle gone to NaN sorts first rather than breaking the ordering.
        auto key = [&](const Particle& p) {
            const float k = p.position[0] * dx + p.position[1] * dy + p.position[2] * dz;
            return k == k ? k : -std::numeric_limits<float>::infinity();
        };
        // The axis points towards the eye, so ascending order puts the farthest first and nearer
        // quads are drawn over them. Reordering particles_ itself is harmless, as nothing refers
        // to a particle by its place between calls.
        std::sort(particles_.begin(), particles_.end(),
                  [&](const Particle& a, const Particle& b) { return key(a) < key(b); });
    }

    const uint32_t count = uint32_t(particles_.size());
    // Takes the nearest entry: age 0.5 with scale 120 gives 60. NaN and negative ages give entry
    // 0, and results past the end give the last one.
    auto rampIndex = [this](float age, size_t size) -> size_t {
        const float r = std::nearbyint(age * rampScale_);
        if (!(r > 0)) return 0;
        return r < float(size - 1) ? size_t(r) : size - 1;
    };
    if (auto* v = static_cast<ParticleFlowVertex*>(geometry_->LockVertices(4 * count))) {
        const float* m = transform_;
        for (uint32_t i = 0; i < count; ++i) {
            const Particle& p = particles_[i];
            ParticleFlowVertex vertex;
            // Positions are written with the node's transform already applied, so the vertices
            // follow the node only when they are rewritten here.
            for (int r = 0; r < 3; ++r)
                vertex.position[r] = m[4 * r] * p.position[0] + m[4 * r + 1] * p.position[1] +
                                     m[4 * r + 2] * p.position[2] + m[4 * r + 3];
            vertex.color = colorRamp_[rampIndex(p.age, colorRamp_.size())];
            vertex.texture[2] = scaleRamp_[rampIndex(p.age, scaleRamp_.size())] * p.sizeFactor;
            for (int c = 0; c < 4; ++c) {
                vertex.texture[0] = kCorners[c][0];
                vertex.texture[1] = kCorners[c][1];
                v[4 * i + c] = vertex;
            }
        }
    }
    geometry_->UnlockVertices();
    if (auto* indices = static_cast<uint16_t*>(geometry_->LockIndices(6 * count))) {
        for (uint32_t i = 0; i < count; ++i) {
            // Fits 16 bits for at most 16384 particles, since 4 * 16383 + 3 = 65535. The limit in
            // Emit bounds the count.
            const uint16_t q = uint16_t(4 * i);
            const uint16_t quad[6] = {q, uint16_t(q + 1), uint16_t(q + 2), uint16_t(q + 2),
                                      uint16_t(q + 1), uint16_t(q + 3)};
            std::copy(quad, quad + 6, indices + 6 * i);
        }
    }
    geometry_->UnlockIndices();
}

}  // namespace NScene
