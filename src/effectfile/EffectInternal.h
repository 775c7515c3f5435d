// Pieces shared by the preprocessor, the effect parser and the compiler.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "effectfile/EffectFile.h"

// Limits that keep hostile files from exhausting the stack or the heap.
constexpr int kMaxIncludeDepth = 32;
constexpr int kMaxMacroDepth = 128;
constexpr size_t kMaxExpandedText = 32u << 20;
constexpr int kMaxExpressionDepth = 64;

// ---- tokens ----
enum class FxTokKind : uint8_t { End, Ident, Number, String, Char, Punct };
struct FxToken {
    FxTokKind kind = FxTokKind::End;
    uint32_t begin = 0, end = 0;  // byte range in the lexed text
    std::string_view Text(std::string_view src) const { return src.substr(begin, end - begin); }
};
// The next token at or after pos (whitespace and newlines skipped); pos moves past it.
FxToken LexToken(std::string_view text, size_t& pos);
bool IsIdentStart(char c);
bool IsIdentChar(char c);

// ---- preprocessed source ----
struct FxPreprocessed {
    std::string text;                // one output line per input line, directives blanked
    std::vector<std::string> files;  // file names, index 0 the main file
    struct Origin {
        uint32_t file = 0, line = 0;
    };
    std::vector<Origin> lines;  // origin of each output line (0-based index)
    std::vector<uint32_t> lineStarts;

    uint32_t LineOf(size_t offset) const;  // 0-based output line of a byte offset
    FxDiagnostic At(size_t offset, std::string text) const;
    FxDiagnostic AtLine(uint32_t outputLine, std::string text) const;
};

bool Preprocess(std::string_view source, const FxCompileOptions& options, FxPreprocessed& out,
                std::vector<FxDiagnostic>& errors);

// ---- parsed effect, before compiling ----
struct FxShaderArray {
    std::string name;
    bool pixel = false;
    std::vector<FxShaderRef> elements;
};

// What a sampler-stage state in a pass sets.
enum class FxStageStateKind : uint8_t {
    SamplerValue,  // a SamplerStateBit state ("MinFilter[0] = LINEAR")
    Texture,       // the texture of the stage's sampler ("Texture[1] = <t>")
    Sampler,       // the sampler at the stage ("Sampler[2] = <s>")
};

// A sampler-stage state written in a pass ("MinFilter[0] = LINEAR", "Texture[1] = <t>",
// "Sampler[2] = <s>"), resolved against the samplers the pass's shaders use.
struct FxStageState {
    uint32_t stage = 0;
    FxStageStateKind kind = FxStageStateKind::SamplerValue;
    uint32_t bit = 0;
    uint32_t value = 0;
    float color[4] = {};
    int32_t index = -1;  // parameter (texture) or sampler index
    int32_t parameter = -1;  // a SamplerValue taken from this parameter when the pass is applied
    uint32_t offset = 0;  // where the state is written in the preprocessed text
};

struct FxParsedPass {
    // The shader arrays the vertex and pixel shaders come from, each with the int parameter
    // that selects the element; empty and -1 for a shader of its own.
    std::string vertexArray, pixelArray;
    int32_t vertexSelector = -1, pixelSelector = -1;
    std::vector<FxStageState> stageStates;
    uint32_t line = 0;
    // The first fixed-function state the pass names for the pixel stages ("ColorOp[0]") and
    // for the vertex pipeline ("FVF"), and whether a shader is in assembly (asm); they refuse
    // the technique when no shader replaces what they set.
    std::string pixelFixedFunction, vertexFixedFunction;
    bool assembly = false;
};

// The profile a shader in assembly ("asm { ... }") is given while parsing; techniques that use
// one are refused before anything is compiled.
constexpr const char* kAssemblyProfile = "asm";

// A sampler_state entry taken from a parameter ("MinFilter = <g_MinFilter>;"): state is the
// SamplerStateBit; every pass that samples the sampler gets the binding.
struct FxSamplerBinding {
    uint32_t sampler = 0;  // index into Effect::samplers
    uint32_t bit = 0;
    int32_t parameter = -1;
};

struct FxParsedEffect {
    FxEffect effect;
    std::vector<FxShaderArray> shaderArrays;
    std::vector<FxSamplerBinding> samplerBindings;
    std::vector<std::vector<FxParsedPass>> passes;  // per technique, per pass
    std::string hlsl;  // the preprocessed text with the effect syntax blanked
    FxPreprocessed pre;
    // Techniques left out for a construct only they use (fixed-function passes, asm shaders),
    // each with its name and reason; the file's other techniques stay.
    std::vector<FxDiagnostic> refusedTechniques;
};

bool ParseEffectText(std::string_view source, const FxCompileOptions& options, FxParsedEffect& out,
                     std::vector<FxDiagnostic>& errors);

bool CompilePrograms(FxParsedEffect& parsed, std::vector<FxDiagnostic>& errors);

// Rewrites old HLSL that glslang does not take into what it means (parsed.hlsl, lines kept):
// loop and branch attributes, unnamed parameters, flat initialiser lists of vector arrays,
// assignments to parameters and to constructors.
bool RewriteHlsl(FxParsedEffect& parsed, std::vector<FxDiagnostic>& errors);

// LoadCompiledEffect without the log message.
bool LoadCompiledEffectQuiet(const void* data, size_t size, FxEffect& effect);

// An include as the package reader (the open package, else the disk) reads it: what a compile
// without a reader of its own sees.
bool ReadIncludeFile(const std::string& path, std::string& contents);

// ---- compiled effects on disk between runs ----

struct FxReadInclude {
    std::string path;
    std::string contents;
};
// The cache file for a key (the name the source compiles under, a zero, then the source);
// empty when there is no cache folder.
std::string EffectDiskCachePath(const std::string& key);
// The effect stored for key at path, when the file is whole, was written by this build and
// every include it lists still has the contents it had; else null.
std::shared_ptr<FxEffect> LoadCachedEffect(const std::string& path, const std::string& key);
void StoreCachedEffect(const std::string& path, const std::string& key, const FxEffect& effect,
                       const std::vector<FxReadInclude>& includes);

// State names and values (case-insensitive).
bool LookupRenderState(std::string_view name, FxRenderStateId& id);
bool LookupSamplerState(std::string_view name, uint32_t& bit);
// Resolves a value name or number for a state; false when the value does not fit the state.
bool RenderStateValue(FxRenderStateId id, std::string_view value, uint32_t& out);
bool SamplerStateValue(uint32_t bit, std::string_view value, uint32_t& out);
void ApplyRenderState(FxRenderStates& states, FxRenderStateId id, uint32_t value);
void ApplySamplerState(FxSamplerState& state, uint32_t bit, uint32_t value, const float* color);
// The number a sampler state holds, as ApplySamplerState takes it back; 0 for BorderColor and
// MipMapLodBias, whose colour and bias are not numbers of that kind.
uint32_t SamplerStateNumber(const FxSamplerState& state, uint32_t bit);

bool EqualsNoCase(std::string_view a, std::string_view b);
char FoldAsciiUpperChar(char c);
