// Names and values of the render and sampler states that effect passes and sampler_state
// blocks write, and their translation to GL values.
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "effectfile/EffectInternal.h"

namespace {

// Turns state names and value text from an effect into Direct3D numbers, and stores those in
// FxRenderStates or FxSamplerState. Two tables drive this: LookupRenderState finds a state's id,
// RenderStateValue parses the text against the value set in that state's row, and ApplyRenderState
// runs the row's setter, which converts the number as it is stored. Sampler address and filter
// modes go a similar way but stay Direct3D numbers until a getter such as GlWrapS or GlMinFilter
// translates them. ResolveBoundStates copies a pass's stored states and lays parameter values over
// them through the same Apply functions. Both Apply functions record in setMask which states were
// written.
struct NamedValue {
    const char* name;
    // The Direct3D number, not the GL one. Parsing yields this value, and conversion waits until
    // it is applied.
    uint32_t value;
};

// Selects the parser a state's text goes through in RenderStateValue. A new enumerator needs a
// case in the switch there, or its states reject every text.
enum ValueSet {
    V_BOOL,
    V_NUMBER,
    V_FLOAT,
    V_CULL,
    V_CMP,
    V_BLEND,
    V_BLENDOP,
    V_FILL,
    V_STENCILOP,
    V_MASK,
    V_FOGMODE
};

// GL's comparison enums run in the same order as Direct3D's, so an offset is enough: 1 (NEVER)
// gives 0x0200 and 8 (ALWAYS) gives 0x0207. Anything outside 1..8 is treated as ALWAYS.
uint32_t GlCompare(uint32_t d3d) {
    return 0x01FF + (d3d >= 1 && d3d <= 8 ? d3d : 8);
}

// Direct3D factors count from 1, hence the index d3d - 1: 5 (SRCALPHA) reads kGl[4], 0x0302,
// GL_SRC_ALPHA. Entries 12 and 13 hold only the source half of the "both" factors; SetSrcBlend
// supplies the destination. A number outside 1..15 becomes GL_ONE.
uint32_t GlBlend(uint32_t d3d) {
    static const uint32_t kGl[] = {0,      1,      0x0300, 0x0301, 0x0302, 0x0303, 0x0304, 0x0305,
                                   0x0306, 0x0307, 0x0308, 0x0302, 0x0303, 0x8001, 0x8002};
    return d3d >= 1 && d3d <= 15 ? kGl[d3d - 1] : 1;
}

// The order differs from GL's numbering, so a table is needed: 4 (MIN) gives 0x8007, while 2
// (SUBTRACT) gives 0x800A. Unknown numbers fall back to GL_FUNC_ADD.
uint32_t GlBlendOp(uint32_t d3d) {
    static const uint32_t kGl[] = {0x8006, 0x800A, 0x800B, 0x8007, 0x8008};
    return d3d >= 1 && d3d <= 5 ? kGl[d3d - 1] : 0x8006;
}

// Direct3D's INCRSAT and DECRSAT are GL's plain GL_INCR and GL_DECR, which clamp; its INCR and
// DECR wrap, so 7 and 8 map to GL_INCR_WRAP and GL_DECR_WRAP. The 0 in second place is GL_ZERO, a
// real value and not a gap. Unknown numbers keep the stencil value.
uint32_t GlStencilOp(uint32_t d3d) {
    static const uint32_t kGl[] = {0x1E00, 0, 0x1E01, 0x1E02, 0x1E03, 0x150A, 0x8507, 0x8508};
    return d3d >= 1 && d3d <= 8 ? kGl[d3d - 1] : 0x1E00;
}

void SetCullMode(FxRenderStates& s, uint32_t v) {
    // Front faces stay clockwise; the culled side follows Direct3D's cull mode.
    s.frontFace = 0x0900;
    // 1 is NONE. cullFace still gets a valid GL face in that case, but culling is off.
    s.cullEnable = v != 1;
    s.cullFace = v == 2 ? 0x0404 : 0x0405;  // CW culls GL_FRONT, CCW culls GL_BACK
}

void SetSrcBlend(FxRenderStates& s, uint32_t v) {
    s.blendSrc = GlBlend(v);
    // One Direct3D value stands for a pair here: 12 gives GL_SRC_ALPHA with
    // GL_ONE_MINUS_SRC_ALPHA, and 13 gives the same two swapped. This is why SrcBlend has its own
    // setter instead of a plain Store, which can write only one member.
    if (v == 12 || v == 13) {  // the obsolete "both" factors also set the destination
        s.blendSrc = v == 12 ? 0x0302 : 0x0303;
        s.blendDst = v == 12 ? 0x0303 : 0x0302;
    }
}

// A Direct3D value as the member of RenderStates that holds it keeps it.
bool IsOn(uint32_t v) {
    return v != 0;
}
// For members that keep the Direct3D number itself. AlphaFunc and the fog modes go through this,
// so alphaFunc holds 1..8 while depthFunc holds a GL enum; code reading them must not mix the two.
uint32_t Plain(uint32_t v) {
    return v;
}
uint32_t ByteOf(uint32_t v) {
    return v & 0xFF;
}
uint8_t ColorMask(uint32_t v) {
    return uint8_t(v & 0xF);
}
// Float states (FogStart...) travel as the bits of the float, as Direct3D passes them.
float FloatOfBits(uint32_t v) {
    float f;
    // Copying the bytes keeps the bit pattern, so 0x3F000000 comes back as 0.5. A cast would
    // convert the integer's numeric value instead.
    std::memcpy(&f, &v, sizeof f);
    return f;
}
// 1 is GL_POINT, 2 is GL_LINE, and everything else fills the polygons.
uint32_t GlFillMode(uint32_t v) {
    return v == 1 ? 0x1B00 : v == 2 ? 0x1B01 : 0x1B02;
}

// A state kept in one member of RenderStates (or of one of its stencil faces), converted.
template <auto Member, auto Convert>
void Store(FxRenderStates& s, uint32_t v) {
    s.*Member = Convert(v);
}
// Face picks front or back and Member the field inside it, so one converter serves both faces. The
// plain Stencil states write front and the Ccw_ states write back.
template <auto Face, auto Member, auto Convert>
void StoreStencil(FxRenderStates& s, uint32_t v) {
    (s.*Face).*Member = Convert(v);
}

// Each render state: its name, its values, and the setter that keeps a value as GL state.
struct StateInfo {
    const char* name;
    FxRenderStateId id;
    ValueSet values;
    // Receives the Direct3D number as parsed. Float states expect the bits of the float in v, so a
    // caller holding a float must copy its bits and not cast it.
    void (*apply)(FxRenderStates& s, uint32_t v);
};

// Rows are found by searching for the name or the id, never by position, so their order is free.
// The converter in a row has to suit the member it fills, since this is where a number becomes a
// GL enum, a flag, a byte or a float.
const StateInfo kRenderStates[] = {
    {"CullMode", RS_CULLMODE, V_CULL, SetCullMode},
    {"ZEnable", RS_ZENABLE, V_BOOL, Store<&FxRenderStates::depthTest, IsOn>},
    {"ZWriteEnable", RS_ZWRITEENABLE, V_BOOL, Store<&FxRenderStates::depthWrite, IsOn>},
    {"ZFunc", RS_ZFUNC, V_CMP, Store<&FxRenderStates::depthFunc, GlCompare>},
    {"AlphaBlendEnable", RS_ALPHABLENDENABLE, V_BOOL, Store<&FxRenderStates::blendEnable, IsOn>},
    {"SrcBlend", RS_SRCBLEND, V_BLEND, SetSrcBlend},
    {"DestBlend", RS_DESTBLEND, V_BLEND, Store<&FxRenderStates::blendDst, GlBlend>},
    {"BlendOp", RS_BLENDOP, V_BLENDOP, Store<&FxRenderStates::blendOp, GlBlendOp>},
    {"SeparateAlphaBlendEnable", RS_SEPARATEALPHABLENDENABLE, V_BOOL,
     Store<&FxRenderStates::separateAlpha, IsOn>},
    {"SrcBlendAlpha", RS_SRCBLENDALPHA, V_BLEND, Store<&FxRenderStates::blendSrcAlpha, GlBlend>},
    {"DestBlendAlpha", RS_DESTBLENDALPHA, V_BLEND, Store<&FxRenderStates::blendDstAlpha, GlBlend>},
    {"BlendOpAlpha", RS_BLENDOPALPHA, V_BLENDOP, Store<&FxRenderStates::blendOpAlpha, GlBlendOp>},
    {"AlphaTestEnable", RS_ALPHATESTENABLE, V_BOOL, Store<&FxRenderStates::alphaTest, IsOn>},
    {"AlphaRef", RS_ALPHAREF, V_NUMBER, Store<&FxRenderStates::alphaRef, ByteOf>},
    {"AlphaFunc", RS_ALPHAFUNC, V_CMP, Store<&FxRenderStates::alphaFunc, Plain>},
    {"ColorWriteEnable", RS_COLORWRITEENABLE, V_MASK,
     Store<&FxRenderStates::colorWriteMask, ColorMask>},
    {"FillMode", RS_FILLMODE, V_FILL, Store<&FxRenderStates::fillMode, GlFillMode>},
    {"StencilEnable", RS_STENCILENABLE, V_BOOL, Store<&FxRenderStates::stencilEnable, IsOn>},
    {"TwoSidedStencilMode", RS_TWOSIDEDSTENCILMODE, V_BOOL,
     Store<&FxRenderStates::twoSidedStencil, IsOn>},
    {"StencilRef", RS_STENCILREF, V_NUMBER, Store<&FxRenderStates::stencilRef, Plain>},
    {"StencilMask", RS_STENCILMASK, V_NUMBER, Store<&FxRenderStates::stencilMask, Plain>},
    {"StencilWriteMask", RS_STENCILWRITEMASK, V_NUMBER,
     Store<&FxRenderStates::stencilWriteMask, Plain>},
    {"StencilFunc", RS_STENCILFUNC, V_CMP,
     StoreStencil<&FxRenderStates::front, &FxStencilFace::func, GlCompare>},
    {"StencilFail", RS_STENCILFAIL, V_STENCILOP,
     StoreStencil<&FxRenderStates::front, &FxStencilFace::fail, GlStencilOp>},
    {"StencilZFail", RS_STENCILZFAIL, V_STENCILOP,
     StoreStencil<&FxRenderStates::front, &FxStencilFace::zfail, GlStencilOp>},
    {"StencilPass", RS_STENCILPASS, V_STENCILOP,
     StoreStencil<&FxRenderStates::front, &FxStencilFace::pass, GlStencilOp>},
    {"Ccw_StencilFunc", RS_CCW_STENCILFUNC, V_CMP,
     StoreStencil<&FxRenderStates::back, &FxStencilFace::func, GlCompare>},
    {"Ccw_StencilFail", RS_CCW_STENCILFAIL, V_STENCILOP,
     StoreStencil<&FxRenderStates::back, &FxStencilFace::fail, GlStencilOp>},
    {"Ccw_StencilZFail", RS_CCW_STENCILZFAIL, V_STENCILOP,
     StoreStencil<&FxRenderStates::back, &FxStencilFace::zfail, GlStencilOp>},
    {"Ccw_StencilPass", RS_CCW_STENCILPASS, V_STENCILOP,
     StoreStencil<&FxRenderStates::back, &FxStencilFace::pass, GlStencilOp>},
    {"FogEnable", RS_FOGENABLE, V_BOOL, Store<&FxRenderStates::fogEnable, IsOn>},
    {"FogColor", RS_FOGCOLOR, V_NUMBER, Store<&FxRenderStates::fogColor, Plain>},
    {"FogTableMode", RS_FOGTABLEMODE, V_FOGMODE, Store<&FxRenderStates::fogTableMode, Plain>},
    {"FogVertexMode", RS_FOGVERTEXMODE, V_FOGMODE, Store<&FxRenderStates::fogVertexMode, Plain>},
    {"RangeFogEnable", RS_RANGEFOGENABLE, V_BOOL, Store<&FxRenderStates::rangeFog, IsOn>},
    {"FogStart", RS_FOGSTART, V_FLOAT, Store<&FxRenderStates::fogStart, FloatOfBits>},
    {"FogEnd", RS_FOGEND, V_FLOAT, Store<&FxRenderStates::fogEnd, FloatOfBits>},
    {"FogDensity", RS_FOGDENSITY, V_FLOAT, Store<&FxRenderStates::fogDensity, FloatOfBits>},
    {"SRGBWriteEnable", RS_SRGBWRITEENABLE, V_BOOL, Store<&FxRenderStates::srgbWrite, IsOn>},
};
// A state added to RenderStateId needs its row here, or no pass can name or set it.
static_assert(std::size(kRenderStates) == RS_COUNT);

// USEW shares the value 1 with TRUE, so naming it simply switches the state on.
const NamedValue kBool[] = {{"TRUE", 1}, {"FALSE", 0}, {"USEW", 1}};
const NamedValue kCull[] = {{"NONE", 1}, {"CW", 2}, {"CCW", 3}};
const NamedValue kCmp[] = {{"NEVER", 1},   {"LESS", 2},     {"EQUAL", 3},        {"LESSEQUAL", 4},
                           {"GREATER", 5}, {"NOTEQUAL", 6}, {"GREATEREQUAL", 7}, {"ALWAYS", 8}};
const NamedValue kBlend[] = {{"ZERO", 1},
                             {"ONE", 2},
                             {"SRCCOLOR", 3},
                             {"INVSRCCOLOR", 4},
                             {"SRCALPHA", 5},
                             {"INVSRCALPHA", 6},
                             {"DESTALPHA", 7},
                             {"INVDESTALPHA", 8},
                             {"DESTCOLOR", 9},
                             {"INVDESTCOLOR", 10},
                             {"SRCALPHASAT", 11},
                             {"BOTHSRCALPHA", 12},
                             {"BOTHINVSRCALPHA", 13},
                             {"BLENDFACTOR", 14},
                             {"INVBLENDFACTOR", 15}};
const NamedValue kBlendOp[] = {
    {"ADD", 1}, {"SUBTRACT", 2}, {"REVSUBTRACT", 3}, {"MIN", 4}, {"MAX", 5}};
const NamedValue kFill[] = {{"POINT", 1}, {"WIREFRAME", 2}, {"SOLID", 3}};
const NamedValue kStencilOp[] = {{"KEEP", 1},    {"ZERO", 2},   {"REPLACE", 3}, {"INCRSAT", 4},
                                 {"DECRSAT", 5}, {"INVERT", 6}, {"INCR", 7},    {"DECR", 8}};
const NamedValue kFogMode[] = {{"NONE", 0}, {"EXP", 1}, {"EXP2", 2}, {"LINEAR", 3}};
// Each channel is its own bit, so names can be combined with OR; RED and BLUE together make 5.
const NamedValue kMask[] = {{"RED", 1}, {"GREEN", 2}, {"BLUE", 4}, {"ALPHA", 8}};
const NamedValue kAddress[] = {
    {"WRAP", 1}, {"MIRROR", 2}, {"CLAMP", 3}, {"BORDER", 4}, {"MIRRORONCE", 5}};
const NamedValue kFilter[] = {{"NONE", 0},        {"POINT", 1},         {"LINEAR", 2},
                              {"ANISOTROPIC", 3}, {"PYRAMIDALQUAD", 6}, {"GAUSSIANQUAD", 7}};

// The member of SamplerState that holds a numeric sampler state.
template <auto Member>
uint32_t NumberIn(const FxSamplerState& s) {
    return uint32_t(s.*Member);
}

// Each sampler state: its name, its bit, and where its number is kept (none for the colour
// and the bias).
struct SamplerInfo {
    const char* name;
    uint32_t bit;
    // Null where a plain number cannot represent the stored value. SamplerStateNumber tests for
    // this before calling.
    uint32_t (*number)(const FxSamplerState& s);
};
const SamplerInfo kSamplerStates[] = {
    {"AddressU", SS_ADDRESSU, NumberIn<&FxSamplerState::addressU>},
    {"AddressV", SS_ADDRESSV, NumberIn<&FxSamplerState::addressV>},
    {"AddressW", SS_ADDRESSW, NumberIn<&FxSamplerState::addressW>},
    {"MinFilter", SS_MINFILTER, NumberIn<&FxSamplerState::minFilter>},
    {"MagFilter", SS_MAGFILTER, NumberIn<&FxSamplerState::magFilter>},
    {"MipFilter", SS_MIPFILTER, NumberIn<&FxSamplerState::mipFilter>},
    {"MaxAnisotropy", SS_MAXANISOTROPY, NumberIn<&FxSamplerState::maxAnisotropy>},
    {"BorderColor", SS_BORDERCOLOR, nullptr},
    {"MipMapLodBias", SS_MIPLODBIAS, nullptr},
    {"MaxMipLevel", SS_MAXMIPLEVEL, NumberIn<&FxSamplerState::maxMipLevel>},
    {"SRGBTexture", SS_SRGBTEXTURE, NumberIn<&FxSamplerState::srgbTexture>},
};

// Reads an unsigned 32-bit literal, leaving out untouched on failure. Base 0 accepts C notation:
// "0x10u" is 16 and "010" is octal 8. The text is first copied to a std::string because strtoull
// needs a terminator, which a string_view does not promise.
bool ParseNumber(std::string_view text, uint32_t& out) {
    std::string s(text);
    while (!s.empty() && (s.back() == 'u' || s.back() == 'U' || s.back() == 'l' || s.back() == 'L'))
        s.pop_back();
    // strtoull would skip leading blanks and accept a sign, turning "-1" into a huge number.
    // Requiring a digit first rules both out, along with text that was nothing but suffix letters.
    if (s.empty() || !(s[0] >= '0' && s[0] <= '9')) return false;
    char* end = nullptr;
    unsigned long long v = std::strtoull(s.c_str(), &end, 0);
    // Leftover characters reject input such as "1.5". The value is read in 64 bits so that one too
    // large for 32 is refused instead of cut short; on overflow strtoull returns its maximum,
    // which fails the same test.
    if (!end || *end || v > 0xFFFFFFFFull) return false;
    out = uint32_t(v);
    return true;
}

// "0.5", "0.5f", "-2", "1e3": the bits of the float.
bool ParseFloatBits(std::string_view text, uint32_t& out) {
    std::string s;
    for (char c : text)
        if (c != ' ') s.push_back(c);  // "- 2" as the tokens were joined
    if (!s.empty() && (s.back() == 'f' || s.back() == 'F' || s.back() == 'h' || s.back() == 'H'))
        s.pop_back();
    // Nothing may be left after the spaces and one f or h suffix are removed, as with a lone "f".
    if (s.empty()) return false;
    char* end = nullptr;
    float f = std::strtof(s.c_str(), &end);
    if (!end || *end || end == s.c_str()) return false;
    // The caller gets the bit pattern, so "0.5f" yields 0x3F000000. FloatOfBits reverses this when
    // the state is applied.
    std::memcpy(&out, &f, sizeof out);
    return true;
}

// The result is a view into the same characters, so it lives only as long as the caller's text.
// Text made up only of blanks becomes an empty view.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// N is deduced from the array, so a table can grow without a separate count to update. out is
// written only on a match.
template <size_t N>
bool Lookup(const NamedValue (&table)[N], std::string_view text, uint32_t& out) {
    for (const NamedValue& v : table)
        if (EqualsNoCase(v.name, text)) {
            out = v.value;
            return true;
        }
    return false;
}

// One value of a set: a name of the set or a number in the set's range.
template <size_t N>
bool OneOf(const NamedValue (&table)[N], std::string_view text, uint32_t& out) {
    if (Lookup(table, text, out)) return true;
    uint32_t v;
    if (!ParseNumber(text, v)) return false;
    // The number must equal a listed value, not merely lie between the lowest and highest. kFilter
    // has 0 to 3, 6 and 7, so "4" is refused while "6" passes.
    for (const NamedValue& e : table)
        if (e.value == v) {
            out = v;
            return true;
        }
    return false;
}

// Direct3D's WRAP, 1, has no case of its own and reaches GL_REPEAT through the default, as does
// any unknown number.
uint32_t GlWrap(uint8_t d3d) {
    switch (d3d) {
        case 2:
            return 0x8370;  // GL_MIRRORED_REPEAT
        case 3:
            return 0x812F;  // GL_CLAMP_TO_EDGE
        case 4:
            return 0x812D;  // GL_CLAMP_TO_BORDER
        case 5:
            return 0x8743;  // GL_MIRROR_CLAMP_TO_EDGE
        default:
            return 0x2901;  // GL_REPEAT
    }
}

}  // namespace

// Gives the id that RenderStateValue and ApplyRenderState take. On false, id keeps its old
// content.
bool LookupRenderState(std::string_view name, FxRenderStateId& id) {
    for (const StateInfo& s : kRenderStates)
        if (EqualsNoCase(s.name, name)) {
            id = s.id;
            return true;
        }
    return false;
}

// The counterpart for sampler states. What it returns is a mask bit, not an index, and setMask
// collects these bits directly.
bool LookupSamplerState(std::string_view name, uint32_t& bit) {
    for (const SamplerInfo& s : kSamplerStates)
        if (EqualsNoCase(s.name, name)) {
            bit = s.bit;
            return true;
        }
    return false;
}

// Converts the text to the DWORD that ApplyRenderState expects. out has meaning only when the
// result is true: a bool state given "5" fails, yet 5 has already been written to out.
bool RenderStateValue(FxRenderStateId id, std::string_view text, uint32_t& out) {
    text = Trim(text);
    ValueSet set = V_NUMBER;
    for (const StateInfo& s : kRenderStates)
        if (s.id == id) set = s.values;
    switch (set) {
        case V_BOOL:
            // OneOf covers the names and the numbers 0 and 1. The second test lets 2 through as
            // well, the numeric form of Direct3D's USEW depth mode, which IsOn then stores as on.
            return OneOf(kBool, text, out) || (ParseNumber(text, out) && out <= 2);
        case V_NUMBER:
            // Number states also take TRUE and FALSE, as 1 and 0.
            return ParseNumber(text, out) || Lookup(kBool, text, out);
        case V_FLOAT:
            return ParseFloatBits(text, out);
        case V_FOGMODE:
            return OneOf(kFogMode, text, out);
        case V_CULL:
            return OneOf(kCull, text, out);
        case V_CMP:
            return OneOf(kCmp, text, out);
        case V_BLEND:
            return OneOf(kBlend, text, out);
        case V_BLENDOP:
            return OneOf(kBlendOp, text, out);
        case V_FILL:
            return OneOf(kFill, text, out);
        case V_STENCILOP:
            return OneOf(kStencilOp, text, out);
        case V_MASK: {
            // "RED | GREEN | BLUE" or a number.
            uint32_t mask = 0;
            while (!text.empty()) {
                size_t bar = text.find('|');
                // With no bar left, find returns npos and substr takes the whole rest. Trimming
                // each part allows blanks around the bars.
                std::string_view part = Trim(text.substr(0, bar));
                uint32_t v;
                // Names and numbers may be mixed: "RED | 4" gives 1 | 4 = 5. One bad part, such as
                // the empty one in "RED||BLUE", rejects the whole text, and out stays unwritten.
                if (!Lookup(kMask, part, v) && !(ParseNumber(part, v) && v <= 0xF)) return false;
                mask |= v;
                text = bar == std::string_view::npos ? std::string_view() : text.substr(bar + 1);
            }
            out = mask;
            return true;
        }
    }
    return false;
}

// Same contract as RenderStateValue, but keyed by the sampler bit. The LOD bias has no case and
// returns false, because ApplySamplerState takes it as a float through its color pointer and not
// as a number.
bool SamplerStateValue(uint32_t bit, std::string_view text, uint32_t& out) {
    text = Trim(text);
    switch (bit) {
        case SS_ADDRESSU:
        case SS_ADDRESSV:
        case SS_ADDRESSW:
            return OneOf(kAddress, text, out);
        case SS_MINFILTER:
        case SS_MAGFILTER:
        case SS_MIPFILTER:
            return OneOf(kFilter, text, out);
        case SS_MAXANISOTROPY:
        case SS_MAXMIPLEVEL:
        // Text for the border colour is a packed 0xAARRGGBB number; separate float components
        // reach ApplySamplerState by its pointer instead.
        case SS_BORDERCOLOR:
            return ParseNumber(text, out);
        case SS_SRGBTEXTURE:
            return OneOf(kBool, text, out) || (ParseNumber(text, out) && out <= 1);
        default:
            return false;
    }
}

void ApplyRenderState(FxRenderStates& s, FxRenderStateId id, uint32_t v) {
    // The table has 39 states, more than a 32-bit mask can hold. The cast must come before the
    // shift, since shifting a plain int that far is undefined.
    s.setMask |= uint64_t(1) << id;
    for (const StateInfo& info : kRenderStates)
        if (info.id == id) info.apply(s, v);
}

// The value arrives in one of two forms. v carries the numeric states, while color carries the LOD
// bias in its first element or the border colour in four, so a caller passing a border colour must
// supply all four floats.
void ApplySamplerState(FxSamplerState& s, uint32_t bit, uint32_t v, const float* color) {
    s.setMask |= bit;
    switch (bit) {
        case SS_ADDRESSU:
            s.addressU = uint8_t(v);
            break;
        case SS_ADDRESSV:
            s.addressV = uint8_t(v);
            break;
        case SS_ADDRESSW:
            s.addressW = uint8_t(v);
            break;
        case SS_MINFILTER:
            s.minFilter = uint8_t(v);
            break;
        case SS_MAGFILTER:
            s.magFilter = uint8_t(v);
            break;
        case SS_MIPFILTER:
            s.mipFilter = uint8_t(v);
            break;
        case SS_MAXANISOTROPY:
            s.maxAnisotropy = v;
            break;
        case SS_MAXMIPLEVEL:
            s.maxMipLevel = v;
            break;
        case SS_SRGBTEXTURE:
            s.srgbTexture = v != 0;
            break;
        case SS_MIPLODBIAS:
            // The bias is never read from v, so a null color leaves it as it was.
            if (color) s.mipLodBias = color[0];
            break;
        case SS_BORDERCOLOR:
            // Floats are taken as they are, without clamping. Otherwise v is unpacked into r, g,
            // b, a order: 0x80FF0000 becomes red 1, green 0, blue 0 and alpha 128/255, about 0.5.
            if (color) {
                for (int i = 0; i < 4; ++i) s.borderColor[i] = color[i];
            } else {
                // A D3DCOLOR: 0xAARRGGBB.
                s.borderColor[0] = float((v >> 16) & 0xFF) / 255.0f;
                s.borderColor[1] = float((v >> 8) & 0xFF) / 255.0f;
                s.borderColor[2] = float(v & 0xFF) / 255.0f;
                s.borderColor[3] = float((v >> 24) & 0xFF) / 255.0f;
            }
            break;
        default:
            break;
    }
}

// Reads a state back as the number it was stored from. Returns 0 for the border colour, the LOD
// bias and an unknown bit, so 0 does not prove that a state is zero.
uint32_t SamplerStateNumber(const FxSamplerState& state, uint32_t bit) {
    for (const SamplerInfo& s : kSamplerStates)
        if (s.bit == bit && s.number) return s.number(state);
    return 0;
}

uint32_t FxSamplerState::GlWrapS() const {
    return GlWrap(addressU);
}
uint32_t FxSamplerState::GlWrapT() const {
    return GlWrap(addressV);
}
uint32_t FxSamplerState::GlWrapR() const {
    return GlWrap(addressW);
}

// GL folds Direct3D's separate min and mip filters into one enum. With minFilter 2 and mipFilter 1
// the result is 0x2701, GL_LINEAR_MIPMAP_NEAREST.
uint32_t FxSamplerState::GlMinFilter() const {
    bool linear = minFilter >= 2;  // linear, anisotropic and the quad filters
    switch (mipFilter) {
        // No mip filter means a GL filter that reads only the base level, GL_LINEAR or GL_NEAREST.
        case 0:
            return linear ? 0x2601 : 0x2600;
        case 1:
            return linear ? 0x2701 : 0x2700;
        default:
            return linear ? 0x2703 : 0x2702;
    }
}

// Magnification never uses mip levels, so mipFilter plays no part here.
uint32_t FxSamplerState::GlMagFilter() const {
    return magFilter >= 2 ? 0x2601 : 0x2600;
}

float FxSamplerState::GlMaxAnisotropy() const {
    // maxAnisotropy counts only when one of the filters is ANISOTROPIC, 3. Otherwise 1 turns the
    // effect off, whatever number is stored.
    if (minFilter != 3 && magFilter != 3) return 1.0f;
    // Held to 1..16, so a stored 0 gives 1 and 32 gives 16.
    return float(maxAnisotropy < 1 ? 1 : maxAnisotropy > 16 ? 16 : maxAnisotropy);
}

namespace {

// A parameter's value as the DWORD a Direct3D state takes from it: a number rounded and
// kept in range, or the bits of a float for the float states.
uint32_t StateNumber(float v) {
    // Written as a negated test so that NaN lands here too, along with zero and negatives.
    // Converting any of these but zero to unsigned could be undefined.
    if (!(v > 0.0f)) return 0;
    // The float constant rounds up to 2^32, the first value that no longer fits. Below it, adding
    // a half rounds to nearest: 2.5 becomes 3.
    return v >= 4294967295.0f ? 0xFFFFFFFFu : uint32_t(v + 0.5f);
}

// rgba in 0..1 as a D3DCOLOR.
uint32_t ColorOf(const float* v, size_t n) {
    // Components that are not supplied stay black, with alpha opaque. {1, 0.5, 0} with n = 3 gives
    // 0xFFFF8000, since 0.5 * 255 + 0.5 is 128.
    uint32_t c[4] = {0, 0, 0, 255};
    for (size_t i = 0; i < 4 && i < n; ++i) {
        float x = v[i] < 0.0f ? 0.0f : v[i] > 1.0f ? 1.0f : v[i];
        c[i] = uint32_t(x * 255.0f + 0.5f);
    }
    return c[3] << 24 | c[0] << 16 | c[1] << 8 | c[2];
}

}  // namespace

// Computes the states in force for a pass, given the current parameter values. value returns a
// pointer to a parameter's floats and sets count; the pointer is used only until the next binding
// is handled. pass itself is not changed.
void ResolveBoundStates(const FxPass& pass,
                        const std::function<const float*(int32_t parameter, size_t& count)>& value,
                        FxRenderStates& states, std::vector<FxSamplerState>& samplers) {
    // Both outputs are overwritten in full, so nothing from an earlier call survives and they can
    // be reused from one call to the next.
    states = pass.states;
    samplers.resize(pass.samplers.size());
    for (size_t i = 0; i < pass.samplers.size(); ++i) samplers[i] = pass.samplers[i].state;
    // Bindings are applied in order, so the later of two that set the same state wins.
    for (const FxStateBinding& b : pass.stateBindings) {
        size_t n = 0;
        const float* v = value(b.parameter, n);
        // Without a value, the state keeps what the pass itself stored. n starts at 0, so a
        // callback that leaves the count unset is skipped as well.
        if (!v || n == 0) continue;
        if (b.kind == FxStateBinding::Render && b.state < RS_COUNT) {
            auto id = FxRenderStateId(b.state);
            uint32_t number = StateNumber(v[0]);
            // These setters read v as float bits. Rounding would ruin them: a FogStart of 0.5 must
            // travel as 0x3F000000, not as the 1 that StateNumber gives.
            if (id == RS_FOGSTART || id == RS_FOGEND || id == RS_FOGDENSITY)
                std::memcpy(&number, v, sizeof number);
            else if (id == RS_FOGCOLOR && n >= 3)
                number = ColorOf(v, n);
            ApplyRenderState(states, id, number);
        } else if (b.kind == FxStateBinding::Sampler && b.target >= 0 &&
                   size_t(b.target) < samplers.size()) {
            // target indexes pass.samplers, and samplers was sized and filled in the same order,
            // so the index holds for both.
            FxSamplerState& s = samplers[size_t(b.target)];
            if (b.state == SS_BORDERCOLOR && n >= 3) {
                // Copied to a local array because ApplySamplerState reads four floats and a
                // three-component parameter has only three. The missing alpha becomes 1.
                float c[4] = {v[0], v[1], v[2], n >= 4 ? v[3] : 1.0f};
                ApplySamplerState(s, b.state, 0, c);
            } else if (b.state == SS_MIPLODBIAS) {
                ApplySamplerState(s, b.state, 0, v);
            } else {
                ApplySamplerState(s, b.state, StateNumber(v[0]), nullptr);
            }
        }
    }
}
