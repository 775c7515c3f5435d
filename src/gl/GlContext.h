// The two ways a device gets its OpenGL 4.5 core context: EGL on the surfaceless platform
// (no window, no display server) or on a window of the platform layer, which the device
// owns and the context presents into.
#pragma once

#include <cstddef>

class CSdlWindow;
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
    // Creates the window (hidden, 256 x 256 at 0, 0) with the visual the context needs and
    // makes the context current on it. On failure the window is destroyed again.
    bool CreateWindowed(CSdlWindow& window, const char* title, char* error, size_t n);
    // Destroys the context; the window stays its owner's.
    void Destroy();

    bool IsHeadless() const { return eglContext_ != nullptr; }
    SDL_Window* GetWindow() const { return window_; }
    // Shows the window's default framebuffer.
    void Swap();
    // The window's drawable in pixels.
    void GetDrawableSize(int* width, int* height) const;
    // Makes the context current again, so that the window's size is read anew.
    void Revalidate();
    // False when the platform refuses the interval.
    bool SetSwapInterval(int interval);

private:
    void* eglDisplay_ = nullptr;
    void* eglContext_ = nullptr;
    SDL_Window* window_ = nullptr;
    void* sdlContext_ = nullptr;
};

}  // namespace Gl
