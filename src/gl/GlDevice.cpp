// The OpenGL device: what Gr::IDevice asks, on an OpenGL 4.5 core context, with the window
// (when there is one) kept by the platform layer.
//
// Sections, in order:
//   creation and start-up
//   areas, cameras, geometry, models
//   textures
//   display settings and the window
//   frames
//   targets, viewport, scissor, clear, copy
#include "gl/GlDevice.h"

#include <chrono>
#include <cstdarg>
#include <cstring>
#include <thread>
#include <vector>

#include "files/File.h"
#include "gl/GlFormat.h"
#include "gl/GlGeometry.h"
#include "gl/GlMaterial.h"
#include "gl/GlVertexFormat.h"
#include "gr/Camera.h"
#include "gr/GrMath.h"
#include "gl/GlTexture.h"
#include "runtime/Format.h"
#include "runtime/Heap.h"
#include "runtime/Log.h"
#include "runtime/Text.h"
#include "runtime/Time.h"

namespace Gl {

namespace {

// Steady-clock time in nanoseconds, matching the frequency of 1000000000 that the constructor
// stores in g_frameStats. EndFrame divides differences of this counter by that frequency to get
// seconds.
uint64_t CounterNow() {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// An unchecked cast: it holds because the textures handed to this device are expected to be ones
// it made itself.
CGlTexture* AsGl(Gr::ITexture* t) {
    return static_cast<CGlTexture*>(t);
}

// Null comes back for a null texture as well as for a cube or depth texture. Callers that treat
// null as the back buffer must therefore test the original pointer too, as CopyColorBuffer and
// Screenshot do.
CGlTexture2d* As2d(Gr::ITexture* t) {
    return t && AsGl(t)->GetKind() == Gr::TEXTURE_2D ? static_cast<CGlTexture2d*>(t) : nullptr;
}

// The overlap of two rectangles, never with a negative size. Columns 0 to 10 against 20 to 30 give
// left 20 and right 10; right is then raised to 20, so the width is 0 and Clear skips the work.
Gr::PixelRect Intersect(const Gr::PixelRect& a, const Gr::PixelRect& b) {
    Gr::PixelRect r{a.left > b.left ? a.left : b.left, a.top > b.top ? a.top : b.top,
                    a.right < b.right ? a.right : b.right,
                    a.bottom < b.bottom ? a.bottom : b.bottom};
    if (r.right < r.left) r.right = r.left;
    if (r.bottom < r.top) r.bottom = r.top;
    return r;
}

// Attaches a 2D texture's colour storage (texture or multisampled renderbuffer) to slot.
void AttachColor(GLuint fbo, GLenum slot, CGlTexture2d* t) {
    // A null t takes the second branch and attaches texture 0, which detaches whatever the slot
    // held.
    if (t && t->GetAttachRenderbuffer())
        glNamedFramebufferRenderbuffer(fbo, slot, GL_RENDERBUFFER, t->GetAttachRenderbuffer());
    else
        glNamedFramebufferTexture(fbo, slot, t ? t->GetAttachTexture() : 0, 0);
}

}  // namespace

// ---- creation and start-up ---------------------------------------------------------------

Gr::CDevice* CreateDevice(uint32_t options) {
    // The device comes back without a context; Initialize must succeed before it can draw.
    return QM_NEW(CGlDevice, options);
}

CGlDevice::CGlDevice(uint32_t options) : options_(options) {
    Gr::g_frameStats.frequency = 1000000000ull;
}

// Frees things in dependency order: the listener first, so that window events no longer reach the
// device, then the GL objects while their context is still current, then the context, and the
// window last. If Initialize never got as far as a usable context, glReady_ is false and no GL
// function is called.
CGlDevice::~CGlDevice() {
    // The frames are over: what was held back in the last second is said now or never.
    LogThrottleFlush(true);
    window_.SetListener(nullptr);
    if (glReady_) {
        // The device holds a reference on each bound target and on the bound depth texture, taken
        // in SetRenderTargets; they are given back while GL can still delete their storage.
        ReleaseBoundTargets(0);
        if (boundDepth_) boundDepth_->Release();
        boundDepth_ = nullptr;
        HeapDelete(font_);
        font_ = nullptr;
        GLuint fbos[] = {backFbo_, targetFbo_, copyRead_, copyDraw_};
        glDeleteFramebuffers(4, fbos);
        GLuint rbs[] = {backColor_, backDepth_};
        glDeleteRenderbuffers(2, rbs);
        CGlVertexFormat::DestroyAll();
        vertexStream_.Destroy();
        indexStream_.Destroy();
        instanceStream_.Destroy();
        // GL ignores the name 0 when deleting, so scratch buffers that no draw ever needed require
        // no test here.
        GLuint scratch[] = {scratchVertices_, scratchIndices_, scratchInstances_};
        glDeleteBuffers(3, scratch);
        if (quadVao_) {
            glDeleteVertexArrays(1, &quadVao_);
            GLuint buffers[] = {quadVbo_, quadIbo_, drawBuffer_};
            glDeleteBuffers(3, buffers);
            glDeleteFramebuffers(1, &warmFbo_);
            GLuint warm[] = {warmColor_, warmDepth_};
            glDeleteRenderbuffers(2, warm);
        }
    }
    context_.Destroy();
    window_.Destroy();
}

// Returns 1 when the device can draw, or 0 with the reason in initError_. The steps depend on each
// other: context, version check, fixed GL state, framebuffers, desktop, back buffer, and only then
// the capability bits.
int CGlDevice::Initialize() {
    // The first ApplyDisplaySettings below runs in this mode, so it makes the back buffer while
    // the window stays hidden. MODE_WINDOWED is set once that has worked.
    mode_ = Gr::MODE_HIDDEN;
    bool ok = IsHeadless() ? context_.CreateHeadless(initError_, sizeof(initError_))
                           : context_.CreateWindowed(window_,
                                                     title_ ? ToUtf8(title_).c_str() : "Quelmoth",
                                                     initError_, sizeof(initError_));
    if (!ok) return 0;
    GLint major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    // The version becomes one number for the test: 4.5 gives 45 and passes, 4.3 gives 43 and
    // fails. glReady_ is still false on this path, so the destructor will leave GL alone.
    if (major * 10 + minor < 45) {
        FormatBuf(initError_, sizeof(initError_), "OpenGL %d.%d is below 4.5", major, minor);
        LogMessage(LOG_ERROR, "%s", initError_);
        context_.Destroy();
        window_.Destroy();
        return 0;
    }
    glReady_ = true;
    // Direct3D's conventions: row 0 at the top of every target, depth from 0 to 1.
    glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    // Rows are packed without padding in both directions. With GL's default alignment of 4, a row
    // of 3-byte pixels 5 wide would be taken as 16 bytes instead of 15.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    GLint extensions = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &extensions);
    bool s3tc = false;
    // A core profile has no single extension string, so the names are fetched one by one by index.
    for (GLint i = 0; i < extensions; ++i) {
        const char* e = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, GLuint(i)));
        if (e && std::strcmp(e, "GL_EXT_texture_compression_s3tc") == 0) s3tc = true;
    }
    SetS3tcAvailable(s3tc);
    glGetIntegerv(GL_MAX_SAMPLES, &maxSamples_);
    glCreateFramebuffers(1, &backFbo_);
    glCreateFramebuffers(1, &targetFbo_);
    glCreateFramebuffers(1, &copyRead_);
    glCreateFramebuffers(1, &copyDraw_);

    if (IsHeadless()) {
        // No desktop: the back buffer may be as large as GL allows.
        GLint max = 0;
        glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &max);
        // The work area stands in for a desktop here, so that ComputeWindowRect has limits to work
        // with although there is no screen.
        workArea_ = {0, 0, max, max};
    } else {
        ReadDesktop();
        // The listener is set only now, after the desktop has been read, so window events cannot
        // reach a device that is half built.
        window_.SetListener(this);
    }
    // Everything is marked as pending so that the first call does the full reset and creates the
    // back buffer, whatever the settings hold.
    pending_ = Gr::PENDING_ALL;
    if (!ApplyDisplaySettings()) {
        FormatBuf(initError_, sizeof(initError_), "The back buffer cannot be made");
        return 0;
    }
    mode_ = Gr::MODE_WINDOWED;
    caps_ = Gr::CAPS_AUTO_MIPMAPS | Gr::CAPS_SHADER_MODEL_2;
    // Instance rows reach the vertex shader as per-instance attributes (GL 3.3 and later).
    if (!(options_ & Gr::DEVICE_NO_INSTANCING)) caps_ |= Gr::CAPS_INSTANCING;
    // Each anti-aliasing bit is offered only if its sample count is within GL_MAX_SAMPLES, read
    // above. CreateRenderTarget and CreateDepthTexture make the same test through SamplesForLevel.
    if (SamplesForLevel(1)) caps_ |= Gr::CAPS_ANTIALIAS_1;
    if (SamplesForLevel(2)) caps_ |= Gr::CAPS_ANTIALIAS_2;
    return 1;
}

// Translates an anti-aliasing level into samples: level 1 is 2 samples and level 2 is 4. The
// result 0 means either no anti-aliasing or a level that cannot be had, so callers must look at
// the level too. With a maximum of 2 samples, level 2 gives 0.
uint32_t CGlDevice::SamplesForLevel(uint32_t level) const {
    static const uint32_t kSamples[3] = {0, 2, 4};
    if (level > 2) return 0;
    return GLint(kSamples[level]) <= maxSamples_ ? kSamples[level] : 0;
}

// ---- areas, cameras, geometry, models ------------------------------------------------------

Gr::IArea* CGlDevice::CreateArea() {
    return QM_NEW(Gr::CArea);
}

Gr::ICamera* CGlDevice::CreateCamera(Gr::IArea* area) {
    return QM_NEW(Gr::CCamera, area);
}

// Null is returned before GL is ready and for a description that Find cannot turn into a vertex
// format.
Gr::IGeometry* CGlDevice::CreateGeometry(const Gr::VertexElement* description,
                                         uint32_t boneCount, Gr::GeometryFlags flags) {
    if (!glReady_) return nullptr;
    CGlVertexFormat* format = CGlVertexFormat::Find(description);
    if (!format) return nullptr;
    return QM_NEW(CGlGeometry, format, boneCount, flags);
}

Gr::IMaterial* CGlDevice::CreateMaterial(size_t length, const void* data) {
    return NewMaterial(nullptr, CreateEffectFromMemory(data, length));
}

Gr::IMaterial* CGlDevice::LoadMaterial(const char16_t* path) {
    return NewMaterial(path, LoadEffectFile(path));
}

Gr::IMaterial* CGlDevice::CreateMaterialFromFile(const char16_t* file, size_t length,
                                                 const void* data) {
    return NewMaterial(file, CreateEffectFromMemory(data, length, file));
}

// The common end of the three ways to make a material. An effect that failed to load, or one that
// arrives before GL is ready, still yields a material object, only without an effect; DrawItem and
// DrawQuad skip such materials, so callers need no null check. The material is given pool_,
// through which the device passes its shared camera and world values.
CGlMaterial* CGlDevice::NewMaterial(const char16_t* name,
                                    std::shared_ptr<const FxEffect> effect) {
    if (effect && !glReady_) effect = nullptr;
    CGlMaterial* m = QM_NEW(CGlMaterial, name, std::move(effect), caps_, &pool_);
    if (m->HasEffect()) WarmUp(m);
    return m;
}

// Builds, on first use, the unit quad and drawBuffer_, the buffer for the per-draw block that
// BeginPass is given. RenderArea needs that buffer as well, which is why it calls this although it
// draws no quad.
void CGlDevice::MakeQuad() {
    if (quadVao_) return;
    // x, y, z, u, v: the texture coordinate repeats the position so that a quad shader can
    // take either.
    static const float kVertices[] = {0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 1, 1, 0, 1, 1};
    // Corners 0 to 3 are (0,0), (1,0), (0,1) and (1,1). The two triangles 0-1-2 and 2-1-3 share
    // the edge from 1 to 2 and wind the same way, so culling treats both halves alike.
    static const uint16_t kIndices[] = {0, 1, 2, 2, 1, 3};
    glCreateBuffers(1, &quadVbo_);
    // Storage flags of 0 make the buffer immutable from the client side; the corners never change
    // after this.
    glNamedBufferStorage(quadVbo_, sizeof kVertices, kVertices, 0);
    glCreateBuffers(1, &quadIbo_);
    glNamedBufferStorage(quadIbo_, sizeof kIndices, kIndices, 0);
    glCreateVertexArrays(1, &quadVao_);
    glVertexArrayVertexBuffer(quadVao_, 0, quadVbo_, 0, 5 * sizeof(float));
    glVertexArrayElementBuffer(quadVao_, quadIbo_);
    // The locations come from the same function for each usage, so the attributes line up with the
    // inputs the shaders declare.
    GLuint position = GLuint(VertexInputLocation(FX_USAGE_POSITION, 0));
    GLuint texCoord = GLuint(VertexInputLocation(FX_USAGE_TEXCOORD, 0));
    glEnableVertexArrayAttrib(quadVao_, position);
    glVertexArrayAttribFormat(quadVao_, position, 3, GL_FLOAT, GL_FALSE, 0);
    glVertexArrayAttribBinding(quadVao_, position, 0);
    glEnableVertexArrayAttrib(quadVao_, texCoord);
    // A vertex is 5 floats or 20 bytes long, and the texture coordinate follows the 3 position
    // floats at byte 12.
    glVertexArrayAttribFormat(quadVao_, texCoord, 2, GL_FLOAT, GL_FALSE, 3 * sizeof(float));
    glVertexArrayAttribBinding(quadVao_, texCoord, 0);
    glCreateBuffers(1, &drawBuffer_);
    // This buffer is sized once but left writable, unlike the two above, since its contents change
    // from draw to draw.
    glNamedBufferData(drawBuffer_, sizeof(FxDrawState), nullptr, GL_DYNAMIC_DRAW);
}

// Draws the unit quad once for each pass of the technique and returns how many passes were really
// drawn. A pass whose BeginPass fails is left out of that count. The vertex array that was bound
// before is put back, and the clip distances are switched off again, so code outside the device
// finds them as it expects.
uint32_t CGlDevice::DrawQuadPasses(CGlMaterial* m, int32_t technique) {
    MakeQuad();
    GLint oldVao = 0;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &oldVao);
    glBindVertexArray(quadVao_);
    // All the switches are set, not just those in use, so that one left on by an earlier draw
    // cannot clip the quad.
    for (uint32_t i = 0; i < kClipPlaneCount; ++i) {
        if (i < clipDistanceCount_)
            glEnable(GL_CLIP_DISTANCE0 + i);
        else
            glDisable(GL_CLIP_DISTANCE0 + i);
    }
    uint32_t drawn = 0, passes = m->GetPassCount(technique);
    for (uint32_t p = 0; p < passes; ++p) {
        if (!m->BeginPass(technique, p, drawState_, drawBuffer_)) continue;
        glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
        ++drawn;
    }
    CGlMaterial::EndPass();
    for (uint32_t i = 0; i < clipDistanceCount_; ++i) glDisable(GL_CLIP_DISTANCE0 + i);
    glBindVertexArray(GLuint(oldVao));
    return drawn;
}

// Draws each technique of a new material into a private 1 x 1 framebuffer, so that the driver
// meets the programs at load time and not first in the middle of a frame. The device's draw state,
// clip count, draw framebuffer, viewport and scissor are put back afterwards, because a material
// may be created while a frame is open.
void CGlDevice::WarmUp(CGlMaterial* m) {
    if (!glReady_ || !m->HasEffect()) return;
    // The target is made once and kept for later materials. It has depth and stencil as well as
    // colour, so passes that test either have something to test against.
    if (!warmFbo_) {
        glCreateRenderbuffers(1, &warmColor_);
        glNamedRenderbufferStorage(warmColor_, GL_RGBA8, 1, 1);
        glCreateRenderbuffers(1, &warmDepth_);
        glNamedRenderbufferStorage(warmDepth_, GL_DEPTH24_STENCIL8, 1, 1);
        glCreateFramebuffers(1, &warmFbo_);
        glNamedFramebufferRenderbuffer(warmFbo_, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, warmColor_);
        glNamedFramebufferRenderbuffer(warmFbo_, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                       warmDepth_);
    }
    GLint oldFbo = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &oldFbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, warmFbo_);
    glViewport(0, 0, 1, 1);
    glDisable(GL_SCISSOR_TEST);
    FxDrawState saved = drawState_;
    // The value GetHalfPixelOffset would give for a viewport of one pixel: 127/128 divided by 1.
    // It is written out here because viewportPixels_ still describes the real target.
    drawState_.halfPixel[0] = 127.0f / 128.0f;
    drawState_.halfPixel[1] = -127.0f / 128.0f;
    uint32_t clipCount = clipDistanceCount_;
    // DrawQuadPasses reads this count; zero keeps the clip planes of the last area out of the
    // warm-up draw.
    clipDistanceCount_ = 0;
    for (size_t t = 0; t < m->GetEffect()->techniques.size(); ++t) DrawQuadPasses(m, int32_t(t));
    clipDistanceCount_ = clipCount;
    drawState_ = saved;
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(oldFbo));
    // These two rebuild the viewport and the scissor from the device's own fields, so nothing had
    // to be read back from GL above.
    ApplyViewport();
    ApplyScissor();
}

Gr::IModel* CGlDevice::CreateModel(uint32_t partCount, Gr::IGeometry* const* geometries,
                                   Gr::IMaterial* const* materials, Gr::IBoneData* bones,
                                   uint32_t flags) {
    return QM_NEW(CGlModel, partCount, geometries, materials, bones, flags);
}

// Brings GL's clip switches in line with clipDistanceCount_. RenderArea calls it before its draws,
// and RunPostFrameHook after a hook has had the switches off.
void CGlDevice::ApplyClipDistances() {
    for (uint32_t i = 0; i < kClipPlaneCount; ++i) {
        if (i < clipDistanceCount_)
            glEnable(GL_CLIP_DISTANCE0 + i);
        else
            glDisable(GL_CLIP_DISTANCE0 + i);
    }
}

// Draws what a camera sees of its area. The area sorts its parts into drawLists_, the values
// common to the whole view go into pool_ and drawState_, and DrawItem then draws the parts list by
// list. The lists are emptied at the end but belong to the device, so they serve the next call
// again. Without a camera, or when no frame can begin, nothing happens.
void CGlDevice::RenderArea(Gr::ICamera* camera) {
    if (!camera || !BeginFrame()) return;
    auto* cam = static_cast<Gr::CCamera*>(camera);
    MakeQuad();  // the per-draw block
    drawLists_.camera = camera;
    if (Gr::IArea* area = cam->GetArea()) static_cast<Gr::CArea*>(area)->Submit(&drawLists_);

    const glm::mat4& view = cam->GetView();
    glm::mat4 viewProjection = cam->GetViewProjection();
    // The planes are given in the world; the shaders clip in clip space. They stay in force
    // for later draws until the next area is rendered, as user clip planes do.
    uint32_t planes = uint32_t(clipPlanes_.Count());
    // Planes past the number the shaders can clip by are dropped; the first kClipPlaneCount count.
    if (planes > kClipPlaneCount) planes = kClipPlaneCount;
    for (uint32_t i = 0; i < kClipPlaneCount; ++i) {
        // Planes not in use are zero, which clips nothing even where a driver reads
        // distances that are switched off.
        glm::vec4 c(0.0f);
        if (i < planes) {
            const Gr::Plane& p = clipPlanes_[i];
            c = Gr::TransformPlane(viewProjection, glm::vec4(p.a, p.b, p.c, p.d));
        }
        for (int k = 0; k < 4; ++k) drawState_.clipPlanes[i][k] = c[k];
    }
    clipDistanceCount_ = planes;

    pool_.SetVector(SHARED_CAMERA_POSITION, cam->GetEye());
    pool_.SetMatrix(SHARED_VIEW, view);
    pool_.SetMatrix(SHARED_VIEW_PROJECTION, viewProjection);
    // The shift is worked out on each call because it depends on the viewport in force, which may
    // have changed since the last area.
    float half[2];
    GetHalfPixelOffset(half);
    drawState_.halfPixel[0] = half[0];
    drawState_.halfPixel[1] = half[1];

    GLint oldVao = 0;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &oldVao);
    ApplyClipDistances();
    // Programs and states may have been changed since the last area, by a quad for instance, so
    // the first item must begin its pass in full rather than take the shortcut in DrawItem.
    boundMaterial_ = nullptr;
    for (TArray<void*>& list : drawLists_.items)
        for (void* item : list) DrawItem(static_cast<ModelPart*>(item), view, viewProjection);
    boundMaterial_ = nullptr;
    CGlMaterial::EndPass();
    // The planes stay in force for the device's own later draws (DrawQuad enables them
    // around its passes); GL's switches go off so that other programs are not clipped.
    for (uint32_t i = 0; i < clipDistanceCount_; ++i) glDisable(GL_CLIP_DISTANCE0 + i);
    glBindVertexArray(GLuint(oldVao));
    // The entries are plain pointers to model parts, which may be gone by the next frame, so none
    // are kept past this call.
    for (TArray<void*>& list : drawLists_.items) list.Clear();
    drawLists_.camera = nullptr;
}

// Attaches the geometry's buffers to its format's vertex array and binds it; false means there is
// nothing to draw or a buffer is not available. Static geometry uses its own GL buffers. Dynamic
// geometry is copied from its CPU memory into the stream buffers on each bind, so its data starts
// at some offset: vertexOffset goes into the binding, while indexOffset is returned in bytes for
// DrawBound to pass on.
bool CGlDevice::BindGeometry(CGlGeometry* g, bool instanced, uintptr_t& indexOffset) {
    CGlVertexFormat* format = g->GetFormat();
    uint32_t stride = format->GetStride();
    uint32_t vertices = g->GetVertexCount(), indices = g->GetIndexCount();
    if (!stride || !vertices) return false;
    // A buffer still locked cannot be read.
    if (g->GetFlags() & (Gr::GEOMETRY_INDICES_LOCKED | Gr::GEOMETRY_VERTICES_LOCKED) &&
        !g->IsDynamic())
        return false;
    GLuint vao = format->GetVertexArray(instanced);
    GLuint vertexBuffer = 0, indexBuffer = 0;
    GLintptr vertexOffset = 0;
    indexOffset = 0;
    if (g->IsDynamic()) {
        size_t bytes = size_t(vertices) * stride;
        uint32_t at = vertexStream_.Append(g->GetCpuVertices(), bytes, 4);
        // UINT32_MAX means the stream did not take the data. The scratch buffer then gets it
        // instead; glNamedBufferData gives it new storage each time, so draws still waiting on the
        // old contents are not disturbed.
        if (at != UINT32_MAX) {
            vertexBuffer = vertexStream_.GetBuffer();
            vertexOffset = GLintptr(at);
        } else {
            if (!scratchVertices_) glCreateBuffers(1, &scratchVertices_);
            glNamedBufferData(scratchVertices_, GLsizeiptr(bytes), g->GetCpuVertices(),
                              GL_STREAM_DRAW);
            vertexBuffer = scratchVertices_;
        }
        if (indices) {
            size_t ibytes = size_t(indices) * g->GetIndexSize();
            uint32_t iat = indexStream_.Append(g->GetCpuIndices(), ibytes, 4);
            if (iat != UINT32_MAX) {
                indexBuffer = indexStream_.GetBuffer();
                // The buffer is shared with earlier appends, so the draw call has to start at this
                // byte and not at 0.
                indexOffset = iat;
            } else {
                if (!scratchIndices_) glCreateBuffers(1, &scratchIndices_);
                glNamedBufferData(scratchIndices_, GLsizeiptr(ibytes), g->GetCpuIndices(),
                                  GL_STREAM_DRAW);
                indexBuffer = scratchIndices_;
            }
        }
    } else {
        vertexBuffer = g->GetVertexBuffer();
        indexBuffer = indices ? g->GetIndexBuffer() : 0;
        if (!vertexBuffer || (indices && !indexBuffer)) return false;
    }
    // The vertex array belongs to the format and not to the geometry, so another geometry may have
    // left its buffers in it. Both attachments are therefore renewed on every bind, an index
    // buffer of 0 included.
    glVertexArrayVertexBuffer(vao, 0, vertexBuffer, vertexOffset, GLsizei(stride));
    glVertexArrayElementBuffer(vao, indexBuffer);
    glBindVertexArray(vao);
    // DrawBound needs these three to feed programs with unusual inputs and to undo that
    // afterwards.
    boundFormat_ = format;
    boundVao_ = vao;
    boundInstanced_ = instanced;
    return true;
}

// Draws the geometry that BindGeometry has just bound with the program that BeginPass has just
// set, and returns the number of triangles. An instances value of 0 means a plain draw, not an
// empty one.
uint32_t CGlDevice::DrawBound(CGlGeometry* g, uintptr_t indexOffset, uint32_t instances) {
    uint32_t indices = g->GetIndexCount();
    uint32_t triangles = indices ? indices / 3 : g->GetVertexCount() / 3;
    if (!triangles) return 0;
    // Only whole triangles are drawn: 10 indices make 3 triangles, so 9 indices are used and the
    // last is ignored.
    GLsizei n = GLsizei(triangles * 3);
    GLenum type = g->GetIndexSize() == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT;
    // With an index buffer bound, GL reads this pointer argument as a byte offset into that
    // buffer.
    const void* first = reinterpret_cast<const void*>(indexOffset);
    const FxProgram* program = CGlMaterial::GetBoundProgram();
    // Programs that read only the fixed attribute locations work with the vertex array as it
    // stands. Others need it rearranged for this one draw, and it must be restored before a
    // different program uses the same array.
    bool own = program && boundFormat_ && !CGlVertexFormat::FeedsFixedLocationsOnly(*program);
    if (own) boundFormat_->FeedProgram(boundVao_, *program);
    if (instances) {
        if (indices)
            glDrawElementsInstanced(GL_TRIANGLES, n, type, first, GLsizei(instances));
        else
            glDrawArraysInstanced(GL_TRIANGLES, 0, n, GLsizei(instances));
    } else if (indices) {
        glDrawElements(GL_TRIANGLES, n, type, first);
    } else {
        glDrawArrays(GL_TRIANGLES, 0, n);
    }
    if (own) boundFormat_->RestoreProgram(boundVao_, *program, boundInstanced_);
    ++Gr::g_frameStats.drawCalls;
    // Instances multiply the count: 12 triangles drawn for 5 instances add 60 to the statistics.
    uint32_t drawn = triangles * (instances ? instances : 1);
    Gr::g_frameStats.triangles += drawn;
    return drawn;
}

// Draws one part of a model in one of three ways: instanced by the hardware, by reusing the pass
// left by the item before, or by beginning each pass anew. The geometry is bound and the bones and
// world matrices are set before the choice is made, because BeginPass and CommitChanges are what
// carry those values to the program.
void CGlDevice::DrawItem(ModelPart* item, const glm::mat4& view,
                         const glm::mat4& viewProjection) {
    CGlGeometry* g = item->geometry;
    CGlMaterial* m = item->material;
    CGlModel* model = item->model;
    if (!m->HasEffect()) return;
    int32_t technique = m->GetCurrentTechnique();
    uint32_t passes = m->GetPassCount(technique);
    bool instanced = g->GetFlags() & Gr::GEOMETRY_INSTANCED;
    // Geometry can be marked as instanced while the device has instancing turned off by
    // DEVICE_NO_INSTANCING; the last loop then draws the instances one at a time.
    bool hardware = instanced && (caps_ & Gr::CAPS_INSTANCING);
    uintptr_t indexOffset = 0;
    if (!passes || !BindGeometry(g, hardware, indexOffset)) return;

    if (uint32_t bones = g->GetBoneCount()) {
        // The part is still drawn after this message, only without its bones. The message is
        // throttled because it would otherwise come with each draw.
        if (!m->HasBones()) {
            LogThrottled(LOG_ERROR, "Material '%S' used on skinned model but does not support skinning.",
                       m->GetName() ? m->GetName() : u"");
        } else if (Gr::IBoneData* skin = model->GetSkin()) {
            // bones_ has room for kMaxBones matrices, so a skeleton with more is cut to that
            // number before anything is written.
            if (bones > kMaxBones) bones = kMaxBones;
            skin->WriteBoneMatrices(bones, bones_);
            m->SetBones(bones, bones_);
        }
    }

    glm::mat4 world = Gr::MatFrom3x4(model->GetTransform());
    pool_.SetMatrix(SHARED_WORLD, world);
    // Normals need the inverse transpose, or a world matrix with uneven scale would tilt them off
    // the surface.
    pool_.SetMatrix(SHARED_WORLD_INV_T, glm::transpose(glm::inverse(world)));
    pool_.SetMatrix(SHARED_WORLD_VIEW, view * world);
    pool_.SetMatrix(SHARED_WORLD_VIEW_PROJECTION,
                    model->IsIdentity() ? viewProjection : viewProjection * world);
    ++Gr::g_frameStats.effects;

    uint32_t instances = instanced ? model->GetInstanceCount() : 0;
    // An instanced model with no instances draws nothing. This test has to come first, because
    // DrawBound would take a count of 0 as a plain draw.
    if (instanced && !instances) return;
    if (hardware) {
        // The passes begun here replace the program of the item before, so the next item must not
        // take its shortcut.
        boundMaterial_ = nullptr;
        // Each instance's transform as the three rows of its 3x4 form (the transpose of the
        // row-vector matrix, last column dropped).
        const float* src = model->GetInstances();
        instanceRows_.resize(size_t(instances) * 12);
        for (uint32_t i = 0; i < instances; ++i)
            for (uint32_t r = 0; r < 3; ++r)
                for (uint32_t c = 0; c < 4; ++c)
                    instanceRows_[i * 12 + r * 4 + c] = src[i * 16 + c * 4 + r];
        GLuint vao = g->GetFormat()->GetVertexArray(true);
        for (uint32_t p = 0; p < passes; ++p) {
            if (!m->BeginPass(technique, p, drawState_, drawBuffer_)) continue;
            ++Gr::g_frameStats.passes;
            // Rows beyond one stream segment go in batches.
            uint32_t perBatch = instanceStream_.GetSegmentSize() / kInstanceStride;
            for (uint32_t first = 0; first < instances; first += perBatch) {
                uint32_t count = instances - first < perBatch ? instances - first : perBatch;
                size_t bytes = size_t(count) * kInstanceStride;
                const float* rows = instanceRows_.data() + size_t(first) * 12;
                uint32_t at = instanceStream_.Append(rows, bytes, 16);
                if (at != UINT32_MAX) {
                    // Binding point 1 carries the per-instance rows and point 0 the vertices.
                    // Moving the binding's offset lets each batch begin at its own first row, so
                    // the draw call needs no base instance.
                    glVertexArrayVertexBuffer(vao, 1, instanceStream_.GetBuffer(), GLintptr(at),
                                              GLsizei(kInstanceStride));
                } else {
                    if (!scratchInstances_) glCreateBuffers(1, &scratchInstances_);
                    glNamedBufferData(scratchInstances_, GLsizeiptr(bytes), rows, GL_STREAM_DRAW);
                    glVertexArrayVertexBuffer(vao, 1, scratchInstances_, 0,
                                              GLsizei(kInstanceStride));
                }
                DrawBound(g, indexOffset, count);
            }
        }
        // The row buffer is taken off again, so the format's instanced vertex array does not go on
        // pointing into stream memory.
        glVertexArrayVertexBuffer(vao, 1, 0, 0, GLsizei(kInstanceStride));
        return;
    }
    // Limited to one pass, because after several passes the states in place are those of the last
    // and not of the first. BindGeometry has already switched the vertex array, so different
    // geometries can share the pass.
    if (!instanced && passes == 1 && m == boundMaterial_ && technique == boundTechnique_) {
        // The same single pass as the item before: its program, textures and states are
        // still in place, only the constants change.
        m->CommitChanges();
        ++Gr::g_frameStats.passes;
        DrawBound(g, indexOffset, 0);
        return;
    }
    // Cleared before any pass begins and set again only after a single pass has begun, so a failed
    // BeginPass never leaves a material marked as bound.
    boundMaterial_ = nullptr;
    for (uint32_t p = 0; p < passes; ++p) {
        if (!instanced) {
            if (!m->BeginPass(technique, p, drawState_, drawBuffer_)) continue;
            ++Gr::g_frameStats.passes;
            DrawBound(g, indexOffset, 0);
            if (passes == 1) {
                boundMaterial_ = m;
                boundTechnique_ = technique;
            }
            continue;
        }
        if (!m->BeginPass(technique, p, drawState_, drawBuffer_)) continue;
        ++Gr::g_frameStats.passes;
        const float* src = model->GetInstances();
        // The pass stays bound while each instance puts its own matrix into SHARED_WORLD and
        // draws. Two passes over 100 instances make 200 draw calls, where the hardware path may
        // need only 2.
        for (uint32_t i = 0; i < instances; ++i) {
            pool_.SetMatrix(SHARED_WORLD, Gr::MatFromD3d(src + size_t(i) * 16));
            m->CommitChanges();
            DrawBound(g, indexOffset, 0);
        }
    }
}

// Draws the unit quad with the material's current technique, in the bound target and the viewport
// in force. Clip planes from the last rendered area still apply, through DrawQuadPasses.
void CGlDevice::DrawQuad(Gr::IMaterial* material, Gr::ICamera* camera) {
    if (!material || !BeginFrame()) return;
    auto* m = static_cast<CGlMaterial*>(material);
    if (!m->HasEffect()) return;
    // Without a camera the shared values stay as the last draw left them. With one, the world is
    // taken as identity, so the world-view-projection matrix is just the view-projection.
    if (camera) {
        auto* cam = static_cast<Gr::CCamera*>(camera);
        glm::mat4 viewProjection = cam->GetViewProjection();
        pool_.SetMatrix(SHARED_VIEW, cam->GetView());
        pool_.SetMatrix(SHARED_WORLD_VIEW_PROJECTION, viewProjection);
        pool_.SetMatrix(SHARED_VIEW_PROJECTION, viewProjection);
        pool_.SetVector(SHARED_CAMERA_POSITION, cam->GetEye());
    }
    float half[2];
    GetHalfPixelOffset(half);
    drawState_.halfPixel[0] = half[0];
    drawState_.halfPixel[1] = half[1];
    uint32_t drawn = DrawQuadPasses(m, m->GetCurrentTechnique());
    Gr::g_frameStats.drawCalls += drawn;
    // The quad is two triangles in each pass, so 3 drawn passes add 6.
    Gr::g_frameStats.triangles += 2 * drawn;
}

// ---- textures ----------------------------------------------------------------------------

Gr::ITexture* CGlDevice::CreateTexture(uint32_t format, Gr::Size size,
                                       Gr::TextureFlags requested) {
    // Other requested flags are dropped, so a render target cannot be made through this call.
    uint32_t flags = requested & (Gr::TEXTURE_MIPMAPS | Gr::TEXTURE_DYNAMIC);
    uint32_t levels =
        (flags & Gr::TEXTURE_MIPMAPS) ? 1 : TextureLevelCount(size.width, size.height);
    if (!(caps_ & Gr::CAPS_AUTO_MIPMAPS)) flags &= ~Gr::TEXTURE_MIPMAPS;
    return CGlTexture2d::Create(format, size, flags, levels, 0, 0);
}

Gr::ITexture* CGlDevice::CreateRenderTarget(uint32_t format, Gr::Size size,
                                            Gr::TextureFlags requested, uint32_t antialias) {
    uint32_t flags =
        (requested & (Gr::TEXTURE_MIPMAPS | Gr::TEXTURE_DYNAMIC)) | Gr::TEXTURE_RENDER_TARGET;
    // Levels above 2 are treated as 2 and not refused.
    if (antialias > 2) antialias = 2;
    uint32_t samples = SamplesForLevel(antialias);
    if (antialias && !samples) {
        LogMessage(LOG_ERROR, "Anti-aliasing level %u is not available", antialias);
        // The failed texture is created with no format and a size of 0 x 0, but keeps its flags
        // and its level.
        return CGlTexture2d::Create(GR_FORMAT_NONE, {0, 0}, flags, 1, antialias, 0);
    }
    // A multisampled image has just one level in GL, so mipmaps and anti-aliasing exclude each
    // other here.
    if (antialias) flags &= ~Gr::TEXTURE_MIPMAPS;
    return CGlTexture2d::Create(format, size, flags, 1, antialias, samples);
}

Gr::ITexture* CGlDevice::CreateDepthTexture(Gr::Size size, uint32_t antialias) {
    if (antialias > 2) antialias = 2;
    uint32_t samples = SamplesForLevel(antialias);
    // A level of 0 also gives 0 samples but is a valid request, so both values are tested to find
    // a level that cannot be had.
    if (antialias && !samples) {
        LogMessage(LOG_ERROR, "Anti-aliasing level %u is not available", antialias);
        return CGlTextureDepth::Create({0, 0}, antialias, 0);
    }
    return CGlTextureDepth::Create(size, antialias, samples);
}

// Reads and decodes a 2D texture from a file. Whatever goes wrong is logged, and the result is
// then FromImage's texture for a null image.
Gr::ITexture* CGlDevice::LoadTexture(const char16_t* path) {
    std::vector<uint8_t> bytes;
    // Starts as null so that the shared GrImageFree below has a defined pointer even when the file
    // was never read or decoded.
    GrImage* image = nullptr;
    GrImageInfo info;
    if (path && FileReadAll(path, bytes) &&
        GrImageDecode(bytes.data(), bytes.size(), &image, &info, path) &&
        image->kind != GR_KIND_VOLUME) {
        CGlTexture2d* t = CGlTexture2d::FromImage(image, false);
        GrImageFree(image);
        return t;
    }
    GrImageFree(image);
    LogMessage(LOG_ERROR, "Error loading texture %S", path ? path : u"");
    return CGlTexture2d::FromImage(nullptr, false);
}

Gr::ITexture* CGlDevice::LoadTextureFromMemory(size_t length, const void* data, uint32_t) {
    return LoadTextureFromFileData(nullptr, length, data, false);
}

// The shared path for 2D and cube textures held in memory; file only names the source for the
// decoder and the log, and may be null. The cube argument decides which kind is wanted, and so
// also which kind of empty texture comes back on failure.
Gr::ITexture* CGlDevice::LoadTextureFromFileData(const char16_t* file, size_t length,
                                                 const void* data, bool cube) {
    GrImage* image = nullptr;
    GrImageInfo info;
    if (data && GrImageDecode(data, length, &image, &info, file)) {
        if (!cube && image->kind != GR_KIND_VOLUME) {
            CGlTexture2d* t = CGlTexture2d::FromImage(image, true);
            GrImageFree(image);
            return t;
        }
        // GL requires the faces of a cube to be square, so a cube image with unequal sides is
        // treated as a failed load.
        if (cube && image->kind == GR_KIND_CUBE && image->width == image->height) {
            CGlTextureCube* t = CGlTextureCube::FromImage(image);
            GrImageFree(image);
            return t;
        }
    }
    GrImageFree(image);
    if (file)
        LogMessage(LOG_ERROR, "Error loading texture from memory: %S", file);
    else
        LogMessage(LOG_ERROR, "Error loading texture from memory");
    if (cube) return CGlTextureCube::FromImage(nullptr);
    return CGlTexture2d::FromImage(nullptr, true);
}

Gr::ITexture* CGlDevice::LoadTextureCube(const char16_t* path) {
    std::vector<uint8_t> bytes;
    GrImage* image = nullptr;
    GrImageInfo info;
    if (path && FileReadAll(path, bytes) &&
        GrImageDecode(bytes.data(), bytes.size(), &image, &info, path) && image->kind == GR_KIND_CUBE &&
        image->width == image->height) {
        CGlTextureCube* t = CGlTextureCube::FromImage(image);
        GrImageFree(image);
        return t;
    }
    GrImageFree(image);
    LogMessage(LOG_ERROR, "Error loading cube texture %S", path ? path : u"");
    return CGlTextureCube::FromImage(nullptr);
}

Gr::ITexture* CGlDevice::LoadTextureCubeFromMemory(size_t length, const void* data, uint32_t) {
    return LoadTextureFromFileData(nullptr, length, data, true);
}

// ---- display settings and the window ---------------------------------------------------

namespace {

Gr::PixelRect ToPixelRect(const ScreenRect& r) {
    return {r.left, r.top, r.right, r.bottom};
}

ScreenRect ToScreenRect(const Gr::PixelRect& r) {
    return {r.left, r.top, r.right, r.bottom};
}

}  // namespace

// The structure is filled with the values held now before the window layer sees it, so anything
// that layer leaves untouched keeps its former value.
void CGlDevice::ReadDesktop() {
    DesktopInfo desktop;
    desktop.width = desktop_.width;
    desktop.height = desktop_.height;
    desktop.workArea = ToScreenRect(workArea_);
    desktop.frame = ToScreenRect(frame_);
    window_.ReadDesktop(desktop);
    desktop_ = {desktop.width, desktop.height};
    workArea_ = ToPixelRect(desktop.workArea);
    frame_ = ToPixelRect(desktop.frame);
}

// Gathers what ComputeWindowRect has to know about the surroundings. A headless device has no
// window frame, so its frame is given as zero.
Gr::WindowEnvironment CGlDevice::Environment() const {
    Gr::WindowEnvironment env;
    env.desktop = desktop_;
    env.workArea = workArea_;
    env.frame = IsHeadless() ? Gr::PixelRect{0, 0, 0, 0} : frame_;
    env.client = windowRect_;
    // The live client area counts only outside full screen. In full screen, or without a window,
    // the rectangle chosen last is reported instead.
    if (window_ && !window_.IsFullScreen()) env.client = ToPixelRect(window_.GetClientRect());
    env.hasParent = parent_ != nullptr;
    return env;
}

// Makes the colour and depth storage of the back buffer fit the rectangle, and does nothing if the
// size is already right. A width or height of 0 or less becomes 1, since GL cannot attach an image
// without pixels.
bool CGlDevice::ResetBackBuffer(const Gr::PixelRect& rect) {
    Gr::Size size{uint32_t(rect.Width() > 0 ? rect.Width() : 1),
                  uint32_t(rect.Height() > 0 ? rect.Height() : 1)};
    if (backColor_ && size.width == backSize_.width && size.height == backSize_.height) return true;
    // Only the back buffer depends on the size: buffers, vertex formats and the quad are
    // used by geometries and materials that outlive any resize.
    if (backColor_) {
        GLuint rbs[] = {backColor_, backDepth_};
        glDeleteRenderbuffers(2, rbs);
    }
    ++resetCount_;
    glCreateRenderbuffers(1, &backColor_);
    glNamedRenderbufferStorage(backColor_, GL_RGBA8, GLsizei(size.width), GLsizei(size.height));
    glCreateRenderbuffers(1, &backDepth_);
    glNamedRenderbufferStorage(backDepth_, GL_DEPTH24_STENCIL8, GLsizei(size.width),
                               GLsizei(size.height));
    // The framebuffer object itself is kept and only its attachments change, so backFbo_ remains
    // valid for code that holds it.
    glNamedFramebufferRenderbuffer(backFbo_, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, backColor_);
    glNamedFramebufferRenderbuffer(backFbo_, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                   backDepth_);
    GLenum status = glCheckNamedFramebufferStatus(backFbo_, GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        LogMessage(LOG_ERROR, "The back buffer of %ux%u is incomplete (0x%04x)", size.width,
                   size.height, status);
        return false;
    }
    backSize_ = size;
    // Targets that used the back buffer's depth follow the new one.
    if (boundCount_ && !boundDepth_)
        glNamedFramebufferRenderbuffer(targetFbo_, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                       backDepth_);
    // Binding comes first because it updates targetSize_ when the back buffer is the target, and
    // ApplyViewport turns its fractions into pixels from that size.
    BindTargets();
    ApplyViewport();
    ApplyScissor();
    return true;
}

// Puts the window into the mode held in mode_. MODE_HIDDEN asks nothing of the window and
// succeeds, which covers the first call from Initialize.
bool CGlDevice::ApplyWindowMode(const Gr::PixelRect& rect) {
    if (mode_ == Gr::MODE_FULLSCREEN) {
        // Only a mode the display has: an unknown refresh rate fails, so that the caller can
        // fall back to the default rate.
        uint32_t refresh =
            IsDisplayValueSet(0, Gr::DISPLAY_REFRESH) ? displayValues_[0][Gr::DISPLAY_REFRESH] : 0;
        return window_.EnterFullScreen(rect.Width(), rect.Height(), refresh);
    }
    if (mode_ == Gr::MODE_WINDOWED) return window_.EnterWindowed(parent_ == nullptr);
    return true;
}

// Full screen and hidden modes ignore the position, so only a windowed device moves its window.
void CGlDevice::PlaceWindow(const Gr::PixelRect& rect) {
    if (mode_ != Gr::MODE_WINDOWED) return;
    window_.Place(ToScreenRect(rect));
}

// Carries out the changes collected in pending_ and returns 0 if the mode or the back buffer could
// not be had. In that case pending_ is left as it was, so the next BeginFrame tries again. Both
// paths out clear displayChangeInProgress, which marks window events raised meanwhile as the
// device's own.
int CGlDevice::ApplyDisplaySettings() {
    if (!window_ && !IsHeadless()) return 0;
    // The back buffer may be replaced below, so an open frame is closed first; the next draw opens
    // it again through BeginFrame.
    if (state_ & Gr::STATE_SCENE_OPEN) EndScene();
    Gr::g_frameStats.displayChangeInProgress = true;
    // Work area and frame can change while the program runs, so they are read again before the
    // window's rectangle is worked out from them.
    if (window_ && mode_ == Gr::MODE_WINDOWED) ReadDesktop();
    bool minimized = window_.IsMinimized();
    // These changes need the mode and the back buffer done again; a change of position alone just
    // moves the window, in the second branch.
    const uint32_t reset =
        Gr::PENDING_MODE | Gr::PENDING_PARENT | Gr::PENDING_REFRESH | Gr::PENDING_SIZE;
    if ((pending_ & reset) && !minimized) {
        Gr::PixelRect rect = ComputeWindowRect(Environment());
        windowRect_ = rect;
        if (!ApplyWindowMode(rect) || !ResetBackBuffer(rect)) {
            Gr::g_frameStats.displayChangeInProgress = false;
            return 0;
        }
        bool vsync = IsDisplayValueSet(mode_, Gr::DISPLAY_VSYNC) &&
                     displayValues_[mode_][Gr::DISPLAY_VSYNC] != 0;
        // The refusal does not stop the change and is logged once for the life of the device. A
        // headless device that asks for vertical sync ends here too, as its context accepts only
        // interval 0.
        if (!context_.SetSwapInterval(vsync ? 1 : 0) && !vsyncRefused_) {
            vsyncRefused_ = true;
            LogMessage(LOG_INFO, "Vertical sync is not available: frames are not paced");
        }
        // The window is placed before it is shown, so that it appears where it belongs.
        PlaceWindow(rect);
        window_.SetVisible(mode_ != Gr::MODE_HIDDEN);
    } else if (pending_ & Gr::PENDING_POSITION) {
        Gr::PixelRect rect = ComputeWindowRect(Environment());
        windowRect_ = rect;
        PlaceWindow(rect);
    }
    pending_ = 0;
    Gr::g_frameStats.displayChangeInProgress = false;
    return 1;
}

// Switches between window and full screen. If the new mode fails, the old one is applied again, so
// mode_ does not stay on a mode that could not be entered. A hidden device is left alone.
void CGlDevice::ToggleFullscreen() {
    if (mode_ != Gr::MODE_FULLSCREEN && mode_ != Gr::MODE_WINDOWED) return;
    // ApplyDisplaySettings acts only on pending bits and clears them on success, so the bit is set
    // before each attempt that changes the mode.
    pending_ |= Gr::PENDING_MODE;
    if (mode_ == Gr::MODE_FULLSCREEN) {
        mode_ = Gr::MODE_WINDOWED;
        if (ApplyDisplaySettings()) return;
        mode_ = Gr::MODE_FULLSCREEN;
        pending_ |= Gr::PENDING_MODE;
        ApplyDisplaySettings();
        return;
    }
    mode_ = Gr::MODE_FULLSCREEN;
    if (ApplyDisplaySettings()) return;
    // The display may lack the chosen refresh rate. Full screen is tried once more with a rate of
    // 0, the default, and the chosen rate comes back only if that fails too.
    uint32_t refresh = displayValues_[0][Gr::DISPLAY_REFRESH];
    displayValues_[0][Gr::DISPLAY_REFRESH] = 0;
    displaySet_[0] |= 1u << Gr::DISPLAY_REFRESH;
    pending_ |= Gr::PENDING_MODE;
    if (ApplyDisplaySettings()) return;
    displayValues_[0][Gr::DISPLAY_REFRESH] = refresh;
    mode_ = Gr::MODE_WINDOWED;
    pending_ |= Gr::PENDING_MODE;
    ApplyDisplaySettings();
}

// A window at rest in windowed mode: its moves and sizes are the user's, and are kept as
// the windowed mode's values.
bool CGlDevice::IsWindowResting() const {
    // The flag keeps out moves and sizes that ApplyDisplaySettings itself causes; without it they
    // would be stored as though the user had made them.
    return !Gr::g_frameStats.displayChangeInProgress && !window_.IsMinimized() &&
           !window_.IsFullScreen() && mode_ == Gr::MODE_WINDOWED;
}

void CGlDevice::OnWindowMoved(int32_t x, int32_t y) {
    if (!IsWindowResting()) return;
    // A window on a screen to the left or above has negative coordinates. The cast keeps their
    // bits: -100 is stored as 0xFFFFFF9C and reads as -100 again when cast back.
    SetDisplayValue(Gr::MODE_WINDOWED, Gr::DISPLAY_LEFT, uint32_t(x));
    SetDisplayValue(Gr::MODE_WINDOWED, Gr::DISPLAY_TOP, uint32_t(y));
}

void CGlDevice::OnWindowResized(int32_t width, int32_t height) {
    // The size of a maximised window is not stored, so the windowed mode keeps the size to return
    // to.
    if (!IsWindowResting() || window_.IsMaximized()) return;
    SetDisplayValue(Gr::MODE_WINDOWED, Gr::DISPLAY_WIDTH, uint32_t(width));
    SetDisplayValue(Gr::MODE_WINDOWED, Gr::DISPLAY_HEIGHT, uint32_t(height));
}

void CGlDevice::OnWindowMaximized() {
    // Maximising a windowed demo means full screen.
    if (mode_ == Gr::MODE_WINDOWED) toggleRequested_ = true;
}

// STATE_ACTIVE decides whether BeginFrame slows the device down.
void CGlDevice::OnWindowFocus(bool gained) {
    if (gained)
        state_ |= Gr::STATE_ACTIVE;
    else
        state_ &= ~Gr::STATE_ACTIVE;
}

void CGlDevice::OnToggleFullScreen() {
    toggleRequested_ = true;
}

void CGlDevice::ProcessWindowRequests() {
    if (!toggleRequested_) return;
    // Cleared before the work, so that a request raised by the toggle itself is kept for the next
    // frame and not lost.
    toggleRequested_ = false;
    // The maximised state is undone first, so that a later return to windowed mode does not find
    // the window still maximised.
    if (window_.IsMaximized()) window_.Restore();
    ToggleFullscreen();
}

void CGlDevice::SetTitle(const char16_t* title) {
    // The title is kept as well as shown, because Initialize needs it when the title is set before
    // there is a window.
    StoreTitle(title);
    window_.SetTitle(ToUtf8(title ? title : u"").c_str());
}

// ---- frames ------------------------------------------------------------------------------

bool CGlDevice::BeginFrame() {
    if (!glReady_) return false;
    if (state_ & Gr::STATE_SCENE_OPEN) return true;
    ProcessWindowRequests();
    // In the background each frame waits 50 ms, which holds the device to at most 20 frames a
    // second.
    if (!(state_ & Gr::STATE_ACTIVE)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (pending_ && !ApplyDisplaySettings()) return false;
    state_ |= Gr::STATE_SCENE_OPEN;
    return true;
}

// Only the flag changes; no GL work is attached to the end of a scene.
void CGlDevice::EndScene() {
    state_ &= ~Gr::STATE_SCENE_OPEN;
}

// Finishes a frame: statistics first, then the overlay and the hook on top of the picture, then
// the copy to the window and the swap. Overlay and hook run only if something opened a scene, but
// the back buffer is presented in either case. Without a window the commands are just flushed.
void CGlDevice::EndFrame() {
    // A message that stopped coming still gets its count said within a second; repeat
    // records of one-off messages age out once a frame.
    LogThrottleFlush();
    LogOnceExpire();
    if (!glReady_ || (state_ & Gr::STATE_LOST)) return;
    ++Gr::g_frameStats.frames;
    // Recorded before DrawOverlay, which shows figures from this history.
    history_.Add(GetTick(), Gr::g_frameStats);
    uint64_t now = CounterNow();
    if (lastCounter_) {
        double interval = double(now - lastCounter_) / double(Gr::g_frameStats.frequency);
        // A running average that takes a tenth of each difference. From 16 ms, one frame of 26 ms
        // moves it to 17 ms. The first frame has no earlier counter and only starts the clock.
        frameTime_ += (interval - frameTime_) * 0.1;
    }
    lastCounter_ = now;
    if (state_ & Gr::STATE_SCENE_OPEN) {
        if (overlay_) DrawOverlay();
        if (postFrame_) RunPostFrameHook();
        EndScene();
    }
    if (window_) {
        int dw = 0, dh = 0;
        context_.GetDrawableSize(&dw, &dh);
        if (dw != presentSize_[0] || dh != presentSize_[1]) {
            // Mesa reads the window's size again only when the context is made current.
            presentSize_[0] = dw;
            presentSize_[1] = dh;
            context_.Revalidate();
        }
        // A blit is cut by the scissor rectangle, so the test goes off for the copy; ApplyScissor
        // brings it back after the swap.
        glDisable(GL_SCISSOR_TEST);
        // Equal sizes copy pixel for pixel. Otherwise, as when the window has been resized and the
        // back buffer has not followed, the picture is stretched with smoothing.
        bool same = uint32_t(dw) == backSize_.width && uint32_t(dh) == backSize_.height;
        // The back buffer holds its top row first; the window's framebuffer its bottom row.
        // The window's framebuffer must be bound: Mesa makes its buffers only then.
        glBindFramebuffer(GL_READ_FRAMEBUFFER, backFbo_);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        glBlitFramebuffer(0, 0, GLint(backSize_.width), GLint(backSize_.height), 0, dh, dw, 0,
                          GL_COLOR_BUFFER_BIT, same ? GL_NEAREST : GL_LINEAR);
        context_.Swap();
        BindTargets();
        ApplyScissor();
    } else {
        glFlush();
    }
}

CGlFont* CGlDevice::Font() {
    // Set before the attempt, so a font that cannot be made is not tried again with each text;
    // callers must accept null.
    if (!fontTried_) {
        fontTried_ = true;
        font_ = QM_NEW(CGlFont);
        // The overlay's face: Verdana where installed, else the closest sans face.
        if (!font_->Create("verdana", 12)) {
            HeapDelete(font_);
            font_ = nullptr;
        }
    }
    return font_;
}

void CGlDevice::DrawOverlay() {
    char16_t text[64];
    FormatBufW(text, 64, u"FPS: %u, Draw: %03u, Tris: %03u", history_.Frames(),
               history_.LastDrawCalls(), history_.LastTriangles());
    CGlFont* font = Font();
    if (!font) return;
    int32_t W = int32_t(targetSize_.width), H = int32_t(targetSize_.height);
    int32_t right = W - 4, top = 4, bottom = H - 4;
    // The line is set against the right edge with a margin of 4 pixels. If it is too long for
    // that, it starts at 4 and loses its end to the clip rectangle.
    int32_t x = right - font->Measure(text);
    if (x < 4) x = 4;
    int32_t clip[4] = {x, top, right, bottom};
    font->Draw(text, x, top, 0xFF000000, targetSize_, clip);
    // The text is drawn twice, first in black and then in white one pixel up and to the left,
    // which leaves a shadow that reads on any picture. The clip rectangle moves along, so both
    // copies are cut at the same letter.
    int32_t moved[4] = {x - 1, top - 1, right - 1, bottom - 1};
    font->Draw(text, x - 1, top - 1, 0xFFFFFFFF, targetSize_, moved);
}

// Tools drawn after the frame know OpenGL's conventions, not the device's: they get the back
// buffer with the lower-left clip origin, the whole picture as viewport, every colour channel
// writable, no scissor and no clip distances. Window-coordinate y then runs upward from
// memory row 0, which is the picture's top row, so a hook draws with y mirrored (the
// overlay flips its vertices). Everything else the hook must restore itself.
void CGlDevice::RunPostFrameHook() {
    GLboolean colorMask[4];
    // The colour mask and unpack settings are read back from GL because the device keeps no copy
    // of them, unlike the state that the calls after the hook rebuild from its fields.
    glGetBooleanv(GL_COLOR_WRITEMASK, colorMask);
    GLint unpackAlignment = 1, unpackRowLength = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpackAlignment);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &unpackRowLength);
    glBindFramebuffer(GL_FRAMEBUFFER, backFbo_);
    glViewport(0, 0, GLsizei(backSize_.width), GLsizei(backSize_.height));
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    for (uint32_t i = 0; i < kClipPlaneCount; ++i) glDisable(GL_CLIP_DISTANCE0 + i);
    // Only the origin changes; the depth range stays 0 to 1, so the hook's depth values mean the
    // same as the device's.
    glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
    postFrame_(backSize_);
    glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, unpackAlignment);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, unpackRowLength);
    glColorMask(colorMask[0], colorMask[1], colorMask[2], colorMask[3]);
    ApplyClipDistances();
    BindTargets();
    ApplyViewport();
    ApplyScissor();
}

// Writes formatted text at a position given in fractions of the viewport, with y running upward.
// The result is 12 pixels as a fraction of the target's height, 0.02 at a height of 600, so a
// caller can step from line to line; it is 0 if no frame could begin.
float CGlDevice::DrawText(float x, float y, uint32_t argb, const char16_t* format, ...) {
    if (!BeginFrame()) return 0;
    char16_t text[256];
    va_list ap;
    va_start(ap, format);
    FormatBufVW(text, 256, format ? format : u"", ap);
    va_end(ap);
    CGlFont* font = Font();
    const Gr::Rect& v = viewport_;
    float W = float(targetSize_.width), H = float(targetSize_.height);
    float px = W * (v.x0 + (v.x1 - v.x0) * x);
    // The 1 minus turns the upward y into rows counted from the top. With the viewport covering an
    // 800 x 600 target, (0.5, 0.25) becomes pixel (400, 450).
    float py = H * (1.0f - (v.y0 + (v.y1 - v.y0) * y));
    int32_t ix = Gr::RoundPixel(px), iy = Gr::RoundPixel(py);
    int32_t clip[4] = {ix, iy, int32_t(W), int32_t(H)};
    if (font) font->Draw(text, ix, iy, argb, targetSize_, clip);
    return 12.0f / H;
}

// ---- targets, viewport, scissor, clear, copy -----------------------------------------------

void CGlDevice::BindTargets() {
    if (boundCount_ == 0) {
        glBindFramebuffer(GL_FRAMEBUFFER, backFbo_);
        targetSize_ = backSize_;
    } else {
        glBindFramebuffer(GL_FRAMEBUFFER, targetFbo_);
    }
}

void CGlDevice::ReleaseBoundTargets(uint32_t from) {
    // Counts down from the last slot to from, including it: with four slots and from at 1, slots
    // 3, 2 and 1 are released.
    for (uint32_t i = kMaxRenderTargets; i-- > from;) {
        if (bound_[i]) bound_[i]->Release();
        bound_[i] = nullptr;
    }
}

// Directs drawing to up to kMaxRenderTargets textures, or back to the back buffer when count is 0
// or targets is null. The device takes a reference on each texture it binds. Entries that are null
// or not render targets leave a gap that receives no colour, and a missing depth texture is
// replaced by the back buffer's depth.
void CGlDevice::SetRenderTargets(uint32_t count, Gr::ITexture* const* targets,
                                 Gr::ITexture* depth) {
    if (count > kMaxRenderTargets) count = kMaxRenderTargets;
    if (!targets) count = 0;
    Gr::ITexture* previous[kMaxRenderTargets];
    // The old references are moved aside and released only at the end. A texture bound both before
    // and after would otherwise lose its last reference before it gets the new one.
    std::memcpy(previous, bound_, sizeof(previous));
    Gr::ITexture* previousDepth = boundDepth_;
    std::memset(bound_, 0, sizeof(bound_));
    boundDepth_ = nullptr;
    if (count == 0) {
        boundCount_ = 0;
        BindTargets();
    } else {
        GLenum buffers[kMaxRenderTargets];
        // The loop covers slots past count too, so that textures from an earlier, larger set are
        // detached from targetFbo_.
        for (uint32_t i = 0; i < kMaxRenderTargets; ++i) {
            GLenum slot = GL_COLOR_ATTACHMENT0 + i;
            CGlTexture2d* t = i < count ? As2d(targets[i]) : nullptr;
            if (t && !(t->GetFlags() & Gr::TEXTURE_RENDER_TARGET)) {
                LogThrottled(LOG_ERROR, "Render target %u is not a render-target texture", i);
                t = nullptr;
            }
            glNamedFramebufferRenderbuffer(targetFbo_, slot, GL_RENDERBUFFER, 0);
            AttachColor(targetFbo_, slot, t);
            buffers[i] = t ? slot : GL_NONE;
            if (t) {
                t->AddRef();
                // Marked at binding time, since the device does not follow which later draws
                // really write to the texture.
                t->MarkContentChanged();
                bound_[i] = t;
            }
        }
        glNamedFramebufferDrawBuffers(targetFbo_, GLsizei(count), buffers);
        // Depth and stencil are both detached first. A depth texture is attached to the depth
        // point alone, and the back buffer's stencil would otherwise stay behind beside it.
        glNamedFramebufferRenderbuffer(targetFbo_, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
        if (depth && AsGl(depth)->GetKind() == Gr::TEXTURE_DEPTH) {
            auto* d = static_cast<CGlTextureDepth*>(depth);
            glNamedFramebufferRenderbuffer(targetFbo_, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                                           d->GetRenderbuffer());
            d->AddRef();
            boundDepth_ = d;
        } else {
            glNamedFramebufferRenderbuffer(targetFbo_, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                           backDepth_);
        }
        boundCount_ = count;
        // Slot 0 sets the size for viewport and scissor. If it is empty, the size is 1 x 1, which
        // also keeps GetHalfPixelOffset from dividing by 0.
        Gr::Size size{1, 1};
        if (CGlTexture2d* t0 = As2d(bound_[0])) {
            t0->GetSize(&size.width, &size.height);
            if (!size.width) size.width = 1;
            if (!size.height) size.height = 1;
        }
        targetSize_ = size;
        BindTargets();
        GLenum status = glCheckNamedFramebufferStatus(targetFbo_, GL_FRAMEBUFFER);
        if (status != GL_FRAMEBUFFER_COMPLETE)
            LogThrottled(LOG_ERROR, "These render targets cannot be drawn together (0x%04x)", status);
    }
    for (Gr::ITexture* t : previous)
        if (t) t->Release();
    if (previousDepth) previousDepth->Release();
    // A new target starts with the scissor rectangle covering it, as in Direct3D.
    scissorPixels_ = {0, 0, int32_t(targetSize_.width), int32_t(targetSize_.height)};
    // viewport_ is kept in fractions, so the same viewport is turned into pixels of the new target
    // here.
    ApplyScissor();
    ApplyViewport();
}

// Turns the fractional viewport into pixels and keeps the result in viewportPixels_, which Clear
// and GetHalfPixelOffset rely on. It must therefore run after each change of targetSize_.
void CGlDevice::ApplyViewport() {
    Gr::PixelRect p = Gr::ViewportPixels(targetSize_, viewport_);
    viewportPixels_ = p;
    // The top edge goes in unflipped, because row 0 is the top of each target. A negative size
    // would be a GL error and becomes 0.
    glViewport(p.left, p.top, p.Width() > 0 ? p.Width() : 0, p.Height() > 0 ? p.Height() : 0);
    glDepthRangef(0.0f, 1.0f);
}

void CGlDevice::ApplyScissor() {
    const Gr::PixelRect& s = scissorPixels_;
    // The rectangle is set even while the test is off, so that switching it on finds the current
    // one.
    glScissor(s.left, s.top, s.Width() > 0 ? s.Width() : 0, s.Height() > 0 ? s.Height() : 0);
    if (scissorOn_)
        glEnable(GL_SCISSOR_TEST);
    else
        glDisable(GL_SCISSOR_TEST);
}

void CGlDevice::SetViewport(const Gr::Rect& rect) {
    viewport_ = rect;
    if (glReady_) ApplyViewport();
}

void CGlDevice::SetScissor(const Gr::Rect& rect) {
    scissorRect_ = rect;
    // The full rectangle from 0 to 1 is the way to switch the scissor off; any other rectangle
    // switches it on.
    scissorOn_ = !(rect.x0 == 0 && rect.y0 == 0 && rect.x1 == 1 && rect.y1 == 1);
    scissorPixels_ = Gr::ScissorPixels(targetSize_, rect);
    // Before GL is ready the values are only stored.
    if (glReady_) ApplyScissor();
}

void CGlDevice::GetHalfPixelOffset(float out[2]) const {
    // Direct3D 9 puts pixel centres on integer coordinates, half a pixel left of and above
    // GL's, so its geometry lands half a pixel right of and below where GL would put it.
    // A pixel spans 2 / (viewport size) in clip space, so the shift follows the viewport,
    // not the whole target.
    const float k = 127.0f / 128.0f;
    int32_t w = viewportPixels_.Width(), h = viewportPixels_.Height();
    // Half a pixel is 1 / width in clip space, taken here at 127/128 of that: a viewport 1280 wide
    // gives about 0.000775. An empty viewport falls back on the target's size, so there is no
    // division by 0.
    out[0] = k / float(w > 0 ? w : int32_t(targetSize_.width));
    out[1] = -k / float(h > 0 ? h : int32_t(targetSize_.height));
}

// Clears the chosen buffers within the viewport and scissor. It returns 0 only if no frame can
// begin; having nothing to clear counts as success.
int CGlDevice::Clear(Gr::ClearFlags flags, uint32_t argb) {
    if (!BeginFrame()) return 0;
    GLbitfield mask = 0;
    if (flags & Gr::CLEAR_COLOR) mask |= GL_COLOR_BUFFER_BIT;
    if (flags & Gr::CLEAR_DEPTH) mask |= GL_DEPTH_BUFFER_BIT;
    if (flags & Gr::CLEAR_STENCIL) mask |= GL_STENCIL_BUFFER_BIT;
    if (!mask) return 1;
    // Direct3D clears the viewport, cut by the scissor rectangle while that is on.
    Gr::PixelRect full{0, 0, int32_t(targetSize_.width), int32_t(targetSize_.height)};
    // The viewport may reach beyond the target, so it is first cut to the target's area.
    Gr::PixelRect r = Intersect(viewportPixels_, full);
    if (scissorOn_) r = Intersect(r, scissorPixels_);
    if (r.Width() > 0 && r.Height() > 0) {
        // glClear obeys the write masks that the last pass left behind. They are saved, opened for
        // the clear and put back, so the next draw finds the state it expects.
        GLboolean colorMask[4], depthMask;
        GLint stencilMask;
        glGetBooleanv(GL_COLOR_WRITEMASK, colorMask);
        glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
        glGetIntegerv(GL_STENCIL_WRITEMASK, &stencilMask);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glDepthMask(GL_TRUE);
        glStencilMask(0xFF);
        // glClear ignores the viewport, so the scissor test is what limits it to r, even when the
        // device's own scissor is off.
        glEnable(GL_SCISSOR_TEST);
        glScissor(r.left, r.top, r.Width(), r.Height());
        // The colour is packed with alpha on top: 0x80FF4000 gives red 1, green 64/255, blue 0 and
        // alpha 128/255.
        glClearColor(float(argb >> 16 & 255) / 255.0f, float(argb >> 8 & 255) / 255.0f,
                     float(argb & 255) / 255.0f, float(argb >> 24) / 255.0f);
        glClearDepth(1.0);
        glClearStencil(0);
        glClear(mask);
        glColorMask(colorMask[0], colorMask[1], colorMask[2], colorMask[3]);
        glDepthMask(depthMask);
        glStencilMask(GLuint(stencilMask));
        ApplyScissor();
    }
    return 1;
}

// Copies one colour surface to another and stretches it if the sizes differ; a null texture stands
// for the back buffer. What cannot be copied is logged and skipped, including a copy of a texture
// onto itself.
void CGlDevice::CopyColorBuffer(Gr::ITexture* source, Gr::ITexture* destination) {
    if (!glReady_) return;
    CGlTexture2d* src = As2d(source);
    CGlTexture2d* dst = As2d(destination);
    // As2d turns textures of the wrong kind into null, which would look like the back buffer
    // below, so the original pointers are tested here.
    if ((source && (!src || !src->HasStorage())) || (destination && (!dst || !dst->HasStorage()))) {
        LogThrottled(LOG_ERROR, "Cannot copy between these surfaces");
        return;
    }
    if (source && source == destination) {
        LogThrottled(LOG_ERROR, "Cannot copy a surface onto itself");
        return;
    }
    if (dst && dst->IsMultisampled()) {
        LogThrottled(LOG_ERROR, "A multisampled render target cannot receive a copy");
        return;
    }
    Gr::Size ss = src ? src->GetStorageSize() : backSize_;
    Gr::Size ds = dst ? dst->GetStorageSize() : backSize_;
    GLuint readFbo = backFbo_, drawFbo = backFbo_;
    GLuint resolved = 0;
    if (src) {
        readFbo = copyRead_;
        AttachColor(copyRead_, GL_COLOR_ATTACHMENT0, src);
    }
    if (dst) {
        drawFbo = copyDraw_;
        AttachColor(copyDraw_, GL_COLOR_ATTACHMENT0, dst);
    }
    // Blits obey the scissor test, which would cut the copy; ApplyScissor restores it below.
    glDisable(GL_SCISSOR_TEST);
    bool sameSize = ss.width == ds.width && ss.height == ds.height;
    // The back buffer has no store format to compare, so a copy between it and a texture counts as
    // differing. A multisampled source going to the back buffer therefore takes the extra step
    // below even at equal size.
    bool sameFormat = dst ? src && dst->GetStoreFormat() == src->GetStoreFormat() : !src;
    if (src && src->IsMultisampled() && !(sameSize && sameFormat)) {
        // GL resolves only between equal sizes and formats: resolve first, then stretch.
        const GlFormat& f = *GlFormatOf(src->GetStoreFormat());
        glCreateTextures(GL_TEXTURE_2D, 1, &resolved);
        glTextureStorage2D(resolved, 1, f.internalFormat, GLsizei(ss.width), GLsizei(ss.height));
        glNamedFramebufferTexture(copyDraw_, GL_COLOR_ATTACHMENT0, resolved, 0);
        glBlitNamedFramebuffer(copyRead_, copyDraw_, 0, 0, GLint(ss.width), GLint(ss.height), 0, 0,
                               GLint(ss.width), GLint(ss.height), GL_COLOR_BUFFER_BIT, GL_NEAREST);
        // From here on the single-sampled copy is the source, and copyDraw_, borrowed for the
        // resolve, gets the real destination back.
        glNamedFramebufferTexture(copyRead_, GL_COLOR_ATTACHMENT0, resolved, 0);
        if (dst) AttachColor(copyDraw_, GL_COLOR_ATTACHMENT0, dst);
    }
    glBlitNamedFramebuffer(readFbo, drawFbo, 0, 0, GLint(ss.width), GLint(ss.height), 0, 0,
                           GLint(ds.width), GLint(ds.height), GL_COLOR_BUFFER_BIT,
                           sameSize ? GL_NEAREST : GL_LINEAR);
    ApplyScissor();
    // The helper framebuffers let go of their images, so they do not hold on to textures that may
    // be deleted later.
    if (src) glNamedFramebufferRenderbuffer(copyRead_, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, 0);
    if (dst) {
        glNamedFramebufferRenderbuffer(copyDraw_, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, 0);
        dst->MarkContentChanged();
    }
    if (resolved) glDeleteTextures(1, &resolved);
}

// Reads the top level of a cube texture as RGBA floats, one face after another. False leaves the
// caller without data, for a texture of another kind or before GL is ready.
bool CGlDevice::ReadCubeTexels(Gr::ITexture* texture, uint32_t* size, std::vector<float>& texels) {
    auto* cube = dynamic_cast<CGlTextureCube*>(texture);
    if (!glReady_ || !cube || !cube->GetGlTexture()) return false;
    // A cube texture reports no size of its own; the API texture knows its side.
    GLint w = 0, h = 0;
    glGetTextureLevelParameteriv(cube->GetGlTexture(), 0, GL_TEXTURE_WIDTH, &w);
    glGetTextureLevelParameteriv(cube->GetGlTexture(), 0, GL_TEXTURE_HEIGHT, &h);
    if (w <= 0 || w != h) return false;
    // Six faces of w by w texels with 4 floats each: a side of 64 needs 98304 floats.
    texels.resize(size_t(w) * w * 6 * 4);
    glGetTextureImage(cube->GetGlTexture(), 0, GL_RGBA, GL_FLOAT,
                      GLsizei(texels.size() * sizeof(float)), texels.data());
    *size = uint32_t(w);
    return true;
}

// Reads a render target, or the back buffer when target is null, into a new image that the caller
// has to free. Null means that the surface cannot be read or that no image could be allocated.
GrImage* CGlDevice::Screenshot(Gr::ITexture* target) {
    if (!glReady_) return nullptr;
    CGlTexture2d* t = As2d(target);
    if (target && (!t || !t->HasStorage() || !(t->GetFlags() & Gr::TEXTURE_RENDER_TARGET))) {
        LogThrottled(LOG_ERROR, "Only render targets and the back buffer can be read");
        return nullptr;
    }
    Gr::Size size = t ? t->GetStorageSize() : backSize_;
    GLuint fbo = backFbo_, resolved = 0;
    if (t) {
        fbo = copyRead_;
        // glReadnPixels cannot read a multisampled framebuffer, so the samples are first resolved
        // into a temporary texture, which then takes the source's place in copyRead_.
        if (t->IsMultisampled()) {
            glCreateTextures(GL_TEXTURE_2D, 1, &resolved);
            glTextureStorage2D(resolved, 1, GL_RGBA8, GLsizei(size.width), GLsizei(size.height));
            AttachColor(copyRead_, GL_COLOR_ATTACHMENT0, t);
            glNamedFramebufferTexture(copyDraw_, GL_COLOR_ATTACHMENT0, resolved, 0);
            glDisable(GL_SCISSOR_TEST);
            glBlitNamedFramebuffer(copyRead_, copyDraw_, 0, 0, GLint(size.width),
                                   GLint(size.height), 0, 0, GLint(size.width), GLint(size.height),
                                   GL_COLOR_BUFFER_BIT, GL_NEAREST);
            ApplyScissor();
            glNamedFramebufferRenderbuffer(copyDraw_, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, 0);
            glNamedFramebufferTexture(copyRead_, GL_COLOR_ATTACHMENT0, resolved, 0);
        } else {
            AttachColor(copyRead_, GL_COLOR_ATTACHMENT0, t);
        }
        glNamedFramebufferReadBuffer(copyRead_, GL_COLOR_ATTACHMENT0);
    }
    GrImage* image = GrImageAllocate(GR_ARGB8888, size.width, size.height, 1);
    if (image) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
        // BGRA in a reversed 32-bit word puts alpha in the top byte and blue in the lowest, which
        // is the ARGB8888 layout of the image. The rows need no flipping, because memory row 0 is
        // already the top of the picture.
        glReadnPixels(0, 0, GLsizei(size.width), GLsizei(size.height), GL_BGRA,
                      GL_UNSIGNED_INT_8_8_8_8_REV, GLsizei(image->dataSize), image->data);
        // Reading has changed the read framebuffer, and this binds the device's current target for
        // reading again.
        BindTargets();
    }
    if (t) glNamedFramebufferRenderbuffer(copyRead_, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, 0);
    if (resolved) glDeleteTextures(1, &resolved);
    return image;
}

}  // namespace Gl
