// The scene file image: what a modelling tool exported, read into memory in one piece and used
// in place. Every reference inside it is a relative offset from the field that holds it, so
// the records below are views on addresses inside the image, never copies.
//
// The views read without checking: CheckSceneImage walks everything a view can reach before
// an image is used, so a view built from a checked image stays inside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gr/Gr.h"

namespace NScene {

constexpr uint32_t kSceneSignature = 0x4E454353;  // "SCEN"
constexpr uint32_t kSceneVersion = 11;
constexpr size_t kSceneHeaderSize = 43;

// Node record types that carry a part of their own.
enum : uint8_t { NODE_CAMERA = 0, NODE_MODEL = 2, NODE_SPLINES = 14 };

// "Camera", "Model", ...; "" for a code beyond the table.
const char* NodeTypeName(uint32_t code);

inline uint32_t ReadU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline float ReadF32(const uint8_t* p) {
    float v;
    std::memcpy(&v, p, 4);
    return v;
}
// The target of the rel field at p, or null for a zero rel. Offsets wrap at 32 bits, as on
// the machines the format was made on, so a writer may also point backwards.
inline const uint8_t* FollowRel(const uint8_t* p) {
    uint32_t rel = ReadU32(p);
    return rel ? p + int32_t(rel) : nullptr;
}
inline const char* RelString(const uint8_t* p) {
    const uint8_t* s = FollowRel(p);
    return s ? reinterpret_cast<const char*>(s) : "";
}

// Names compare byte by byte with only A-Z folded to lower case.
bool SceneNameEquals(const char* a, const char* b);

// A string of the file as a file name: UTF-8 to UTF-16, cut at 259 units.
std::u16string SceneFileName(const char* utf8);

// Base of the record views: an address in the image, or null.
struct SceneRecord {
    const uint8_t* at = nullptr;
    explicit operator bool() const { return at != nullptr; }
    bool operator==(const SceneRecord& o) const { return at == o.at; }
};

// Key times and values (12, 16 or 4 bytes) of one animated quantity.
struct SceneCurve : SceneRecord {
    uint32_t KeyCount() const { return at ? ReadU32(at) : 0; }
    float Time(uint32_t i) const { return ReadF32(FollowRel(at + 4) + 4 * i); }
    // The i-th value's floats; width is the value's float count (3, 4 or 1).
    void Value(uint32_t i, uint32_t width, float* out) const {
        std::memcpy(out, FollowRel(at + 8) + 4 * size_t(width) * i, 4 * width);
    }
};

struct SceneSpline : SceneRecord {
    bool Closed() const { return (at[0] | at[1]) != 0; }
    uint32_t KnotCount() const { return uint32_t(at[2]) | uint32_t(at[3]) << 8; }
    void Knot(uint32_t i, float out[3]) const { std::memcpy(out, FollowRel(at + 4) + 12 * i, 12); }
};

// A model's spherical-harmonic transfer data.
struct SceneShRecord : SceneRecord {
    uint32_t Order() const { return at[0]; }
    uint32_t TermCount() const { return at[1]; }
    uint32_t FloatCount() const { return ReadU32(at + 4); }
    float Float(uint32_t i) const { return ReadF32(FollowRel(at + 8) + 4 * i); }
};

struct SceneNode : SceneRecord {
    uint32_t Type() const { return at[0]; }
    const char* Name() const { return RelString(at + 1); }
    SceneCurve Position() const { return {{FollowRel(at + 5)}}; }
    SceneCurve Rotation() const { return {{FollowRel(at + 9)}}; }
    SceneCurve Scale() const { return {{FollowRel(at + 13)}}; }
    uint32_t ChildCount() const { return ReadU32(at + 21); }
    SceneNode Child(uint32_t i) const { return {{FollowRel(FollowRel(at + 25) + 4 * i)}}; }
    // Camera records.
    float Near() const { return ReadF32(at + 29); }
    float Far() const { return ReadF32(at + 33); }
    SceneCurve FieldOfView() const { return {{FollowRel(at + 37)}}; }
    // Model records: indices into the mesh table.
    uint32_t MeshCount() const { return ReadU32(at + 29); }
    uint32_t MeshIndex(uint32_t i) const { return ReadU32(FollowRel(at + 33) + 4 * i); }
    SceneShRecord Sh() const { return {{FollowRel(at + 37)}}; }
    // Splines records.
    uint32_t SplineCount() const { return ReadU32(at + 29); }
    SceneSpline Spline(uint32_t i) const { return {{FollowRel(FollowRel(at + 33) + 4 * i)}}; }
};

struct SceneTexture : SceneRecord {
    const char* File() const { return RelString(at); }
    bool IsCube() const { return (at[4] & 1) != 0; }
};

struct SceneMaterial : SceneRecord {
    const char* Name() const { return RelString(at); }
    const char* EffectFile() const { return RelString(at + 4); }
    uint32_t TextureCount() const { return ReadU32(at + 8); }
    uint32_t TextureIndex(uint32_t i) const { return ReadU32(FollowRel(at + 12) + 4 * i); }
};

// Vertex format flags.
enum : uint32_t {
    SCENE_VERTEX_POSITION = 1,
    SCENE_VERTEX_NORMAL = 4,
    SCENE_VERTEX_COLOR = 8,
    SCENE_VERTEX_TANGENT = 16,
    SCENE_VERTEX_BINORMAL = 32,
};
// Meshes of this many vertices or more have 32-bit indices.
constexpr uint32_t kSceneIndex32Vertices = 65535;

// The device's element list for format flags (ended by the end marker; at most 14 entries
// and the marker) and the vertex stride; returns the element count without the marker.
uint32_t SceneVertexElements(uint32_t flags, Gr::VertexElement out[16], uint32_t* stride);

struct SceneMesh : SceneRecord {
    uint32_t Format() const { return ReadU32(at + 4); }
    uint32_t IndexCount() const { return ReadU32(at + 8); }
    const uint8_t* Indices() const { return FollowRel(at + 12); }
    uint32_t VertexCount() const { return ReadU32(at + 16); }
    const uint8_t* Vertices() const { return FollowRel(at + 20); }
    uint32_t MaterialIndex() const { return ReadU32(at + 24); }
    bool Index32() const { return VertexCount() >= kSceneIndex32Vertices; }
};

// A checked image and the things the header counts.
class SceneImage {
public:
    SceneImage() = default;
    // The image must have passed CheckSceneImage.
    SceneImage(const uint8_t* data, uint32_t meshCount) : data_(data), meshCount_(meshCount) {}

    SceneNode Root() const { return {{data_ ? FollowRel(data_ + 39) : nullptr}}; }
    uint32_t TextureCount() const { return data_ ? ReadU32(data_ + 23) : 0; }
    SceneTexture Texture(uint32_t i) const;
    uint32_t MaterialCount() const { return data_ ? ReadU32(data_ + 31) : 0; }
    SceneMaterial Material(uint32_t i) const;
    // The mesh table has no count of its own: this is one past the largest index that a
    // model node lists; a larger index gives no mesh.
    uint32_t MeshCount() const { return meshCount_; }
    SceneMesh Mesh(uint32_t i) const;

    // Depth first from the root, each child before its subtree; the root itself is not
    // compared.
    SceneNode FindNode(const char* name) const;
    SceneMaterial FindMaterial(const char* name) const;
    // The material of the first mesh a model record lists.
    SceneMaterial ModelMaterial(SceneNode model) const;

private:
    const uint8_t* data_ = nullptr;
    uint32_t meshCount_ = 0;
};

// Follows every reference the views can take and checks that it stays inside the image: the
// header, the texture and material tables and their records, the node tree from the root (a
// tree: a node reached twice is refused, as is a tree deeper than 1,024 levels), curves,
// splines, spherical-harmonic records, and the mesh table up to the largest index a model
// lists, each mesh with its index and vertex data (every index below the vertex count, so the
// device never fetches outside the mesh).
// Strings must end inside the image. Signature and version are not looked at. On success
// stores one past the largest mesh index listed; on failure says what is wrong in problem.
bool CheckSceneImage(const uint8_t* data, size_t size, uint32_t* meshCount, std::string* problem);

// The largest image the player unpacks: the compressed form states its unpacked size, and a
// few bytes of stream can stand for far more than any scene needs.
constexpr uint32_t kMaxSceneImage = 1u << 30;

enum class SceneUnpack { kOk, kBadSignature, kBadVersion, kDamaged };

// The image of a scene file's bytes: unpacked when the first word is not the signature (when
// unpacking fails the file's own bytes are examined), then the signature, the version and
// CheckSceneImage. Only damage is reported here ("Scene file %S is damaged: ..." with name);
// the caller words the other failures. image holds what was examined.
SceneUnpack UnpackSceneFile(const char16_t* name, const std::vector<uint8_t>& file,
                            std::vector<uint8_t>& image, uint32_t* meshCount);

}  // namespace NScene
