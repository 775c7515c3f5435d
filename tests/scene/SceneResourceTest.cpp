// Scene resources on the headless device: loading and refusing files, mesh geometry drawn
// from the file's bytes, materials with their textures, and packaging.
#include "scene/SceneResource.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "SceneBuilder.h"
#include "SceneTestUtil.h"
#include "TestUtil.h"
#include "compress/Compress.h"
#include "demo/Demo.h"
#include "demo/SharedTexture.h"
#include "effectfile/EffectFile.h"
#include "gl/GlDevice.h"
#include "gl/GlGeometry.h"
#include "gl/GlMaterial.h"
#include "gl/GlTestUtil.h"
#include "image/GrImage.h"
#include "package/Package.h"
#include "package/PackageTestUtil.h"
#include "runtime/Heap.h"
#include "runtime/Text.h"

namespace fs = std::filesystem;
using namespace NScene;

namespace {

// Writes scene, texture and effect bytes to a scratch folder, loads the scene by name, and checks
// what it hands out, from node lookups to drawn pixels and package entries. Most scenes come from
// a builder, so a test can change a single byte or table and know which message or result follows.
// Load and Own record the references a test holds, and TearDown gives them back before the demo
// and its device go. Several tests count log messages, so where a LogCapture begins decides what
// is judged. The view is only 32 by 16, small enough to compare single pixels.
constexpr uint32_t W = 32, H = 16;

// Draws both sides; the colour is the sum of the bound textures.
const char kTwoTextureEffect[] =
    "shared float4x4 WorldViewProjection;texture2D first;texture2D second;"
    "sampler2D s1=sampler_state{Texture=<first>;MagFilter=Point;MinFilter=Point;};"
    "sampler2D s2=sampler_state{Texture=<second>;MagFilter=Point;MinFilter=Point;};"
    "struct VsOut{float4 position:POSITION;float2 texCoord:TEXCOORD0;};"
    "VsOut vs(float4 position:POSITION,float2 texCoord:TEXCOORD0){VsOut o;"
    "o.position=mul(position, WorldViewProjection);o.texCoord=texCoord;return o;}"
    "float4 ps(float2 t:TEXCOORD0):COLOR{return tex2D(s1,t)+tex2D(s2,t);}"
    "technique regular{pass p0{CullMode=None;VertexShader=compile vs_2_0 vs();"
    "PixelShader=compile ps_2_0 ps();}}";

// A quad over the left half of the view (x -1..0, y -1..1) with texture coordinates, as the
// last four of count vertices (the others at the origin); indices as the file would hold them.
void LeftHalfQuad(uint32_t count, std::vector<uint8_t>& vertices, std::vector<uint32_t>& indices) {
    // Five floats a vertex, three of position and two of texture coordinates, make 20 bytes. The
    // count has to be at least 4, or count - 4 wraps round and the copy lands outside the array.
    std::vector<float> v(size_t(count) * 5, 0.0f);
    const float quad[] = {-1, -1, 0, 0, 1, 0, -1, 0, 1, 1, 0, 1, 0, 1, 0, -1, 1, 0, 0, 0};
    std::memcpy(&v[size_t(count - 4) * 5], quad, sizeof quad);
    vertices.resize(v.size() * 4);
    std::memcpy(vertices.data(), v.data(), vertices.size());
    // With 65535 vertices b is 65531 and the indices reach 65534; with 65534 they end at 65533.
    // Using the very last vertices makes a misread index width visible, because the other vertices
    // all lie at the origin and cover no pixels.
    const uint32_t b = count - 4;
    indices = {b, b + 1, b + 2, b, b + 2, b + 3};
}

// Keeps the references a test takes, so they are still released when a failed ASSERT leaves the
// test early.
class SceneResourceTest : public SceneDeviceTest {
protected:
    SceneResourceTest() : SceneDeviceTest(W, H) {}
    void TearDown() override {
        // The order matters: the base TearDown clears the shared textures and releases the demo,
        // which owns the device, so the device objects and scenes held here go first. A package
        // can still be open if a test stopped before closing it.
        for (Gr::IRefCount* o : owned) o->Release();
        for (CSceneResource* r : scenes) r->Release();
        if (IsPackageOpen()) ClosePackage();
        SceneDeviceTest::TearDown();
    }

    // The scene stays listed until TearDown. A test that releases one itself has to empty the list
    // as well, or the scene would be released twice.
    CSceneResource* Load(const std::string& rel) {
        std::u16string file = ToWide(rel);
        IResource* r = CreateResource(u"scene", file.c_str());
        // A resource of another type is given back here and reported. ADD_FAILURE does not end the
        // test, so the caller gets null.
        auto* scene = dynamic_cast<CSceneResource*>(r);
        if (!scene) {
            r->Release();
            ADD_FAILURE() << "not a scene resource";
            return nullptr;
        }
        scenes.push_back(scene);
        return scene;
    }
    // Takes over a reference the caller has just received and returns the same pointer, so it can
    // wrap the creating call. Null passes through unrecorded, which leaves the test free to assert
    // on it.
    template <typename T>
    T* Own(T* o) {
        if (o) owned.push_back(o);
        return o;
    }
    // Returns a borrowed pointer for identity checks: a texture bound by a material must be the
    // very object the cache holds. Asking for a file that is not cached yet loads it, so a count
    // of shared textures has to be taken before such a call.
    Gr::ITexture* Shared(const char* file) {
        Gr::ITexture* t = LoadSharedTexture(device, ToWide(file).c_str());
        t->Release();  // the cache keeps it
        return t;
    }

    std::vector<CSceneResource*> scenes;
    std::vector<Gr::IRefCount*> owned;
};

// One scene in both stored forms must give the same answers and log nothing. The lookups differ in
// case from the stored names, "camera01" against "Camera01", so they also fix that names match
// whatever their case.
TEST_F(SceneResourceTest, PlainAndCompressedFilesLoadAlike) {
    RichScene s;
    std::vector<uint8_t> packed;
    ASSERT_TRUE(CmpCompressSceneForm(s.b.bytes.data(), s.b.bytes.size(), packed));
    Write("plain.ds2", s.b.bytes);
    Write("packed.ds2", packed);
    LogCapture log;
    for (const char* file : {"plain.ds2", "packed.ds2"}) {
        CSceneResource* scene = Load(file);
        ASSERT_TRUE(scene);
        EXPECT_EQ(ToUtf8(scene->GetTypeName()), "scene");
        ASSERT_TRUE(scene->GetRoot()) << file;
        EXPECT_STREQ(scene->GetRoot().Name(), "Scene Root");
        EXPECT_STREQ(scene->FindNode("camera01").Name(), "Camera01");
        EXPECT_STREQ(scene->FindMaterial("STONE").EffectFile(), "stone.fx");
        EXPECT_EQ(scene->GetImage().MeshCount(), 2u);
    }
    EXPECT_EQ(log.Count(), 0u);
}

// A refused file still yields a scene object. It has no root, its tables are empty and lookups
// find nothing, so code that uses a scene can run on it without a separate path for failed loads.
TEST_F(SceneResourceTest, RefusedFilesLeaveAnEmptyScene) {
    RichScene s;
    // The version is the 32-bit word at offset 4, right after the four signature bytes.
    auto withVersion = [&](uint32_t v) {
        std::vector<uint8_t> b = s.b.bytes;
        std::memcpy(&b[4], &v, 4);
        return b;
    };
    std::vector<uint8_t> packed;
    ASSERT_TRUE(CmpCompressSceneForm(s.b.bytes.data(), s.b.bytes.size(), packed));
    // The first eight bytes are kept, the unpacked size among them, so the refusal comes from the
    // packed data and not from an impossible size.
    for (size_t i = 8; i < packed.size(); ++i) packed[i] ^= 0x5A;
    std::vector<uint8_t> damaged = s.b.bytes;
    damaged.resize(damaged.size() - 8);  // the material table loses its entries

    // The messages are compared as beginnings, so one may stop before a varying detail such as an
    // offset. An empty list means that no error may be logged.
    struct Case {
        const char* file;
        std::vector<uint8_t> bytes;
        std::vector<std::u16string> messages;
    };
    // Bytes without the signature are tried as the packed form, whose first word is the unpacked
    // size. "SCEX" read as a little-endian word is 0x58454353, or 1480934227, so text.ds2 logs the
    // size first and the signature second.
    const Case cases[] = {
        {"v10.ds2", withVersion(10),
         {u"Scene file v10.ds2 has incorrect version 10!  The current version is 11."}},
        {"v12.ds2", withVersion(12),
         {u"Scene file v12.ds2 has incorrect version 12!  The current version is 11."}},
        {"text.ds2", {'S', 'C', 'E', 'X', 11, 0, 0, 0},
         {u"Scene file text.ds2 would unpack to 1480934227 bytes",
          u"Scene file text.ds2 has incorrect file signature!"}},
        {"short.ds2", {1, 0}, {u"CmpDecompressSceneForm(): no unpacked size in 2 bytes",
                               u"Scene file short.ds2 has incorrect file signature!"}},
        {"corrupt.ds2", packed,
         {u"CmpDecompress(): corrupt data", u"Scene file corrupt.ds2 has incorrect file signature!"}},
        {"damaged.ds2", damaged, {u"Scene file damaged.ds2 is damaged: the material table at "}},
        {"missing.ds2", {}, {}},
    };
    for (const Case& c : cases) {
        // The missing file is left unwritten on purpose. Its load gives an empty scene and no
        // error message.
        if (std::string(c.file) != "missing.ds2") Write(c.file, c.bytes);
        LogCapture log;
        CSceneResource* scene = Load(c.file);
        ASSERT_TRUE(scene);
        EXPECT_FALSE(scene->GetRoot()) << c.file;
        EXPECT_EQ(scene->GetImage().TextureCount(), 0u);
        EXPECT_EQ(scene->GetImage().MaterialCount(), 0u);
        EXPECT_FALSE(scene->FindNode("Box"));
        std::vector<std::u16string> errors;
        // Messages below the error level are passed over, so a warning would not upset the count.
        for (auto& [level, text] : log.All())
            if (level == LOG_ERROR) errors.push_back(text);
        // This ends the test on a mismatch, because the loop below uses the error count to index
        // the expected messages.
        ASSERT_EQ(errors.size(), c.messages.size()) << c.file;
        for (size_t i = 0; i < errors.size(); ++i)
            EXPECT_EQ(errors[i].substr(0, c.messages[i].size()), c.messages[i]) << c.file;
    }
}

// A node is a view into the loaded bytes, so code that took one before a reload would read freed
// memory if the old image went away. The test holds a node across a reload and reads it
// afterwards.
TEST_F(SceneResourceTest, ReloadReadsTheFileAgainAndOldRecordsStayReadable) {
    RichScene s;
    Write("s.ds2", s.b.bytes);
    CSceneResource* scene = Load("s.ds2");
    SceneNode before = scene->FindNode("Paths");
    ASSERT_TRUE(before);

    SceneBuilder other;
    size_t child = other.Node(7, "Other");
    size_t root = other.Node(7, "root");
    other.Children(root, {child});
    other.Finish({}, {}, {}, root);
    other.Alloc(4096);  // a larger image, so it cannot stay where the first one was
    Write("s.ds2", other.bytes);
    scene->Reload();
    EXPECT_FALSE(scene->FindNode("Paths"));
    EXPECT_TRUE(scene->FindNode("other"));
    EXPECT_STREQ(before.Name(), "Paths");
    EXPECT_EQ(before.SplineCount(), 2u);

    // A reload that finds no file empties the scene; it does not fall back on the last contents.
    fs::remove(dir / "s.ds2");
    scene->Reload();
    EXPECT_FALSE(scene->GetRoot());
}

// Geometry is cached by mesh and handed out with a reference for the caller. The first mesh of
// "Box" and the second of the other model are the same mesh, so both calls must return one object,
// while the third call names a different mesh.
TEST_F(SceneResourceTest, MeshGeometryIsBuiltOnceAndSharedByEveryModel) {
    RichScene s;
    Write("s.ds2", s.b.bytes);
    CSceneResource* scene = Load("s.ds2");
    const SceneImage& image = scene->GetImage();
    SceneNode box = scene->FindNode("Box"), box2 = image.Root().Child(2);
    // The radius is the distance from the origin to the farthest vertex. It must come back the
    // same when the geometry is already cached, which is what r2 checks against r1.
    float r1 = 0, r2 = 0, r3 = 0;
    Gr::IGeometry* a = scene->GetMeshGeometry(image.Mesh(box.MeshIndex(0)), &r1);
    Gr::IGeometry* b = scene->GetMeshGeometry(image.Mesh(box2.MeshIndex(1)), &r2);
    Gr::IGeometry* c = scene->GetMeshGeometry(image.Mesh(box2.MeshIndex(0)), &r3);
    ASSERT_TRUE(a && c);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_FLOAT_EQ(r1, std::sqrt(2.0f));  // corners at (+-1, +-1, 0)
    EXPECT_EQ(r2, r1);
    EXPECT_EQ(r3, 4.0f);  // the triangle's farthest vertex is (0, 4, 0)
    EXPECT_EQ(a->GetVertexCount(), 4u);
    EXPECT_EQ(a->GetIndexCount(), 6u);
    EXPECT_EQ(static_cast<Gl::CGlGeometry*>(a)->GetFlags() & Gr::GEOMETRY_INDEX32, 0u);
    EXPECT_EQ(a->GetRefCount(), 3u);  // the cache and two callers

    // The resource's end releases the cache's references only.
    scenes.clear();
    // The list was emptied first, as TearDown would otherwise release this scene again. The
    // geometries are not in the owned list either, since the test counts and drops their
    // references by hand.
    scene->Release();
    EXPECT_EQ(a->GetRefCount(), 2u);
    a->Release();
    b->Release();
    EXPECT_EQ(c->GetRefCount(), 1u);
    c->Release();
}

// Follows a mesh from the file's bytes to the screen on both sides of the index width boundary:
// 65534 vertices use 16-bit indices and 65535 use 32-bit ones. The picture must be the same for
// both.
TEST_F(SceneResourceTest, MeshesDrawFromTheFileWithTheirIndexWidth) {
    Write("paint.fx", kTwoTextureEffect);
    Write("red.tga", Tga(255, 0, 0));
    Write("blue.tga", Tga(0, 0, 200));
    for (uint32_t count : {65534u, 65535u}) {
        SceneBuilder b;
        size_t red = b.Texture("red.tga"), blue = b.Texture("blue.tga");
        // The numbers 0 and 1 are places in the texture table passed to Finish, not the values
        // returned by Texture, so that table has to list red before blue.
        size_t material = b.Material("Paint", "paint.fx", {0, 1});
        std::vector<uint8_t> vertices;
        std::vector<uint32_t> indices;
        LeftHalfQuad(count, vertices, indices);
        size_t mesh = b.Mesh(0x0101, count, vertices, indices, 0);
        size_t model = b.Node(2, "Quad");
        b.Model(model, {0});
        size_t root = b.Node(7, "root");
        b.Children(root, {model});
        b.Finish({mesh}, {red, blue}, {material}, root);
        const std::string file = "quad" + std::to_string(count) + ".ds2";
        Write(file, b.bytes);

        LogCapture log;
        CSceneResource* scene = Load(file);
        const SceneImage& image = scene->GetImage();
        float radius = 0;
        Gr::IGeometry* geometry = Own(scene->GetMeshGeometry(image.Mesh(0), &radius));
        ASSERT_TRUE(geometry);
        EXPECT_EQ((static_cast<Gl::CGlGeometry*>(geometry)->GetFlags() & Gr::GEOMETRY_INDEX32) != 0,
                  count == 65535)
            << count;
        EXPECT_FLOAT_EQ(radius, std::sqrt(2.0f));
        Gr::IMaterial* paint = Own(scene->BuildMaterial(scene->GetModelMaterial(image.Root().Child(0))));
        ASSERT_TRUE(paint);
        Gr::IModel* m = Own(device->CreateModel(1, &geometry, &paint, nullptr, 0));
        Gr::IArea* area = Own(device->CreateArea());
        Gr::ICamera* camera = Own(device->CreateCamera(area));
        area->AddModel(m);
        // The quad lies at z = 0, one unit from the eye and so between the near distance 0.5 and
        // the far distance 10. The view spans x from -1 to 1 over 32 columns, which puts the quad
        // on columns 0 to 15.
        const float eye[3] = {0, 0, 1}, target[3] = {0, 0, 0}, up[3] = {0, 1, 0};
        camera->SetOrthographic(eye, target, up, -1, -1, 1, 1, 0.5f, 10);
        device->Clear(Gr::CLEAR_COLOR | Gr::CLEAR_DEPTH, 0xFF000000);
        device->RenderArea(camera);
        GrImagePtr shot(device->Screenshot());
        ASSERT_TRUE(shot);
        // Red plus blue on the left half, the clear colour on the right.
        for (uint32_t y : {0u, H / 2, H - 1}) {
            // The effect adds its two textures: (255, 0, 0) plus (0, 0, 200) gives 0xFF00C8. The
            // mask drops the alpha byte.
            EXPECT_EQ(Pixel(shot.get(), 1, y) & 0xFFFFFF, 0xFF00C8u) << count << " row " << y;
            // Columns 15 and 17 lie on either side of the quad's edge at x = 0, so a quad that is
            // shifted or mirrored fails here.
            EXPECT_EQ(Pixel(shot.get(), W / 2 - 1, y) & 0xFFFFFF, 0xFF00C8u) << count;
            EXPECT_EQ(Pixel(shot.get(), W / 2 + 1, y) & 0xFFFFFF, 0u) << count;
        }
        EXPECT_EQ(log.Count(), 0u);
        // The model leaves the area before TearDown releases the two one after the other.
        area->RemoveModel(m);
    }
}

// A material's textures go to the effect's slots in the order of its own list. Surplus textures
// are not loaded, and slots left over stay empty. The four materials cover too many textures, too
// few, a missing effect and a cube texture.
TEST_F(SceneResourceTest, MaterialsBindTexturesUpToTheEffectsSlots) {
    Write("two.fx", kTwoTextureEffect);
    Write("a.tga", Tga(10, 0, 0));
    Write("b.tga", Tga(0, 20, 0));
    Write("c.tga", Tga(0, 0, 30));
    SceneBuilder b;
    std::vector<size_t> textures = {b.Texture("a.tga"), b.Texture("b.tga"), b.Texture("c.tga"),
                                    b.Texture("a.tga", 1)};
    std::vector<size_t> materials = {b.Material("Three", "two.fx", {0, 1, 2}),
                                     b.Material("One", "two.fx", {1}),
                                     b.Material("Lost", "missing.fx", {2, 0}),
                                     b.Material("Cube", "two.fx", {3})};
    b.Finish({}, textures, materials, 0);
    Write("m.ds2", b.bytes);
    CSceneResource* scene = Load("m.ds2");

    auto texture = [&](Gr::IMaterial* m, uint32_t slot) {
        return static_cast<Gl::CGlMaterial*>(m)->GetTexture(m->GetTextureToken(slot));
    };
    LogCapture log;
    Gr::IMaterial* three = Own(scene->BuildMaterial(scene->FindMaterial("Three")));
    ASSERT_TRUE(three);
    ASSERT_EQ(three->GetTextureCount(), 2u);
    EXPECT_EQ(texture(three, 0), Shared("a.tga"));
    EXPECT_EQ(texture(three, 1), Shared("b.tga"));
    Gr::IMaterial* one = Own(scene->BuildMaterial(scene->FindMaterial("one")));
    // "One" lists only table entry 1, and b.tga still lands in slot 0: the slot follows the place
    // in the material's list, not the texture's number in the table.
    EXPECT_EQ(texture(one, 0), Shared("b.tga"));
    EXPECT_EQ(texture(one, 1), nullptr);
    // Two files serve both materials, since "One" reuses the cached b.tga. The count has to come
    // before the check of "Lost", which loads c.tga.
    EXPECT_EQ(SharedTextureCount(false), 2u);  // c.tga was never asked for
    EXPECT_EQ(log.Count(), 0u);

    // A missing effect: the built-in textured material with its single slot.
    Gr::IMaterial* lost = Own(scene->BuildMaterial(scene->FindMaterial("Lost")));
    ASSERT_TRUE(lost);
    EXPECT_EQ(log.Last(), u"Error loading material missing.fx: no such file, or it cannot be read");
    ASSERT_EQ(lost->GetTextureCount(), 1u);
    // "Lost" lists textures 2 and 0, so the single slot takes the first of them, c.tga.
    EXPECT_EQ(texture(lost, 0), Shared("c.tga"));

    // Flag bit 0 asks the cube cache.
    EXPECT_EQ(SharedTextureCount(true), 0u);
    Own(scene->BuildMaterial(scene->FindMaterial("Cube")));
    EXPECT_EQ(SharedTextureCount(true), 1u);
}

// The scene lies in a folder of its own and names its files relative to that folder, so packaging
// has to work from there and then restore the current folder. Entries are stored under their bare
// file names: maps/wall.tga becomes wall.tga.
TEST_F(SceneResourceTest, PackagingCopiesTheSceneWithItsTexturesAndEffects) {
    SceneBuilder b;
    std::vector<size_t> textures = {b.Texture("maps/wall.tga"), b.Texture("maps/sky.tga")};
    std::vector<size_t> materials = {b.Material("Wall", "fx/paint.fx", {0, 1}),
                                     b.Material("Sky", "fx/sky.fx", {1})};
    b.Finish({}, textures, materials, 0);
    std::vector<uint8_t> packed;
    ASSERT_TRUE(CmpCompressSceneForm(b.bytes.data(), b.bytes.size(), packed));
    Write("scenes/s.ds2", packed);
    Write("scenes/maps/wall.tga", Tga(1, 2, 3));
    Write("scenes/maps/sky.tga", Tga(4, 5, 6));
    Write("scenes/fx/paint.fx", kTwoTextureEffect);
    Write("scenes/fx/sky.fx", std::string("not an effect"));

    // Loaded before the package is created, because a scene loaded while one is being built comes
    // up empty.
    CSceneResource* scene = Load("scenes/s.ds2");
    ASSERT_TRUE(CreatePackage(ToWide((dir / "out.dat").string()).c_str()));
    scene->AddToPackage();
    ASSERT_TRUE(ClosePackage());
    EXPECT_EQ(fs::current_path(), dir);  // the folder is given back

    pkgtest::OleListing listing = pkgtest::OlefileList((dir / "out.dat").string());
    ASSERT_TRUE(listing.ok) << listing.error;
    // One scene, two textures and two effects. The sky texture is used by both materials and is
    // still stored once.
    EXPECT_EQ(listing.entries.size(), 5u);
    // The scene goes in with the bytes it has on disk, still packed, whereas an effect that
    // compiles is stored in compiled form.
    EXPECT_EQ(listing.entries["s.ds2"], std::string(packed.begin(), packed.end()));
    std::vector<uint8_t> wall = Tga(1, 2, 3);
    EXPECT_EQ(listing.entries["wall.tga"], std::string(wall.begin(), wall.end()));
    EXPECT_EQ(listing.entries.count("sky.tga"), 1u);
    const std::string& paint = listing.entries["paint.fx"];
    EXPECT_TRUE(IsCompiledEffect(paint.data(), paint.size()));
    EXPECT_EQ(listing.entries["sky.fx"], "not an effect");  // stored as it is

    // Played from the package: the names in the file find their streams.
    ASSERT_TRUE(OpenPackage(ToWide((dir / "out.dat").string()).c_str()));
    scenes.clear();
    scene->Release();
    // Starts after the packaging, so only messages from playing the package are judged.
    LogCapture log;
    scene = Load("scenes/s.ds2");
    ASSERT_EQ(scene->GetImage().MaterialCount(), 2u);
    Gr::IMaterial* m = Own(scene->BuildMaterial(scene->FindMaterial("wall")));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->GetTextureCount(), 2u);
    for (auto& [level, text] : log.All()) EXPECT_NE(level, LOG_ERROR) << ToUtf8(text.c_str());
    ClosePackage();
}

// Two kinds of trouble in one package: a scene whose first texture is missing, and files that are
// not valid scenes. Neither keeps the package from closing, and the scene files themselves are
// stored all the same.
TEST_F(SceneResourceTest, PackagingStopsAtAMissingTextureAndRefusesOtherFiles) {
    SceneBuilder b;
    std::vector<size_t> textures = {b.Texture("gone.tga"), b.Texture("wall.tga")};
    std::vector<size_t> materials = {b.Material("Wall", "paint.fx", {1})};
    b.Finish({}, textures, materials, 0);
    Write("s.ds2", b.bytes);
    Write("wall.tga", Tga(1, 2, 3));
    Write("paint.fx", kTwoTextureEffect);
    std::vector<uint8_t> v12 = b.bytes;
    // This is the low byte of the little-endian version word, so 11 becomes 12 while the tables
    // stay as they were.
    v12[4] = 12;
    Write("v12.ds2", v12);
    Write("bad.ds2", std::string("SCEX and more bytes"));

    LogCapture log;
    ASSERT_TRUE(CreatePackage(ToWide((dir / "out.dat").string()).c_str()));
    // The loaded scenes are empty here, yet their files end up in the package, so AddToPackage
    // reads the file itself and does not depend on the loaded image.
    for (const char* file : {"s.ds2", "v12.ds2", "bad.ds2"}) Load(file)->AddToPackage();
    ASSERT_TRUE(ClosePackage());

    std::vector<std::u16string> errors;
    for (auto& [level, text] : log.All())
        if (level == LOG_ERROR) errors.push_back(text);
    // (Nothing is read while a package is built, so the resources load empty and silent.)
    const std::vector<std::u16string> expected = {
        u"Unable to open texture 'gone.tga'",
        u"Scene version does not match, invalid scene file!",
        u"Scene file bad.ds2 would unpack to 1480934227 bytes, more than 1073741824",
        u"Scene signature does not match, invalid scene file!",
    };
    // Four errors from three files: one each from s.ds2 and v12.ds2, and two from bad.ds2. v12.ds2
    // names gone.tga too, so the single message about that texture shows that a refused scene's
    // textures are not tried.
    EXPECT_EQ(errors.size(), expected.size());
    // The sizes are only expected to match, so the loop stops at the shorter list and still
    // reports which messages differ.
    for (size_t i = 0; i < std::min(errors.size(), expected.size()); ++i)
        EXPECT_EQ(errors[i], expected[i]) << i;

    pkgtest::OleListing listing = pkgtest::OlefileList((dir / "out.dat").string());
    ASSERT_TRUE(listing.ok) << listing.error;
    // The files as they are, the effect, and no texture after the missing one.
    EXPECT_EQ(listing.entries.count("s.ds2"), 1u);
    EXPECT_EQ(listing.entries.count("v12.ds2"), 1u);
    EXPECT_EQ(listing.entries["bad.ds2"], "SCEX and more bytes");
    EXPECT_EQ(listing.entries.count("paint.fx"), 1u);
    EXPECT_EQ(listing.entries.count("wall.tga"), 0u);
    EXPECT_EQ(listing.entries.size(), 4u);
}

}  // namespace
