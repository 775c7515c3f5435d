// The compiled form of an effect: "QMFX", a version, the payload's size and hash, then the
// whole effect description with every pass's GLSL. All numbers little-endian. The reader
// trusts nothing: every length, count, enumeration and index is checked against the blob and
// the description before anything is built from it.
#include <cstring>

#include "effectfile/EffectInternal.h"
#include "runtime/Hash.h"
#include "runtime/Log.h"

namespace {

// Magic, version, payload size and payload hash take four bytes each, and the payload starts right
// after them.
constexpr size_t kHeaderSize = 16;

// Appends values to a growing byte array. The format has no tags or padding, so the order of calls
// in the Put functions is the format itself, and the matching Get functions must read the same
// fields in the same order.
class Writer {
public:
    std::vector<uint8_t> bytes;
    void U8(uint32_t v) { bytes.push_back(uint8_t(v)); }
    void U32(uint32_t v) {
        // Lowest byte first, whatever the machine's own order: 0x11223344 is written as 44 33 22
        // 11.
        for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
    }
    void I32(int32_t v) { U32(uint32_t(v)); }
    void F32(float f) {
        uint32_t v;
        // The bits of the float travel as an integer, so the value is not rounded on the way and
        // follows the same byte order.
        std::memcpy(&v, &f, 4);
        U32(v);
    }
    void Str(const std::string& s) {
        // The length comes first and no terminator follows, so a string may hold any byte, and an
        // empty one takes four bytes.
        U32(uint32_t(s.size()));
        bytes.insert(bytes.end(), s.begin(), s.end());
    }
    void Floats(const std::vector<float>& v) {
        U32(uint32_t(v.size()));
        for (float f : v) F32(f);
    }
};

// Reads the payload front to back with a failure flag that stays set. After the first failure
// numbers read as zero and strings and lists come back empty, so a caller can read a run of fields
// and test ok once before relying on them. The position never passes the end, which keeps Left
// from wrapping. The bytes are not copied and must outlive the reader.
class Reader {
public:
    Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    bool ok = true;
    size_t Left() const { return n_ - at_; }
    bool AtEnd() const { return at_ == n_; }
    uint32_t U8() {
        if (!ok || at_ + 1 > n_) return Fail();
        return p_[at_++];
    }
    uint32_t U32() {
        if (!ok || at_ + 4 > n_) return Fail();
        uint32_t v = uint32_t(p_[at_]) | uint32_t(p_[at_ + 1]) << 8 | uint32_t(p_[at_ + 2]) << 16 |
                     uint32_t(p_[at_ + 3]) << 24;
        at_ += 4;
        return v;
    }
    int32_t I32() { return int32_t(U32()); }
    float F32() {
        uint32_t v = U32();
        float f;
        std::memcpy(&f, &v, 4);
        return f;
    }
    std::string Str() {
        uint32_t n = U32();
        // The length is compared with what is left instead of being added to the position, so a
        // huge length cannot wrap a sum.
        if (!ok || n > Left()) {
            Fail();
            return {};
        }
        std::string s(reinterpret_cast<const char*>(p_ + at_), n);
        at_ += n;
        return s;
    }
    std::vector<float> Floats() {
        uint32_t n = Count(4);
        std::vector<float> v;
        // Count has already tied n to the bytes left, so the reservation is bounded: with 40 bytes
        // left, at most 10 floats pass.
        v.reserve(n);
        for (uint32_t i = 0; i < n && ok; ++i) v.push_back(F32());
        return v;
    }
    // A count of elements that each take at least minBytes: never more than the blob holds.
    uint32_t Count(size_t minBytes) {
        uint32_t n = U32();
        // Dividing avoids the overflow a product could have. With 100 bytes left and 13 bytes per
        // element, 7 elements pass and 8 fail. Elements may turn out longer than the minimum, so
        // the loops that use the count still test ok.
        if (!ok || (minBytes && n > Left() / minBytes)) {
            Fail();
            return 0;
        }
        return n;
    }
    // The zero serves readers of numbers as their result and turns into false in readers that
    // return bool, so both can end with this call.
    uint32_t Fail() {
        ok = false;
        return 0;
    }

private:
    const uint8_t* p_;
    size_t n_;
    size_t at_ = 0;
};

// Numbers and text are both written whatever the type is, so the reader needs no branch on the
// type to find the next field.
void PutAnnotations(Writer& w, const std::vector<FxAnnotation>& list) {
    w.U32(uint32_t(list.size()));
    for (auto& a : list) {
        w.Str(a.name);
        w.U8(uint32_t(a.type));
        w.U8(a.rows);
        w.U8(a.columns);
        w.Floats(a.numbers);
        w.Str(a.text);
    }
}

bool GetAnnotations(Reader& r, std::vector<FxAnnotation>& list) {
    // The smallest annotation takes 15 bytes: two empty strings and an empty float list at four
    // each, and type, rows and columns at one each.
    uint32_t n = r.Count(15);
    for (uint32_t i = 0; i < n && r.ok; ++i) {
        FxAnnotation a;
        a.name = r.Str();
        uint32_t type = r.U8();
        a.rows = uint8_t(r.U8());
        a.columns = uint8_t(r.U8());
        a.numbers = r.Floats();
        a.text = r.Str();
        // The type stays a raw number until it matches one of the four allowed kinds, so no other
        // value is cast to the enumeration.
        if (type != uint32_t(FxBaseType::Bool) && type != uint32_t(FxBaseType::Int) &&
            type != uint32_t(FxBaseType::Float) && type != uint32_t(FxBaseType::String))
            return r.Fail();
        if (a.rows < 1 || a.rows > 4 || a.columns < 1 || a.columns > 4) return r.Fail();
        a.type = FxBaseType(type);
        list.push_back(std::move(a));
    }
    return r.ok;
}

// Every field is written whatever setMask holds, so the record has a fixed length, which the
// minimum sizes passed to Count for samplers build on.
void PutSamplerState(Writer& w, const FxSamplerState& s) {
    w.U32(s.setMask);
    w.U8(s.addressU);
    w.U8(s.addressV);
    w.U8(s.addressW);
    w.U8(s.minFilter);
    w.U8(s.magFilter);
    w.U8(s.mipFilter);
    w.U32(s.maxAnisotropy);
    w.U32(s.maxMipLevel);
    w.F32(s.mipLodBias);
    for (float f : s.borderColor) w.F32(f);
    w.U8(uint32_t(s.srgbTexture));
}

bool GetSamplerState(Reader& r, FxSamplerState& s) {
    s.setMask = r.U32();
    uint32_t a[6];
    for (auto& v : a) v = r.U8();
    s.maxAnisotropy = r.U32();
    s.maxMipLevel = r.U32();
    s.mipLodBias = r.F32();
    for (float& f : s.borderColor) f = r.F32();
    uint32_t srgb = r.U8();
    // The mask has eleven usable bits, so 2047 is the largest value accepted. The ok test is
    // needed because a failed read leaves zeros, and zero is a valid mask.
    if (!r.ok || s.setMask >= 2048 || srgb > 1) return r.Fail();
    s.srgbTexture = srgb != 0;
    // Address modes run from 1 to 5, so zero is refused, while the filters below accept 0 to 7.
    // The values stay in the local array until both ranges hold.
    for (int i = 0; i < 3; ++i)
        if (a[i] < 1 || a[i] > 5) return r.Fail();
    for (int i = 3; i < 6; ++i)
        if (a[i] > 7) return r.Fail();
    s.addressU = uint8_t(a[0]);
    s.addressV = uint8_t(a[1]);
    s.addressW = uint8_t(a[2]);
    s.minFilter = uint8_t(a[3]);
    s.magFilter = uint8_t(a[4]);
    s.mipFilter = uint8_t(a[5]);
    return true;
}

void PutShader(Writer& w, const FxShaderRef& s) {
    w.Str(s.profile);
    w.Str(s.entry);
    w.U32(uint32_t(s.args.size()));
    for (auto& a : s.args) w.Str(a);
    w.U32(s.line);
}

bool GetShader(Reader& r, FxShaderRef& s) {
    s.profile = r.Str();
    s.entry = r.Str();
    // An argument takes at least the four bytes of its length, so that is the smallest element.
    uint32_t n = r.Count(4);
    for (uint32_t i = 0; i < n && r.ok; ++i) s.args.push_back(r.Str());
    s.line = r.U32();
    return r.ok;
}

// Render states travel as GL values; each is checked against the values we produce.
bool IsCompare(uint32_t v) {
    // The eight GL comparisons from GL_NEVER to GL_ALWAYS, both ends included. Zero lies outside
    // the range.
    return v >= 0x0200 && v <= 0x0207;
}
bool IsBlend(uint32_t v) {
    // Accepts GL_ZERO and GL_ONE, the nine factors from GL_SRC_COLOR to GL_SRC_ALPHA_SATURATE, and
    // the constant colour with its complement.
    return v <= 1 || (v >= 0x0300 && v <= 0x0308) || v == 0x8001 || v == 0x8002;
}
bool IsBlendOp(uint32_t v) {
    // The gap at 0x8009 is deliberate in GL's numbering: that value names the blend equation
    // query, not an operation.
    return v == 0x8006 || v == 0x8007 || v == 0x8008 || v == 0x800A || v == 0x800B;
}
bool IsStencilOp(uint32_t v) {
    // Zero is a real operation here, GL_ZERO, so the zero from a failed read would pass.
    // GetStencil therefore has to test ok as well.
    return v == 0 || v == 0x1E00 || v == 0x1E01 || v == 0x1E02 || v == 0x1E03 || v == 0x150A ||
           v == 0x8507 || v == 0x8508;
}

void PutStencil(Writer& w, const FxStencilFace& f) {
    w.U32(f.func);
    w.U32(f.fail);
    w.U32(f.zfail);
    w.U32(f.pass);
}
bool GetStencil(Reader& r, FxStencilFace& f) {
    f.func = r.U32();
    f.fail = r.U32();
    f.zfail = r.U32();
    f.pass = r.U32();
    return r.ok && IsCompare(f.func) && IsStencilOp(f.fail) && IsStencilOp(f.zfail) &&
           IsStencilOp(f.pass);
}

void PutStates(Writer& w, const FxRenderStates& s) {
    w.U32(uint32_t(s.setMask));
    // The 64-bit mask goes out as two words, low half first, and GetStates joins them again.
    w.U32(uint32_t(s.setMask >> 32));
    // One bit for each switch. The positions must agree with the masks in GetStates: fogEnable is
    // shifted by 8 here and tested with 256 there.
    uint32_t flags = uint32_t(s.cullEnable) | uint32_t(s.depthTest) << 1 |
                     uint32_t(s.depthWrite) << 2 | uint32_t(s.blendEnable) << 3 |
                     uint32_t(s.separateAlpha) << 4 | uint32_t(s.alphaTest) << 5 |
                     uint32_t(s.stencilEnable) << 6 | uint32_t(s.twoSidedStencil) << 7 |
                     uint32_t(s.fogEnable) << 8 | uint32_t(s.rangeFog) << 9 |
                     uint32_t(s.srgbWrite) << 10;
    w.U32(flags);
    // These sixteen values arrive as v[0] to v[15] in GetStates, in this order. Moving or adding
    // one shifts the indices there, and blobs already saved would be misread unless
    // kCompiledVersion changes too.
    for (uint32_t v :
         {s.cullFace, s.frontFace, s.depthFunc, s.blendSrc, s.blendDst, s.blendOp, s.blendSrcAlpha,
          s.blendDstAlpha, s.blendOpAlpha, s.alphaFunc, s.alphaRef, uint32_t(s.colorWriteMask),
          s.fillMode, s.stencilRef, s.stencilMask, s.stencilWriteMask})
        w.U32(v);
    PutStencil(w, s.front);
    PutStencil(w, s.back);
    w.U32(s.fogColor);
    w.U32(s.fogTableMode);
    w.U32(s.fogVertexMode);
    w.F32(s.fogStart);
    w.F32(s.fogEnd);
    w.F32(s.fogDensity);
}

bool GetStates(Reader& r, FxRenderStates& s) {
    uint64_t lo = r.U32(), hi = r.U32();
    s.setMask = lo | hi << 32;
    uint32_t flags = r.U32();
    uint32_t v[16];
    for (auto& x : v) x = r.U32();
    // Shifting the known bits out leaves something only when an unknown bit is set, so flags may
    // be at most 2047.
    if (!r.ok || s.setMask >> RS_COUNT || flags >> 11) return r.Fail();
    s.cullEnable = flags & 1;
    s.depthTest = flags & 2;
    s.depthWrite = flags & 4;
    s.blendEnable = flags & 8;
    s.separateAlpha = flags & 16;
    s.alphaTest = flags & 32;
    s.stencilEnable = flags & 64;
    s.twoSidedStencil = flags & 128;
    s.fogEnable = flags & 256;
    s.rangeFog = flags & 512;
    s.srgbWrite = flags & 1024;
    s.cullFace = v[0];
    s.frontFace = v[1];
    s.depthFunc = v[2];
    s.blendSrc = v[3];
    s.blendDst = v[4];
    s.blendOp = v[5];
    s.blendSrcAlpha = v[6];
    s.blendDstAlpha = v[7];
    s.blendOpAlpha = v[8];
    s.alphaFunc = v[9];
    s.alphaRef = v[10];
    s.colorWriteMask = uint8_t(v[11]);
    s.fillMode = v[12];
    s.stencilRef = v[13];
    s.stencilMask = v[14];
    s.stencilWriteMask = v[15];
    // The colour mask is tested through v[11] because the narrowed field would hide high bits:
    // 0x10F would be stored as 0x0F. alphaFunc is numbered from 1 to 8, unlike depthFunc, which
    // holds a GL comparison.
    bool good = (s.cullFace == 0x0404 || s.cullFace == 0x0405) &&
                (s.frontFace == 0x0900 || s.frontFace == 0x0901) && IsCompare(s.depthFunc) &&
                IsBlend(s.blendSrc) && IsBlend(s.blendDst) && IsBlendOp(s.blendOp) &&
                IsBlend(s.blendSrcAlpha) && IsBlend(s.blendDstAlpha) && IsBlendOp(s.blendOpAlpha) &&
                s.alphaFunc >= 1 && s.alphaFunc <= 8 && s.alphaRef <= 255 && v[11] <= 0xF &&
                s.fillMode >= 0x1B00 && s.fillMode <= 0x1B02;
    // The stencil faces are next in the stream, so this condition reads them as well as checking
    // them, front before back as PutStates wrote them.
    if (!good || !GetStencil(r, s.front) || !GetStencil(r, s.back)) return r.Fail();
    s.fogColor = r.U32();
    s.fogTableMode = r.U32();
    s.fogVertexMode = r.U32();
    s.fogStart = r.F32();
    s.fogEnd = r.F32();
    s.fogDensity = r.F32();
    if (!r.ok || s.fogTableMode > 3 || s.fogVertexMode > 3) return r.Fail();
    return true;
}

// One byte for the kind and three words make 13 bytes, the element size GetBindings passes to
// Count.
void PutBindings(Writer& w, const std::vector<FxStateBinding>& list) {
    w.U32(uint32_t(list.size()));
    for (const FxStateBinding& b : list) {
        w.U8(b.kind);
        w.U32(b.state);
        w.I32(b.parameter);
        w.I32(b.target);
    }
}

// Every binding names a state that exists, a parameter, and a sampler of the pass or a
// parameter in the block as its target.
bool GetBindings(Reader& r, const FxEffect& e, const FxPass& p,
                 std::vector<FxStateBinding>& list) {
    uint32_t n = r.Count(13);
    for (uint32_t i = 0; i < n && r.ok; ++i) {
        FxStateBinding b;
        uint32_t kind = r.U8();
        b.state = r.U32();
        b.parameter = r.I32();
        b.target = r.I32();
        // The kind is checked before its cast and the parameter index before any use. A binding
        // must have a parameter, so -1 is refused here, unlike in a texture or selector index.
        if (!r.ok || kind > FxStateBinding::PixelConstant || b.parameter < 0 ||
            b.parameter >= int32_t(e.parameters.size()))
            return r.Fail();
        b.kind = FxStateBinding::Kind(kind);
        bool good = false;
        switch (b.kind) {
            case FxStateBinding::Render:
                good = b.state < RS_COUNT;
                break;
            case FxStateBinding::Sampler:
                // For samplers the state is a bit of the sampler mask, not a number in a list. The
                // test with state - 1 refuses more than one bit: 4 & 3 is 0 and passes, 6 & 5 is 4
                // and fails.
                good = b.state < 2048 && (b.state & (b.state - 1)) == 0 && b.target >= 0 &&
                       size_t(b.target) < p.samplers.size();
                break;
            case FxStateBinding::VertexConstant:
            case FxStateBinding::PixelConstant:
                // The target is itself a parameter, and it must have a place in the uniform block,
                // which a negative offset denies.
                good = b.target >= 0 && size_t(b.target) < e.parameters.size() &&
                       e.parameters[size_t(b.target)].offset >= 0;
                break;
        }
        if (!good) return r.Fail();
        list.push_back(b);
    }
    return r.ok;
}

// Writes the parts in the order the reader's checks depend on: the block size before the
// parameters placed in it, the parameters before the samplers that index them, and the samplers
// before the passes that index both.
void PutEffect(Writer& w, const FxEffect& e) {
    w.U32(e.uniformBlockSize);
    w.U32(uint32_t(e.parameters.size()));
    for (auto& p : e.parameters) {
        w.Str(p.name);
        w.Str(p.semantic);
        w.Str(p.typeName);
        w.U8(uint32_t(p.type));
        w.U8(p.rows);
        w.U8(p.columns);
        w.U32(p.arrayCount);
        // Three flags share one byte in bits 0 to 2, which is why GetParameter refuses anything
        // above 7.
        w.U8(uint32_t(p.shared) | uint32_t(p.isConst) << 1 | uint32_t(p.registersAreRows) << 2);
        PutAnnotations(w, p.annotations);
        w.Floats(p.initial);
        w.Str(p.initialText);
        w.I32(p.offset);
        w.U32(p.size);
        w.U32(p.arrayStride);
        w.U32(p.matrixStride);
        w.U8(uint32_t(p.blockType));
    }
    w.U32(uint32_t(e.samplers.size()));
    for (auto& s : e.samplers) {
        w.Str(s.name);
        w.U8(uint32_t(s.type));
        w.U32(s.arrayCount);
        w.I32(s.textureParam);
        w.I32(s.registerIndex);
        PutSamplerState(w, s.state);
        w.U32(s.binding);
    }
    w.U32(uint32_t(e.techniques.size()));
    for (auto& t : e.techniques) {
        w.Str(t.name);
        PutAnnotations(w, t.annotations);
        w.U32(uint32_t(t.passes.size()));
        for (auto& p : t.passes) {
            w.Str(p.name);
            PutAnnotations(w, p.annotations);
            PutShader(w, p.vertexShader);
            PutShader(w, p.pixelShader);
            w.I32(p.selectorParam);
            w.I32(p.pixelSelectorParam);
            w.U32(p.pixelVariants);
            PutStates(w, p.states);
            w.U32(uint32_t(p.samplers.size()));
            for (auto& s : p.samplers) {
                w.U32(s.sampler);
                w.I32(s.textureParam);
                PutSamplerState(w, s.state);
            }
            w.U32(uint32_t(p.programs.size()));
            for (auto& g : p.programs) {
                w.Str(g.vertexGlsl);
                w.Str(g.pixelGlsl);
                w.U32(uint32_t(g.inputs.size()));
                for (auto& in : g.inputs) {
                    w.U8(in.usage);
                    w.U8(in.usageIndex);
                    w.U8(in.components);
                    w.U8(in.location);
                    w.U8(in.integer);
                }
                w.U8(uint32_t(g.passThroughVertex) | uint32_t(g.passThroughPixel) << 1 |
                     uint32_t(g.writesPointSize) << 2);
            }
            PutBindings(w, p.stateBindings);
        }
    }
}

bool GetParameter(Reader& r, const FxEffect& e, FxParameter& p) {
    p.name = r.Str();
    p.semantic = r.Str();
    p.typeName = r.Str();
    uint32_t type = r.U8();
    p.rows = uint8_t(r.U8());
    p.columns = uint8_t(r.U8());
    p.arrayCount = r.U32();
    uint32_t flags = r.U8();
    if (!GetAnnotations(r, p.annotations)) return false;
    p.initial = r.Floats();
    p.initialText = r.Str();
    p.offset = r.I32();
    p.size = r.U32();
    p.arrayStride = r.U32();
    p.matrixStride = r.U32();
    uint32_t blockType = r.U8();
    // One test covers the reads above. Rows and columns must lie between 1 and 4 before they enter
    // the size sums below, and a parameter without a name is refused.
    if (!r.ok || type >= uint32_t(FxBaseType::Count) || flags > 7 ||
        blockType > uint32_t(FxBlockType::Struct) || p.rows < 1 || p.rows > 4 || p.columns < 1 ||
        p.columns > 4 || p.name.empty())
        return r.Fail();
    p.type = FxBaseType(type);
    p.shared = flags & 1;
    p.isConst = flags & 2;
    p.registersAreRows = flags & 4;
    p.blockType = FxBlockType(blockType);
    // Placement must lie inside the block, and every element and register inside the
    // member, so uploads stay in bounds whatever else the blob says.
    if (p.offset >= 0) {
        // The sums and products are done in 64 bits, where these 32-bit inputs cannot wrap and
        // slip past the comparison.
        uint64_t end = uint64_t(p.offset) + p.size;
        uint64_t elements = p.arrayCount ? p.arrayCount : 1;
        uint64_t last = uint64_t(p.arrayStride) * (elements - 1);
        uint64_t registers = p.registersAreRows ? p.rows : p.columns;
        // Bytes one element spans, counted in 16-byte registers. For three 4x4 matrices with a
        // matrix stride of 16 and an array stride of 64, reg is 16 * 3 + 16 = 64 and last is 128,
        // so the member needs at least 192 bytes.
        uint64_t reg = p.rows > 1 ? uint64_t(p.matrixStride) * (registers - 1) + 16 : 16;
        // The smaller of reg and size counts because a member may be shorter than a full register:
        // a 12-byte vector has a reg of 16 and still fits. An array of several elements needs a
        // stride, or they would all share one place.
        if (end > e.uniformBlockSize || last + std::min<uint64_t>(reg, p.size) > p.size ||
            (p.arrayCount > 1 && p.arrayStride == 0) || p.blockType == FxBlockType::None)
            return r.Fail();
    } else if (p.offset != -1) {
        // Only -1 marks a parameter without a place in the block; other negative offsets are
        // refused.
        return r.Fail();
    }
    // An arrayCount of 0 means no array and counts as one element. Three 4x4 matrices need 48
    // initial numbers, or none at all.
    size_t want = size_t(p.rows) * p.columns * (p.arrayCount ? p.arrayCount : 1);
    if (!p.initial.empty() && p.initial.size() != want) return r.Fail();
    return true;
}

bool GetSampler(Reader& r, const FxEffect& e, FxSampler& s) {
    s.name = r.Str();
    uint32_t type = r.U8();
    s.arrayCount = r.U32();
    s.textureParam = r.I32();
    s.registerIndex = r.I32();
    if (!GetSamplerState(r, s.state)) return false;
    s.binding = r.U32();
    // A textureParam of -1 means no texture. Otherwise it must be in range, which is tested before
    // it is used as a subscript, and must name a parameter of a texture type.
    if (!r.ok || !IsSampler(FxBaseType(type)) || type >= uint32_t(FxBaseType::Count) ||
        s.binding >= kMaxSamplers || s.registerIndex < -1 || s.registerIndex >= 16 ||
        s.textureParam < -1 || s.textureParam >= int32_t(e.parameters.size()) ||
        (s.textureParam >= 0 && !IsTexture(e.parameters[size_t(s.textureParam)].type)))
        return r.Fail();
    s.type = FxBaseType(type);
    return true;
}

bool GetPassSampler(Reader& r, const FxEffect& e, FxPassSampler& ps) {
    ps.sampler = r.U32();
    ps.textureParam = r.I32();
    if (!GetSamplerState(r, ps.state)) return false;
    // No separate ok test is needed, as GetSamplerState made the last read and returns true only
    // while ok holds.
    if (ps.sampler >= e.samplers.size() || ps.textureParam < -1 ||
        ps.textureParam >= int32_t(e.parameters.size()) ||
        (ps.textureParam >= 0 && !IsTexture(e.parameters[size_t(ps.textureParam)].type)))
        return r.Fail();
    return true;
}

bool GetVertexInput(Reader& r, FxVertexInput& in) {
    in.usage = uint8_t(r.U8());
    in.usageIndex = uint8_t(r.U8());
    in.components = uint8_t(r.U8());
    in.location = uint8_t(r.U8());
    in.integer = uint8_t(r.U8());
    // When VertexInputLocation gives a location for the usage, the blob must state the same one. A
    // negative result leaves the location free, below kVertexInputLocations.
    int fixed = VertexInputLocation(in.usage, in.usageIndex);
    if (!r.ok || in.usage > FX_USAGE_TEXCOORD || in.location >= kVertexInputLocations ||
        (fixed >= 0 && fixed != int(in.location)) ||
        in.components < 1 || in.components > 4 || in.integer > 1)
        return r.Fail();
    return true;
}

bool GetProgram(Reader& r, FxProgram& prog) {
    prog.vertexGlsl = r.Str();
    prog.pixelGlsl = r.Str();
    // An input is five single bytes. The limit of 16 applies on top of what the remaining bytes
    // would allow.
    uint32_t inputs = r.Count(5);
    if (inputs > 16) return r.Fail();
    for (uint32_t q = 0; q < inputs && r.ok; ++q) {
        FxVertexInput in;
        if (!GetVertexInput(r, in)) return false;
        prog.inputs.push_back(in);
    }
    uint32_t flags = r.U8();
    // Both shaders must have text. A zero byte inside it is refused because code that takes the
    // text as a C string would see it end there.
    if (!r.ok || flags > 7 || prog.vertexGlsl.empty() || prog.pixelGlsl.empty() ||
        prog.vertexGlsl.find('\0') != std::string::npos ||
        prog.pixelGlsl.find('\0') != std::string::npos)
        return r.Fail();
    prog.passThroughVertex = flags & 1;
    prog.passThroughPixel = flags & 2;
    prog.writesPointSize = flags & 4;
    return true;
}

bool GetPass(Reader& r, const FxEffect& e, FxPass& p) {
    p.name = r.Str();
    if (!GetAnnotations(r, p.annotations) || !GetShader(r, p.vertexShader) ||
        !GetShader(r, p.pixelShader))
        return false;
    p.selectorParam = r.I32();
    p.pixelSelectorParam = r.I32();
    p.pixelVariants = r.U32();
    if (!GetStates(r, p.states)) return false;
    // A selector is -1 for none or the index of an int parameter. The range tests come first, so
    // the subscript is reached only with a valid index.
    auto badSelector = [&](int32_t s) {
        return s < -1 || s >= int32_t(e.parameters.size()) ||
               (s >= 0 && e.parameters[size_t(s)].type != FxBaseType::Int);
    };
    // pixelVariants must not be zero, because the number of programs is divided by it further
    // down.
    if (badSelector(p.selectorParam) || badSelector(p.pixelSelectorParam) || p.pixelVariants == 0 ||
        p.pixelVariants > 4096)
        return r.Fail();
    uint32_t samplers = r.Count(47);
    for (uint32_t s = 0; s < samplers && r.ok; ++s) {
        FxPassSampler ps;
        if (!GetPassSampler(r, e, ps)) return false;
        p.samplers.push_back(ps);
    }
    uint32_t programs = r.Count(13);
    // Programs come in whole groups of pixelVariants: with 4 variants, 12 programs pass and 10
    // fail. Refusing zero also catches a count that could not be read.
    if (programs == 0 || programs > 4096 || programs % p.pixelVariants != 0) return r.Fail();
    for (uint32_t g = 0; g < programs && r.ok; ++g) {
        FxProgram prog;
        if (!GetProgram(r, prog)) return false;
        p.programs.push_back(std::move(prog));
    }
    // The bindings come last because a sampler binding is checked against the pass samplers, which
    // must all be read by then.
    return GetBindings(r, e, p, p.stateBindings);
}

bool GetTechnique(Reader& r, const FxEffect& e, FxTechnique& t) {
    t.name = r.Str();
    if (!GetAnnotations(r, t.annotations)) return false;
    // A pass count that fails gives no passes and still true from this function; GetEffect tests
    // ok at its end and refuses the effect there.
    uint32_t passes = r.Count(100);
    for (uint32_t k = 0; k < passes && r.ok; ++k) {
        FxPass p;
        if (!GetPass(r, e, p)) return false;
        t.passes.push_back(std::move(p));
    }
    return true;
}

bool GetEffect(Reader& r, FxEffect& e) {
    e.uniformBlockSize = r.U32();
    // At most 16 MiB, in steps of 16 bytes. The size must be settled before the parameters, since
    // GetParameter checks their placement against it.
    if (e.uniformBlockSize > (16u << 20) || e.uniformBlockSize % 16) return r.Fail();
    uint32_t n = r.Count(40);
    for (uint32_t i = 0; i < n && r.ok; ++i) {
        FxParameter p;
        if (!GetParameter(r, e, p)) return false;
        e.parameters.push_back(std::move(p));
    }
    n = r.Count(59);
    for (uint32_t i = 0; i < n && r.ok; ++i) {
        FxSampler s;
        if (!GetSampler(r, e, s)) return false;
        e.samplers.push_back(std::move(s));
    }
    n = r.Count(12);
    for (uint32_t i = 0; i < n && r.ok; ++i) {
        FxTechnique t;
        if (!GetTechnique(r, e, t)) return false;
        e.techniques.push_back(std::move(t));
    }
    // Bytes left over mean that the counts and the payload disagree, so the effect is refused even
    // if every field was valid.
    return r.ok && r.AtEnd();
}

}  // namespace

namespace {

// FNV-1a: every step is a bijection of the state for a given byte, so any change of a single
// byte always changes the result (the table hash of the hash tables can miss one).
uint32_t PayloadHash(const uint8_t* p, size_t n) {
    uint32_t h = 2166136261u;
    // Unsigned arithmetic wraps modulo 2^32, and the odd multiplier keeps different states
    // different. An empty payload gives the starting value.
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}

}  // namespace

std::vector<uint8_t> SaveCompiledEffect(const FxEffect& effect) {
    // The payload is built first because the header in front of it carries its size and hash.
    Writer body;
    PutEffect(body, effect);
    Writer w;
    w.bytes.insert(w.bytes.end(), kCompiledMagic, kCompiledMagic + 4);
    w.U32(kCompiledVersion);
    w.U32(uint32_t(body.bytes.size()));
    w.U32(PayloadHash(body.bytes.data(), body.bytes.size()));
    w.bytes.insert(w.bytes.end(), body.bytes.begin(), body.bytes.end());
    // bytes is a member of the writer, so a plain return would copy it; the move hands the buffer
    // over.
    return std::move(w.bytes);
}

bool IsCompiledEffect(const void* data, size_t size) {
    // Looks at the first four bytes alone, so true does not promise that the effect will load.
    // Null or shorter data gives false before the comparison reads anything.
    return data && size >= 4 && std::memcmp(data, kCompiledMagic, 4) == 0;
}

bool LoadCompiledEffectQuiet(const void* data, size_t size, FxEffect& effect) {
    // The size is tested before kHeaderSize is subtracted from it below, where a smaller size
    // would wrap to a huge number.
    if (!IsCompiledEffect(data, size) || size < kHeaderSize) return false;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    Reader header(p + 4, kHeaderSize - 4);
    uint32_t version = header.U32();
    uint32_t length = header.U32();
    uint32_t hash = header.U32();
    // The stated length must match exactly: a blob of 100 bytes has to say 84. This is tested
    // before the hash runs over length bytes, so the hash stays inside the data.
    if (version != kCompiledVersion || length != size - kHeaderSize ||
        PayloadHash(p + kHeaderSize, length) != hash)
        return false;
    Reader r(p + kHeaderSize, length);
    // The effect is read into a local and moved out only on success, so a refused blob leaves the
    // caller's effect as it was.
    FxEffect e;
    if (!GetEffect(r, e)) return false;
    effect = std::move(e);
    return true;
}

bool LoadCompiledEffect(const void* data, size_t size, FxEffect& effect) {
    if (LoadCompiledEffectQuiet(data, size, effect)) return true;
    // The message is the same whatever the reason. Callers that want to handle a refusal without a
    // log entry use LoadCompiledEffectQuiet.
    LogMessage(LOG_ERROR, "Error creating material");
    return false;
}
