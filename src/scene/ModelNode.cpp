/*
 * Turns a model record into one device model and keeps its spherical-harmonic lighting constants
 * in step with the node's rotation. Build gathers a geometry and a material per mesh and copies
 * the transfer data; ApplyLighting stores the environment's coefficients, and UpdateLighting turns
 * them into the model's space and writes the results to the materials. Build has to come first,
 * because it sets the order without which lighting is ignored. lastRotation_ decides whether the
 * constants are computed again.
 */
#include "scene/ModelNode.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gr/Gr.h"
#include "gr/GrMath.h"
#include "gr/ShMath.h"
#include "runtime/Log.h"
#include "scene/SceneMath.h"
#include "scene/SceneResource.h"

namespace NScene {

const uint32_t kShTermTokens[7] = {0x300026B0, 0x30005637, 0x300085BE, 0x3000B545,
                                   0x3000E4CC, 0x30011453, 0x300143DA};

// Entries of materials_ can be null, as Build stores whatever BuildMaterial returned. Geometries
// need no release here, since Build drops its references itself.
CModelNode::~CModelNode() {
    for (Gr::IMaterial* m : materials_)
        if (m) m->Release();
    if (model_) {
        model_->RemoveFromArea();
        model_->Release();
    }
}

bool CModelNode::Build(CSceneResource* scene, SceneNode record) {
    // The class gives lastRotation_ no initial value, so it gets one before the early return.
    // Starting from identity, an unturned model writes no lighting constants until ApplyLighting
    // clears the cache.
    TransformIdentity(lastRotation_);
    if (!scene || !record || record.Type() != NODE_MODEL) return false;
    const SceneImage& image = scene->GetImage();
    const uint32_t count = record.MeshCount();
    std::vector<Gr::IGeometry*> geometries;
    float radius = 0;
    bool complete = true;
    for (uint32_t i = 0; i < count; ++i) {
        SceneMesh mesh = image.Mesh(record.MeshIndex(i));
        float r = 0;
        Gr::IGeometry* geometry = scene->GetMeshGeometry(mesh, &r);
        radius = std::max(radius, r);
        geometries.push_back(geometry);
        materials_.push_back(scene->BuildMaterial(image.Material(mesh.MaterialIndex())));
        // One missing geometry or material leaves the node without a model, but the loop goes on
        // so that materials_ keeps one entry per mesh. Build still returns true in that case.
        complete = complete && geometry && materials_.back();
    }

    if (SceneShRecord sh = record.Sh()) {
        const uint32_t n = sh.Order(), k = sh.TermCount();
        // Terms beyond the constant block, or fewer floats than the terms need, cannot light
        // the model: it is drawn without transfer data.
        if (k > kMaxShTransferTerms || uint64_t(sh.FloatCount()) < 3ull * n * n * (k + 1)) {
            LogMessage(LOG_ERROR,
                       "Model '%s' has spherical-harmonic data of order %u with %u terms in %u "
                       "floats, which cannot light it",
                       GetName(), n, k, sh.FloatCount());
        } else {
            order_ = n;
            terms_ = k;
            // Group 0 is the constant term and k further groups follow, each with three channels
            // of n² floats. Order 3 with 8 terms takes 3 * 9 * 9 = 243 floats.
            transfer_.resize(size_t(3) * n * n * (k + 1));
            for (size_t i = 0; i < transfer_.size(); ++i) transfer_[i] = sh.Float(uint32_t(i));
            for (auto& channel : lighting_) channel.assign(size_t(n) * n, 0.0f);
        }
    }

    Gr::IDevice* device = GetDevice();
    if (device && complete)
        model_ = device->CreateModel(count, geometries.data(), materials_.data(), nullptr, 0);
    if (model_) {
        model_->SetBoundingRadius(radius);
        model_->SetTransform(transform_);
    }
    for (Gr::IGeometry* g : geometries)
        if (g) g->Release();
    return true;
}

void CModelNode::OnTransformChanged() {
    if (model_) model_->SetTransform(transform_);
}

void CModelNode::SetVisible(bool visible) {
    CNode::SetVisible(visible);
    if (model_)
        for (uint32_t i = 0; i < materials_.size(); ++i) model_->SetPartVisible(i, visible);
}

void CModelNode::PrepareForCamera(Gr::ICamera* camera) {
    CNode::PrepareForCamera(camera);
    UpdateLighting();
}

void CModelNode::ApplyLighting(uint32_t order, const float* red, const float* green,
                               const float* blue) {
    if (order_ == 0) return;
    if (order < order_) {
        LogThrottled(LOG_ERROR, "Model '%s' requires at least SH order %u, only %u given.\n",
                   GetName(), order_, order);
        return;
    }
    const float* given[3] = {red, green, blue};
    // Extra bands are dropped: a model of order 3 takes the first 9 of the 16 coefficients of an
    // order 4 environment.
    for (int c = 0; c < 3; ++c)
        std::copy(given[c], given[c] + size_t(order_) * order_, lighting_[c].begin());
    // Zeros differ from the rotation of any node not scaled to nothing, so the call below
    // recomputes even though the node has not turned.
    std::memset(lastRotation_, 0, sizeof lastRotation_);
    UpdateLighting();
}

void CModelNode::UpdateLighting() {
    // Lighting environments hold orders up to kShMaxOrder: a model above it is never lit.
    if (order_ == 0 || order_ > kShMaxOrder) return;
    float rotation[12];
    std::memcpy(rotation, transform_, sizeof rotation);
    // With the translation cleared, a node that only moves matches the cached rotation and skips
    // the work.
    rotation[3] = rotation[7] = rotation[11] = 0;
    if (std::memcmp(rotation, lastRotation_, sizeof rotation) == 0) return;
    std::memcpy(lastRotation_, rotation, sizeof rotation);

    const size_t n2 = size_t(order_) * order_;
    float rotated[3][kShMaxCoeffs] = {};
    if (Gr::IsIdentity3x4(rotation)) {
        for (int c = 0; c < 3; ++c) std::copy(lighting_[c].begin(), lighting_[c].end(), rotated[c]);
    } else {
        // Rows normalised, which takes a uniform scale out.
        for (int r = 0; r < 3; ++r) {
            float* row = rotation + 4 * r;
            const float length = std::sqrt(row[0] * row[0] + row[1] * row[1] + row[2] * row[2]);
            if (length != 0)
                for (int c = 0; c < 3; ++c) row[c] /= length;
        }
        float device[16];
        TransformToDevice(rotation, device);
        device[12] = device[13] = device[14] = 0;
        float cleaned[16];
        // The lighting is turned by the inverse because the transfer data is fixed to the model,
        // so the environment has to turn the opposite way.
        Gr::MatToD3d(glm::inverse(Gr::MatFromD3d(device)), cleaned);
        // Exact zeros and ones keep axis-aligned turns from smearing rounding into the rotated
        // coefficients.
        for (float& v : cleaned)
            for (float exact : {0.0f, 1.0f, -1.0f})
                if (std::fabs(v - exact) < 0.0001f) {
                    v = exact;
                    break;
                }
        for (int c = 0; c < 3; ++c) ShRotate(order_, rotated[c], cleaned, lighting_[c].data());
    }

    // Group j, channel c: the block at (3 j + c) n².
    auto block = [&](uint32_t j, int c) { return transfer_.data() + (size_t(3) * j + c) * n2; };
    float zero[4] = {ShDot(order_, block(0, 0), rotated[0]), ShDot(order_, block(0, 1), rotated[1]),
                     ShDot(order_, block(0, 2), rotated[2]), 0};
    // Three channels of at most 8 terms, packed by the actual count: with 4 terms red fills 0 to
    // 3, green 4 to 7 and blue 8 to 11. The rest stays zero and is still sent, so all six vectors
    // are defined.
    float terms[24] = {};
    for (uint32_t j = 1; j <= terms_; ++j)
        for (int c = 0; c < 3; ++c) terms[c * terms_ + (j - 1)] = ShDot(order_, block(j, c), rotated[c]);
    for (Gr::IMaterial* m : materials_) {
        if (!m) continue;
        m->SetConstant(kShTermTokens[0], zero);
        for (int v = 0; v < 6; ++v) m->SetConstant(kShTermTokens[1 + v], terms + 4 * v);
    }
}

}  // namespace NScene
