// Scene files written by our writer and read back through our reader: every record kind, the
// index width at the 65535-vertex boundary, the packed form, refusals that name what the format
// cannot hold, and files that appear only whole.
#include "scene/SceneWriter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "TestUtil.h"
#include "scene/SceneFile.h"
#include "scene/SceneMath.h"

namespace fs = std::filesystem;
using namespace NScene;

namespace {

// Builds scenes in memory, writes them with the scene writer and reads the bytes back through the
// reader, comparing the values record by record. RichData supplies one scene that uses all the
// record kinds tested here, and PositionsMesh fills its meshes with predictable vertices. Checked
// validates an image before ExpectReadsAsWritten walks it, and the file tests run the same image
// through its plain and packed forms. The refusal tests spoil one value of that scene at a time
// and expect a message naming the culprit and an empty folder.
SceneMeshData PositionsMesh(const char* name, uint32_t vertexCount, uint32_t material) {
    SceneMeshData m;
    m.name = name;
    m.format = SCENE_VERTEX_POSITION;
    m.vertexCount = vertexCount;
    std::vector<float> xyz(size_t(vertexCount) * 3);
    // The values repeat from 0 to 499.5 in steps of a half, which a float holds exactly.
    for (size_t i = 0; i < xyz.size(); ++i) xyz[i] = float(i % 1000) * 0.5f;
    m.vertices.resize(xyz.size() * 4);
    std::memcpy(m.vertices.data(), xyz.data(), m.vertices.size());
    // The last vertex is used, so a wrong index width cannot go unnoticed.
    m.indices = {0, vertexCount - 1, vertexCount / 2, vertexCount - 2, 1, vertexCount - 1};
    m.material = material;
    return m;
}

// Root "Root" > camera "Cam" (animated field of view), "Group" > model "Box" (meshes 1, 0),
// and a splines node; three meshes (3, 65534 and 65535 vertices), two materials, two textures.
SceneData RichData() {
    SceneData s;
    s.textures = {{"wall.png", false}, {"sky.dds", true}};
    // "Sky" lists its textures in reverse, 1 before 0, so a writer that sorted or renumbered them
    // would be caught.
    s.materials = {{"Stone", "stone.fx", {0}}, {"Sky", "sky.fx", {1, 0}}};
    s.meshes = {PositionsMesh("tri", 3, 0), PositionsMesh("narrow", 65534, 1),
                PositionsMesh("wide", 65535, 0)};
    SceneNodeData camera;
    camera.type = NODE_CAMERA;
    camera.name = "Cam";
    camera.nearZ = 0.5f;
    camera.farZ = 250;
    // The first list holds the key times and the second their values. Time 1 lies halfway between
    // the keys at 0 and 2, so the reader must return 0.75 there.
    camera.fieldOfView = {{0, 2}, {0.5f, 1.0f}};
    // Three keys with three floats each. At time 1.5 the x value lies midway between 10 and 20,
    // which gives 15.
    camera.position = {{0, 1, 2}, {0, 0, 0, 10, 0, 0, 20, 0, 0}};
    SceneNodeData box;
    box.type = NODE_MODEL;
    box.name = "Box";
    // Mesh 1 comes first on purpose: the model's material is that of its first mesh, here material
    // 1.
    box.meshes = {1, 0, 2};
    // A single key, a quarter turn about z as a quaternion. It has to hold at any time, and the
    // check asks at time 9, far past the key at 0.5.
    box.rotation = {{0.5f}, {0, 0, 0.70710678f, 0.70710678f}};
    box.scale = {{0, 4}, {1, 3}};
    SceneNodeData group;
    group.name = "Group";
    // Children are copied into the list, so a node must be complete, with its own children, before
    // it is added to its parent.
    group.children = {box};
    SceneNodeData paths;
    paths.type = NODE_SPLINES;
    paths.name = "Paths";
    paths.splines = {{true, {0, 0, 0, 1, 0, 0, 0, 1, 0}}, {false, {0, 0, 0, 0, 0, 5}}};
    s.root.name = "Root";
    s.root.children = {camera, group, paths};
    return s;
}

// The check is given the length and yields the mesh count, while SceneImage gets no length at all,
// so the check has to come first. It uses EXPECT because gtest's fatal ASSERT cannot stand in a
// function that returns a value.
SceneImage Checked(const std::vector<uint8_t>& bytes) {
    uint32_t meshes = 0;
    std::string problem;
    EXPECT_TRUE(CheckSceneImage(bytes.data(), bytes.size(), &meshes, &problem)) << problem;
    return SceneImage(bytes.data(), meshes);
}

// Widens 16-bit and 32-bit indices alike to 32 bits, so the result can be compared directly with
// the list the mesh was written from.
std::vector<uint32_t> ReadIndices(SceneMesh mesh) {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < mesh.IndexCount(); ++i) {
        const uint8_t* p = mesh.Indices() + (mesh.Index32() ? 4 : 2) * size_t(i);
        out.push_back(mesh.Index32() ? ReadU32(p) : uint32_t(p[0] | p[1] << 8));
    }
    return out;
}

// A failed ASSERT here leaves only this function; the calling test goes on. The expected numbers
// are those of RichData, so a change there has to be carried over here.
void ExpectReadsAsWritten(const SceneData& data, const std::vector<uint8_t>& bytes) {
    SceneImage image = Checked(bytes);
    ASSERT_TRUE(image.Root());
    EXPECT_STREQ(image.Root().Name(), "Root");
    ASSERT_EQ(image.Root().ChildCount(), 3u);

    SceneNode camera = image.FindNode("cam");
    ASSERT_TRUE(camera);
    EXPECT_EQ(camera.Type(), NODE_CAMERA);
    EXPECT_EQ(camera.Near(), 0.5f);
    EXPECT_EQ(camera.Far(), 250.0f);
    float value[4] = {};
    EvaluateCurve(camera.FieldOfView(), 1, 1, value);
    EXPECT_FLOAT_EQ(value[0], 0.75f);
    EXPECT_EQ(camera.Position().KeyCount(), 3u);
    RecordPosition(camera, 1.5f, value);
    EXPECT_FLOAT_EQ(value[0], 15.0f);
    EXPECT_FALSE(camera.Rotation());  // no keys: no curve, the identity

    SceneNode box = image.FindNode("Box");
    ASSERT_TRUE(box);
    EXPECT_EQ(box.Type(), NODE_MODEL);
    ASSERT_EQ(box.MeshCount(), 3u);
    EXPECT_EQ(box.MeshIndex(0), 1u);
    EXPECT_FALSE(box.Sh());
    // Halfway between scale 1 at time 0 and scale 3 at time 4.
    EXPECT_FLOAT_EQ(RecordScale(box, 2), 2.0f);
    RecordRotation(box, 9, value);
    EXPECT_FLOAT_EQ(value[2], 0.70710678f);
    EXPECT_FLOAT_EQ(value[3], 0.70710678f);

    SceneNode paths = image.FindNode("Paths");
    ASSERT_TRUE(paths);
    ASSERT_EQ(paths.SplineCount(), 2u);
    EXPECT_TRUE(paths.Spline(0).Closed());
    EXPECT_FALSE(paths.Spline(1).Closed());
    EXPECT_EQ(paths.Spline(1).KnotCount(), 2u);
    float knot[3];
    paths.Spline(1).Knot(1, knot);
    EXPECT_EQ(knot[2], 5.0f);

    ASSERT_EQ(image.TextureCount(), 2u);
    EXPECT_STREQ(image.Texture(1).File(), "sky.dds");
    EXPECT_TRUE(image.Texture(1).IsCube());
    EXPECT_FALSE(image.Texture(0).IsCube());
    ASSERT_EQ(image.MaterialCount(), 2u);
    SceneMaterial sky = image.FindMaterial("SKY");
    EXPECT_STREQ(sky.EffectFile(), "sky.fx");
    ASSERT_EQ(sky.TextureCount(), 2u);
    EXPECT_EQ(sky.TextureIndex(0), 1u);
    EXPECT_EQ(sky.TextureIndex(1), 0u);
    EXPECT_EQ(image.ModelMaterial(box), image.Material(1));

    ASSERT_EQ(image.MeshCount(), 3u);
    // In the order of the meshes, with 3, 65534 and 65535 vertices: only the last one crosses to
    // 32-bit indices.
    const bool wide[] = {false, false, true};
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(data.meshes[i].name);
        SceneMesh mesh = image.Mesh(i);
        EXPECT_EQ(mesh.Index32(), wide[i]);
        EXPECT_EQ(mesh.VertexCount(), data.meshes[i].vertexCount);
        EXPECT_EQ(mesh.Format(), data.meshes[i].format);
        EXPECT_EQ(mesh.MaterialIndex(), data.meshes[i].material);
        EXPECT_EQ(ReadIndices(mesh), data.meshes[i].indices);
        EXPECT_EQ(std::memcmp(mesh.Vertices(), data.meshes[i].vertices.data(),
                              data.meshes[i].vertices.size()),
                  0);
    }
    // The index data lies in the file at its width: the 65535-vertex mesh's last index is a
    // 32-bit word, the 65534-vertex mesh's a 16-bit one.
    EXPECT_EQ(ReadU32(image.Mesh(2).Indices() + 4 * 5), 65534u);
    // The sixth index is the last vertex, 65533 or 0xFFFD, stored low byte first as FD FF.
    EXPECT_EQ(image.Mesh(1).Indices()[2 * 5] | image.Mesh(1).Indices()[2 * 5 + 1] << 8, 65533);
}

// Needs no engine or device, just a scratch folder named after the process, so that runs side by
// side do not share files.
class SceneWriterTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("qm_scenewriter_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // A file that cannot be opened reads as an empty vector.
    std::vector<uint8_t> Read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    fs::path dir_;
};

TEST_F(SceneWriterTest, EveryRecordReadsBackAsWrittenPackedOrNot) {
    const SceneData data = RichData();
    std::vector<uint8_t> image;
    std::string problem;
    ASSERT_TRUE(WriteSceneImage(data, image, &problem)) << problem;
    ExpectReadsAsWritten(data, image);

    for (bool packed : {false, true}) {
        SCOPED_TRACE(packed ? "packed" : "plain");
        const fs::path path = dir_ / "out.ds2";
        // Both rounds use the same path, so the packed file also has to replace the plain one
        // already there.
        ASSERT_TRUE(WriteSceneFile(path.string(), data, packed, &problem)) << problem;
        const std::vector<uint8_t> file = Read(path);
        // The plain form starts with the signature and the packed form does not, which is how the
        // two can be told apart.
        EXPECT_EQ(ReadU32(file.data()) == kSceneSignature, !packed);
        if (packed) {
            EXPECT_LT(file.size(), image.size());
        }
        std::vector<uint8_t> unpacked;
        uint32_t meshCount = 0;
        // Unpacking accepts either form, and both must give back exactly the bytes that
        // WriteSceneImage made.
        ASSERT_EQ(UnpackSceneFile(u"out.ds2", file, unpacked, &meshCount), SceneUnpack::kOk);
        EXPECT_EQ(unpacked, image);
        EXPECT_EQ(meshCount, 3u);
        // Nothing is left beside the file.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
    }
}

// Without a root or table entries the header is the whole image, and it still passes the reader's
// check. The null in the call shows that a caller may decline the problem text.
TEST_F(SceneWriterTest, AnEmptySceneHasOnlyTheHeader) {
    SceneData data;
    data.hasRoot = false;
    std::vector<uint8_t> image;
    ASSERT_TRUE(WriteSceneImage(data, image, nullptr));
    ASSERT_EQ(image.size(), kSceneHeaderSize);
    EXPECT_FALSE(Checked(image).Root());
    EXPECT_EQ(ReadU32(image.data() + 4), kSceneVersion);
}

TEST_F(SceneWriterTest, WhatTheFormatCannotHoldIsRefusedByName) {
    struct Case {
        const char* what;
        // The lambdas capture nothing, so they convert to plain function pointers.
        void (*spoil)(SceneData&);
        const char* message;
    };
    // Most cases go just one step past a limit. Mesh 0 has 3 vertices, so index 3 is the first bad
    // one, and a name of 260 characters exceeds 259 by one. The 65534 vertices of "narrow" take
    // 786408 bytes, of which one is removed. The path children[1].children[0] leads to "Box"
    // inside "Group".
    const Case cases[] = {
        {"unordered times",
         [](SceneData& s) { s.root.children[1].children[0].scale = {{1, 0.5f}, {1, 2}}; },
         "node 'Box': the scale curve has unordered key times (0.5 after 1)"},
        {"values short",
         [](SceneData& s) { s.root.children[0].position.values.pop_back(); },
         "node 'Cam': the position curve has 3 keys but 8 values"},
        {"time not a number",
         [](SceneData& s) { s.root.children[0].fieldOfView.times[0] = NAN; },
         "node 'Cam': the field-of-view curve has a key time that is not a number"},
        {"long texture name",
         [](SceneData& s) { s.textures[0].file = std::string(260, 'a'); },
         "texture 'aaaa"},
        {"long effect name",
         [](SceneData& s) { s.materials[1].effect = std::string(300, 'e') + ".fx"; },
         "material 'Sky': the file name is longer than 259 characters"},
        {"index past the vertices",
         [](SceneData& s) { s.meshes[0].indices[1] = 3; },
         "mesh 'tri' has index 3 with 3 vertices"},
        {"vertex bytes", [](SceneData& s) { s.meshes[1].vertices.pop_back(); },
         "mesh 'narrow' has 786407 bytes of vertex data, not 65534 vertices of 12 bytes"},
        {"half a triangle", [](SceneData& s) { s.meshes[0].indices.pop_back(); },
         "mesh 'tri' has 5 indices, not whole triangles"},
        {"mesh material", [](SceneData& s) { s.meshes[2].material = 2; },
         "mesh 'wide' names material 2 of 2"},
        {"model mesh", [](SceneData& s) { s.root.children[1].children[0].meshes.push_back(3); },
         "node 'Box' lists mesh 3 of 3"},
        {"material texture", [](SceneData& s) { s.materials[0].textures = {2}; },
         "material 'Stone' names texture 2 of 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh scene for each case, so that one spoiled value cannot hide or cause the next
        // refusal.
        SceneData data = RichData();
        c.spoil(data);
        std::string problem;
        const fs::path path = dir_ / "refused.ds2";
        EXPECT_FALSE(WriteSceneFile(path.string(), data, false, &problem));
        // Finding the text at position 0 makes this a test of the beginning, so a long name need
        // not be spelled out in full.
        EXPECT_EQ(problem.rfind(c.message, 0), 0u) << problem;
        // Neither the target nor a partly written file may remain after a refusal.
        EXPECT_TRUE(fs::is_empty(dir_));
    }
}

// The parent folder does not exist, so creating the .part file fails. The message must give both
// that path and the system's reason, and the writer must not create the folder itself.
TEST_F(SceneWriterTest, AFileThatCannotBeWrittenLeavesNothing) {
    std::string problem;
    const fs::path path = dir_ / "missing" / "out.ds2";
    EXPECT_FALSE(WriteSceneFile(path.string(), RichData(), false, &problem));
    EXPECT_NE(problem.find("cannot create " + path.string() + ".part"), std::string::npos)
        << problem;
    EXPECT_NE(problem.find("No such file or directory"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(dir_));
}

}  // namespace
