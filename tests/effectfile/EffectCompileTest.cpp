// Compiling to GLSL: every program links in a real GL 4.5 core context (Mesa, surfaceless
// EGL), the reflected uniform layout matches the driver's, the files of the shared test data
// compile or are refused for a named reason, and the compiled form round-trips and refuses
// damage.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "EglContext.h"
#include "TestUtil.h"
#include "effectfile/EffectFile.h"
#include "runtime/Text.h"

namespace {

std::string FxDir() {
    return std::string(QM_TESTDATA_DIR) + "/fx/";
}

// If the named file can't be opened, the stream stays empty and the compiler is given an empty
// source, so a missing test file shows up through the compile result and not as an error here.
bool CompileFile(const std::string& name, FxEffect& e, std::vector<FxDiagnostic>& errors) {
    std::ifstream f(FxDir() + name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    FxCompileOptions o;
    o.fileName = FxDir() + name;
    // Called for included files. Returning false reports a file that can't be opened and leaves
    // out untouched.
    o.reader = [](const std::string& path, std::string& out) {
        std::ifstream in(path, std::ios::binary);
        if (!in) return false;
        std::stringstream s;
        s << in.rdbuf();
        out = s.str();
        return true;
    };
    return CompileEffect(ss.str(), o, e, errors);
}

// Compiles text that stands on its own: the reader refuses every include. The name test.fx is the
// one the diagnostics are later expected to carry.
bool CompileText(const std::string& text, FxEffect& e, std::vector<FxDiagnostic>& errors) {
    FxCompileOptions o;
    o.fileName = "test.fx";
    o.reader = [](const std::string&, std::string&) { return false; };
    return CompileEffect(text, o, e, errors);
}

// Every program links, and the driver places every parameter where the reflection says.
void ExpectProgramsLink(const FxEffect& e, const std::string& what) {
    for (auto& t : e.techniques) {
        for (auto& pass : t.passes) {
            // A fatal assertion in this helper leaves the helper alone; the calling test carries
            // on after it.
            ASSERT_FALSE(pass.programs.empty());
            for (auto& prog : pass.programs) {
                EXPECT_EQ(prog.vertexGlsl.find("#extension"), std::string::npos);
                EXPECT_EQ(prog.pixelGlsl.find("#extension"), std::string::npos);
                // The text checks above need no context, so they run on every machine; linking and
                // the driver queries are skipped without one.
                if (!Gl::Available()) continue;
                GLuint p = 0;
                std::string log = Link(prog, &p);
                EXPECT_TRUE(log.empty())
                    << what << " " << t.name << "/" << pass.name << ": " << log;
                // Without a program there is nothing to query. The expectation above has already
                // recorded the failure if Link returned a log.
                if (!p) continue;
                GLuint block = glGetProgramResourceIndex(p, GL_UNIFORM_BLOCK, "_Global");
                // A program that uses no global parameter may have no such block. The parameter
                // loop then finds none of its names and checks nothing.
                if (block != GL_INVALID_INDEX) {
                    GLint size = 0;
                    glGetActiveUniformBlockiv(p, block, GL_UNIFORM_BLOCK_DATA_SIZE, &size);
                    // The bound buffer has uniformBlockSize bytes, so the driver's block may be
                    // smaller but must not need more.
                    EXPECT_LE(uint32_t(size), e.uniformBlockSize) << what;
                    GLint binding = -1;
                    glGetActiveUniformBlockiv(p, block, GL_UNIFORM_BLOCK_BINDING, &binding);
                    EXPECT_EQ(binding, int(kGlobalBlockBinding));
                }
                for (auto& par : e.parameters) {
                    // A negative offset means the parameter has no place in the block. Structs are
                    // passed over because OpenGL lists their members one by one, not the struct
                    // under its own name.
                    if (par.offset < 0 || par.blockType == FxBlockType::Struct) continue;
                    // OpenGL lists an array of basic types under its first element, so Bones is
                    // looked up as "_Global.Bones[0]". An arrayCount of 0 marks a parameter that
                    // is no array.
                    std::string name = "_Global." + par.name + (par.arrayCount ? "[0]" : "");
                    GLuint u = glGetProgramResourceIndex(p, GL_UNIFORM, name.c_str());
                    if (u == GL_INVALID_INDEX) continue;  // not used by this program
                    GLenum props[] = {GL_OFFSET, GL_ARRAY_STRIDE, GL_MATRIX_STRIDE,
                                      GL_IS_ROW_MAJOR};
                    GLint v[4] = {};
                    // The driver writes its answers in the order of props, so v[0] is the offset,
                    // v[1] the array stride, v[2] the matrix stride and v[3] the row-major flag.
                    // Reordering props means changing the indices below too.
                    glGetProgramResourceiv(p, GL_UNIFORM, u, 4, props, 4, nullptr, v);
                    EXPECT_EQ(v[0], par.offset) << what << " " << par.name;
                    if (par.arrayCount) {
                        EXPECT_EQ(uint32_t(v[1]), par.arrayStride) << par.name;
                    }
                    if (par.rows > 1) {
                        EXPECT_EQ(uint32_t(v[2]), par.matrixStride) << par.name;
                        // The two flags are opposites: the driver must report row-major exactly
                        // when the registers hold HLSL columns, as they do for a matrix declared
                        // without row_major.
                        EXPECT_EQ(v[3] != 0, !par.registersAreRows) << par.name;
                    }
                }
                glDeleteProgram(p);
            }
        }
    }
}

// The shared effect files: each compiles, or is refused for the construct the reason names.
struct FileCase {
    const char* file;
    const char* refusal;  // null: compiles
};
// With a null refusal the file must compile, link and survive a save and load; any other text must
// occur in the first diagnostic.
const FileCase kFiles[] = {
    {"AlphaTest.fx", nullptr},
    {"DepthOfField.fx", nullptr},
    {"HDRLighting.fx", nullptr},
    {"MaterialShader30.fx", nullptr},
    {"MultiAnimation.fx", nullptr},
    {"PP_ColorBloomH.fx", nullptr},
    {"ParallaxOcclusionMapping.fx", nullptr},
    {"ShadowVolume.fx", nullptr},
    {"bloom.fx", nullptr},
    {"particle.fx", nullptr},
    {"reflect.fx", nullptr},
    {"shadowmap.fx", nullptr},
    {"skinnedmesh.fx", nullptr},
    {"skybox01.fx", nullptr},
    {"water.fx", nullptr},
};

TEST(EffectCompile, SharedEffectFilesCompileAndLinkOrAreRefusedWithReason) {
    // Checked up front because ExpectProgramsLink skips linking without a context, and the test
    // would then pass without having linked anything.
    ASSERT_TRUE(Gl::Available()) << "no OpenGL 4.5 core context through surfaceless EGL";
    for (const FileCase& c : kFiles) {
        FxEffect e;
        std::vector<FxDiagnostic> errors;
        bool ok = CompileFile(c.file, e, errors);
        if (c.refusal) {
            EXPECT_FALSE(ok) << c.file;
            ASSERT_FALSE(errors.empty()) << c.file;
            EXPECT_NE(errors[0].text.find(c.refusal), std::string::npos) << errors[0].Format();
            // Line numbers count from 1, so 0 would mean the diagnostic has no source position.
            EXPECT_GT(errors[0].line, 0u);
            continue;
        }
        // The error list is tested before its first entry is read, as a failed compile with no
        // diagnostics must not break the message itself.
        ASSERT_TRUE(ok) << c.file << ": " << (errors.empty() ? "" : errors[0].Format());
        EXPECT_FALSE(e.techniques.empty()) << c.file;
        ExpectProgramsLink(e, c.file);
        // The compiled form carries everything: saving what was loaded gives the same bytes.
        std::vector<uint8_t> blob = SaveCompiledEffect(e);
        FxEffect loaded;
        ASSERT_TRUE(LoadCompiledEffect(blob.data(), blob.size(), loaded)) << c.file;
        EXPECT_EQ(SaveCompiledEffect(loaded), blob) << c.file;
    }
}

TEST(EffectCompile, SkinningShaderArraySelectsProgramByParameter) {
    FxEffect e;
    std::vector<FxDiagnostic> errors;
    ASSERT_TRUE(CompileFile("skinnedmesh.fx", e, errors));
    const FxPass& pass = e.techniques[0].passes[0];
    ASSERT_EQ(pass.programs.size(), 4u);
    // selectorParam is an index into the effect's parameters, the same kind of number that
    // FindParameter returns.
    EXPECT_EQ(pass.selectorParam, e.FindParameter("CurNumBones"));
    // The selector is clamped to the four programs: -3 gives program 0, 2 gives program 2 and 99
    // gives program 3. The addresses are compared, so the result must point into pass.programs and
    // not at a copy.
    EXPECT_EQ(pass.SelectProgram(-3), &pass.programs[0]);
    EXPECT_EQ(pass.SelectProgram(2), &pass.programs[2]);
    EXPECT_EQ(pass.SelectProgram(99), &pass.programs[3]);
    // Different bone counts give different code; no pixel shader gives the pass-through one.
    EXPECT_NE(pass.programs[0].vertexGlsl, pass.programs[3].vertexGlsl);
    EXPECT_TRUE(pass.programs[0].passThroughPixel);
    // The skinning inputs are named and placed by usage.
    std::vector<std::pair<int, int>> usages;
    // Usage and location are kept as a pair, so the search below succeeds only if the blend
    // indices sit at location 2, not if both numbers merely occur somewhere.
    for (auto& in : pass.programs[1].inputs) usages.push_back({in.usage, in.location});
    EXPECT_NE(
        std::find(usages.begin(), usages.end(), std::pair<int, int>{FX_USAGE_BLENDINDICES, 2}),
        usages.end());
    EXPECT_NE(pass.programs[1].vertexGlsl.find("in vec4 qm_BlendIndices0"), std::string::npos);
}

TEST(EffectCompile, MaterialConventionsAndUniformUpload) {
    // One effect brings together a default of each kind, both matrix orders, a matrix array, a
    // sampler tied to a texture and an alpha test. The numbers checked further down come from
    // these declarations.
    const char* text = R"(
shared float4x4 WorldViewProjection;
float4x3 Bones[2];
float4 modelclr = float4(1, 0.5, 0.25, 1);
int count = 3;
bool on = true;
row_major float2x3 rm = { 1, 2, 3, 4, 5, 6 };
texture2D base;
sampler2D samplerBase = sampler_state { Texture = <base>; AddressU = Wrap; MinFilter = Linear; };
struct VI { float4 position : POSITION; float2 uv : TEXCOORD0; float4 bw : BLENDWEIGHT; };
struct VO { float4 position : POSITION; float4 color : COLOR0; float2 uv : TEXCOORD0; };
VO vs(VI i) {
    VO o;
    float3 p = mul(i.position, Bones[0]) * i.bw.x + mul(i.position, Bones[1]) * i.bw.y;
    o.position = mul(float4(p, 1), WorldViewProjection);
    o.color = modelclr * count * (on ? 1 : 0) + float4(mul(float2(1, 1), rm), 0);
    o.uv = i.uv;
    return o;
}
float4 ps(float4 color : COLOR0, float2 uv : TEXCOORD0) : COLOR { return tex2D(samplerBase, uv) * color; }
technique regular { pass p0 { VertexShader = compile vs_2_0 vs(); PixelShader = compile ps_2_0 ps();
    AlphaTestEnable = true; AlphaFunc = Greater; AlphaRef = 128; } }
)";
    FxEffect e;
    std::vector<FxDiagnostic> errors;
    // The streamed part is evaluated only if the assertion fails. at(0) then throws on an empty
    // error list where errors[0] would read out of bounds.
    ASSERT_TRUE(CompileText(text, e, errors)) << errors.at(0).Format();
    ExpectProgramsLink(e, "conventions");
    const FxProgram& prog = e.techniques[0].passes[0].programs[0];
    // The device's work around the shader.
    EXPECT_NE(prog.vertexGlsl.find("gl_ClipDistance[i] = dot(qm_p, qm_ClipPlane[i])"),
              std::string::npos);
    // The shift is multiplied by w to cancel the perspective divide: (x + h * w) / w = x / w + h,
    // the same offset on screen at every depth.
    EXPECT_NE(prog.vertexGlsl.find("gl_Position.xy += qm_HalfPixel.xy * qm_p.w"),
              std::string::npos);
    // The OpenGL core profile has no fixed alpha test and the HLSL above has no clip of its own,
    // so the pass's alpha test must turn up in the generated pixel shader.
    EXPECT_NE(prog.pixelGlsl.find("discard"), std::string::npos);
    EXPECT_NE(prog.pixelGlsl.find("binding = 0) uniform sampler2D samplerBase"), std::string::npos);
    ASSERT_EQ(e.techniques[0].passes[0].samplers.size(), 1u);
    EXPECT_EQ(e.techniques[0].passes[0].samplers[0].textureParam, e.FindParameter("base"));

    // Uploads: matrices as Direct3D's effect system puts them in registers.
    const FxParameter& wvp = e.parameters[size_t(e.FindParameter("WorldViewProjection"))];
    const FxParameter& bones = e.parameters[size_t(e.FindParameter("Bones"))];
    const FxParameter& rm = e.parameters[size_t(e.FindParameter("rm"))];
    // Without a keyword each register holds a matrix column; row_major on rm turns that round. The
    // offsets computed below depend on this flag.
    EXPECT_FALSE(wvp.registersAreRows);
    EXPECT_TRUE(rm.registersAreRows);
    EXPECT_EQ(bones.arrayStride, 48u);  // three column registers per float4x3
    // The block starts with the defaults from the source. Only WorldViewProjection and Bones are
    // overwritten below, so rm, count, on and modelclr still show their defaults at the end.
    std::vector<uint8_t> block = e.InitialUniforms();
    ASSERT_EQ(block.size(), e.uniformBlockSize);
    // Reads a float at a byte offset inside a parameter. memcpy avoids alignment and aliasing
    // trouble with the raw bytes; nothing checks the range, so the offset must stay inside the
    // block.
    auto at = [&](const FxParameter& p, size_t byte) {
        float f;
        std::memcpy(&f, block.data() + size_t(p.offset) + byte, 4);
        return f;
    };
    // int and bool parameters are stored as 32-bit integers, so reading them as floats would not
    // give 3 and 1.
    auto atInt = [&](const FxParameter& p) {
        int32_t i;
        std::memcpy(&i, block.data() + size_t(p.offset), 4);
        return i;
    };
    float m[16];
    for (int i = 0; i < 16; ++i) m[i] = float(i);  // row r, column c holds 4r + c
    // The return value counts the floats taken: 16 for a whole float4x4, 0 when the write is
    // refused.
    EXPECT_EQ(WriteParameter(wvp, m, 16, block.data(), block.size()), 16u);
    // Register c holds column c: element (r, c) at c * stride + r * 4.
    EXPECT_EQ(at(wvp, 1 * wvp.matrixStride + 2 * 4), 2 * 4 + 1);
    // Row 0, column 3 must lie at the start of register 3 and hold 3. An upload with rows and
    // columns swapped would leave 12 there, the value of row 3, column 0.
    EXPECT_EQ(at(wvp, 3 * wvp.matrixStride + 0 * 4), 0 * 4 + 3);
    // Two bones of 4 rows by 3 columns make 24 floats, and row r, column c of bone n holds 100 +
    // 12n + 3r + c. The element checked below is the last one, 100 + 12 + 9 + 2 = 123.
    float b[24];
    for (int i = 0; i < 24; ++i) b[i] = float(100 + i);
    EXPECT_EQ(WriteParameter(bones, b, 24, block.data(), block.size()), 24u);
    // Bone 1, row 3, column 2 = element 12 + 3 * 3 + 2.
    EXPECT_EQ(at(bones, 48 + 2 * bones.matrixStride + 3 * 4), 100 + 12 + 3 * 3 + 2);
    EXPECT_EQ(at(rm, 1 * rm.matrixStride + 2 * 4), 6);  // row_major: register r holds row r
    EXPECT_EQ(atInt(e.parameters[size_t(e.FindParameter("count"))]), 3);
    EXPECT_EQ(atInt(e.parameters[size_t(e.FindParameter("on"))]), 1);
    const FxParameter& clr = e.parameters[size_t(e.FindParameter("modelclr"))];
    // Byte 4 is the second component of modelclr, given as 0.5 in the source.
    EXPECT_EQ(at(clr, 4), 0.5f);
    // Too few values write nothing; a buffer too small is never written past.
    EXPECT_EQ(WriteParameter(wvp, m, 15, block.data(), block.size()), 0u);
    // The stated size ends 10 bytes into Bones, so not even its first register fits. The call
    // reports nothing written, not a partial count.
    EXPECT_EQ(WriteParameter(bones, b, 24, block.data(), size_t(bones.offset) + 10), 0u);
}

// "State[n] = value" in a pass reaches the sampler at stage n: a stage is a sampler's register
// or, failing that, its rank among the samplers the pass uses, or what "Sampler[n]" names.
TEST(EffectCompile, PassStageStatesReachTheSamplerAtTheirStage) {
    // Both samplers name texture a in their sampler_state, so finding b on a sampler proves that
    // the pass put it there.
    const std::string text = R"(
texture2D a;
texture2D b;
sampler2D sa = sampler_state { Texture = <a>; };
sampler2D sb : register(s1) = sampler_state { Texture = <a>; MinFilter = Point; };
struct VO { float4 position : POSITION; float2 uv : TEXCOORD0; };
VO vs(float4 p : POSITION, float2 uv : TEXCOORD0) { VO o; o.position = p; o.uv = uv; return o; }
float4 ps(float2 uv : TEXCOORD0) : COLOR { return tex2D(sa, uv) + tex2D(sb, uv); }
technique t { pass p { VertexShader = compile vs_2_0 vs(); PixelShader = compile ps_2_0 ps();
    Texture[0] = <b>; AddressU[0] = Clamp; AddressV[0] = Mirror; AddressW[0] = Border;
    MaxAnisotropy[0] = 4; BorderColor[0] = 0xFF0000FF;
    MinFilter[1] = Anisotropic; MagFilter[1] = Linear; MipFilter[1] = Linear; MaxMipLevel[1] = 2;
    MipMapLodBias[1] = -0.5; Sampler[3] = <sa>; MaxMipLevel[3] = 1; } }
)";
    FxEffect e;
    std::vector<FxDiagnostic> errors;
    ASSERT_TRUE(CompileText(text, e, errors)) << errors.at(0).Format();
    const FxPass& pass = e.techniques[0].passes[0];
    ASSERT_EQ(pass.samplers.size(), 2u);
    // States from two stages meet here: those for stage 0 through the rank of sa, and
    // MaxMipLevel[3] through "Sampler[3] = <sa>".
    const FxSamplerState& a = pass.samplers[0].state;  // sa: rank 0, and named at stage 3
    EXPECT_EQ(pass.samplers[0].sampler, 0u);
    EXPECT_EQ(pass.samplers[0].textureParam, e.FindParameter("b"));
    // Clamp, mirror, border; then the numbers as written.
    EXPECT_EQ(
        (std::vector<uint32_t>{a.addressU, a.addressV, a.addressW, a.maxAnisotropy, a.maxMipLevel}),
        (std::vector<uint32_t>{3, 2, 4, 4, 1}));
    // The colour is written as alpha, red, green, blue: 0xFF0000FF has alpha FF, red 00, green 00
    // and blue FF, which becomes 0, 0, 1, 1 in red, green, blue, alpha order.
    EXPECT_EQ(std::vector<float>(a.borderColor, a.borderColor + 4),
              (std::vector<float>{0, 0, 1, 1}));
    const FxSamplerState& b = pass.samplers[1].state;  // sb: register 1
    EXPECT_EQ(pass.samplers[1].sampler, 1u);
    // The pass gives no Texture for stage 1, so the texture from the sampler's own sampler_state
    // stays.
    EXPECT_EQ(pass.samplers[1].textureParam, e.FindParameter("a"));
    // Anisotropic, linear, linear; then the number as written.
    EXPECT_EQ((std::vector<uint32_t>{b.minFilter, b.magFilter, b.mipFilter, b.maxMipLevel}),
              (std::vector<uint32_t>{3, 2, 2, 2}));
    EXPECT_EQ(b.mipLodBias, -0.5f);
    // The mask must match exactly: five states are set at stage 1 and no other bit may appear.
    // MinFilter is also in the sampler_state as Point, and the pass's Anisotropic wins.
    EXPECT_EQ(b.setMask, SS_MINFILTER | SS_MAGFILTER | SS_MIPFILTER |
                             SS_MAXMIPLEVEL | SS_MIPLODBIAS);
    // The effect's own samplers keep their sampler_state.
    EXPECT_EQ(e.samplers[0].state.setMask, 0u);
    // Still Point, although the pass asked for Anisotropic, so other passes using sb are not
    // affected.
    EXPECT_EQ(e.samplers[1].state.minFilter, 1);
}

TEST(EffectCompile, HlslErrorsPointAtTheSourceLine) {
    struct Case {
        const char* text;
        // The expected line, counted from 1, of the first diagnostic.
        uint32_t line;
        const char* contains;
    };
    const Case cases[] = {
        {"float4 f() : COLOR\n{\n  return undefinedThing;\n}\n"
         "technique t { pass p { PixelShader = compile ps_2_0 f(); } }",
         3, "undefinedThing"},
        {"float4 f(uniform float k) : COLOR { return k; }\n\n"
         "technique t { pass p { PixelShader = compile ps_2_0 f(); } }",
         3, "uniform parameters"},
        {"technique t { pass p {\n PixelShader = compile ps_2_0 nothere(); } }", 2, "nothere"},
        {"float4 f(float4 v : NORMAL5) : COLOR { return v; }\n"
         "technique t { pass p { PixelShader = compile ps_2_0 f(); } }",
         2, "NORMAL5"},
        {"technique t { pass p { ZEnable = true; } }", 1, "no shaders"},
    };
    for (const Case& c : cases) {
        FxEffect e;
        std::vector<FxDiagnostic> errors;
        EXPECT_FALSE(CompileText(c.text, e, errors)) << c.text;
        ASSERT_FALSE(errors.empty()) << c.text;
        EXPECT_EQ(errors[0].file, "test.fx");
        EXPECT_EQ(errors[0].line, c.line) << errors[0].Format();
        EXPECT_NE(errors[0].text.find(c.contains), std::string::npos) << errors[0].Format();
    }
}

// Shared by the damage and cache tests. The damage test loads the compiled form about twice per
// byte, so a longer source here makes it slower in proportion to the square of the size or worse.
const char* const kTiny =
    "float4 c = float4(1, 0, 0, 1);\n"
    "float4 vs(float4 p : POSITION) : POSITION { return p; }\n"
    "float4 ps() : COLOR { return c; }\n"
    "technique t { pass p { VertexShader = compile vs_2_0 vs(); PixelShader = compile ps_2_0 ps(); "
    "} }\n";

TEST(EffectCompile, CompiledFormRefusesDamage) {
    FxEffect e;
    std::vector<FxDiagnostic> errors;
    ASSERT_TRUE(CompileText(kTiny, e, errors));
    std::vector<uint8_t> blob = SaveCompiledEffect(e);
    ASSERT_TRUE(IsCompiledEffect(blob.data(), blob.size()));
    LogCapture log;
    // Truncation at every length, and every single byte flipped.
    size_t refused = 0, tried = 0;
    // Starts at length 0, so an empty input is covered, and stops one byte short of the full form,
    // which would load.
    for (size_t n = 0; n < blob.size(); ++n, ++tried) {
        FxEffect out;
        refused += !LoadCompiledEffect(blob.data(), n, out);
    }
    for (size_t i = 0; i < blob.size(); ++i, ++tried) {
        std::vector<uint8_t> bad = blob;
        // XOR with a nonzero value changes the byte whatever it held, so no round accidentally
        // tests an undamaged copy.
        bad[i] ^= 0x5A;
        FxEffect out;
        refused += !LoadCompiledEffect(bad.data(), bad.size(), out);
    }
    // tried ends at twice the blob size. Equality means that not one damaged form was accepted.
    EXPECT_EQ(refused, tried);
    // Each refusal must log exactly one message. This is checked before the version test below,
    // whose refusal could add another.
    EXPECT_EQ(log.Count(), tried);
    EXPECT_EQ(log.Last(), u"Error creating material");
    EXPECT_EQ(log.All().back().first, 2u);
    // A later version is foreign too.
    std::vector<uint8_t> later = blob;
    later[4] = uint8_t(kCompiledVersion + 1);
    FxEffect out;
    EXPECT_FALSE(LoadCompiledEffect(later.data(), later.size(), out));
}

TEST(EffectCompile, CreateFromMemoryTakesSourceOrCompiledAndCachesByContent) {
    // The cache is shared by the whole process, so entries left by other tests would upset the
    // counts below.
    ClearEffectCache();
    std::string source = kTiny;
    // The length counts the terminating zero.
    auto a = CreateEffectFromMemory(source.c_str(), source.size() + 1);
    ASSERT_NE(a, nullptr);
    auto b = CreateEffectFromMemory(source.c_str(), source.size() + 1);
    // Equal content gives the same object, not just an equal one.
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(EffectCacheCount(), 1u);
    std::vector<uint8_t> blob = SaveCompiledEffect(*a);
    auto c = CreateEffectFromMemory(blob.data(), blob.size());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(SaveCompiledEffect(*c), blob);
    // The compiled bytes differ from the source text, so they make a second entry although both
    // describe the same effect.
    EXPECT_EQ(EffectCacheCount(), 2u);
    LogCapture log;
    std::string broken = "float4 x = ;";
    EXPECT_EQ(CreateEffectFromMemory(broken.c_str(), broken.size() + 1), nullptr);
    EXPECT_EQ(log.Last(), u"Error creating material");
    // One changed bit also makes the content new to the cache, so the entry for the intact blob
    // can't answer and the damage has to be noticed on loading.
    blob[blob.size() / 2] ^= 1;
    EXPECT_EQ(CreateEffectFromMemory(blob.data(), blob.size()), nullptr);
    EXPECT_EQ(log.Last(), u"Error creating material");
    EXPECT_EQ(CreateEffectFromMemory(nullptr, 0), nullptr);
    ClearEffectCache();
}


// Sets a variable for the scope of a test and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        // The old value is copied because setenv may invalidate the pointer that getenv returned.
        if (had_) old_ = old;
        ::setenv(name, value, 1);
    }
    // A variable that was not set before is removed again, since an empty value is not the same as
    // none. Nested objects for one name work because they are destroyed in reverse order.
    ~ScopedEnv() {
        if (had_)
            ::setenv(name_, old_.c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    // Holds the pointer, not a copy, so the name must outlive the object; string literals do.
    const char* name_;
    bool had_ = false;
    std::string old_;
};

// Replaces the whole file, so no tail of a longer old text remains. The temporary stream closes at
// the end of the statement, and the next read sees the new text.
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// An unknown name gives an empty vector, which makes a comparison with expected values fail
// without a crash.
std::vector<float> InitialOf(const FxEffect& e, const std::string& name) {
    for (const FxParameter& p : e.parameters)
        if (p.name == name) return p.initial;
    return {};
}

// A later start (here: the process cache cleared) takes a compiled source from disk, equal to
// a fresh compile; a changed include, a damaged cache file and a failed compile never come
// from there.
TEST(EffectCompile, DiskCacheGivesWhatAFreshCompileGives) {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char dir[] = "/tmp/qm-fxcache-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // Set before the first load, so the cache lives in the new folder: it starts out empty and the
    // user's own cache is left alone.
    ScopedEnv xdg("XDG_CACHE_HOME", dir);
    ScopedEnv on("QM_EFFECT_CACHE", "1");
    const std::string folder = std::string(dir) + "/quelmoth/effects";
    EXPECT_EQ(EffectDiskCacheFolder(), folder);
    const std::string include = std::string(dir) + "/colour.fxh";
    // main.fx is never written to disk. Its path is passed along so that the include is looked up
    // beside it.
    const std::u16string file = ToWide(std::string(dir) + "/main.fx");
    const std::string source =
        "#include \"colour.fxh\"\n"
        "float4 vs(float4 p : POSITION) : POSITION { return p; }\n"
        "float4 ps() : COLOR { return c; }\n"
        "technique t { pass p { VertexShader = compile vs_2_0 vs(); PixelShader = compile ps_2_0 ps(); } }\n";
    // The process cache is emptied before each load. Otherwise a repeated load would be answered
    // from memory, and neither the disk nor the compiler would be exercised.
    auto load = [&] {
        ClearEffectCache();
        return CreateEffectFromMemory(source.c_str(), source.size() + 1, file.c_str());
    };
    // With an error code, a folder that does not exist yet gives an empty list and no exception.
    auto files = [&] {
        std::vector<std::filesystem::path> out;
        std::error_code ec;
        for (const auto& f : std::filesystem::directory_iterator(folder, ec)) out.push_back(f.path());
        return out;
    };

    WriteText(include, "float4 c = float4(1, 0, 0, 1);\n");
    // The counter is not reset between tests, so hits are measured as a difference from this
    // value.
    const uint32_t hits = EffectDiskCacheHits();
    auto fresh = load();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(EffectDiskCacheHits(), hits);
    ASSERT_EQ(files().size(), 1u);
    auto cached = load();
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(EffectDiskCacheHits(), hits + 1);
    // The two effects are separate objects, so they are compared through their saved bytes.
    EXPECT_EQ(SaveCompiledEffect(*cached), SaveCompiledEffect(*fresh));

    // The include changed: compiled again, with the new colour, then served from disk.
    WriteText(include, "float4 c = float4(0, 1, 0, 1);\n");
    auto green = load();
    ASSERT_NE(green, nullptr);
    // The source text and path are unchanged, so an unchanged hit count shows that the include's
    // content is checked as well.
    EXPECT_EQ(EffectDiskCacheHits(), hits + 1);
    EXPECT_EQ(InitialOf(*green, "c"), (std::vector<float>{0, 1, 0, 1}));
    ASSERT_NE(load(), nullptr);
    EXPECT_EQ(EffectDiskCacheHits(), hits + 2);

    // Damage of every kind is a miss and a compile, which replaces the file.
    const std::vector<uint8_t> expected = SaveCompiledEffect(*green);
    // Round 0 halves the files, round 1 keeps their length but fills them with one byte value, and
    // round 2 cuts off the last byte. Every file in the folder is damaged, so it does not matter
    // which one the next load would use.
    for (int damage = 0; damage < 3; ++damage) {
        for (const auto& f : files()) {
            std::error_code ec;
            auto size = std::filesystem::file_size(f, ec);
            if (damage == 0) std::filesystem::resize_file(f, size / 2, ec);
            if (damage == 1) WriteText(f.string(), std::string(size_t(size), '\x5a'));
            if (damage == 2) std::filesystem::resize_file(f, size - 1, ec);
        }
        // Taken anew in each round, as the load must not add a hit. Each later round damages what
        // the previous compile stored.
        uint32_t before = EffectDiskCacheHits();
        auto again = load();
        ASSERT_NE(again, nullptr) << "damage " << damage;
        EXPECT_EQ(EffectDiskCacheHits(), before) << "damage " << damage;
        EXPECT_EQ(SaveCompiledEffect(*again), expected) << "damage " << damage;
    }

    // A source that does not compile leaves nothing behind.
    size_t count = files().size();
    std::string broken = "float4 x = ;";
    LogCapture log;
    ClearEffectCache();
    EXPECT_EQ(CreateEffectFromMemory(broken.c_str(), broken.size() + 1), nullptr);
    EXPECT_EQ(files().size(), count);
    {
        // With "0" the disk cache is off and its folder is reported as empty. The end of this
        // block puts the value "1" back.
        ScopedEnv off("QM_EFFECT_CACHE", "0");
        EXPECT_EQ(EffectDiskCacheFolder(), "");
    }
    ClearEffectCache();
    std::filesystem::remove_all(dir);
}

}  // namespace
