/*
 * Loads a scene file into one block of memory, reads its records in place and turns them into
 * device geometry and materials on request. Reload fills bytes_ and points image_ at it, and the
 * lookups, the geometry cache and the file listing read through that image. The cache is keyed by
 * mesh record addresses, so it has to be emptied when the block is replaced. Texture and effect
 * names are relative to the scene's folder, so MakeFolderCurrent has to run before BuildMaterial
 * can find them on disk. AddToPackage reads and unpacks the file itself and does not use the
 * loaded image.
 */
#include "scene/SceneResource.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "demo/Demo.h"
#include "demo/DemoMaterial.h"
#include "demo/SharedTexture.h"
#include "effectfile/PackageEffectFile.h"
#include "files/File.h"
#include "gr/Gr.h"
#include "package/Package.h"
#include "runtime/Heap.h"
#include "runtime/Log.h"
#include "runtime/Text.h"

using namespace NScene;

namespace {

Gr::IDevice* Device() {
    CDemo* demo = GetCurrentDemo();
    return demo ? demo->GetDevice() : nullptr;
}

IResource* MakeScene(const char16_t* file) { return QM_NEW(CSceneResource, file); }

}  // namespace

void RegisterSceneResourceType() {
    RegisterResourceType(u"scene", u"*.ds2", MakeScene);
}

CSceneResource::CSceneResource(const char16_t* file) : CDemoResource(file, u"scene") {
    // Kept absolute: other code changes the current folder (this resource among it).
    // Scripts written on Windows separate folders with backslashes.
    std::u16string path = file;
    std::replace(path.begin(), path.end(), u'\\', u'/');
    std::error_code error;
    // With an error code the call reports a file system failure without throwing. folder_ then
    // stays empty, and MakeFolderCurrent and ListFiles skip what needs it. For example,
    // data\town.ds2 opened from /demo gives the folder /demo/data.
    std::filesystem::path full = std::filesystem::absolute(ToOsPath(path), error);
    if (!error) folder_ = full.parent_path().string();
    Reload();
}

CSceneResource::~CSceneResource() {
    ClearGeometryCache();
}

void CSceneResource::ClearGeometryCache() {
    // An entry holds null when the device could not create the geometry. Only the cache's own
    // reference is dropped here; geometry that a caller still holds lives on.
    for (auto& [record, entry] : geometries_)
        if (entry.geometry) entry.geometry->Release();
    geometries_.clear();
}

void CSceneResource::Reload() {
    // The cache is keyed by record addresses, which a new image does not share.
    ClearGeometryCache();
    // Moving a vector hands over its buffer, so records pointing into the old image keep their
    // addresses. The empty header of a failed load is not kept.
    if (loaded_) retired_.push_back(std::move(bytes_));
    loaded_ = false;
    bytes_.assign(kSceneHeaderSize, 0);
    image_ = SceneImage(bytes_.data(), 0);

    std::vector<uint8_t> file;
    if (!ReadPackageFile(GetFile(), file)) return;
    std::vector<uint8_t> image;
    uint32_t meshCount = 0;
    switch (UnpackSceneFile(GetFile(), file, image, &meshCount)) {
    case SceneUnpack::kOk:
        break;
    case SceneUnpack::kBadSignature:
        LogMessage(LOG_ERROR, "Scene file %S has incorrect file signature!", GetFile());
        return;
    case SceneUnpack::kBadVersion:
        // The version sits in bytes 4 to 7, so this relies on the unpacker filling image that far
        // before it reports a bad version.
        LogMessage(LOG_ERROR, "Scene file %S has incorrect version %u!  The current version is %u.",
                   GetFile(), ReadU32(image.data() + 4), kSceneVersion);
        return;
    case SceneUnpack::kDamaged:
        return;
    }
    bytes_ = std::move(image);
    image_ = SceneImage(bytes_.data(), meshCount);
    loaded_ = true;
}

Gr::IGeometry* CSceneResource::GetMeshGeometry(SceneMesh mesh, float* radius) {
    if (radius) *radius = 0;
    if (!mesh) return nullptr;
    if (auto it = geometries_.find(mesh.at); it != geometries_.end()) {
        if (radius) *radius = it->second.radius;
        // The cache keeps the reference from CreateGeometry and the caller gets one more, to
        // release when done. A null entry is a failed creation that is remembered until the next
        // Reload, so it is not tried again for this record.
        if (it->second.geometry) it->second.geometry->AddRef();
        return it->second.geometry;
    }
    Gr::IDevice* device = Device();
    if (!device) return nullptr;

    Gr::VertexElement elements[16];
    uint32_t stride = 0;
    SceneVertexElements(mesh.Format(), elements, &stride);
    const uint32_t vertexCount = mesh.VertexCount();
    const uint32_t indexCount = mesh.IndexCount();
    const bool index32 = mesh.Index32();
    Gr::IGeometry* geometry =
        device->CreateGeometry(elements, 0, index32 ? Gr::GEOMETRY_INDEX32 : Gr::GEOMETRY_NONE);
    if (geometry) {
        if (void* v = geometry->LockVertices(vertexCount); v && vertexCount)
            std::memcpy(v, mesh.Vertices(), size_t(stride) * vertexCount);
        geometry->UnlockVertices();
        if (void* i = geometry->LockIndices(indexCount); i && indexCount)
            std::memcpy(i, mesh.Indices(), size_t(indexCount) * (index32 ? 4 : 2));
        geometry->UnlockIndices();
    }
    // A vertex shorter than three floats has no position to measure.
    float largest = 0;
    if (stride >= 12)
        for (uint32_t k = 0; k < vertexCount; ++k) {
            float p[3];
            std::memcpy(p, mesh.Vertices() + size_t(stride) * k, 12);
            // Squares are compared and the root is taken once at the end. The radius is measured
            // from the mesh's own origin, not its centre: a farthest vertex at (3, 4, 0) gives 25
            // here and 5 below.
            largest = std::max(largest, p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        }
    const float r = std::sqrt(largest);
    geometries_[mesh.at] = {geometry, r};
    if (radius) *radius = r;
    if (geometry) geometry->AddRef();
    return geometry;
}

Gr::IMaterial* CSceneResource::BuildMaterial(SceneMaterial record) {
    Gr::IDevice* device = Device();
    if (!device || !record) return nullptr;
    const std::u16string effect = SceneFileName(record.EffectFile());
    Gr::IMaterial* material = LoadMaterialFile(device, effect.c_str());
    if (!material) {
        material = CreateBuiltInTexturedMaterial(device);
        if (!material) return nullptr;
    }
    // A record may name more textures than the effect has slots, or fewer. With three textures and
    // two slots the third is ignored; slots beyond the record's list are not touched.
    const uint32_t slots = std::min(record.TextureCount(), material->GetTextureCount());
    for (uint32_t i = 0; i < slots; ++i) {
        SceneTexture texture = image_.Texture(record.TextureIndex(i));
        const std::u16string name = SceneFileName(texture.File());
        Gr::ITexture* t = texture.IsCube() ? LoadSharedCubeTexture(device, name.c_str())
                                           : LoadSharedTexture(device, name.c_str());
        material->SetTexture(material->GetTextureToken(i), t);
        if (t) t->Release();
    }
    return material;
}

void CSceneResource::MakeFolderCurrent() {
    // A package that is being built still takes its files from disk, so the folder matters then.
    // chdir acts on the whole process, so relative paths used elsewhere change meaning as well.
    if (IsPackageOpen() && !IsPackageBuilding()) return;
    if (!folder_.empty() && ::chdir(folder_.c_str()) != 0)
        LogMessage(LOG_ERROR, "Cannot change to the folder of scene file %S", GetFile());
}

void CSceneResource::ListFiles(std::vector<std::u16string>& files) {
    CDemoResource::ListFiles(files);
    if (folder_.empty()) return;
    std::u16string folder = FromOsPath(folder_);
    // A scene in the root folder gives "/", which needs no second separator.
    if (folder.back() != u'/') folder += u'/';
    for (uint32_t i = 0; i < image_.TextureCount(); ++i)
        files.push_back(folder + SceneFileName(image_.Texture(i).File()));
    for (uint32_t i = 0; i < image_.MaterialCount(); ++i)
        files.push_back(folder + SceneFileName(image_.Material(i).EffectFile()));
}

void CSceneResource::AddToPackage() {
    std::vector<uint8_t> file;
    // Read before the folder changes, since GetFile() may be relative to the folder in force on
    // entry.
    if (!FileReadAll(GetFile(), file)) return;

    // The names in the file are relative to its folder.
    char saved[PATH_MAX];
    if (!::getcwd(saved, sizeof saved)) {
        LogMessage(LOG_ERROR, "GetDir() failed %#x", static_cast<unsigned>(errno));
        // An empty string marks that there is no folder to return to.
        saved[0] = 0;
    }
    MakeFolderCurrent();

    PackageWriteStream(GetFile(), file.size(), file.data());

    std::vector<uint8_t> bytes;
    uint32_t meshCount = 0;
    switch (UnpackSceneFile(GetFile(), file, bytes, &meshCount)) {
    case SceneUnpack::kOk: {
        SceneImage image(bytes.data(), meshCount);
        for (uint32_t i = 0; i < image.TextureCount(); ++i) {
            const std::u16string name = SceneFileName(image.Texture(i).File());
            std::vector<uint8_t> texture;
            if (!FileReadAll(name.c_str(), texture)) {
                LogMessage(LOG_ERROR, "Unable to open texture '%S'", name.c_str());
                break;
            }
            PackageWriteStream(name.c_str(), texture.size(), texture.data());
        }
        for (uint32_t i = 0; i < image.MaterialCount(); ++i)
            PackageEffectFile(SceneFileName(image.Material(i).EffectFile()).c_str());
        break;
    }
    case SceneUnpack::kBadSignature:
        LogMessage(LOG_ERROR, "Scene signature does not match, invalid scene file!");
        break;
    case SceneUnpack::kBadVersion:
        LogMessage(LOG_ERROR, "Scene version does not match, invalid scene file!");
        break;
    case SceneUnpack::kDamaged:
        break;
    }

    if (saved[0] && ::chdir(saved) != 0)
        LogMessage(LOG_ERROR, "Cannot return to the folder %s", saved);
}
