// scene-import and scene-info on inputs that make_import_inputs.py writes: the imported scene
// played through the scene module on the headless device, moving as the glTF says and drawn
// where its camera puts it; embedded textures; 32-bit indices; warnings, refusals and the
// report of a damaged file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "CommandTestUtil.h"
#include "compress/Compress.h"
#include "gl/GlTestUtil.h"
#include "image/GrImage.h"
#include "scene/ModelNode.h"
#include "scene/SceneFile.h"
#include "runtime/Text.h"
#include "scene/SceneMath.h"
#include "scene/SceneTestUtil.h"
#include "tool/SceneImport.h"

namespace fs = std::filesystem;
using namespace NScene;

namespace {

// The size of the screenshot in pixels. Project scales by it and takes its 4:3 shape as the aspect
// ratio, so it has to match what the device draws into.
constexpr uint32_t W = 64, H = 48;

std::vector<uint8_t> ReadBytes(const fs::path& p) {
    // A file that cannot be opened reads as empty, without an error here; the decoding or
    // unpacking that follows has to notice it.
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Imports a generated input with the command, then looks at the result in one of two ways: Read
// unpacks the file for checks on its records, Load builds a live scene from it for movement and
// drawing.
class SceneImportTest : public SceneDeviceTest {
protected:
    static void SetUpTestSuite() {
        // The inputs are made once for the suite. The process id in the folder's name keeps test
        // processes running side by side from sharing or deleting each other's files.
        inputs_ = fs::temp_directory_path() / ("qm_import_inputs_" + std::to_string(::getpid()));
        const std::string command = "python3 '" QM_SOURCE_DIR "/tests/tool/make_import_inputs.py' '" +
                                    inputs_.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    static void TearDownTestSuite() { fs::remove_all(inputs_); }

    void TearDown() override {
        // Both stay null in tests that do not call Load. They are released before the base class's
        // TearDown, as the scene was made with the device the fixture provides.
        if (scene) scene->Release();
        if (resource) resource->Release();
        SceneDeviceTest::TearDown();
    }

    static std::string Input(const char* name) { return (inputs_ / name).string(); }

    // Outputs are passed by relative name and then looked for under dir, so these tests need dir
    // to be the working directory.
    CommandOutput Import(std::vector<std::string> args) {
        args.insert(args.begin(), "scene-import");
        return RunCommand(SceneImportCommand, args);
    }
    // The image of a scene file as the player reads it.
    SceneImage Read(const std::string& file, std::vector<uint8_t>& image) {
        uint32_t meshes = 0;
        EXPECT_EQ(UnpackSceneFile(u"test", ReadBytes(dir / file), image, &meshes), SceneUnpack::kOk);
        // The SceneImage is built on the vector's memory, which is why the caller supplies the
        // vector: it must stay alive and keep its size while the scene or a node from it is in
        // use.
        return SceneImage(image.data(), meshes);
    }

    // The file's node tree rebuilt under the scene's root, each node bound to its record, so
    // that children move with their parents; nodes by record name.
    void Load(const char* file) {
        // The cast gives null if the resource is missing or of another class. An ASSERT returns
        // from Load alone, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well.
        resource = dynamic_cast<CSceneResource*>(CreateResource(u"scene", ToWide(file).c_str()));
        ASSERT_NE(resource, nullptr);
        ASSERT_TRUE(resource->GetRoot());
        scene = QM_NEW(CScene, device);
        Mirror(resource->GetRoot(), scene->GetRoot());
    }
    void Mirror(SceneNode record, CNode* parent) {
        CNode* node = nullptr;
        if (record.Type() == NODE_CAMERA) {
            node = QM_NEW(CCamera, *scene, record.Name());
        } else if (record.Type() == NODE_MODEL) {
            auto* model = QM_NEW(CModelNode, *scene);
            model->SetName(record.Name());
            EXPECT_TRUE(model->Build(resource, record));
            node = model;
        } else {
            node = QM_NEW(CNode, record.Name());
        }
        parent->AddChild(node);
        node->BindAnimation(record);
        // Of two records with one name the later would win, so a node that a test looks up needs a
        // name of its own.
        nodes[record.Name()] = node;
        for (uint32_t i = 0; i < record.ChildCount(); ++i) Mirror(record.Child(i), node);
    }

    // Where a point seen by a camera at eye looking along -Z lands, in pixels.
    static std::pair<uint32_t, uint32_t> Project(const float eye[3], const float p[3], float fov) {
        // f is the cotangent of half the vertical angle. Depth counts along -Z, so the point must
        // lie in front of the eye; at depth 0 the divisions below break down.
        const float f = 1 / std::tan(fov / 2), depth = eye[2] - p[2];
        const float x = (p[0] - eye[0]) / depth * f / (float(W) / H);
        const float y = (p[1] - eye[1]) / depth * f;
        // -1 to 1 becomes 0 to W and, with y turned over because pixel rows count downwards, 0 to
        // H. With the eye at (0, 0, 3), an angle of 1.309 and the point (-0.5, 0.5, 0), f is
        // 1.303, x is -0.163 and y is 0.217, which gives pixel (26, 18). The point must be inside
        // the view, as the result is unsigned.
        return {uint32_t((x + 1) / 2 * W), uint32_t((1 - y) / 2 * H)};
    }
    // The channel (0 red, 1 green, 2 blue) that clearly leads at a pixel, or -1; 3 for white.
    static int Leading(const GrImage* shot, std::pair<uint32_t, uint32_t> at) {
        const uint32_t p = Pixel(shot, at.first, at.second);
        const int c[3] = {int(p >> 16 & 255), int(p >> 8 & 255), int(p & 255)};
        // White needs three channels above 80 and neighbours less than 8 apart. A single colour
        // needs its channel above 80 and the other two below 30: 200, 16, 16 gives 0, while black
        // or yellow gives -1.
        if (c[0] > 80 && c[1] > 80 && c[2] > 80 && std::abs(c[0] - c[1]) < 8 && std::abs(c[1] - c[2]) < 8)
            return 3;
        for (int i = 0; i < 3; ++i)
            if (c[i] > 80 && c[(i + 1) % 3] < 30 && c[(i + 2) % 3] < 30) return i;
        return -1;
    }

    static fs::path inputs_;
    CSceneResource* resource = nullptr;
    CScene* scene = nullptr;
    std::map<std::string, CNode*> nodes;
};

fs::path SceneImportTest::inputs_;

TEST_F(SceneImportTest, AnimatedSceneMovesAsTheGltfSaysAndIsDrawnWhereItsCameraLooks) {
    CommandOutput r = Import({Input("anim.gltf"), "anim.ds2"});
    ASSERT_EQ(r.code, kExitOk) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(fs::exists(dir / "scene-lit.fx"));
    ASSERT_NO_FATAL_FAILURE(Load("anim.ds2"));

    // The camera's vertical angle is the glTF's yfov, whatever the library makes of it.
    SceneNode cameraRecord = resource->FindNode("Camera");
    ASSERT_EQ(cameraRecord.Type(), NODE_CAMERA);
    float fov = 0;
    cameraRecord.FieldOfView().Value(0, 1, &fov);
    EXPECT_FLOAT_EQ(fov, 0.8f);
    EXPECT_FLOAT_EQ(cameraRecord.Near(), 0.25f);
    EXPECT_FLOAT_EQ(cameraRecord.Far(), 80.0f);

    // Each line holds a time, a node name and the position expected then. If the file cannot be
    // opened the loop runs no rounds, which the count of 9 after it catches.
    std::ifstream expected(inputs_ / "anim-expected.txt");
    std::string line;
    int checked = 0;
    while (std::getline(expected, line)) {
        std::istringstream in(line);
        float t;
        std::string name;
        float want[3];
        in >> t >> name >> want[0] >> want[1] >> want[2];
        SCOPED_TRACE(line);
        // The map's operator[] would insert a null pointer for an unknown name, so the name is
        // checked before it is used.
        ASSERT_TRUE(nodes.count(name));
        scene->GetRoot()->Advance(t, 0);
        float got[3];
        nodes[name]->GetPosition(got);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1e-4);
        ++checked;
    }
    EXPECT_EQ(checked, 9);

    // At t = 1 the red child stands right of the camera's axis.
    scene->GetRoot()->Advance(1, 0);
    // 0.70710678 is the sine and cosine of 45 degrees, half of the 90 about Y that the parent
    // turns through in 2 s.
    const float eye[3] = {1.25f, 0.5f, 11}, child[3] = {2.70710678f, 0.5f, -0.70710678f};
    device->Clear(Gr::CLEAR_COLOR | Gr::CLEAR_DEPTH, 0xFF000000);
    static_cast<CCamera*>(nodes["Camera"])->Render(scene);
    GrImagePtr shot(device->Screenshot());
    const auto at = Project(eye, child, 0.8f);
    // The child projects to pixel (39, 24), clear of the middle column 32. Its mirror image,
    // column 63 - 39 = 24, is therefore a different place, and finding it black rules out a
    // picture flipped left to right.
    EXPECT_GT(at.first, W / 2 + 4);
    EXPECT_EQ(Leading(shot.get(), at), 0) << std::hex << Pixel(shot.get(), at.first, at.second);
    // Mirrored about the camera's axis there is nothing.
    EXPECT_EQ(Pixel(shot.get(), W - 1 - at.first, at.second) & 0xFFFFFF, 0u);
}

TEST_F(SceneImportTest, EmbeddedTextureComesOutAsAFileAndIsDrawn) {
    CommandOutput r = Import({Input("quad.glb"), "quad.ds2", "--textures", "maps"});
    ASSERT_EQ(r.code, kExitOk) << r.err;
    std::vector<uint8_t> image;
    SceneImage s = Read("quad.ds2", image);
    ASSERT_EQ(s.MaterialCount(), 1u);
    SceneMaterial m = s.Material(0);
    EXPECT_STREQ(m.Name(), "Picture");
    EXPECT_STREQ(m.EffectFile(), "scene-lit.fx");
    ASSERT_EQ(m.TextureCount(), 2u);
    EXPECT_STREQ(s.Texture(m.TextureIndex(0)).File(), "maps/quad-texture0.png");
    EXPECT_STREQ(s.Texture(m.TextureIndex(1)).File(), "maps/quad-texture1.png");
    // The normal map asks for tangents and binormals, computed where the file has none.
    EXPECT_EQ(s.Mesh(0).Format(), uint32_t(SCENE_VERTEX_POSITION | SCENE_VERTEX_NORMAL |
                                           SCENE_VERTEX_TANGENT | SCENE_VERTEX_BINORMAL | 0x100));
    const std::vector<uint8_t> png = ReadBytes(dir / "maps/quad-texture0.png");
    GrImageInfo info;
    ASSERT_TRUE(GrImageDecode(png.data(), png.size(), nullptr, &info));
    EXPECT_STREQ(info.reader, "PNG");
    EXPECT_EQ(info.width, 2u);

    ASSERT_NO_FATAL_FAILURE(Load("quad.ds2"));
    CCamera* camera = QM_NEW(CCamera, *scene, "look");
    scene->GetRoot()->AddChild(camera);
    camera->SetPosition(0, 0, 3);
    scene->GetRoot()->Advance(0, 0);
    device->Clear(Gr::CLEAR_COLOR | Gr::CLEAR_DEPTH, 0xFF000000);
    camera->Render(scene);
    GrImagePtr shot(device->Screenshot());
    // 75 degrees in radians. The test sets no angle on this camera, so the value has to equal the
    // one a new CCamera starts with.
    const float eye[3] = {0, 0, 3}, fov = 1.30899692f;
    struct Corner {
        float x, y;
        int channel;
    };
    // The picture's top row is red and green, its bottom row blue and white.
    const Corner corners[] = {{-0.5f, 0.5f, 0}, {0.5f, 0.5f, 1}, {-0.5f, -0.5f, 2}, {0.5f, -0.5f, 3}};
    for (const Corner& c : corners) {
        const float p[3] = {c.x, c.y, 0};
        const auto at = Project(eye, p, fov);
        EXPECT_EQ(Leading(shot.get(), at), c.channel)
            << c.x << "," << c.y << ": " << std::hex << Pixel(shot.get(), at.first, at.second);
    }
}

TEST_F(SceneImportTest, TextureFilesOfTheirOwnAreNamedFromTheScenesFolder) {
    fs::create_directories(dir / "scenes");
    CommandOutput r = Import({Input("external.gltf"), "scenes/wall.ds2"});
    ASSERT_EQ(r.code, kExitOk) << r.err;
    std::vector<uint8_t> image;
    SceneImage s = Read("scenes/wall.ds2", image);
    const std::string name = s.Texture(s.Material(0).TextureIndex(0)).File();
    EXPECT_EQ(name.rfind("../", 0), 0u) << name;
    EXPECT_TRUE(fs::equivalent(dir / "scenes" / name, inputs_ / "wall.png")) << name;
}

TEST_F(SceneImportTest, SeventyThousandVerticesKeepTheirTrianglesIn32BitIndices) {
    CommandOutput r = Import({Input("big.gltf"), "big.ds2", "--packed"});
    ASSERT_EQ(r.code, kExitOk) << r.err;
    EXPECT_NE(ReadU32(ReadBytes(dir / "big.ds2").data()), kSceneSignature);  // packed
    std::vector<uint8_t> image;
    SceneImage s = Read("big.ds2", image);
    ASSERT_EQ(s.MeshCount(), 1u);
    SceneMesh mesh = s.Mesh(0);
    // 350 x 200 makes 70,000 vertices, more than the 65,536 a 16-bit index can tell apart, and 349
    // x 199 cells of 6 indices make 416,706.
    constexpr uint32_t columns = 350, rows = 200;
    EXPECT_EQ(mesh.VertexCount(), columns * rows);
    EXPECT_TRUE(mesh.Index32());
    ASSERT_EQ(mesh.IndexCount(), (columns - 1) * (rows - 1) * 6);
    Gr::VertexElement elements[16];
    uint32_t stride = 0;
    SceneVertexElements(mesh.Format(), elements, &stride);
    // The generator's triangles, compared by the positions their corners name.
    uint32_t wrong = 0, i = 0;
    for (uint32_t row = 0; row + 1 < rows; ++row)
        for (uint32_t column = 0; column + 1 < columns; ++column) {
            const uint32_t v = row * columns + column;
            // Two triangles a cell, in the order the input lists them: for row 0, column 0 they
            // are 0, 1, 351 and 0, 351, 350.
            for (uint32_t want : {v, v + 1, v + columns + 1, v, v + columns + 1, v + columns}) {
                const uint32_t index = ReadU32(mesh.Indices() + 4 * size_t(i++));
                float p[3];
                // The importer may renumber vertices, so the index itself is not compared but the
                // position it leads to, the first 12 bytes of a vertex. The corner for vertex 351
                // has to be at (1, 1, 0). Such small whole numbers are exact as floats.
                std::memcpy(p, mesh.Vertices() + size_t(index) * stride, 12);
                wrong += p[0] != float(want % columns) || p[1] != float(want / columns) || p[2] != 0;
            }
        }
    EXPECT_EQ(wrong, 0u);
}

TEST_F(SceneImportTest, NonUniformScaleIsAveragedWithOneWarningNamingTheNode) {
    CommandOutput r = Import({Input("stretched.gltf"), "stretched.ds2"});
    ASSERT_EQ(r.code, kExitOk) << r.err;
    // Comparing the whole text also proves there is no warning for Even. The average is (1 + 2 +
    // 3) / 3 = 2.
    EXPECT_EQ(r.err,
              "quelmoth-tool: warning: node 'Stretched' has a non-uniform scale (1, 2, 3); the "
              "scene file keeps its average 2\n");
    std::vector<uint8_t> image;
    SceneImage s = Read("stretched.ds2", image);
    EXPECT_FLOAT_EQ(RecordScale(s.FindNode("Stretched"), 0), 2.0f);
    EXPECT_FLOAT_EQ(RecordScale(s.FindNode("Even"), 0), 2.0f);
}

TEST_F(SceneImportTest, ObjImportsWithItsMaterialColourAsATexture) {
    CommandOutput r = Import({Input("tri.obj"), "tri.ds2", "--scale", "2", "--effect", "mine.fx"});
    ASSERT_EQ(r.code, kExitOk) << r.err;
    EXPECT_FALSE(fs::exists(dir / "scene-lit.fx"));  // the author's effect is used instead
    std::vector<uint8_t> image;
    SceneImage s = Read("tri.ds2", image);
    SceneNode tri = s.FindNode("Tri");
    ASSERT_EQ(tri.Type(), NODE_MODEL);
    SceneMaterial m = s.ModelMaterial(tri);
    EXPECT_STREQ(m.Name(), "Blue");
    EXPECT_STREQ(m.EffectFile(), "mine.fx");
    SceneMesh mesh = s.Mesh(tri.MeshIndex(0));
    EXPECT_EQ(mesh.IndexCount(), 6u);  // the quad face in two triangles
    // 24 bytes a vertex are position and normal, 12 each, without texture coordinates; x comes
    // first.
    float largest = 0;
    for (uint32_t v = 0; v < mesh.VertexCount(); ++v)
        largest = std::max(largest, ReadF32(mesh.Vertices() + 24 * size_t(v)));
    EXPECT_EQ(largest, 2.0f);  // scaled
    GrImage* colour = nullptr;
    GrImageInfo info;
    const std::vector<uint8_t> png = ReadBytes(dir / s.Texture(m.TextureIndex(0)).File());
    ASSERT_TRUE(GrImageDecode(png.data(), png.size(), &colour, &info));
    GrImagePtr owned(colour), argb(GrImageConvert(colour, GR_ARGB8888));
    ASSERT_TRUE(argb);
    EXPECT_EQ(Pixel(argb.get(), 0, 0) & 0xFFFFFF, 0x0000FFu);
}

TEST_F(SceneImportTest, ZUpColladaArrivesYUpInItsTopLevelNodes) {
    CommandOutput r = Import({Input("up.dae"), "up.ds2"});
    ASSERT_EQ(r.code, kExitOk) << r.err;
    std::vector<uint8_t> image;
    SceneImage s = Read("up.ds2", image);
    // The conversion lives in the node a script binds, not in the root above it.
    EXPECT_FALSE(s.Root().Position() || s.Root().Rotation() || s.Root().Scale());
    SceneNode up = s.FindNode("Up");
    float m[12];
    RecordLocalTransform(up, 0, m);
    // The triangle's corner 1 up from the node, 5 up: (0, 6, 0) with Y up.
    const float corner[3] = {0, 0, 1};
    const float want[3] = {0, 6, 0};
    // m is three rows of four: factors for x, y and z, then the offset. In row 1 the node's 5 up
    // and the corner's 1 along the file's Z add to 6.
    for (int row = 0; row < 3; ++row)
        EXPECT_NEAR(m[4 * row] * corner[0] + m[4 * row + 1] * corner[1] + m[4 * row + 2] * corner[2] +
                        m[4 * row + 3],
                    want[row], 1e-5)
            << row;
}

TEST_F(SceneImportTest, RefusalsLeaveNoFileBehind) {
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string message;
    };
    const Case cases[] = {
        {{Input("damaged.gltf"), "out.ds2"},
         kExitFailure,
         "scene-import: cannot read " + Input("damaged.gltf") + ": "},
        {{Input("missing.gltf"), "out.ds2"},
         kExitFailure,
         "scene-import: cannot read " + Input("missing.gltf") + ": "},
        {{Input("unordered.gltf"), "out.ds2"},
         kExitFailure,
         "scene-import: node 'Backwards': the position keys have unordered times (1 s after 2 s)\n"},
        {{Input("longname.gltf"), "out.ds2"},
         kExitFailure,
         "scene-import: " + Input("longname.gltf") + ": texture '"},
        {{Input("anim.gltf"), "no/such/folder/out.ds2"},
         kExitFailure,
         "scene-import: cannot write no/such/folder/out.ds2: its folder does not exist"},
        {{Input("anim.gltf"), "out.ds2", "--scale", "0"},
         kExitUsage,
         "quelmoth-tool: scene-import: --scale wants a positive number, not '0'"},
        {{Input("anim.gltf"), "out.ds2", "--fps"},
         kExitUsage,
         "quelmoth-tool: scene-import: unknown option or missing value: --fps"},
        {{Input("anim.gltf")}, kExitUsage, "quelmoth-tool: scene-import wants IN and OUT.ds2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        CommandOutput r = Import(c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // The cases share dir, so a file left by one would show in the next as well. The iterator
        // is dereferenced just when the expectation fails, and then the folder has an entry.
        EXPECT_TRUE(fs::is_empty(dir)) << "left behind: " << fs::directory_iterator(dir)->path();
    }
}

TEST_F(SceneImportTest, AnimationSampledAtAFrameRateKeepsItsPath) {
    CommandOutput r = Import({Input("anim.gltf"), "anim.ds2", "--fps", "10"});
    ASSERT_EQ(r.code, kExitOk) << r.err;
    std::vector<uint8_t> image;
    SceneNode parent = Read("anim.ds2", image).FindNode("Parent");
    EXPECT_EQ(parent.Rotation().KeyCount(), 21u);  // 0 to 2 s at 10 a second
    // Between the original keys the sampled rotation follows the glTF's spherical path:
    // 90 degrees about Y over 2 s is 11.25 degrees at 0.25 s.
    float q[4];
    RecordRotation(parent, 0.25f, q);
    // A quaternion's y for a turn about Y is the sine of half the angle: 11.25 degrees is pi/16,
    // half of it pi/32, or 0.25 * pi / 8, about 0.098. At 10 keys a second 0.25 s falls between
    // the keys at 0.2 and 0.3.
    EXPECT_NEAR(q[1], std::sin(0.25 * M_PI / 8), 1e-3);
}

// A suite of its own, so the inherited SetUpTestSuite generates the inputs anew for it and
// TearDownTestSuite removes them again.
class SceneInfoTest : public SceneImportTest {
protected:
    CommandOutput Info(const std::string& file) { return RunCommand(SceneInfoCommand, {"scene-info", file}); }
};

TEST_F(SceneInfoTest, ShowsAnImportedScene) {
    ASSERT_EQ(Import({Input("anim.gltf"), "anim.ds2", "--packed"}).code, kExitOk);
    CommandOutput r = Info("anim.ds2");
    EXPECT_EQ(r.code, kExitOk) << r.err;
    // The indentation is part of the check: Child stands deeper than its parent, Camera level with
    // it. The 32 bytes are 12 for the position, 12 for the normal and 8 for the texture
    // coordinates.
    for (const char* line :
         {"version: 11\n", "  0 anim-colour0.png\n", "  0 Red: effect scene-lit.fx, textures 0 1\n",
          "  0: 4 vertices, 6 indices (16-bit), material 0, format 0x0105 (position, normal, 1 "
          "texture coordinate set; 32 bytes)\n",
          "    Parent [Transform]; position 3 keys 0..2 s; rotation 2 keys 0..2 s\n",
          "      Child [Model] meshes 0; position 2 keys 0..2 s; rotation 1 key at 0 s\n",
          "    Camera [Camera] near 0.25 far 80 fov 0.8; position 2 keys 0..2 s; field of view 1 "
          "key at 0 s\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "in:\n" << r.out;
    EXPECT_NE(r.out.find(", packed ("), std::string::npos) << r.out;
}

TEST_F(SceneInfoTest, ShowsTheExampleScene) {
    const std::string command =
        "python3 '" QM_SOURCE_DIR "/examples/moth/make_scene.py' '" + (dir / "lantern.ds2").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    CommandOutput r = Info("lantern.ds2");
    EXPECT_EQ(r.code, kExitOk) << r.err;
    EXPECT_NE(r.out.find("Lantern [Model]"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Camera01 [Camera]"), std::string::npos) << r.out;
}

TEST_F(SceneInfoTest, NamesTheDamageThePlayerWouldRefuse) {
    // Written without --packed, so that header bytes can be changed in place.
    ASSERT_EQ(Import({Input("anim.gltf"), "anim.ds2"}).code, kExitOk);
    std::vector<uint8_t> good = ReadBytes(dir / "anim.ds2");
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::string message;
    };
    std::vector<uint8_t> version = good, cut = good, root = good;
    // Byte 4 is the low byte of the version, which follows the 4-byte signature; 11 becomes 12.
    version[4] = 12;
    cut.resize(cut.size() - 40);
    root[39] = 0xF0;  // the root's offset points past the end
    const Case cases[] = {
        {"version", version,
         "scene-info: Scene file bad.ds2 has incorrect version 12!  The current version is 11.\n"},
        {"signature", {'N', 'O', 'P', 'E', 0, 0, 0, 0},
         "scene-info: Scene file bad.ds2 has incorrect file signature!\n"},
        {"cut short", cut, "scene-info: Scene file bad.ds2 is damaged: the "},
        {"root outside", root, "scene-info: Scene file bad.ds2 is damaged: the root node at "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write("bad.ds2", c.bytes);
        CommandOutput r = Info("bad.ds2");
        EXPECT_EQ(r.code, kExitFailure);
        EXPECT_EQ(r.out, "");
        // rfind from position 0 tests for a prefix, since two of the messages go on with details
        // of the damage.
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    }
}

}  // namespace
