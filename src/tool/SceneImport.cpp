/*
 * Turns a scene that Assimp can read into a scene file, with the textures and default effect it
 * needs beside it. ImportScene runs one Importer, which loads and checks the source, then converts
 * materials, meshes and nodes in that order, since meshes need the material tables and nodes need
 * the mesh table. The converted scene gathers in data_, and the files to go with it queue in
 * files_, so that Write touches the disk only once conversion has succeeded. A failure at any
 * stage puts its text in the caller's problem string, and later stages test whether that string is
 * still empty.
 */
#include "tool/SceneImport.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "compress/Compress.h"
#include "image/GrImage.h"
#include "runtime/ErrorCapture.h"
#include "scene/SceneFile.h"
#include "scene/SceneWriter.h"
#include "tool/Tool.h"

namespace fs = std::filesystem;
using namespace NScene;

// Texture names ascend in token order as the material binds its slots: base colour, normal
// map, emissive map, the order in which the importer lists a material's textures.
const char kSceneLitEffect[] = R"(// Written by quelmoth-tool scene-import: the default material of imported scenes. Lit from
// one direction, with the base colour texture and a normal map (a flat one when the source
// has none).
shared float4x4 WorldViewProjection;
shared float4x4 World;

float3 lightDirection = float3(0.4, 0.8, 0.45);
float ambient = 0.35;

texture2D basecolor;
texture2D normalmap;
sampler2D baseSampler = sampler_state {
    Texture = <basecolor>;
    MinFilter = Linear;
    MagFilter = Linear;
    MipFilter = Linear;
};
sampler2D normalSampler = sampler_state {
    Texture = <normalmap>;
    MinFilter = Linear;
    MagFilter = Linear;
    MipFilter = Linear;
};

struct VsOut {
    float4 position : POSITION;
    float2 uv : TEXCOORD0;
    float3 normal : TEXCOORD1;
    float3 tangent : TEXCOORD2;
    float3 binormal : TEXCOORD3;
};

VsOut vs(float4 position : POSITION, float3 normal : NORMAL, float3 tangent : TANGENT,
         float3 binormal : BINORMAL, float2 uv : TEXCOORD0) {
    VsOut o;
    o.position = mul(position, WorldViewProjection);
    o.uv = uv;
    o.normal = mul(float4(normal, 0), World).xyz;
    o.tangent = mul(float4(tangent, 0), World).xyz;
    o.binormal = mul(float4(binormal, 0), World).xyz;
    return o;
}

float4 ps(float2 uv : TEXCOORD0, float3 normal : TEXCOORD1, float3 tangent : TEXCOORD2,
          float3 binormal : TEXCOORD3) : COLOR {
    float3 bump = tex2D(normalSampler, uv).xyz * 2 - 1;
    float3 n = normalize(normal) * bump.z + tangent * bump.x + binormal * bump.y;
    float light = ambient + (1 - ambient) * saturate(dot(normalize(n), normalize(lightDirection)));
    float4 colour = tex2D(baseSampler, uv);
    return float4(colour.rgb * light, colour.a);
}

technique regular {
    pass p0 {
        CullMode = None;
        VertexShader = compile vs_2_0 vs();
        PixelShader = compile ps_2_0 ps();
    }
}
)";

namespace {

// Serves both as the name recorded in materials and as the name of the file Write puts in the
// output folder, so the two cannot drift apart.
constexpr const char* kDefaultEffect = "scene-lit.fx";

// Both strings are passed to fprintf each time, and printf ignores surplus arguments, so a format
// may use one %s or two. Names from the source scene belong in a and b, not in format, where a
// percent sign in them would be read as a directive.
void Warn(const char* format, const std::string& a, const std::string& b = {}) {
    std::fprintf(stderr, "quelmoth-tool: warning: ");
    std::fprintf(stderr, format, a.c_str(), b.c_str());
    std::fputc('\n', stderr);
}

// Only the characters of s are lowered, so suffix has to be given in lower case: "Ship.GLB"
// matches ".glb", but nothing would match ".GLB".
bool EndsWithNoCase(const std::string& s, const char* suffix) {
    const size_t n = std::strlen(suffix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i])
            return false;
    return true;
}

// One PNG of a single colour: the base colour of a material without a texture, or the flat
// normal that stands for a missing normal map.
std::vector<uint8_t> SolidPng(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    GrImagePtr image(GrImageAllocate(GR_ARGB8888, 1, 1, 1));
    std::vector<uint8_t> out;
    if (!image) return out;
    // ARGB 8888 is a 32-bit value with alpha on top, which lies in memory lowest byte first: blue,
    // green, red, alpha.
    const uint8_t pixel[4] = {b, g, r, a};
    std::memcpy(GrImageLevel(image.get(), 0), pixel, 4);
    GrImageWrite(image.get(), GR_FILE_PNG, out);
    return out;
}

// Clamping comes first because colours may lie outside 0 to 1 and the cast would wrap them.
// Rounding is to nearest: 0.5 gives 127.5 and so 128, and 1.7 gives 255.
uint8_t Unit(float v) {
    return uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

// Good for one import: the tables and queued files grow during Run and are not reset. It keeps a
// reference to the options, which must outlive it.
class Importer {
public:
    explicit Importer(const SceneImportOptions& o) : o_(o) {}

    bool Run(std::string* problem) {
        // Set before anything else, since Fail writes through this pointer.
        problem_ = problem;
        outDir_ = fs::path(o_.output).parent_path();
        std::error_code error;
        // An empty parent path means the current folder, which needs no check. The error_code
        // overload makes a failed lookup count as false instead of throwing.
        if (!outDir_.empty() && !fs::is_directory(outDir_, error))
            return Fail("cannot write " + o_.output + ": its folder does not exist");
        // Owns the scene that scene_, animation_ and cameras_ point into, so those pointers are
        // good only until Run returns. All conversion therefore happens inside this call.
        Assimp::Importer importer;
        // Points and lines have no place in a mesh of triangles.
        importer.SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE,
                                    aiPrimitiveType_POINT | aiPrimitiveType_LINE);
        // Triangulate and SortByPType leave each mesh with one kind of primitive, which lets Mesh
        // take whole triangles. FlipUVs moves the texture origin from Assimp's lower left to the
        // upper left.
        const unsigned flags = aiProcess_Triangulate | aiProcess_JoinIdenticalVertices |
                               aiProcess_GenSmoothNormals | aiProcess_CalcTangentSpace |
                               aiProcess_SortByPType | aiProcess_ValidateDataStructure |
                               aiProcess_FlipUVs;
        // Read first and post-processed after our own checks, so that what the library's
        // validation would refuse in its words is refused in ours where we can name the node.
        scene_ = importer.ReadFile(o_.input, 0);
        // KeysInOrder has already set the problem when it returns false, so no message is added
        // here.
        if (scene_ && scene_->mRootNode && !KeysInOrder()) return false;
        // Returns null when post-processing or its validation fails, so scene_ is tested again
        // below, and one message covers failures of both steps.
        if (scene_) scene_ = importer.ApplyPostProcessing(flags);
        if (!scene_ || !scene_->mRootNode)
            return Fail("cannot read " + o_.input + ": " + importer.GetErrorString());
        // VerticalFov needs to know this, because glTF cameras carry their angle in another form.
        gltf_ = EndsWithNoCase(o_.input, ".gltf") || EndsWithNoCase(o_.input, ".glb");
        stem_ = fs::path(o_.output).stem().string();
        textureDir_ = o_.textures.empty() ? fs::path() : fs::path(o_.textures);
        // The first animation alone supplies the curves; KeysInOrder still checks the others.
        if (scene_->mNumAnimations) animation_ = scene_->mAnimations[0];
        for (unsigned i = 0; i < scene_->mNumCameras; ++i)
            cameras_[scene_->mCameras[i]->mName.C_Str()] = scene_->mCameras[i];

        // Only the materials that meshes use: importers add a default one of their own.
        std::vector<bool> used(scene_->mNumMaterials, false);
        for (unsigned i = 0; i < scene_->mNumMeshes; ++i)
            if (scene_->mMeshes[i]->mMaterialIndex < used.size())
                used[scene_->mMeshes[i]->mMaterialIndex] = true;
        // Source materials that no mesh uses keep index 0 here and get no scene material, so their
        // textures are not extracted either.
        materialIndex_.assign(scene_->mNumMaterials, 0);
        for (unsigned i = 0; i < scene_->mNumMaterials; ++i)
            if (used[i] && !Material(i)) return false;
        // Meshes fall back to material 0, so at least one must exist. This one adds no entry to
        // needsTangents_, which is why Mesh checks that vector's size before indexing it.
        if (data_.materials.empty()) data_.materials.push_back(DefaultMaterial());
        // Every source mesh starts at -1, and Mesh fills in an index only if it keeps the mesh.
        // All meshes must be done before Root, since nodes refer to them through this table.
        meshIndex_.assign(scene_->mNumMeshes, -1);
        for (unsigned i = 0; i < scene_->mNumMeshes; ++i) Mesh(i);
        data_.root = Root(scene_->mRootNode);
        // Mesh returns nothing and Root returns a node, so an error in Mesh shows only in the
        // problem text. Without this test a scene lacking the refused mesh would be written.
        if (!problem_->empty()) return false;
        return Write();
    }

private:
    bool Fail(const std::string& text) {
        *problem_ = text;
        return false;
    }

    // The file name a texture record holds: relative to the scene's folder.
    std::string Place(const std::string& name, std::vector<uint8_t> bytes) {
        // With output out/ship.ds2 and texture folder tex, the record is tex/ship-flat-normal.png
        // and the file goes to out/tex/ship-flat-normal.png. An absolute texture folder makes both
        // the record and the target absolute.
        const std::string record = (textureDir_ / name).generic_string();
        fs::path target = textureDir_.is_absolute() ? textureDir_ / name : outDir_ / record;
        // Only queued: the bytes reach the disk in Write, so an import that fails before then
        // leaves no stray textures.
        files_.emplace_back(target, std::move(bytes));
        return record;
    }

    uint32_t TextureIndex(const std::string& file) {
        // The record's text is the key, so materials naming the same file share one texture. The
        // size passed to emplace is the index the new entry gets from the push_back that follows;
        // for a known file it is ignored.
        auto [it, fresh] = textureIndex_.emplace(file, uint32_t(data_.textures.size()));
        if (fresh) data_.textures.push_back({file, false});
        return it->second;
    }

    // An embedded texture as PNG bytes: a PNG as it stands, anything else decoded and
    // written again.
    std::vector<uint8_t> EmbeddedPng(const aiTexture* t, const std::string& owner) {
        std::vector<uint8_t> out;
        // Assimp marks a texture kept in its compressed file form by a height of 0; mWidth is then
        // its length in bytes, not in pixels.
        if (t->mHeight == 0) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(t->pcData);
            static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
            // The length is tested first, so that memcmp does not read past data shorter than the
            // signature.
            if (t->mWidth >= 8 && std::memcmp(bytes, kPng, 8) == 0) return {bytes, bytes + t->mWidth};
            ErrorCapture capture(kCaptureSlot);
            GrImage* decoded = nullptr;
            GrImageInfo info;
            if (!GrImageDecode(bytes, t->mWidth, &decoded, &info)) {
                Fail("material '" + owner + "': its embedded texture cannot be read: " +
                     capture.LastError("not a picture"));
                return out;
            }
            // GrImageDecode hands over a raw pointer; the smart pointer takes it here and releases
            // it on return.
            GrImagePtr image(decoded);
            GrImageWrite(image.get(), GR_FILE_PNG, out);
            return out;
        }
        GrImagePtr image(GrImageAllocate(GR_ARGB8888, t->mWidth, t->mHeight, 1));
        if (!image) {
            Fail("material '" + owner + "': its embedded texture is too large");
            return out;
        }
        // aiTexel is B, G, R, A: the byte order of ARGB 8888.
        for (unsigned y = 0; y < t->mHeight; ++y)
            std::memcpy(GrImageLevel(image.get(), 0) + size_t(y) * image->pitch[0],
                        t->pcData + size_t(y) * t->mWidth, 4 * size_t(t->mWidth));
        GrImageWrite(image.get(), GR_FILE_PNG, out);
        return out;
    }

    // The texture index of a map of the material, or -1 when it has none.
    int64_t Map(const aiMaterial* m, aiTextureType type, const std::string& owner) {
        aiString path;
        // Only the first texture of each type is used. -1 means the material has none, which lets
        // the caller choose a substitute; an embedded texture that cannot be decoded gives -1 as
        // well, but with the problem text set.
        if (m->GetTextureCount(type) == 0 || m->GetTexture(type, 0, &path) != AI_SUCCESS)
            return -1;
        const std::string source = path.C_Str();
        if (auto [texture, index] = scene_->GetEmbeddedTextureAndIndex(path.C_Str()); texture) {
            // Several materials, or several maps of one, may share an embedded texture. It is
            // decoded and queued once, and later uses get the index kept here.
            auto found = embedded_.find(index);
            if (found != embedded_.end()) return found->second;
            std::vector<uint8_t> png = EmbeddedPng(texture, owner);
            if (png.empty()) return -1;
            // The library's texture index keeps the names apart: for an output ship.ds2, texture 3
            // becomes ship-texture3.png.
            const std::string name = stem_ + "-texture" + std::to_string(index) + ".png";
            return embedded_[index] = TextureIndex(Place(name, std::move(png)));
        }
        // A file beside the source: named from the scene's folder, where the player looks.
        fs::path file = fs::path(o_.input).parent_path() / source;
        std::error_code error;
        if (!fs::exists(file, error))
            Warn("material '%s' names the texture %s, which is missing", owner, file.string());
        // Both paths are made absolute so that one can be expressed from the other. For input
        // src/a.gltf naming skin.png and output out/a.ds2 the record is ../src/skin.png. The
        // picture itself stays where it is; no copy is queued.
        const fs::path from = fs::absolute(outDir_.empty() ? fs::path(".") : outDir_, error);
        return TextureIndex(fs::absolute(file, error).lexically_normal().lexically_relative(from)
                                .generic_string());
    }

    SceneMaterialData DefaultMaterial() {
        SceneMaterialData m;
        m.name = "default";
        m.effect = o_.effect.empty() ? kDefaultEffect : o_.effect;
        return m;
    }

    bool Material(unsigned i) {
        const aiMaterial* source = scene_->mMaterials[i];
        // Starts from the default material so that the effect is chosen in one place, then
        // replaces the name.
        SceneMaterialData m = DefaultMaterial();
        m.name = source->GetName().C_Str();
        int64_t base = Map(source, aiTextureType_BASE_COLOR, m.name);
        // Formats without a base colour map describe the same surface with a diffuse one. The
        // problem text is tested first, since -1 may also mean that the base colour texture failed
        // to decode, and that must not be hidden by a fallback.
        if (base < 0 && problem_->empty()) base = Map(source, aiTextureType_DIFFUSE, m.name);
        const int64_t normal = Map(source, aiTextureType_NORMALS, m.name);
        const int64_t emissive = Map(source, aiTextureType_EMISSIVE, m.name);
        if (!problem_->empty()) return false;
        if (base < 0) {
            // The format keeps no colours in materials: the colour becomes a texture.
            aiColor4D c(1, 1, 1, 1);
            // Get leaves c untouched when the key is absent, so a material with neither colour
            // stays opaque white.
            if (source->Get(AI_MATKEY_BASE_COLOR, c) != AI_SUCCESS)
                source->Get(AI_MATKEY_COLOR_DIFFUSE, c);
            // i is the source material's index, so two untextured materials get separate files
            // even if their colours are equal.
            const std::string name = stem_ + "-colour" + std::to_string(i) + ".png";
            base = TextureIndex(Place(name, SolidPng(Unit(c.r), Unit(c.g), Unit(c.b), Unit(c.a))));
        }
        // Taken before the push_back below, so it is the index the new material will have.
        // needsTangents_ grows in the same step and keeps one entry per converted material.
        materialIndex_[i] = uint32_t(data_.materials.size());
        needsTangents_.push_back(normal >= 0);
        // Position in this list decides the slot: base colour, normal map, then an optional
        // emissive map. The flat normal fills slot 1 when there is no normal map, otherwise an
        // emissive map would slide into its place.
        m.textures = {uint32_t(base), uint32_t(normal >= 0 ? normal : FlatNormal())};
        if (emissive >= 0) m.textures.push_back(uint32_t(emissive));
        data_.materials.push_back(std::move(m));
        return true;
    }

    uint32_t FlatNormal() {
        // Created on first need and shared by all materials that lack a normal map. The effect's
        // xyz * 2 - 1 turns 128 into about 0.004 and 255 into 1, so the surface normal is left
        // practically as it was.
        if (flatNormal_ < 0)
            flatNormal_ = TextureIndex(Place(stem_ + "-flat-normal.png", SolidPng(128, 128, 255, 255)));
        return uint32_t(flatNormal_);
    }

    void Mesh(unsigned i) {
        const aiMesh* source = scene_->mMeshes[i];
        SceneMeshData m;
        // Unnamed meshes get their source index as a name, so that a message about one can still
        // point to it.
        m.name = source->mName.length ? source->mName.C_Str() : "mesh " + std::to_string(i);
        m.material = source->mMaterialIndex < materialIndex_.size()
                         ? materialIndex_[source->mMaterialIndex]
                         : 0;
        for (unsigned f = 0; f < source->mNumFaces; ++f)
            if (source->mFaces[f].mNumIndices == 3)
                m.indices.insert(m.indices.end(), source->mFaces[f].mIndices,
                                 source->mFaces[f].mIndices + 3);
        // Leaves meshIndex_[i] at -1, so Node drops its references to this mesh.
        if (m.indices.empty()) return;  // points or lines only
        unsigned sets = 0;
        // Takes the highest set present plus one, not the number of sets. With sets 0 and 2
        // present, sets is 3, and set 1 is written as zeros below so that set 2 keeps its number.
        for (unsigned s = 0; s < AI_MAX_NUMBER_OF_TEXTURECOORDS; ++s)
            if (source->HasTextureCoords(s)) sets = s + 1;
        // The library holds eight sets at most, as the format does; a change there must not
        // cut sets off silently.
        if (sets > 8) {
            Fail("mesh '" + m.name + "' has " + std::to_string(sets) +
                 " texture coordinate sets, more than 8");
            return;
        }
        // Tangents cost 24 bytes a vertex and serve only a real normal map, so they are left out
        // where the flat normal stands in. The library computes none for a mesh without texture
        // coordinates, hence the second test.
        const bool tangents = m.material < needsTangents_.size() && needsTangents_[m.material] &&
                              source->HasTangentsAndBitangents();
        m.format = SCENE_VERTEX_POSITION;
        if (source->HasNormals()) m.format |= SCENE_VERTEX_NORMAL;
        if (source->HasVertexColors(0)) m.format |= SCENE_VERTEX_COLOR;
        if (tangents) m.format |= SCENE_VERTEX_TANGENT | SCENE_VERTEX_BINORMAL;
        // One bit stands for the number of sets: one set gives 0x0100, two give 0x0200 and eight
        // give 0x8000. With no sets none of these bits is set.
        if (sets) m.format |= 1u << (7 + sets);
        m.vertexCount = source->mNumVertices;
        // An upper bound for one vertex: five vectors of 12 bytes and a 4-byte colour make 64, and
        // each texture coordinate set adds 8.
        m.vertices.reserve(size_t(m.vertexCount) * (36 + 24 + 4 + 8 * sets));
        auto put = [&m](const void* p, size_t n) {
            const auto* b = static_cast<const uint8_t*>(p);
            m.vertices.insert(m.vertices.end(), b, b + n);
        };
        auto vector3 = [&put](const aiVector3D& v, float s) {
            const float f[3] = {v.x * s, v.y * s, v.z * s};
            put(f, 12);
        };
        // The fields are packed without gaps in the order position, normal, colour, tangent,
        // binormal, texture coordinates. A reader has only the format flags to find them by, so
        // this order and the flags set above must change together.
        for (unsigned v = 0; v < source->mNumVertices; ++v) {
            // The import scale goes into the positions themselves, while directions pass with
            // factor 1 and keep their length. Curves and Node scale node positions and camera
            // planes to match.
            vector3(source->mVertices[v], o_.scale);
            if (m.format & SCENE_VERTEX_NORMAL) vector3(source->mNormals[v], 1);
            if (m.format & SCENE_VERTEX_COLOR) {
                const aiColor4D& c = source->mColors[0][v];
                // Opaque red becomes 0xFFFF0000. put copies the value as it lies in memory, so on
                // a little-endian machine the bytes are blue, green, red, alpha.
                const uint32_t argb = uint32_t(Unit(c.a)) << 24 | uint32_t(Unit(c.r)) << 16 |
                                      uint32_t(Unit(c.g)) << 8 | Unit(c.b);
                put(&argb, 4);
            }
            if (tangents) {
                vector3(source->mTangents[v], 1);
                vector3(source->mBitangents[v], 1);
            }
            for (unsigned s = 0; s < sets; ++s) {
                const float uv[2] = {source->HasTextureCoords(s) ? source->mTextureCoords[s][v].x : 0,
                                     source->HasTextureCoords(s) ? source->mTextureCoords[s][v].y : 0};
                put(uv, 8);
            }
        }
        // Only a mesh that got this far receives an index, so the entries other than -1 match
        // positions in data_.meshes.
        meshIndex_[i] = int64_t(data_.meshes.size());
        data_.meshes.push_back(std::move(m));
    }

    // Every animation's key times ascend (equal times make a jump).
    bool KeysInOrder() {
        for (unsigned a = 0; a < scene_->mNumAnimations; ++a) {
            const aiAnimation* animation = scene_->mAnimations[a];
            // The same fallback of 25 as in TicksPerSecond, repeated because each animation has
            // its own rate here. It serves only to give the message its times in seconds.
            const double tps = animation->mTicksPerSecond > 0 ? animation->mTicksPerSecond : 25.0;
            for (unsigned c = 0; c < animation->mNumChannels; ++c) {
                const aiNodeAnim* ch = animation->mChannels[c];
                auto check = [&](const char* what, const auto* keys, unsigned n) {
                    // Compares each key with the one before it. The negated >= also refuses a NaN
                    // time, and equal times pass. Keys at ticks 75 and then 50, at 25 ticks a
                    // second, are reported as 2 s after 3 s.
                    for (unsigned i = 1; i < n; ++i)
                        if (!(keys[i].mTime >= keys[i - 1].mTime)) {
                            char text[96];
                            std::snprintf(text, sizeof text, " keys have unordered times (%g s after %g s)",
                                          keys[i].mTime / tps, keys[i - 1].mTime / tps);
                            return Fail("node '" + std::string(ch->mNodeName.C_Str()) + "': the " +
                                        what + text);
                        }
                    return true;
                };
                if (!check("position", ch->mPositionKeys, ch->mNumPositionKeys) ||
                    !check("rotation", ch->mRotationKeys, ch->mNumRotationKeys) ||
                    !check("scale", ch->mScalingKeys, ch->mNumScalingKeys))
                    return false;
            }
        }
        return true;
    }

    // Channels are tied to nodes by name alone. Null means that the first animation does not move
    // this node, or that there is no animation, and the node's own transform is used.
    const aiNodeAnim* Channel(const aiNode* node) const {
        if (!animation_) return nullptr;
        for (unsigned i = 0; i < animation_->mNumChannels; ++i)
            if (animation_->mChannels[i]->mNodeName == node->mName) return animation_->mChannels[i];
        return nullptr;
    }

    double TicksPerSecond() const {
        // Assimp leaves the rate at 0 when the source gives none; 25 then stands in, which also
        // keeps the divisions by it defined.
        return animation_ && animation_->mTicksPerSecond > 0 ? animation_->mTicksPerSecond : 25.0;
    }

    // The uniform scale standing for s; a non-uniform one is averaged, said once per node.
    float Uniform(const aiVector3D& s, const std::string& node) {
        // For (1, 2, 3) the average is 2 and the largest distance from it 1, far above the
        // tolerance of 0.00002, so 2 is returned with a warning. The tolerance grows with the
        // average, so rounding noise in large scales stays quiet.
        const float average = (s.x + s.y + s.z) / 3;
        const float spread = std::max({std::fabs(s.x - average), std::fabs(s.y - average),
                                       std::fabs(s.z - average)});
        // The name goes into warnedScale_ only after the spread test, so a node is marked at its
        // first uneven key and a long animation gives one warning, not one per key.
        if (spread > 1e-5f * std::max(1.0f, std::fabs(average)) && warnedScale_.insert(node).second) {
            char text[160];
            std::snprintf(text, sizeof text, "(%g, %g, %g); the scene file keeps its average %g",
                          double(s.x), double(s.y), double(s.z), double(average));
            Warn("node '%s' has a non-uniform scale %s", node, text);
        }
        return average;
    }

    // Values between keys, as the library means them: linear for vectors, spherical for
    // rotations; before the first key the first value, after the last the last.
    template <typename Key, typename Mix, typename Value = decltype(Key::mValue)>
    static Value Sample(const Key* keys, unsigned n, double tick, Mix mix) {
        // Needs at least one key, with times that do not descend; callers test the count, and
        // KeysInOrder has checked the times. Between keys at ticks 0 and 10, tick 5 gives a weight
        // of 0.5.
        if (tick <= keys[0].mTime) return keys[0].mValue;
        for (unsigned i = 1; i < n; ++i)
            if (tick <= keys[i].mTime) {
                const double span = keys[i].mTime - keys[i - 1].mTime;
                const float s = span > 0 ? float((tick - keys[i - 1].mTime) / span) : 1.0f;
                return mix(keys[i - 1].mValue, keys[i].mValue, s);
            }
        return keys[n - 1].mValue;
    }

    // The key times in ticks that a channel's keys of one kind become: their own, or the
    // sampling of the whole animation at --fps.
    template <typename Key>
    std::vector<double> Ticks(const Key* keys, unsigned n) const {
        std::vector<double> ticks;
        // A single key is not resampled: its value is constant, and keeping it single lets Curves
        // recognise an identity that can be dropped.
        if (o_.fps > 0 && n > 1) {
            const double duration = animation_->mDuration / TicksPerSecond();
            // Rounded up so that the end of the animation is covered: half a second at 25 frames
            // gives 12.5 and so 13, and the last tick is held at 0.5 s instead of 0.52.
            // Subtracting 1e-9 stops rounding error from adding a frame to a duration that is a
            // whole number of frames.
            const unsigned frames = unsigned(std::ceil(duration * o_.fps - 1e-9));
            for (unsigned f = 0; f <= frames; ++f)
                ticks.push_back(std::min(duration, f / double(o_.fps)) * TicksPerSecond());
        } else {
            for (unsigned i = 0; i < n; ++i) ticks.push_back(keys[i].mTime);
        }
        return ticks;
    }

    // The root's transform (an importer's axis conversion) taken into its children, so that a
    // top-level node's curves alone place it, as a script that binds it sees them.
    struct Fold {
        // A default Fold is the identity, so nodes below the top level go through Curves with
        // nothing added.
        aiVector3D translation;
        aiQuaternion rotation;
        float scale = 1;
    };

    // Fills the node's three curves from its channel, or from its own transform where the channel
    // has no keys of that kind. Channel keys replace the node's transform, so the two are not
    // multiplied. fold acts on the parent's side and frame on the node's own side, which matters
    // because rotations do not commute.
    void Curves(const aiNode* node, SceneNodeData& out, const aiQuaternion& frame, const Fold& fold) {
        aiVector3D scaling, position;
        aiQuaternion rotation;
        node->mTransformation.Decompose(scaling, rotation, position);
        const aiNodeAnim* channel = Channel(node);
        const double tps = TicksPerSecond();
        auto mixVector = [](const aiVector3D& a, const aiVector3D& b, float s) { return a + (b - a) * s; };
        auto mixRotation = [](const aiQuaternion& a, const aiQuaternion& b, float s) {
            aiQuaternion q;
            aiQuaternion::Interpolate(q, a, b, s);
            return q;
        };

        auto putPosition = [&](float t, aiVector3D p) {
            // The order of a parent transform: scale, rotate, then move. A root that turns Z up
            // into Y up takes a child at (0, 0, 5) to (0, 5, 0). The import scale is applied last
            // and so covers the root's translation too.
            p = fold.translation + fold.rotation.Rotate(p * fold.scale);
            out.position.times.push_back(t);
            out.position.values.insert(out.position.values.end(),
                                       {p.x * o_.scale, p.y * o_.scale, p.z * o_.scale});
        };
        auto putRotation = [&](float t, aiQuaternion q) {
            q = fold.rotation * q * frame;
            // The player mixes components without correcting the sign: neighbours are kept
            // in the same half, so the mix takes the short way.
            const size_t n = out.rotation.values.size();
            if (n >= 4) {
                // Points into the vector, so it is used up before the insert below, which may move
                // the storage. Negating all four components gives the same rotation: after (0, 0,
                // 0, 1), a key (0, 0, 0.1, -0.99) is stored as (0, 0, -0.1, 0.99).
                const float* p = &out.rotation.values[n - 4];
                if (p[0] * q.x + p[1] * q.y + p[2] * q.z + p[3] * q.w < 0) q = {-q.w, -q.x, -q.y, -q.z};
            }
            out.rotation.times.push_back(t);
            // Stored as x, y, z, w, whereas the aiQuaternion constructor takes w first.
            out.rotation.values.insert(out.rotation.values.end(), {q.x, q.y, q.z, q.w});
        };
        auto putScale = [&](float t, const aiVector3D& s) {
            out.scale.times.push_back(t);
            out.scale.values.push_back(fold.scale * Uniform(s, out.name));
        };

        if (channel && channel->mNumPositionKeys) {
            for (double tick : Ticks(channel->mPositionKeys, channel->mNumPositionKeys))
                putPosition(float(tick / tps), Sample(channel->mPositionKeys,
                                                      channel->mNumPositionKeys, tick, mixVector));
        } else {
            // No keys of this kind: the node's own position becomes a single key at time 0.
            // Rotation and scale do the same below.
            putPosition(0, position);
        }
        if (channel && channel->mNumRotationKeys) {
            for (double tick : Ticks(channel->mRotationKeys, channel->mNumRotationKeys))
                putRotation(float(tick / tps), Sample(channel->mRotationKeys,
                                                      channel->mNumRotationKeys, tick, mixRotation));
        } else {
            putRotation(0, rotation);
        }
        if (channel && channel->mNumScalingKeys) {
            for (double tick : Ticks(channel->mScalingKeys, channel->mNumScalingKeys))
                putScale(float(tick / tps), Sample(channel->mScalingKeys, channel->mNumScalingKeys,
                                                   tick, mixVector));
        } else {
            putScale(0, scaling);
        }
        // Importers give every animated node all three kinds of keys: a single key of the
        // identity says what no curve says.
        auto unmoved = [](SceneCurveData& c, std::initializer_list<float> identity) {
            if (c.times.size() == 1 && std::equal(identity.begin(), identity.end(), c.values.begin()))
                c = {};
        };
        unmoved(out.position, {0, 0, 0});
        unmoved(out.rotation, {0, 0, 0, 1});
        unmoved(out.scale, {1});
    }

    // The camera's own frame inside its node, as a rotation: the library lets a camera look
    // along any axis, the scene's cameras look along negative Z with Y up.
    static aiQuaternion CameraFrame(const aiCamera* c) {
        // Builds three perpendicular axes from the look and up directions. The default look (0, 0,
        // 1) with up (0, 1, 0) gives x (-1, 0, 0), y (0, 1, 0) and z (0, 0, -1), a half turn about
        // Y; a look along negative Z gives the identity.
        aiVector3D z = -c->mLookAt, y = c->mUp;
        if (z.SquareLength() == 0 || y.SquareLength() == 0) return {};
        z.Normalize();
        aiVector3D x = y ^ z;
        // Look and up on one line leave the sideways axis undefined, so the identity is returned,
        // as for a zero vector above.
        if (x.SquareLength() == 0) return {};
        x.Normalize();
        // The up vector need not be at right angles to the look direction, so it is computed again
        // from the other two axes. The matrix below has the axes as its columns.
        y = z ^ x;
        const aiMatrix3x3 m(x.x, y.x, z.x, x.y, y.y, z.y, x.z, y.z, z.z);
        return aiQuaternion(m);
    }

    // The vertical field of view. glTF's importer stores the file's vertical angle times the
    // aspect in the horizontal field, with no trigonometry: that product is undone as it was
    // made; the other importers give a true horizontal angle.
    float VerticalFov(const aiCamera* c) const {
        // An aspect of 0 means the source gave none; 1 avoids the division by zero and makes the
        // vertical angle equal to the horizontal one.
        const float aspect = c->mAspect > 0 ? c->mAspect : 1.0f;
        if (gltf_) return c->mHorizontalFOV / aspect;
        // Tangents scale with the aspect, angles do not: 90 degrees across at aspect 2 gives 2 *
        // atan(0.5), about 53 degrees, not 45. The values here are in radians.
        return 2.0f * std::atan(std::tan(c->mHorizontalFOV / 2) / aspect);
    }

    SceneNodeData Root(const aiNode* root) {
        // A root that carries meshes, a camera or animation has to keep its own transform, so it
        // is converted like any other node and nothing is folded into its children.
        if (root->mNumMeshes || cameras_.count(root->mName.C_Str()) || Channel(root)) return Node(root, {});
        SceneNodeData out;
        out.name = root->mName.C_Str();
        Fold fold;
        aiVector3D scaling;
        root->mTransformation.Decompose(scaling, fold.rotation, fold.translation);
        // The fold holds one factor, so an uneven root scale is averaged here, with the warning
        // that Uniform gives.
        fold.scale = Uniform(scaling, out.name);
        for (unsigned i = 0; i < root->mNumChildren; ++i) out.children.push_back(Node(root->mChildren[i], fold));
        return out;
    }

    SceneNodeData Node(const aiNode* node, const Fold& fold) {
        SceneNodeData out;
        out.name = node->mName.C_Str();
        aiQuaternion frame;
        // Assimp ties a camera to its node by giving both the same name. out.name must be set
        // before this lookup, and before Curves, which uses it in warnings.
        auto camera = cameras_.find(out.name);
        if (camera != cameras_.end()) {
            const aiCamera* c = camera->second;
            out.type = NODE_CAMERA;
            out.nearZ = c->mClipPlaneNear * o_.scale;
            out.farZ = c->mClipPlaneFar * o_.scale;
            // One key at time 0, so the angle stays constant.
            out.fieldOfView = {{0}, {VerticalFov(c)}};
            frame = CameraFrame(c);
            if (c->mPosition != aiVector3D(0, 0, 0))
                Warn("camera '%s' sits away from its node; the scene file places it at the node%s", out.name);
        } else {
            // References to meshes that Mesh dropped are skipped. A node left with none is not
            // marked as a model, and it still carries its transform and children.
            for (unsigned i = 0; i < node->mNumMeshes; ++i)
                if (meshIndex_[node->mMeshes[i]] >= 0)
                    out.meshes.push_back(uint32_t(meshIndex_[node->mMeshes[i]]));
            if (!out.meshes.empty()) out.type = NODE_MODEL;
        }
        Curves(node, out, frame, fold);
        // Children get an identity fold, because the root's transform has already been taken in by
        // the top-level nodes above them.
        for (unsigned i = 0; i < node->mNumChildren; ++i) out.children.push_back(Node(node->mChildren[i], {}));
        return out;
    }

    // Everything is checked and laid out before the first byte is written; the scene file
    // comes last, so that it appears only when what it names is there.
    bool Write() {
        std::error_code error;
        // The default effect is written only when no effect was named and the folder has none yet,
        // so one edited by hand survives another import. strlen leaves the terminating zero out of
        // the file.
        if (o_.effect.empty() && !fs::exists(outDir_ / kDefaultEffect, error))
            files_.emplace_back(outDir_ / kDefaultEffect,
                                std::vector<uint8_t>(kSceneLitEffect, kSceneLitEffect + std::strlen(kSceneLitEffect)));
        std::vector<uint8_t> image;
        std::string reason;
        // Runs before anything is written, so a scene the format cannot hold ends the import with
        // the disk unchanged.
        if (!WriteSceneImage(data_, image, &reason)) return Fail(o_.input + ": " + reason);
        std::vector<uint8_t> bytes;
        if (o_.packed && !CmpCompressSceneForm(image.data(), image.size(), bytes))
            return Fail("the scene cannot be packed");
        // Swapping moves the plain image into bytes without a copy, so the final write is the same
        // for both forms.
        if (!o_.packed) bytes.swap(image);
        std::vector<fs::path> written;
        // Removes the files that this run has finished writing. Errors are ignored, because the
        // failure that led here is the one to report.
        auto undo = [&written] {
            std::error_code ignored;
            for (const fs::path& p : written) fs::remove(p, ignored);
        };
        for (auto& [path, content] : files_) {
            std::error_code ignored;
            // The result is not tested: if the folder could not be made, the write that follows
            // fails and gives the reason.
            if (!path.parent_path().empty()) fs::create_directories(path.parent_path(), ignored);
            if (!WriteFileWhole(path.string(), content, &reason)) {
                undo();
                return Fail(reason);
            }
            // Recorded only after a successful write, so undo does not touch a path that this run
            // failed to write.
            written.push_back(path);
        }
        if (!WriteFileWhole(o_.output, bytes, &reason)) {
            undo();
            return Fail(reason);
        }
        return true;
    }

    const SceneImportOptions& o_;
    // Belongs to the caller. Empty means no error so far, which Run, Map's callers and ImportScene
    // rely on.
    std::string* problem_ = nullptr;
    const aiScene* scene_ = nullptr;
    const aiAnimation* animation_ = nullptr;
    bool gltf_ = false;
    fs::path outDir_, textureDir_;
    std::string stem_;
    std::map<std::string, const aiCamera*> cameras_;
    SceneData data_;
    std::vector<int64_t> meshIndex_;  // scene mesh of each source mesh, -1 when it had none
    std::vector<uint32_t> materialIndex_;  // scene material of each source material
    // Indexed like data_.materials, not like the source's materials.
    std::vector<bool> needsTangents_;      // per scene material
    std::map<std::string, uint32_t> textureIndex_;
    // Scene texture index of each embedded texture already queued, by the library's index.
    std::map<int, uint32_t> embedded_;
    int64_t flatNormal_ = -1;
    std::set<std::string> warnedScale_;
    // Target path and content of each file to write before the scene, in the order they were
    // queued.
    std::vector<std::pair<fs::path, std::vector<uint8_t>>> files_;
};

}  // namespace

bool ImportScene(const SceneImportOptions& options, std::string* problem) {
    // Run and Material take any text in problem as a failure, so a message left from an earlier
    // call has to go first.
    problem->clear();
    return Importer(options).Run(problem);
}
