// Effect constructs of real Direct3D 9 files on the headless device, each checked through the
// pixels a unit quad leaves against values worked out here: position semantics, point size,
// fog, sRGB sampling and writing, states taken from parameters, constant registers.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "GlTestUtil.h"
#include "gl/GlMaterial.h"
#include "gr/MaterialToken.h"

namespace {

using Shot = GrImagePtr;

uint32_t Channel(uint32_t argb, int shift) {
    return (argb >> shift) & 0xFF;
}

// 8-bit channels within one step of rgb, each given in 0..255.
void ExpectNear(uint32_t argb, double r, double g, double b, const std::string& what) {
    const double want[3] = {r, g, b};
    for (int i = 0; i < 3; ++i)
        EXPECT_LE(std::abs(double(Channel(argb, 16 - 8 * i)) - want[i]), 1.0)
            << what << ": channel " << i << " of " << std::hex << argb << " is not near "
            << std::dec << want[i];
}

double SrgbEncode(double c) {
    return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}
double SrgbDecode(double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The colour every pixel shader below writes: 51, 102, 153.
const char kTint[] = "float4 ps() : COLOR { return float4(0.2, 0.4, 0.6, 1); }\n";
constexpr uint32_t kTintArgb = 0xFF336699;

class MaterialStates : public HeadlessTest {
protected:
    Gl::CGlMaterial* Make(const std::string& source) {
        auto* m = static_cast<Gl::CGlMaterial*>(
            device->CreateMaterial(source.size() + 1, source.c_str()));
        EXPECT_TRUE(m && m->HasEffect()) << source;
        return m;
    }
    Shot DrawShot(Gr::IMaterial* m, uint32_t bg) {
        device->Clear(Gr::CLEAR_COLOR | Gr::CLEAR_DEPTH, bg);
        device->DrawQuad(m, nullptr);
        return Shot(device->Screenshot());
    }
    uint32_t Draw(Gr::IMaterial* m, uint32_t bg, uint32_t x, uint32_t y) {
        Shot shot = DrawShot(m, bg);
        return shot ? Pixel(shot.get(), x, y) : 0;
    }
    void Set(Gr::IMaterial* m, const char* name, float x, float y = 0, float z = 0, float w = 0) {
        const float v[4] = {x, y, z, w};
        m->SetConstant(Gr::NameToken(name), v);
    }
};

// The quad's left half: whatever the vertex shader names the position with, it is the one
// the quad is drawn at.
TEST_F(MaterialStates, PositionOutputsByEverySemanticPlaceTheQuad) {
    Open(16, 8);
    const char* const kShaders[] = {
        "void vs(inout float4 p : POSITION) { p = float4(p.x - 1, 1 - p.y * 2, 0, 1); }\n",
        "void vs(inout float4 p : POSITION0, inout float2 uv : TEXCOORD0) {\n"
        "    p = float4(p.x - 1, 1 - p.y * 2, 0, 1); }\n",
        "struct O { float4 p : SV_Position0; };\n"
        "O vs(float4 p : POSITION) { O o; o.p = float4(p.x - 1, 1 - p.y * 2, 0, 1); return o; }\n",
        "float4 vs(float4 p : POSITION0) : POSITION0 { return float4(p.x - 1, 1 - p.y * 2, 0, 1); "
        "}\n",
        "float4 vs(float4 p : POSITION) : SV_POSITION0 { return float4(p.x - 1, 1 - p.y * 2, 0, "
        "1); }\n",
    };
    const uint32_t bg = 0xFF000000;
    for (const char* vs : kShaders) {
        std::string fx = std::string(vs) + kTint +
                         "technique t { pass { VertexShader = compile vs_2_0 vs(); "
                         "PixelShader = compile ps_2_0 ps(); } }\n";
        Gl::CGlMaterial* m = Make(fx);
        if (!m) continue;
        Shot shot = DrawShot(m, bg);
        ASSERT_TRUE(shot);
        EXPECT_EQ(Pixel(shot.get(), 2, 4), kTintArgb) << vs;
        EXPECT_EQ(Pixel(shot.get(), 13, 4), bg) << vs;
        m->Release();
    }
}

// Drawn as points (FillMode POINT), each corner of the quad is a square of PSIZE pixels; the
// corner at pixel (4, 4) of a 16 x 16 target reaches (2, 2) only when the size is over 4.
TEST_F(MaterialStates, PointSizeOutputSizesThePoints) {
    Open(16, 16);
    Gl::CGlMaterial* m =
        Make(std::string("float size = 1;\n"
                         "struct O { float4 p : POSITION; float s : PSIZE; };\n"
                         "O vs(float4 p : POSITION) {\n"
                         "    O o; o.p = float4(p.x - 0.5, 0.5 - p.y, 0, 1); o.s = size; "
                         "return o; }\n") +
             kTint +
             "technique t { pass { FillMode = POINT; CullMode = NONE;\n"
             "VertexShader = compile vs_2_0 vs(); PixelShader = compile ps_2_0 "
             "ps(); } }\n");
    ASSERT_NE(m, nullptr);
    struct Case {
        float size;
        bool reaches;
    } cases[] = {{1, false}, {9, true}, {3, false}};
    for (const Case& c : cases) {
        Set(m, "size", c.size);
        EXPECT_EQ(Draw(m, 0xFF000000, 2, 2), c.reaches ? kTintArgb : 0xFF000000u) << c.size;
    }
    m->Release();
}

// Direct3D 9 fog after a ps_2_0 shader: the colour is f * colour + (1 - f) * FogColor, with f
// the vertex shader's FOG output, or from the depth in the table modes. ps_3_0 shaders fog by
// themselves, so nothing is blended after them.
TEST_F(MaterialStates, FogBlendsTheFogColourByTheFactor) {
    Open(8, 8);
    const std::string common =
        "float fog = 1;\n"
        "float depth = 0;\n"
        "struct O { float4 p : POSITION; float f : FOG; };\n"
        "O vs(float4 p : POSITION) {\n"
        "    O o; o.p = float4(p.x * 2 - 1, 1 - p.y * 2, depth, 1); o.f = fog; return o; }\n" +
        std::string(kTint) +
        "#define FOGGED(v, p, states) { pass { FogEnable = TRUE; FogColor = 0xFF00FF00; states "
        "VertexShader = compile v vs(); PixelShader = compile p ps(); } }\n";
    Gl::CGlMaterial* m =
        Make(common +
             "technique vertexfog FOGGED(vs_2_0, ps_2_0, FogVertexMode = LINEAR; RangeFogEnable = "
             "TRUE;)\n"
             "technique off FOGGED(vs_2_0, ps_2_0, FogEnable = FALSE;)\n"
             "technique late FOGGED(vs_3_0, ps_3_0, )\n"
             "technique linear FOGGED(vs_2_0, ps_2_0, FogTableMode = LINEAR; FogStart = 0.25; "
             "FogEnd = 0.75f;)\n"
             "technique exp FOGGED(vs_2_0, ps_2_0, FogTableMode = EXP; FogDensity = 2.0;)\n"
             "technique exp2 FOGGED(vs_2_0, ps_2_0, FogTableMode = EXP2; FogDensity = 2.0;)\n");
    ASSERT_NE(m, nullptr);
    struct Case {
        const char* technique;
        float fog, depth;
        double factor;
    } cases[] = {
        {"vertexfog", 0.25f, 0.0f, 0.25},
        {"vertexfog", 1.5f, 0.0f, 1.0},  // the factor is clamped
        {"off", 0.25f, 0.0f, 1.0},
        {"late", 0.25f, 0.0f, 1.0},
        {"linear", 0.25f, 0.5f, (0.75 - 0.5) / (0.75 - 0.25)},
        {"exp", 0.25f, 0.5f, std::exp(-2.0 * 0.5)},
        {"exp2", 0.25f, 0.5f, std::exp(-(2.0 * 0.5) * (2.0 * 0.5))},
    };
    for (const Case& c : cases) {
        m->SetTechnique(Gr::TechniqueToken(c.technique));
        Set(m, "fog", c.fog);
        Set(m, "depth", c.depth);
        double f = c.factor;
        ExpectNear(Draw(m, 0xFF000000, 4, 4), f * 51, f * 102 + (1 - f) * 255, f * 153,
                   c.technique);
    }
    m->Release();
}

// SRGBTexture decodes the texels when sampling, SRGBWriteEnable encodes the colour written.
TEST_F(MaterialStates, SrgbStatesDecodeTexelsAndEncodeTheWrittenColour) {
    Open(8, 8);
    Gl::CGlMaterial* m = Make(
        "texture2D pict;\n"
        "sampler2D plainS = sampler_state { Texture = <pict>; };\n"
        "sampler2D srgbS = sampler_state { Texture = <pict>; SRGBTexture = TRUE; };\n"
        "float4 vs(float4 p : POSITION) : POSITION { return float4(p.x * 2 - 1, 1 - p.y * 2, 0, "
        "1); "
        "}\n"
        "float4 plain() : COLOR { return tex2D(plainS, float2(0.5, 0.5)); }\n"
        "float4 srgb() : COLOR { return tex2D(srgbS, float2(0.5, 0.5)); }\n"
        "float4 tint() : COLOR { return float4(0.25, 0.5, 0.75, 1); }\n"
        "#define P(states, p) { pass { states VertexShader = compile vs_2_0 vs(); "
        "PixelShader = compile ps_2_0 p(); } }\n"
        "technique read P(, plain)\n"
        "technique decode P(, srgb)\n"
        "technique encode P(SRGBWriteEnable = TRUE;, tint)\n"
        "technique raw P(SRGBWriteEnable = FALSE;, tint)\n");
    ASSERT_NE(m, nullptr);
    Gr::ITexture* t = device->CreateTexture(GR_ARGB8888, {2, 2}, Gr::TEXTURE_NONE);
    auto* texels = static_cast<uint32_t*>(t->Lock());
    ASSERT_NE(texels, nullptr);
    for (int i = 0; i < 4; ++i) texels[i] = 0xFF804020;
    t->Unlock();
    m->SetTexture(Gr::NameToken("pict"), t);
    t->Release();
    auto decoded = [](double v) { return 255 * SrgbDecode(v / 255); };
    auto encoded = [](double v) { return 255 * SrgbEncode(v); };
    struct Case {
        const char* technique;
        double r, g, b;
    } cases[] = {
        {"read", 128, 64, 32},
        {"decode", decoded(128), decoded(64), decoded(32)},
        {"encode", encoded(0.25), encoded(0.5), encoded(0.75)},
        {"raw", 0.25 * 255, 0.5 * 255, 0.75 * 255},
    };
    for (const Case& c : cases) {
        m->SetTechnique(Gr::TechniqueToken(c.technique));
        ExpectNear(Draw(m, 0xFF000000, 4, 4), c.r, c.g, c.b, c.technique);
    }
    m->Release();
}

// States written as <parameter> follow the parameter's current value: blending, the filters
// and sRGB decoding of a sampler_state, and a sampler-stage state of the pass.
TEST_F(MaterialStates, StatesFromParametersFollowTheParameter) {
    Open(16, 4);
    const std::string effect =
        "float blend = 0;\n"
        "float filter = 1;\n"
        "float srgb = 0;\n"
        "float address = 3;\n"
        "texture2D pict;\n"
        "sampler2D s = sampler_state { Texture = <pict>; MinFilter = <filter>; MagFilter = "
        "(filter);\n"
        "    AddressV = CLAMP; SRGBTexture = <srgb>; };\n"
        "float4 vs(float4 p : POSITION, out float2 uv : TEXCOORD0) : POSITION {\n"
        "    uv = p.xy; return float4(p.x * 2 - 1, 1 - p.y * 2, 0, 1); }\n"
        "float4 ps(float2 uv : TEXCOORD0) : COLOR { return tex2D(s, uv); }\n"
        "technique t { pass { AlphaBlendEnable = <blend>; SrcBlend = ONE; DestBlend = ONE;\n"
        "    AddressU[0] = <address>;\n"
        "    VertexShader = compile vs_2_0 vs(); PixelShader = compile ps_2_0 ps(); } }\n";
    Gl::CGlMaterial* m = Make(effect);
    ASSERT_NE(m, nullptr);
    Gr::ITexture* t = device->CreateTexture(GR_ARGB8888, {2, 1}, Gr::TEXTURE_NONE);
    auto* texels = static_cast<uint32_t*>(t->Lock());
    ASSERT_NE(texels, nullptr);
    texels[0] = 0xFF404040;
    texels[1] = 0xFFC0C0C0;
    t->Unlock();
    m->SetTexture(Gr::NameToken("pict"), t);
    t->Release();
    // Pixel x samples u = x/16 (Direct3D's pixel centres, which the device keeps to 1/256 of
    // a pixel) from the two texels, decoded first when sRGB is on.
    auto expected = [](uint32_t x, float filter, float address, float srgb, float blend) {
        auto texel = [&](int i) {
            if (address == 3) i = i < 0 ? 0 : i > 1 ? 1 : i;  // clamp, else wrap
            double v = (i & 1) ? 192 : 64;
            return srgb != 0 ? SrgbDecode(v / 255) * 255 : v;
        };
        double u = (x + 1.0 / 256) / 16, value;
        if (filter == 1) {
            value = texel(int(std::floor(2 * u)));
        } else {
            double c = 2 * u - 0.5, i = std::floor(c), f = c - i;
            value = (1 - f) * texel(int(i)) + f * texel(int(i) + 1);
        }
        return blend != 0 ? value + 16 : value;
    };
    const uint32_t bg = 0xFF101010;
    struct Case {
        float blend, filter, srgb, address;
        uint32_t x;
    } cases[] = {
        {0, 1, 0, 3, 6}, {0, 2, 0, 3, 6}, {1, 1, 0, 3, 6}, {0, 1, 1, 3, 6},
        {0, 2, 1, 3, 6}, {0, 2, 0, 3, 0}, {0, 2, 0, 1, 0}, {0, 1, 0, 3, 6},
    };
    for (const Case& c : cases) {
        Set(m, "blend", c.blend);
        Set(m, "filter", c.filter);
        Set(m, "srgb", c.srgb);
        Set(m, "address", c.address);
        double want = expected(c.x, c.filter, c.address, c.srgb, c.blend);
        ExpectNear(Draw(m, bg, c.x, 2), want, want, want,
                   "blend " + std::to_string(c.blend) + " filter " + std::to_string(c.filter) +
                       " srgb " + std::to_string(c.srgb) + " address " + std::to_string(c.address) +
                       " x " + std::to_string(c.x));
    }
    m->Release();
}

// "PixelShaderConstant1[2] = <Shadow>;" sends Shadow to the constant at c2 each time the pass
// is applied; the vertex forms do the same for the vertex shader's constants.
TEST_F(MaterialStates, ConstantRegistersSetByThePassTakeTheParameter) {
    Open(8, 8);
    Gl::CGlMaterial* m = Make(
        "float4 Shadow = float4(0.2, 0.4, 0.6, 1);\n"
        "float4 Lift = float4(0, 0, 0, 0);\n"
        "float4 shade : register(c2);\n"
        "float4 lift : register(c5);\n"
        "struct O { float4 p : POSITION; float4 c : COLOR0; };\n"
        "O vs(float4 p : POSITION) { O o; o.p = float4(p.x * 2 - 1, 1 - p.y * 2, 0, 1);\n"
        "    o.c = lift; return o; }\n"
        "float4 ps(float4 c : COLOR0) : COLOR { return shade + c; }\n"
        "technique t { pass { PixelShaderConstant1[2] = <Shadow>; VertexShaderConstantF[5] = "
        "<Lift>;\n"
        "    VertexShader = compile vs_2_0 vs(); PixelShader = compile ps_2_0 ps(); } }\n");
    ASSERT_NE(m, nullptr);
    ExpectNear(Draw(m, 0xFF000000, 4, 4), 51, 102, 153, "initial");
    Set(m, "Shadow", 1, 0.5f, 0, 1);
    ExpectNear(Draw(m, 0xFF000000, 4, 4), 255, 127.5, 0, "Shadow set");
    Set(m, "Lift", 0, 0.25f, 0.5f, 0);
    ExpectNear(Draw(m, 0xFF000000, 4, 4), 255, 191.25, 127.5, "Lift set");
    m->Release();
}

}  // namespace
