/*
 * Turns a model record and the first spline of a splines record into one model plus the constants
 * its shader needs to bend it. The constructor does the lasting work once: it gathers meshes and
 * material, copies the knots through the record's transform, has ComputeFrames derive normals and
 * length, and uploads both arrays. From then on Advance sends the few values that change, while
 * SetCurvePos and SetRotate only store numbers for it to pick up. Material and model may each be
 * null, so later uses test them first.
 */
#include "scene/PathDeformNode.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "gr/Gr.h"
#include "runtime/Log.h"
#include "runtime/Random.h"
#include "scene/SceneMath.h"
#include "scene/SceneResource.h"

namespace NScene {

CFxNodePathDeform::CFxNodePathDeform(CScene& scene, const char* name, CSceneResource* resource,
                                     SceneNode modelRecord, SceneNode splinesRecord)
    : CGeometryNode(scene, name) {
    // Meshes and the material.
    std::vector<Gr::IGeometry*> geometries;
    // Stays true only if the material and every geometry were obtained. One null mesh is enough to
    // leave the node without a model, though the path is still set up.
    bool complete = false;
    if (resource && modelRecord && modelRecord.Type() == NODE_MODEL) {
        const SceneImage& image = resource->GetImage();
        material_ = resource->BuildMaterial(resource->GetModelMaterial(modelRecord));
        complete = material_ != nullptr;
        for (uint32_t i = 0; i < modelRecord.MeshCount(); ++i) {
            float radius = 0;
            Gr::IGeometry* g =
                resource->GetMeshGeometry(image.Mesh(modelRecord.MeshIndex(i)), &radius);
            // Nulls go into the list as well, which is why the release loop further down tests
            // each entry.
            geometries.push_back(g);
            complete = complete && g;
        }
    }
    Gr::IDevice* device = GetDevice();
    if (device && complete && !geometries.empty()) {
        std::vector<Gr::IMaterial*> materials(geometries.size(), material_);
        model_ = device->CreateModel(uint32_t(geometries.size()), geometries.data(),
                                     materials.data(), nullptr, 0);
        // No bounding radius: the shader moves the vertices far from where the meshes put
        // them, so the model is never culled.
        if (model_) {
            parts_ = uint32_t(geometries.size());
            model_->SetTransform(transform_);
        }
    }
    // Ends the references taken from GetMeshGeometry on every path, also when no model was made.
    for (Gr::IGeometry* g : geometries)
        if (g) g->Release();

    // The path.
    const uint32_t splineCount =
        splinesRecord && splinesRecord.Type() == NODE_SPLINES ? splinesRecord.SplineCount() : 0;
    SceneSpline spline = splineCount ? splinesRecord.Spline(0) : SceneSpline{};
    if (splineCount > 1)
        LogMessage(LOG_ERROR, "Path deform node created with %u splines.  Only one will be used.",
                   splineCount);
    // No spline counts as 0 knots, so it ends in the same straight path as a single knot.
    uint32_t count = spline ? spline.KnotCount() : 0;
    if (!spline) {
        LogMessage(LOG_ERROR, "Path deform node has no splines!");
    } else if (count < 2) {
        // One knot has no direction to bend along.
        LogMessage(LOG_ERROR, "Path deform node spline has %u knots; a straight path is used.",
                   count);
    }
    if (count >= 2) {
        // Both arrays hold kMaxKnots entries, so the copy below must stop there: of 100 knots the
        // first 80 are kept.
        if (count > kMaxKnots) {
            LogMessage(LOG_ERROR,
                       "Path deform node spline is limited to at most %u knots, %u were given.",
                       kMaxKnots, count);
            count = kMaxKnots;
        }
        // Three rows of four, with the translation in the last column: a first row of (2, 0, 0, 5)
        // takes x = 3 to 11. The fourth float of each knot is not written and stays 0.
        float m[12];
        RecordLocalTransform(splinesRecord, 0, m);
        for (uint32_t i = 0; i < count; ++i) {
            float p[3];
            spline.Knot(i, p);
            for (int r = 0; r < 3; ++r)
                knots_[4 * i + r] = m[4 * r] * p[0] + m[4 * r + 1] * p[1] + m[4 * r + 2] * p[2] + m[4 * r + 3];
        }
        knotCount_ = count;
    } else {
        // A straight path of length 1 up the y axis gives the shader finite numbers where two
        // knots at the origin would give it none.
        knotCount_ = 2;
        // The y of knot 1 (4 * 1 + 1). The other floats are still zero from their initialisers.
        knots_[5] = 1;
    }
    // Needs the final knots and knotCount_, and must come before the upload below, which is the
    // only one the normals get.
    ComputeFrames();
    if (material_) {
        material_->SetConstantArray(kKnotsToken, kMaxKnots, knots_);
        material_->SetConstantArray(kNormalsToken, kMaxKnots, normals_);
    }
    phase_ = float(RandNext()) / float(RAND_DRAW_MAX);
}

CFxNodePathDeform::~CFxNodePathDeform() {
    if (material_) material_->Release();
    if (model_) {
        // The model leaves its area while this node's reference is still held.
        model_->RemoveFromArea();
        model_->Release();
    }
}

// Gives each knot a unit normal by carrying the first one along the path: at every segment the
// part pointing along it is removed and the rest is normalised.
void CFxNodePathDeform::ComputeFrames() {
    // The first segment is counted twice in the total length, as the shaders expect.
    totalLength_ = 0;
    const float* k = knots_;
    float d[3] = {k[4] - k[0], k[5] - k[1], k[6] - k[2]};
    float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // Added here and again by the loop's first pass: segments of 3 and 4 give 3 + 3 + 4 = 10, and
    // the straight fallback path gives 2.
    totalLength_ += length;
    // A segment of length 0 has no direction: it leaves the normal as it was rather than
    // filling the frames with NaNs.
    auto direction = [](float* v, float len) {
        for (int c = 0; c < 3; ++c) v[c] = len > 0 ? v[c] / len : 0.0f;
    };
    direction(d, length);
    float reference[3] = {1, 0, 0};
    // The start axis must not be parallel to the segment, or nothing would be left of it below. A
    // steep segment such as (0, 1, 0) keeps the x axis; a flat one such as (1, 0, 0) takes -y.
    if (!(std::fabs(d[1]) > 0.5f)) {
        reference[0] = 0;
        reference[1] = -1;
    }
    float dot = d[0] * reference[0] + d[1] * reference[1] + d[2] * reference[2];
    float* n = normals_;
    // For d = (0.6, 0.8, 0) the x axis gives dot 0.6 and n = (0.64, -0.48, 0), which normalises to
    // about (0.8, -0.6, 0), at right angles to d.
    for (int c = 0; c < 3; ++c) n[c] = reference[c] - d[c] * dot;
    FastNormalize(n);
    // Normal i belongs to the segment that ends at knot i, so normal 1 repeats the direction of
    // normal 0.
    for (uint32_t i = 1; i < knotCount_; ++i) {
        const float* a = knots_ + 4 * (i - 1);
        const float* b = knots_ + 4 * i;
        for (int c = 0; c < 3; ++c) d[c] = b[c] - a[c];
        length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        totalLength_ += length;
        direction(d, length);
        const float* previous = normals_ + 4 * (i - 1);
        float* normal = normals_ + 4 * i;
        dot = d[0] * previous[0] + d[1] * previous[1] + d[2] * previous[2];
        for (int c = 0; c < 3; ++c) normal[c] = previous[c] - d[c] * dot;
        FastNormalize(normal);
    }
}

void CFxNodePathDeform::SetCurvePos(float t) {
    curvePos_ = std::clamp(t, 0.0f, 1.0f);
}

void CFxNodePathDeform::SetRotate(float angle0, float angle1) {
    rotation_[0] = angle0;
    rotation_[1] = angle1;
}

void CFxNodePathDeform::Advance(float time, float elapsed) {
    CNode::Advance(time, elapsed);
    if (!material_) return;
    // Knots that all coincide have length 0; the shader then receives 0 instead of an infinite
    // reciprocal.
    const float curve[4] = {curvePos_, float(knotCount_),
                            totalLength_ > 0 ? 1 / totalLength_ : 0.0f, time + phase_};
    material_->SetConstant(kCurveToken, curve);
    material_->SetConstant(kRotationToken, rotation_);
}

void CFxNodePathDeform::OnTransformChanged() {
    if (model_) model_->SetTransform(transform_);
}

void CFxNodePathDeform::SetVisible(bool visible) {
    CNode::SetVisible(visible);
    // Every mesh hides with the node: hiding the first alone would leave the others drawn.
    if (model_)
        for (uint32_t i = 0; i < parts_; ++i) model_->SetPartVisible(i, visible);
}

void CFxNodePathDeform::PrepareForCamera(Gr::ICamera*) {}

}  // namespace NScene
