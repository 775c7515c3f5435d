// Old HLSL and effect syntax that real Direct3D 9 files use: each construct compiles, and the
// program it gives draws the colour worked out here by hand (the programs run in a GL 4.5
// core context and the pixel is read back).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "EglContext.h"
#include "TestUtil.h"
#include "effectfile/EffectFile.h"

namespace {

using Color = std::array<float, 4>;

bool CompileText(const std::string& text, FxEffect& e, std::vector<FxDiagnostic>& errors) {
    FxCompileOptions o;
    o.fileName = "test.fx";
    o.reader = [](const std::string&, std::string&) { return false; };
    return CompileEffect(text, o, e, errors);
}

// Draws one full-screen triangle with the program into a 1x1 float target, the parameters
// taken from block (the effect's initial values when empty); the colour written.
Color Draw(const FxEffect& e, const FxProgram& prog, std::vector<uint8_t> block = {}) {
    Color out;
    out.fill(NAN);
    GLuint program = 0;
    std::string log = Link(prog, &program);
    if (!log.empty()) {
        ADD_FAILURE() << log;
        return out;
    }
    if (block.empty()) block = e.InitialUniforms();
    block.resize(std::max<size_t>(block.size(), 16));
    std::vector<uint8_t> drawState(sizeof(FxDrawState), 0);
    GLuint buffers[3], vao, texture, fbo;
    glCreateBuffers(3, buffers);
    const float triangle[] = {-1, -1, 0, 1, 3, -1, 0, 1, -1, 3, 0, 1};
    glNamedBufferData(buffers[0], sizeof triangle, triangle, GL_STATIC_DRAW);
    glNamedBufferData(buffers[1], GLsizeiptr(block.size()), block.data(), GL_STATIC_DRAW);
    glNamedBufferData(buffers[2], GLsizeiptr(drawState.size()), drawState.data(), GL_STATIC_DRAW);
    glCreateVertexArrays(1, &vao);
    glVertexArrayVertexBuffer(vao, 0, buffers[0], 0, 16);
    glEnableVertexArrayAttrib(vao, 0);
    glVertexArrayAttribFormat(vao, 0, 4, GL_FLOAT, GL_FALSE, 0);
    glVertexArrayAttribBinding(vao, 0, 0);
    glCreateTextures(GL_TEXTURE_2D, 1, &texture);
    glTextureStorage2D(texture, 1, GL_RGBA32F, 1, 1);
    glCreateFramebuffers(1, &fbo);
    glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, texture, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, 1, 1);
    glBindBufferBase(GL_UNIFORM_BUFFER, kGlobalBlockBinding, buffers[1]);
    glBindBufferBase(GL_UNIFORM_BUFFER, kDrawStateBinding, buffers[2]);
    glUseProgram(program);
    glBindVertexArray(vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_FLOAT, out.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &texture);
    glDeleteVertexArrays(1, &vao);
    glDeleteBuffers(3, buffers);
    glDeleteProgram(program);
    return out;
}

void ExpectColor(const Color& got, const Color& want, const std::string& what) {
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(got[size_t(i)], want[size_t(i)], 1e-4) << what << " [" << i << "]";
}

const char* const kPassThroughVs = "float4 vs(float4 p : POSITION) : POSITION { return p; }\n";

std::string OnePass(const std::string& ps, const char* profile = "ps_3_0") {
    return std::string(kPassThroughVs) + ps +
           "\ntechnique t { pass p { VertexShader = compile vs_3_0 vs(); PixelShader = compile " +
           profile + " ps(); } }\n";
}

// Rewritten HLSL: each case compiles, and its pixel program draws the colour given.
TEST(EffectSyntax, OldHlslCompilesAndDrawsWhatItMeans) {
    ASSERT_TRUE(Gl::Available()) << "no OpenGL 4.5 core context through surfaceless EGL";
    struct Case {
        const char* what;
        std::string text;
        Color want;
    };
    const Case cases[] = {
        // Loop and branch attributes change nothing: 3 * (1 + 2 + 3) + 1 after the branches.
        {"attributes",
         OnePass(R"(
static const float L[3] = { 1, 2, 3 };
float4 ps() : COLOR {
    float r = 0;
    [unroll] for (int i = 0; i < 3; i++) r += L[i];
    [unroll(3)] for (int k = 0; k < 3; k++) { r += L[k]; }
    [loop] for (int m = 0; m < 3; m++) r += L[m];
    [branch] if (r > 1) r += 0.5; else [flatten] if (r > 0) r = 0;
    [flatten] if (r < 0) r = 0;
    [fastopt] while (r < 0) r += 1;
    [call] if (r < 0) r = 0;
    [forcecase] switch (int(r)) { case 0: r = 0; break; default: [branch] if (r > 0) r += 0.5; break; }
    return float4(r, 0, 0, 1);
})"),
         {19, 0, 0, 1}},
        // Flat initialiser lists of vector arrays: a parameter, a static constant, a local.
        {"flat lists",
         OnePass(R"(
float4 a[2] = {1, 2, 3, 4, 5, 6, 7, 8};
static const float2 s[2] = {10, 20, 30, 40};
float4 ps() : COLOR {
    float3 l[2] = {0.5, 0.25, 0.125, 1, 2, 3};
    return a[1] + float4(s[1], s[0].y, 0) + float4(l[1], 0) * l[0].x;
})"),
         {5 + 30 + 0.5f, 6 + 40 + 1, 7 + 20 + 1.5f, 8}},
        // A parameter assigned in a shader: the function works on its own copy.
        {"uniform copy",
         OnePass(R"(
float4x4 M = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 };
float4 c = float4(1, 2, 3, 4);
float4 ps() : COLOR {
    M = transpose(M);
    c.x += 10;
    c *= 2;
    return mul(float4(1, 0, 0, 0), M) + c;
})"),
         // Row 0 of the transpose is column 0: 1, 5, 9, 13; c becomes (22, 4, 6, 8).
         {1 + 22, 5 + 4, 9 + 6, 13 + 8}},
        // Assigning to a constructor writes the components to its arguments in turn.
        {"constructor target",
         OnePass(R"(
float4 c = float4(1, 2, 3, 4);
float4 ps() : COLOR {
    float3 a;
    float b;
    float4(a, b) = c.wzyx;
    float4 r = 0;
    float4(r.xy, r.zw) = float4(b, a);
    return r;
})"),
         {1, 4, 3, 2}},
    };
    for (const Case& c : cases) {
        FxEffect e;
        std::vector<FxDiagnostic> errors;
        ASSERT_TRUE(CompileText(c.text, e, errors)) << c.what << ": " << errors.at(0).Format();
        const FxProgram& prog = e.techniques.at(0).passes.at(0).programs.at(0);
        EXPECT_EQ(prog.pixelGlsl.find("#extension"), std::string::npos) << c.what;
        ExpectColor(Draw(e, prog), c.want, c.what);
    }
}

// Effect keywords are read case-insensitively, as D3DX reads them; names and HLSL types keep
// their case ("Color" and "color" are two parameters).
TEST(EffectSyntax, EffectKeywordsInAnyCase) {
    const char* text = R"(
float4 Color = float4(1, 0, 0, 1);
float4 color = float4(0, 1, 0, 1);
texture2D Tex;
sampler2D s = Sampler_State { Texture = <Tex>; MinFilter = LINEAR; };
StateBlock sb = STATEBLOCK_STATE { ZEnable = TRUE; };
float4 vs(float4 p : POSITION) : POSITION { return p; }
float4 ps() : COLOR { return Color + color * 2; }
Technique T { Pass P { VertexShader = Compile vs_2_0 vs(); PixelShader = COMPILE ps_2_0 ps();
                       ZEnable = False; AlphaBlendEnable = True; }
              PASS Q { VertexShader = compile vs_2_0 vs(); PixelShader = Null; Texture[0] = NULL; } }
TECHNIQUE9 U { pass { VertexShader = compile vs_2_0 vs(); } }
)";
    FxEffect e;
    std::vector<FxDiagnostic> errors;
    ASSERT_TRUE(CompileText(text, e, errors)) << errors.at(0).Format();
    ASSERT_EQ(e.techniques.size(), 2u);
    EXPECT_EQ(e.techniques[0].name, "T");
    ASSERT_EQ(e.techniques[0].passes.size(), 2u);
    EXPECT_EQ(e.techniques[0].passes[1].name, "Q");
    const FxPass& p = e.techniques[0].passes[0];
    EXPECT_FALSE(p.states.depthTest);
    EXPECT_TRUE(p.states.blendEnable);
    EXPECT_EQ(e.samplers.at(0).state.minFilter, 2);
    EXPECT_TRUE(e.techniques[0].passes[1].programs.at(0).passThroughPixel);
    EXPECT_EQ(e.parameters.size(), 3u);
    ASSERT_TRUE(Gl::Available());
    ExpectColor(Draw(e, p.programs.at(0)), {1, 2, 0, 3}, "Color + color * 2");

    errors.clear();
    EXPECT_FALSE(CompileText("Float4 x;", e, errors));
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0].Format(), "test.fx(1): unknown type 'Float4'");
}

// Vertex shaders that write their number v as TEXCOORD0.x, pixel shaders that add theirs, p,
// as the green channel: the colour a program draws names the pair it was made of.
const char* const kNumberedShaders = R"(
int i = 0; int j = 0;
int ShaderIndex = 0;
int VSIndices[3] = { 2, 0, 1 };
float4 vs(uniform float v, float4 p : POSITION, out float4 n : TEXCOORD0) : POSITION {
    n = float4(v, 0, 0, 1);
    return p;
}
float4 ps(uniform float p, float4 n : TEXCOORD0) : COLOR { return n + float4(0, p, 0, 0); }
VertexShader vsArr[3] = { compile vs_2_0 vs(1), compile vs_2_0 vs(2), compile vs_2_0 vs(3) };
PixelShader psArr[2] = { compile ps_2_0 ps(10), compile ps_2_0 ps(20) };
)";

FxEffect CompileNumbered(const std::string& pass) {
    FxEffect e;
    std::vector<FxDiagnostic> errors;
    EXPECT_TRUE(
        CompileText(kNumberedShaders + ("technique t { pass p { " + pass + " } }"), e, errors))
        << pass << ": " << (errors.empty() ? "" : errors[0].Format());
    return e;
}

// "VSArray[VSIndices[ShaderIndex]]" selects through the table, like a plain shader array.
TEST(EffectSyntax, ShaderArrayThroughAnIndexTable) {
    ASSERT_TRUE(Gl::Available());
    FxEffect e = CompileNumbered(
        "VertexShader = (vsArr[VSIndices[ShaderIndex]]); PixelShader = compile ps_2_0 ps(10);");
    ASSERT_EQ(e.techniques.size(), 1u);
    const FxPass& pass = e.techniques[0].passes[0];
    EXPECT_EQ(pass.selectorParam, e.FindParameter("ShaderIndex"));
    ASSERT_EQ(pass.programs.size(), 3u);
    const float table[] = {2, 0, 1};
    for (int k = 0; k < 3; ++k)
        ExpectColor(Draw(e, *pass.SelectProgram(k)), {table[k] + 1, 10, 0, 1},
                    "ShaderIndex " + std::to_string(k));

    FxEffect bad;
    std::vector<FxDiagnostic> errors;
    EXPECT_FALSE(CompileText(std::string(kNumberedShaders) +
                                 "int T[2] = { 0, 3 };\ntechnique t { pass p { "
                                 "VertexShader = (vsArr[T[i]]); } }",
                             bad, errors));
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0].Format(),
              "test.fx(13): shader index table 'T' holds 3, outside shader "
              "array 'vsArr' of 3 elements");
}

// Both shaders from arrays: one program per combination of two selectors, or one per element
// when the same parameter selects both.
TEST(EffectSyntax, VertexAndPixelShaderArraysInOnePass) {
    ASSERT_TRUE(Gl::Available());
    FxEffect e = CompileNumbered("VertexShader = (vsArr[i]); PixelShader = (psArr[j]);");
    ASSERT_EQ(e.techniques.size(), 1u);
    const FxPass& pass = e.techniques[0].passes[0];
    EXPECT_EQ(pass.selectorParam, e.FindParameter("i"));
    EXPECT_EQ(pass.pixelSelectorParam, e.FindParameter("j"));
    EXPECT_EQ(pass.pixelVariants, 2u);
    ASSERT_EQ(pass.programs.size(), 6u);
    for (int v = -1; v <= 3; ++v)
        for (int p = -1; p <= 2; ++p) {
            float want[2] = {float(std::clamp(v, 0, 2) + 1), float(std::clamp(p, 0, 1) + 1) * 10};
            ExpectColor(Draw(e, *pass.SelectProgram(v, p)), {want[0], want[1], 0, 1},
                        "i " + std::to_string(v) + ", j " + std::to_string(p));
        }
    // The compiled form keeps the second selector.
    std::vector<uint8_t> blob = SaveCompiledEffect(e);
    FxEffect loaded;
    ASSERT_TRUE(LoadCompiledEffect(blob.data(), blob.size(), loaded));
    EXPECT_EQ(loaded.techniques[0].passes[0].pixelSelectorParam, pass.pixelSelectorParam);
    EXPECT_EQ(loaded.techniques[0].passes[0].pixelVariants, 2u);

    FxEffect same = CompileNumbered("VertexShader = (vsArr[i]); PixelShader = (psArr[i]);");
    ASSERT_EQ(same.techniques.size(), 1u);
    const FxPass& zipped = same.techniques[0].passes[0];
    EXPECT_EQ(zipped.pixelSelectorParam, -1);
    ASSERT_EQ(zipped.programs.size(), 3u);
    for (int k = 0; k < 3; ++k)
        ExpectColor(Draw(same, zipped.programs[size_t(k)]),
                    {float(k + 1), float(std::min(k, 1) + 1) * 10, 0, 1}, "i " + std::to_string(k));
}

// Techniques that need the fixed-function pipeline or shaders in assembly are refused one by
// one, each named with its reason; the others load and draw. Texture-stage states in a pass
// whose pixel shader replaces them change nothing, as in Direct3D 9.
const char* const kMixedTechniques = R"(float4 vs(float4 p : POSITION) : POSITION { return p; }
float4 ps() : COLOR { return float4(1, 0, 0, 1); }
PixelShader old = asm { ps_1_1 tex t0 mov r0, t0 };
technique FF { pass p { VertexShader = NULL; PixelShader = NULL; ColorOp[0] = Modulate; } }
technique Asm { pass p { VertexShader = compile vs_2_0 vs(); PixelShader = asm { ps_1_1 mov r0, v0 }; } }
technique AsmArray { pass p { VertexShader = compile vs_2_0 vs(); PixelShader = (old); } }
technique Lit { pass a { VertexShader = compile vs_2_0 vs(); PixelShader = compile ps_2_0 ps(); }
                pass b { PixelShader = compile ps_2_0 ps(); LightEnable[0] = true; } }
technique Good { pass p { VertexShader = compile vs_2_0 vs(); PixelShader = compile ps_2_0 ps();
                          ColorOp[0] = SelectArg1; ColorArg1[0] = Texture; FVF = XYZ; } }
)";

TEST(EffectSyntax, FixedFunctionAndAsmTechniquesAloneAreRefused) {
    FxEffect e;
    std::vector<FxDiagnostic> errors, leftOut;
    FxCompileOptions o;
    o.fileName = "mixed.fx";
    ASSERT_TRUE(CompileEffect(kMixedTechniques, o, e, errors, &leftOut)) << errors.at(0).Format();
    ASSERT_EQ(e.techniques.size(), 1u);
    EXPECT_EQ(e.techniques[0].name, "Good");
    std::vector<std::string> reasons;
    for (auto& d : leftOut) reasons.push_back(d.Format());
    EXPECT_EQ(reasons,
              (std::vector<std::string>{
                  "mixed.fx(4): technique 'FF' is refused: pass 'p' sets the fixed-function state "
                  "'ColorOp[0]' without a shader that replaces it (the fixed-function pipeline "
                  "is not supported)",
                  "mixed.fx(5): technique 'Asm' is refused: pass 'p' has a shader in assembly "
                  "(asm), which is not supported",
                  "mixed.fx(6): technique 'AsmArray' is refused: pass 'p' has a shader in "
                  "assembly (asm), which is not supported",
                  "mixed.fx(7): technique 'Lit' is refused: pass 'b' sets the fixed-function "
                  "state 'LightEnable[0]' without a shader that replaces it (the fixed-function "
                  "pipeline is not supported)"}));
    ASSERT_TRUE(Gl::Available());
    ExpectColor(Draw(e, e.techniques[0].passes[0].programs.at(0)), {1, 0, 0, 1}, "Good");

    // Loading logs each refusal as an error naming the file and technique, and loads the rest.
    ClearEffectCache();
    LogCapture log;
    std::string source = kMixedTechniques;
    auto loaded = CreateEffectFromMemory(source.c_str(), source.size() + 1);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->techniques.size(), 1u);
    auto all = log.All();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[1].first, unsigned(LOG_ERROR));
    EXPECT_EQ(all[1].second,
              u"memory.fx(5): technique 'Asm' is refused: pass 'p' has a shader in assembly "
              u"(asm), which is not supported");
    ClearEffectCache();

    // With nothing left, the file is refused, every reason an error.
    errors.clear();
    EXPECT_FALSE(
        CompileEffect("technique A { pass p { PixelShader = asm { ps_1_1 }; } }\n"
                      "technique B { pass p { ZEnable = true; } }",
                      o, e, errors));
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1].Format(),
              "mixed.fx(2): technique 'B' is refused: pass 'p' has no shaders "
              "(the fixed-function pipeline is not supported)");
}

// The effect's initial value of a parameter with a flat list is element by element.
TEST(EffectSyntax, FlatListGivesTheParameterItsInitialValue) {
    FxEffect e;
    std::vector<FxDiagnostic> errors;
    ASSERT_TRUE(CompileText(OnePass("float4 a[2] = {0,0,0,0,1,1,1,1};\n"
                                    "float4 ps() : COLOR { return a[0] + a[1] * 2; }"),
                            e, errors))
        << errors.at(0).Format();
    const FxParameter& a = e.parameters.at(0);
    EXPECT_EQ(a.initial, (std::vector<float>{0, 0, 0, 0, 1, 1, 1, 1}));
    ASSERT_TRUE(Gl::Available());
    ExpectColor(Draw(e, e.techniques[0].passes[0].programs[0]), {2, 2, 2, 2}, "initial");
}

// An entry point's output without a name gets one; the pixel program reads what it wrote.
TEST(EffectSyntax, UnnamedOutputParameterIsNamed) {
    const char* text =
        "void vs(float4 p : POSITION, out float4 op : POSITION, out float2 : TEXCOORD0,\n"
        "        out float4 c : TEXCOORD1) { op = p; c = float4(0.25, 0.5, 0.75, 1); }\n"
        "float4 ps(float4 c : TEXCOORD1) : COLOR { return c; }\n"
        "technique t { pass p { VertexShader = compile vs_2_0 vs(); "
        "PixelShader = compile ps_2_0 ps(); } }";
    FxEffect e;
    std::vector<FxDiagnostic> errors;
    ASSERT_TRUE(CompileText(text, e, errors)) << errors.at(0).Format();
    ASSERT_TRUE(Gl::Available());
    ExpectColor(Draw(e, e.techniques[0].passes[0].programs[0]), {0.25f, 0.5f, 0.75f, 1}, "unnamed");
}

// A target whose size cannot be told is refused at its line, naming it.
TEST(EffectSyntax, ConstructorTargetOfUnknownSizeIsRefused) {
    FxEffect e;
    std::vector<FxDiagnostic> errors;
    EXPECT_FALSE(CompileText(OnePass("struct S { float2 v; };\nfloat4 ps() : COLOR {\n"
                                     "  S s; float2 b;\n  float4(s.v, b) = 1;\n  return 0; }"),
                             e, errors));
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0].Format(),
              "test.fx(5): cannot tell how many components 's.v' takes in the assignment to "
              "'float4(...)'");
}

}  // namespace
