// HLSL of an effect's passes to GLSL 450: glslang's HLSL front end (DX9 compatibility, semantics
// kept) to SPIR-V, SPIRV-Cross back to GLSL. Inputs, outputs and samplers are placed here, the
// "_Global" block is reflected into the parameters, and the device's per-draw work (half-pixel
// offset, user clip planes, alpha test) is wrapped around the shader's own main.
//
// Sections:
//   locations         vertex input and varying locations by semantic
//   compiled shaders  what compiling one shader gives
//   HLSL rewrites     position semantics, array casts (the others are in HlslRewrite.cpp)
//   entry wrappers    entry points that pass a pass's arguments to uniform parameters
//   HLSL to SPIR-V    glslang, and its log as diagnostics
//   SPIR-V to GLSL    inputs, varyings, samplers, parameter layout, GLSL emission, wrapping
//   programs          the vertex and pixel programs around the shaders
//   passes            a pass's programs and samplers
//   parameters        the parameters' places in the "_Global" block
//   entry points      CompilePrograms, CompileEffect
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <span>

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#include <spirv_cross/spirv_cross_c.h>

#include "effectfile/EffectInternal.h"

namespace {

// ---- locations ----
struct UsageName {
    const char* semantic;
    const char* glslName;
    unsigned usage;
};
// The names are upper-case because SplitSemantic upper-cases what is looked up here. SV_POSITION
// stands beside POSITION because RewritePositionSemantics renames the semantic on vertex inputs as
// well as outputs. Both rows must keep the same GLSL name, since VertexInputName takes the first
// row with a matching usage.
const UsageName kUsages[] = {
    {"POSITION", "Position", FX_USAGE_POSITION},
    {"SV_POSITION", "Position", FX_USAGE_POSITION},
    {"BLENDWEIGHT", "BlendWeight", FX_USAGE_BLENDWEIGHT},
    {"BLENDINDICES", "BlendIndices", FX_USAGE_BLENDINDICES},
    {"COLOR", "Color", FX_USAGE_COLOR},
    {"NORMAL", "Normal", FX_USAGE_NORMAL},
    {"TANGENT", "Tangent", FX_USAGE_TANGENT},
    {"BINORMAL", "Binormal", FX_USAGE_BINORMAL},
    {"TEXCOORD", "TexCoord", FX_USAGE_TEXCOORD},
};

// "TEXCOORD3" -> ("TEXCOORD", 3); the name is upper-cased.
void SplitSemantic(std::string_view s, std::string& name, unsigned& index) {
    // Trailing digits are found from the end, so digits inside a name stay part of it. A semantic
    // without digits gets index 0, which makes "COLOR" and "COLOR0" the same. The loop stops
    // adding digits once the index reaches 1000, so a long run of digits ends at 9999 at most and
    // cannot overflow.
    size_t d = s.size();
    while (d > 0 && s[d - 1] >= '0' && s[d - 1] <= '9') --d;
    name.clear();
    for (size_t i = 0; i < d; ++i) name.push_back(FoldAsciiUpperChar(s[i]));
    index = 0;
    for (size_t i = d; i < s.size() && index < 1000; ++i) index = index * 10 + unsigned(s[i] - '0');
}

}  // namespace

// Folds only a to z and does not depend on the locale, so a semantic compares the same way on
// every machine.
char FoldAsciiUpperChar(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

// The fixed part of the vertex layout: position 0, blend weights 1, blend indices 2, normal 3,
// colours 4 and 5, tangent 6, binormal 7, texture coordinates 8 to 15. TEXCOORD3 gives 8 + 3 = 11.
// A result of -1 means that the usage index has no fixed place; InputLocation may still find a
// spare one for it. ClaimFixedLocations uses the result as an index into claimed_, so a new
// location must stay below kVertexInputLocations.
int VertexInputLocation(unsigned usage, unsigned index) {
    switch (usage) {
        case FX_USAGE_POSITION:
            return index == 0 ? 0 : -1;
        case FX_USAGE_BLENDWEIGHT:
            return index == 0 ? 1 : -1;
        case FX_USAGE_BLENDINDICES:
            return index == 0 ? 2 : -1;
        case FX_USAGE_NORMAL:
            return index == 0 ? 3 : -1;
        case FX_USAGE_COLOR:
            return index < 2 ? int(4 + index) : -1;
        case FX_USAGE_TANGENT:
            return index == 0 ? 6 : -1;
        case FX_USAGE_BINORMAL:
            return index == 0 ? 7 : -1;
        case FX_USAGE_TEXCOORD:
            return index < 8 ? int(8 + index) : -1;
        default:
            return -1;
    }
}

// Builds names such as "qm_TexCoord3". The index is not checked against the fixed locations,
// because BLENDWEIGHT1 and the like need a name after InputLocation has given them a spare
// location. A usage outside kUsages gives an empty string.
std::string VertexInputName(unsigned usage, unsigned index) {
    for (const UsageName& u : kUsages)
        if (u.usage == usage) return std::string("qm_") + u.glslName + std::to_string(index);
    return {};
}

// COLOR0 and COLOR1 take 0 and 1, and TEXCOORD0 to TEXCOORD13 take 2 to 15. VertexProgram undoes
// this mapping when there is no vertex shader (below 2 is a colour, otherwise the index is the
// location minus 2), so the two must change together.
int VaryingLocation(std::string_view semantic) {
    std::string name;
    unsigned index;
    SplitSemantic(semantic, name, index);
    if (name == "COLOR" && index < 2) return int(index);
    if (name == "TEXCOORD" && index < 14) return int(2 + index);
    if (name == "FOG" && index == 0) return kFogVaryingLocation;
    return -1;
}

namespace {

// ---- compiled shaders ----
const char* const kDrawBlock =
    "layout(std140, binding = 1) uniform QmDrawState\n"
    "{\n"
    "    vec4 qm_HalfPixel;\n"
    "    vec4 qm_ClipPlane[6];\n"
    "    vec4 qm_AlphaTest;\n"
    "    vec4 qm_FogColor;\n"
    "    vec4 qm_FogParams;\n"
    "    vec4 qm_Pass;\n"
    "};\n";

// One input or output that passes between the stages. The shader's code works on the private
// variable called name, while the wrapper main moves the values through a vec4 at each location
// from location to Last().
struct Varying {
    int location = 0;
    unsigned size = 4;   // components
    std::string name;    // the GLSL variable the shader's own code uses
    unsigned array = 0;  // element count of an array varying (one location each), or 0
    bool centroid = false;  // "TEXCOORD0_centroid": sampled inside the primitive
    // The element at a location ("v", "v[2]"), or empty when this varying is not there.
    std::string At(int l) const {
        // With location 4 and array 3, At(4) is "v[0]", At(6) is "v[2]" and At(7) is empty.
        // Callers use the empty result to test whether the varying covers a location.
        if (array == 0) return l == location ? name : std::string();
        if (l < location || l >= location + int(array)) return {};
        return name + "[" + std::to_string(l - location) + "]";
    }
    // The last location taken, inclusive. A varying that is not an array takes one location, so
    // Last() equals location; location 4 with array 3 gives 6.
    int Last() const { return location + int(array ? array - 1 : 0); }
};

// Where one effect parameter lies in one shader's uniform block. PlaceParameters copies it into
// the parameter of the same name. The strides stay 0 for members that are neither arrays nor
// matrices.
struct BlockMember {
    std::string name;
    uint32_t offset = 0, size = 0, arrayStride = 0, matrixStride = 0;
    bool rowMajorGlsl = false;
    FxBlockType type = FxBlockType::None;
};

// What Compile keeps for one entry point and its arguments. CrossCompile's steps fill it one after
// another, and VertexProgram and PixelProgram then build their text from it without changing it,
// so several programs can share one result.
struct CompiledShader {
    // Set last, from the result of CrossCompile. An entry whose compilation failed stays in the
    // cache with false here, and its other fields may be partly filled, so test this before
    // reading them.
    bool ok = false;
    std::string body;  // GLSL with the entry renamed qm_entry and varyings made private
    std::vector<Varying> varyings;  // VS outputs or PS inputs
    // The position as a plain output or input (an inout parameter, "SV_Position0"), which
    // glslang leaves as a user variable: the wrapper main copies it to or from the builtin.
    std::string position;
    bool writesPointSize = false;
    // Matrix and array vertex inputs ("float4x4 inst : BLENDWEIGHT") are private variables
    // filled row by row from one input per usage index: the inputs and the copies.
    std::string rowInputs, rowCopies;
    std::vector<std::pair<std::string, std::string>> privateInputs;  // declaration, private form
    std::vector<FxVertexInput> inputs;
    // True only for a four-component COLOR0. The fog, sRGB and alpha test code in PixelProgram
    // uses both the rgb and the a of qm_Color0, so it is added only when this is set or when the
    // program has no pixel shader.
    bool writesColor0 = false;
    std::vector<std::string> samplers;
    std::vector<BlockMember> block;
};

// glslang needs its process-wide setup before the first shader is parsed. The flag makes it run
// once however many compilers are created, and other threads wait until it has finished.
std::once_flag g_glslangOnce;

// Where the position and point size sit while SPIRV-Cross emits them, before they become
// private variables: past every location a varying takes.
constexpr int kPrivateLocation = 30;

std::string VecType(unsigned n) {
    return n == 1 ? "float" : "vec" + std::to_string(n);
}
// Cuts a vec4 down to n components. For 4 there is nothing to cut, so the result is empty, as it
// is for counts outside 1 to 4.
std::string Swizzle(unsigned n) {
    static const char* const k[] = {"", ".x", ".xy", ".xyz", ""};
    return k[n < 5 ? n : 0];
}

// Replaces the first occurrence only. The return value matters as much as the edit:
// PrepareForWrapper treats false as proof that the generated GLSL does not hold the declaration it
// expects, and refuses the shader.
bool ReplaceOnce(std::string& s, const std::string& from, const std::string& to) {
    size_t at = s.find(from);
    if (at == std::string::npos) return false;
    s.replace(at, from.size(), to);
    return true;
}

// Compiles the shaders of one parsed effect. It edits the effect and its HLSL in place, and
// gathers compiled shaders and block members over all passes, so an instance serves one effect and
// one call of Run.
class Compiler {
public:
    Compiler(FxParsedEffect& p, std::vector<FxDiagnostic>& errors) : p_(p), errors_(errors) {}

    // The order matters. The rewrites come first because Wrapper and Compile read the rewritten
    // HLSL, and cached results would not match text that changed later. PlaceParameters comes last
    // because it needs the block members of all passes. The first pass that fails ends the run,
    // leaving the effect partly built.
    bool Run() {
        std::call_once(g_glslangOnce, [] { glslang::InitializeProcess(); });
        if (!RewriteHlsl(p_, errors_)) return false;
        RewritePositionSemantics();
        RewriteArrayCasts();
        FxEffect& e = p_.effect;
        for (size_t t = 0; t < e.techniques.size(); ++t) {
            for (size_t k = 0; k < e.techniques[t].passes.size(); ++k) {
                if (!BuildPass(e.techniques[t].passes[k], p_.passes[t][k])) return false;
            }
        }
        return PlaceParameters();
    }

private:
    // outputLine counts lines of the preprocessed text, and AtLine turns it into a diagnostic.
    // Past 100 entries the message is dropped, but callers still return false, so failure must be
    // judged by the return value and not by the length of the list.
    void Error(uint32_t outputLine, std::string text) {
        if (errors_.size() < 100) errors_.push_back(p_.pre.AtLine(outputLine, std::move(text)));
    }

    // ---- HLSL rewrites ----
    // Direct3D 9 writes the vertex position through the POSITION semantic; glslang maps only
    // SV_Position to gl_Position.
    void RewritePositionSemantics() {
        // Scans characters instead of tokens: after a colon and optional spaces or tabs it reads
        // one whole identifier. Comparing the whole word leaves POSITION1 and POSITIONT alone.
        // "float4 p : POSITION0" becomes "float4 p : SV_Position". No newline is added or removed,
        // so line numbers in later messages still fit.
        std::string& s = p_.hlsl;
        std::string out;
        out.reserve(s.size() + 256);
        size_t i = 0;
        while (i < s.size()) {
            if (s[i] == ':') {
                size_t j = i + 1;
                while (j < s.size() && (s[j] == ' ' || s[j] == '\t')) ++j;
                size_t k = j;
                while (k < s.size() && IsIdentChar(s[k])) ++k;
                std::string_view word(s.data() + j, k - j);
                if (EqualsNoCase(word, "POSITION") || EqualsNoCase(word, "POSITION0")) {
                    out.append(s, i, j - i);
                    out += "SV_Position";
                    i = k;
                    continue;
                }
            }
            out.push_back(s[i++]);
        }
        s = std::move(out);
    }

    // Old HLSL casts a vector to an array in an initializer ("float w[3] = (float[3]) v;"),
    // which glslang does not take; an initializer list of the components says the same.
    void RewriteArrayCasts() {
        // The whole text is tokenised first, because the match has to look several tokens ahead.
        // The end token is stored too and serves as the stop mark for the scans below.
        std::string_view src = p_.hlsl;
        std::vector<FxToken> toks;
        size_t pos = 0;
        for (;;) {
            FxToken t = LexToken(src, pos);
            toks.push_back(t);
            if (t.kind == FxTokKind::End) break;
        }
        auto text = [&](size_t i) {
            return i < toks.size() ? toks[i].Text(src) : std::string_view();
        };
        std::string out;
        size_t copied = 0;
        for (size_t i = 1; i + 6 < toks.size(); ++i) {
            // "= ( T [ N ] ) expr ;"
            if (text(i - 1) == "=" && text(i) == "(" && toks[i + 1].kind == FxTokKind::Ident &&
                text(i + 2) == "[" && toks[i + 3].kind == FxTokKind::Number && text(i + 4) == "]" &&
                text(i + 5) == ")") {
                // Finds the end of the cast expression: the first ';' or ',' outside brackets. The
                // level count keeps the comma in "(float[3]) f(a, b)" from ending it early.
                size_t j = i + 6;
                int level = 0;
                while (j < toks.size() && toks[j].kind != FxTokKind::End &&
                       !(level == 0 && (text(j) == ";" || text(j) == ","))) {
                    if (text(j) == "(" || text(j) == "[") ++level;
                    if (text(j) == ")" || text(j) == "]") --level;
                    ++j;
                }
                // Without an expression or a terminator the text stays as it is, and glslang
                // judges it.
                if (j >= toks.size() || toks[j].kind == FxTokKind::End || j == i + 6) continue;
                int n = std::atoi(std::string(text(i + 3)).c_str());
                if (n < 1 || n > 64) continue;
                // Newlines inside the expression become spaces, since the expression is repeated
                // for each element. The same number of newlines is put back after the list, so the
                // lines that follow keep the numbers that ReportLog relies on.
                std::string expr(
                    src.substr(toks[i + 6].begin, toks[j - 1].end - toks[i + 6].begin));
                size_t newlines = size_t(std::count(expr.begin(), expr.end(), '\n'));
                std::replace(expr.begin(), expr.end(), '\n', ' ');
                std::string list = "{";
                // "(float[3]) v" becomes "{ (v)[0], (v)[1], (v)[2] }". The parentheses keep the
                // index applied to the whole expression, as in "(a + b)[0]". The expression is
                // evaluated once per element.
                for (int k = 0; k < n; ++k)
                    list += (k ? ", (" : " (") + expr + ")[" + std::to_string(k) + "]";
                list += " }" + std::string(newlines, '\n');
                out.append(src.substr(copied, toks[i].begin - copied));
                out += list;
                copied = toks[j - 1].end;
                i = j;
                continue;
            }
        }
        // A copied value of 0 means that nothing matched, and the source is left untouched.
        // Otherwise the text after the last replaced cast still has to be appended.
        if (copied) {
            out.append(src.substr(copied));
            p_.hlsl = std::move(out);
        }
    }

    // ---- entry wrappers ----
    // A wrapper entry point that passes the pass's arguments to the function's uniform
    // parameters, or an empty string when the function can be the entry point itself.
    bool Wrapper(const FxShaderRef& ref, std::string& wrapper) {
        // Searches the tokens for the definition of the entry function at brace level 0. An empty
        // wrapper with a true result means that the function can be compiled as it is; false means
        // that an error was reported. For "float4 f(float2 t : TEXCOORD0, uniform float k) :
        // COLOR" with the argument 2, the wrapper takes only t, keeps the COLOR semantic and
        // returns f(t, (2)).
        wrapper.clear();
        std::string_view src = p_.hlsl;
        size_t pos = 0;
        std::vector<FxToken> toks;
        for (;;) {
            FxToken t = LexToken(src, pos);
            toks.push_back(t);
            if (t.kind == FxTokKind::End) break;
        }
        int level = 0;
        size_t declStart = 0;
        // declStart follows the last ';' or closing '}' at the top level, so when the entry name
        // is found it marks where the return type begins. Calls to the function inside other
        // bodies are passed over because level is not 0 there.
        for (size_t i = 0; i + 1 < toks.size(); ++i) {
            std::string_view t = toks[i].Text(src);
            if (t == "{") ++level;
            if (t == "}") {
                --level;
                if (level == 0) declStart = i + 1;
            }
            if (t == ";" && level == 0) declStart = i + 1;
            if (level != 0 || t != ref.entry || toks[i + 1].Text(src) != "(") continue;
            // Parameters up to the matching ')'.
            size_t j = i + 2;
            // depth counts parentheses nested inside the parameter list, such as those in a
            // default value. The ')' met at depth 0 closes the list, and commas split parameters
            // only at that depth. The test lowers depth as a side effect, which is what balances
            // the inner pairs.
            int depth = 0;
            std::vector<std::pair<size_t, size_t>> params;
            size_t paramStart = j;
            for (; j < toks.size() && toks[j].kind != FxTokKind::End; ++j) {
                std::string_view a = toks[j].Text(src);
                if (a == "(") ++depth;
                if (a == ")" && depth-- == 0) break;
                if (a == "," && depth == 0) {
                    params.push_back({paramStart, j});
                    paramStart = j + 1;
                }
            }
            // An empty list "()" leaves j equal to paramStart, so it adds no parameter.
            if (j > paramStart) params.push_back({paramStart, j});
            size_t close = j;
            size_t after = close + 1;
            std::string semantic;
            while (after < toks.size() && toks[after].Text(src) == ":") {
                semantic += " : " + std::string(toks[after + 1].Text(src));
                after += 2;
            }
            if (after >= toks.size() || toks[after].Text(src) != "{") continue;  // a prototype
            std::string ret(
                src.substr(toks[declStart].begin, toks[i].begin - toks[declStart].begin));
            bool isVoid = ret.find("void") != std::string::npos;
            std::string decl, call;
            size_t arg = 0;
            for (auto& pr : params) {
                // The parameter's name is the last identifier before ':', '=' or '[', since type
                // and modifiers come first: "in float4 c[2] : TEXCOORD0" gives "c". The array size
                // and semantic are still carried into decl, which copies the parameter's source
                // text whole.
                bool uniform = false;
                std::string name;
                for (size_t q = pr.first; q < pr.second; ++q) {
                    std::string_view w = toks[q].Text(src);
                    if (w == "uniform") uniform = true;
                    if (w == ":" || w == "=" || w == "[") break;
                    if (toks[q].kind == FxTokKind::Ident) name = std::string(w);
                }
                if (!call.empty()) call += ", ";
                if (uniform) {
                    // Leaving the loop early does no harm to the result: with fewer arguments than
                    // uniform parameters the count check below fails and the unfinished call is
                    // not used.
                    if (arg >= ref.args.size()) break;
                    call += "(" + ref.args[arg++] + ")";
                } else {
                    if (!decl.empty()) decl += ", ";
                    decl += std::string(src.substr(toks[pr.first].begin,
                                                   toks[pr.second - 1].end - toks[pr.first].begin));
                    call += name;
                }
            }
            // Counted separately from the loop above, which may have stopped early, so that the
            // message gives the true number of uniform parameters.
            size_t uniforms = 0;
            for (auto& pr : params)
                for (size_t q = pr.first; q < pr.second; ++q)
                    if (toks[q].Text(src) == "uniform") ++uniforms;
            if (uniforms != ref.args.size()) {
                Error(ref.line, "'" + ref.entry + "' has " + std::to_string(uniforms) +
                                    " uniform parameters but the pass passes " +
                                    std::to_string(ref.args.size()) + " arguments");
                return false;
            }
            if (ref.args.empty()) return true;  // the function is the entry point itself
            // The wrapper starts on a new line and is appended after the effect's text, so no
            // existing line moves. The call keeps the function's parameter order, mixing passed-on
            // inputs with the pass's arguments. Each argument is in parentheses so that an
            // expression stays one operand.
            wrapper = "\n" + ret + " qm_entry_point(" + decl + ")" + semantic + " { " +
                      (isVoid ? "" : "return ") + ref.entry + "(" + call + "); }\n";
            return true;
        }
        Error(ref.line, "entry point '" + ref.entry + "' is not defined");
        return false;
    }

    // ---- HLSL to SPIR-V ----
    // The glslang log's "ERROR: 0:LINE: text" lines as diagnostics at the source lines.
    void ReportLog(const char* log, const FxShaderRef& ref, uint32_t sourceLines) {
        // Turns the log into diagnostics line by line. When no line has the expected form, the
        // whole log becomes one message at the pass's shader reference, so a failed compile still
        // reports something.
        bool any = false;
        const char* p = log;
        while (p && *p) {
            const char* eol = std::strchr(p, '\n');
            std::string line(p, eol ? size_t(eol - p) : std::strlen(p));
            p = eol ? eol + 1 : nullptr;
            unsigned file = 0, at = 0;
            int used = 0;
            // sscanf does not count %n in its result, so 2 only proves that both numbers were
            // read. used stays 0 unless the text after them matched as well, and it is then the
            // offset where the message begins.
            if (std::sscanf(line.c_str(), "ERROR: %u:%u: %n", &file, &at, &used) == 2 && used > 0) {
                std::string text = ref.profile + " " + ref.entry + ": " + line.substr(size_t(used));
                // glslang counts lines from 1, the preprocessed text from 0, hence at - 1. Lines
                // past the effect's own text belong to the generated wrapper, which the user has
                // not written, so those errors point at the line of the pass that names the
                // shader.
                uint32_t outLine = at >= 1 && at <= sourceLines ? at - 1 : ref.line;
                Error(outLine, text);
                any = true;
            }
        }
        if (!any) {
            std::string text = log ? log : "";
            while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
            Error(ref.line, ref.profile + " " + ref.entry + ": " +
                                (text.empty() ? std::string("compilation failed") : text));
        }
    }

    // Gives the compiled form of an entry point with its arguments, compiling it on the first
    // request. The result is a reference into cache_; a std::map does not move its elements, so
    // BuildPass can hold the vertex shader's reference while the pixel shader is compiled.
    const CompiledShader& Compile(const FxShaderRef& ref, bool pixel) {
        // For a pixel shader f with the arguments 2 and true the key is "p:f|2|true". The stage is
        // part of it because one function compiled for both stages gives different code. The
        // profile is left out, since in here it only goes into messages.
        std::string key = (pixel ? "p:" : "v:") + ref.entry;
        for (auto& a : ref.args) key += "|" + a;
        auto found = cache_.find(key);
        if (found != cache_.end()) return found->second;
        // The entry is created before the work starts, with ok still false. The early returns
        // below therefore leave a remembered failure, and a later request returns it without
        // compiling again or repeating the messages.
        CompiledShader& out = cache_[key];
        std::string wrapper;
        if (!Wrapper(ref, wrapper)) return out;
        std::string source = p_.hlsl + wrapper;
        // Counted without the wrapper, so that ReportLog can tell the effect's lines from
        // generated ones.
        uint32_t sourceLines = uint32_t(std::count(p_.hlsl.begin(), p_.hlsl.end(), '\n'));

        EShLanguage lang = pixel ? EShLangFragment : EShLangVertex;
        glslang::TShader shader(lang);
        // glslang keeps the pointer to the text and does not copy it, so source has to live until
        // parsing is done.
        const char* text = source.c_str();
        int length = int(source.size());
        shader.setStringsWithLengths(&text, &length, 1);
        shader.setEntryPoint(wrapper.empty() ? ref.entry.c_str() : "qm_entry_point");
        // The input is HLSL and the target is SPIR-V 1.0 under Vulkan 1.0 rules. Vulkan serves
        // only as the path to SPIR-V here; EmitGlsl later writes GLSL for OpenGL.
        shader.setEnvInput(glslang::EShSourceHlsl, lang, glslang::EShClientVulkan, 100);
        shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
        shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
        // Makes glslang write the HLSL semantic names into the SPIR-V as decorations.
        // DescribeInterface and ClaimFixedLocations read them, and without them no input or output
        // could be placed.
        shader.setEnvTargetHlslFunctionality1();
        EShMessages messages = EShMessages(EShMsgSpvRules | EShMsgVulkanRules | EShMsgReadHlsl |
                                           EShMsgHlslDX9Compatible);
        if (!shader.parse(GetDefaultResources(), 100, false, messages)) {
            ReportLog(shader.getInfoLog(), ref, sourceLines);
            return out;
        }
        // Declared after shader so that it is destroyed before it: glslang requires a linked
        // program to go before the shaders it was linked from.
        glslang::TProgram program;
        program.addShader(&shader);
        if (!program.link(messages)) {
            ReportLog(program.getInfoLog(), ref, sourceLines);
            return out;
        }
        std::vector<unsigned> spirv;
        glslang::SpvOptions options;
        options.disableOptimizer = false;  // HLSL needs the legalisation passes
        options.validate = false;
        glslang::GlslangToSpv(*program.getIntermediate(lang), spirv, &options);
        if (spirv.empty()) {
            Error(ref.line, ref.profile + " " + ref.entry + ": no code generated");
            return out;
        }
        out.ok = CrossCompile(spirv, ref, pixel, out);
        return out;
    }

    // ---- SPIR-V to GLSL ----
    // One shader on its way from SPIR-V back to GLSL: what SPIRV-Cross reflects of it, and
    // where its steps put what they place.
    struct CrossStage {
        // ref and out are borrowed from Compile and ctx belongs to CrossCompile, so the struct
        // must not outlive that call. comp and res stay null until Reflect has succeeded, which is
        // why it runs first.
        const FxShaderRef& ref;
        bool pixel;
        CompiledShader& out;
        std::string where;  // "profile entry: ", the start of every message
        spvc_context ctx = nullptr;
        spvc_compiler comp = nullptr;
        spvc_resources res = nullptr;
    };

    bool CrossCompile(const std::vector<unsigned>& spirv, const FxShaderRef& ref, bool pixel,
                      CompiledShader& out) {
        spvc_context ctx = nullptr;
        if (spvc_context_create(&ctx) != SPVC_SUCCESS) return false;
        // Destroys the context on every way out. The compiler, the resource lists and the strings
        // that SPIRV-Cross returns live in the context, so what is needed later, such as names and
        // the GLSL text, is copied into std::string before the function returns.
        struct Release {
            spvc_context c;
            ~Release() { spvc_context_destroy(c); }
        } release{ctx};
        CrossStage cs{ref, pixel, out, ref.profile + " " + ref.entry + ": ", ctx};
        std::string body;
        // The && chain stops at the first step that fails. Names, locations and bindings must be
        // set before EmitGlsl, because they show up in the text it produces. PrepareForWrapper
        // then searches that text for exactly those names and locations.
        return Reflect(cs, spirv) &&
               PlaceInterface(cs, SPVC_RESOURCE_TYPE_STAGE_INPUT) &&   // inputs, varyings
               PlaceInterface(cs, SPVC_RESOURCE_TYPE_STAGE_OUTPUT) &&  // varyings, colours
               BindSamplers(cs) && RefuseSeparateResources(cs) &&      // samplers
               ReadParameterLayout(cs) &&                              // parameter layout
               EmitGlsl(cs, body) && PrepareForWrapper(cs, body);      // GLSL, wrapping
    }

    bool Reflect(CrossStage& cs, const std::vector<unsigned>& spirv) {
        spvc_parsed_ir ir = nullptr;
        // The compiler takes over the parsed module, so ir must not be used after this call.
        if (spvc_context_parse_spirv(cs.ctx, spirv.data(), spirv.size(), &ir) != SPVC_SUCCESS ||
            spvc_context_create_compiler(cs.ctx, SPVC_BACKEND_GLSL, ir,
                                         SPVC_CAPTURE_MODE_TAKE_OWNERSHIP,
                                         &cs.comp) != SPVC_SUCCESS ||
            spvc_compiler_create_shader_resources(cs.comp, &cs.res) != SPVC_SUCCESS) {
            Error(cs.ref.line, cs.where + spvc_context_get_last_error_string(cs.ctx));
            return false;
        }
        return true;
    }

    // The resources of one type, as SPIRV-Cross reflects them.
    static std::span<const spvc_reflected_resource> Resources(const CrossStage& cs,
                                                              spvc_resource_type type) {
        // The list belongs to the SPIRV-Cross context, and the span is valid as long as that
        // context. A failed query leaves list null and count 0, which callers see as no resources.
        const spvc_reflected_resource* list = nullptr;
        size_t count = 0;
        spvc_resources_get_resource_list_for_type(cs.res, type, &list, &count);
        return {list, count};
    }

    // What the layout needs of one stage input or output.
    struct InterfaceVar {
        std::string semantic;
        unsigned size = 0, array = 0, columns = 1;
        spvc_basetype base = SPVC_BASETYPE_UNKNOWN;
    };

    // Arrays are varyings (pixel inputs, vertex outputs) or vertex inputs; matrices are
    // vertex inputs only, and never pass between stages.
    bool DescribeInterface(const CrossStage& cs, const spvc_reflected_resource& item,
                           bool arraysAllowed, bool matricesAllowed, const char* kind,
                           InterfaceVar& v) {
        const char* sem =
            spvc_compiler_get_decoration_string(cs.comp, item.id, SpvDecorationUserSemantic);
        // A missing semantic becomes an empty string. No placement step knows that name, so the
        // variable is refused there with a message.
        v.semantic = sem ? sem : "";
        spvc_type type = spvc_compiler_get_type_handle(cs.comp, item.type_id);
        v.size = spvc_type_get_vector_size(type);
        v.base = spvc_type_get_basetype(type);
        v.array = 0;
        // An array size is recorded only for one dimension and only where arrays are allowed. In
        // the other cases array stays 0, and the test below uses that to refuse arrays of arrays
        // and arrays of pixel outputs. An array of matrices is refused because columns and array
        // would both be set.
        if (spvc_type_get_num_array_dimensions(type) == 1 && arraysAllowed)
            v.array = spvc_type_get_array_dimension(type, 0);
        v.columns = spvc_type_get_columns(type);
        if ((v.columns > 1 && (!matricesAllowed || v.array)) ||
            (spvc_type_get_num_array_dimensions(type) > 0 && v.array == 0)) {
            Error(cs.ref.line, cs.where + kind + " '" + v.semantic +
                                   "' of a matrix or array type is not supported");
            return false;
        }
        return true;
    }

    // The stage inputs or outputs: vertex inputs by usage, varyings by semantic, pixel
    // outputs by colour index.
    bool PlaceInterface(CrossStage& cs, spvc_resource_type type) {
        // Handles four cases with two flags. Vertex outputs and pixel inputs are varyings, pixel
        // outputs are colours, and vertex inputs are vertex elements. The comparison outputs !=
        // pixel is true for exactly the two varying cases.
        bool outputs = type == SPVC_RESOURCE_TYPE_STAGE_OUTPUT;
        bool varyings = outputs != cs.pixel;  // vertex outputs, pixel inputs
        bool vertexInputs = !outputs && !cs.pixel;
        // Has to run before the first input is placed. Otherwise an input that takes a spare
        // location could get the fixed location of an input that comes later in the list.
        if (vertexInputs) ClaimFixedLocations(cs);
        for (const spvc_reflected_resource& item : Resources(cs, type)) {
            InterfaceVar v;
            if (!DescribeInterface(cs, item, varyings || vertexInputs, vertexInputs,
                                   outputs ? "output" : "input", v))
                return false;
            // Position and point size are tested before AddVarying, since VaryingLocation knows
            // neither and would refuse them. PSIZE counts only as a vertex output; as a pixel
            // input it falls through to AddVarying and is an error.
            bool placed = varyings && IsPosition(v.semantic)
                              ? PlacePosition(cs, item.id)
                          : varyings && !cs.pixel && IsPointSize(v.semantic)
                              ? PlacePointSize(cs, item.id)
                          : varyings ? AddVarying(cs, item.id, v, outputs ? "qm_out_" : "qm_in_")
                          : outputs  ? PlacePixelOutput(cs, item.id, v)
                                     : PlaceVertexInput(cs, item.id, v);
            if (!placed) return false;
        }
        return true;
    }

    // "SV_Position0", or the output half of "inout float4 p : POSITION": glslang knows neither
    // as the builtin.
    static bool IsPosition(std::string_view semantic) {
        std::string name;
        unsigned index;
        SplitSemantic(semantic, name, index);
        return (name == "SV_POSITION" || name == "POSITION") && index == 0;
    }
    static bool IsPointSize(std::string_view semantic) {
        std::string name;
        unsigned index;
        SplitSemantic(semantic, name, index);
        return name == "PSIZE" && index == 0;
    }

    // The variable stays private under a name of ours; the wrapper copies it.
    bool PlacePosition(CrossStage& cs, SpvId id) {
        if (!cs.out.position.empty()) {
            Error(cs.ref.line, cs.where + "the position semantic is used twice");
            return false;
        }
        cs.out.position = cs.pixel ? "qm_position_in" : "qm_position_out";
        // The location exists only to make SPIRV-Cross emit a declaration with a known spelling.
        // PrepareForWrapper removes the layout again, so 30 does not use up an interface slot in
        // the final program.
        spvc_compiler_set_decoration(cs.comp, id, SpvDecorationLocation, kPrivateLocation);
        spvc_compiler_set_name(cs.comp, id, cs.out.position.c_str());
        return true;
    }
    bool PlacePointSize(CrossStage& cs, SpvId id) {
        // Tells PrepareForWrapper to make the variable private, and VertexProgram to copy it to
        // gl_PointSize. The placeholder location is one past that of the position, so the two
        // declarations stay distinct.
        cs.out.writesPointSize = true;
        spvc_compiler_set_decoration(cs.comp, id, SpvDecorationLocation, kPrivateLocation + 1);
        spvc_compiler_set_name(cs.comp, id, "qm_point_size");
        return true;
    }

    // The usage of a vertex input semantic, or -1.
    static int UsageOf(const std::string& name) {
        for (const UsageName& u : kUsages)
            if (name == u.semantic) return int(u.usage);
        return -1;
    }

    // The fixed locations the shader's inputs take; those at other usage indices
    // (BLENDWEIGHT1...) take the locations left free.
    void ClaimFixedLocations(CrossStage& cs) {
        // Starts afresh for each vertex shader. A location marked here is one that some input
        // takes by its semantic.
        claimed_.assign(kVertexInputLocations, false);
        for (const spvc_reflected_resource& item :
             Resources(cs, SPVC_RESOURCE_TYPE_STAGE_INPUT)) {
            const char* sem =
                spvc_compiler_get_decoration_string(cs.comp, item.id, SpvDecorationUserSemantic);
            std::string name;
            unsigned index;
            SplitSemantic(sem ? sem : "", name, index);
            spvc_type type = spvc_compiler_get_type_handle(cs.comp, item.type_id);
            // Rows take consecutive usage indices, so a four-row matrix at TEXCOORD1 claims the
            // locations of TEXCOORD1 to TEXCOORD4, which are 9 to 12.
            unsigned rows = std::max(spvc_type_get_columns(type), 1u);
            if (spvc_type_get_num_array_dimensions(type) == 1)
                rows = std::max(rows, spvc_type_get_array_dimension(type, 0));
            int usage = UsageOf(name);
            // A semantic without a usage claims nothing; PlaceVertexInput reports it later.
            // Stopping at 16 rows bounds the work for a very long array.
            for (unsigned r = 0; usage >= 0 && r < rows && r < 16; ++r) {
                int l = VertexInputLocation(unsigned(usage), index + r);
                if (l >= 0) claimed_[size_t(l)] = true;
            }
        }
    }

    // Where a row of an input goes: its fixed location, or the first one no input of the
    // shader takes; -1 when there is none.
    int InputLocation(unsigned usage, unsigned index) {
        int l = VertexInputLocation(usage, index);
        // Colours and texture coordinates are not moved to spare locations: past their fixed range
        // they give -1 and the caller reports an error. The other usages may go on to the search.
        if (l >= 0 || usage == FX_USAGE_COLOR || usage == FX_USAGE_TEXCOORD) return l;
        // Takes the lowest unclaimed location. With POSITION, BLENDWEIGHT and NORMAL in use,
        // locations 0, 1 and 3 are claimed, so BLENDWEIGHT1 gets 2. The location is marked as
        // taken, so call this once per row; asking again for the same row would give another
        // place.
        for (size_t k = 0; k < claimed_.size(); ++k)
            if (!claimed_[k]) {
                claimed_[k] = true;
                return int(k);
            }
        return -1;
    }

    // One vertex input per row of a matrix or element of an array, at consecutive usage
    // indices, as Direct3D 9 feeds them.
    bool PlaceVertexInput(CrossStage& cs, SpvId id, const InterfaceVar& v) {
        std::string name;
        unsigned index;
        SplitSemantic(v.semantic, name, index);
        int usage = -1;
        for (const UsageName& u : kUsages)
            if (name == u.semantic) usage = int(u.usage);
        // DescribeInterface has refused arrays of matrices, so at most one of columns and array
        // gives the row count. An array of one element counts as a single row.
        unsigned rows = v.columns > 1 ? v.columns : v.array ? v.array : 1;
        if (rows > 1 && v.base != SPVC_BASETYPE_FP32) {
            Error(cs.ref.line, cs.where + "vertex input '" + v.semantic +
                                   "' of a matrix or array type must be a float type");
            return false;
        }
        std::vector<FxVertexInput> placed;
        for (unsigned r = 0; r < rows; ++r) {
            int location = usage >= 0 ? InputLocation(unsigned(usage), index + r) : -1;
            std::string what = rows > 1 ? "row " + std::to_string(r) + " of vertex input '" +
                                              v.semantic + "'"
                                        : "vertex input semantic '" + v.semantic + "'";
            if (location < 0) {
                Error(cs.ref.line,
                      cs.where + what +
                          (usage >= 0 && usage != FX_USAGE_COLOR && usage != FX_USAGE_TEXCOORD
                               ? " finds no free vertex input location (there are " +
                                     std::to_string(kVertexInputLocations) + ")"
                               : " has no vertex element"));
                return false;
            }
            // Catches two inputs with the same meaning, such as COLOR and COLOR0, which both map
            // to location 4. Rows that overlap another input's fixed location are found the same
            // way.
            for (auto& in : cs.out.inputs)
                if (in.location == location) {
                    Error(cs.ref.line, cs.where + what + " is used twice");
                    return false;
                }
            // usageIndex counts up by row, so the device finds a matrix in consecutive vertex
            // elements. location may not follow the same order, because rows without a fixed place
            // take whatever is free. integer is 1 for types other than 32-bit float.
            FxVertexInput vi;
            vi.usage = uint8_t(usage);
            vi.usageIndex = uint8_t(index + r);
            vi.components = uint8_t(v.size);
            vi.location = uint8_t(location);
            vi.integer = v.base != SPVC_BASETYPE_FP32 ? 1 : 0;
            cs.out.inputs.push_back(vi);
            placed.push_back(vi);
        }
        if (rows == 1) {
            spvc_compiler_set_decoration(cs.comp, id, SpvDecorationLocation,
                                         placed[0].location);
            spvc_compiler_set_name(cs.comp, id, VertexInputName(unsigned(usage), index).c_str());
            return true;
        }
        // The variable stays private under a name of ours, filled by the wrapper.
        std::string var = "qm_rows_" + std::to_string(placed[0].location);
        // The first row's location belongs to this input alone, so the sum is unique within the
        // shader. For a matrix starting at location 1 it is 30 + 2 + 1 = 33, clear of the position
        // at 30 and the point size at 31.
        unsigned at = kPrivateLocation + 2 + placed[0].location;
        spvc_compiler_set_decoration(cs.comp, id, SpvDecorationLocation, at);
        spvc_compiler_set_name(cs.comp, id, var.c_str());
        std::string vec = VecType(v.size), type, dims;
        if (v.columns > 1)
            type = "mat" + std::to_string(v.columns) +
                   (v.size == v.columns ? "" : "x" + std::to_string(v.size));
        else
            type = vec, dims = "[" + std::to_string(rows) + "]";
        // The first string must match the declaration SPIRV-Cross writes, for example
        // "layout(location = 33) in mat4 qm_rows_1;", and the second is what PrepareForWrapper
        // puts in its place. The GLSL type names columns first: three columns of four components
        // are mat3x4.
        cs.out.privateInputs.push_back({"layout(location = " + std::to_string(at) + ") in " +
                                            type + " " + var + dims + ";",
                                        type + " " + var + dims + ";"});
        std::string parts;
        // Declares a real input for each row. The copies then fill the private variable: an array
        // is assigned element by element, while a matrix is built by one constructor call from all
        // row inputs, as in "qm_rows_1 = mat4(qm_BlendWeight0, ...)".
        for (unsigned r = 0; r < rows; ++r) {
            std::string input = VertexInputName(unsigned(usage), index + r);
            cs.out.rowInputs += "layout(location = " + std::to_string(placed[r].location) +
                                ") in " + vec + " " + input + ";\n";
            if (v.columns > 1)
                parts += (r ? ", " : "") + input;
            else
                cs.out.rowCopies += "    " + var + "[" + std::to_string(r) + "] = " + input + ";\n";
        }
        if (v.columns > 1) cs.out.rowCopies += "    " + var + " = " + type + "(" + parts + ");\n";
        return true;
    }

    bool PlacePixelOutput(CrossStage& cs, SpvId id, const InterfaceVar& v) {
        std::string name;
        unsigned index;
        SplitSemantic(v.semantic, name, index);
        // Colour indices 0 to 3 are accepted, and the index is used directly as the output
        // location. Depth output has another semantic and is refused here.
        if ((name != "COLOR" && name != "SV_TARGET") || index > 3) {
            Error(cs.ref.line,
                  cs.where + "pixel output semantic '" + v.semantic + "' is not supported");
            return false;
        }
        spvc_compiler_set_decoration(cs.comp, id, SpvDecorationLocation, index);
        // Only colour 0 gets a fixed name, because the code that PixelProgram adds after the
        // shader works on qm_Color0.
        if (index == 0) {
            spvc_compiler_set_name(cs.comp, id, "qm_Color0");
            cs.out.writesColor0 = v.size == 4;
        }
        return true;
    }

    bool AddVarying(CrossStage& cs, SpvId id, const InterfaceVar& iv, const char* prefix) {
        std::string semantic = iv.semantic;
        // The suffix "_CENTROID" has nine characters. It must come off before the lookup, because
        // SplitSemantic expects the index at the very end: "TEXCOORD0_centroid" becomes
        // "TEXCOORD0" with the flag set.
        bool centroid = semantic.size() > 9 &&
                        EqualsNoCase(std::string_view(semantic).substr(semantic.size() - 9),
                                     "_CENTROID");
        if (centroid) semantic.resize(semantic.size() - 9);
        int location = VaryingLocation(semantic);
        int last = location + int(iv.array ? iv.array - 1 : 0);
        // An array must stay within its own semantic. An array of two at COLOR1 would take
        // locations 1 and 2, and 2 is TEXCOORD0, so it is refused; running into the fog location
        // is refused in the same way. FOG itself has to be a single float, since the fog code uses
        // it as a factor.
        if (location < 0 || (location < kFogVaryingLocation && last >= kFogVaryingLocation) ||
            (location == kFogVaryingLocation && (iv.array || iv.size != 1)) ||
            (location < 2 && last >= 2)) {
            Error(cs.ref.line, cs.where + "varying semantic '" + semantic +
                                   "' is not supported (COLOR0-1, TEXCOORD0-13 and a float FOG are)");
            return false;
        }
        // Only floats are accepted because the wrappers carry every varying in a vec4, and the
        // declarations PrepareForWrapper looks for are built from float types.
        if (iv.base != SPVC_BASETYPE_FP32) {
            Error(cs.ref.line, cs.where + "varying '" + semantic + "' must be a float type");
            return false;
        }
        // Two ranges overlap when each starts no later than the other ends. An array of three at
        // TEXCOORD0 covers 2 to 4, so a separate TEXCOORD2 at 4 collides with it.
        for (auto& v : cs.out.varyings)
            if (v.location <= last && location <= v.Last()) {
                Error(cs.ref.line, cs.where + "varying semantic '" + semantic + "' is used twice");
                return false;
            }
        Varying v;
        v.location = location;
        v.size = iv.size;
        // The "v" keeps the private variable apart from the wrapper's own input or output: at
        // location 3 the shader uses "qm_out_v3" and the wrapper declares "qm_out_3".
        v.name = std::string(prefix) + "v" + std::to_string(location);
        v.array = iv.array;
        v.centroid = centroid;
        spvc_compiler_set_decoration(cs.comp, id, SpvDecorationLocation, unsigned(location));
        spvc_compiler_set_name(cs.comp, id, v.name.c_str());
        cs.out.varyings.push_back(v);
        return true;
    }

    // Samplers at the effect's units.
    bool BindSamplers(CrossStage& cs) {
        // Samplers are matched to the effect by name, and take the binding the effect gave them,
        // so a sampler has the same binding in all shaders of the effect. The names are also
        // collected in out.samplers, from which BuildPass works out what the pass uses.
        for (const spvc_reflected_resource& item :
             Resources(cs, SPVC_RESOURCE_TYPE_SAMPLED_IMAGE)) {
            std::string name = item.name;
            int found = -1;
            for (size_t s = 0; s < p_.effect.samplers.size(); ++s)
                if (p_.effect.samplers[s].name == name) found = int(s);
            if (found < 0) {
                Error(cs.ref.line,
                      cs.where + "sampler '" + name + "' is not a sampler of the effect");
                return false;
            }
            spvc_compiler_set_decoration(cs.comp, item.id, SpvDecorationBinding,
                                         p_.effect.samplers[size_t(found)].binding);
            spvc_compiler_set_decoration(cs.comp, item.id, SpvDecorationDescriptorSet, 0);
            cs.out.samplers.push_back(name);
        }
        return true;
    }

    bool RefuseSeparateResources(const CrossStage& cs) {
        for (auto t : {SPVC_RESOURCE_TYPE_SEPARATE_IMAGE, SPVC_RESOURCE_TYPE_SEPARATE_SAMPLERS,
                       SPVC_RESOURCE_TYPE_STORAGE_BUFFER, SPVC_RESOURCE_TYPE_STORAGE_IMAGE}) {
            std::span<const spvc_reflected_resource> list = Resources(cs, t);
            if (!list.empty()) {
                Error(cs.ref.line,
                      cs.where + "'" + list[0].name +
                          "': separate textures, samplers and buffers are not supported");
                return false;
            }
        }
        return true;
    }

    // The parameter block: where each member of "$Global" lies, for PlaceParameters.
    bool ReadParameterLayout(CrossStage& cs) {
        for (const spvc_reflected_resource& item :
             Resources(cs, SPVC_RESOURCE_TYPE_UNIFORM_BUFFER)) {
            // "$Global" is the block glslang makes of global variables declared outside a cbuffer.
            // A cbuffer in the effect appears under another name and is refused, because
            // PlaceParameters keeps one offset per parameter in one block.
            if (std::strcmp(item.name, "$Global") != 0) {
                Error(cs.ref.line, cs.where + "uniform block '" + item.name + "' is not supported");
                return false;
            }
            spvc_compiler_set_decoration(cs.comp, item.id, SpvDecorationBinding,
                                         kGlobalBlockBinding);
            spvc_compiler_set_decoration(cs.comp, item.id, SpvDecorationDescriptorSet, 0);
            spvc_type block = spvc_compiler_get_type_handle(cs.comp, item.base_type_id);
            unsigned members = spvc_type_get_num_member_types(block);
            for (unsigned m = 0; m < members; ++m)
                cs.out.block.push_back(ReadBlockMember(cs.comp, item.base_type_id, block, m));
        }
        return true;
    }

    static BlockMember ReadBlockMember(spvc_compiler comp, spvc_type_id blockId, spvc_type block,
                                       unsigned m) {
        // Strides are asked for only where the type has them, because the query fails for other
        // members. A stride is stored only on success, so 0 means that there is none.
        BlockMember bm;
        const char* n = spvc_compiler_get_member_name(comp, blockId, m);
        bm.name = n ? n : "";
        unsigned offset = 0, stride = 0;
        size_t size = 0;
        spvc_compiler_type_struct_member_offset(comp, block, m, &offset);
        spvc_compiler_get_declared_struct_member_size(comp, block, m, &size);
        spvc_type mt = spvc_compiler_get_type_handle(comp, spvc_type_get_member_type(block, m));
        if (spvc_type_get_num_array_dimensions(mt) > 0 &&
            spvc_compiler_type_struct_member_array_stride(comp, block, m, &stride) == SPVC_SUCCESS)
            bm.arrayStride = stride;
        if (spvc_type_get_columns(mt) > 1 &&
            spvc_compiler_type_struct_member_matrix_stride(comp, block, m, &stride) == SPVC_SUCCESS)
            bm.matrixStride = stride;
        bm.rowMajorGlsl =
            spvc_compiler_has_member_decoration(comp, blockId, m, SpvDecorationRowMajor);
        bm.type = BlockTypeOf(spvc_type_get_basetype(mt));
        bm.offset = offset;
        bm.size = uint32_t(size);
        return bm;
    }

    static FxBlockType BlockTypeOf(spvc_basetype base) {
        switch (base) {
            case SPVC_BASETYPE_FP32:
                return FxBlockType::Float;
            case SPVC_BASETYPE_INT32:
                return FxBlockType::Int;
            // A bool has no defined memory layout in SPIR-V, so glslang stores bool uniforms as
            // unsigned integers. For that reason unsigned members are reported as Bool.
            case SPVC_BASETYPE_UINT32:
            case SPVC_BASETYPE_BOOLEAN:
                return FxBlockType::Bool;
            case SPVC_BASETYPE_STRUCT:
                return FxBlockType::Struct;
            default:
                return FxBlockType::None;
        }
    }

    // GLSL 450 for OpenGL, refused when it needs what the core profile lacks.
    bool EmitGlsl(CrossStage& cs, std::string& body) {
        spvc_compiler_options opts = nullptr;
        spvc_compiler_create_compiler_options(cs.comp, &opts);
        spvc_compiler_options_set_uint(opts, SPVC_COMPILER_OPTION_GLSL_VERSION, 450);
        spvc_compiler_options_set_bool(opts, SPVC_COMPILER_OPTION_GLSL_ES, SPVC_FALSE);
        spvc_compiler_options_set_bool(opts, SPVC_COMPILER_OPTION_GLSL_VULKAN_SEMANTICS,
                                       SPVC_FALSE);
        spvc_compiler_install_compiler_options(cs.comp, opts);
        const char* glsl = nullptr;
        if (spvc_compiler_compile(cs.comp, &glsl) != SPVC_SUCCESS || !glsl) {
            Error(cs.ref.line, cs.where + spvc_context_get_last_error_string(cs.ctx));
            return false;
        }
        // glsl points into the SPIRV-Cross context, so the text is copied before the context goes
        // away.
        body = glsl;
        // Both are found by plain text search. The wrapper adds its own declaration of
        // gl_ClipDistance, which would clash with a gl_PerVertex block redeclared in the shader.
        if (body.find("#extension") != std::string::npos ||
            body.find("gl_PerVertex") != std::string::npos) {
            Error(cs.ref.line,
                  cs.where + "the shader needs GLSL extensions that OpenGL 4.5 core lacks");
            return false;
        }
        return true;
    }

    // Varyings become private variables; the wrapper main copies them to or from vec4s at
    // fixed locations, so stages pair whatever their component counts. The shader's own main
    // becomes qm_entry, and the device's draw-state block is declared.
    bool PrepareForWrapper(CrossStage& cs, std::string& body) {
        // For a two-component output at location 3, "layout(location = 3) out vec2 qm_out_v3;"
        // becomes "vec2 qm_out_v3;". The spelling must agree with SPIRV-Cross to the letter; a
        // declaration written differently ends in an error, so no shader goes on with a stray
        // interface variable.
        for (const Varying& v : cs.out.varyings) {
            std::string dims = v.array ? "[" + std::to_string(v.array) + "]" : "";
            std::string decl = "layout(location = " + std::to_string(v.location) + ") " +
                               (cs.pixel ? "in " : "out ") + VecType(v.size) + " " + v.name + dims +
                               ";";
            if (!ReplaceOnce(body, decl, VecType(v.size) + " " + v.name + dims + ";")) {
                Error(cs.ref.line, cs.where + "cannot place varying '" + v.name + "'");
                return false;
            }
        }
        // The same replacement for the position and point size, which are not in the varyings list
        // and have a fixed type.
        auto makePrivate = [&](int location, const std::string& type, const std::string& name) {
            std::string decl = "layout(location = " + std::to_string(location) + ") " +
                               (cs.pixel ? "in " : "out ") + type + " " + name + ";";
            return ReplaceOnce(body, decl, type + " " + name + ";");
        };
        if ((!cs.out.position.empty() &&
             !makePrivate(kPrivateLocation, "vec4", cs.out.position)) ||
            (cs.out.writesPointSize && !makePrivate(kPrivateLocation + 1, "float", "qm_point_size"))) {
            Error(cs.ref.line, cs.where + "cannot place the position or point size");
            return false;
        }
        for (const auto& [decl, plain] : cs.out.privateInputs)
            if (!ReplaceOnce(body, decl, plain)) {
                Error(cs.ref.line, cs.where + "cannot place a matrix or array vertex input");
                return false;
            }
        // The name main has to be free for the wrapper that VertexProgram or PixelProgram appends.
        if (!ReplaceOnce(body, "\nvoid main()\n", "\nvoid qm_entry()\n")) {
            Error(cs.ref.line, cs.where + "no entry point in the generated code");
            return false;
        }
        // GLSL wants #version before everything else, so the block goes in directly after the
        // first line. The generated programs for a missing shader add kDrawBlock themselves, which
        // gives both kinds the same names.
        size_t version = body.find('\n');
        body.insert(version + 1, kDrawBlock);
        cs.out.body = std::move(body);
        return true;
    }

    // ---- programs ----
    static std::string VaryingOut(const Varying* v, int location) {
        std::string dst = "qm_out_" + std::to_string(location);
        // A vertex shader that writes no fog leaves the pixel unfogged.
        if (!v && location == kFogVaryingLocation) return "    " + dst + " = vec4(1.0);\n";
        // Pixel inputs that the vertex shader does not write get Direct3D's default of zero with w
        // as 1, so the pixel stage does not read an undefined value.
        if (!v) return "    " + dst + " = vec4(0.0, 0.0, 0.0, 1.0);\n";
        // Indexed by component count, to widen a value to vec4: a vec2 becomes vec4(v, 0.0, 1.0)
        // and a float vec4(v, 0.0, 0.0, 1.0). The pixel side cuts it down again with Swizzle, so a
        // shader that reads more components than were written gets these fills.
        static const char* const kFill[] = {"", ", 0.0, 0.0, 1.0", ", 0.0, 1.0", ", 1.0", ""};
        return "    " + dst + " = vec4(" + v->At(location) + kFill[v->size] + ");\n";
    }
    static void Locations(const std::vector<Varying>& list, std::vector<int>& out) {
        // Adds each covered location once, in the order met, and keeps what out already holds, so
        // calls can be chained to form a union.
        for (auto& v : list)
            for (int l = v.location; l <= v.Last(); ++l)
                if (std::find(out.begin(), out.end(), l) == out.end()) out.push_back(l);
    }

    // fog: the pixel program blends in the fog colour, so it reads the fog factor.
    static std::string VertexProgram(const CompiledShader* vs, const CompiledShader& ps, bool fog,
                                     std::vector<FxVertexInput>& inputs) {
        // The outputs are the union of what the pixel shader reads, what the vertex shader writes
        // and, if asked, the fog factor. Each location the pixel shader reads therefore has an
        // output, with a default value where the vertex shader has none.
        std::vector<int> locations;
        Locations(ps.varyings, locations);
        if (vs) Locations(vs->varyings, locations);
        if (fog && std::find(locations.begin(), locations.end(), kFogVaryingLocation) ==
                       locations.end())
            locations.push_back(kFogVaryingLocation);
        std::sort(locations.begin(), locations.end());
        std::string s;
        if (vs) {
            s = vs->body;
            inputs = vs->inputs;
        } else {
            // No vertex shader: positions are already in clip space; the pixel inputs come
            // straight from the vertex elements of the same semantic.
            s = "#version 450\n";
            s += kDrawBlock;
            s += "layout(location = 0) in vec4 qm_Position0;\n";
            inputs.clear();
            inputs.push_back({FX_USAGE_POSITION, 0, 4, 0, 0});
            std::vector<int> psLocations;
            Locations(ps.varyings, psLocations);
            // Turns a varying location back into a vertex element: location 5 is TEXCOORD3, read
            // from vertex location 11. Coordinates above TEXCOORD7 have no vertex element; they
            // are skipped here and get the default value in the main below.
            for (int l : psLocations) {
                unsigned usage = l < 2 ? FX_USAGE_COLOR : FX_USAGE_TEXCOORD;
                unsigned index = l < 2 ? unsigned(l) : unsigned(l - 2);
                int at = VertexInputLocation(usage, index);
                if (at < 0) continue;
                s += "layout(location = " + std::to_string(at) + ") in vec4 " +
                     VertexInputName(usage, index) + ";\n";
                inputs.push_back({uint8_t(usage), uint8_t(index), 4, uint8_t(at), 0});
            }
            s += "void qm_entry()\n{\n    gl_Position = qm_Position0;\n}\n";
        }
        // Redeclaring gl_ClipDistance gives it its size, six, to match qm_ClipPlane. These
        // declarations go after the #version line and so come before the functions that use them.
        std::string decl = "out float gl_ClipDistance[6];\n";
        if (vs) decl += vs->rowInputs;
        for (int l : locations)
            decl += "layout(location = " + std::to_string(l) + ") out vec4 qm_out_" +
                    std::to_string(l) + ";\n";
        s.insert(s.find('\n') + 1, decl);
        s += "\nvoid main()\n{\n";
        // Row copies must come before qm_entry, which reads the matrices and arrays they fill.
        // Position and point size are copied after it, because the shader has written them only by
        // then.
        if (vs) s += vs->rowCopies;
        s += "    qm_entry();\n";
        if (vs && !vs->position.empty()) s += "    gl_Position = " + vs->position + ";\n";
        if (vs && vs->writesPointSize) s += "    gl_PointSize = qm_point_size;\n";
        // The clip distances use the position as the shader gave it, before the half-pixel offset.
        // The offset is multiplied by w so that the perspective divide cancels it: with w = 2 an
        // offset of 0.001 adds 0.002, which is 0.001 again after the divide.
        s += "    vec4 qm_p = gl_Position;\n"
             "    for (int i = 0; i < 6; ++i) gl_ClipDistance[i] = dot(qm_p, qm_ClipPlane[i]);\n"
             "    gl_Position.xy += qm_HalfPixel.xy * qm_p.w;\n";
        for (int l : locations) {
            const Varying* mine = nullptr;
            if (vs) {
                // At(l) is not empty for the varying that covers the location. AddVarying refuses
                // overlaps, so at most one does.
                for (auto& v : vs->varyings)
                    if (!v.At(l).empty()) mine = &v;
                s += VaryingOut(mine, l);
            } else {
                unsigned usage = l < 2 ? FX_USAGE_COLOR : FX_USAGE_TEXCOORD;
                unsigned index = l < 2 ? unsigned(l) : unsigned(l - 2);
                std::string name =
                    VertexInputLocation(usage, index) >= 0 ? VertexInputName(usage, index) : "";
                s += "    qm_out_" + std::to_string(l) + " = " +
                     (name.empty() ? std::string("vec4(0.0, 0.0, 0.0, 1.0)") : name) + ";\n";
            }
        }
        s += "}\n";
        return s;
    }

    // What the pixel program does after the shader, as the pass's states ask.
    struct PixelStages {
        // The pass enables the alpha test, so the program carries the comparison. Only such
        // passes get it: the device takes the test from the pass, and a program that may
        // discard keeps the rasteriser off its fast paths.
        bool alphaTest = false;
        // Fog may be on (FogEnable set or taken from a parameter): the colour is blended with
        // the fog colour by the fog factor when the draw state says fog is on.
        bool fog = false;
        // SRGBWriteEnable may be on: the colour is sRGB-encoded when the draw state says so.
        bool srgbWrite = false;
    };

    // Builds the program around the pixel shader: inputs are copied in, qm_entry runs, then fog,
    // sRGB encoding and the alpha test follow in that order. Each stage is written only if the
    // pass may need it, and the draw state decides per draw whether it acts.
    static std::string PixelProgram(const CompiledShader* ps, const PixelStages& stages) {
        std::string s;
        std::vector<Varying> in;
        if (ps) {
            s = ps->body;
            in = ps->varyings;
        } else {
            // No pixel shader: the interpolated diffuse colour, as the fixed-function stage 0
            // gives it without a texture.
            s = "#version 450\n";
            s += kDrawBlock;
            s += "layout(location = 0) out vec4 qm_Color0;\nvec4 qm_in_v0;\n";
            s += "void qm_entry()\n{\n    qm_Color0 = qm_in_v0;\n}\n";
            in.push_back({0, 4, "qm_in_v0"});
        }
        std::string decl;
        std::string fogName;
        for (auto& v : in)
            if (v.location == kFogVaryingLocation) fogName = v.name;
        // The shader does not read FOG but the blend needs the factor, so a private float is added
        // and handled like any other varying. VertexProgram is given the same fog flag and
        // declares the matching output.
        if (stages.fog && fogName.empty()) {
            fogName = "qm_fog";
            in.push_back({kFogVaryingLocation, 1, fogName});
            decl += "float qm_fog;\n";
        }
        std::vector<int> locations;
        Locations(in, locations);
        for (int l : locations) {
            bool centroid = false;
            // An input is centroid if the varying at that location asked for it. The vertex side
            // needs no matching qualifier.
            for (auto& v : in) centroid = centroid || (v.centroid && !v.At(l).empty());
            decl += "layout(location = " + std::to_string(l) + ") " +
                    (centroid ? "centroid " : "") + "in vec4 qm_in_" + std::to_string(l) + ";\n";
        }
        s.insert(s.find('\n') + 1, decl);
        s += "\nvoid main()\n{\n";
        // Fills the private variables from the vec4 inputs, one line per location; a two-component
        // varying at location 3 gives "qm_in_v3 = qm_in_3.xy;". This has to happen before qm_entry
        // reads them.
        for (auto& v : in)
            for (int l = v.location; l <= v.Last(); ++l)
                s += "    " + v.At(l) + " = qm_in_" + std::to_string(l) + Swizzle(v.size) + ";\n";
        if (ps && !ps->position.empty()) s += "    " + ps->position + " = gl_FragCoord;\n";
        s += "    qm_entry();\n";
        // Without a pixel shader the generated code writes a full vec4, so the stages apply there
        // too. In the fog code below, mode 3 is linear: with x = 0.5, y = 1.0 and a depth of 0.75
        // the factor is 0.25 / 0.5 = 0.5, an even mix. Equal limits give 1, no fog, instead of a
        // division by zero.
        bool color = !ps || ps->writesColor0;
        // Direct3D 9 fogs the colour after the shader, and before the alpha test and blending
        // see it (the test reads alpha, which fog leaves alone).
        // Table (pixel) fog takes its factor from the depth, vertex fog from the FOG output.
        if (stages.fog && color)
            s += "    if (qm_Pass.x != 0.0) {\n"
                 "        float qm_k = " + fogName + ";\n"
                 "        float qm_z = gl_FragCoord.z * qm_FogParams.z;\n"
                 "        if (qm_FogParams.w == 1.0) qm_k = exp(-qm_z);\n"
                 "        if (qm_FogParams.w == 2.0) qm_k = exp(-qm_z * qm_z);\n"
                 "        if (qm_FogParams.w == 3.0)\n"
                 "            qm_k = qm_FogParams.y == qm_FogParams.x ? 1.0 :\n"
                 "                   (qm_FogParams.y - gl_FragCoord.z) / "
                 "(qm_FogParams.y - qm_FogParams.x);\n"
                 "        qm_Color0.rgb = mix(qm_FogColor.rgb, qm_Color0.rgb, clamp(qm_k, 0.0, "
                 "1.0));\n"
                 "    }\n";
        // Comes after fog, so the fog colour is blended in before encoding. Values below 0.0031308
        // take the linear part of the sRGB curve and the rest the power part; 0.5 becomes about
        // 0.735. Alpha is not touched, so the alpha test sees the same value either way.
        if (stages.srgbWrite && color)
            s += "    if (qm_Pass.y != 0.0) {\n"
                 "        vec3 qm_c = clamp(qm_Color0.rgb, 0.0, 1.0);\n"
                 "        qm_Color0.rgb = mix(qm_c * 12.92, 1.055 * pow(qm_c, vec3(1.0 / 2.4)) - "
                 "0.055,\n"
                 "                            step(vec3(0.0031308), qm_c));\n"
                 "    }\n";
        if (stages.alphaTest && color) {
            // Both sides are rounded to 8 bits before comparing, so equality tests behave as with
            // integer alpha: 0.5 becomes 128, and against a reference of 128 function 7 passes
            // while function 5 discards. Function 1 falls through to false and discards
            // everything. 0 and 8 skip the block, so nothing is discarded.
            s += "    int qm_f = int(qm_AlphaTest.x);\n"
                 "    if (qm_f > 0 && qm_f < 8) {\n"
                 "        float qm_a = floor(clamp(qm_Color0.a, 0.0, 1.0) * 255.0 + 0.5);\n"
                 "        float qm_r = floor(qm_AlphaTest.y * 255.0 + 0.5);\n"
                 "        bool qm_ok = qm_f == 2 ? qm_a < qm_r : qm_f == 3 ? qm_a == qm_r :\n"
                 "                     qm_f == 4 ? qm_a <= qm_r : qm_f == 5 ? qm_a > qm_r :\n"
                 "                     qm_f == 6 ? qm_a != qm_r : qm_f == 7 ? qm_a >= qm_r : "
                 "false;\n"
                 "        if (!qm_ok) discard;\n"
                 "    }\n";
        }
        s += "}\n";
        return s;
    }

    // ---- passes ----
    // A boolean render state set in the pass, or taken from a parameter when it is applied.
    static bool MayBeOn(const FxPass& pass, FxRenderStateId id) {
        // The value of a bound state is known only when the pass is applied, so a binding counts
        // as on. The cost is some code in the program that the draw state can switch off. States
        // without a case below are reported only through such bindings.
        for (const FxStateBinding& b : pass.stateBindings)
            if (b.kind == FxStateBinding::Render && b.state == uint32_t(id)) return true;
        switch (id) {
            case RS_FOGENABLE:
                return pass.states.fogEnable;
            case RS_SRGBWRITEENABLE:
                return pass.states.srgbWrite;
            case RS_ALPHATESTENABLE:
                return pass.states.alphaTest;
            default:
                return false;
        }
    }

    // Null means that the pass names no shader array, and PassVariants then keeps the single
    // shader of the pass.
    const std::vector<FxShaderRef>* ArrayElements(const std::string& name) const {
        for (auto& a : p_.shaderArrays)
            if (a.name == name) return &a.elements;
        return nullptr;
    }

    // The vertex and pixel shader of every program of the pass, in the order SelectProgram
    // takes them, with the pass's selectors set.
    std::vector<std::pair<FxShaderRef, FxShaderRef>> PassVariants(FxPass& pass,
                                                                  const FxParsedPass& pp) const {
        // A pass without arrays yields one-element lists and so exactly one variant. A shader
        // reference may be empty; BuildPass recognises that by its empty profile.
        std::vector<FxShaderRef> vsList{pass.vertexShader}, psList{pass.pixelShader};
        if (auto* e = ArrayElements(pp.vertexArray)) vsList = *e;
        if (auto* e = ArrayElements(pp.pixelArray)) psList = *e;
        // The vertex selector has priority and the pixel selector is the fallback. When neither is
        // set the value stays negative, meaning that there is nothing to select by.
        pass.selectorParam = pp.vertexSelector >= 0 ? pp.vertexSelector : pp.pixelSelector;
        pass.pixelSelectorParam = -1;
        pass.pixelVariants = 1;
        std::vector<std::pair<FxShaderRef, FxShaderRef>> variants;
        if (pp.vertexSelector >= 0 && pp.pixelSelector >= 0 &&
            pp.vertexSelector != pp.pixelSelector) {
            // Two selectors: every combination, since either may take any value.
            pass.pixelSelectorParam = pp.pixelSelector;
            // Pixel shaders vary fastest, so the program index is vertex * pixelVariants + pixel.
            // With two vertex and three pixel shaders, vertex 1 and pixel 2 give 1 * 3 + 2 = 5.
            // The order of these loops and pixelVariants belong together.
            pass.pixelVariants = uint32_t(psList.size());
            for (const FxShaderRef& v : vsList)
                for (const FxShaderRef& ps : psList) variants.push_back({v, ps});
            return variants;
        }
        // One selector (or one shared by both arrays): its value picks from each array.
        size_t count = std::max(vsList.size(), psList.size());
        // The shorter list repeats its last element. One vertex shader and three pixel shaders
        // give three programs with the same vertex shader, which Compile compiles only once.
        for (size_t i = 0; i < count; ++i)
            variants.push_back(
                {vsList[std::min(i, vsList.size() - 1)], psList[std::min(i, psList.size() - 1)]});
        return variants;
    }

    bool BuildPass(FxPass& pass, FxParsedPass& pp) {
        // Passes without shaders were left out with their technique by the parser.
        std::vector<std::pair<FxShaderRef, FxShaderRef>> variants = PassVariants(pass, pp);
        // Names of samplers used by any program of the pass. They are collected over all variants,
        // because the pass has one sampler list whichever program is selected.
        std::vector<std::string> used;
        pass.programs.clear();
        for (const auto& [vr, pr] : variants) {
            const CompiledShader* vs = nullptr;
            const CompiledShader* ps = nullptr;
            // An empty profile means that the pass sets no shader for this stage, and
            // VertexProgram or PixelProgram then generates one.
            if (!vr.profile.empty()) {
                vs = &Compile(vr, false);
                if (!vs->ok) return false;
            }
            if (!pr.profile.empty()) {
                ps = &Compile(pr, true);
                if (!ps->ok) return false;
            }
            // Stands in for a missing pixel shader, so that VertexProgram still writes the colour
            // the generated pixel program reads.
            CompiledShader none;
            FxProgram prog;
            prog.passThroughVertex = vs == nullptr;
            prog.passThroughPixel = ps == nullptr;
            if (!ps) {
                // The generated pixel program reads COLOR0.
                none.varyings.push_back({0, 4, "qm_in_v0"});
            }
            PixelStages stages;
            stages.alphaTest = MayBeOn(pass, RS_ALPHATESTENABLE);
            // ps_3_0 shaders fog by themselves in Direct3D 9.
            stages.fog = MayBeOn(pass, RS_FOGENABLE) && pr.profile != "ps_3_0";
            stages.srgbWrite = MayBeOn(pass, RS_SRGBWRITEENABLE);
            prog.vertexGlsl = VertexProgram(vs, ps ? *ps : none, stages.fog, prog.inputs);
            prog.pixelGlsl = PixelProgram(ps, stages);
            prog.writesPointSize = vs && vs->writesPointSize;
            for (const CompiledShader* c : {vs, ps}) {
                if (!c) continue;
                for (auto& s : c->samplers)
                    if (std::find(used.begin(), used.end(), s) == used.end()) used.push_back(s);
                // The same parameter can be added many times, once per shader and program.
                // PlaceParameters merges the entries and checks that they agree.
                for (auto& m : c->block) members_.push_back({m, vr.line});
            }
            pass.programs.push_back(std::move(prog));
        }
        // Samplers of the pass in effect order; a stage index names a sampler by register or,
        // failing that, by its rank among the samplers the pass uses.
        std::vector<uint32_t> indices;
        for (size_t s = 0; s < p_.effect.samplers.size(); ++s)
            if (std::find(used.begin(), used.end(), p_.effect.samplers[s].name) != used.end())
                indices.push_back(uint32_t(s));
        std::map<uint32_t, uint32_t> stageToSampler;
        // Samplers with a register claim their stage first, then the others fill the gaps in
        // order. With A at register 1 and B and C without one, B gets stage 0, A stage 1 and C
        // stage 2.
        for (uint32_t s : indices) {
            int r = p_.effect.samplers[s].registerIndex;
            if (r >= 0) stageToSampler[uint32_t(r)] = s;
        }
        uint32_t rank = 0;
        for (uint32_t s : indices) {
            if (p_.effect.samplers[s].registerIndex >= 0) continue;
            while (stageToSampler.count(rank)) ++rank;
            stageToSampler[rank++] = s;
        }
        // An explicit sampler assignment in the pass overrides what registers or ranks gave. It is
        // applied before the other stage states are read, so they reach the newly assigned sampler
        // wherever they stand in the pass.
        for (auto& st : pp.stageStates)
            if (st.kind == FxStageStateKind::Sampler) stageToSampler[st.stage] = uint32_t(st.index);
        // Starts each pass sampler from the effect's own texture and state. The bindings store the
        // sampler's index in the pass, taken as the list size before push_back, so the push must
        // stay after the inner loop.
        for (uint32_t s : indices) {
            FxPassSampler ps;
            ps.sampler = s;
            ps.textureParam = p_.effect.samplers[s].textureParam;
            ps.state = p_.effect.samplers[s].state;
            for (const FxSamplerBinding& b : p_.samplerBindings)
                if (b.sampler == s)
                    pass.stateBindings.push_back({FxStateBinding::Sampler, b.bit, b.parameter,
                                                  int32_t(pass.samplers.size())});
            pass.samplers.push_back(ps);
        }
        // Stage states are applied on top of the sampler's own state, so the pass wins. The list
        // of pass samplers is complete by now, which makes the pointer difference a lasting index.
        // States that come from a parameter become bindings; the rest are written at once.
        for (auto& st : pp.stageStates) {
            if (st.kind == FxStageStateKind::Sampler) continue;
            auto it = stageToSampler.find(st.stage);
            if (it == stageToSampler.end()) continue;  // a stage no shader of the pass samples
            for (auto& ps : pass.samplers) {
                if (ps.sampler != it->second) continue;
                if (st.parameter >= 0)
                    pass.stateBindings.push_back({FxStateBinding::Sampler, st.bit, st.parameter,
                                                  int32_t(&ps - pass.samplers.data())});
                else if (st.kind == FxStageStateKind::Texture)
                    ps.textureParam = st.index;
                else
                    ApplySamplerState(
                        ps.state, st.bit, st.value,
                        st.bit == SS_BORDERCOLOR || st.bit == SS_MIPLODBIAS ? st.color : nullptr);
            }
        }
        return true;
    }

    // ---- parameters ----
    bool PlaceParameters() {
        FxEffect& e = p_.effect;
        uint32_t blockSize = 0;
        // Gives each parameter its place from the first shader that uses it, and checks later
        // shaders against that. A negative offset marks a parameter that has no place yet, and it
        // stays so for parameters that no shader uses.
        for (auto& [m, line] : members_) {
            int index = e.FindParameter(m.name);
            if (index < 0) continue;  // a global glslang made up
            FxParameter& par = e.parameters[size_t(index)];
            // All programs share one block of values, so a parameter has to lie at the same offset
            // with the same size in each shader that uses it.
            if (par.offset >= 0 && (uint32_t(par.offset) != m.offset || par.size != m.size)) {
                Error(line, "parameter '" + m.name + "' is laid out differently in two shaders");
                return false;
            }
            par.offset = int32_t(m.offset);
            par.size = m.size;
            par.arrayStride = m.arrayStride;
            par.matrixStride = m.matrixStride;
            // GLSL row_major holds the transposed HLSL matrix: its rows are HLSL columns.
            par.registersAreRows = !m.rowMajorGlsl;
            par.blockType = m.type;
            blockSize = std::max(blockSize, m.offset + m.size);
        }
        // Rounds up to a multiple of 16, the alignment of uniform blocks: 100 becomes 112, and 112
        // stays 112.
        e.uniformBlockSize = (blockSize + 15) & ~15u;
        // A register that no shader reads takes no constant.
        for (FxTechnique& t : e.techniques)
            for (FxPass& pass : t.passes)
                std::erase_if(pass.stateBindings, [&](const FxStateBinding& b) {
                    // Can run only after the loop above has placed the parameters, since an offset
                    // that is still negative is the sign that no shader reads the register's
                    // parameter.
                    return (b.kind == FxStateBinding::VertexConstant ||
                            b.kind == FxStateBinding::PixelConstant) &&
                           e.parameters[size_t(b.target)].offset < 0;
                });
        return true;
    }

    // Both references belong to the caller and must outlive the compiler. Results are written
    // straight into them.
    FxParsedEffect& p_;
    std::vector<FxDiagnostic>& errors_;
    // Holds failures as well as successes. BuildPass keeps references into it, so the container
    // must be one whose elements stay in place when others are added.
    std::map<std::string, CompiledShader> cache_;
    // Each block member comes with a line of the pass, where a layout conflict is reported.
    std::vector<std::pair<BlockMember, uint32_t>> members_;
    std::vector<bool> claimed_;  // vertex input locations of the shader being placed
};

}  // namespace

// ---- entry points ----
bool CompilePrograms(FxParsedEffect& parsed, std::vector<FxDiagnostic>& errors) {
    // On failure parsed may be partly changed, with rewritten HLSL and some passes built, so it
    // should not be compiled again.
    Compiler c(parsed, errors);
    return c.Run();
}

bool CompileEffect(std::string_view source, const FxCompileOptions& options, FxEffect& effect,
                   std::vector<FxDiagnostic>& errors, std::vector<FxDiagnostic>* leftOut) {
    // Works on a local effect, so the caller's effect and leftOut change only when everything has
    // succeeded. On failure the reasons are in errors.
    FxParsedEffect parsed;
    if (!ParseEffectText(source, options, parsed, errors)) return false;
    if (!CompilePrograms(parsed, errors)) return false;
    // Techniques the parser refused do not make the compile fail. They are handed over through
    // leftOut, which may be null if the caller does not need them.
    effect = std::move(parsed.effect);
    if (leftOut) *leftOut = std::move(parsed.refusedTechniques);
    return true;
}
