// The post-processing chain: every frame is drawn into an off-screen screen surface, which
// effects may read and run full-screen passes on (copy, additive and screen-like blends,
// modulation, 16-tap downsampling, separable blur, a grid distortion) before the frame copies
// it, or tints it, to the back buffer. Main thread only, inside the frame.
#pragma once

#include <cstdint>

#include "gr/Gr.h"

// Surfaces, by the numbers the render module exports.
enum : uint32_t {
    POST_SURFACE_BACK_BUFFER = 0,  // the device's back buffer; has no texture
    POST_SURFACE_RT_QUARTER_A = 1,  // W/4 x H/4
    POST_SURFACE_RT_QUARTER_B = 2,  // W/4 x H/4
    POST_SURFACE_RT_SCREEN_A = 3,   // W x H: what the effects draw into and the frame shows
    POST_SURFACE_RT_SCREEN_B = 4,   // W x H
    POST_SURFACE_COUNT = 5,
};

// The techniques of the post effect.
enum PostTechnique : uint32_t {
    POST_ADD,          // source squared times w, added
    POST_ADD_SMOOTH,   // source squared times w, screened over the destination
    POST_DOWNSAMPLE,   // 4 x 4 source texels per destination pixel
    POST_IDOWNSAMPLE,  // the same, as luminance times alpha
    POST_BLUR_HORZ,    // four taps along x, w the radius in texels, z the gain
    POST_BLUR_VERT,    // the same along y
    POST_COPY,
    POST_DISTORT,      // the grid distortion of the `aft` constant
    POST_MOD2X,        // 2 x (0.5 + w (source - 0.5)) x destination
    POST_TINT,
    POST_TECHNIQUE_COUNT,
};

// The frame's final colour grading; the identity gives a plain copy.
struct FinalTint {
    float contrast = 1;
    float saturation = 1;
    float amount = 0;
    float r = 0, g = 0, b = 0;
    bool IsIdentity() const { return contrast == 1 && saturation == 1 && amount == 0; }
};

class CPostProcess {
public:
    CPostProcess() = default;
    ~CPostProcess() { Release(); }
    CPostProcess(const CPostProcess&) = delete;
    CPostProcess& operator=(const CPostProcess&) = delete;

    // Creates the post material, the post camera and the distortion grid on the device (held,
    // not owned, until Release). multisampleIndex: 0 none, 1 two samples, 2 four.
    void Initialize(Gr::IDevice* device, uint32_t multisampleIndex);
    // Lets go of every device object and forgets the picture size.
    void Release();
    bool IsInitialized() const { return device_ != nullptr; }

    // (Re)creates the surfaces when the picture size changed. False for a zero size.
    bool SetUpFrame(uint32_t width, uint32_t height);
    // Makes a surface the render target (through the multisampled target for the screen
    // surfaces while multisampling).
    void SetTarget(uint32_t surface);
    // Copies the multisampled target into the surface's texture when it was drawn there.
    void Resolve(uint32_t surface);
    // The surface's texture, resolved, for reading (no reference added); null for the back
    // buffer and for unknown surfaces.
    Gr::ITexture* GetSurface(uint32_t surface);
    // Source pixel size of a surface.
    void GetSurfaceSize(uint32_t surface, uint32_t* width, uint32_t* height) const;
    // One pass from source to dest with the blurparms z and w; a pass into the back buffer is
    // centred there at the source's pixel size.
    void Pass(uint32_t source, uint32_t dest, PostTechnique technique, float z, float w);
    // The frame's end: the screen surface to the back buffer, copied or tinted; then the
    // back buffer is the target again.
    void FinalPass(const FinalTint& tint);
    // The start of a frame: the screen surface becomes the target.
    void BeginFrame();

    // The operations behind the render module's post functions.
    void Add(uint32_t source, uint32_t dest, float amount) { Pass(source, dest, POST_ADD, 0, amount); }
    void AddSmooth(uint32_t source, uint32_t dest, float amount) {
        Pass(source, dest, POST_ADD_SMOOTH, 0, amount);
    }
    void BlurHorizontal(uint32_t source, uint32_t dest, float gain, float radius) {
        Pass(source, dest, POST_BLUR_HORZ, gain, radius);
    }
    void BlurVertical(uint32_t source, uint32_t dest, float gain, float radius) {
        Pass(source, dest, POST_BLUR_VERT, gain, radius);
    }
    void Copy(uint32_t source, uint32_t dest) { Pass(source, dest, POST_COPY, 0, 0); }
    void Distort(uint32_t source, uint32_t dest, float amplitude, float frequency, float time);
    void DownSample(uint32_t source, uint32_t dest) { Pass(source, dest, POST_DOWNSAMPLE, 0, 0); }
    void DownSampleIntensity(uint32_t source, uint32_t dest) {
        Pass(source, dest, POST_IDOWNSAMPLE, 0, 0);
    }
    void Mod2x(uint32_t source, uint32_t dest, float amount) { Pass(source, dest, POST_MOD2X, 0, amount); }
    // A material of the caller's over the whole current target with the current viewport; its
    // `blurparms` become (1 / W, 1 / H, 0, 0).
    void Render(Gr::IMaterial* material);
    // Makes the surface the target unless it already is.
    void SelectTarget(uint32_t surface) {
        if (surface != current_) SetTarget(surface);
    }
    // Exchanges the textures of the two screen surfaces (resolve flags and the current
    // target stay).
    void SwapScreens();

    // The post material's `blurparms` and `aft` constants (four floats each).
    void SetBlurParams(const float* value);
    void SetDistortParams(const float* value);

    Gr::IMaterial* GetMaterial() const { return material_; }
    // Null when the device offers no cameras or models.
    Gr::ICamera* GetCamera() const { return camera_; }
    Gr::IModel* GetGrid() const { return grid_; }
    uint32_t GetCurrentTarget() const { return current_; }
    uint32_t GetWidth() const { return width_; }
    uint32_t GetHeight() const { return height_; }
    uint32_t GetMultisampleIndex() const { return multisample_; }
    bool WasResolved(uint32_t surface) const { return surface < POST_SURFACE_COUNT && resolve_[surface]; }

    // The distortion grid: 64 x 64 vertices, 63 x 63 cells of two triangles.
    static constexpr uint32_t kGridSide = 64;
    static constexpr uint32_t kGridVertices = kGridSide * kGridSide;
    static constexpr uint32_t kGridIndices = (kGridSide - 1) * (kGridSide - 1) * 6;
    // Writes the grid's positions (x, y, 0 for each vertex) and indices.
    static void BuildGrid(float* positions, uint16_t* indices);

private:
    void ReleaseSurfaces();
    void SetTechnique(PostTechnique technique);

    Gr::IDevice* device_ = nullptr;
    uint32_t multisample_ = 0;
    uint32_t width_ = 0, height_ = 0;
    Gr::ITexture* surfaces_[POST_SURFACE_COUNT] = {};
    Gr::ITexture* msTarget_ = nullptr;
    Gr::ITexture* msDepth_ = nullptr;
    bool resolve_[POST_SURFACE_COUNT] = {};
    uint32_t current_ = POST_SURFACE_BACK_BUFFER;
    Gr::IMaterial* material_ = nullptr;
    Gr::ICamera* camera_ = nullptr;
    Gr::IGeometry* gridGeometry_ = nullptr;
    Gr::IModel* grid_ = nullptr;
    uint32_t techniqueTokens_[POST_TECHNIQUE_COUNT] = {};
    uint32_t blurToken_ = 0, amountToken_ = 0, tintToken_ = 0, aftToken_ = 0, texToken_ = 0;
};

// The compiled post effect carried in the program.
extern const uint8_t kPostEffect[];
extern const size_t kPostEffectSize;
