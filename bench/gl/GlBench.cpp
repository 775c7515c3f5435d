// The device's frame, copy and read-back, and a demo frame of the engine, against a bare EGL
// program making the same GL calls, headless at 1024 x 768 (and 640 x 480 for the demo frame).
// Every iteration ends with glFinish in both, so that the time is the work done, not the work
// queued.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <utility>
#include <vector>

#include "demo/Demo.h"
#include "gr/BuiltinShaders.h"
#include "gl/GlApi.h"
#include "gl/GlDevice.h"
#include "gr/MaterialToken.h"
#include "runtime/Heap.h"
#include "runtime/Text.h"

namespace {

// Times the same drawing jobs twice, once through the engine and once in plain GL, so that the
// difference is the engine's own cost. The device cases get a fresh headless device from
// OpenDevice; the bare ones open a Bare, which holds a context and an offscreen framebuffer in
// place of a window. A case sets up its objects, loops over the work alone and frees everything
// before it ends, so no context is carried into the next case. The demo frame pair takes its size
// from the benchmark's arguments, the others use the size here.
constexpr uint32_t kW = 1024, kH = 768;

// The caller owns the device and must release it. On null the case is already marked as skipped,
// so the caller just returns.
Gl::CGlDevice* OpenDevice(benchmark::State& state) {
    auto* d = QM_NEW(Gl::CGlDevice, Gr::DEVICE_HEADLESS);
    if (!d->Initialize()) {
        // The error text is asked of the device, so this has to come before the Release.
        state.SkipWithError(d->GetInitError());
        d->Release();
        return nullptr;
    }
    // Off, so that no statistics are drawn into the timed frames.
    d->SetStatsOverlay(false);
    d->SetDisplayValue(Gr::MODE_WINDOWED, Gr::DISPLAY_WIDTH, kW);
    d->SetDisplayValue(Gr::MODE_WINDOWED, Gr::DISPLAY_HEIGHT, kH);
    d->ApplyDisplaySettings();
    return d;
}

void BM_DeviceEmptyFrame(benchmark::State& state) {
    Gl::CGlDevice* d = OpenDevice(state);
    if (!d) return;
    for (auto _ : state) {
        d->Clear(Gr::CLEAR_COLOR | Gr::CLEAR_DEPTH | Gr::CLEAR_STENCIL, 0xFF204060);
        d->EndFrame();
        glFinish();
    }
    d->Release();
}
BENCHMARK(BM_DeviceEmptyFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeviceCopyFrame(benchmark::State& state) {
    Gl::CGlDevice* d = OpenDevice(state);
    if (!d) return;
    // As large as the display, so the whole surface is copied without scaling.
    Gr::ITexture* rt = d->CreateRenderTarget(GR_ARGB8888, {kW, kH}, Gr::TEXTURE_NONE, 0);
    for (auto _ : state) {
        d->CopyColorBuffer(rt, nullptr);
        d->EndFrame();
        glFinish();
    }
    // The texture goes before the device that made it.
    rt->Release();
    d->Release();
}
BENCHMARK(BM_DeviceCopyFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeviceScreenshot(benchmark::State& state) {
    Gl::CGlDevice* d = OpenDevice(state);
    if (!d) return;
    // Cleared once, ahead of the loop: the passes time the read-back and no drawing.
    d->Clear(Gr::CLEAR_COLOR, 0xFF204060);
    for (auto _ : state) {
        GrImage* shot = d->Screenshot();
        benchmark::DoNotOptimize(shot->data[0]);
        // Screenshot hands over a new image on every pass, so making and freeing it is part of the
        // time.
        GrImageFree(shot);
    }
    d->Release();
}
BENCHMARK(BM_DeviceScreenshot)->Unit(benchmark::kMillisecond)->UseRealTime();

// Shared by both textured-quad cases, so that they sample textures of one size.
constexpr uint32_t kQuadTexture = 256;

// One full-screen quad with the built-in textured material sampling a 256 x 256 texture.
void BM_DeviceTexturedQuad(benchmark::State& state) {
    Gl::CGlDevice* d = OpenDevice(state);
    if (!d) return;
    // The + 1 passes the text's closing zero along with it.
    Gr::IMaterial* m = d->CreateMaterial(std::strlen(Gr::kTexturedEffect) + 1, Gr::kTexturedEffect);
    Gr::ITexture* t = d->CreateTexture(GR_ARGB8888, {kQuadTexture, kQuadTexture}, Gr::TEXTURE_NONE);
    auto* p = static_cast<uint32_t*>(t->Lock());
    // The product wraps at 32 bits and the OR then forces alpha to opaque: texel 0 is 0xFF000000
    // and texel 1 is 0xFF3779B1. The bare case fills its texture by the same formula.
    for (uint32_t i = 0; i < kQuadTexture * kQuadTexture; ++i) p[i] = 0xFF000000u | i * 2654435761u;
    t->Unlock();
    m->SetTexture(Gr::NameToken("base"), t);
    const float wvp[16] = {2, 0, 0, 0, 0, -2, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};
    m->SetConstantArray(Gr::NameToken("WorldViewProjection"), 4, wvp);
    for (auto _ : state) {
        d->DrawQuad(m, nullptr);
        glFinish();
    }
    t->Release();
    m->Release();
    d->Release();
}
BENCHMARK(BM_DeviceTexturedQuad)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- the bare program ------------------------------------------------------------------

struct Bare {
    GLsizei w = kW, h = kH;
    EGLDisplay display = EGL_NO_DISPLAY;
    // Stays EGL_NO_CONTEXT until Open creates one; the destructor goes by this to know whether
    // there is anything to free.
    EGLContext context = EGL_NO_CONTEXT;
    // fbo, with color and depth, stands in for the back buffer; src, with srcTex, is what the copy
    // case reads from.
    GLuint fbo = 0, color = 0, depth = 0, src = 0, srcTex = 0;

    // Makes a context without a window and the framebuffers at the given size, and leaves fbo
    // bound with a matching viewport. False means that the display or the context could not be
    // used.
    bool Open(GLsizei width = kW, GLsizei height = kH) {
        w = width;
        h = height;
        // The function belongs to an EGL extension, so it is looked up by name at run time.
        auto get = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
            eglGetProcAddress("eglGetPlatformDisplayEXT"));
        display = get(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (!eglInitialize(display, nullptr, nullptr)) return false;
        // Has to come before eglCreateContext: EGL's default API is OpenGL ES, and the context
        // would be asked for as one of those. Version 4.5 is the first whose core has both
        // glClipControl and the glCreate and glNamed calls used below.
        eglBindAPI(EGL_OPENGL_API);
        const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION,
                                  4,
                                  EGL_CONTEXT_MINOR_VERSION,
                                  5,
                                  EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                  EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                  EGL_NONE};
        // No config is needed because there is no EGL surface; the pixel formats come from the
        // framebuffers made below.
        context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attribs);
        if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) return false;
        // Direct3D's conventions: the origin at the upper left and clip depth from 0 to 1 rather
        // than -1 to 1.
        glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
        glCreateFramebuffers(1, &fbo);
        glCreateRenderbuffers(1, &color);
        glNamedRenderbufferStorage(color, GL_RGBA8, w, h);
        glCreateRenderbuffers(1, &depth);
        glNamedRenderbufferStorage(depth, GL_DEPTH24_STENCIL8, w, h);
        glNamedFramebufferRenderbuffer(fbo, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);
        glNamedFramebufferRenderbuffer(fbo, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
        // Without a surface there is no default framebuffer to draw to, so clears and draws need
        // this one bound.
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glCreateTextures(GL_TEXTURE_2D, 1, &srcTex);
        glTextureStorage2D(srcTex, 1, GL_RGBA8, w, h);
        glCreateFramebuffers(1, &src);
        glNamedFramebufferTexture(src, GL_COLOR_ATTACHMENT0, srcTex, 0);
        glViewport(0, 0, w, h);
        return true;
    }
    // The GL objects go while the context is still current, since deleting them needs it; then the
    // context is detached, so that destroying it takes effect at once. Names that are still 0 are
    // ignored by the delete calls.
    ~Bare() {
        if (context != EGL_NO_CONTEXT) {
            GLuint fbos[] = {fbo, src};
            glDeleteFramebuffers(2, fbos);
            GLuint rbs[] = {color, depth};
            glDeleteRenderbuffers(2, rbs);
            glDeleteTextures(1, &srcTex);
            eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            eglDestroyContext(display, context);
        }
    }
};

void BM_BareEmptyFrame(benchmark::State& state) {
    Bare bare;
    if (!bare.Open()) return state.SkipWithError("no EGL context");
    for (auto _ : state) {
        // glClear obeys the scissor. The rectangle here is the whole target, so everything is
        // still cleared.
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, 0, kW, kH);
        // The device case's 0xFF204060 as fractions: 0x20 is 32 of 255, about 0.125, and green and
        // blue are about 0.25 and 0.375.
        glClearColor(0.125f, 0.25f, 0.375f, 1);
        glClearDepth(1);
        glClearStencil(0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
        glFlush();
        glFinish();
    }
}
BENCHMARK(BM_BareEmptyFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareCopyFrame(benchmark::State& state) {
    Bare bare;
    if (!bare.Open()) return state.SkipWithError("no EGL context");
    for (auto _ : state) {
        // Names both framebuffers itself, so the bindings do not matter. The rectangles are equal,
        // so nothing is scaled and GL_NEAREST copies texel for texel.
        glBlitNamedFramebuffer(bare.src, bare.fbo, 0, 0, kW, kH, 0, 0, kW, kH, GL_COLOR_BUFFER_BIT,
                               GL_NEAREST);
        glFlush();
        glFinish();
    }
}
BENCHMARK(BM_BareCopyFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareScreenshot(benchmark::State& state) {
    Bare bare;
    if (!bare.Open()) return state.SkipWithError("no EGL context");
    // 1024 x 768 x 4 is 3,145,728 bytes, allocated once, whereas the device case gets a new image
    // on every pass.
    std::vector<uint8_t> pixels(size_t(kW) * kH * 4);
    for (auto _ : state) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, bare.fbo);
        // With no pixel-pack buffer bound, the call returns only when the bytes are in memory. It
        // therefore waits for the device, and no glFinish is needed.
        glReadnPixels(0, 0, kW, kH, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, GLsizei(pixels.size()),
                      pixels.data());
        benchmark::DoNotOptimize(pixels[0]);
    }
}
BENCHMARK(BM_BareScreenshot)->Unit(benchmark::kMillisecond)->UseRealTime();

// Returns 0 when the program does not link. A shader that failed to compile shows up there too, as
// it cannot be linked. The unit square's corners serve as texture coordinates as well, so the
// vertices carry positions only.
GLuint CompileBareProgram() {
    const char* vs =
        "#version 450\n"
        "layout(location = 0) in vec3 position;\n"
        "layout(location = 0) uniform mat4 wvp;\n"
        "layout(location = 0) out vec2 uv;\n"
        "void main() { uv = position.xy; gl_Position = wvp * vec4(position, 1); }\n";
    const char* fs =
        "#version 450\n"
        "layout(binding = 0) uniform sampler2D base;\n"
        "layout(location = 0) in vec2 uv;\n"
        "layout(location = 0) out vec4 color;\n"
        "void main() { color = texture(base, uv); }\n";
    GLuint program = glCreateProgram();
    for (auto [type, text] : {std::pair{GL_VERTEX_SHADER, vs}, std::pair{GL_FRAGMENT_SHADER, fs}}) {
        GLuint shader = glCreateShader(type);
        glShaderSource(shader, 1, &text, nullptr);
        glCompileShader(shader);
        glAttachShader(program, shader);
        // The shader is attached, so this only marks it; it is freed together with the program.
        glDeleteShader(shader);
    }
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    return linked ? program : 0;
}

// The same quad drawn by a bare program: static buffers, one program, one texture.
void BM_BareTexturedQuad(benchmark::State& state) {
    Bare bare;
    if (!bare.Open()) return state.SkipWithError("no EGL context");
    GLuint program = CompileBareProgram();
    if (!program) return state.SkipWithError("bare program did not link");
    const float positions[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    // 0, 1, 2 and 2, 1, 3 wind the same way, so culling, switched on below, treats both halves of
    // the quad alike.
    const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
    GLuint buffers[2], vao, texture;
    glCreateBuffers(2, buffers);
    glNamedBufferStorage(buffers[0], sizeof positions, positions, 0);
    glNamedBufferStorage(buffers[1], sizeof indices, indices, 0);
    glCreateVertexArrays(1, &vao);
    // 12 bytes is one vertex: three floats and no padding.
    glVertexArrayVertexBuffer(vao, 0, buffers[0], 0, 12);
    glVertexArrayElementBuffer(vao, buffers[1]);
    glEnableVertexArrayAttrib(vao, 0);
    glVertexArrayAttribFormat(vao, 0, 3, GL_FLOAT, GL_FALSE, 0);
    // Attribute 0 reads from binding point 0, where the position buffer was put above.
    glVertexArrayAttribBinding(vao, 0, 0);
    std::vector<uint32_t> texels(size_t(kQuadTexture) * kQuadTexture);
    for (uint32_t i = 0; i < texels.size(); ++i) texels[i] = 0xFF000000u | i * 2654435761u;
    // The states the material asks for: a mipmapped texture sampled trilinearly with
    // wrapping, depth test and write on with Direct3D's default less-or-equal, culling on.
    glCreateTextures(GL_TEXTURE_2D, 1, &texture);
    // Nine levels take 256 down to 1: 256, 128, 64, 32, 16, 8, 4, 2, 1.
    glTextureStorage2D(texture, 9, GL_RGBA8, kQuadTexture, kQuadTexture);
    // GL_BGRA with the reversed 8-8-8-8 type reads each 32-bit word as 0xAARRGGBB, the layout in
    // which the texels were built.
    glTextureSubImage2D(texture, 0, 0, 0, kQuadTexture, kQuadTexture, GL_BGRA,
                        GL_UNSIGNED_INT_8_8_8_8_REV, texels.data());
    // Has to follow the upload, since the smaller levels are computed from level 0.
    glGenerateTextureMipmap(texture);
    glTextureParameteri(texture, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTextureParameteri(texture, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTextureParameteri(texture, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTextureParameteri(texture, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glEnable(GL_DEPTH_TEST);
    // The quad lies at depth 0, which passes against whatever the buffer holds, including the
    // depth the pass before wrote. A plain "less" would reject the quad from the second pass on,
    // and nothing is cleared in between.
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_CULL_FACE);
    glFrontFace(GL_CW);
    // The device case's numbers. Read by columns, as GL does, they give x' = 2x - 1 and y' = 1 -
    // 2y: corner (0, 0) lands at (-1, 1) and (1, 1) at (1, -1), so the unit square fills the
    // target.
    const float wvp[16] = {2, 0, 0, 0, 0, -2, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};
    for (auto _ : state) {
        // Everything is bound again on every pass although nothing changes, so the cost of the
        // binding calls is in the time.
        glUseProgram(program);
        glProgramUniformMatrix4fv(program, 0, 1, GL_FALSE, wvp);
        glBindTextureUnit(0, texture);
        glBindVertexArray(vao);
        glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
        glFinish();
    }
    // These need the context, which lives until bare is destroyed at the end of the function.
    glDeleteTextures(1, &texture);
    glDeleteVertexArrays(1, &vao);
    glDeleteBuffers(2, buffers);
    glDeleteProgram(program);
}
BENCHMARK(BM_BareTexturedQuad)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- a demo frame: the example's work in the engine and in a bare program ----------------

// What a frame of a demo of colour clears costs in the engine: the back buffer cleared, the
// screen surface cleared by the frame and again by the effect, then copied to the back buffer
// by the post chain's copy pass, and presented.
void BM_DemoFrame(benchmark::State& state) {
    uint32_t w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
    CDemo* demo = QM_NEW(CDemo, MusicOutputChoice::kVirtual);
    // setup keeps only a pointer to this text, so the string has to outlive SetUpDevice.
    std::u16string script = ToWide(QM_SOURCE_DIR "/examples/moth/script.xml");
    DemoSetup setup;
    setup.headless = true;
    setup.fullScreen = false;
    setup.packagePath = script.c_str();
    setup.width = w;
    setup.height = h;
    // A 4:3 monitor: the 16:9 example is letterboxed to the full width.
    setup.monitorAspect = 4.0f / 3.0f;
    if (!demo->SetUpDevice(setup, Gl::CreateDevice)) {
        demo->Release();
        return state.SkipWithError("no demo");
    }
    demo->SetPaused(false);
    // Ahead of the loop, so that the warm-up is not counted as frame time.
    demo->WarmUp();
    // The real-time path; on the virtual clock the time stands still, which changes no work.
    for (auto _ : state) {
        demo->RunFrame(1.0f / 60);
        glFinish();
    }
    demo->Release();
}
BENCHMARK(BM_DemoFrame)
    ->Args({1024, 768})
    ->Args({640, 480})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Makes a full-screen strip out of the vertex number alone, without buffers: 0 to 3 give p =
// (0,0), (1,0), (0,1), (1,1), which land at the top left, top right, bottom left and bottom right.
const char kBareVs[] =
    "#version 450\nlayout(location=0) out vec2 uv;\n"
    "void main(){vec2 p=vec2(gl_VertexID&1,gl_VertexID>>1);uv=p;"
    "gl_Position=vec4(2*p.x-1,1-2*p.y,0,1);}";
const char kBareFs[] =
    "#version 450\nlayout(location=0) in vec2 uv;layout(location=0) out vec4 c;"
    "layout(binding=0) uniform sampler2D s;void main(){c=texture(s,uv);}";

// The caller owns the shader and deletes it after use.
GLuint Shader(GLenum kind, const char* text) {
    GLuint s = glCreateShader(kind);
    glShaderSource(s, 1, &text, nullptr);
    glCompileShader(s);
    return s;
}

// The same GL work without the engine.
void BM_BareDemoFrame(benchmark::State& state) {
    Bare bare;
    GLsizei w = GLsizei(state.range(0)), h = GLsizei(state.range(1));
    if (!bare.Open(w, h)) return state.SkipWithError("no EGL context");
    // The picture is the 16:9 band of the 4:3 mode, as the engine's letterboxing makes it.
    GLsizei ph = GLsizei(float(w) / (16.0f / 9.0f));
    // At 1024 x 768 the band is 576 high, at 640 x 480 it is 360. The clamp is for modes wider
    // than 16:9, where the band would be taller than the target.
    if (ph > h) ph = h;
    GLuint screen, screenFbo, depth, program = glCreateProgram(), vao, sampler;
    glCreateTextures(GL_TEXTURE_2D, 1, &screen);
    glTextureStorage2D(screen, 1, GL_RGBA8, w, ph);
    glCreateRenderbuffers(1, &depth);
    glNamedRenderbufferStorage(depth, GL_DEPTH24_STENCIL8, w, ph);
    glCreateFramebuffers(1, &screenFbo);
    glNamedFramebufferTexture(screenFbo, GL_COLOR_ATTACHMENT0, screen, 0);
    glNamedFramebufferRenderbuffer(screenFbo, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
    GLuint vs = Shader(GL_VERTEX_SHADER, kBareVs), fs = Shader(GL_FRAGMENT_SHADER, kBareFs);
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    // Left empty: the core profile wants a vertex array bound for a draw even when the shader
    // reads no attributes.
    glCreateVertexArrays(1, &vao);
    glCreateSamplers(1, &sampler);
    // A bound sampler overrides the texture's own settings. The screen texture has a single level,
    // so the mipmap filter has just that one to choose.
    glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
    glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    float c = 0;
    for (auto _ : state) {
        glBindFramebuffer(GL_FRAMEBUFFER, bare.fbo);
        glViewport(0, 0, w, h);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glBindFramebuffer(GL_FRAMEBUFFER, screenFbo);
        glViewport(0, 0, w, ph);
        // The frame's own clear of the screen surface, still with the black set above; the
        // effect's clear follows in its own colour.
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // Climbs by 0.01 a pass and starts again at 0 once past 1, so the clear colour changes
        // from one pass to the next.
        c = c > 1 ? 0 : c + 0.01f;
        glClearColor(c, 0.1f, 0.3f, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        glBindFramebuffer(GL_FRAMEBUFFER, bare.fbo);
        // Centres the band: (768 - 576) / 2 leaves 96 rows above and below, and 60 at 640 x 480.
        // The bars keep the black of the first clear.
        glViewport(0, (h - ph) / 2, w, ph);
        glUseProgram(program);
        glBindTextureUnit(0, screen);
        glBindSampler(0, sampler);
        glBindVertexArray(vao);
        // A fresh context has depth test and culling off and this case enables neither, so the
        // strip is drawn whatever the depth buffer holds.
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glFlush();
        glFinish();
    }
    // The program is still the current one, so GL only marks it here and frees it when it is no
    // longer in use.
    glDeleteProgram(program);
    glDeleteShader(vs);
    glDeleteShader(fs);
    glDeleteVertexArrays(1, &vao);
    glDeleteSamplers(1, &sampler);
    glDeleteFramebuffers(1, &screenFbo);
    glDeleteRenderbuffers(1, &depth);
    glDeleteTextures(1, &screen);
}
// The sizes match those of BM_DemoFrame, so the results compare pair by pair.
BENCHMARK(BM_BareDemoFrame)
    ->Args({1024, 768})
    ->Args({640, 480})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
