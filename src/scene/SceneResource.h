// Scene resources: a scene file held whole in memory and read in place. The resource builds
// the device geometry of each mesh once (shared by every node that draws it), builds
// materials from the file's material records, and packages the scene with the textures and
// effects it names.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "demo/Resource.h"
#include "scene/SceneFile.h"

namespace Gr {
class IGeometry;
class IMaterial;
}  // namespace Gr

class CSceneResource final : public CDemoResource {
public:
    explicit CSceneResource(const char16_t* file);

    // Reads the file again. A file that cannot be read, is not a scene, has another version or
    // is damaged leaves an empty scene (no root, textures or materials), with a message for
    // all but the first. Records handed out before stay readable until the resource dies.
    void Reload() override;
    // The scene file as it is, then every texture it names and every effect compiled.
    void AddToPackage() override;
    // The scene file, then the textures and effect files it names (beside it).
    void ListFiles(std::vector<std::u16string>& files) override;

    const NScene::SceneImage& GetImage() const { return image_; }
    NScene::SceneNode GetRoot() const { return image_.Root(); }
    NScene::SceneNode FindNode(const char* name) const { return image_.FindNode(name); }
    NScene::SceneMaterial FindMaterial(const char* name) const {
        return image_.FindMaterial(name);
    }
    NScene::SceneMaterial GetModelMaterial(NScene::SceneNode model) const {
        return image_.ModelMaterial(model);
    }

    // The mesh's device geometry with a reference for the caller, built on first use and
    // shared afterwards, and its bounding radius. Null without a device.
    Gr::IGeometry* GetMeshGeometry(NScene::SceneMesh mesh, float* radius);
    // A new material from a material record with its textures bound; a missing effect file
    // gives the built-in textured material. Null without a device.
    Gr::IMaterial* BuildMaterial(NScene::SceneMaterial material);

    // Makes the scene's folder the current one, so that the file's texture and effect names,
    // relative to it, resolve; nothing inside a package. Not undone.
    void MakeFolderCurrent();

protected:
    ~CSceneResource() override;

private:
    struct CachedGeometry {
        Gr::IGeometry* geometry;
        float radius;
    };
    void ClearGeometryCache();

    std::vector<uint8_t> bytes_;
    // Images of earlier loads: nodes and scripts may still point into them.
    std::vector<std::vector<uint8_t>> retired_;
    NScene::SceneImage image_;
    bool loaded_ = false;  // bytes_ holds a file, not the empty header
    std::unordered_map<const uint8_t*, CachedGeometry> geometries_;
    std::string folder_;  // absolute, for the operating system
};

// Registers the "scene" type ("*.ds2") with this class as its factory.
void RegisterSceneResourceType();
