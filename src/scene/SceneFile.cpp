/*
 * Unpacks scene files, checks that an image's references stay inside it, and looks records up in
 * it. UnpackSceneFile obtains the plain image, tests signature and version, and passes it to
 * CheckSceneImage, whose Checker walks textures, materials, the node tree and last the meshes that
 * models list. A reference is a 32-bit signed offset from the field that holds it, with zero
 * meaning none. The SceneImage lookups test only the index they are given before following
 * references, so they depend on the image having passed the check.
 */
#include "scene/SceneFile.h"

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "compress/Compress.h"
#include "runtime/Log.h"
#include "runtime/Text.h"

namespace NScene {

namespace {

// Indexed by type code, so an entry's place matters: inserting one in the middle would rename
// every type after it.
const char* const kNodeTypeNames[] = {
    "Camera",          "Light",           "Model", "Morpher",    "Plugin",      "Meta object",
    "Meta system",     "Transform",       "Reflection", "Particle emitter", "Particle system",
    "Cloud",           "Splines v1",      "Spline grow", "Splines",  "Sprite model",
};

// The root has depth 0, so 1024 levels pass and a node at depth 1024 is refused.
constexpr uint32_t kMaxDepth = 1024;

// Walks the image in offsets, so that nothing is computed outside it.
class Checker {
public:
    Checker(const uint8_t* data, size_t size, std::string* problem)
        : data_(data), size_(size), problem_(problem) {}

    // The order matters. The header size comes first because the fixed offsets are read without
    // further tests. Nodes come before meshes because the mesh count is not read from the image:
    // it is the highest index any model lists, plus one, so models listing 0 and 4 give five
    // meshes.
    bool Run(uint32_t* meshCount) {
        if (size_ < kSceneHeaderSize) return Fail("the header is cut short");
        size_t table = 0;
        const uint32_t textures = ReadU32(data_ + 23);
        if (!Array(27, textures, kTexturesKind, &table)) return false;
        for (uint32_t i = 0; i < textures; ++i) {
            size_t texture = 0;
            if (!Target(table + 4 * size_t(i), 5, "texture record", &texture, true) ||
                !StringRel(texture, "texture file name"))
                return false;
        }
        const uint32_t materials = ReadU32(data_ + 31);
        if (!Array(35, materials, kMaterialsKind, &table)) return false;
        for (uint32_t i = 0; i < materials; ++i)
            if (!Material(table + 4 * size_t(i), textures)) return false;
        if (!Nodes()) return false;
        // Without any listed mesh maxMesh_ is still -1: the mesh table is not looked at and the
        // count becomes 0.
        if (maxMesh_ >= 0 && !Meshes(uint64_t(maxMesh_) + 1, materials)) return false;
        *meshCount = uint32_t(maxMesh_ + 1);
        return true;
    }

private:
    // Arrays are remembered per kind: one array read as two kinds is checked as both.
    enum Kind {
        kTexturesKind,
        kMaterialsKind,
        kTextureIndicesKind,
        kMeshIndicesKind,
        kChildrenKind,
        kSplinesKind,
        kCount
    };

    // Returns false every time so that callers can return it directly. Text beyond 159 characters
    // is cut, and a null problem skips the formatting.
    bool Fail(const char* format, ...) {
        if (problem_) {
            char text[160];
            va_list args;
            va_start(args, format);
            std::vsnprintf(text, sizeof text, format, args);
            va_end(args);
            *problem_ = text;
        }
        return false;
    }

    // The target of the rel at field, with need bytes there. A zero rel is a failure when
    // required, else leaves target 0 and succeeds.
    bool Target(size_t field, uint64_t need, const char* what, size_t* target, bool required) {
        if (field + 4 > size_) return Fail("a reference to the %s lies outside the file", what);
        const uint32_t rel = ReadU32(data_ + field);
        *target = 0;
        if (rel == 0) return required ? Fail("the %s is missing", what) : true;
        // Offsets wrap at 32 bits, as on the machines the format was made on.
        const int64_t at = int64_t(field) + int32_t(rel);
        // The remaining size is formed only once at is known not to exceed size_, so the
        // subtraction cannot wrap. In a 120-byte image, field 100 with rel 0xFFFFFFF0 leads to 84,
        // where a need of 36 passes and 37 fails.
        if (at < 0 || uint64_t(at) > size_ || need > size_ - uint64_t(at))
            return Fail("the %s at %lld lies outside the file", what, static_cast<long long>(at));
        *target = size_t(at);
        return true;
    }

    bool String(size_t at, const char* what) {
        // The search stops at the end of the image. Target has already asked for one byte, so at
        // is below size_.
        if (!std::memchr(data_ + at, 0, size_ - at)) return Fail("the %s has no end", what);
        return true;
    }
    // A zero reference passes here: names are optional.
    bool StringRel(size_t field, const char* what) {
        size_t at = 0;
        return Target(field, 1, what, &at, false) && (at == 0 || String(at, what));
    }

    // count 32-bit entries at the rel in field (nothing when count is 0). An array already
    // checked at least that long is not checked again, so arrays shared by many records cost
    // their length once.
    bool Array(size_t field, uint32_t count, Kind kind, size_t* at) {
        *at = 0;
        // fresh_ keeps its earlier value on this path; the callers' loops run up to count as well,
        // so with 0 they do nothing.
        if (count == 0) return true;
        static const char* const names[kCount] = {"texture table", "material table",
                                                  "texture list", "mesh list",
                                                  "child list", "spline list"};
        if (!Target(field, 4 * uint64_t(count), names[kind], at, true)) return false;
        // Offset and kind make one key: with six kinds, offset 100 and kind 3 give 603. A new key
        // starts at 0, so its first array is always fresh.
        uint32_t& checked = arrays_[uint64_t(*at) * kCount + kind];
        // After 10 entries at one offset, a list of 4 there is skipped, while one of 12 is checked
        // again from its first entry.
        fresh_ = count > checked;
        if (fresh_) checked = count;
        return true;
    }

    bool Material(size_t field, uint32_t textures) {
        size_t material = 0;
        if (!Target(field, 16, "material record", &material, true) ||
            !StringRel(material, "material name") || !StringRel(material + 4, "effect file name"))
            return false;
        const uint32_t count = ReadU32(data_ + material + 8);
        size_t list = 0;
        if (!Array(material + 12, count, kTextureIndicesKind, &list)) return false;
        // fresh_ describes the latest Array call, so no loop that tests it may call Array inside.
        for (uint32_t i = 0; fresh_ && i < count; ++i)
            if (ReadU32(data_ + list + 4 * size_t(i)) >= textures)
                return Fail("a material names texture %u of %u",
                            ReadU32(data_ + list + 4 * size_t(i)), textures);
        return true;
    }

    // A curve holds a key count, then references to its times and its values, with width floats
    // per key. Ten rotation keys (width 4) need 40 bytes of times and 160 of values. A missing
    // curve or one without keys passes.
    bool Curve(size_t field, uint32_t width, const char* what) {
        size_t curve = 0;
        if (!Target(field, 12, what, &curve, false)) return false;
        if (curve == 0) return true;
        const uint32_t keys = ReadU32(data_ + curve);
        if (keys == 0) return true;
        size_t times = 0, values = 0;
        return Target(curve + 4, 4 * uint64_t(keys), what, &times, true) &&
               Target(curve + 8, 4 * uint64_t(width) * keys, what, &values, true);
    }

    // Walks the tree with its own stack instead of recursion, so depth in the image costs no call
    // stack. The 29 bytes asked for at each node cover the part common to all types, including the
    // child count and list read here.
    bool Nodes() {
        size_t root = 0;
        if (!Target(39, 29, "root node", &root, false)) return false;
        if (root == 0) return true;
        std::vector<std::pair<size_t, uint32_t>> stack{{root, 0}};
        std::unordered_set<size_t> seen;
        while (!stack.empty()) {
            const auto [node, depth] = stack.back();
            stack.pop_back();
            // Refuses a node with two parents as well as a cycle, which would otherwise keep the
            // walk going.
            if (!seen.insert(node).second) return Fail("node %zu is reached twice", node);
            if (depth >= kMaxDepth) return Fail("the node tree is deeper than %u", kMaxDepth);
            if (!Node(node)) return false;
            const uint32_t children = ReadU32(data_ + node + 21);
            size_t list = 0;
            if (!Array(node + 25, children, kChildrenKind, &list)) return false;
            // Pushed last first so that the first child is visited next. fresh_ is not consulted:
            // two nodes sharing a child list must fail, since its children would be reached twice.
            for (uint32_t i = children; i-- > 0;) {
                size_t child = 0;
                if (!Target(list + 4 * size_t(i), 29, "child node", &child, true)) return false;
                stack.emplace_back(child, depth + 1);
            }
        }
        return true;
    }

    bool Node(size_t node) {
        const uint8_t type = data_[node];
        if (!StringRel(node + 1, "node name") || !Curve(node + 5, 3, "position curve") ||
            !Curve(node + 9, 4, "rotation curve") || !Curve(node + 13, 1, "scale curve"))
            return false;
        // Bytes beyond the common 29 that the type's own check reads. The size test below must
        // precede that check: a splines node needs 37 bytes in all, a camera or model 41.
        const size_t extra = type == NODE_SPLINES ? 8 : type == NODE_CAMERA || type == NODE_MODEL ? 12 : 0;
        if (node + 29 + extra > size_) return Fail("node %zu is cut short", node);
        if (type == NODE_CAMERA) return Curve(node + 37, 1, "field-of-view curve");
        if (type == NODE_MODEL) return Model(node);
        if (type == NODE_SPLINES) return Splines(node);
        return true;
    }

    bool Model(size_t node) {
        const uint32_t meshes = ReadU32(data_ + node + 29);
        size_t list = 0;
        if (!Array(node + 33, meshes, kMeshIndicesKind, &list)) return false;
        // Only the highest index is noted; Meshes later checks the table up to it. A list seen
        // before has already contributed its maximum.
        for (uint32_t i = 0; fresh_ && i < meshes; ++i)
            maxMesh_ = std::max<int64_t>(maxMesh_, ReadU32(data_ + list + 4 * size_t(i)));
        size_t sh = 0;
        if (!Target(node + 37, 12, "spherical-harmonic record", &sh, false)) return false;
        if (sh == 0) return true;
        const uint32_t floats = ReadU32(data_ + sh + 4);
        size_t values = 0;
        return floats == 0 ||
               Target(sh + 8, 4 * uint64_t(floats), "spherical-harmonic data", &values, true);
    }

    bool Splines(size_t node) {
        const uint32_t splines = ReadU32(data_ + node + 29);
        size_t list = 0;
        if (!Array(node + 33, splines, kSplinesKind, &list)) return false;
        for (uint32_t i = 0; fresh_ && i < splines; ++i) {
            size_t spline = 0, knots = 0;
            if (!Target(list + 4 * size_t(i), 8, "spline", &spline, true)) return false;
            // A 16-bit little-endian count: bytes 0x2C, 0x01 mean 300 knots, which need 3600
            // bytes.
            const uint32_t count = uint32_t(data_[spline + 2]) | uint32_t(data_[spline + 3]) << 8;
            if (count && !Target(spline + 4, 12 * uint64_t(count), "spline knots", &knots, true))
                return false;
        }
        return true;
    }

    // count may be 2^32 (index 0xFFFFFFFF listed): the table check refuses that.
    bool Meshes(uint64_t count, uint32_t materials) {
        size_t table = 0;
        // Every entry up to the highest index is required, listed or not: a lone model naming
        // meshes 0 and 9 needs ten valid records.
        if (!Target(19, 4 * count, "mesh table", &table, true)) return false;
        std::unordered_set<size_t> seen;
        for (uint64_t i = 0; i < count; ++i) {
            size_t mesh = 0;
            if (!Target(table + 4 * size_t(i), 28, "mesh record", &mesh, true)) return false;
            // Several table entries may share one record; its indices are then scanned just once.
            if (seen.insert(mesh).second && !Mesh(mesh, materials)) return false;
        }
        return true;
    }

    bool Mesh(size_t mesh, uint32_t materials) {
        Gr::VertexElement elements[16];
        uint32_t stride = 0;
        SceneVertexElements(ReadU32(data_ + mesh + 4), elements, &stride);
        const uint32_t indexCount = ReadU32(data_ + mesh + 8);
        const uint32_t vertexCount = ReadU32(data_ + mesh + 16);
        // The index width follows from the vertex count alone, so whoever reads the indices must
        // use the same threshold.
        const bool index32 = vertexCount >= kSceneIndex32Vertices;
        size_t indices = 0, vertices = 0;
        // The references may be zero only when there are no bytes to point at, as in a mesh
        // without indices.
        if (!Target(mesh + 12, uint64_t(indexCount) * (index32 ? 4 : 2), "index data", &indices,
                    indexCount != 0) ||
            !Target(mesh + 20, uint64_t(vertexCount) * stride, "vertex data", &vertices,
                    uint64_t(vertexCount) * stride != 0))
            return false;
        // Each index is compared, not just the count, so that drawing cannot read past the
        // vertices. With no vertices, any index fails.
        for (uint32_t i = 0; i < indexCount; ++i) {
            const uint8_t* p = data_ + indices + (index32 ? 4 : 2) * size_t(i);
            const uint32_t index = index32 ? ReadU32(p) : uint32_t(p[0] | p[1] << 8);
            if (index >= vertexCount)
                return Fail("a mesh has index %u with %u vertices", index, vertexCount);
        }
        const uint32_t material = ReadU32(data_ + mesh + 24);
        if (material >= materials)
            return Fail("a mesh names material %u of %u", material, materials);
        return true;
    }

    const uint8_t* data_;
    size_t size_;
    std::string* problem_;
    // Maps offset and kind to the largest count checked there so far.
    std::unordered_map<uint64_t, uint32_t> arrays_;
    bool fresh_ = false;  // the last Array call found entries not checked before
    // 64 bits wide so that index 0xFFFFFFFF plus one does not wrap to 0.
    int64_t maxMesh_ = -1;
};

}  // namespace

// A code past the table gives an empty string, not null, so the result can be printed as it is.
const char* NodeTypeName(uint32_t code) {
    return code < sizeof kNodeTypeNames / sizeof *kNodeTypeNames ? kNodeTypeNames[code] : "";
}

// Only A to Z are folded, independent of locale: "Door" equals "DOOR", but accented letters in
// UTF-8 must match byte for byte. The loop ends at the first difference or the shared terminator,
// so neither string is read past its end. Neither may be null.
bool SceneNameEquals(const char* a, const char* b) {
    for (;; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z') x = char(x + 32);
        if (y >= 'A' && y <= 'Z') y = char(y + 32);
        if (x != y) return false;
        if (!x) return true;
    }
}

std::u16string SceneFileName(const char* utf8) {
    char16_t buffer[260];
    Utf8ToWide(buffer, 260, utf8);
    return buffer;
}

// Lists the elements in the fixed order they have inside a vertex; the flags only say which are
// present. Position, normal and one texture set give 12 + 12 + 8 = 32 bytes. At most 5 + 8
// elements and the end mark are written, which fits the 16 entries.
uint32_t SceneVertexElements(uint32_t flags, Gr::VertexElement out[16], uint32_t* stride) {
    uint32_t n = 0, bytes = 0;
    auto add = [&](uint32_t type, uint32_t usage, uint32_t size) {
        out[n++] = {type, usage};
        bytes += size;
    };
    if (flags & SCENE_VERTEX_POSITION) add(Gr::VERTEX_FLOAT3, Gr::USAGE_POSITION, 12);
    if (flags & SCENE_VERTEX_NORMAL) add(Gr::VERTEX_FLOAT3, Gr::USAGE_NORMAL, 12);
    if (flags & SCENE_VERTEX_COLOR) add(Gr::VERTEX_COLOR, Gr::USAGE_COLOR, 4);
    if (flags & SCENE_VERTEX_TANGENT) add(Gr::VERTEX_FLOAT3, Gr::USAGE_TANGENT, 12);
    if (flags & SCENE_VERTEX_BINORMAL) add(Gr::VERTEX_FLOAT3, Gr::USAGE_BINORMAL, 12);
    uint32_t sets = 0;
    // The highest set bit alone decides the number of texture sets: bit 9 gives 2, and bits 8 and
    // 10 together give 3.
    for (uint32_t bit = 15; bit >= 8; --bit)
        if (flags & (1u << bit)) {
            sets = bit - 7;
            break;
        }
    for (uint32_t i = 0; i < sets; ++i) add(Gr::VERTEX_FLOAT2, Gr::USAGE_TEXCOORD, 8);
    // The end mark is not included in the returned count.
    out[n] = {Gr::VERTEX_END, 0};
    *stride = bytes;
    return n;
}

// Both outputs may be null. meshCount is written only on success, while problem is cleared first
// and filled on failure.
bool CheckSceneImage(const uint8_t* data, size_t size, uint32_t* meshCount, std::string* problem) {
    if (problem) problem->clear();
    uint32_t count = 0;
    if (!Checker(data, size, problem).Run(&count)) return false;
    if (meshCount) *meshCount = count;
    return true;
}

// Callers must go by the result: after a failure image can still hold bytes.
SceneUnpack UnpackSceneFile(const char16_t* name, const std::vector<uint8_t>& file,
                            std::vector<uint8_t>& image, uint32_t* meshCount) {
    image.clear();
    if (file.size() < 4 || ReadU32(file.data()) != kSceneSignature) {
        // Without the signature, the first four bytes are taken as the unpacked size, and one
        // above the limit is refused before any unpacking.
        if (file.size() >= 4 && ReadU32(file.data()) > kMaxSceneImage)
            LogMessage(LOG_ERROR, "Scene file %S would unpack to %u bytes, more than %u", name,
                       ReadU32(file.data()), kMaxSceneImage);
        else
            CmpDecompressSceneForm(file.data(), file.size(), image);
    }
    // Covers the plain file as well as one that did not unpack; the latter then fails the
    // signature test below.
    if (image.empty()) image = file;
    if (image.size() < 4 || ReadU32(image.data()) != kSceneSignature)
        return SceneUnpack::kBadSignature;
    // An image of 4 to 7 bytes has no whole version field; it goes on to the checker, whose header
    // test reports it.
    if (image.size() >= 8 && ReadU32(image.data() + 4) != kSceneVersion)
        return SceneUnpack::kBadVersion;
    std::string problem;
    if (!CheckSceneImage(image.data(), image.size(), meshCount, &problem)) {
        LogMessage(LOG_ERROR, "Scene file %S is damaged: %s", name, problem.c_str());
        return SceneUnpack::kDamaged;
    }
    return SceneUnpack::kOk;
}

SceneTexture SceneImage::Texture(uint32_t i) const {
    if (i >= TextureCount()) return {};
    // Two steps: the header field leads to the table, and the table's entry, relative to its own
    // place, leads to the record.
    return {{FollowRel(FollowRel(data_ + 27) + 4 * size_t(i))}};
}

SceneMaterial SceneImage::Material(uint32_t i) const {
    if (i >= MaterialCount()) return {};
    return {{FollowRel(FollowRel(data_ + 35) + 4 * size_t(i))}};
}

SceneMesh SceneImage::Mesh(uint32_t i) const {
    // meshCount_ stands in for a count the header does not supply to the checker either.
    if (i >= meshCount_) return {};
    return {{FollowRel(FollowRel(data_ + 19) + 4 * size_t(i))}};
}

// The root itself is never returned. Among equal names the first in pre-order wins: with A holding
// B and followed by C, the order is A, B, C.
SceneNode SceneImage::FindNode(const char* name) const {
    SceneNode root = Root();
    if (!root) return {};
    // Pre-order over the root's descendants: children pushed last first.
    std::vector<SceneNode> stack;
    for (uint32_t i = root.ChildCount(); i-- > 0;) stack.push_back(root.Child(i));
    while (!stack.empty()) {
        SceneNode node = stack.back();
        stack.pop_back();
        if (SceneNameEquals(node.Name(), name)) return node;
        for (uint32_t i = node.ChildCount(); i-- > 0;) stack.push_back(node.Child(i));
    }
    return {};
}

// Among materials of the same name the lowest index wins.
SceneMaterial SceneImage::FindMaterial(const char* name) const {
    for (uint32_t i = 0; i < MaterialCount(); ++i)
        if (SceneMaterial m = Material(i); SceneNameEquals(m.Name(), name)) return m;
    return {};
}

// Only the first mesh decides, even if later meshes name other materials. A null node, another
// node type or a model without meshes gives an empty record.
SceneMaterial SceneImage::ModelMaterial(SceneNode model) const {
    if (!model || model.Type() != NODE_MODEL || model.MeshCount() == 0) return {};
    SceneMesh mesh = Mesh(model.MeshIndex(0));
    return mesh ? Material(mesh.MaterialIndex()) : SceneMaterial{};
}

}  // namespace NScene
