// The graphics device on OpenGL 4.5 core. Pictures follow Direct3D 9's conventions: the top
// row is memory row 0 in every render target (clip control upper-left), depth runs 0..1,
// and the back buffer is a framebuffer object, shown in a window through a flipping blit or,
// headless, only read back.
#pragma once

#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

#include "effectfile/EffectFile.h"
#include "gl/GlApi.h"
#include "gl/GlContext.h"
#include "gl/GlEffectPool.h"
#include "gl/GlMaterial.h"
#include "gl/GlModel.h"
#include "gl/GlStreamBuffer.h"
#include "gl/GlText.h"
#include "gr/Device.h"
#include "image/GrImage.h"
#include "platform/SdlWindow.h"

namespace Gl {

class CGlGeometry;
class CGlTexture2d;
class CGlTextureDepth;
class CGlVertexFormat;

constexpr uint32_t kMaxRenderTargets = 4;

class CGlDevice final : public Gr::CDevice, private IWindowListener {
public:
    explicit CGlDevice(uint32_t options);
    ~CGlDevice() override;

    int Initialize() override;
    const char* GetInitError() const override { return initError_; }

    Gr::IArea* CreateArea() override;
    Gr::ICamera* CreateCamera(Gr::IArea* area) override;
    Gr::IGeometry* CreateGeometry(const Gr::VertexElement* description, uint32_t boneCount,
                                  Gr::GeometryFlags flags) override;
    Gr::IMaterial* CreateMaterial(size_t length, const void* data) override;
    Gr::IMaterial* LoadMaterial(const char16_t* path) override;
    Gr::IMaterial* CreateMaterialFromFile(const char16_t* file, size_t length,
                                          const void* data) override;
    Gr::IModel* CreateModel(uint32_t partCount, Gr::IGeometry* const* geometries,
                            Gr::IMaterial* const* materials, Gr::IBoneData* bones,
                            uint32_t flags) override;
    void RenderArea(Gr::ICamera* camera) override;
    void DrawQuad(Gr::IMaterial* material, Gr::ICamera* camera) override;

    Gr::ITexture* LoadTextureCubeFromMemory(size_t length, const void* data,
                                            uint32_t unused) override;
    Gr::ITexture* LoadTextureCube(const char16_t* path) override;
    Gr::ITexture* CreateDepthTexture(Gr::Size size, uint32_t antialias) override;
    Gr::ITexture* CreateRenderTarget(uint32_t format, Gr::Size size, Gr::TextureFlags flags,
                                     uint32_t antialias) override;
    Gr::ITexture* LoadTextureFromMemory(size_t length, const void* data, uint32_t unused) override;
    Gr::ITexture* LoadTextureFromFileData(const char16_t* file, size_t length, const void* data,
                                          bool cube) override;
    Gr::ITexture* LoadTexture(const char16_t* path) override;
    Gr::ITexture* CreateTexture(uint32_t format, Gr::Size size, Gr::TextureFlags flags) override;
    Gr::WindowHandle GetWindow() override { return window_.Get(); }
    int ApplyDisplaySettings() override;
    int Clear(Gr::ClearFlags flags, uint32_t argb) override;
    void CopyColorBuffer(Gr::ITexture* source, Gr::ITexture* destination) override;
    void EndFrame() override;
    float DrawText(float x, float y, uint32_t argb, const char16_t* format, ...) override;
    void SetStatsOverlay(bool on) override { overlay_ = on; }
    void SetRenderTargets(uint32_t count, Gr::ITexture* const* targets,
                          Gr::ITexture* depth) override;
    void SetScissor(const Gr::Rect& rect) override;
    void SetTitle(const char16_t* title) override;
    void SetViewport(const Gr::Rect& rect) override;

    bool BeginFrame() override;
    // Carries out what the window asked for since the last frame (Alt+Enter, maximise).
    void ProcessWindowRequests();

    GrImage* Screenshot(Gr::ITexture* target = nullptr) override;
    bool ReadCubeTexels(Gr::ITexture* cube, uint32_t* size, std::vector<float>& texels) override;

    Gr::Size GetTargetSize() const { return targetSize_; }
    Gr::Size GetBackBufferSize() const { return backSize_; }
    // What the vertex stage adds to clip-space x and y (times w) so that pixel centres fall
    // where Direct3D 9 puts them in the current target.
    void GetHalfPixelOffset(float out[2]) const;
    // User clip planes in force: set by RenderArea from SetClipPlanes, enabled around the
    // device's draws until the next RenderArea.
    uint32_t GetClipDistanceCount() const { return clipDistanceCount_; }
    // Seconds per frame, smoothed over about ten frames.
    double GetFrameTime() const { return frameTime_; }
    const Gr::CStatsHistory& GetStatsHistory() const { return history_; }
    bool IsHeadless() const { return options_ & Gr::DEVICE_HEADLESS; }
    bool GetStatsOverlay() const { return overlay_; }
    // Samples of anti-aliasing level 0, 1, 2 (0 when the level is not available).
    uint32_t SamplesForLevel(uint32_t level) const;
    // The font file found for text; empty before any text was drawn.
    const char* GetFontPath() const { return font_ ? font_->GetFilePath() : ""; }

    // The shared constants every material takes when it is bound.
    CGlEffectPool& GetEffectPool() { return pool_; }

    // Draws every pass of a material once into a 1 x 1 target of its own, so that the driver
    // compiles the programs and states before the first frame needs them.
    void WarmUp(CGlMaterial* material);

private:
    void OnWindowMoved(int32_t x, int32_t y) override;
    void OnWindowResized(int32_t width, int32_t height) override;
    void OnWindowMaximized() override;
    void OnWindowFocus(bool gained) override;
    void OnToggleFullScreen() override;
    bool IsWindowResting() const;
    void ReadDesktop();
    Gr::WindowEnvironment Environment() const;
    bool ResetBackBuffer(const Gr::PixelRect& rect);
    bool ApplyWindowMode(const Gr::PixelRect& rect);
    void PlaceWindow(const Gr::PixelRect& rect);
    void ToggleFullscreen();
    void BindTargets();
    void ApplyViewport();
    void ApplyScissor();
    void EndScene();
    void DrawOverlay();
    // Runs the program's post-frame hook on the back buffer and restores the device's state.
    void RunPostFrameHook();
    void ReleaseBoundTargets(uint32_t from);
    CGlFont* Font();
    void MakeQuad();
    // Draws the unit-square quad with every pass of a technique; returns the passes drawn.
    uint32_t DrawQuadPasses(CGlMaterial* material, int32_t technique);
    void DrawItem(ModelPart* item, const glm::mat4& view, const glm::mat4& viewProjection);
    // Binds the geometry's vertex array with its streams; false when there is nothing to
    // draw from. indexOffset: byte offset of the first index.
    bool BindGeometry(CGlGeometry* g, bool instanced, uintptr_t& indexOffset);
    // Draws the bound geometry once (instances > 0: that many instances); returns triangles.
    uint32_t DrawBound(CGlGeometry* g, uintptr_t indexOffset, uint32_t instances);
    void ApplyClipDistances();
    CGlMaterial* NewMaterial(const char16_t* name, std::shared_ptr<const FxEffect> effect);

    uint32_t options_;
    char initError_[256] = {};
    CSdlWindow window_;  // none when headless; outlives the context drawn into it
    CGlContext context_;
    bool glReady_ = false;

    // The desktop and its work area (headless: a virtual one).
    Gr::Size desktop_{1024, 768};
    Gr::PixelRect workArea_{0, 0, 1024, 768};
    Gr::PixelRect frame_{0, 0, 0, 0};
    Gr::PixelRect windowRect_{0, 0, 0, 0};
    Gr::Size backSize_{0, 0};
    Gr::Size targetSize_{1, 1};

    GLuint backFbo_ = 0, backColor_ = 0, backDepth_ = 0;
    GLuint targetFbo_ = 0, copyRead_ = 0, copyDraw_ = 0;
    GLint maxSamples_ = 0;
    uint32_t boundCount_ = 0;
    Gr::ITexture* bound_[kMaxRenderTargets] = {};
    Gr::ITexture* boundDepth_ = nullptr;

    Gr::PixelRect viewportPixels_{0, 0, 1, 1};
    Gr::Rect scissorRect_{0, 0, 1, 1};
    Gr::PixelRect scissorPixels_{0, 0, 1, 1};
    bool scissorOn_ = false;

    // The unit square (position and texture coordinate 0), the per-draw uniform block and
    // the warm-up target, made with the first material.
    GLuint quadVao_ = 0, quadVbo_ = 0, quadIbo_ = 0, drawBuffer_ = 0;
    GLuint warmFbo_ = 0, warmColor_ = 0, warmDepth_ = 0;
    // Clip planes in clip space and how many are in use (set where a camera is known).
    FxDrawState drawState_{};
    uint32_t clipDistanceCount_ = 0;

    CGlEffectPool pool_;
    // Dynamic vertices, indices and instance rows, made on first use; scratch buffers take
    // what does not fit a stream's segment.
    CGlStreamBuffer vertexStream_{4u << 20};
    CGlStreamBuffer indexStream_{2u << 20};
    CGlStreamBuffer instanceStream_{2u << 20};
    GLuint scratchVertices_ = 0, scratchIndices_ = 0, scratchInstances_ = 0;
    std::vector<float> instanceRows_;
    // The single-pass material whose pass the last draw item of RenderArea left bound.
    CGlMaterial* boundMaterial_ = nullptr;
    // The vertex array BindGeometry bound, and its format, for programs that read elements
    // at locations of their own.
    CGlVertexFormat* boundFormat_ = nullptr;
    GLuint boundVao_ = 0;
    bool boundInstanced_ = false;
    int32_t boundTechnique_ = -1;
    float bones_[kMaxBones * 12] = {};

    CGlFont* font_ = nullptr;  // made on the first text
    bool fontTried_ = false;
    bool overlay_ = true;
    Gr::CStatsHistory history_;
    uint64_t lastCounter_ = 0;
    double frameTime_ = 0;

    int presentSize_[2] = {0, 0};  // the window's drawable when last presented
    bool toggleRequested_ = false;
    bool vsyncRefused_ = false;
};

// The device factory the programs hand to the engine.
Gr::CDevice* CreateDevice(uint32_t options);

}  // namespace Gl
