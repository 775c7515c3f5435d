/*
 * Creates, presents through and tears down one OpenGL 4.5 core context, reached by EGL without a
 * window or by SDL on a window that someone else owns. A successful CreateHeadless fills the
 * eglDisplay_ and eglContext_ pair, CreateWindowed fills window_ and sdlContext_, and the
 * remaining methods look at these fields to tell which case they are in. Swap, Revalidate and
 * SetSwapInterval work through the window, so without one the first two do nothing. Destroy resets
 * the fields and may run repeatedly, as the destructor calls it again.
 */
#include "gl/GlContext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <SDL.h>

#include "platform/SdlWindow.h"
#include "runtime/Format.h"
#include "runtime/Log.h"

namespace Gl {

namespace {

// The result is always false, so a caller can log, fill its error buffer and leave in one return
// statement.
bool Fail(char* error, size_t n, const char* what, unsigned code) {
    FormatBuf(error, n, "%s (0x%04x)", what, code);
    LogMessage(LOG_ERROR, "%s", error);
    return false;
}

}  // namespace

CGlContext::~CGlContext() {
    Destroy();
}

bool CGlContext::CreateHeadless(char* error, size_t n) {
    auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) return Fail(error, n, "EGL has no platform displays", eglGetError());
    EGLDisplay display =
        getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY)
        return Fail(error, n, "EGL has no surfaceless platform", eglGetError());
    EGLint major = 0, minor = 0;
    if (!eglInitialize(display, &major, &minor))
        return Fail(error, n, "EGL cannot be initialised", eglGetError());
    // EGL starts with OpenGL ES as the current API, so desktop OpenGL must be bound before
    // eglCreateContext or the profile attributes would be read for the wrong API.
    if (!eglBindAPI(EGL_OPENGL_API)) {
        return Fail(error, n, "EGL has no OpenGL", eglGetError());
    }
    const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION,
                              4,
                              EGL_CONTEXT_MINOR_VERSION,
                              5,
                              EGL_CONTEXT_OPENGL_PROFILE_MASK,
                              EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                              EGL_NONE};
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attribs);
    if (context == EGL_NO_CONTEXT) {
        // eglGetError reports on the latest EGL call, so the code is taken first; below,
        // eglDestroyContext would otherwise replace it.
        unsigned code = eglGetError();
        return Fail(error, n, "EGL refuses an OpenGL 4.5 core context", code);
    }
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        unsigned code = eglGetError();
        eglDestroyContext(display, context);
        return Fail(error, n, "EGL cannot make the context current without a surface", code);
    }
    // The members are set only after the last step has succeeded, so a failed attempt leaves
    // IsHeadless false.
    eglDisplay_ = display;
    eglContext_ = context;
    return true;
}

bool CGlContext::CreateWindowed(CSdlWindow& window, const char* title, char* error, size_t n) {
    if (!window.StartVideoForOpenGl(error, n)) return false;
    // SDL reads these attributes when it creates the window and the context, so they must be set
    // before window.Create.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    // Everything is drawn into framebuffer objects; the window only receives the picture.
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    if (!window.Create(title, SDL_WINDOW_OPENGL, error, n)) return false;
    window_ = window.Get();
    sdlContext_ = SDL_GL_CreateContext(window_);
    if (!sdlContext_) {
        FailSdl(error, n, "Cannot create an OpenGL 4.5 core context");
        // The context goes before the window it was made on; Destroy also clears the borrowed
        // window_ pointer before the window dies.
        Destroy();
        window.Destroy();
        return false;
    }
    if (SDL_GL_MakeCurrent(window_, static_cast<SDL_GLContext>(sdlContext_)) != 0) {
        FailSdl(error, n, "Cannot make the OpenGL context current");
        Destroy();
        window.Destroy();
        return false;
    }
    return true;
}

void CGlContext::Destroy() {
    if (eglContext_) {
        // The context is released from the thread first, because EGL puts off destroying a context
        // that is still current.
        eglMakeCurrent(eglDisplay_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(eglDisplay_, eglContext_);
        eglContext_ = nullptr;
    }
    // The display stays initialised for the process: terminating it unloads the driver,
    // which the next device would load again.
    eglDisplay_ = nullptr;
    if (sdlContext_) {
        SDL_GL_MakeCurrent(window_, nullptr);
        SDL_GL_DeleteContext(static_cast<SDL_GLContext>(sdlContext_));
        sdlContext_ = nullptr;
    }
    window_ = nullptr;
}

void CGlContext::Swap() {
    if (window_) SDL_GL_SwapWindow(window_);
}

void CGlContext::GetDrawableSize(int* width, int* height) const {
    *width = *height = 0;
    if (window_) SDL_GL_GetDrawableSize(window_, width, height);
}

void CGlContext::Revalidate() {
    if (!window_) return;
    // SDL may skip a request for the pair that is already current, so the context is let go first
    // to force a real rebind.
    SDL_GL_MakeCurrent(window_, nullptr);
    SDL_GL_MakeCurrent(window_, static_cast<SDL_GLContext>(sdlContext_));
}

bool CGlContext::SetSwapInterval(int interval) {
    // Without a window nothing is paced: interval 0 is already true and any other is refused.
    if (!window_) return interval == 0;
    return SDL_GL_SetSwapInterval(interval) == 0;
}

}  // namespace Gl
