// The two ways a device gets its OpenGL 4.5 core context: EGL on the surfaceless platform
// (no window, no display server) or an SDL2 window.
#pragma once

#include <cstddef>

struct SDL_Window;

namespace Gl {

class CGlContext {
public:
    CGlContext() = default;
    ~CGlContext();
    CGlContext(const CGlContext&) = delete;
    CGlContext& operator=(const CGlContext&) = delete;

    // False with the reason in error (also logged).
    bool CreateHeadless(char* error, size_t n);
    // A hidden window of 256 x 256 at 0, 0 with the context current on it.
    bool CreateWindowed(const char* title, char* error, size_t n);
    void Destroy();

    bool IsHeadless() const { return eglContext_ != nullptr; }
    SDL_Window* GetWindow() const { return window_; }
    // Shows the window's default framebuffer.
    void Swap();
    // Makes the context current again, so that the window's size is read anew.
    void Revalidate();
    // False when the platform refuses the interval.
    bool SetSwapInterval(int interval);

private:
    void* eglDisplay_ = nullptr;
    void* eglContext_ = nullptr;
    SDL_Window* window_ = nullptr;
    void* sdlContext_ = nullptr;
    bool sdlVideo_ = false;
};

}  // namespace Gl
