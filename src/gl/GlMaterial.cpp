/*
 * Runs one effect as OpenGL programs, sampler objects and a uniform block. Construction indexes
 * the effect's parameters and techniques in tables sorted by token, then builds the GL objects of
 * its passes. Setters write to a CPU copy of the uniform block and mark it dirty. BeginPass adds
 * the pool's shared values and the pass's constant bindings, uploads the copy if it is dirty, and
 * binds buffers, textures, samplers, states and program. CommitChanges uploads changes made inside
 * a pass, and EndPass puts back states that would disturb later work.
 */
#include "gl/GlMaterial.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "gl/GlEffectPool.h"
#include "gl/GlTexture.h"
#include "gr/MaterialToken.h"
#include "runtime/Heap.h"
#include "runtime/Log.h"

namespace Gl {

// Head of the list of live materials, the newest first.
CGlMaterial* CGlMaterial::s_first = nullptr;
// The program of the pass last begun, or null once EndPass has run.
const FxProgram* CGlMaterial::s_boundProgram = nullptr;

namespace {

// Binary search, so the table must be sorted by token; SetUp sorts each one after filling it. Null
// when no entry has the token, and the first entry when several have it.
template <typename E>
E* Find(TArray<E>& table, uint32_t token) {
    E* end = table.end();
    E* at = std::lower_bound(table.begin(), end, token,
                             [](const E& e, uint32_t t) { return e.token < t; });
    return at != end && at->token == token ? at : nullptr;
}

// name: the material's file, or "(memory)" for one made from memory.
GLuint CompileStage(GLenum stage, const std::string& source, const char16_t* name) {
    GLuint s = glCreateShader(stage);
    const char* text = source.c_str();
    glShaderSource(s, 1, &text, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[512] = {};
        glGetShaderInfoLog(s, sizeof log, nullptr, log);
        LogMessage(LOG_ERROR, "Material shader does not compile: %S: %s", name, log);
        glDeleteShader(s);
        return 0;
    }
    return s;
}

// Returns 0 when a stage or the link fails. The failure is only logged here; BeginPass later
// refuses a pass whose program is 0.
GLuint LinkProgram(const FxProgram& p, const char16_t* name) {
    GLuint vs = CompileStage(GL_VERTEX_SHADER, p.vertexGlsl, name);
    GLuint ps = vs ? CompileStage(GL_FRAGMENT_SHADER, p.pixelGlsl, name) : 0;
    if (!ps) {
        if (vs) glDeleteShader(vs);
        return 0;
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, ps);
    glLinkProgram(program);
    // The linked program keeps its own code. A shader left attached would stay alive as long as
    // the program, even after glDeleteShader.
    glDetachShader(program, vs);
    glDetachShader(program, ps);
    glDeleteShader(vs);
    glDeleteShader(ps);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[512] = {};
        glGetProgramInfoLog(program, sizeof log, nullptr, log);
        LogMessage(LOG_ERROR, "Material program does not link: %S: %s", name, log);
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

// Used for new samplers and for existing ones, so ApplyPassStates can change a sampler's states
// while its GL name stays the same.
void SetSamplerParameters(GLuint id, const FxSamplerState& s) {
    glSamplerParameteri(id, GL_TEXTURE_WRAP_S, GLint(s.GlWrapS()));
    glSamplerParameteri(id, GL_TEXTURE_WRAP_T, GLint(s.GlWrapT()));
    glSamplerParameteri(id, GL_TEXTURE_WRAP_R, GLint(s.GlWrapR()));
    glSamplerParameteri(id, GL_TEXTURE_MIN_FILTER, GLint(s.GlMinFilter()));
    glSamplerParameteri(id, GL_TEXTURE_MAG_FILTER, GLint(s.GlMagFilter()));
    glSamplerParameterf(id, GL_TEXTURE_MAX_ANISOTROPY, s.GlMaxAnisotropy());
    glSamplerParameterf(id, GL_TEXTURE_MIN_LOD, s.GlMinLod());
    glSamplerParameterf(id, GL_TEXTURE_LOD_BIAS, s.mipLodBias);
    glSamplerParameterfv(id, GL_TEXTURE_BORDER_COLOR, s.borderColor);
}

GLuint MakeSampler(const FxSamplerState& s) {
    GLuint id = 0;
    glCreateSamplers(1, &id);
    SetSamplerParameters(id, s);
    return id;
}

// srgbTexture counts too, although SetSamplerParameters does not pass it to GL: BeginPass reads it
// from the stored state to choose the texture name, so a change in it alone must be noticed.
bool SameSampler(const FxSamplerState& a, const FxSamplerState& b) {
    return a.addressU == b.addressU && a.addressV == b.addressV && a.addressW == b.addressW &&
           a.minFilter == b.minFilter && a.magFilter == b.magFilter &&
           a.mipFilter == b.mipFilter && a.maxAnisotropy == b.maxAnisotropy &&
           a.maxMipLevel == b.maxMipLevel && a.mipLodBias == b.mipLodBias &&
           std::equal(a.borderColor, a.borderColor + 4, b.borderColor) &&
           a.srgbTexture == b.srgbTexture;
}

// A parameter's initial value (HLSL order, packed) as rows of four floats.
std::vector<float> InitialRows(const FxParameter& p) {
    // An arrayCount of 0 means a parameter that is not an array, which still has one element.
    size_t rows = size_t(p.rows) * (p.arrayCount ? p.arrayCount : 1);
    std::vector<float> out(rows * 4, 0.0f);
    for (size_t r = 0; r < rows; ++r)
        for (size_t c = 0; c < p.columns; ++c) {
            // With rows 1, columns 3 and arrayCount 2, r = 1 and c = 1 read initial[4] into
            // out[5]. The fourth float of each row stays 0, as does whatever lies past the end of
            // the initial data.
            size_t at = r * p.columns + c;
            if (at < p.initial.size()) out[r * 4 + c] = p.initial[at];
        }
    return out;
}

// Each switch is turned on or off explicitly, because the previous pass may have left it either
// way. The settings behind a switch that is off are not touched.
void ApplyStates(const FxRenderStates& r) {
    if (r.cullEnable) {
        glEnable(GL_CULL_FACE);
        glCullFace(r.cullFace);
    } else {
        glDisable(GL_CULL_FACE);
    }
    glFrontFace(r.frontFace);
    if (r.depthTest)
        glEnable(GL_DEPTH_TEST);
    else
        glDisable(GL_DEPTH_TEST);
    glDepthMask(r.depthWrite ? GL_TRUE : GL_FALSE);
    glDepthFunc(r.depthFunc);
    if (r.blendEnable) {
        glEnable(GL_BLEND);
        if (r.separateAlpha) {
            glBlendFuncSeparate(r.blendSrc, r.blendDst, r.blendSrcAlpha, r.blendDstAlpha);
            glBlendEquationSeparate(r.blendOp, r.blendOpAlpha);
        } else {
            glBlendFunc(r.blendSrc, r.blendDst);
            glBlendEquation(r.blendOp);
        }
    } else {
        glDisable(GL_BLEND);
    }
    // Bits 1, 2, 4 and 8 let red, green, blue and alpha through: a mask of 7 writes colour and
    // keeps the target's alpha.
    glColorMask(
        r.colorWriteMask & 1 ? GL_TRUE : GL_FALSE, r.colorWriteMask & 2 ? GL_TRUE : GL_FALSE,
        r.colorWriteMask & 4 ? GL_TRUE : GL_FALSE, r.colorWriteMask & 8 ? GL_TRUE : GL_FALSE);
    glPolygonMode(GL_FRONT_AND_BACK, r.fillMode);
    if (r.stencilEnable) {
        glEnable(GL_STENCIL_TEST);
        // GL's front faces are the clockwise ones (glFrontFace(GL_CW)), Direct3D's Stencil*
        // states; one-sided stencil carries the same values on both sides.
        const FxStencilFace& back = r.twoSidedStencil ? r.back : r.front;
        glStencilFuncSeparate(GL_FRONT, r.front.func, GLint(r.stencilRef), r.stencilMask);
        glStencilOpSeparate(GL_FRONT, r.front.fail, r.front.zfail, r.front.pass);
        glStencilFuncSeparate(GL_BACK, back.func, GLint(r.stencilRef), r.stencilMask);
        glStencilOpSeparate(GL_BACK, back.fail, back.zfail, back.pass);
        glStencilMask(r.stencilWriteMask);
    } else {
        glDisable(GL_STENCIL_TEST);
    }
}

// The fog and sRGB entries of the per-draw block, which the pass's pixel program reads.
void FillPassDrawState(const FxRenderStates& r, FxDrawState& draw) {
    // Red is in bits 16 to 23, green in 8 to 15 and blue in 0 to 7, so the shifts are 16, 8 and 0.
    // 0x00FF8000 gives 1.0, 128/255 and 0.
    for (int i = 0; i < 3; ++i)
        draw.fogColor[i] = float((r.fogColor >> (16 - 8 * i)) & 0xFF) / 255.0f;
    draw.fogColor[3] = 0.0f;
    draw.fogParams[0] = r.fogStart;
    draw.fogParams[1] = r.fogEnd;
    draw.fogParams[2] = r.fogDensity;
    draw.fogParams[3] = float(r.fogTableMode);
    draw.pass[0] = r.fogEnable ? 1.0f : 0.0f;
    draw.pass[1] = r.srgbWrite ? 1.0f : 0.0f;
    draw.pass[2] = draw.pass[3] = 0.0f;
}

}  // namespace

CGlMaterial::CGlMaterial(const char16_t* name, std::shared_ptr<const FxEffect> effect,
                         uint32_t caps, CGlEffectPool* pool)
    : effect_(std::move(effect)), pool_(pool) {
    // A material without a name keeps named_ false, and the logs of its shaders then say
    // "(memory)".
    if (name) {
        name_ = name;
        named_ = true;
    }
    next_ = s_first;
    if (s_first) s_first->prev_ = this;
    s_first = this;
    // Without an effect the material is still counted in the live list, but it owns no GL objects
    // and its setters return at once.
    if (effect_) {
        SetUp(caps);
        CreateGlObjects();
    }
}

// Drops the texture references, deletes the GL objects and leaves the live list. The GL context
// must be current when a material that has GL objects goes.
CGlMaterial::~CGlMaterial() {
    for (TextureEntry& e : textures_)
        if (e.texture) e.texture->Release();
    for (auto& technique : passes_)
        for (PassObjects& p : technique) {
            for (GLuint id : p.programs)
                if (id) glDeleteProgram(id);
            if (!p.samplers.empty())
                glDeleteSamplers(GLsizei(p.samplers.size()), p.samplers.data());
        }
    if (uniformBuffer_) glDeleteBuffers(1, &uniformBuffer_);
    // No predecessor means this is the head of the list, so the head moves on to the next
    // material.
    if (prev_)
        prev_->next_ = next_;
    else
        s_first = next_;
    if (next_) next_->prev_ = prev_;
}

void CGlMaterial::Release() {
    // The count before the decrement is tested, so the release at 1 deletes the object and the
    // caller must not use it afterwards.
    if (refCount_-- == 1) HeapDelete(this);
}

size_t CGlMaterial::LiveCount() {
    size_t n = 0;
    for (CGlMaterial* m = s_first; m; m = m->next_) ++n;
    return n;
}

// Fills the tables of techniques, constants, textures and shared parameters in the effect's order.
// Sorting waits until the end, and Find must not be used on a table before that.
void CGlMaterial::SetUp(uint32_t caps) {
    const FxEffect& e = *effect_;
    bonesParam_ = e.FindParameter("Bones");
    for (size_t t = 0; t < e.techniques.size(); ++t) {
        const FxTechnique& tech = e.techniques[t];
        const FxAnnotation* instanced = tech.FindAnnotation("instanced");
        // On a device without instancing an instanced technique gets no entry: it cannot become
        // the default, and SetTechnique will not find its token.
        if (instanced && instanced->type == FxBaseType::Bool && instanced->IsTrue() &&
            !(caps & Gr::CAPS_INSTANCING))
            continue;
        uint32_t token = Gr::TechniqueToken(tech.name.c_str());
        // The first technique kept is the default. It is chosen before the sort, so the effect's
        // order decides and not the token's. current_ indexes the effect's techniques, not
        // techniques_.
        if (current_ < 0) {
            current_ = int32_t(t);
            currentToken_ = token;
        }
        techniques_.Append({token, int32_t(t)});
    }
    for (size_t i = 0; i < e.parameters.size(); ++i) {
        const FxParameter& p = e.parameters[i];
        // This parameter only carries the sort order in its annotation and gets no constant entry,
        // so SetConstant cannot reach it. Any other text leaves sortBucket_ unchanged.
        if (p.type == FxBaseType::Float && p.name == "QuelmothMaterial") {
            const FxAnnotation* order = p.FindAnnotation("SortOrder");
            if (order && order->type == FxBaseType::String) {
                if (order->text == "Opaque") sortBucket_ = SORT_OPAQUE;
                if (order->text == "Translucent") sortBucket_ = SORT_TRANSLUCENT;
            }
        } else if (p.type == FxBaseType::Float) {
            constants_.Append({Gr::NameToken(p.name.c_str()), int32_t(i)});
            uint32_t slot = CGlEffectPool::SlotOf(p.name);
            // Both conditions count: a parameter named "World" that is not declared shared keeps
            // its own value and never follows the pool.
            if (p.shared && slot < SHARED_COUNT) shared_.Append({int32_t(i), slot});
        } else if (IsTexture(p.type)) {
            textures_.Append({Gr::NameToken(p.name.c_str()), int32_t(i), nullptr});
        }
    }
    // Parameters passes read when they are applied.
    auto keep = [&](int32_t parameter) {
        // A negative index means the pass uses no such parameter. One already kept is skipped, so
        // a parameter read by several passes has a single entry.
        if (parameter < 0 || FindStateValue(parameter)) return;
        stateValues_.push_back({parameter, InitialRows(e.parameters[size_t(parameter)])});
    };
    for (const FxTechnique& t : e.techniques)
        for (const FxPass& pass : t.passes) {
            keep(pass.selectorParam);
            keep(pass.pixelSelectorParam);
            for (const FxStateBinding& b : pass.stateBindings) keep(b.parameter);
        }
    // The sorts are stable, so of two entries with the same token the one that comes first in the
    // effect stays first, and that is the one Find returns.
    auto byToken = [](const auto& a, const auto& b) { return a.token < b.token; };
    std::stable_sort(constants_.begin(), constants_.end(), byToken);
    std::stable_sort(techniques_.begin(), techniques_.end(), byToken);
    std::stable_sort(textures_.begin(), textures_.end(), byToken);
}

// Builds passes_ with the same technique and pass indices as the effect, so one pair of indices
// reaches both a pass and its GL objects. Techniques that SetUp left out are built as well, which
// keeps the indices aligned.
void CGlMaterial::CreateGlObjects() {
    const FxEffect& e = *effect_;
    uniforms_ = e.InitialUniforms();
    // An effect without uniforms gets no buffer, and uniformBuffer_ keeps the value 0.
    if (!uniforms_.empty()) {
        glCreateBuffers(1, &uniformBuffer_);
        glNamedBufferData(uniformBuffer_, GLsizeiptr(uniforms_.size()), uniforms_.data(),
                          GL_DYNAMIC_DRAW);
    }
    passes_.resize(e.techniques.size());
    for (size_t t = 0; t < e.techniques.size(); ++t) {
        const FxTechnique& tech = e.techniques[t];
        passes_[t].resize(tech.passes.size());
        for (size_t p = 0; p < tech.passes.size(); ++p) {
            const FxPass& pass = tech.passes[p];
            PassObjects& o = passes_[t][p];
            // A program that fails is stored as 0 rather than left out, so position n here still
            // belongs to pass.programs[n].
            for (const FxProgram& program : pass.programs)
                o.programs.push_back(LinkProgram(program, named_ ? name_.c_str() : u"(memory)"));
            for (const FxPassSampler& s : pass.samplers) {
                o.samplers.push_back(MakeSampler(s.state));
                // Records what the sampler object now holds; ApplyPassStates compares against it
                // before it touches the object.
                o.samplerStates.push_back(s.state);
            }
        }
    }
}

// The index follows the sorted table, so techniques come in token order and not in the effect's.
// An index past the end gives 0.
uint32_t CGlMaterial::GetTechniqueToken(uint32_t index) {
    return index < techniques_.Count() ? techniques_[index].token : 0;
}

uint32_t CGlMaterial::GetTextureToken(uint32_t index) {
    return index < textures_.Count() ? textures_[index].token : 0;
}

void CGlMaterial::LogMissing(const char* format, uint32_t token) const {
    char letters[Gr::kTokenMaxLetters + 1];
    Gr::TokenText(token, letters);
    // Scripts set constants every frame: one missing name would otherwise flood the log.
    LogThrottled(LOG_ERROR, format, letters, named_ ? name_.c_str() : u"");
}

// value must point to four floats, even for a parameter with fewer columns.
void CGlMaterial::SetConstant(uint32_t token, const float* value) {
    SetConstantArray(token, 1, value);
}

// values holds count rows of four floats. They go to the copy that passes read for their states
// and program choice, and to the CPU copy of the uniform block. GL sees the latter at the next
// BeginPass or CommitChanges.
void CGlMaterial::SetConstantArray(uint32_t token, uint32_t count, const float* values) {
    if (!effect_) return;
    ConstantEntry* c = Find(constants_, token);
    if (!c) {
        LogMissing("No matching constant token found for '%s' in material '%S'", token);
        return;
    }
    // Tested after the lookup, so an unknown token is logged even when there is nothing to write.
    if (!values || !count) return;
    // The shorter side sets the length: with one stored row and a count of 3, min(4, 12) copies
    // four floats.
    if (StateValue* v = FindStateValue(c->parameter))
        std::copy_n(values, std::min(v->rows.size(), size_t(count) * 4), v->rows.begin());
    if (uniforms_.empty()) return;
    const FxParameter& p = effect_->parameters[size_t(c->parameter)];
    // The source has four floats to a row, hence the last argument. SetBones and
    // TakeSharedConstants pass tightly packed rows and leave it out.
    if (WriteParameter(p, values, size_t(count) * 4, uniforms_.data(), uniforms_.size(), 4))
        uniformsDirty_ = true;
}

// Reads the CPU copy, so a value shows up before it is uploaded. Only the first 16 bytes are
// given; a parameter with no place in the block, or a smaller one, returns false and leaves out
// untouched.
bool CGlMaterial::GetConstant(uint32_t token, float out[4]) const {
    if (!effect_) return false;
    // Find takes a table it could change but only searches it, so casting const away here alters
    // nothing.
    const ConstantEntry* c = Find(const_cast<TArray<ConstantEntry>&>(constants_), token);
    if (!c) return false;
    const FxParameter& p = effect_->parameters[size_t(c->parameter)];
    if (p.offset < 0 || p.size < 16 || size_t(p.offset) + 16 > uniforms_.size()) return false;
    std::memcpy(out, uniforms_.data() + p.offset, 16);
    return true;
}

bool CGlMaterial::GetConstantArray(uint32_t token, uint32_t count, float* out) const {
    if (!effect_) return false;
    const ConstantEntry* c = Find(const_cast<TArray<ConstantEntry>&>(constants_), token);
    if (!c) return false;
    const FxParameter& p = effect_->parameters[size_t(c->parameter)];
    if (p.offset < 0 || p.arrayCount < count || p.arrayStride < 16) return false;
    // Where the last element's 16 bytes end: offset 64, stride 48 and count 3 give 64 + 96 + 16 =
    // 176, which must not exceed the block's size.
    const size_t end = size_t(p.offset) + size_t(p.arrayStride) * (count ? count - 1 : 0) + 16;
    if (count && end > uniforms_.size()) return false;
    // The elements are 16 bytes each and packed in out, whatever their stride in the block; out
    // needs room for 4 * count floats.
    for (uint32_t i = 0; i < count; ++i)
        std::memcpy(out + 4 * size_t(i), uniforms_.data() + p.offset + size_t(p.arrayStride) * i, 16);
    return true;
}

// An unknown token is logged and the current technique stays.
void CGlMaterial::SetTechnique(uint32_t token) {
    if (!effect_) return;
    TechniqueEntry* t = Find(techniques_, token);
    if (!t) {
        LogMissing("No matching technique token found for '%s' in material '%S'", token);
        return;
    }
    current_ = t->technique;
    currentToken_ = token;
}

// The material holds its own reference to the texture, and null empties the entry. With an unknown
// token no reference is taken.
void CGlMaterial::SetTexture(uint32_t token, Gr::ITexture* texture) {
    if (!effect_) return;
    TextureEntry* t = Find(textures_, token);
    if (!t) {
        LogMissing("No matching texture token found for '%s' in material '%S'", token);
        return;
    }
    // The new one is held first, so setting the texture already held cannot free it.
    if (texture) texture->AddRef();
    if (t->texture) t->texture->Release();
    t->texture = texture;
}

bool CGlMaterial::TakeEffect(Gr::IMaterial* other) {
    auto* o = dynamic_cast<CGlMaterial*>(other);
    // Null and a material of another class both fail the cast, and a material cannot take its own
    // effect.
    if (!o || o == this) return false;
    // Everything but the identity (count, name, list links) changes hands.
    std::swap(sortBucket_, o->sortBucket_);
    std::swap(effect_, o->effect_);
    std::swap(bonesParam_, o->bonesParam_);
    std::swap(constants_, o->constants_);
    std::swap(currentToken_, o->currentToken_);
    std::swap(current_, o->current_);
    std::swap(techniques_, o->techniques_);
    std::swap(textures_, o->textures_);
    std::swap(pool_, o->pool_);
    std::swap(poolSerial_, o->poolSerial_);
    std::swap(shared_, o->shared_);
    std::swap(uniforms_, o->uniforms_);
    std::swap(uniformsDirty_, o->uniformsDirty_);
    // GL names change owner instead of being deleted, so the old buffer, programs and samplers are
    // freed when the other material goes.
    std::swap(uniformBuffer_, o->uniformBuffer_);
    std::swap(passes_, o->passes_);
    // Holders set their textures and technique once, when they made the material.
    for (TextureEntry& e : textures_)
        if (!e.texture)
            if (Gr::ITexture* t = o->GetTexture(e.token)) SetTexture(e.token, t);
    // After the swap, o holds the technique this material used before. It is chosen again if the
    // new effect has it; looking first avoids a log line when it does not, and the new effect's
    // own choice then stands.
    if (o->currentToken_ && Find(techniques_, o->currentToken_)) SetTechnique(o->currentToken_);
    return true;
}

// The texture is returned without an added reference, so a caller that keeps it must take one.
Gr::ITexture* CGlMaterial::GetTexture(uint32_t token) const {
    for (const TextureEntry& e : textures_)
        if (e.token == token) return e.texture;
    return nullptr;
}

// Searches by the effect's parameter index, which is how a pass sampler names its texture. Null
// covers both an unknown parameter and an entry with no texture set.
Gr::ITexture* CGlMaterial::TextureOfParameter(int32_t parameter) const {
    for (const TextureEntry& e : textures_)
        if (e.parameter == parameter) return e.texture;
    return nullptr;
}

CGlMaterial::StateValue* CGlMaterial::FindStateValue(int32_t parameter) {
    for (StateValue& v : stateValues_)
        if (v.parameter == parameter) return &v;
    return nullptr;
}

// The pass's states with those taken from parameters filled in; sampler objects follow
// their states when a parameter changed them.
void CGlMaterial::ApplyPassStates(const FxPass& pass, PassObjects& o, FxRenderStates& states) {
    // Without bindings no state depends on a parameter, so the fixed states serve as they are and
    // the samplers stay as they were created.
    if (pass.stateBindings.empty()) {
        states = pass.states;
        return;
    }
    ResolveBoundStates(
        pass,
        [this](int32_t parameter, size_t& count) -> const float* {
            StateValue* v = FindStateValue(parameter);
            // At most the first row of four floats is offered, even when the parameter is a matrix
            // or an array.
            count = v ? std::min<size_t>(v->rows.size(), 4) : 0;
            return v ? v->rows.data() : nullptr;
        },
        states, resolvedSamplers_);
    for (size_t i = 0; i < resolvedSamplers_.size() && i < o.samplers.size(); ++i) {
        // A sampler whose states match what it already holds costs no GL call.
        if (SameSampler(resolvedSamplers_[i], o.samplerStates[i])) continue;
        SetSamplerParameters(o.samplers[i], resolvedSamplers_[i]);
        o.samplerStates[i] = resolvedSamplers_[i];
    }
}

// "PixelShaderConstant1[2] = <Shadow>;": the value goes to the constant at that register.
void CGlMaterial::UploadConstantBindings(const FxPass& pass) {
    if (uniforms_.empty()) return;
    for (const FxStateBinding& b : pass.stateBindings) {
        if (b.kind != FxStateBinding::VertexConstant && b.kind != FxStateBinding::PixelConstant)
            continue;
        const StateValue* v = FindStateValue(b.parameter);
        // A negative target stands for no constant, and it would be an invalid index into the
        // parameters below.
        if (!v || b.target < 0) continue;
        const FxParameter& target = effect_->parameters[size_t(b.target)];
        if (WriteParameter(target, v->rows.data(), v->rows.size(), uniforms_.data(),
                           uniforms_.size(), 4))
            uniformsDirty_ = true;
    }
}

// Copies the pool's values into the uniform copy when the pool's serial has moved since the last
// time. A value given to a shared parameter by SetConstant therefore lasts only until the pool
// changes again, if its slot is set.
void CGlMaterial::TakeSharedConstants() {
    if (!pool_ || poolSerial_ == pool_->GetSerial() || uniforms_.empty()) return;
    poolSerial_ = pool_->GetSerial();
    for (const SharedEntry& e : shared_) {
        // While a slot has not been set, the parameter keeps its own value instead of taking the
        // pool's zeros.
        if (!pool_->IsSet(e.slot)) continue;
        const FxParameter& p = effect_->parameters[size_t(e.parameter)];
        const float* v = pool_->GetValue(e.slot);
        // The parameter's shape cut from the Direct3D matrix (or vector), row by row.
        float shaped[16];
        // The pool holds four rows of four floats, so neither bound may pass 4.
        uint32_t rows = p.rows > 4 ? 4 : p.rows, columns = p.columns > 4 ? 4 : p.columns;
        size_t n = 0;
        // A parameter of 4 rows and 3 columns takes v[0..2], v[4..6], v[8..10] and v[12..14],
        // giving twelve packed floats; the fourth column is dropped.
        for (uint32_t r = 0; r < rows; ++r)
            for (uint32_t c = 0; c < columns; ++c) shaped[n++] = v[r * 4 + c];
        if (WriteParameter(p, shaped, n, uniforms_.data(), uniforms_.size()))
            uniformsDirty_ = true;
    }
}

// False means there is no effect or it has no "Bones" parameter. True tells that the parameter
// exists, even when a count of 0 or a null pointer left nothing to write.
bool CGlMaterial::SetBones(uint32_t count, const float* m) {
    if (!effect_ || bonesParam_ < 0) return false;
    // The clamp also keeps the loops inside the fixed array below.
    if (count > kMaxBones) count = kMaxBones;
    if (!count || !m || uniforms_.empty()) return true;
    // float4x3 elements: each 3x4 bone transposed, row by row. Skinned draws happen every
    // frame: the transposed copy lives on the stack.
    float values[kMaxBones * 12];
    // For bone 0, r = 3 gathers the last column m[3], m[7] and m[11] into values[9] to values[11].
    // Bone 1 starts at 12 on both sides.
    for (uint32_t b = 0; b < count; ++b)
        for (uint32_t r = 0; r < 4; ++r)
            for (uint32_t c = 0; c < 3; ++c) values[b * 12 + r * 3 + c] = m[b * 12 + c * 4 + r];
    const FxParameter& p = effect_->parameters[size_t(bonesParam_)];
    if (WriteParameter(p, values, size_t(count) * 12, uniforms_.data(), uniforms_.size()))
        uniformsDirty_ = true;
    return true;
}

bool CGlMaterial::IsCurrentTechniqueInstanced() const {
    if (!effect_ || current_ < 0) return false;
    const FxAnnotation* a = effect_->techniques[size_t(current_)].FindAnnotation("instanced");
    return a && a->type == FxBaseType::Bool && a->IsTrue();
}

// Zero for a missing effect and for a technique that is negative or past the end. BeginPass relies
// on this as its range check, since no pass index is below 0.
uint32_t CGlMaterial::GetPassCount(int32_t technique) const {
    if (!effect_ || technique < 0 || size_t(technique) >= effect_->techniques.size()) return 0;
    return uint32_t(effect_->techniques[size_t(technique)].passes.size());
}

// Makes a pass ready for drawing. It returns false before touching any GL state when the pass does
// not exist, no program is selected or the program was not built. The entries of draw that are not
// filled here must be set by the caller beforehand, because the whole block is uploaded to
// drawBuffer.
bool CGlMaterial::BeginPass(int32_t technique, uint32_t pass, FxDrawState& draw,
                            GLuint drawBuffer) {
    if (pass >= GetPassCount(technique)) return false;
    const FxPass& p = effect_->techniques[size_t(technique)].passes[pass];
    PassObjects& o = passes_[size_t(technique)][pass];
    auto selector = [&](int32_t param) {
        const StateValue* v = param >= 0 ? FindStateValue(param) : nullptr;
        // The parameter's first float, cut to an integer, is the selector: 2.7 selects 2. A pass
        // without a selector parameter uses 0.
        return v ? int(v->rows[0]) : 0;
    };
    const FxProgram* program =
        p.SelectProgram(selector(p.selectorParam), selector(p.pixelSelectorParam));
    if (!program) return false;
    // The selected program lies inside p.programs, so its distance from the start is also its
    // index in o.programs.
    GLuint id = o.programs[size_t(program - p.programs.data())];
    if (!id) return false;

    // Both steps write to the CPU copy, so they come before the upload. Where both write the same
    // constant, the binding wins because it runs second.
    TakeSharedConstants();
    UploadConstantBindings(p);
    if (uniformsDirty_) {
        glNamedBufferSubData(uniformBuffer_, 0, GLsizeiptr(uniforms_.size()), uniforms_.data());
        uniformsDirty_ = false;
    }
    glBindBufferBase(GL_UNIFORM_BUFFER, kGlobalBlockBinding, uniformBuffer_);
    FxRenderStates r;
    ApplyPassStates(p, o, r);
    // An entry of 0 means no alpha test; otherwise it carries the compare function. The reference
    // goes from 0..255 to 0..1, so 128 becomes about 0.502.
    draw.alphaTest[0] = r.alphaTest ? float(r.alphaFunc) : 0.0f;
    draw.alphaTest[1] = float(r.alphaRef) / 255.0f;
    draw.alphaTest[2] = draw.alphaTest[3] = 0.0f;
    // Uses the resolved states in r, since parameters may have changed what the pass declares, and
    // must come before the upload of draw.
    FillPassDrawState(r, draw);
    glNamedBufferSubData(drawBuffer, 0, sizeof draw, &draw);
    glBindBufferBase(GL_UNIFORM_BUFFER, kDrawStateBinding, drawBuffer);

    for (size_t i = 0; i < p.samplers.size(); ++i) {
        const FxPassSampler& ps = p.samplers[i];
        // The unit is the binding of the effect's sampler, which need not equal i.
        GLuint unit = effect_->samplers[ps.sampler].binding;
        Gr::ITexture* t = TextureOfParameter(ps.textureParam);
        // The device makes every texture it hands out, so each is one of ours.
        GLuint name = !t                                 ? 0
                      : o.samplerStates[i].srgbTexture ? static_cast<CGlTexture*>(t)->GetSrgbTexture()
                                                       : t->GetGlTexture();
        // A name of 0 clears the unit, so a sampler without a texture does not read the one a
        // previous pass left there.
        glBindTextureUnit(unit, name);
        glBindSampler(unit, o.samplers[i]);
    }
    ApplyStates(r);
    // GL ignores the size a vertex shader writes unless this is enabled.
    if (program->writesPointSize)
        glEnable(GL_PROGRAM_POINT_SIZE);
    else
        glDisable(GL_PROGRAM_POINT_SIZE);
    glUseProgram(id);
    s_boundProgram = program;
    return true;
}

// For constants changed between BeginPass and the draw. It uploads the uniform block but does not
// resolve state or constant bindings again, so parameters behind those take effect at the next
// BeginPass.
void CGlMaterial::CommitChanges() {
    if (!effect_) return;
    TakeSharedConstants();
    if (uniformsDirty_) {
        glNamedBufferSubData(uniformBuffer_, 0, GLsizeiptr(uniforms_.size()), uniforms_.data());
        uniformsDirty_ = false;
    }
}

// Clears obey the colour and depth write masks, so both are opened again. Fill mode, stencil test
// and point size are reset for drawing done without a material. Blending, culling and depth test
// stay as the pass left them, as do the bound textures and samplers.
void CGlMaterial::EndPass() {
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_PROGRAM_POINT_SIZE);
    glUseProgram(0);
    s_boundProgram = nullptr;
}

}  // namespace Gl
