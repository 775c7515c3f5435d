// A material on the OpenGL device: an effect from src/effectfile with its programs linked,
// one uniform buffer holding the effect's parameters, GL sampler objects for every pass's
// sampler states, and the token tables through which callers address it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "effectfile/EffectFile.h"
#include "gl/GlApi.h"
#include "gr/Gr.h"
#include "runtime/Array.h"

namespace Gl {

// Draw-list index of a material's geometry.
enum : uint32_t { SORT_OPAQUE = 0, SORT_TRANSLUCENT = 1 };

class CGlEffectPool;

// Bone matrices a skinned draw can set.
constexpr uint32_t kMaxBones = 80;

class CGlMaterial final : public Gr::IMaterial {
public:
    // name: the file path (copied), or null for a material made from memory. effect may be
    // null (a failed load): the material then does nothing. caps: the device's capability bits.
    // pool: where the shared constants come from (may be null; it must outlive the material).
    CGlMaterial(const char16_t* name, std::shared_ptr<const FxEffect> effect, uint32_t caps,
                CGlEffectPool* pool = nullptr);
    ~CGlMaterial() override;
    CGlMaterial(const CGlMaterial&) = delete;
    CGlMaterial& operator=(const CGlMaterial&) = delete;

    void Release() override;
    void AddRef() override { ++refCount_; }
    uint32_t GetRefCount() override { return refCount_; }

    uint32_t GetTechniqueCount() override { return uint32_t(techniques_.Count()); }
    uint32_t GetTechniqueToken(uint32_t index) override;
    uint32_t GetTextureCount() override { return uint32_t(textures_.Count()); }
    uint32_t GetTextureToken(uint32_t index) override;
    void SetConstant(uint32_t token, const float* value) override;
    void SetConstantArray(uint32_t token, uint32_t count, const float* values) override;
    void SetTechnique(uint32_t token) override;
    void SetTexture(uint32_t token, Gr::ITexture* texture) override;
    bool TakeEffect(Gr::IMaterial* other) override;

    uint32_t GetSortBucket() const { return sortBucket_; }
    bool HasEffect() const { return effect_ != nullptr; }
    bool HasBones() const { return bonesParam_ >= 0; }
    const FxEffect* GetEffect() const { return effect_.get(); }
    const char16_t* GetName() const { return named_ ? name_.c_str() : nullptr; }
    uint32_t GetCurrentTechniqueToken() const { return currentToken_; }
    // Index into the effect's techniques of the current one, or -1.
    int32_t GetCurrentTechnique() const { return current_; }
    // The texture bound to a texture token (null when none or no such token).
    Gr::ITexture* GetTexture(uint32_t token) const;
    // The first four floats of a constant as last set or initialised; false when the token
    // names no constant or the compiler left it out of the block.
    bool GetConstant(uint32_t token, float out[4]) const;
    // The first four floats of each of the first count elements of an array constant; false
    // when the token names no array of at least count elements in the block.
    bool GetConstantArray(uint32_t token, uint32_t count, float* out) const;

    // Sets "Bones" element i from bone matrix i (12 floats: three rows of four) transposed,
    // for at most kMaxBones matrices. False when the effect has no "Bones".
    bool SetBones(uint32_t count, const float* matrices3x4);
    // Whether the current technique carries the annotation "instanced" = true.
    bool IsCurrentTechniqueInstanced() const;

    // Passes of a technique of the effect (0 for -1 or no effect).
    uint32_t GetPassCount(int32_t technique) const;
    // Makes a pass current in GL: program, uniform buffers, textures with their samplers and
    // the render states; draw carries the device's per-draw block, whose alpha-test entry is
    // filled from the pass. False when the pass has no usable program (nothing may be drawn).
    // States a pass takes from parameters are read from their current values here.
    bool BeginPass(int32_t technique, uint32_t pass, FxDrawState& draw, GLuint drawBuffer);
    // Inside a pass: uploads constants changed since BeginPass (shared ones included), as
    // between the instances of a per-instance loop.
    void CommitChanges();
    // Puts back the states other device drawing assumes (filled polygons, every colour
    // channel written, depth writes on).
    static void EndPass();
    // The program the last BeginPass made current (null after EndPass): the device feeds its
    // vertex inputs.
    static const FxProgram* GetBoundProgram() { return s_boundProgram; }

    // Materials alive now.
    static size_t LiveCount();

private:
    struct ConstantEntry {
        uint32_t token;
        int32_t parameter;
    };
    struct TechniqueEntry {
        uint32_t token;
        int32_t technique;
    };
    struct TextureEntry {
        uint32_t token;
        int32_t parameter;
        Gr::ITexture* texture;
    };
    struct SharedEntry {
        int32_t parameter;
        uint32_t slot;
    };
    struct PassObjects {
        std::vector<GLuint> programs;  // one per entry of Pass::programs; 0 failed to link
        std::vector<GLuint> samplers;  // one per entry of Pass::samplers
        std::vector<FxSamplerState> samplerStates;  // as the sampler objects hold them now
    };
    // The current value of a parameter that a pass reads when it is applied (a bound state,
    // a shader-array index), whether or not any shader reads it: four floats per row, as
    // SetConstantArray takes values.
    struct StateValue {
        int32_t parameter;
        std::vector<float> rows;
    };

    void SetUp(uint32_t caps);
    void TakeSharedConstants();
    void CreateGlObjects();
    void LogMissing(const char* format, uint32_t token) const;
    Gr::ITexture* TextureOfParameter(int32_t parameter) const;
    StateValue* FindStateValue(int32_t parameter);
    void ApplyPassStates(const FxPass& pass, PassObjects& objects, FxRenderStates& states);
    void UploadConstantBindings(const FxPass& pass);

    uint32_t refCount_ = 1;
    uint32_t sortBucket_ = SORT_OPAQUE;
    std::u16string name_;
    bool named_ = false;
    std::shared_ptr<const FxEffect> effect_;
    int32_t bonesParam_ = -1;
    TArray<ConstantEntry> constants_{32};
    uint32_t currentToken_ = 0;
    int32_t current_ = -1;
    TArray<TechniqueEntry> techniques_{32};
    TArray<TextureEntry> textures_{21};

    CGlEffectPool* pool_ = nullptr;
    uint64_t poolSerial_ = 0;
    TArray<SharedEntry> shared_{8};

    std::vector<StateValue> stateValues_;
    std::vector<FxSamplerState> resolvedSamplers_;  // scratch of ApplyPassStates
    std::vector<uint8_t> uniforms_;
    bool uniformsDirty_ = false;
    GLuint uniformBuffer_ = 0;
    // [technique][pass]
    std::vector<std::vector<PassObjects>> passes_;

    CGlMaterial* prev_ = nullptr;
    CGlMaterial* next_ = nullptr;
    static CGlMaterial* s_first;
    static const FxProgram* s_boundProgram;
};

}  // namespace Gl
