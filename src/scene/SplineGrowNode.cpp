/*
 * Draws tubes that grow along splines: the knots, radii and grown part t of a spline become rings
 * of vertices around its path, with optional caps. The setters for shape and colour only store
 * values and mark the entry dirty and the node changed; the work waits until PrepareForCamera.
 * That either tessellates the dirty tubes again into the geometry they already have or, after a
 * tube was added, rebuilds the device model with one part per spline. SampleSplineCurve serves the
 * path, the radii and the round cross-section alike.
 */
#include "scene/SplineGrowNode.h"

#include <algorithm>
#include <cmath>

#include "gr/Gr.h"
#include "runtime/Heap.h"
#include "runtime/Log.h"
#include "scene/SceneMath.h"
#include "scene/SceneResource.h"

namespace NScene {

namespace {

const Gr::VertexElement kTubeElements[] = {
    {Gr::VERTEX_FLOAT3, Gr::USAGE_POSITION}, {Gr::VERTEX_COLOR, Gr::USAGE_COLOR},
    {Gr::VERTEX_FLOAT3, Gr::USAGE_NORMAL},   {Gr::VERTEX_FLOAT3, Gr::USAGE_BINORMAL},
    {Gr::VERTEX_FLOAT2, Gr::USAGE_TEXCOORD}, {Gr::VERTEX_END, 0},
};

// The unit circle at 45-degree steps, sampled as a closed loop.
struct CrossSection {
    float points[16];
    CrossSection() {
        for (int k = 0; k < 8; ++k) {
            points[2 * k] = std::cos(float(k) * 0.7853982f);
            points[2 * k + 1] = std::sin(float(k) * 0.7853982f);
        }
    }
};
const CrossSection kCrossSection;

// out is written while a and b are still being read, so it must be a different array.
void Cross(const float a[3], const float b[3], float out[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

}  // namespace

// Maps x from 0 to 1 onto the whole curve. With four open points there are three segments, so x =
// 0.5 gives e = 1.5: halfway between points 1 and 2, with 0 and 3 as outer neighbours. n must be
// at least 1, and a single open point gives a constant curve.
void SampleSplineCurve(const float* values, uint32_t n, uint32_t width, bool closed, float x,
                       float* value, float* derivative) {
    const uint32_t segments = closed ? n : n - 1;
    const float e = float(segments) * x;
    const float floored = std::floor(e);
    const float f = e - floored;
    const uint32_t s = floored > 0 ? uint32_t(floored) : 0;
    const uint32_t last = n - 1;
    // At x = 1 an open curve lands on its last point with f = 0, while on a closed one s equals n
    // and wraps to point 0. An open curve repeats its end point where a neighbour is missing.
    const uint32_t h = s < n ? s : (closed ? 0 : last);
    const uint32_t previous = h > 0 ? h - 1 : (closed ? last : 0);
    const uint32_t next = h < last ? h + 1 : (closed ? 0 : last);
    const uint32_t afterNext = next < last ? next + 1 : (closed ? 0 : last);
    CatmullRom(values + size_t(previous) * width, values + size_t(h) * width,
               values + size_t(next) * width, values + size_t(afterNext) * width, f, width, value,
               derivative);
}

CSplineTube::CSplineTube(Gr::IDevice* device) {
    if (device) geometry_ = device->CreateGeometry(kTubeElements, 0, Gr::GEOMETRY_DYNAMIC);
}

CSplineTube::~CSplineTube() {
    if (geometry_) geometry_->Release();
}

// Fills the geometry with v rings of u vertices over the part of the path from 0 to t. The ring
// count does not depend on t, so a growing tube spreads the same rings further. u and v must be at
// least 2, which SetTesselation enforces.
void CSplineTube::Tessellate(uint32_t u, uint32_t v, float t) {
    if (radii.empty()) radii.push_back(1);
    if (!geometry_) return;
    const uint32_t knotCount = uint32_t(knots.size() / 3);
    if (knotCount < 2) {
        geometry_->LockVertices(0);
        geometry_->UnlockVertices();
        geometry_->LockIndices(0);
        geometry_->UnlockIndices();
        return;
    }
    // Rings come first, then one copy of a ring for each cap. With u = 8 and v = 10 the sides take
    // vertices 0 to 79, the start cap begins at 80 and the end cap at 88.
    const uint32_t ringVertices = u * v;
    auto* vertices = static_cast<SplineTubeVertex*>(
        geometry_->LockVertices(ringVertices + (caps ? 2 * u : 0)));
    if (!vertices) return;

    // The ring's shape and its tangent around the loop, the last point equal to the first.
    std::vector<float> ring(size_t(4) * u);
    for (uint32_t i = 0; i < u; ++i) {
        const float m = float(i) / float(u - 1);
        float* r = &ring[4 * size_t(i)];
        SampleSplineCurve(kCrossSection.points, 8, 2, true, m, r, r + 2);
        const float length = std::sqrt(r[2] * r[2] + r[3] * r[3]);
        if (length != 0) {
            r[2] /= length;
            r[3] /= length;
        }
    }

    // The start frame: W is carried from ring to ring so the tube does not twist.
    const float* k = knots.data();
    float d[3] = {k[3] - k[0], k[4] - k[1], k[5] - k[2]};
    FastNormalize(d);
    // The helper axis must not run along the path. For d = (0, 1, 0) it is z, which gives side =
    // (1, 0, 0) and w = (0, 0, 1).
    const float reference[3] = {0, std::fabs(d[1]) > 0.5f ? 0.0f : 1.0f,
                                std::fabs(d[1]) > 0.5f ? 1.0f : 0.0f};
    float side[3], w[3];
    Cross(d, reference, side);
    FastNormalize(side);
    Cross(side, d, w);

    const uint32_t radiusCount = uint32_t(radii.size());
    for (uint32_t j = 0; j < v; ++j) {
        // sj spreads the rings evenly and a scales that to the grown part. With v = 5 and t = 0.5
        // the rings sit at 0, 0.125, 0.25, 0.375 and 0.5, while the texture still runs from 0 to 1
        // along the tube.
        const float sj = float(j) / float(v - 1);
        const float a = t * sj;
        float p[3], tangent[3], radius;
        SampleSplineCurve(k, knotCount, 3, false, a, p, tangent);
        FastNormalize(tangent);
        // Radii are spread over the whole spline, not over the grown part: with three radii and t
        // = 0.5 the last ring gets the middle one.
        SampleSplineCurve(radii.data(), radiusCount, 1, false, a, &radius, nullptr);
        float x[3], y[3];
        // x is at right angles to the path and the former w, and y is what remains of w after its
        // part along the tangent is removed. y becomes the next w, so the rings have to be made in
        // order.
        Cross(tangent, w, x);
        FastNormalize(x);
        Cross(x, tangent, y);
        FastNormalize(y);
        std::copy(y, y + 3, w);
        for (uint32_t i = 0; i < u; ++i) {
            const float* r = &ring[4 * size_t(i)];
            SplineTubeVertex& out = vertices[size_t(j) * u + i];
            float q[3];
            for (int c = 0; c < 3; ++c) {
                out.position[c] = p[c] + radius * (r[0] * x[c] + r[1] * y[c]);
                // q runs around the ring, and the cross product of the path tangent with it points
                // outward. A changing radius does not tilt the normal.
                q[c] = r[2] * x[c] + r[3] * y[c];
                out.binormal[c] = tangent[c];
            }
            Cross(tangent, q, out.normal);
            out.color = sideColor;
            out.uv[0] = float(i) / float(u - 1);
            out.uv[1] = sj;
        }
    }

    // Caps get vertices of their own, because they share positions with the end rings but need
    // flat normals and another colour.
    if (caps) {
        float startTangent[3], endTangent[3], unused[3];
        SampleSplineCurve(k, knotCount, 3, false, 0, unused, startTangent);
        SampleSplineCurve(k, knotCount, 3, false, t, unused, endTangent);
        for (uint32_t i = 0; i < u; ++i) {
            SplineTubeVertex& start = vertices[ringVertices + i];
            SplineTubeVertex& end = vertices[ringVertices + u + i];
            start = vertices[i];
            end = vertices[size_t(v - 1) * u + i];
            for (int c = 0; c < 3; ++c) {
                start.normal[c] = -startTangent[c];
                start.binormal[c] = startTangent[c];
                end.normal[c] = end.binormal[c] = endTangent[c];
            }
            start.color = end.color = capColor;
            start.uv[0] = start.uv[1] = end.uv[0] = 0;
            end.uv[1] = 1;
        }
    }
    geometry_->UnlockVertices();

    const uint32_t sideIndices = (u - 1) * (v - 1) * 6;
    auto* indices =
        static_cast<uint16_t*>(geometry_->LockIndices(sideIndices + (caps ? 6 * u - 6 : 0)));
    if (!indices) return;
    uint16_t* out = indices;
    for (uint32_t j = 0; j + 1 < v; ++j)
        for (uint32_t i = 0; i + 1 < u; ++i) {
            const uint32_t o = j * u + i, p = o + u;
            for (uint32_t index : {o, p, o + 1, o + 1, p, p + 1}) *out++ = uint16_t(index);
        }
    if (caps) {
        const uint32_t g = ringVertices, e = ringVertices + u;
        for (uint32_t i = 0; i + 1 < u; ++i)
            for (uint32_t index : {g, g + i, g + i + 1}) *out++ = uint16_t(index);
        for (uint32_t i = 0; i + 1 < u; ++i)
            for (uint32_t index : {e, e + i + 1, e + i}) *out++ = uint16_t(index);
    }
    geometry_->UnlockIndices();
}

CFxNodeSplineGrow::CFxNodeSplineGrow(CScene& scene, const char* name, Gr::IMaterial* material)
    : CGeometryNode(scene, name), material_(material) {
    if (material_) material_->AddRef();
}

CFxNodeSplineGrow::CFxNodeSplineGrow(CScene& scene, const char* name, CSceneResource* resource,
                                     SceneNode modelRecord)
    : CGeometryNode(scene, name) {
    if (resource && modelRecord) {
        // BuildMaterial returns a reference that this node then owns, so there is no AddRef as in
        // the other constructor.
        material_ = resource->BuildMaterial(resource->GetModelMaterial(modelRecord));
        float model[12];
        RecordLocalTransform(modelRecord, 0, model);
        for (uint32_t c = 0; c < modelRecord.ChildCount(); ++c) {
            SceneNode child = modelRecord.Child(c);
            if (!child || child.Type() != NODE_SPLINES) continue;
            float local[12], m[12];
            RecordLocalTransform(child, 0, local);
            // Knots are transformed once, by the child's and the model record's transforms at time
            // 0; animation of the records has no later effect on them.
            TransformMultiply(model, local, m);
            for (uint32_t s = 0; s < child.SplineCount(); ++s) {
                SceneSpline spline = child.Spline(s);
                const uint32_t count = spline ? spline.KnotCount() : 0;
                std::vector<float> knots(size_t(count) * 3);
                for (uint32_t i = 0; i < count; ++i) {
                    float p[3];
                    spline.Knot(i, p);
                    for (int r = 0; r < 3; ++r)
                        knots[3 * size_t(i) + r] =
                            m[4 * r] * p[0] + m[4 * r + 1] * p[1] + m[4 * r + 2] * p[2] + m[4 * r + 3];
                }
                SetSpline(int32_t(splines_.size()), knots);
            }
        }
    }
    if (splines_.empty()) LogMessage(LOG_ERROR, "Spline grow node created with no child splines.");
    changed_ = rebuild_ = true;
}

CFxNodeSplineGrow::~CFxNodeSplineGrow() {
    ReleaseModel();
    for (Entry& e : splines_)
        HeapDelete(e.tube);
    if (material_) material_->Release();
}

void CFxNodeSplineGrow::ReleaseModel() {
    if (!model_) return;
    model_->RemoveFromArea();
    model_->Release();
    model_ = nullptr;
    modelParts_ = 0;
}

void CFxNodeSplineGrow::SetSpline(int32_t index, const std::vector<float>& knots) {
    // A negative index reads as a huge one, beyond every count.
    const uint32_t at = uint32_t(index);
    // With two splines, index 1 replaces, 2 appends and 3 is refused.
    if (at > splines_.size()) {
        LogThrottled(LOG_ERROR, "Invalid spline index %u", at);
        return;
    }
    if (at == splines_.size()) splines_.emplace_back();
    Entry& e = splines_[at];
    if (!e.tube) {
        // A new spline starts fully grown. It needs a rebuild, since the model is created with one
        // part for each spline.
        e.tube = QM_NEW(CSplineTube, GetDevice());
        e.t = 1;
        rebuild_ = true;
    }
    // Floats that do not make up a whole knot are dropped: eight floats keep six, which is two
    // knots.
    e.tube->knots.assign(knots.begin(), knots.end() - knots.size() % 3);
    e.dirty = true;
    changed_ = true;
}

template <typename F>
bool CFxNodeSplineGrow::ForSplines(int32_t index, F&& f) {
    // An index of -1 addresses every spline; other negative values turn into huge ones and are
    // refused.
    if (index == -1) {
        for (Entry& e : splines_) {
            f(e);
            e.dirty = true;
        }
    } else if (uint32_t(index) < splines_.size()) {
        f(splines_[uint32_t(index)]);
        splines_[uint32_t(index)].dirty = true;
    } else {
        LogThrottled(LOG_ERROR, "Invalid spline index %u", uint32_t(index));
        return false;
    }
    changed_ = true;
    return true;
}

void CFxNodeSplineGrow::SetColor(int32_t index, uint32_t colorSide, uint32_t colorCaps) {
    ForSplines(index, [&](Entry& e) {
        e.tube->sideColor = colorSide;
        e.tube->capColor = colorCaps;
    });
}

void CFxNodeSplineGrow::SetSplineCaps(int32_t index, bool caps) {
    ForSplines(index, [&](Entry& e) { e.tube->caps = caps; });
}

void CFxNodeSplineGrow::SetSplineRadius(int32_t index, const std::vector<float>& radii) {
    ForSplines(index, [&](Entry& e) { e.tube->radii = radii; });
}

void CFxNodeSplineGrow::SetSplineT(int32_t index, float t) {
    ForSplines(index, [&](Entry& e) { e.t = std::clamp(t, 0.0f, 1.0f); });
}

void CFxNodeSplineGrow::SetTesselation(uint32_t u, uint32_t v) {
    // One ring vertex or one ring would divide by zero in the spacing of the samples.
    u = std::max(u, 2u);
    v = std::max(v, 2u);
    // Counted in 64 bits so that large inputs cannot wrap, and with the two cap rings even when
    // caps are off, so turning them on later stays within the limit. A tessellation of 8 x 10
    // counts 96. A refusal keeps the former one.
    if (uint64_t(u) * (uint64_t(v) + 2) > kMaxTubeVertices) {
        LogMessage(LOG_ERROR,
                   "Spline grow tessellation %u x %u refused: a tube may have at most %u "
                   "vertices with its caps",
                   u, v, uint32_t(kMaxTubeVertices));
        return;
    }
    if (u == u_ && v == v_) return;
    u_ = u;
    v_ = v;
    for (Entry& e : splines_) e.dirty = true;
    changed_ = true;
}

void CFxNodeSplineGrow::OnTransformChanged() {
    if (model_) model_->SetTransform(transform_);
}

void CFxNodeSplineGrow::SetVisible(bool visible) {
    CNode::SetVisible(visible);
    if (model_)
        for (uint32_t i = 0; i < modelParts_; ++i) model_->SetPartVisible(i, visible);
}

void CFxNodeSplineGrow::PrepareForCamera(Gr::ICamera*) {
    if (rebuild_) {
        Rebuild();
    } else if (changed_) {
        for (Entry& e : splines_)
            if (e.dirty && e.tube) {
                e.tube->Tessellate(u_, v_, e.t);
                e.dirty = false;
            }
    }
    changed_ = rebuild_ = false;
}

void CFxNodeSplineGrow::Rebuild() {
    ReleaseModel();
    std::vector<Gr::IGeometry*> geometries;
    std::vector<Gr::IMaterial*> materials;
    bool complete = material_ != nullptr;
    for (Entry& e : splines_) {
        // Entries are only made by SetSpline, which gives each a tube.
        e.tube->Tessellate(u_, v_, e.t);
        e.dirty = false;
        geometries.push_back(e.tube->GetGeometry());
        materials.push_back(material_);
        complete = complete && e.tube->GetGeometry();
    }
    // A node without splines has nothing to draw and keeps no model.
    Gr::IDevice* device = GetDevice();
    if (!device || !complete || splines_.empty()) return;
    model_ = device->CreateModel(uint32_t(splines_.size()), geometries.data(), materials.data(),
                                 nullptr, 0);
    if (!model_) return;
    modelParts_ = uint32_t(splines_.size());
    // Transform and visibility changes made while there was no model were not passed on, so the
    // new model takes the current state here.
    model_->SetTransform(transform_);
    JoinArea(model_);
    if (!IsVisible())
        for (uint32_t i = 0; i < modelParts_; ++i) model_->SetPartVisible(i, false);
}

}  // namespace NScene
