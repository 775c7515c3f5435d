// The effect layer: preprocessing, parameters, annotations, samplers, techniques, passes and
// their states, and the errors of broken files.
#include <gtest/gtest.h>

#include <map>

#include "effectfile/EffectFile.h"

namespace {

// Runs only ParseEffect over a text held in memory, and returns its result. Files the text may
// include come from the map, so a case that passes none has no include that can be opened.
bool Parse(const std::string& text, FxEffect& e, std::vector<FxDiagnostic>& errors,
           std::map<std::string, std::string> files = {}) {
    FxCompileOptions o;
    // The folder in this name matters: an include of "sub/a.fxh" is asked for as "dir/sub/a.fxh",
    // and the maps below use such joined paths as keys.
    o.fileName = "dir/main.fx";
    // The lambda holds its own copy of the map. Returning false for a path that is not in it is
    // what the "cannot open include file" case rests on.
    o.reader = [files](const std::string& path, std::string& out) {
        auto it = files.find(path);
        if (it == files.end()) return false;
        out = it->second;
        return true;
    };
    return ParseEffect(text, o, e, errors);
}

// Three tests parse this text and pick parameters, samplers, techniques and passes by position. A
// declaration put in the middle shifts the indices in all of them, so a new one belongs at the end
// of its kind, and a new parameter also in the list of names.
const char* const kFull = R"(
shared float4x4 WorldViewProjection : WORLDVIEWPROJECTION;
float QuelmothMaterial < string SortOrder = "Translucent"; > = 0;
float4 tint < string UIName = "Tint"; float UIMax = 2.0 / 4; > = float4(1, 0.5, 0.25, 1);
float3 dir = { 1, -2, 2 };
static const int COUNT = 3;
float weights[COUNT] = { 0.25, 0.5, 0.25 };
bool flag = true;
int bones = 0x10;
string name = "skin";
texture2D base;
textureCUBE env < string type = "CUBE"; >;
sampler2D samplerBase = sampler_state {
    Texture = <base>;
    AddressU = Clamp; AddressV = MIRROR; AddressW = Border;
    MinFilter = Anisotropic; MagFilter = Linear; MipFilter = Point;
    MaxAnisotropy = 8;
    BorderColor = 0xFF804020;
};
samplerCUBE samplerEnv = sampler_state { Texture = (env); };
float4 vs(float4 p : POSITION) : POSITION { return mul(p, WorldViewProjection); }
float4 ps(uniform float k) : COLOR { return tex2D(samplerBase, float2(0, 0)) * k; }
technique glow_hq < bool instanced = true; int level = 2; >
{
    pass first < string kind = "opaque"; >
    {
        VertexShader = compile vs_2_0 vs();
        PixelShader = compile ps_2_0 ps(0.5);
        CullMode = None; ZEnable = false; ZWriteEnable = FALSE; ZFunc = Greater;
        AlphaBlendEnable = true; SrcBlend = SrcAlpha; DestBlend = InvSrcAlpha; BlendOp = RevSubtract;
        SeparateAlphaBlendEnable = true; SrcBlendAlpha = One; DestBlendAlpha = Zero; BlendOpAlpha = Max;
        AlphaTestEnable = true; AlphaRef = 0x80; AlphaFunc = GreaterEqual;
        ColorWriteEnable = RED | ALPHA; FillMode = Wireframe;
        StencilEnable = true; TwoSidedStencilMode = true; StencilRef = 1; StencilMask = 0xFF;
        StencilWriteMask = 0x0F; StencilFunc = Always; StencilFail = Keep; StencilZFail = Decr;
        StencilPass = Replace; Ccw_StencilFunc = Equal; Ccw_StencilZFail = Incr;
        Ccw_StencilPass = IncrSat; Ccw_StencilFail = Invert;
    }
    pass { VertexShader = compile vs_3_0 vs(); PixelShader = NULL; CullMode = CW; }
}
technique plain { pass p { VertexShader = compile vs_1_1 vs(); } }
)";

TEST(EffectParse, ParametersWithTypesSemanticsAnnotationsAndInitialValues) {
    FxEffect e;
    std::vector<FxDiagnostic> errors;
    ASSERT_TRUE(Parse(kFull, e, errors)) << (errors.empty() ? "" : errors[0].Format());
    // Static constants are not parameters; textures are.
    std::vector<std::string> names;
    // The order is that of declaration, which the indices below rely on. The two samplers are
    // missing from the list as well: they land in e.samplers.
    for (auto& p : e.parameters) names.push_back(p.name);
    EXPECT_EQ(names,
              (std::vector<std::string>{"WorldViewProjection", "QuelmothMaterial", "tint", "dir",
                                        "weights", "flag", "bones", "name", "base", "env"}));
    const auto& wvp = e.parameters[0];
    EXPECT_TRUE(wvp.shared);
    EXPECT_EQ(wvp.semantic, "WORLDVIEWPROJECTION");
    EXPECT_EQ(wvp.rows, 4);
    EXPECT_EQ(wvp.columns, 4);
    // A parameter without an initializer has an empty list, not sixteen zeros, so "no value given"
    // can be told from a zero matrix.
    EXPECT_TRUE(wvp.initial.empty());
    const auto* sort = e.parameters[1].FindAnnotation("SortOrder");
    // FindAnnotation gives a pointer, so the ASSERT has to end the test before the next lines read
    // through it.
    ASSERT_NE(sort, nullptr);
    EXPECT_EQ(sort->type, FxBaseType::String);
    EXPECT_EQ(sort->text, "Translucent");
    const auto& tint = e.parameters[2];
    EXPECT_FALSE(tint.shared);
    EXPECT_EQ(tint.initial, (std::vector<float>{1, 0.5f, 0.25f, 1}));
    ASSERT_NE(tint.FindAnnotation("UIMax"), nullptr);
    // Annotation values are constant expressions worked out while parsing: 2.0 / 4 is kept as the
    // single number 0.5.
    EXPECT_EQ(tint.FindAnnotation("UIMax")->numbers, std::vector<float>{0.5f});
    EXPECT_EQ(e.parameters[3].initial, (std::vector<float>{1, -2, 2}));
    // COUNT is no parameter, yet its value is known to the parser and gives the array its size of
    // 3.
    EXPECT_EQ(e.parameters[4].arrayCount, 3u);
    EXPECT_EQ(e.parameters[4].initial, (std::vector<float>{0.25f, 0.5f, 0.25f}));
    EXPECT_EQ(e.parameters[5].type, FxBaseType::Bool);
    // Initial values are floats whatever the declared type: true becomes 1, and the int 0x10 on
    // the next line becomes 16.
    EXPECT_EQ(e.parameters[5].initial, std::vector<float>{1});
    EXPECT_EQ(e.parameters[6].initial, std::vector<float>{16});
    EXPECT_EQ(e.parameters[7].type, FxBaseType::String);
    // A string's value goes to initialText, since the list of floats cannot hold it.
    EXPECT_EQ(e.parameters[7].initialText, "skin");
    EXPECT_EQ(e.parameters[8].type, FxBaseType::Texture2D);
    EXPECT_EQ(e.parameters[9].type, FxBaseType::TextureCube);
    EXPECT_EQ(e.parameters[9].FindAnnotation("type")->text, "CUBE");
}

TEST(EffectParse, SamplerStatesResolveToGlValues) {
    FxEffect e;
    std::vector<FxDiagnostic> errors;
    ASSERT_TRUE(Parse(kFull, e, errors));
    ASSERT_EQ(e.samplers.size(), 2u);
    const auto& s = e.samplers[0];
    EXPECT_EQ(s.name, "samplerBase");
    EXPECT_EQ(s.type, FxBaseType::Sampler2D);
    // textureParam is an index into e.parameters, the same number FindParameter returns. The file
    // writes this reference as <base> and the other sampler's as (env); both forms must resolve.
    EXPECT_EQ(s.textureParam, e.FindParameter("base"));
    // Bindings follow the order of declaration, so samplerBase has 0 and samplerEnv has 1.
    EXPECT_EQ(s.binding, 0u);
    EXPECT_EQ(s.state.GlWrapS(), 0x812Fu);      // clamp to edge
    EXPECT_EQ(s.state.GlWrapT(), 0x8370u);      // mirrored repeat
    EXPECT_EQ(s.state.GlWrapR(), 0x812Du);      // clamp to border
    // GL has no anisotropic filter value. Anisotropic therefore counts as linear here, joined with
    // the Point mip filter into one GL value, while the degree of 8 is passed on separately by
    // GlMaxAnisotropy.
    EXPECT_EQ(s.state.GlMinFilter(), 0x2701u);  // linear, nearest mip
    EXPECT_EQ(s.state.GlMagFilter(), 0x2601u);
    EXPECT_EQ(s.state.GlMaxAnisotropy(), 8.0f);
    // The number is packed as ARGB but stored as RGBA fractions: 0xFF804020 has alpha FF, red 80,
    // green 40 and blue 20, so index 0 is 128 / 255 and index 3 is 1.
    EXPECT_FLOAT_EQ(s.state.borderColor[0], 0x80 / 255.0f);
    EXPECT_FLOAT_EQ(s.state.borderColor[2], 0x20 / 255.0f);
    EXPECT_FLOAT_EQ(s.state.borderColor[3], 1.0f);
    // Unnamed states keep Direct3D's defaults: wrap, point, no mip filter.
    const auto& env = e.samplers[1];
    EXPECT_EQ(env.textureParam, e.FindParameter("env"));
    EXPECT_EQ(env.binding, 1u);
    EXPECT_EQ(env.state.GlWrapS(), 0x2901u);
    // Without a mip filter this must be plain GL_NEAREST. A mipmap filter would make a texture
    // with a single level incomplete in GL unless its level range is limited.
    EXPECT_EQ(env.state.GlMinFilter(), 0x2600u);
    EXPECT_EQ(env.state.GlMaxAnisotropy(), 1.0f);
}

TEST(EffectParse, TechniquesPassesAndRenderStates) {
    FxEffect e;
    std::vector<FxDiagnostic> errors;
    ASSERT_TRUE(Parse(kFull, e, errors));
    ASSERT_EQ(e.techniques.size(), 2u);
    const auto& t = e.techniques[0];
    EXPECT_EQ(t.name, "glow_hq");
    ASSERT_NE(t.FindAnnotation("instanced"), nullptr);
    EXPECT_TRUE(t.FindAnnotation("instanced")->IsTrue());
    EXPECT_EQ(t.FindAnnotation("level")->numbers, std::vector<float>{2});
    ASSERT_EQ(t.passes.size(), 2u);
    const auto& p = t.passes[0];
    EXPECT_EQ(p.name, "first");
    EXPECT_EQ(p.annotations.at(0).text, "opaque");
    EXPECT_EQ(p.vertexShader.profile, "vs_2_0");
    EXPECT_EQ(p.vertexShader.entry, "vs");
    EXPECT_EQ(p.pixelShader.entry, "ps");
    // Arguments of the compile expression are kept as source text, not as numbers; this one is
    // meant for the uniform k of ps.
    EXPECT_EQ(p.pixelShader.args, std::vector<std::string>{"0.5"});
    const auto& s = p.states;
    EXPECT_FALSE(s.cullEnable);
    EXPECT_FALSE(s.depthTest);
    EXPECT_FALSE(s.depthWrite);
    // Comparison, blend and stencil values are stored already translated to GL enums, here
    // GL_GREATER, so they can be compared with GL's own numbers.
    EXPECT_EQ(s.depthFunc, 0x0204u);
    EXPECT_TRUE(s.blendEnable);
    EXPECT_EQ(s.blendSrc, 0x0302u);
    EXPECT_EQ(s.blendDst, 0x0303u);
    EXPECT_EQ(s.blendOp, 0x800Bu);
    EXPECT_TRUE(s.separateAlpha);
    EXPECT_EQ(s.blendSrcAlpha, 1u);
    EXPECT_EQ(s.blendDstAlpha, 0u);
    EXPECT_EQ(s.blendOpAlpha, 0x8008u);
    EXPECT_TRUE(s.alphaTest);
    EXPECT_EQ(s.alphaRef, 0x80u);
    // Unlike depthFunc, this keeps Direct3D's number: 7 is D3DCMP_GREATEREQUAL, where GL_GEQUAL
    // would be 0x0206. Code that reads alphaFunc must not treat it as a GL enum.
    EXPECT_EQ(s.alphaFunc, 7u);
    // The mask uses Direct3D's bits, red 1, green 2, blue 4 and alpha 8, so RED | ALPHA is 1 + 8 =
    // 9.
    EXPECT_EQ(s.colorWriteMask, 0x9);
    EXPECT_EQ(s.fillMode, 0x1B01u);
    EXPECT_TRUE(s.stencilEnable);
    EXPECT_TRUE(s.twoSidedStencil);
    EXPECT_EQ(s.stencilRef, 1u);
    EXPECT_EQ(s.stencilMask, 0xFFu);
    EXPECT_EQ(s.stencilWriteMask, 0x0Fu);
    EXPECT_EQ(s.front.func, 0x0207u);
    EXPECT_EQ(s.front.zfail, 0x8508u);  // DECR wraps
    EXPECT_EQ(s.front.pass, 0x1E01u);
    // The states with the Ccw_ prefix fill the back side, those without it the front.
    EXPECT_EQ(s.back.func, 0x0202u);
    EXPECT_EQ(s.back.zfail, 0x8507u);  // INCR wraps
    // The names cross between the two interfaces: Direct3D's IncrSat is the one that stops at the
    // maximum, which GL calls GL_INCR, while Incr maps to GL_INCR_WRAP.
    EXPECT_EQ(s.back.pass, 0x1E02u);
    EXPECT_EQ(s.back.fail, 0x150Au);
    // setMask has one bit for each state a pass names, at the position of its RS_ number. The 1 is
    // widened to 64 bits first, because shifting an int by 32 or more is undefined.
    EXPECT_TRUE(s.setMask & (uint64_t(1) << RS_CCW_STENCILFAIL));
    // The first pass names ZEnable and this one does not, so the clear bit also shows that the
    // mask is not carried over from pass to pass.
    EXPECT_FALSE(t.passes[1].states.setMask & (uint64_t(1) << RS_ZENABLE));
    // Cull modes: front faces stay clockwise, CW culls the GL front, CCW the GL back.
    EXPECT_TRUE(t.passes[1].states.cullEnable);
    EXPECT_EQ(t.passes[1].states.frontFace, 0x0900u);
    EXPECT_EQ(t.passes[1].states.cullFace, 0x0404u);
    // The pass in "plain" names no CullMode, so this is the default, Direct3D's CCW, and culling
    // is on without being asked for.
    EXPECT_EQ(e.techniques[1].passes[0].states.cullFace, 0x0405u);
    EXPECT_TRUE(e.techniques[1].passes[0].states.cullEnable);
    // PixelShader = NULL shows as an empty profile, the same as a compile expression that names
    // nothing.
    EXPECT_TRUE(t.passes[1].pixelShader.profile.empty());
}

TEST(EffectParse, IncludesDefinesAndConditionals) {
    std::map<std::string, std::string> files = {
        {"dir/sub/a.fxh", "#include \"b.fxh\"\nfloat fromA = SIZE;\n"},
        {"dir/sub/b.fxh", "#pragma once\n#define SIZE (2 * 3)\n"},
    };
    // SIZE comes from a file two includes deep and must be visible here. Since the first branch is
    // taken, "#elif 1" has to be skipped although its own condition is true.
    const char* text =
        "#include \"sub/a.fxh\"\n"
        "#include \"sub/b.fxh\"\n"
        "#define SQ(x) ((x) * (x))\n"
        "#define LONG_MACRO 1 + \\\n    2\n"
        "#if defined(SIZE) && SIZE == 6 && !defined(NOPE)\n"
        "float yes = SQ(SIZE) + LONG_MACRO;\n"
        "#elif 1\n"
        "float no1;\n"
        "#else\n"
        "float no2;\n"
        "#endif\n"
        "#ifdef NOPE\nfloat no3;\n#endif\n"
        "float mixed = SQ(\n  3);\n";
    FxEffect e;
    std::vector<FxDiagnostic> errors;
    ASSERT_TRUE(Parse(text, e, errors, files)) << errors.at(0).Format();
    // Only fromA, yes and mixed are left; no1, no2 and no3 stand in skipped branches.
    ASSERT_EQ(e.parameters.size(), 3u);
    EXPECT_EQ(e.parameters[0].name, "fromA");
    EXPECT_EQ(e.parameters[0].initial, std::vector<float>{6});
    EXPECT_EQ(e.parameters[1].name, "yes");
    // SQ(SIZE) is 6 * 6 = 36, and LONG_MACRO, joined over its continued line, adds 1 + 2, which
    // makes 39.
    EXPECT_EQ(e.parameters[1].initial, std::vector<float>{39});
    EXPECT_EQ(e.parameters[2].name, "mixed");
    // The argument of SQ stands on the line after its opening bracket, so a macro call must be
    // read across line ends: 3 * 3 = 9.
    EXPECT_EQ(e.parameters[2].initial, std::vector<float>{9});
}

// Broken files: the file, line and text of the first error.
TEST(EffectParse, ErrorsNameFileLineAndConstruct) {
    // The line counts from 1 within the named file, and contains needs to be only a part of the
    // message.
    struct Case {
        const char* text;
        const char* file;
        uint32_t line;
        const char* contains;
    };
    const Case cases[] = {
        {"float a;\ntechnique t { pass p { Bogus = 1; } }", "dir/main.fx", 2,
         "unknown state 'Bogus'"},
        {"technique t {\n pass p {\n  CullMode = Sideways;\n } }", "dir/main.fx", 3,
         "bad value 'Sideways' for state 'CullMode'"},
        {"texture t;\nsampler s = sampler_state {\n Texture = <t>;\n MinFilter = Cubic;\n};",
         "dir/main.fx", 4, "bad value 'Cubic' for sampler state 'MinFilter'"},
        {"sampler s = sampler_state { Texture = <missing>; };", "dir/main.fx", 1,
         "names 'missing', which is not a texture"},
        {"\n\nfloat4 x = float4(1, 2;", "dir/main.fx", 3, "initializer without ';'"},
        {"float4 x = y;", "dir/main.fx", 1, "not a constant expression"},
        {"float a\nfloat b;", "dir/main.fx", 2, "expected ';'"},
        {"#include \"sub/broken.fxh\"\n", "dir/sub/broken.fxh", 2, "unknown type 'flaot'"},
        {"#include \"nothere.fxh\"\n", "dir/main.fx", 1, "cannot open include file"},
        {"#include \"sub/self.fxh\"\n", "dir/sub/self.fxh", 1, "nested too deeply"},
        {"#if 1\nfloat a;\n", "dir/main.fx", 1, "#if without #endif"},
        {"#endif\n", "dir/main.fx", 1, "#endif without #if"},
        {"#if (1 +\n#endif\n", "dir/main.fx", 1, "bad #if expression"},
        {"#error custom stop\n", "dir/main.fx", 1, "#error custom stop"},
        {"technique t { pass p { VertexShader = compile gs_4_0 f(); } }", "dir/main.fx", 1,
         "profile 'gs_4_0'"},
        {"technique t { pass p { VertexShader = asm { nop }; } }", "dir/main.fx", 1, "assembly"},
        {"technique t { pass p { MinFilter = LINEAR; } }", "dir/main.fx", 1,
         "needs a sampler index"},
        {"technique t { pass p { ZEnable = true; }", "dir/main.fx", 1, "technique without '}'"},
        {"float a[] = {1};", "dir/main.fx", 1, "arrays without a size"},
        {"float x = 1; float x = 2;", "dir/main.fx", 1, "declared twice"},
    };
    std::map<std::string, std::string> files = {
        {"dir/sub/broken.fxh", "float ok;\nflaot bad;\n"},
        {"dir/sub/self.fxh", "#include \"self.fxh\"\n"},
    };
    for (const Case& c : cases) {
        FxEffect e;
        std::vector<FxDiagnostic> errors;
        EXPECT_FALSE(Parse(c.text, e, errors, files)) << c.text;
        ASSERT_FALSE(errors.empty()) << c.text;
        EXPECT_EQ(errors[0].file, c.file) << c.text;
        EXPECT_EQ(errors[0].line, c.line) << c.text << " -> " << errors[0].Format();
        // Only the first error is checked, so a case may give more errors after it without
        // failing.
        EXPECT_NE(errors[0].text.find(c.contains), std::string::npos)
            << c.text << " -> " << errors[0].Format();
    }
}

// Hostile nesting ends in an error, not in a stack overflow.
TEST(EffectParse, DeepNestingIsRefused) {
    // Each level of brackets would cost a parser that calls itself at least one stack frame, so
    // 100000 of them need a limit on depth. The brackets are balanced, and the depth alone is the
    // reason to refuse.
    std::string parens =
        "float x = " + std::string(100000, '(') + "1" + std::string(100000, ')') + ";";
    std::string braces =
        "float x = " + std::string(100000, '{') + "1" + std::string(100000, '}') + ";";
    // The #if expression gets the same nesting as the initializers, so it must meet a limit too.
    std::string ifs =
        "#if " + std::string(100000, '(') + "1" + std::string(100000, ')') + "\n#endif\n";
    // A199 leads through A198 and so on down to A0, which is 1. The result would be a valid value,
    // but the chain is 200 expansions deep, and that depth must be refused.
    std::string macros = "#define A0 1\n";
    for (int i = 1; i < 200; ++i)
        macros += "#define A" + std::to_string(i) + " A" + std::to_string(i - 1) + "\n";
    macros += "float x = A199;\n";
    // Here the depth is only 40, but each step doubles the text: B0 is two words, B1 four, and B39
    // would be 2 to the 40th. A limit on depth alone does not stop this, so the size of the
    // expansion must be bounded as well.
    std::string blowup = "#define B0 x x\n";
    for (int i = 1; i < 40; ++i)
        blowup += "#define B" + std::to_string(i) + " B" + std::to_string(i - 1) + " B" +
                  std::to_string(i - 1) + "\n";
    blowup += "B39\n";
    for (const std::string* text : {&parens, &braces, &ifs, &macros, &blowup}) {
        FxEffect e;
        std::vector<FxDiagnostic> errors;
        EXPECT_FALSE(Parse(*text, e, errors));
        EXPECT_FALSE(errors.empty());
    }
}

}  // namespace
