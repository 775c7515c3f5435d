// Writes the seed corpus of the compiled-effect fuzzer: the compiled forms of a few tiny
// effects. fx_make_corpus <folder>
#include <cstdio>
#include <string>

#include "effectfile/EffectFile.h"

namespace {

// One entry for each effect. Neighbouring literals join into one string and only a comma ends an
// entry, so a comma left out would silently merge two effects into one seed.
const char* const kSeeds[] = {
    // Colour only, one pass.
    "float4 c = float4(1, 0, 0, 1);\n"
    "float4 vs(float4 p : POSITION) : POSITION { return p; }\n"
    "float4 ps() : COLOR { return c; }\n"
    "technique t { pass p { VertexShader = compile vs_2_0 vs(); PixelShader = compile ps_2_0 ps(); "
    "} }\n",
    // Texture, sampler states, blending, annotations, pixel shader only.
    "float QuelmothMaterial < string SortOrder = \"Translucent\"; > = 0;\n"
    "texture2D base;\n"
    "sampler2D samplerBase = sampler_state { Texture = <base>; AddressU = Clamp; MinFilter = "
    "Linear;"
    " MipFilter = Linear; BorderColor = 0xff00ff00; };\n"
    "float4 ps(float2 uv : TEXCOORD0) : COLOR { return tex2D(samplerBase, uv); }\n"
    "technique glow < bool instanced = true; > { pass p { PixelShader = compile ps_2_0 ps();"
    " AlphaBlendEnable = true; SrcBlend = SrcAlpha; DestBlend = InvSrcAlpha; ZWriteEnable = false;"
    " MinFilter[0] = Point; } }\n",
    // Matrices, bones, a shader array and stencil states.
    "shared float4x4 WorldViewProjection;\nfloat4x3 Bones[4];\nint n = 1;\n"
    "float4 vs(float4 p : POSITION, float4 w : BLENDWEIGHT, uniform int k) : POSITION {"
    " return mul(float4(mul(p, Bones[k]), 1), WorldViewProjection) * w.x; }\n"
    "float4 ps(float4 c : COLOR0) : COLOR { return c; }\n"
    "VertexShader arr[2] = { compile vs_2_0 vs(0), compile vs_2_0 vs(1) };\n"
    "technique a { pass p { VertexShader = (arr[n]); PixelShader = compile ps_2_0 ps();"
    " StencilEnable = true; StencilFunc = Equal; StencilPass = Incr; CullMode = CW; "
    "AlphaTestEnable = true;"
    " AlphaRef = 100; AlphaFunc = Greater; } pass q { VertexShader = compile vs_2_0 vs(0); } }\n",
};

}  // namespace

// Exit code 2 means wrong usage, 1 a seed that did not compile or could not be written, and 0 that
// the seeds were written.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fx_make_corpus FOLDER\n");
        return 2;
    }
    // Numbers the files in table order, seed0.qfx to seed2.qfx, so inserting an entry in the
    // middle renames those after it.
    int index = 0;
    for (const char* text : kSeeds) {
        // Effect, diagnostics and options are new for each seed, so nothing carries over from the
        // one before.
        FxEffect e;
        std::vector<FxDiagnostic> errors;
        FxCompileOptions o;
        // The source comes from memory; the name has no file behind it.
        o.fileName = "seed.fx";
        // A seed that does not compile prints its diagnostics and ends the run, leaving the files
        // already written in place.
        if (!CompileEffect(text, o, e, errors)) {
            for (auto& d : errors) std::fprintf(stderr, "%s\n", d.Format().c_str());
            return 1;
        }
        // The same saved form that LoadCompiledEffect takes, header included, so the fuzzer starts
        // its mutations from blobs with a complete description rather than from noise.
        std::vector<uint8_t> blob = SaveCompiledEffect(e);
        std::string path = std::string(argv[1]) + "/seed" + std::to_string(index++) + ".qfx";
        FILE* f = std::fopen(path.c_str(), "wb");
        // The order matters: a null file is caught before fwrite could be given it. A short write
        // also fails the run.
        if (!f || std::fwrite(blob.data(), 1, blob.size(), f) != blob.size()) return 1;
        std::fclose(f);
    }
    return 0;
}
