/*
 * Keeps a model's parts, skin, transform and instance matrices, and turns them into draw items.
 * Each part pairs a geometry with a material, and the model holds a reference on both until the
 * slot changes or the model is destroyed. Submit culls the model as a whole, prepares the skin,
 * then appends pointers to its drawable parts to one of two lists. Those pointers lead into the
 * model's own part array, so the model has to outlive their use.
 */
#include "gl/GlModel.h"

#include "gl/GlGeometry.h"
#include "gl/GlMaterial.h"
#include "gr/Camera.h"
#include "gr/GrMath.h"
#include "runtime/Heap.h"

namespace Gl {

CGlModel::CGlModel(uint32_t partCount, Gr::IGeometry* const* geometries,
                   Gr::IMaterial* const* materials, Gr::IBoneData* skin, uint32_t flags)
    : skin_(skin), flags_(flags | MODEL_IDENTITY) {
    // The locked state belongs to LockInstances and UnlockInstances, so a caller's flags cannot
    // start with it set.
    flags_ &= ~MODEL_INSTANCES_LOCKED;
    if (skin_) skin_->AddRef();
    for (uint32_t i = 0; i < partCount; ++i) {
        Gr::IGeometry* g = geometries ? geometries[i] : nullptr;
        Gr::IMaterial* m = materials ? materials[i] : nullptr;
        if (g) g->AddRef();
        if (m) m->AddRef();
        parts_.Append({i, static_cast<CGlGeometry*>(g), static_cast<CGlMaterial*>(m), this, true});
    }
}

CGlModel::~CGlModel() {
    for (ModelPart& p : parts_) {
        if (p.geometry) p.geometry->Release();
        if (p.material) p.material->Release();
    }
    if (skin_) skin_->Release();
}

void CGlModel::Release() {
    // The comparison sees the count before the decrement, so 1 means the last reference has just
    // gone.
    if (refCount_-- == 1) HeapDelete(this);
}

ModelPart* CGlModel::Part(uint32_t index) {
    return index < parts_.Count() ? &parts_[index] : nullptr;
}

bool CGlModel::GetPartVisible(uint32_t index) {
    ModelPart* p = Part(index);
    return p && p->visible;
}

float* CGlModel::LockInstances(uint32_t count) {
    // Sixteen floats per 4x4 matrix, so three instances take 48. Resizing may move the storage,
    // which makes a pointer from an earlier lock stale.
    instances_.resize(size_t(count) * 16);
    flags_ |= MODEL_INSTANCES_LOCKED;
    return count ? instances_.data() : nullptr;
}

void CGlModel::UnlockInstances() {
    flags_ &= ~MODEL_INSTANCES_LOCKED;
}

void CGlModel::SetPartGeometry(uint32_t index, Gr::IGeometry* geometry) {
    ModelPart* p = Part(index);
    if (!p || p->geometry == geometry) return;
    // The new reference is taken before the old one is dropped, in case the old geometry's release
    // would let go of the new one.
    if (geometry) geometry->AddRef();
    if (p->geometry) p->geometry->Release();
    p->geometry = static_cast<CGlGeometry*>(geometry);
}

void CGlModel::SetPartMaterial(uint32_t index, Gr::IMaterial* material) {
    ModelPart* p = Part(index);
    if (!p || p->material == material) return;
    if (material) material->AddRef();
    if (p->material) p->material->Release();
    p->material = static_cast<CGlMaterial*>(material);
}

void CGlModel::SetMaterial(Gr::IMaterial* material) {
    for (uint32_t i = 0; i < parts_.Count(); ++i) SetPartMaterial(i, material);
}

void CGlModel::SetPartVisible(uint32_t index, bool visible) {
    if (ModelPart* p = Part(index)) p->visible = visible;
}

void CGlModel::SetTransform(const float* m) {
    if (!m) return;
    for (int i = 0; i < 12; ++i) transform_[i] = m[i];
    // Once moved, the model keeps the full product even when set back to the identity.
    if (!Gr::IsIdentity3x4(m)) flags_ &= ~MODEL_IDENTITY;
}

float CGlModel::CullRadius() const {
    if (bounds_.radius == 0.0f) return 0.0f;
    glm::vec3 axis(transform_[0], transform_[4], transform_[8]);
    // The scale is the length of the matrix's first column: with 2, 0, 0 there, a radius of 5
    // becomes 10.
    float scaled = bounds_.radius * glm::length(axis);
    return Gr::Bounds::FromSphere(glm::vec3(0.0f), scaled).radius;
}

void CGlModel::Submit(Gr::DrawLists* lists) {
    if (bounds_.radius != 0.0f && lists->camera) {
        glm::vec3 centre(transform_[3], transform_[7], transform_[11]);
        if (!static_cast<Gr::CCamera*>(lists->camera)->IsSphereVisible(centre, CullRadius()))
            return;
    }
    // This comes after the culling test, so a culled model costs no skin work.
    if (skin_) skin_->Prepare();
    for (ModelPart& p : parts_) {
        if (!p.visible || !p.geometry || !p.geometry->GetVertexCount() || !p.material) continue;
        uint32_t bucket = p.material->GetSortBucket() ? 1 : 0;
        lists->items[bucket].Append(&p);
    }
}

}  // namespace Gl
