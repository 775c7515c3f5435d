/*
 * Keeps a tree of reference-counted nodes with world-space transforms, places those bound to a
 * record, and draws the tree through a camera. Adding or removing a child is reported up the
 * parent chain; when the root hears of it, the geometry nodes of that branch join or leave the
 * scene's render area. Advance works from parents to children and has to run before Render for a
 * picture to show the new placement. A parent holds a reference on each child, while the child's
 * pointer back is uncounted.
 */
#include "scene/SceneNode.h"

#include <cmath>
#include <cstring>

#include "demo/Demo.h"
#include "gr/Gr.h"
#include "runtime/Heap.h"
#include "scene/SceneMath.h"

namespace NScene {

float SceneAspectRatio() {
    CDemo* demo = GetCurrentDemo();
    return demo ? demo->GetAspectRatio() : 4.0f / 3.0f;
}

// ---- names --------------------------------------------------------------------------------

CHashKeyStrRef::CHashKeyStrRef(const char* name) {
    SetName(name);
}

CHashKeyStrRef::~CHashKeyStrRef() {
    QM_FREE(name_);
}

void CHashKeyStrRef::SetName(const char* name) {
    // The old name goes first, so the argument must not point into it.
    QM_FREE(name_);
    name_ = nullptr;
    if (!name) return;
    const size_t n = std::strlen(name) + 1;
    name_ = static_cast<char*>(QM_ALLOC(n, 0));
    std::memcpy(name_, name, n);
}

void CHashKeyStrRef::Destroy() {
    // The most derived object's block, found before the destructor runs.
    void* block = dynamic_cast<void*>(this);
    this->~CHashKeyStrRef();
    QM_FREE(block);
}

// ---- plain nodes --------------------------------------------------------------------------

CNode::CNode(const char* name, Kind kind) : CHashKeyStrRef(name), kind_(kind) {
    TransformIdentity(transform_);
}

CNode::~CNode() {
    // A child held elsewhere outlives this node, so its uncounted parent pointer is cleared before
    // the reference is dropped. No removal hooks run here.
    for (CNode* child : children_) {
        child->parent_ = nullptr;
        child->Release();
    }
}

void CNode::Advance(float time, float elapsed) {
    if (record_) {
        float local[12], world[12];
        RecordLocalTransform(record_, time, local);
        // The parent's frame carries the child: world = parent · local, so a child turns and
        // moves with its parent.
        if (parent_) {
            // With the parent at (1, 0, 0) turned a quarter about Z, a child at local (2, 0, 0)
            // lands at world (1, 2, 0).
            TransformMultiply(parent_->transform_, local, world);
            SetTransform(world);
        } else {
            SetTransform(local);
        }
    }
    // Must follow this node's own placement, because bound children read transform_ as their
    // parent frame. An unbound child keeps its world transform and does not follow the parent.
    for (CNode* child : children_) child->Advance(time, elapsed);
}

CNode* CNode::CopyAsPlainNode(const char* name) {
    // Children and the record binding are not copied, and no reference is taken on the new node
    // here.
    CNode* copy = QM_NEW(CNode, name);
    std::memcpy(copy->transform_, transform_, sizeof transform_);
    copy->visible_ = visible_;
    return copy;
}

void CNode::OnDescendantAdded(CNode*, CNode*) {}
void CNode::OnDescendantRemoved(CNode*) {}

void CNode::PrepareForCamera(Gr::ICamera* camera) {
    // A hidden child cuts off its whole subtree, even nodes that are themselves visible.
    for (CNode* child : children_)
        if (child->visible_) child->PrepareForCamera(camera);
}

void CNode::BindAnimation(SceneNode record) {
    record_ = record;
}

void CNode::SetPosition(float x, float y, float z) {
    transform_[3] = x;
    transform_[7] = y;
    transform_[11] = z;
    OnTransformChanged();
}

void CNode::SetTransform(const float* matrix3x4) {
    // memmove, so a caller may pass this node's own transform.
    std::memmove(transform_, matrix3x4, sizeof transform_);
    OnTransformChanged();
}

void CNode::SetVisible(bool visible) {
    visible_ = visible;
}

void CNode::OnTransformChanged() {}

void CNode::GetPosition(float out[3]) const {
    out[0] = transform_[3];
    out[1] = transform_[7];
    out[2] = transform_[11];
}

void CNode::AddChild(CNode* child) {
    if (!child || child == this) return;
    // Held across the move, so that leaving the old parent does not end it.
    child->AddRef();
    if (child->parent_) child->parent_->RemoveChild(child);
    children_.Append(child);
    child->parent_ = this;
    // Runs after the child is linked. The root is reached only if this node is already in a scene;
    // otherwise the branch joins the area later, when one of its ancestors is attached.
    for (CNode* n = this; n; n = n->parent_) n->OnDescendantAdded(this, child);
}

void CNode::RemoveChild(CNode* child) {
    for (uint32_t i = 0; i < children_.Count(); ++i) {
        if (children_[i] != child) continue;
        // The hooks run while the child is still linked and referenced; the release comes last
        // because it may destroy the child.
        for (CNode* n = this; n; n = n->parent_) n->OnDescendantRemoved(child);
        children_.RemoveAt(i);
        child->parent_ = nullptr;
        child->Release();
        return;
    }
}

// ---- geometry nodes ------------------------------------------------------------------------

CGeometryNode::CGeometryNode(CScene& scene, const char* name)
    : CNode(name, KIND_GEOMETRY), device_(scene.GetDevice()) {}

CGeometryNode::~CGeometryNode() {
    if (area_) area_->Release();
}

void CGeometryNode::AddToArea(Gr::IArea* area) {
    // Counted before the old area is released, so passing the area the node is already in cannot
    // end it.
    if (area) area->AddRef();
    if (area_) area_->Release();
    area_ = area;
    for (Gr::IModel* model : GetModels()) JoinArea(model);
}

void CGeometryNode::RemoveFromArea() {
    if (area_) area_->Release();
    area_ = nullptr;
    for (Gr::IModel* model : GetModels()) model->RemoveFromArea();
}

void CGeometryNode::JoinArea(Gr::IModel* model) {
    if (area_ && model) area_->AddModel(model);
}

// ---- root and scene -----------------------------------------------------------------------

void CSceneRoot::OnDescendantAdded(CNode*, CNode* child) {
    // One call covers the whole branch, including nodes put together before it was attached. A
    // scene without a device has no area, and then nothing joins.
    Gr::IArea* area = scene_->GetArea();
    child->ForSubtree([area](CNode* n) {
        if (n->GetKind() == KIND_GEOMETRY && area) static_cast<CGeometryNode*>(n)->AddToArea(area);
    });
}

void CSceneRoot::OnDescendantRemoved(CNode* child) {
    child->ForSubtree([](CNode* n) {
        if (n->GetKind() == KIND_GEOMETRY) static_cast<CGeometryNode*>(n)->RemoveFromArea();
    });
}

CScene::CScene(Gr::IDevice* device) : device_(device) {
    if (device_) area_ = device_->CreateArea();
    root_ = QM_NEW(CSceneRoot, this);
    root_->AddRef();
    AddRef();
}

CScene::~CScene() {
    root_->Release();
    if (area_) area_->Release();
}

void CScene::Destroy() {
    this->~CScene();
    // The class is final, so this is already the start of the block.
    QM_FREE(this);
}

// ---- cameras ------------------------------------------------------------------------------

CCamera::CCamera(CScene& scene, const char* name) : CNode(name, KIND_CAMERA) {
    if (Gr::IDevice* device = scene.GetDevice()) {
        Gr::IArea* area = device->CreateArea();
        camera_ = device->CreateCamera(area);
        if (area) area->Release();
    }
    // The transform is still the identity, so the first view is from the origin along negative Z
    // with Y up.
    UpdateView();
}

CCamera::~CCamera() {
    if (camera_) camera_->Release();
}

void CCamera::Advance(float time, float elapsed) {
    CNode::Advance(time, elapsed);
    SceneNode record = GetRecord();
    if (!record) return;
    if (record.Type() == NODE_CAMERA) {
        // A camera record without field-of-view keys keeps the current one.
        EvaluateCurve(record.FieldOfView(), time, 1, &fov_);
        nearFar_[0] = record.Near();
        nearFar_[1] = record.Far();
    }
    // The plain advance places the node through SetTransform, which does not set this flag, so it
    // is set here.
    dirty_ = true;
    for (int r = 0; r < 3; ++r) target_[r] = transform_[r * 4 + 3] - transform_[r * 4 + 2];
}

void CCamera::SetPosition(float x, float y, float z) {
    CNode::SetPosition(x, y, z);
    dirty_ = true;
}

void CCamera::SetFromRecord(SceneNode record, float time) {
    // The record must be a camera record: unlike Advance, nothing here looks at its type before
    // reading the camera fields.
    EvaluateCurve(record.FieldOfView(), time, 1, &fov_);
    RecordLocalTransform(record, time, transform_);
    nearFar_[0] = record.Near();
    nearFar_[1] = record.Far();
    dirty_ = true;
}

void CCamera::ReflectZ() {
    const float eye[3] = {transform_[3], transform_[7], transform_[11]};
    const float mirrored[3] = {eye[0], eye[1], -eye[2]};
    // An axis a becomes mirror(eye + a) - mirror(eye): its z flips.
    for (int column : {2, 1}) {
        // For a camera at (0, 0, 5) looking down negative Z, the Z axis (0, 0, 1) becomes (0, 0,
        // -1) and the eye (0, 0, -5), so it looks along positive Z. Column 0 stays as it was;
        // UpdateView reads only the other three.
        float axis[3] = {transform_[column], transform_[4 + column], -transform_[8 + column]};
        const float length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
        if (length != 0)
            for (float& v : axis) v /= length;
        for (int r = 0; r < 3; ++r) transform_[r * 4 + column] = axis[r];
    }
    transform_[3] = mirrored[0];
    transform_[7] = mirrored[1];
    transform_[11] = mirrored[2];
    dirty_ = true;
}

void CCamera::SetTarget(const float target[3]) {
    std::memcpy(target_, target, sizeof target_);
    dirty_ = true;
}

void CCamera::LookAt(const float eye[3], const float at[3], const float up[3]) {
    if (camera_)
        camera_->SetPerspective(eye, at, up, fov_, SceneAspectRatio(), nearFar_[0], nearFar_[1]);
}

void CCamera::UpdateView() {
    const float eye[3] = {transform_[3], transform_[7], transform_[11]};
    const float at[3] = {eye[0] - transform_[2], eye[1] - transform_[6], eye[2] - transform_[10]};
    const float up[3] = {transform_[1], transform_[5], transform_[9]};
    LookAt(eye, at, up);
}

void CCamera::Render(CScene* scene) {
    if (dirty_) {
        dirty_ = false;
        UpdateView();
    }
    if (!scene || !camera_) return;
    // Nodes are prepared after the view update, so they get the current camera, and before the
    // area is drawn. The area is set on each call because the camera was made in one of its own.
    scene->GetRoot()->PrepareForCamera(camera_);
    camera_->SetArea(scene->GetArea());
    if (Gr::IDevice* device = scene->GetDevice()) device->RenderArea(camera_);
}

}  // namespace NScene
