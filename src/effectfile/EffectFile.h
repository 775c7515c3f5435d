// Direct3D 9 effect files (".fx") turned into what an OpenGL 4.5 core device needs: the
// effect's parameters, textures and samplers, its techniques and passes, every pass's render
// and sampler states as GL values, and every pass's vertex and pixel programs as GLSL 450.
// Nothing here touches a GL context: the material layer uploads and binds what it finds here.
//
// Conventions of the generated GLSL (the device must follow them):
// - The device calls glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE), so clip space is Direct3D's.
// - All parameters of an effect live in one std140 uniform block "_Global" at binding
//   kGlobalBlockBinding, laid out as Effect::uniformBlockSize and Parameter::offset etc. say.
//   One buffer per effect serves every pass. Fill it with WriteParameter.
// - Per-draw values of the device live in the std140 block "QmDrawState" at binding
//   kDrawStateBinding, laid out as DrawState below (the same for every effect).
// - Sampler i of Effect::samplers is bound to texture unit Sampler::binding.
// - Vertex inputs sit at VertexInputLocation(usage, usageIndex) and are named
//   VertexInputName(usage, usageIndex); a program lists the ones it reads.
// - Varyings sit at fixed locations by semantic (VaryingLocation), so any vertex program of
//   an effect links with any pixel program of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

constexpr uint32_t kGlobalBlockBinding = 0;
constexpr uint32_t kDrawStateBinding = 1;
constexpr uint32_t kMaxSamplers = 16;
constexpr uint32_t kClipPlaneCount = 6;

// The device's per-draw uniform block, std140 (every member a vec4, 176 bytes).
struct FxDrawState {
    // xy: (127/128) * (+1/W, -1/H) for a render target of W x H pixels; added times w to the
    // clip-space position (Direct3D 9's half-pixel rule). zw unused.
    float halfPixel[4];
    // User clip planes already in clip space (each world-space plane times the inverse
    // transpose of the view-projection). gl_ClipDistance[i] = dot(position, plane i); the
    // device enables GL_CLIP_DISTANCE0 + i for the planes in use.
    float clipPlanes[kClipPlaneCount][4];
    // x: alpha comparison as a Direct3D D3DCMP value (1 never .. 8 always; 0 or 8 = test off),
    // y: reference value in 0..1 (AlphaRef / 255). Fragments failing it are discarded.
    float alphaTest[4];
    // Fog as Direct3D 9 blends it after a pixel shader below ps_3_0: rgb the fog colour (a
    // unused); params: FogStart, FogEnd, FogDensity, FogTableMode (0 none: the vertex
    // shader's FOG output is the factor; 1 exp, 2 exp2, 3 linear: the factor comes from the
    // pixel's depth).
    float fogColor[4];
    float fogParams[4];
    // x: 1 when fog is on, y: 1 when the colour is sRGB-encoded on writing (SRGBWriteEnable).
    float pass[4];
};
static_assert(sizeof(FxDrawState) == 176);

enum class FxBaseType : uint8_t {
    Void = 0,
    Bool,
    Int,
    Float,
    String,
    Texture,
    Texture1D,
    Texture2D,
    Texture3D,
    TextureCube,
    Sampler,
    Sampler1D,
    Sampler2D,
    Sampler3D,
    SamplerCube,
    VertexShader,
    PixelShader,
    Struct,
    Count
};
inline bool IsTexture(FxBaseType t) {
    return t >= FxBaseType::Texture && t <= FxBaseType::TextureCube;
}
inline bool IsSampler(FxBaseType t) {
    return t >= FxBaseType::Sampler && t <= FxBaseType::SamplerCube;
}

// Vertex element usages of the geometry layer's vertex formats.
enum FxVertexUsage : uint8_t {
    FX_USAGE_POSITION = 0,
    FX_USAGE_BLENDWEIGHT = 1,
    FX_USAGE_BLENDINDICES = 2,
    FX_USAGE_COLOR = 3,
    FX_USAGE_NORMAL = 4,
    FX_USAGE_TANGENT = 5,
    FX_USAGE_BINORMAL = 6,
    FX_USAGE_TEXCOORD = 7,
};

// Attribute location of a usage and usage index; -1 when the pair has no fixed location.
// position 0 -> 0, blend weights 0 -> 1, blend indices 0 -> 2, normal 0 -> 3, colour 0..1 ->
// 4..5, tangent 0 -> 6, binormal 0 -> 7, texture coordinates 0..7 -> 8..15. The other usage
// indices of position, blend weights, blend indices, normal, tangent and binormal
// (BLENDWEIGHT1...) have none: a program reading one takes a location its other inputs leave
// free (FxVertexInput::location), which the device points at that element when it draws.
constexpr int kVertexInputLocations = 16;
int VertexInputLocation(unsigned usage, unsigned usageIndex);
// "qm_Position0", "qm_BlendWeight0", "qm_BlendIndices0", "qm_Color1", "qm_Normal0",
// "qm_Tangent0", "qm_Binormal0", "qm_TexCoord3"...; empty for an unknown usage.
std::string VertexInputName(unsigned usage, unsigned usageIndex);
// Location of a varying by its semantic: COLOR0..1 -> 0..1, TEXCOORD0..13 -> 2..15, FOG ->
// kFogVaryingLocation; -1 for any other semantic (which the compiler refuses). A "_centroid"
// suffix is not part of the semantic here.
constexpr int kFogVaryingLocation = 16;
int VaryingLocation(std::string_view semantic);

struct FxAnnotation {
    std::string name;
    FxBaseType type = FxBaseType::Float;
    uint8_t rows = 1, columns = 1;
    std::vector<float> numbers;  // bool, int and float values, element by element
    std::string text;            // string annotations
    bool IsTrue() const { return !numbers.empty() && numbers[0] != 0.0f; }
};

// A uniform-block member's element type.
enum class FxBlockType : uint8_t { None = 0, Float, Int, Bool, Struct };

struct FxParameter {
    std::string name;
    std::string semantic;  // as written, empty when none
    std::string typeName;  // as written: "float4x4", "texture2D", "Light"...
    FxBaseType type = FxBaseType::Float;
    uint8_t rows = 1, columns = 1;  // HLSL shape: float4x3 is 4 rows, 3 columns
    uint32_t arrayCount = 0;        // 0: not an array
    bool shared = false;
    bool isConst = false;
    std::vector<FxAnnotation> annotations;
    std::vector<float> initial;  // initial value in HLSL element order (row by row), or empty
    std::string initialText;     // initial value of a string parameter

    // Placement in the "_Global" block (set by compiling; offset -1: not in the block, e.g.
    // strings, textures and constants folded by the compiler).
    int32_t offset = -1;
    uint32_t size = 0;          // bytes of the whole member
    uint32_t arrayStride = 0;   // bytes between array elements
    uint32_t matrixStride = 0;  // bytes between the 16-byte registers of one matrix
    // Matrices: false (HLSL's default column_major) when each register holds one column of
    // the HLSL matrix, true when it holds one row. Direct3D's effect system uploads the same.
    bool registersAreRows = false;
    FxBlockType blockType = FxBlockType::None;

    const FxAnnotation* FindAnnotation(std::string_view n) const;
};

// Sampler state as the Direct3D effect names it, with the GL values it resolves to.
enum FxSamplerStateBit : uint32_t {
    SS_ADDRESSU = 1,
    SS_ADDRESSV = 2,
    SS_ADDRESSW = 4,
    SS_MINFILTER = 8,
    SS_MAGFILTER = 16,
    SS_MIPFILTER = 32,
    SS_MAXANISOTROPY = 64,
    SS_BORDERCOLOR = 128,
    SS_MIPLODBIAS = 256,
    SS_MAXMIPLEVEL = 512,
    SS_SRGBTEXTURE = 1024,
};
struct FxSamplerState {
    uint32_t setMask = 0;  // SamplerStateBit of the states named in the file
    // Direct3D values (D3DTEXTUREADDRESS, D3DTEXTUREFILTERTYPE), defaults as in Direct3D 9.
    uint8_t addressU = 1, addressV = 1, addressW = 1;     // wrap
    uint8_t minFilter = 1, magFilter = 1, mipFilter = 0;  // point, point, none
    uint32_t maxAnisotropy = 1;
    uint32_t maxMipLevel = 0;
    float mipLodBias = 0.0f;
    float borderColor[4] = {0, 0, 0, 0};  // r, g, b, a in 0..1
    // SRGBTexture: texels of 8 bits per channel are sRGB-decoded on sampling.
    bool srgbTexture = false;

    // GL sampler parameters.
    uint32_t GlWrapS() const;
    uint32_t GlWrapT() const;
    uint32_t GlWrapR() const;
    uint32_t GlMinFilter() const;  // GL_TEXTURE_MIN_FILTER, mip filter folded in
    uint32_t GlMagFilter() const;
    float GlMaxAnisotropy() const;                         // 1 unless a filter is anisotropic
    float GlMinLod() const { return float(maxMipLevel); }  // GL_TEXTURE_MIN_LOD
};

struct FxSampler {
    std::string name;
    FxBaseType type = FxBaseType::Sampler;
    uint32_t arrayCount = 0;
    int32_t textureParam = -1;   // index into Effect::parameters, -1 when the file names none
    int32_t registerIndex = -1;  // register(sN) when given
    FxSamplerState state;
    uint32_t binding = 0;  // texture unit of the sampler in every program of the effect
};

// Render state of a pass, as GL values. Unnamed states hold Direct3D 9's defaults; setMask has
// the bit (1 << RenderStateId) of every state the pass names.
enum FxRenderStateId : uint32_t {
    RS_CULLMODE,
    RS_ZENABLE,
    RS_ZWRITEENABLE,
    RS_ZFUNC,
    RS_ALPHABLENDENABLE,
    RS_SRCBLEND,
    RS_DESTBLEND,
    RS_BLENDOP,
    RS_SEPARATEALPHABLENDENABLE,
    RS_SRCBLENDALPHA,
    RS_DESTBLENDALPHA,
    RS_BLENDOPALPHA,
    RS_ALPHATESTENABLE,
    RS_ALPHAREF,
    RS_ALPHAFUNC,
    RS_COLORWRITEENABLE,
    RS_FILLMODE,
    RS_STENCILENABLE,
    RS_TWOSIDEDSTENCILMODE,
    RS_STENCILREF,
    RS_STENCILMASK,
    RS_STENCILWRITEMASK,
    RS_STENCILFUNC,
    RS_STENCILFAIL,
    RS_STENCILZFAIL,
    RS_STENCILPASS,
    RS_CCW_STENCILFUNC,
    RS_CCW_STENCILFAIL,
    RS_CCW_STENCILZFAIL,
    RS_CCW_STENCILPASS,
    RS_FOGENABLE,
    RS_FOGCOLOR,
    RS_FOGTABLEMODE,
    RS_FOGVERTEXMODE,
    RS_RANGEFOGENABLE,
    RS_FOGSTART,
    RS_FOGEND,
    RS_FOGDENSITY,
    RS_SRGBWRITEENABLE,
    RS_COUNT
};

struct FxStencilFace {
    uint32_t func = 0x0207;  // GL_ALWAYS
    uint32_t fail = 0x1E00;  // GL_KEEP
    uint32_t zfail = 0x1E00;
    uint32_t pass = 0x1E00;
};

struct FxRenderStates {
    uint64_t setMask = 0;
    // Culling keeps glFrontFace(GL_CW) (front faces are clockwise, as in Direct3D 9) and picks
    // the culled side: CullMode CCW -> GL_BACK, CW -> GL_FRONT, NONE -> culling off.
    bool cullEnable = true;
    uint32_t cullFace = 0x0405;   // GL_BACK
    uint32_t frontFace = 0x0900;  // GL_CW
    bool depthTest = true;
    bool depthWrite = true;
    uint32_t depthFunc = 0x0203;  // GL_LEQUAL
    bool blendEnable = false;
    uint32_t blendSrc = 1, blendDst = 0;  // GL_ONE, GL_ZERO
    uint32_t blendOp = 0x8006;            // GL_FUNC_ADD
    bool separateAlpha = false;
    uint32_t blendSrcAlpha = 1, blendDstAlpha = 0;
    uint32_t blendOpAlpha = 0x8006;
    bool alphaTest = false;
    uint32_t alphaFunc = 8;  // D3DCMP_ALWAYS; the pixel program discards (DrawState::alphaTest)
    uint32_t alphaRef = 0;   // 0..255
    uint8_t colorWriteMask = 0xF;  // bit 0 red, 1 green, 2 blue, 3 alpha
    uint32_t fillMode = 0x1B02;    // GL_FILL
    bool stencilEnable = false;
    bool twoSidedStencil = false;
    uint32_t stencilRef = 0;
    uint32_t stencilMask = 0xFFFFFFFF;
    uint32_t stencilWriteMask = 0xFFFFFFFF;
    FxStencilFace front;  // clockwise faces (Direct3D's Stencil* states)
    FxStencilFace back;   // counter-clockwise faces (Ccw_Stencil*; the front values when one-sided)
    // Fog, applied after pixel shaders below ps_3_0 (FxDrawState::fogColor says how). With a
    // vertex shader the factor is its FOG output, so FogVertexMode and RangeFogEnable, which
    // only steer the fixed-function vertex fog, change nothing; they are kept as read.
    bool fogEnable = false;
    uint32_t fogColor = 0;      // a D3DCOLOR, 0xAARRGGBB
    uint32_t fogTableMode = 0;  // D3DFOGMODE: 0 none, 1 exp, 2 exp2, 3 linear
    uint32_t fogVertexMode = 0;
    bool rangeFog = false;
    float fogStart = 0.0f, fogEnd = 1.0f, fogDensity = 1.0f;
    bool srgbWrite = false;  // SRGBWriteEnable: the pixel colour is sRGB-encoded on writing
};

// A shader as a pass names it: "compile vs_2_0 f(a, b)" or an element of a shader array.
struct FxShaderRef {
    std::string profile;  // "vs_2_0"...; empty: no shader
    std::string entry;
    std::vector<std::string> args;  // argument texts for the entry's uniform parameters
    uint32_t line = 0;
};

struct FxVertexInput {
    uint8_t usage = 0;
    uint8_t usageIndex = 0;
    uint8_t components = 4;
    uint8_t location = 0;
    uint8_t integer = 0;  // 1: an int or uint input (glVertexAttribIFormat)
};

// One linkable pair of GLSL 450 sources.
struct FxProgram {
    std::string vertexGlsl;
    std::string pixelGlsl;
    std::vector<FxVertexInput> inputs;  // the vertex attributes the vertex program reads
    // True when the pass has no vertex shader: the generated vertex program passes positions
    // through unchanged (they must already be in clip space) along with the pixel inputs.
    bool passThroughVertex = false;
    bool passThroughPixel = false;  // no pixel shader: COLOR0 (or white) is written
    bool writesPointSize = false;   // PSIZE: the device turns program point size on
};

// A sampler as one pass uses it: its texture and effective states after the pass's own
// sampler-stage states.
struct FxPassSampler {
    uint32_t sampler = 0;  // index into Effect::samplers
    int32_t textureParam = -1;
    FxSamplerState state;
};

// A state a pass takes from a parameter ("AlphaBlendEnable = <g_Blend>;", "MinFilter =
// <g_Filter>;" in a sampler_state, "PixelShaderConstant1[2] = <Shadow>;"): read from the
// parameter's current value whenever the pass is applied.
struct FxStateBinding {
    enum Kind : uint8_t {
        Render,          // state: an FxRenderStateId
        Sampler,         // state: an FxSamplerStateBit of pass sampler `target`
        VertexConstant,  // state: the first register; the value goes to parameter `target`
        PixelConstant,
    };
    Kind kind = Render;
    uint32_t state = 0;
    int32_t parameter = -1;  // index into Effect::parameters
    int32_t target = -1;
};

struct FxPass {
    std::string name;
    std::vector<FxAnnotation> annotations;
    FxShaderRef vertexShader, pixelShader;
    // Shader arrays ("VertexShader = (vsArray[CurNumBones]);"): the programs hold one entry
    // per array element and the int parameter selectorParam picks one at draw time
    // (clamped to the array). -1: one program. When the vertex and the pixel shader come
    // from arrays with different selectors, selectorParam picks the vertex shader,
    // pixelSelectorParam the pixel shader, and the programs hold every combination: vertex
    // element v with pixel element p at v * pixelVariants + p.
    int32_t selectorParam = -1;
    int32_t pixelSelectorParam = -1;
    uint32_t pixelVariants = 1;
    FxRenderStates states;
    std::vector<FxStateBinding> stateBindings;
    std::vector<FxPassSampler> samplers;
    std::vector<FxProgram> programs;

    // The program for the selectors' values (each clamped); null when the pass has none.
    const FxProgram* SelectProgram(int selectorValue, int pixelSelectorValue = 0) const;
};

// The states of a pass with those it takes from parameters (Pass::stateBindings) filled in.
// value(parameter, count) gives the parameter's current value, its first row of count floats
// (count >= 1). Float states (FogStart...) take the float, FogColor and BorderColor a
// vector's colour, the others the number. Constant bindings are left to the caller.
void ResolveBoundStates(const FxPass& pass,
                        const std::function<const float*(int32_t parameter, size_t& count)>& value,
                        FxRenderStates& states, std::vector<FxSamplerState>& samplers);

struct FxTechnique {
    std::string name;
    std::vector<FxAnnotation> annotations;
    std::vector<FxPass> passes;
    const FxAnnotation* FindAnnotation(std::string_view n) const;
};

struct FxEffect {
    std::vector<FxParameter> parameters;  // top-level parameters in file order (textures too)
    std::vector<FxSampler> samplers;
    std::vector<FxTechnique> techniques;
    uint32_t uniformBlockSize = 0;  // bytes of the "_Global" buffer (0: no block)

    int FindParameter(std::string_view name) const;
    int FindTechnique(std::string_view name) const;
    // A buffer of uniformBlockSize bytes holding every parameter's initial value.
    std::vector<uint8_t> InitialUniforms() const;
};

struct FxDiagnostic {
    std::string file;
    uint32_t line = 0;
    std::string text;
    std::string Format() const;  // "file(line): text"
};

// Reads an included file; path is the name resolved against the including file's folder.
using FxIncludeReader = std::function<bool(const std::string& path, std::string& contents)>;

struct FxCompileOptions {
    std::string fileName = "memory.fx";  // names the source in diagnostics, base of includes
    // Null: files are read through the package reader (the open package, else the disk).
    FxIncludeReader reader;
    std::vector<std::pair<std::string, std::string>> defines;
};

// Reads the effect syntax only: parameters, samplers, techniques, passes and states, without
// compiling any HLSL (no programs, no uniform placement).
bool ParseEffect(std::string_view source, const FxCompileOptions& options, FxEffect& effect,
                 std::vector<FxDiagnostic>& errors);

// Parses and compiles every pass's shaders to GLSL 450. A technique that needs what this
// system lacks (the fixed-function pipeline, shaders in assembly) is left out, as D3DX loads
// a file some of whose techniques fail validation; leftOut then receives one diagnostic per
// such technique, naming it and the reason. A file whose techniques are all left out fails.
bool CompileEffect(std::string_view source, const FxCompileOptions& options, FxEffect& effect,
                   std::vector<FxDiagnostic>& errors, std::vector<FxDiagnostic>* leftOut = nullptr);

// Writes a uniform value at the parameter's place in a "_Global" buffer of uniformBlockSize
// bytes. values holds count floats in HLSL element order (a matrix row by row, as D3DX keeps
// it; arrays element after element); ints and bools are converted. Writes as many whole
// elements as values and the parameter hold; returns the number of floats consumed.
// rowStride 0 reads the values packed (an initialiser's list); 4 reads every row of every
// element from a 4-vector of its own, as materials take constants: a float4x3 is then four
// rows of which the first three floats count, like a Direct3D 4x4 matrix handed to a 4x3.
size_t WriteParameter(const FxParameter& parameter, const float* values, size_t count, uint8_t* block,
                      size_t blockSize, size_t rowStride = 0);

// ---- compiled form ----

// The compiled form starts with these four bytes, then a 32-bit version.
constexpr char kCompiledMagic[4] = {'Q', 'M', 'F', 'X'};
constexpr uint32_t kCompiledVersion = 3;

std::vector<uint8_t> SaveCompiledEffect(const FxEffect& effect);
bool IsCompiledEffect(const void* data, size_t size);
// Refuses a damaged or foreign blob: logs "Error creating material" (level 2), returns false.
bool LoadCompiledEffect(const void* data, size_t size, FxEffect& effect);

// What CreateMaterial does with its bytes: source text (size counts a terminating zero, which
// may be missing) or the compiled form, told apart by the magic. Each distinct content is
// compiled once; later calls share the result. Null, with "Error creating material" logged at
// level 2, when compiling or loading fails; the compiler's "file(line): message" lines come
// first, at level 2 too. file: the file the bytes were read from, which the diagnostics, the
// failure (": file" after the message) and the resolving of includes go by.
std::shared_ptr<const FxEffect> CreateEffectFromMemory(const void* data, size_t size,
                                                       const char16_t* file = nullptr);
// The same for a file (LoadMaterial): null with "Error loading material %S" logged.
std::shared_ptr<const FxEffect> LoadEffectFile(const char16_t* path);
size_t EffectCacheCount();
void ClearEffectCache();
// Compiled sources are also kept on disk between runs, in $XDG_CACHE_HOME/quelmoth/effects
// (else ~/.cache/quelmoth/effects); empty when QM_EFFECT_CACHE is "0" or there is no such
// folder. Hits: the effects that came from there in this process.
std::string EffectDiskCacheFolder();
uint32_t EffectDiskCacheHits();
