// What compiling gives for the states, semantics and outputs of real Direct3D 9 files: fog
// and sRGB states as values, states and constant registers taken from parameters as bindings,
// centroid, fog and point-size varyings in the GLSL, and the compiled form keeping it all.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "effectfile/EffectFile.h"

namespace {

// Goes through CompileEffect, so the shaders are translated to GLSL as well. The reader refuses
// each path, which means the texts must stand alone without includes.
bool Compile(const std::string& text, FxEffect& e, std::vector<FxDiagnostic>& errors) {
    FxCompileOptions o;
    o.fileName = "test.fx";
    o.reader = [](const std::string&, std::string&) { return false; };
    return CompileEffect(text, o, e, errors);
}

const char kShaders[] =
    "float4 vs(float4 p : POSITION) : POSITION { return p; }\n"
    "float4 ps() : COLOR { return 1; }\n";

// One pass with the given states around the shaders above.
std::string Pass(const std::string& states) {
    // The states go in as they are, so each string must bring its own closing semicolon.
    return std::string(kShaders) + "technique t { pass p { " + states +
           " VertexShader = compile vs_2_0 vs(); PixelShader = compile ps_2_0 ps(); } }\n";
}

TEST(EffectStates, FogAndSrgbStatesKeepTheirValues) {
    // The fields have different types, so each case brings a function that checks its own field.
    // Fog modes keep Direct3D's numbers, EXP2 as 2 and LINEAR as 3, and a plain number such as 3
    // is taken as well. The float comparisons are exact: 1e-1 must give the same float as 0.1f.
    struct Case {
        const char* states;
        std::function<bool(const FxRenderStates&)> holds;
    } cases[] = {
        {"FogEnable = TRUE;", [](const FxRenderStates& s) { return s.fogEnable; }},
        {"FogColor = 0xFF00FF00;",
         [](const FxRenderStates& s) { return s.fogColor == 0xFF00FF00; }},
        {"FogTableMode = EXP2;", [](const FxRenderStates& s) { return s.fogTableMode == 2; }},
        {"FogTableMode = 3;", [](const FxRenderStates& s) { return s.fogTableMode == 3; }},
        {"FogVertexMode = LINEAR;", [](const FxRenderStates& s) { return s.fogVertexMode == 3; }},
        {"RangeFogEnable = TRUE;", [](const FxRenderStates& s) { return s.rangeFog; }},
        {"FogStart = 0.5f;", [](const FxRenderStates& s) { return s.fogStart == 0.5f; }},
        {"FogEnd = -2;", [](const FxRenderStates& s) { return s.fogEnd == -2.0f; }},
        {"FogDensity = 1e-1;", [](const FxRenderStates& s) { return s.fogDensity == 0.1f; }},
        {"SRGBWriteEnable = TRUE;", [](const FxRenderStates& s) { return s.srgbWrite; }},
    };
    for (const Case& c : cases) {
        FxEffect e;
        std::vector<FxDiagnostic> errors;
        ASSERT_TRUE(Compile(Pass(c.states), e, errors))
            << c.states << ": " << (errors.empty() ? "" : errors[0].Format());
        EXPECT_TRUE(c.holds(e.techniques[0].passes[0].states)) << c.states;
    }
}

TEST(EffectStates, BadStatesAreRefusedAtTheirLine) {
    // The whole formatted message is compared, file and line included, so any change of wording in
    // the compiler has to be made here too.
    struct Case {
        const char* states;
        const char* message;
    } cases[] = {
        {"FogTableMode = SOMETIMES;", "test.fx(3): bad value 'SOMETIMES' for state 'FogTableMode'"},
        {"FogStart = near;", "test.fx(3): bad value 'near' for state 'FogStart'"},
        {"AlphaBlendEnable = <tex>;",
         "test.fx(3): state 'AlphaBlendEnable' names 'tex', which is not a bool, int or float "
         "parameter"},
        {"PixelShaderConstant1 = <Shadow>;",
         "test.fx(3): state 'PixelShaderConstant1' needs a register index ([n])"},
        {"VertexShaderConstant4[0] = <tex>;",
         "test.fx(3): state 'VertexShaderConstant4' must name a bool, int or float parameter as "
         "<name>"},
    };
    // The word near is not declared in this text, so it can only be a bad value. The name tex is
    // declared, but as a texture, which cannot supply a number. Shadow has a fitting type and
    // fails only because the register index is missing.
    for (const Case& c : cases) {
        FxEffect e;
        std::vector<FxDiagnostic> errors;
        // The state stands on line 3.
        std::string text =
            "texture tex;\nfloat4 Shadow;\ntechnique t { pass p { " + std::string(c.states) +
            "\n VertexShader = compile vs_2_0 vs(); PixelShader = compile ps_2_0 ps(); } }\n" +
            kShaders;
        EXPECT_FALSE(Compile(text, e, errors)) << c.states;
        ASSERT_FALSE(errors.empty()) << c.states;
        EXPECT_EQ(errors[0].Format(), c.message);
    }
}

// Every state written as a parameter becomes a binding, resolved when the pass is applied.
TEST(EffectStates, StatesFromParametersBecomeBindingsThatTheCompiledFormKeeps) {
    // A parameter can be named in three ways, and all occur here: <blend>, (blend) and the bare
    // word filter. The register c2 given to shade is what PixelShaderConstant1[2] finds as its
    // target.
    const char text[] =
        "float blend = 1;\n"
        "float filter = 2;\n"
        "float4 edge = float4(1, 0, 0, 1);\n"
        "float4 Shadow;\n"
        "float4 shade : register(c2);\n"

        "texture2D pict;\n"
        "sampler2D s = sampler_state { Texture = <pict>; MinFilter = <filter>; "
        "BorderColor = <edge>; };\n"
        "float4 vs(float4 p : POSITION) : POSITION { return p; }\n"
        "float4 ps() : COLOR { return tex2D(s, shade.xy); }\n"
        "technique t { pass p { AlphaBlendEnable = <blend>; FogEnable = (blend); "
        "MagFilter[0] = filter;\n"
        "    PixelShaderConstant1[2] = <Shadow>; PixelShaderConstantF[7] = <Shadow>;\n"
        "    VertexShader = compile vs_2_0 vs(); PixelShader = compile ps_2_0 ps(); } }\n";
    FxEffect e;
    std::vector<FxDiagnostic> errors;
    ASSERT_TRUE(Compile(text, e, errors)) << errors[0].Format();
    const FxPass& pass = e.techniques[0].passes[0];
    using B = FxStateBinding;
    // The table is compared in order, and that is not the order of the text. Render states and
    // constants of the pass come first, then the bindings from sampler_state, and last the pass's
    // own MagFilter[0], although it is written before the constants.
    struct Want {
        B::Kind kind;
        uint32_t state;
        const char* parameter;
        int32_t target;  // pass sampler, or -2: the parameter "shade"
    } wants[] = {
        {B::Render, RS_ALPHABLENDENABLE, "blend", -1}, {B::Render, RS_FOGENABLE, "blend", -1},
        {B::PixelConstant, 2, "Shadow", -2},  // no parameter sits at c7: nothing to set
        {B::Sampler, SS_MINFILTER, "filter", 0},       {B::Sampler, SS_BORDERCOLOR, "edge", 0},
        {B::Sampler, SS_MAGFILTER, "filter", 0},
    };
    // Seven bindings are written, counting the two in sampler_state, and six remain because c7 has
    // no parameter. The ASSERT also keeps the loop from indexing past the end.
    ASSERT_EQ(pass.stateBindings.size(), std::size(wants));
    for (size_t i = 0; i < std::size(wants); ++i) {
        const FxStateBinding& b = pass.stateBindings[i];
        EXPECT_EQ(b.kind, wants[i].kind) << i;
        EXPECT_EQ(b.state, wants[i].state) << i;
        EXPECT_EQ(b.parameter, e.FindParameter(wants[i].parameter)) << i;
        // For a constant the target is the index of the parameter that sits at the register; for a
        // sampler state it is the position of the sampler in the pass, and for a render state -1.
        EXPECT_EQ(b.target, wants[i].target == -2 ? e.FindParameter("shade") : wants[i].target)
            << i;
    }
    // Fog may be switched on by the parameter, so the pixel program carries the fog blend.
    EXPECT_NE(pass.programs[0].pixelGlsl.find("qm_FogColor.rgb"), std::string::npos);

    // The value a parameter holds decides the state.
    FxRenderStates states;
    // It starts empty; after the call it has an entry for sampler 0, which the bindings refer to.
    std::vector<FxSamplerState> samplers;
    // These differ from the initial values where it counts: filter starts as 2 in the text, but
    // the callback answers 1. The checks below can therefore only hold if the callback is asked.
    const float one[4] = {1, 0, 0, 0}, red[4] = {1, 0, 0, 1};
    // The callback gets the index of a parameter, sets how many floats there are and returns a
    // pointer to them. The arrays live in the test, so the pointers stay valid during the call.
    ResolveBoundStates(
        pass,
        [&](int32_t parameter, size_t& count) {
            count = 4;
            return parameter == e.FindParameter("edge") ? red : one;
        },
        states, samplers);
    // Both switches come from the one parameter blend, whose first component is 1 and so counts as
    // true.
    EXPECT_TRUE(states.blendEnable);
    EXPECT_TRUE(states.fogEnable);
    ASSERT_EQ(samplers.size(), 1u);
    // The number is Direct3D's filter value, 1 for point; the parameter's initial 2 would have
    // meant linear.
    EXPECT_EQ(samplers[0].minFilter, 1);
    EXPECT_EQ(samplers[0].magFilter, 1);
    // A border colour takes all of the float4 in RGBA order, so edge as (1, 0, 0, 1) gives red 1
    // and green 0.
    EXPECT_EQ(samplers[0].borderColor[0], 1.0f);
    EXPECT_EQ(samplers[0].borderColor[1], 0.0f);

    FxEffect back;
    // Saving to bytes and loading into a fresh effect must give the same bindings, since a loaded
    // effect has no source text to work them out from again.
    std::vector<uint8_t> blob = SaveCompiledEffect(e);
    ASSERT_TRUE(LoadCompiledEffect(blob.data(), blob.size(), back));
    const FxPass& kept = back.techniques[0].passes[0];
    ASSERT_EQ(kept.stateBindings.size(), pass.stateBindings.size());
    for (size_t i = 0; i < pass.stateBindings.size(); ++i) {
        EXPECT_EQ(kept.stateBindings[i].kind, pass.stateBindings[i].kind);
        EXPECT_EQ(kept.stateBindings[i].state, pass.stateBindings[i].state);
        // Both parameter and target may be indices into the effect's parameters, so they keep
        // their meaning only if the parameters are loaded in the order they were saved.
        EXPECT_EQ(kept.stateBindings[i].parameter, pass.stateBindings[i].parameter);
        EXPECT_EQ(kept.stateBindings[i].target, pass.stateBindings[i].target);
    }
}

TEST(EffectStates, TheCompiledFormKeepsFogSrgbAndPointSize) {
    // The two fog modes differ, as do the start, end and density, so a field that is saved or
    // loaded in another's place shows up as a wrong value.
    const std::string text =
        "texture2D pict;\n"
        "sampler2D s = sampler_state { Texture = <pict>; SRGBTexture = TRUE; };\n"
        "struct O { float4 p : POSITION; float z : PSIZE; float f : FOG; };\n"
        "O vs(float4 p : POSITION) { O o; o.p = p; o.z = 2; o.f = 0.5; return o; }\n"
        "float4 ps() : COLOR { return tex2D(s, float2(0, 0)); }\n"
        "technique t { pass p { FogEnable = TRUE; FogColor = 0x00123456; FogTableMode = LINEAR;\n"
        "    FogStart = 0.25; FogEnd = 4; FogDensity = 0.5; RangeFogEnable = TRUE;\n"
        "    FogVertexMode = EXP; SRGBWriteEnable = TRUE;\n"
        "    VertexShader = compile vs_2_0 vs(); PixelShader = compile ps_2_0 ps(); } }\n";
    FxEffect e, back;
    std::vector<FxDiagnostic> errors;
    ASSERT_TRUE(Compile(text, e, errors)) << errors[0].Format();
    std::vector<uint8_t> blob = SaveCompiledEffect(e);
    ASSERT_TRUE(LoadCompiledEffect(blob.data(), blob.size(), back));
    // The compiled effect is checked first and the loaded one second, with the same expectations,
    // so both must hold the values.
    for (const FxEffect* x : {&e, &back}) {
        const FxPass& p = x->techniques[0].passes[0];
        const FxRenderStates& s = p.states;
        EXPECT_TRUE(s.fogEnable && s.rangeFog && s.srgbWrite);
        // The colour stays the packed number of the file, with its zero alpha byte, and is not
        // split into floats as a sampler's border colour is.
        EXPECT_EQ(s.fogColor, 0x00123456u);
        EXPECT_EQ(s.fogTableMode, 3u);
        EXPECT_EQ(s.fogVertexMode, 1u);
        EXPECT_EQ(s.fogStart, 0.25f);
        EXPECT_EQ(s.fogEnd, 4.0f);
        EXPECT_EQ(s.fogDensity, 0.5f);
        ASSERT_EQ(p.samplers.size(), 1u);
        // SRGBTexture belongs to the sampler, while SRGBWriteEnable belongs to the pass; both must
        // survive saving.
        EXPECT_TRUE(p.samplers[0].state.srgbTexture);
        // The flag follows from the PSIZE output of the vertex shader, and the GLSL must also copy
        // the value to gl_PointSize, the only place where GL reads a size from the shader.
        EXPECT_TRUE(p.programs[0].writesPointSize);
        EXPECT_NE(p.programs[0].vertexGlsl.find("gl_PointSize = qm_point_size;"),
                  std::string::npos);
    }
}

// "TEXCOORD0_centroid" is TEXCOORD0 sampled inside the primitive; PSIZE and FOG are outputs
// of their own, and a pixel shader may read FOG.
TEST(EffectStates, CentroidAndFogSemanticsPlaceTheirVaryings) {
    const std::string text =
        "struct O { float4 p : POSITION; float2 uv : TEXCOORD0_centroid; float2 plain : "
        "TEXCOORD1;\n"
        "    float f : FOG; };\n"
        "O vs(float4 p : POSITION) { O o; o.p = p; o.uv = p.xy; o.plain = p.yx; o.f = 0.5; "
        "return o; }\n"
        "float4 ps(float2 uv : TEXCOORD0_centroid, float2 plain : TEXCOORD1, float f : FOG) : "
        "COLOR {\n"
        "    return float4(uv, plain.x, f); }\n"
        "technique t { pass p { VertexShader = compile vs_2_0 vs(); PixelShader = compile ps_2_0 "
        "ps(); } }\n";
    FxEffect e;
    std::vector<FxDiagnostic> errors;
    ASSERT_TRUE(Compile(text, e, errors)) << errors[0].Format();
    const FxProgram& prog = e.techniques[0].passes[0].programs[0];
    // TEXCOORD0 has location 2 and TEXCOORD1 location 3, each as a full vec4 although the shader
    // declares float2. Only the first may carry centroid. A new layout of the varyings has to
    // change these strings.
    EXPECT_NE(prog.pixelGlsl.find("layout(location = 2) centroid in vec4 qm_in_2;"),
              std::string::npos)
        << prog.pixelGlsl;
    EXPECT_NE(prog.pixelGlsl.find("layout(location = 3) in vec4 qm_in_3;"), std::string::npos);
    // The fog location is taken from the constant, so this part follows when the constant changes.
    std::string fog = std::to_string(kFogVaryingLocation);
    EXPECT_NE(prog.pixelGlsl.find("layout(location = " + fog + ") in vec4 qm_in_" + fog),
              std::string::npos);
    // GL joins the two stages by location, so the output here and the input above must have the
    // same number.
    EXPECT_NE(prog.vertexGlsl.find("layout(location = " + fog + ") out vec4 qm_out_" + fog),
              std::string::npos);
    EXPECT_FALSE(prog.writesPointSize);
}

// Inputs at usage indices without a fixed location take the locations the others leave
// free, until none is left.
TEST(EffectStates, LaterUsageIndicesTakeFreeLocationsUntilNoneIsLeft) {
    // Together with POSITION these take 14 of the 16 locations: one each for NORMAL, TANGENT and
    // BINORMAL, two for the colours and eight for the texture coordinates.
    const std::string fixedInputs =
        "float4 n : NORMAL, float4 c0 : COLOR0, float4 c1 : COLOR1, float4 t : TANGENT, "
        "float4 b : BINORMAL, float4 uv[8] : TEXCOORD0";
    const std::string fixedSum = "n + c0 + c1 + t + b + uv[0] + uv[7]";
    // In the second case the matrix needs four locations, one per row, but only two are left. Rows
    // 0 and 1 take them, and row 2, counted from 0, is the first without one. The matrix is
    // declared before the fixed inputs and still does not push them from their places.
    struct Case {
        std::string inputs, sum;  // the inputs, and an expression that reads them all
        const char* message;      // empty: compiles
    } cases[] = {
        {"float4 w1 : BLENDWEIGHT1, float4 i1 : BLENDINDICES1", "w1 + i1", ""},
        {"float4x4 inst : BLENDWEIGHT, " + fixedInputs, "mul(p, inst) + " + fixedSum,
         "test.fx(5): vs_2_0 vs: row 2 of vertex input 'BLENDWEIGHT' finds no free vertex input "
         "location (there are 16)"},
        {"float4 c2 : COLOR2", "c2",
         "test.fx(5): vs_2_0 vs: vertex input semantic 'COLOR2' has no vertex element"},
    };
    for (const Case& c : cases) {
        std::string text =
            "struct O { float4 p : POSITION; };\n"
            "O vs(float4 p : POSITION, " +
            c.inputs + ") { O o; o.p = p + " + c.sum +
            "; return o; }\n"
            "float4 ps() : COLOR { return 1; }\n"
            "technique t { pass p {\n"
            "VertexShader = compile vs_2_0 vs(); PixelShader = compile ps_2_0 ps(); } }\n";
        FxEffect e;
        std::vector<FxDiagnostic> errors;
        bool ok = Compile(text, e, errors);
        // An empty message stands for a case that must compile, so success and the table have to
        // agree in both directions.
        EXPECT_EQ(ok, std::string(c.message).empty()) << c.inputs;
        if (ok) {
            // Each input of the program has a location of its own below 16.
            std::vector<bool> seen(kVertexInputLocations, false);
            for (const FxVertexInput& in : e.techniques[0].passes[0].programs[0].inputs) {
                // This has to be an ASSERT, because the location is used as an index into seen
                // just below, and a vector does not check its index there.
                ASSERT_LT(in.location, kVertexInputLocations);
                EXPECT_FALSE(seen[in.location]) << int(in.location);
                seen[in.location] = true;
            }
        } else {
            ASSERT_FALSE(errors.empty());
            EXPECT_EQ(errors[0].Format(), c.message);
        }
    }
}

}  // namespace
