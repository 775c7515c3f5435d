// Materials on the headless device: name tokens, the token tables, constants, techniques,
// textures and render states, checked through the pixels a unit quad leaves.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "GlTestUtil.h"
#include "effectfile/EffectFile.h"
#include "gr/BuiltinShaders.h"
#include "gl/GlMaterial.h"
#include "gr/MaterialToken.h"
#include "runtime/Log.h"
#include "runtime/Text.h"

namespace {

using Shot = GrImagePtr;

// Shared by the whole file: Collect appends to it, Logged searches it, and SetUp empties it before
// a test body runs.
std::vector<std::string> g_log;
// Messages arrive as UTF-16 and are stored as UTF-8, so that tests can compare them with plain
// string literals.
int Collect(unsigned, const char16_t* text) {
    g_log.push_back(ToUtf8(text));
    return 0;
}
// The whole message must match, not a part of it, so a change in the wording of a log line fails
// the tests that name it.
bool Logged(const std::string& text) {
    return std::find(g_log.begin(), g_log.end(), text) != g_log.end();
}

// The quad fills the target (x to the right, y downward); "flip" mirrors x, which turns the
// clockwise quad counter-clockwise.
const char kTestEffect[] =
    "float4 tint = float4(0.2, 0.4, 0.6, 1.0);\n"
    "float QuelmothMaterial < string SortOrder = \"Translucent\"; > = 0;\n"
    "texture2D pict;\n"
    "sampler2D pictSampler = sampler_state { Texture = <pict>; };\n"
    "float4 vs(float4 p : POSITION, uniform float flip) : POSITION {\n"
    "    return float4((p.x * 2 - 1) * flip, 1 - p.y * 2, 0, 1);\n"
    "}\n"
    "float4 ps() : COLOR { return tint; }\n"
    "#define PASS(v, states) { pass { states VertexShader = compile vs_2_0 vs(v); "
    "PixelShader = compile ps_2_0 ps(); } }\n"
    "technique plain PASS(1, )\n"
    "technique mirror PASS(-1, )\n"
    "technique cwcull PASS(1, CullMode = CW;)\n"
    "technique cwkeep PASS(-1, CullMode = CW;)\n"
    "technique none PASS(-1, CullMode = None;)\n"
    "technique add PASS(1, AlphaBlendEnable = true; SrcBlend = One; DestBlend = One;)\n"
    "technique over PASS(1, AlphaBlendEnable = true; SrcBlend = SrcAlpha; "
    "DestBlend = InvSrcAlpha;)\n"
    "technique bloom_high PASS(1, ColorWriteEnable = Red;)\n"
    "technique modulate PASS(1, AlphaBlendEnable = true; SrcBlend = DestColor; "
    "DestBlend = SrcColor;)\n"
    "technique zless PASS(1, ZEnable = true; ZFunc = Less; ZWriteEnable = true;)\n"
    "technique zgreater PASS(1, ZEnable = true; ZFunc = Greater;)\n"
    "technique inst < bool instanced = true; > PASS(1, )\n";

// The shift picks the channel of a 0xAARRGGBB value: 24 alpha, 16 red, 8 green, 0 blue. For
// 0xC0103050 and shift 16 this gives 0x10.
uint32_t Channel(uint32_t argb, int shift) {
    return (argb >> shift) & 0xFF;
}

// Adds log capture to the headless device. A test calls Open itself, with its own target size and
// options, before it uses Make or Draw.
class MaterialTest : public HeadlessTest {
protected:
    // The sink is in place before the test calls Open, so messages logged while the device is
    // created are collected too. Tests that expect an empty log without clearing it first depend
    // on that.
    void SetUp() override {
        g_log.clear();
        LogThrottleReset();
        SetLogSink(3, Collect);
    }
    // The sink goes first, so nothing logged while the device is released reaches g_log. The base
    // TearDown has to be called by hand, because this override replaces it and the device would
    // otherwise never be released.
    void TearDown() override {
        SetLogSink(3, nullptr);
        HeadlessTest::TearDown();
    }
    // The length passed includes the terminating zero. Nothing is checked here, since some tests
    // want a material whose effect failed; callers assert HasEffect themselves. The caller owns
    // the result and must release it before TearDown releases the device.
    Gl::CGlMaterial* Make(const char* source) {
        return static_cast<Gl::CGlMaterial*>(
            device->CreateMaterial(std::strlen(source) + 1, source));
    }
    // The pixel at (x, y) after clearing to bg and drawing the quad with a technique.
    uint32_t Draw(Gr::IMaterial* m, const char* technique, uint32_t bg, uint32_t x, uint32_t y) {
        // The technique stays selected on the material after the call, as do constants set
        // earlier. Colour and depth are cleared for every draw, so results don't depend on the
        // order of the calls.
        m->SetTechnique(Gr::TechniqueToken(technique));
        device->Clear(Gr::CLEAR_COLOR | Gr::CLEAR_DEPTH, bg);
        device->DrawQuad(m, nullptr);
        Shot shot(device->Screenshot());
        // A missing screenshot gives 0, which is fully transparent black. The colours expected by
        // the callers have a non-zero alpha, so the failure shows up as a mismatch.
        return shot ? Pixel(shot.get(), x, y) : 0;
    }
};

// A token is the base plus a base-23 number whose first letter has the lowest weight: "ab" is 0 +
// 1 * 23, and "b1b" is 1 + 1 * 23 because the digit takes up no position.
TEST(MaterialToken, FollowsTheAlphabetWeightsAndSkippedCharacters) {
    const uint32_t base = Gr::kTokenBase;
    struct Case {
        const char* name;
        uint32_t token;
    } cases[] = {
        {"", base},
        {"a", base},
        {"b", base + 1},
        {"ab", base + 23},
        {"y", base + 22},
        {"z", base + 21},                                      // read as x
        {"j", base + 9},                                       // read as k
        {"q", base + 15},                                      // read as v
        {"b1b", base + 1 + 23},                                // a digit keeps the weight
        {"bBb", base + 1 + 23},                                // so does an upper-case letter
        {"aaaaaab", base + 1 * 23 * 23 * 23 * 23 * 23 * 23u},  // the seventh letter
        {"aaaaaaab", base},                                    // the eighth is ignored
    };
    for (const Case& c : cases) EXPECT_EQ(Gr::NameToken(c.name), c.token) << c.name;
    EXPECT_EQ(Gr::NameToken("jade"), Gr::NameToken("kade"));
    // TechniqueToken drops the suffix from the underscore on. NameToken alone would skip just the
    // underscore and go on counting the letters of "high", up to the seventh.
    EXPECT_EQ(Gr::TechniqueToken("bloom_high"), Gr::NameToken("bloom"));
    // Only seven letters count, so longer names with the same first seven letters share a token.
    EXPECT_EQ(Gr::TechniqueToken("abcdefghij"), Gr::NameToken("abcdefg"));
}

// The way back loses information: "a" has the value 0, so a trailing one can't be told from the
// end of the name, and "aba" returns as "ab". Folded letters return as the letter they were read
// as, so "jade" becomes "kade".
TEST(MaterialToken, TurnsBackIntoLettersWithoutTrailingAs) {
    struct Case {
        const char* name;
        const char* text;
    } cases[] = {
        {"nope", "nope"}, {"aba", "ab"}, {"jade", "kade"}, {"a", ""}, {"yyyyyyy", "yyyyyyy"}};
    for (const Case& c : cases) {
        // One more than the letter limit, for the terminating zero; "yyyyyyy" fills the buffer
        // completely.
        char out[Gr::kTokenMaxLetters + 1];
        Gr::TokenText(Gr::NameToken(c.name), out);
        EXPECT_STREQ(out, c.text) << c.name;
    }
}

TEST_F(MaterialTest, TablesAreSortedAndSkipInstancedTechniquesWithoutTheCapability) {
    Open(8, 8, Gr::DEVICE_NO_INSTANCING);
    ASSERT_FALSE(device->GetCaps() & Gr::CAPS_INSTANCING);
    Gl::CGlMaterial* m = Make(kTestEffect);
    ASSERT_TRUE(m->HasEffect());
    // Eleven techniques remain, as "inst" is left out. "bloom_high" is listed as "bloom", the name
    // its technique token stands for.
    std::vector<uint32_t> expected;
    for (const char* n : {"plain", "mirror", "cwcull", "cwkeep", "none", "add", "over", "bloom",
                          "modulate", "zless", "zgreater"})
        expected.push_back(Gr::NameToken(n));
    // The table is ordered by token value, not by the order in the effect source, so the expected
    // list has to be sorted the same way.
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(m->GetTechniqueCount(), expected.size());
    for (uint32_t i = 0; i < expected.size(); ++i) EXPECT_EQ(m->GetTechniqueToken(i), expected[i]);
    ASSERT_EQ(m->GetTextureCount(), 1u);
    EXPECT_EQ(m->GetTextureToken(0), Gr::NameToken("pict"));
    // The bucket comes from the SortOrder annotation on the QuelmothMaterial parameter in the
    // effect source.
    EXPECT_EQ(m->GetSortBucket(), Gl::SORT_TRANSLUCENT);
    // The technique selected at the start is the first one declared in the source, whatever its
    // place in the sorted table.
    EXPECT_EQ(m->GetCurrentTechniqueToken(), Gr::NameToken("plain"));
    m->SetTechnique(Gr::NameToken("inst"));
    // The message spells the name from its token, so the names used here must survive that round
    // trip unchanged, as "nope" and "inst" do. The material name is empty because the effect came
    // from memory.
    EXPECT_TRUE(Logged("No matching technique token found for 'inst' in material ''"));
    m->SetConstant(Gr::NameToken("nope"), nullptr);
    EXPECT_TRUE(Logged("No matching constant token found for 'nope' in material ''"));
    m->SetTexture(Gr::NameToken("nope"), nullptr);
    EXPECT_TRUE(Logged("No matching texture token found for 'nope' in material ''"));
    m->Release();
}

TEST_F(MaterialTest, InstancedTechniquesAreKeptWithTheCapability) {
    Open(8, 8);
    ASSERT_TRUE(device->GetCaps() & Gr::CAPS_INSTANCING);
    Gl::CGlMaterial* m = Make(kTestEffect);
    ASSERT_TRUE(m->HasEffect());
    // The eleven techniques of the previous test plus "inst".
    EXPECT_EQ(m->GetTechniqueCount(), 12u);
    EXPECT_FALSE(m->IsCurrentTechniqueInstanced());
    m->SetTechnique(Gr::NameToken("inst"));
    EXPECT_EQ(m->GetCurrentTechniqueToken(), Gr::NameToken("inst"));
    EXPECT_TRUE(m->IsCurrentTechniqueInstanced());
    // Nothing has cleared the log since SetUp, so this covers opening the device, creating the
    // material and finding the technique.
    EXPECT_TRUE(g_log.empty());
    m->Release();
}

TEST_F(MaterialTest, CullModeDecidesWhichWindingIsDrawn) {
    // With odd sizes, pixel (4, 3) is the exact middle of the target.
    Open(9, 7);
    Gl::CGlMaterial* m = Make(kTestEffect);
    const uint32_t bg = 0xFF000000;
    // The effect's default tint in 8 bits: 0.2 * 255 = 51, 0.4 * 255 = 102, 0.6 * 255 = 153.
    const uint32_t tint = 0xFF000000u | 51u << 16 | 102u << 8 | 153u;
    struct Case {
        const char* technique;
        bool drawn;
    } cases[] = {
        {"plain", true}, {"mirror", false}, {"cwcull", false}, {"cwkeep", true}, {"none", true}};
    // "plain" and "mirror" set no CullMode and so show the default: the clockwise quad is kept and
    // the counter-clockwise one is culled. CW reverses both results, and None keeps even the
    // mirrored quad.
    for (const Case& c : cases)
        EXPECT_EQ(Draw(m, c.technique, bg, 4, 3), c.drawn ? tint : bg) << c.technique;
    m->Release();
}

TEST_F(MaterialTest, ConstantsSetByTokenAndBlendModesGiveTheArithmeticResult) {
    Open(9, 7);
    Gl::CGlMaterial* m = Make(kTestEffect);
    // Alpha 192, red 16, green 48, blue 80. These are the destination values in the sums below.
    const uint32_t bg = 0xC0103050;
    const float src[4] = {0.2f, 0.4f, 0.6f, 0.6f};  // multiples of 1/255: 51, 102, 153, 153
    // Set once and used by all five draws: a constant belongs to the material and survives a
    // change of technique.
    m->SetConstant(Gr::NameToken("tint"), src);
    // Red, green, blue, alpha, to match the order of the components in src.
    const int shifts[4] = {16, 8, 0, 24};
    uint32_t plain = Draw(m, "plain", bg, 4, 3);
    uint32_t add = Draw(m, "add", bg, 4, 3);
    uint32_t over = Draw(m, "over", bg, 4, 3);
    uint32_t red = Draw(m, "bloom_high", bg, 4, 3);
    // For green this gives 2 * 102 * 48 / 255 = 38.4, and for alpha 2 * 153 * 192 / 255 = 230.4.
    uint32_t modulate = Draw(m, "modulate", bg, 4, 3);
    for (int i = 0; i < 4; ++i) {
        double s = src[i] * 255.0, d = Channel(bg, shifts[i]);
        EXPECT_EQ(Channel(plain, shifts[i]), uint32_t(s + 0.5)) << i;
        // Alpha is blended like the colours: 153 + 192 = 345 is clamped to 255, while red stays
        // below the limit at 51 + 16 = 67.
        EXPECT_EQ(Channel(add, shifts[i]), uint32_t(std::min(255.0, s + d) + 0.5)) << i;
        // For red, 51 * 0.6 + 16 * 0.4 = 37. Most results are fractions, such as 168.6 for alpha,
        // so a difference of one step is allowed.
        EXPECT_NEAR(double(Channel(over, shifts[i])), s * src[3] + d * (1.0 - src[3]), 1.0) << i;
        // Only red is written.
        EXPECT_EQ(Channel(red, shifts[i]), i == 0 ? uint32_t(s + 0.5) : uint32_t(d)) << i;
        // DestColor x source + SrcColor x destination: twice the product, clamped.
        EXPECT_NEAR(double(Channel(modulate, shifts[i])), std::min(255.0, 2.0 * s * d / 255.0), 1.0)
            << i;
    }
    m->Release();
}

TEST_F(MaterialTest, DepthTestAgainstTheClearedDepth) {
    Open(9, 7);
    Gl::CGlMaterial* m = Make(kTestEffect);
    const uint32_t bg = 0xFF102030;
    const uint32_t tint = 0xFF000000u | 51u << 16 | 102u << 8 | 153u;
    // The quad lies at depth 0; the cleared depth is 1.
    EXPECT_EQ(Draw(m, "zless", bg, 4, 3), tint);
    // Zero is not greater than the cleared depth of 1, so the quad is rejected and the background
    // stays.
    EXPECT_EQ(Draw(m, "zgreater", bg, 4, 3), bg);
    // A second quad at the same depth fails "less" once the first has written its depth.
    m->SetTechnique(Gr::TechniqueToken("zless"));
    // Draw can't be used here, because it clears the depth before its quad and the second quad
    // would then pass.
    device->Clear(Gr::CLEAR_COLOR | Gr::CLEAR_DEPTH, bg);
    device->DrawQuad(m, nullptr);
    // White differs from the first quad's tint, so the pixel tells which of the two quads was
    // kept.
    const float other[4] = {1, 1, 1, 1};
    m->SetConstant(Gr::NameToken("tint"), other);
    device->DrawQuad(m, nullptr);
    Shot shot(device->Screenshot());
    ASSERT_TRUE(shot);
    EXPECT_EQ(Pixel(shot.get(), 4, 3), tint);
    m->Release();
}

TEST_F(MaterialTest, TheSameTextureSetTwiceIsHeldOnce) {
    Open(8, 8);
    Gl::CGlMaterial* m = Make(kTestEffect);
    Gr::ITexture* t = device->CreateTexture(GR_ARGB8888, {4, 4}, Gr::TEXTURE_NONE);
    uint32_t token = Gr::NameToken("pict");
    m->SetTexture(token, t);
    m->SetTexture(token, t);
    // One reference is the test's own and one is the material's; setting the same texture again
    // must not add a third.
    EXPECT_EQ(t->GetRefCount(), 2u);
    EXPECT_EQ(m->GetTexture(token), t);
    m->SetTexture(token, nullptr);
    EXPECT_EQ(t->GetRefCount(), 1u);
    m->SetTexture(token, t);
    // The texture is still set at this point, so the count of 1 afterwards shows that a dying
    // material gives up its reference.
    m->Release();
    EXPECT_EQ(t->GetRefCount(), 1u);
    t->Release();
}

TEST_F(MaterialTest, AMaterialWithoutAnEffectIsLoggedAndDoesNothing) {
    Open(8, 8);
    const char bad[] = "float4 x = ;";
    Gl::CGlMaterial* m = static_cast<Gl::CGlMaterial*>(device->CreateMaterial(sizeof bad, bad));
    // A failed effect still yields a material object, which has to be released like any other.
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(Logged("Error creating material"));
    Gl::CGlMaterial* f = static_cast<Gl::CGlMaterial*>(device->LoadMaterial(u"/nonexistent/x.fx"));
    EXPECT_TRUE(Logged("Error loading material /nonexistent/x.fx"));
    for (Gl::CGlMaterial* x : {m, f}) {
        EXPECT_FALSE(x->HasEffect());
        EXPECT_EQ(x->GetTechniqueCount(), 0u);
        EXPECT_EQ(x->GetTextureCount(), 0u);
        // Removes the creation errors, so the check below sees just the two setters. Without an
        // effect they stay silent, where a material with an effect would report an unknown token.
        g_log.clear();
        x->SetTechnique(Gr::NameToken("plain"));
        x->SetConstant(Gr::NameToken("tint"), nullptr);
        EXPECT_TRUE(g_log.empty());
        // The draw leaves the cleared colour untouched.
        EXPECT_EQ(Draw(x, "plain", 0xFF102030, 4, 4), 0xFF102030u);
    }
    // The path is kept as the name even though loading failed.
    EXPECT_EQ(f->GetName(), std::u16string(u"/nonexistent/x.fx"));
    m->Release();
    f->Release();
}

// The textured built-in effect with a projection that maps the unit square onto the target
// shifted by half a pixel left and up, the usual Direct3D 9 way to put texel centres on pixel
// centres: every pixel then shows its own texel, with nearest and with linear filtering.
class TexelTest : public MaterialTest {
protected:
    // Width and height differ, so swapped axes or a wrong row pitch would show up in the picture.
    static constexpr uint32_t W = 7, H = 5;
    // Red depends on x, green on y and blue on both, so each texel has its own colour. The last
    // one, (6, 4), has red 170, green 140 and blue 200.
    static uint32_t Texel(uint32_t x, uint32_t y) {
        // Neighbours, across the wrap too, differ by less than 128, so the 1/256-pixel error of
        // the half-pixel offset rounds away under linear filtering.
        return 0xFF000000u | (80 + 15 * x) << 16 | (40 + 25 * y) << 8 | (100 + 10 * (x + y));
    }
    // Expects a material with a "base" texture and a "WorldViewProjection" constant. The fatal
    // checks leave just this helper, so the caller still goes on to release its material.
    void DrawTexels(Gr::IMaterial* m, const char* label) {
        Gr::ITexture* t = device->CreateTexture(GR_ARGB8888, {W, H}, Gr::TEXTURE_NONE);
        auto* p = static_cast<uint32_t*>(t->Lock());
        ASSERT_NE(p, nullptr);
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x) p[y * W + x] = Texel(x, y);
        t->Unlock();
        m->SetTexture(Gr::NameToken("base"), t);
        // The material holds its own reference from SetTexture on, so the texture lives through
        // the draw.
        t->Release();
        // Row vectors, with the translation in the last row: x' = 2x - 1 - 1/W and y' = -2y + 1 +
        // 1/H. A pixel is 2/W wide here, so 1/W is half a pixel. With W = 7, Direct3D 9 puts the
        // centre of pixel 3 at x' = -1 + 6/7, which comes from x = 0.5 = 3.5/7, the centre of
        // texel 3.
        const float wvp[16] = {2, 0, 0, 0, 0, -2, 0, 0, 0, 0, 1, 0, -1 - 1.0f / W, 1 + 1.0f / H,
                               0, 1};
        m->SetConstantArray(Gr::NameToken("WorldViewProjection"), 4, wvp);
        device->Clear(Gr::CLEAR_COLOR | Gr::CLEAR_DEPTH, 0xFF000000);
        // The statistics are global running counters, so the test compares differences rather than
        // totals.
        uint32_t before = Gr::g_frameStats.drawCalls, tris = Gr::g_frameStats.triangles;
        device->DrawQuad(m, nullptr);
        EXPECT_EQ(Gr::g_frameStats.drawCalls - before, 1u);
        EXPECT_EQ(Gr::g_frameStats.triangles - tris, 2u);
        Shot shot(device->Screenshot());
        ASSERT_TRUE(shot);
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x)
                EXPECT_EQ(Pixel(shot.get(), x, y), Texel(x, y)) << label << " " << x << "," << y;
    }
};

TEST_F(TexelTest, TexelCentresLandOnPixelCentresWithLinearAndNearestFiltering) {
    Open(W, H);
    Gl::CGlMaterial* linear = Make(Gr::kTexturedEffect);
    ASSERT_TRUE(linear->HasEffect());
    EXPECT_EQ(linear->GetSortBucket(), Gl::SORT_OPAQUE);
    EXPECT_EQ(linear->GetCurrentTechniqueToken(), Gr::NameToken("regular"));
    DrawTexels(linear, "linear");
    linear->Release();
    std::string nearest = Gr::kTexturedEffect;
    for (const char* f : {"MagFilter=Linear", "MinFilter=Linear", "MipFilter=Linear"}) {
        size_t at = nearest.find(f);
        ASSERT_NE(at, std::string::npos);
        // Replaces the last six characters of the match, "Linear", and leaves the name and equals
        // sign. The search starts afresh for each filter, so the shorter word doesn't upset later
        // positions. The assertion above catches a change in how the built-in source spells its
        // filters.
        nearest.replace(at + std::strlen(f) - 6, 6, "Point");
    }
    Gl::CGlMaterial* point = Make(nearest.c_str());
    ASSERT_TRUE(point->HasEffect());
    DrawTexels(point, "nearest");
    point->Release();
}

// Sends the same effect through parsing, saving and loading, then holds it to the same pixels as
// the source form.
TEST_F(TexelTest, TheCompiledFormDrawsWhatTheSourceDraws) {
    Open(W, H);
    auto effect =
        CreateEffectFromMemory(Gr::kTexturedEffect, std::strlen(Gr::kTexturedEffect) + 1);
    ASSERT_TRUE(effect);
    std::vector<uint8_t> compiled = SaveCompiledEffect(*effect);
    // CreateMaterial takes source text and compiled bytes alike. The compiled form is passed with
    // its exact size, without the extra terminating zero that source text gets.
    Gr::IMaterial* m = device->CreateMaterial(compiled.size(), compiled.data());
    ASSERT_TRUE(static_cast<Gl::CGlMaterial*>(m)->HasEffect());
    DrawTexels(m, "compiled");
    m->Release();
}

TEST_F(MaterialTest, TheVertexColourEffectCarriesItsStates) {
    Open(8, 8);
    Gl::CGlMaterial* m = Make(Gr::kVertexColorEffect);
    ASSERT_TRUE(m->HasEffect());
    ASSERT_EQ(m->GetTechniqueCount(), 1u);
    EXPECT_EQ(m->GetTechniqueToken(0), Gr::NameToken("regular"));
    const FxEffect* e = m->GetEffect();
    // The states are read from the loaded effect rather than from pixels, and they hold OpenGL
    // values: the blend factors and fill mode are compared with GL constants.
    const FxRenderStates& r = e->techniques[0].passes[0].states;
    EXPECT_FALSE(r.cullEnable);
    EXPECT_TRUE(r.blendEnable);
    EXPECT_EQ(r.blendSrc, uint32_t(GL_SRC_ALPHA));
    EXPECT_EQ(r.blendDst, uint32_t(GL_ONE_MINUS_SRC_ALPHA));
    EXPECT_EQ(r.fillMode, uint32_t(GL_LINE));
    EXPECT_FALSE(r.depthWrite);
    EXPECT_TRUE(r.depthTest);
    int modelclr = e->FindParameter("modelclr");
    // FindParameter returns an index, so the sign is checked before it is used to reach into the
    // parameter list.
    ASSERT_GE(modelclr, 0);
    EXPECT_EQ(e->parameters[size_t(modelclr)].initial, (std::vector<float>{1, 1, 1, 1}));
    g_log.clear();
    const float white[4] = {1, 1, 1, 1};
    m->SetConstant(Gr::NameToken("modelclr"), white);
    // A token that matched no constant would have been logged, so an empty log shows that
    // "modelclr" was found.
    EXPECT_TRUE(g_log.empty());
    m->Release();
}

}  // namespace
