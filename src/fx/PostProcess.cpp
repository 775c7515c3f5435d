/*
 * Runs full-screen passes between a set of off-screen surfaces and ends the frame by drawing the
 * screen surface to the back buffer. Initialize comes first and creates the objects that last as
 * long as the device; SetUpFrame then creates the surfaces that depend on the picture size. Within
 * a frame, BeginFrame binds screen surface A, Pass moves pixels from one surface to another
 * through the single shared material, and FinalPass reads A into the back buffer. Methods agree on
 * the bound target through current_, which SetTarget keeps in step with the device, so redundant
 * binds can be skipped.
 */
#include "fx/PostProcess.h"

#include <utility>

#include "gr/MaterialToken.h"
#include "runtime/Log.h"

namespace {

// Indexed by PostTechnique, so the order must follow that enum exactly: POST_MOD2X, for instance,
// is entry 8, "modx".
const char* const kTechniqueNames[POST_TECHNIQUE_COUNT] = {
    "add", "addsmooth", "downsample", "idownsample", "blurhorz",
    "blurvert", "copy", "distort", "modx", "tint"};

// Nulling the pointer makes a second call harmless, which lets Release run on a partly initialised
// or already released object.
template <typename T>
void Drop(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

bool IsQuarter(uint32_t surface) {
    return surface == POST_SURFACE_RT_QUARTER_A || surface == POST_SURFACE_RT_QUARTER_B;
}

}  // namespace

// The caller provides room for 3 * kGridVertices floats and kGridIndices indices. Vertices go row
// by row, so column i of row j has the index 64 * j + i.
void CPostProcess::BuildGrid(float* positions, uint16_t* indices) {
    // Dividing by 63 rather than 64 puts the last row and column exactly on the far edge, so the
    // grid spans the whole unit square.
    const float step = 1.0f / float(kGridSide - 1);
    for (uint32_t j = 0; j < kGridSide; ++j) {
        for (uint32_t i = 0; i < kGridSide; ++i) {
            float* v = positions + 3 * (j * kGridSide + i);
            v[0] = float(i) * step;
            v[1] = float(j) * step;
            v[2] = 0;
        }
    }
    uint16_t* o = indices;
    // Stops one short of the side, since each cell also uses the next row and column. The first
    // cell gives the triangles 0, 1, 64 and 64, 1, 65. The highest index is 4095, which fits 16
    // bits.
    for (uint32_t j = 0; j + 1 < kGridSide; ++j) {
        for (uint32_t i = 0; i + 1 < kGridSide; ++i) {
            uint16_t n = uint16_t(kGridSide * j + i);
            const uint16_t tri[6] = {n, uint16_t(n + 1), uint16_t(n + kGridSide),
                                     uint16_t(n + kGridSide), uint16_t(n + 1),
                                     uint16_t(n + kGridSide + 1)};
            for (uint16_t t : tri) *o++ = t;
        }
    }
}

void CPostProcess::Initialize(Gr::IDevice* device, uint32_t multisampleIndex) {
    // Drops whatever an earlier call created, so Initialize may be repeated; with a null device
    // the object simply ends up uninitialised.
    Release();
    if (!device) return;
    device_ = device;
    multisample_ = multisampleIndex > 2 ? 2 : multisampleIndex;
    // Names become tokens once here, and the passes then use only the tokens.
    for (uint32_t t = 0; t < POST_TECHNIQUE_COUNT; ++t)
        techniqueTokens_[t] = Gr::TechniqueToken(kTechniqueNames[t]);
    blurToken_ = Gr::NameToken("blurparms");
    amountToken_ = Gr::NameToken("amount");
    tintToken_ = Gr::NameToken("tintparms");
    aftToken_ = Gr::NameToken("aft");
    texToken_ = Gr::NameToken("texsrc");

    material_ = device->CreateMaterial(kPostEffectSize, kPostEffect);

    // The post camera looks down +z at the unit square; the grid lies in its own area.
    if (Gr::IArea* area = device->CreateArea()) {
        camera_ = device->CreateCamera(area);
        area->Release();
    }
    if (camera_) {
        const float eye[3] = {0, 0, 0}, target[3] = {0, 0, 1}, up[3] = {0, 1, 0};
        camera_->SetOrthographic(eye, target, up, 0, 0, 1, 1, 0.001f, 2);
        static const Gr::VertexElement kFormat[] = {{Gr::VERTEX_FLOAT3, Gr::USAGE_POSITION},
                                                    {Gr::VERTEX_END, 0}};
        gridGeometry_ = device->CreateGeometry(kFormat, 0, Gr::GEOMETRY_NONE);
        if (gridGeometry_) {
            auto* positions = static_cast<float*>(gridGeometry_->LockVertices(kGridVertices));
            auto* indices = static_cast<uint16_t*>(gridGeometry_->LockIndices(kGridIndices));
            // Each lock can fail on its own: the grid is written only when both succeeded, while
            // each successful lock is still undone below.
            if (positions && indices) BuildGrid(positions, indices);
            if (positions) gridGeometry_->UnlockVertices();
            if (indices) gridGeometry_->UnlockIndices();
            grid_ = device->CreateModel(1, &gridGeometry_, &material_, nullptr, 0);
            if (grid_ && camera_->GetArea()) camera_->GetArea()->AddModel(grid_);
        }
    }
}

void CPostProcess::ReleaseSurfaces() {
    for (Gr::ITexture*& t : surfaces_) Drop(t);
    Drop(msTarget_);
    Drop(msDepth_);
}

// The order matters: the target is unbound while device_ is still set, then the objects go, and
// device_ is cleared last.
void CPostProcess::Release() {
    if (device_ && current_ != POST_SURFACE_BACK_BUFFER) device_->SetRenderTargets(0, nullptr, nullptr);
    current_ = POST_SURFACE_BACK_BUFFER;
    ReleaseSurfaces();
    // The model was added to the camera's area, so it is taken out before its reference is
    // dropped.
    if (grid_) {
        grid_->RemoveFromArea();
        Drop(grid_);
    }
    Drop(gridGeometry_);
    Drop(camera_);
    Drop(material_);
    // A zero size cannot match in SetUpFrame, so the next valid size creates the surfaces anew.
    width_ = height_ = 0;
    for (bool& r : resolve_) r = false;
    device_ = nullptr;
}

bool CPostProcess::SetUpFrame(uint32_t width, uint32_t height) {
    if (!device_) return false;
    // The usual path, with the size unchanged. Zero is excluded so that repeated calls with an
    // empty picture keep returning false.
    if (width == width_ && height == height_ && width && height) return true;
    width_ = width;
    height_ = height;
    // The zero size is already stored, so the next valid size differs from it and rebuilds the
    // surfaces.
    if (!width || !height) return false;
    // The old surfaces may be the current target; the device lets go of them first.
    if (current_ != POST_SURFACE_BACK_BUFFER) {
        device_->SetRenderTargets(0, nullptr, nullptr);
        current_ = POST_SURFACE_BACK_BUFFER;
    }
    ReleaseSurfaces();
    Gr::Size full{width, height};
    // One multisampled colour and depth pair serves both screen surfaces; the quarter surfaces are
    // never multisampled.
    if (multisample_) {
        msTarget_ = device_->CreateRenderTarget(0, full, Gr::TEXTURE_NONE, multisample_);
        msDepth_ = device_->CreateDepthTexture(full, multisample_);
    }
    // Rounds down: 1366 x 768 gives 341 x 192.
    Gr::Size quarter{width >> 2, height >> 2};
    // A picture narrower than four pixels still gets a quarter surface to draw into.
    if (!quarter.width) quarter.width = 1;
    if (!quarter.height) quarter.height = 1;
    surfaces_[POST_SURFACE_RT_SCREEN_A] = device_->CreateRenderTarget(0, full, Gr::TEXTURE_NONE, 0);
    surfaces_[POST_SURFACE_RT_SCREEN_B] = device_->CreateRenderTarget(0, full, Gr::TEXTURE_NONE, 0);
    surfaces_[POST_SURFACE_RT_QUARTER_A] = device_->CreateRenderTarget(0, quarter, Gr::TEXTURE_NONE, 0);
    surfaces_[POST_SURFACE_RT_QUARTER_B] = device_->CreateRenderTarget(0, quarter, Gr::TEXTURE_NONE, 0);
    return true;
}

void CPostProcess::SetTarget(uint32_t surface) {
    if (!device_ || surface >= POST_SURFACE_COUNT) return;
    if (surface == POST_SURFACE_BACK_BUFFER) {
        device_->SetRenderTargets(0, nullptr, nullptr);
    } else if (multisample_ && msTarget_ &&
               (surface == POST_SURFACE_RT_SCREEN_A || surface == POST_SURFACE_RT_SCREEN_B)) {
        device_->SetRenderTargets(1, &msTarget_, msDepth_);
        // Marks that the drawing went to the multisampled target, so the surface's own texture
        // must be filled by Resolve before it is read.
        resolve_[surface] = true;
    } else {
        device_->SetRenderTargets(1, &surfaces_[surface], nullptr);
    }
    current_ = surface;
}

void CPostProcess::Resolve(uint32_t surface) {
    // Only SetTarget raises the flag, and only for the screen surfaces, so other surfaces return
    // here.
    if (!device_ || !multisample_ || surface >= POST_SURFACE_COUNT || !resolve_[surface]) return;
    device_->CopyColorBuffer(msTarget_, surfaces_[surface]);
}

Gr::ITexture* CPostProcess::GetSurface(uint32_t surface) {
    if (surface >= POST_SURFACE_COUNT) return nullptr;
    Resolve(surface);
    return surfaces_[surface];
}

// The back buffer reports the picture size, not the display size.
void CPostProcess::GetSurfaceSize(uint32_t surface, uint32_t* width, uint32_t* height) const {
    *width = IsQuarter(surface) ? width_ >> 2 : width_;
    *height = IsQuarter(surface) ? height_ >> 2 : height_;
}

// Expects a material and a technique below the count; Pass checks both before calling.
void CPostProcess::SetTechnique(PostTechnique technique) {
    material_->SetTechnique(techniqueTokens_[technique]);
}

// Pass overwrites this constant, so a value set here lasts only until the next pass.
void CPostProcess::SetBlurParams(const float* value) {
    if (material_) material_->SetConstant(blurToken_, value);
}

void CPostProcess::SetDistortParams(const float* value) {
    if (material_) material_->SetConstant(aftToken_, value);
}

void CPostProcess::Pass(uint32_t source, uint32_t dest, PostTechnique technique, float z, float w) {
    if (!device_ || !material_ || technique >= POST_TECHNIQUE_COUNT) return;
    uint32_t sw, sh;
    GetSurfaceSize(source, &sw, &sh);
    // The size of one source texel in texture coordinates: a 320 x 180 source gives 0.003125 and
    // about 0.00556. An unset size gives 0 instead of a division by zero.
    const float parms[4] = {sw ? 1.0f / float(sw) : 0.0f, sh ? 1.0f / float(sh) : 0.0f, z, w};
    material_->SetConstant(blurToken_, parms);
    SetTechnique(technique);
    material_->SetTexture(texToken_, GetSurface(source));
    if (dest == POST_SURFACE_BACK_BUFFER) {
        if (current_ != POST_SURFACE_BACK_BUFFER) SetTarget(POST_SURFACE_BACK_BUFFER);
        float bw = float(device_->GetCurrentDisplayValue(Gr::DISPLAY_WIDTH));
        float bh = float(device_->GetCurrentDisplayValue(Gr::DISPLAY_HEIGHT));
        // The source's share of the display. A 640 x 480 source on a 1280 x 960 display gives 0.5
        // each way, so the viewport runs from 0.25 to 0.75. An unknown display size counts as a
        // full fit.
        float rw = bw > 0 ? float(sw) / bw : 1.0f;
        float rh = bh > 0 ? float(sh) / bh : 1.0f;
        float left = (1 - rw) / 2, top = (1 - rh) / 2;
        // Symmetric, so y upward or downward gives the same rectangle.
        device_->SetViewport({left, top, 1 - left, 1 - top});
    } else if (current_ != dest) {
        SetTarget(dest);
    }
    // The distortion needs the grid's vertices, so it draws the area through the post camera; the
    // grid model was created with this same material. Without a camera or grid it falls back to a
    // plain quad.
    if (technique == POST_DISTORT && camera_ && grid_)
        device_->RenderArea(camera_);
    else
        device_->DrawQuad(material_, nullptr);
    // Undoes the centring, so that later drawing covers the whole back buffer.
    if (dest == POST_SURFACE_BACK_BUFFER) device_->SetViewport({0, 0, 1, 1});
    // The surface stays bound to the material otherwise, and a surface must not be sampled
    // while it is the target of a later pass.
    material_->SetTexture(texToken_, nullptr);
}

void CPostProcess::BeginFrame() {
    if (current_ != POST_SURFACE_RT_SCREEN_A) SetTarget(POST_SURFACE_RT_SCREEN_A);
}

void CPostProcess::FinalPass(const FinalTint& tint) {
    if (!device_ || !material_) return;
    if (!tint.IsIdentity()) {
        const float tintparms[4] = {tint.r, tint.g, tint.b, tint.amount};
        // Contrast travels in x and saturation in w.
        const float amount[4] = {tint.contrast, 0, 0, tint.saturation};
        material_->SetConstant(tintToken_, tintparms);
        material_->SetConstant(amountToken_, amount);
        Pass(POST_SURFACE_RT_SCREEN_A, POST_SURFACE_BACK_BUFFER, POST_TINT, 0, 0);
    } else {
        Pass(POST_SURFACE_RT_SCREEN_A, POST_SURFACE_BACK_BUFFER, POST_COPY, 0, 0);
    }
    if (current_ != POST_SURFACE_BACK_BUFFER) SetTarget(POST_SURFACE_BACK_BUFFER);
}

void CPostProcess::Distort(uint32_t source, uint32_t dest, float amplitude, float frequency, float time) {
    const float aft[4] = {amplitude, frequency, time, 0};
    // Must precede Pass, which draws at once with the constants then in the material.
    SetDistortParams(aft);
    Pass(source, dest, POST_DISTORT, 0, 0);
}

void CPostProcess::Render(Gr::IMaterial* material) {
    if (!device_ || !material) return;
    // Uses the full picture size whichever surface is the target.
    const float parms[4] = {width_ ? 1.0f / float(width_) : 0.0f, height_ ? 1.0f / float(height_) : 0.0f,
                            0, 0};
    material->SetConstant(blurToken_, parms);
    device_->DrawQuad(material, nullptr);
}

// Only the pointers change places; no pixels are copied and no references change. FinalPass reads
// whichever texture then sits in slot A.
void CPostProcess::SwapScreens() {
    Gr::ITexture* a = surfaces_[POST_SURFACE_RT_SCREEN_A];
    surfaces_[POST_SURFACE_RT_SCREEN_A] = surfaces_[POST_SURFACE_RT_SCREEN_B];
    surfaces_[POST_SURFACE_RT_SCREEN_B] = a;
}
