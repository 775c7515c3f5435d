// Scene file images: the checks that keep every view inside the image, the lookups, vertex
// formats and unpacking.
#include "scene/SceneFile.h"

#include <gtest/gtest.h>

#include <functional>

#include "SceneBuilder.h"
#include "TestUtil.h"
#include "compress/Compress.h"

using namespace NScene;

namespace {

// The header has a rel to the mesh table but no mesh count (SceneBuilder::Finish writes none), so
// the count the check reports is passed on to the SceneImage. The image points into the caller's
// bytes: keep the vector alive and do not resize it while the image or its views are in use. A
// failed check is only an EXPECT, so the test goes on after it.
SceneImage Checked(const std::vector<uint8_t>& bytes) {
    uint32_t meshes = 0;
    std::string problem;
    EXPECT_TRUE(CheckSceneImage(bytes.data(), bytes.size(), &meshes, &problem)) << problem;
    return SceneImage(bytes.data(), meshes);
}

TEST(SceneFile, VertexFormatsGiveTheirElementsAndStride) {
    struct Case {
        uint32_t flags;
        uint32_t stride;
        std::vector<std::pair<uint32_t, uint32_t>> elements;  // (type, usage)
    };
    const std::pair<uint32_t, uint32_t> pos{Gr::VERTEX_FLOAT3, Gr::USAGE_POSITION},
        nrm{Gr::VERTEX_FLOAT3, Gr::USAGE_NORMAL}, tex{Gr::VERTEX_FLOAT2, Gr::USAGE_TEXCOORD};
    // Strides are sums of 12 bytes for each FLOAT3, 8 for each FLOAT2 and 4 for a colour: 0x0301
    // gives 12 + 2 * 8 = 28, and 0x013D gives 12 + 12 + 4 + 12 + 12 + 8 = 60. In these cases the
    // number of texture coordinate sets is the place of the highest bit set in the second byte,
    // not its value: 0x02 and 0x03 both give 2, 0x80 gives 8.
    const Case cases[] = {
        {0x0301, 28, {pos, tex, tex}},
        {0x0202, 16, {tex, tex}},  // flag 2 adds nothing
        {0x8005, 88, {pos, nrm, tex, tex, tex, tex, tex, tex, tex, tex}},
        {0x0000, 0, {}},
        {0x013D,
         60,
         {pos,
          nrm,
          {Gr::VERTEX_COLOR, Gr::USAGE_COLOR},
          {Gr::VERTEX_FLOAT3, Gr::USAGE_TANGENT},
          {Gr::VERTEX_FLOAT3, Gr::USAGE_BINORMAL},
          tex}},
    };
    for (const Case& c : cases) {
        // Room for the elements plus the end marker; the largest case here needs 10 + 1.
        Gr::VertexElement out[16];
        uint32_t stride = 0;
        uint32_t n = SceneVertexElements(c.flags, out, &stride);
        EXPECT_EQ(stride, c.stride) << std::hex << c.flags;
        // An ASSERT, because the loop below indexes the expected elements with n.
        ASSERT_EQ(n, c.elements.size()) << std::hex << c.flags;
        for (uint32_t i = 0; i < n; ++i)
            EXPECT_EQ(std::make_pair(out[i].type, out[i].usage), c.elements[i]) << i;
        // The end marker follows the last element and is not part of n, so flags of 0 still write
        // out[0].
        EXPECT_EQ(out[n].type, uint32_t(Gr::VERTEX_END));
    }
}

TEST(SceneFile, NamesFoldOnlyAsciiLetters) {
    EXPECT_TRUE(SceneNameEquals("Camera01", "CAMERA01"));
    EXPECT_TRUE(SceneNameEquals("", ""));
    EXPECT_FALSE(SceneNameEquals("Box", "Box "));
    EXPECT_FALSE(SceneNameEquals("\xC3\x84", "\xC3\xA4"));  // Ä and ä stay apart
    // '[' (0x5B) and '{' (0x7B) differ by 0x20 just as 'A' and 'a' do, so a fold that sets that
    // bit without testing for a letter would wrongly match them.
    EXPECT_FALSE(SceneNameEquals("a[", "A{"));
}

TEST(SceneFile, RecordsReadAsWritten) {
    RichScene s;
    SceneImage image = Checked(s.b.bytes);
    ASSERT_TRUE(image.Root());
    EXPECT_STREQ(image.Root().Name(), "Scene Root");
    EXPECT_EQ(image.Root().ChildCount(), 4u);
    EXPECT_EQ(image.MeshCount(), 2u);
    // An index equal to the count gives a null view instead of reading past the table.
    EXPECT_EQ(image.Mesh(2).at, nullptr);

    SceneNode camera = image.FindNode("CAMERA01");
    ASSERT_TRUE(camera);
    EXPECT_STREQ(camera.Name(), "Camera01");
    EXPECT_EQ(camera.Type(), NODE_CAMERA);
    EXPECT_STREQ(NodeTypeName(camera.Type()), "Camera");
    EXPECT_EQ(camera.Near(), 1.0f);
    EXPECT_EQ(camera.Far(), 500.0f);
    ASSERT_EQ(camera.FieldOfView().KeyCount(), 2u);
    float v[3];
    camera.FieldOfView().Value(1, 1, v);
    EXPECT_EQ(v[0], 1.0f);
    // Key 2 of a curve three floats wide starts at float 2 * 3 = 6 of the values, which is (20, 0,
    // 0).
    camera.Position().Value(2, 3, v);
    EXPECT_EQ(v[0], 20.0f);
    EXPECT_EQ(camera.Position().Time(1), 1.0f);
    EXPECT_FALSE(camera.Rotation());
    // The rotation rel is 0, so the curve is a null view; it can still be asked for its key count.
    EXPECT_EQ(camera.Rotation().KeyCount(), 0u);

    SceneNode paths = image.FindNode("paths");
    ASSERT_TRUE(paths);
    EXPECT_STREQ(NodeTypeName(paths.Type()), "Splines");
    ASSERT_EQ(paths.SplineCount(), 2u);
    EXPECT_TRUE(paths.Spline(0).Closed());
    EXPECT_FALSE(paths.Spline(1).Closed());
    EXPECT_EQ(paths.Spline(1).KnotCount(), 2u);
    paths.Spline(1).Knot(1, v);
    EXPECT_EQ(v[2], 5.0f);

    SceneNode box = image.FindNode("Box");
    ASSERT_TRUE(box);
    EXPECT_EQ(box.Sh().Order(), 2u);
    EXPECT_EQ(box.Sh().FloatCount(), 12u);
    EXPECT_EQ(box.Sh().Float(11), 0.25f);

    EXPECT_STREQ(image.Texture(1).File(), "sky.dds");
    EXPECT_TRUE(image.Texture(1).IsCube());
    EXPECT_FALSE(image.Texture(0).IsCube());
    EXPECT_FALSE(image.Texture(2));
    EXPECT_STREQ(image.Material(1).EffectFile(), "sky.fx");
    // This is the material's first entry, not the lowest: "Sky" lists textures 1, 0.
    EXPECT_EQ(image.Material(1).TextureIndex(0), 1u);
    EXPECT_EQ(image.Mesh(1).VertexCount(), 3u);
    EXPECT_FALSE(image.Mesh(1).Index32());
    EXPECT_STREQ(NodeTypeName(15), "Sprite model");
    EXPECT_STREQ(NodeTypeName(16), "");
}

TEST(SceneFile, LookupsFollowTheirOrder) {
    RichScene s;
    SceneImage image = Checked(s.b.bytes);
    const uint8_t* base = s.b.bytes.data();
    // Depth first: "Box" under Group is found before the later sibling "box".
    EXPECT_EQ(image.FindNode("BOX").at, base + s.box);
    EXPECT_EQ(image.FindNode("group").at, base + s.group);
    // Only the root carries this name, and the root is never compared.
    EXPECT_FALSE(image.FindNode("Scene Root"));
    // A prefix of "Camera01" is not a match.
    EXPECT_FALSE(image.FindNode("Camera"));
    EXPECT_EQ(image.FindMaterial("sky").at, base + s.skyMaterial);
    EXPECT_FALSE(image.FindMaterial("Wood"));
    // The material of the first mesh the model lists.
    EXPECT_EQ(image.ModelMaterial(image.FindNode("Box")).at, base + s.stone);
    // The node is made from its offset because a lookup of "box" stops at "Box". It lists meshes
    // 1, 0, so mesh 1 decides and gives material 1.
    EXPECT_EQ(image.ModelMaterial(SceneNode{{base + s.box2}}).at, base + s.skyMaterial);
    EXPECT_FALSE(image.ModelMaterial(image.FindNode("Paths")));

    // The empty scene that a resource keeps when its file fails.
    std::vector<uint8_t> zeros(kSceneHeaderSize, 0);
    // A header of zeros passes the check, so the check alone does not prove that the signature is
    // there.
    SceneImage empty = Checked(zeros);
    EXPECT_FALSE(empty.Root());
    EXPECT_FALSE(empty.FindNode("Box"));
    EXPECT_FALSE(empty.FindMaterial(""));
    EXPECT_EQ(empty.TextureCount(), 0u);
}

TEST(SceneFile, DamagedImagesAreRefused) {
    struct Case {
        const char* what;
        std::function<void(RichScene&)> damage;
        const char* problem;  // a part of the message
    };
    // Several values aim at size arithmetic: 0x40000000 table entries of 4 bytes wrap to 0 in 32
    // bits, and mesh index 0xFFFFFFFF plus one does too. The 1000 vertices need 1000 * 20 = 20000
    // bytes, far more than the image holds.
    const Case cases[] = {
        {"cut header", [](RichScene& s) { s.b.bytes.resize(42); }, "header"},
        {"texture count", [](RichScene& s) { s.b.U32(23, 0x40000000); }, "texture table"},
        {"unended name",
         [](RichScene& s) {
             // The new byte must be the last one of the image, so that no later zero ends the
             // string.
             size_t at = s.b.Alloc(1);
             s.b.U8(at, 'x');
             s.b.Rel(s.wall, at);
         },
         "no end"},
        {"texture index", [](RichScene& s) { s.b.U32(s.b.Target(s.stone + 12), 2); },
         "texture 2 of 2"},
        {"child outside", [](RichScene& s) { s.b.U32(s.b.Target(s.root + 25) + 12, 0x7000000); },
         "child node"},
        {"cycle", [](RichScene& s) { s.b.Children(s.box, {s.root}); }, "twice"},
        {"shared child", [](RichScene& s) { s.b.Children(s.group, {s.box, s.box}); }, "twice"},
        {"index beyond vertices", [](RichScene& s) { s.b.U16(s.b.Target(s.mesh1 + 12) + 4, 3); },
         "index 3 with 3"},
        {"mesh material", [](RichScene& s) { s.b.U32(s.mesh1 + 24, 2); }, "material 2"},
        {"mesh table", [](RichScene& s) { s.b.Model(s.box2, {0x10000000}); }, "mesh table"},
        {"last mesh index", [](RichScene& s) { s.b.Model(s.box2, {0xFFFFFFFF}); }, "mesh table"},
        {"vertex data", [](RichScene& s) { s.b.U32(s.mesh0 + 16, 1000); }, "vertex data"},
        {"curve keys", [](RichScene& s) { s.b.U32(s.positionCurve, 1000000); }, "position curve"},
        {"spline knots", [](RichScene& s) { s.b.U16(s.spline0 + 2, 0xFFFF); }, "spline knots"},
        {"sh floats", [](RichScene& s) { s.b.U32(s.sh + 4, 0x1000000); }, "spherical"},
        {"negative rel", [](RichScene& s) { s.b.U32(39, 0x80000000); }, "root node"},
        {"node cut short",
         [](RichScene& s) {
             // Zeroed bytes read as type 0, a camera. Children then appends two rels, so 29 + 8 =
             // 37 bytes follow the node's start, still short of 41; a third child would make it
             // fit.
             size_t node = s.b.Alloc(29);  // a camera needs 41 bytes
             s.b.Children(s.group, {s.box, node});
         },
         "cut short"},
    };
    for (const Case& c : cases) {
        RichScene s;
        c.damage(s);
        std::string problem;
        uint32_t meshes = 0;
        EXPECT_FALSE(CheckSceneImage(s.b.bytes.data(), s.b.bytes.size(), &meshes, &problem))
            << c.what;
        // Matching the message shows that the intended check refused the image, not an earlier
        // one.
        EXPECT_NE(problem.find(c.problem), std::string::npos) << c.what << ": " << problem;
    }
}

TEST(SceneFile, TreesDeeperThanTheLimitAreRefused) {
    for (uint32_t depth : {1000u, 1025u}) {
        SceneBuilder b;
        size_t child = b.Node(7, "leaf");
        // The leaf counts as depth 1 and the loop adds depth - 1 parents. Building goes upwards
        // because a parent's rel needs its child's offset.
        for (uint32_t i = 1; i < depth; ++i) {
            size_t parent = b.Node(7, "n");
            b.Children(parent, {child});
            child = parent;
        }
        b.Finish({}, {}, {}, child);
        std::string problem;
        // The mesh count may be null when the caller has no use for it.
        EXPECT_EQ(CheckSceneImage(b.bytes.data(), b.bytes.size(), nullptr, &problem),
                  depth <= 1024)
            << depth << ": " << problem;
        if (depth <= 1024) {
            // Only the deepest node has this name, so the lookup has to go down all 1000 levels.
            EXPECT_TRUE(SceneImage(b.bytes.data(), 0).FindNode("LEAF"));
        }
    }
}

TEST(SceneFile, UnpackTakesBothFormsAndNamesWhatIsWrong) {
    RichScene s;
    std::vector<uint8_t> packed, image;
    ASSERT_TRUE(CmpCompressSceneForm(s.b.bytes.data(), s.b.bytes.size(), packed));
    // If both forms were equal, the two successful unpacks would test the same path.
    ASSERT_NE(packed, s.b.bytes);
    uint32_t meshes = 0;
    EXPECT_EQ(UnpackSceneFile(u"s.ds2", packed, image, &meshes), SceneUnpack::kOk);
    EXPECT_EQ(image, s.b.bytes);
    EXPECT_EQ(meshes, 2u);
    EXPECT_EQ(UnpackSceneFile(u"s.ds2", s.b.bytes, image, &meshes), SceneUnpack::kOk);

    LogCapture log;
    // A stream that does not decode: the file's own bytes fail the signature.
    std::vector<uint8_t> corrupt = packed;
    // The first four bytes, the size word, stay as they were, so only the stream behind them is
    // spoiled.
    for (size_t i = 4; i < corrupt.size(); ++i) corrupt[i] = uint8_t(0xFF - i);
    EXPECT_EQ(UnpackSceneFile(u"s.ds2", corrupt, image, &meshes), SceneUnpack::kBadSignature);
    EXPECT_EQ(image, corrupt);
    // A size word beyond what any scene needs is not allocated.
    std::vector<uint8_t> huge = {0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3};
    EXPECT_EQ(UnpackSceneFile(u"s.ds2", huge, image, &meshes), SceneUnpack::kBadSignature);
    EXPECT_EQ(UnpackSceneFile(u"s.ds2", {}, image, &meshes), SceneUnpack::kBadSignature);

    // The builder writes version 11; its neighbours on both sides are refused, so newer files are
    // not accepted either.
    for (uint32_t version : {10u, 12u}) {
        std::vector<uint8_t> other = s.b.bytes;
        std::memcpy(&other[4], &version, 4);
        EXPECT_EQ(UnpackSceneFile(u"s.ds2", other, image, &meshes), SceneUnpack::kBadVersion);
    }
    // Forty bytes keep the signature and version in the first eight but not the whole 43-byte
    // header, so the result is damage and not a bad signature.
    std::vector<uint8_t> cut(s.b.bytes.begin(), s.b.bytes.begin() + 40);
    EXPECT_EQ(UnpackSceneFile(u"cut.ds2", cut, image, &meshes), SceneUnpack::kDamaged);
    EXPECT_EQ(log.Last(), u"Scene file cut.ds2 is damaged: the header is cut short");
}

}  // namespace
