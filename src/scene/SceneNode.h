// Scenes at run time: a tree of nodes under a root, owned by a scene. A node may be bound to a
// node record of a scene file, whose curves then place it on every advance; geometry nodes put
// their device models into the scene's render area, and a camera node renders that area. A
// scene is built for one device, on which its nodes make their device objects.
#pragma once

#include <cstdint>
#include <span>

#include "runtime/Array.h"
#include "runtime/RefObject.h"
#include "scene/SceneFile.h"

namespace Gr {
class IArea;
class ICamera;
class IDevice;
class IModel;
}  // namespace Gr

namespace NScene {

class CScene;

// A reference-counted object with a name (a heap copy, or none).
class CHashKeyStrRef : public CRefObject {
public:
    explicit CHashKeyStrRef(const char* name);
    const char* GetName() const { return name_ ? name_ : ""; }
    void SetName(const char* name);

protected:
    ~CHashKeyStrRef() override;
    void Destroy() override;

private:
    char* name_ = nullptr;
};

class CNode : public CHashKeyStrRef {
public:
    enum Kind : uint32_t { KIND_PLAIN = 0, KIND_CAMERA = 1, KIND_GEOMETRY = 2, KIND_ROOT = 3 };

    explicit CNode(const char* name, Kind kind = KIND_PLAIN);

    // Places a bound node from its record (relative to its parent), then advances the
    // children, visible or not.
    virtual void Advance(float time, float elapsed);
    // A new plain node with this node's transform and visibility.
    virtual CNode* CopyAsPlainNode(const char* name);
    virtual void OnDescendantAdded(CNode* parent, CNode* child);
    virtual void OnDescendantRemoved(CNode* child);
    // Passed on to the visible children.
    virtual void PrepareForCamera(Gr::ICamera* camera);
    // The scene resource must outlive the binding.
    virtual void BindAnimation(SceneNode record);
    virtual void SetPosition(float x, float y, float z);
    virtual void SetTransform(const float* matrix3x4);
    virtual void SetVisible(bool visible);
    virtual void OnTransformChanged();

    // Appends child (taking it from any parent it had) and tells every ancestor.
    void AddChild(CNode* child);
    // Takes child out of this node's children, tells every ancestor and drops the reference.
    void RemoveChild(CNode* child);

    Kind GetKind() const { return kind_; }
    CNode* GetParent() const { return parent_; }
    uint32_t GetChildCount() const { return children_.Count(); }
    CNode* GetChild(uint32_t i) const { return children_[i]; }
    SceneNode GetRecord() const { return record_; }
    const float* GetTransform() const { return transform_; }
    void GetPosition(float out[3]) const;
    bool IsVisible() const { return visible_; }

    // Calls f on this node and every node below it, parents first.
    template <typename F>
    void ForSubtree(F&& f) {
        f(this);
        for (CNode* child : children_) child->ForSubtree(f);
    }

protected:
    ~CNode() override;

    float transform_[12];

private:
    TArray<CNode*> children_{4};
    Kind kind_;
    SceneNode record_;
    CNode* parent_ = nullptr;
    bool visible_ = true;
};

// Base of the nodes that draw: they make device models on their scene's device and keep them
// in the scene's area while they are in the scene.
class CGeometryNode : public CNode {
public:
    CGeometryNode(CScene& scene, const char* name);

    // Puts every device model of the node into the area; models the node makes later follow
    // them there until RemoveFromArea takes them all out.
    void AddToArea(Gr::IArea* area);
    void RemoveFromArea();

protected:
    ~CGeometryNode() override;

    // The device of the scene the node was made for.
    Gr::IDevice* GetDevice() const { return device_; }
    // A model the node has just made joins the area the node is in, if any.
    void JoinArea(Gr::IModel* model);
    // The node's device models at this moment.
    virtual std::span<Gr::IModel* const> GetModels() const = 0;
    // The span of a node with one model or none yet.
    static std::span<Gr::IModel* const> OneModel(Gr::IModel* const& model) {
        return {&model, model ? 1u : 0u};
    }

private:
    Gr::IDevice* device_;
    // Counted while the node is in it: the node may outlive its scene.
    Gr::IArea* area_ = nullptr;
};

class CSceneRoot final : public CNode {
public:
    explicit CSceneRoot(CScene* scene) : CNode("root", KIND_ROOT), scene_(scene) {}
    // Geometry nodes of the added or removed subtree join or leave the scene's area.
    void OnDescendantAdded(CNode* parent, CNode* child) override;
    void OnDescendantRemoved(CNode* child) override;

private:
    CScene* scene_;
};

class CCamera final : public CNode {
public:
    // The device camera is made on the scene's device, in an area of its own.
    CCamera(CScene& scene, const char* name);

    // After the plain advance a bound camera takes field of view and planes from a camera
    // record, and looks along its negative Z axis.
    void Advance(float time, float elapsed) override;
    void SetPosition(float x, float y, float z) override;

    // Field of view, transform and planes of a camera record at time (no parent involved).
    void SetFromRecord(SceneNode record, float time);
    // Mirrors the camera in the plane z = 0.
    void ReflectZ();
    void SetTarget(const float target[3]);
    const float* GetTarget() const { return target_; }
    // Points the device camera straight at a place; the node itself is unchanged.
    void LookAt(const float eye[3], const float at[3], const float up[3]);
    // Brings the view up to date, prepares the scene's nodes and draws its area.
    void Render(CScene* scene);

    Gr::ICamera* GetDeviceCamera() const { return camera_; }
    float GetFieldOfView() const { return fov_; }
    const float* GetNearFar() const { return nearFar_; }
    bool IsDirty() const { return dirty_; }

protected:
    ~CCamera() override;

private:
    void UpdateView();

    Gr::ICamera* camera_ = nullptr;
    bool dirty_ = false;
    float fov_ = 1.30899692f;  // 75 degrees
    float target_[3] = {0, 1, 0};
    float nearFar_[2] = {0.1f, 10000.0f};
};

class CScene final : public CRefObject {
public:
    // With one reference, which the creator owns. The device (borrowed, null: nothing is
    // drawn) must outlive the scene and every node made for it.
    explicit CScene(Gr::IDevice* device);
    CNode* GetRoot() const { return root_; }
    Gr::IArea* GetArea() const { return area_; }
    Gr::IDevice* GetDevice() const { return device_; }

protected:
    ~CScene() override;
    void Destroy() override;

private:
    Gr::IDevice* device_;
    Gr::IArea* area_ = nullptr;
    CSceneRoot* root_ = nullptr;
};

// The current demo's aspect ratio (4:3 without a demo). Read at every view update, unlike the
// device: a demo may change it while its scenes live.
float SceneAspectRatio();

}  // namespace NScene
