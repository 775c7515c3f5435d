// Writes scene files: the records of SceneFile.h laid out one after another, every reference a
// relative offset forward, so that what the player's checks accept is exactly what is written.
//
// The description below is plain data; the writer refuses what the format cannot hold, naming
// the node or mesh, instead of writing a file the player would refuse or misread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace NScene {

// Key times (ascending, seconds) and values, width floats per key (3 position, 4 rotation
// quaternion x, y, z, w, 1 scale or field of view). No keys: the identity value.
struct SceneCurveData {
    std::vector<float> times;
    std::vector<float> values;
};

struct SceneSplineData {
    bool closed = false;
    std::vector<float> knots;  // x, y, z each
};

struct SceneNodeData {
    uint8_t type = 7;  // "Transform"
    std::string name;
    SceneCurveData position, rotation, scale;
    std::vector<SceneNodeData> children;
    // Cameras.
    float nearZ = 0.1f, farZ = 10000.0f;
    SceneCurveData fieldOfView;
    // Models: indices into the mesh table.
    std::vector<uint32_t> meshes;
    // Splines nodes.
    std::vector<SceneSplineData> splines;
};

struct SceneMeshData {
    std::string name;  // only for messages: the format keeps no mesh names
    uint32_t format = 0;
    uint32_t vertexCount = 0;
    std::vector<uint8_t> vertices;  // vertexCount vertices laid out by format
    std::vector<uint32_t> indices;  // written 16- or 32-bit as the vertex count asks
    uint32_t material = 0;
};

struct SceneMaterialData {
    std::string name;
    std::string effect;
    std::vector<uint32_t> textures;
};

struct SceneTextureData {
    std::string file;
    bool cube = false;
};

struct SceneData {
    bool hasRoot = true;
    SceneNodeData root;
    std::vector<SceneMeshData> meshes;
    std::vector<SceneMaterialData> materials;
    std::vector<SceneTextureData> textures;
};

// The unpacked image of a scene, or false with the reason in problem (naming the node, mesh,
// material or texture).
bool WriteSceneImage(const SceneData& scene, std::vector<uint8_t>& image, std::string* problem);

// Writes the scene to path, packed when asked. The file appears only when it is whole: the
// bytes go to a temporary file beside it, renamed over path at the end, and removed on failure.
bool WriteSceneFile(const std::string& path, const SceneData& scene, bool packed,
                    std::string* problem);

// Writes bytes to path through a temporary file beside it, as above.
bool WriteFileWhole(const std::string& path, const std::vector<uint8_t>& bytes,
                    std::string* problem);

}  // namespace NScene
