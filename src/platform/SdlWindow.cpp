#include "platform/SdlWindow.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>

#include "runtime/Format.h"
#include "runtime/Log.h"

namespace {

const char* Env(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

bool SdlHasVideoDriver(const char* name) {
    for (int i = 0, n = SDL_GetNumVideoDrivers(); i < n; ++i)
        if (std::strcmp(SDL_GetVideoDriver(i), name) == 0) return true;
    return false;
}

// The driver the named display needs; null leaves the choice to SDL.
const char* DriverForNamedDisplay() {
    if (Env("DISPLAY")) return "x11";
    if (Env("WAYLAND_DISPLAY") && SdlHasVideoDriver("wayland")) return "wayland";
    return nullptr;
}

// Drivers that open no window anyone sees.
bool IsInvisibleDriver(const char* driver) {
    return driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
}

}  // namespace

const char* NamedDisplay() {
    const char* x11 = Env("DISPLAY");
    return x11 ? x11 : Env("WAYLAND_DISPLAY");
}

// An X server resets when its last client leaves, and it drops the connections that arrive
// during the reset (XOpenDisplay fails with ECONNRESET or EAGAIN; under load a reset of Xvfb
// takes 0.2-0.3 s). A server that is still starting refuses them (ECONNREFUSED). SDL 2.26
// then goes on to Wayland ("XDG_RUNTIME_DIR is invalid") and ends on its offscreen driver,
// which starts: the program sees video, and its window is one nobody sees. Hence the driver
// the display needs, the retries, and one start held for the process, so that quitting
// video between a display check and the windows never closes the server's last connection.
bool StartSdlVideo(char* error, size_t n) {
    static bool held = false;
    if (SDL_WasInit(SDL_INIT_VIDEO)) {
        // Started by someone else, who may quit it: the process holds a start of its own.
        if (!held) held = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
        return true;
    }
    bool userChose = Env("SDL_VIDEODRIVER") != nullptr;
    if (!userChose) {
        if (const char* driver = DriverForNamedDisplay()) SDL_SetHint(SDL_HINT_VIDEODRIVER, driver);
    }
    // About 1.1 s in all: longer than a reset or a loaded server's start.
    static const uint32_t kBackOffMs[] = {20, 40, 80, 160, 320, 480};
    for (size_t attempt = 0; SDL_InitSubSystem(SDL_INIT_VIDEO) != 0; ++attempt) {
        if (attempt == sizeof(kBackOffMs) / sizeof(kBackOffMs[0])) {
            FormatBuf(error, n, "%s", SDL_GetError());
            return false;
        }
        LogMessage(LOG_DEBUG, "Video does not start yet (%s); trying again", SDL_GetError());
        SDL_Delay(kBackOffMs[attempt]);
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!userChose && IsInvisibleDriver(driver)) {
        FormatBuf(error, n, "SDL has no video driver for it (it chose '%s')", driver);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    LogMessage(LOG_DEBUG, "Video: %s", driver);
    held = true;
    return true;
}

CSdlWindow::~CSdlWindow() {
    Destroy();
}

bool CSdlWindow::StartVideoForOpenGl(char* error, size_t n) {
    // Through GLX, SDL prefers a DirectColor visual, which shows black where no window
    // manager installs its colormap (Xvfb, bare X sessions); EGL gives a TrueColor one.
    // The environment variable still decides when it is set.
    SDL_SetHint(SDL_HINT_VIDEO_X11_FORCE_EGL, "1");
    if (!StartVideo(error, n)) return false;
    // SDL's GL library stays loaded for the process once a device used it: unloading it
    // unloads the driver, which the next window would load again.
    static bool held = SDL_GL_LoadLibrary(nullptr) == 0;
    (void)held;
    return true;
}

bool CSdlWindow::StartVideo(char* error, size_t n) {
    if (video_) return true;
    char reason[256];
    if (!StartSdlVideo(reason, sizeof reason)) {
        FormatBuf(error, n, "No video: %s", reason);
        LogMessage(LOG_ERROR, "%s", error);
        return false;
    }
    // Our own start on top of the process's, so that Destroy may quit it.
    SDL_InitSubSystem(SDL_INIT_VIDEO);
    video_ = true;
    return true;
}

bool CSdlWindow::Create(const char* title, uint32_t sdlFlags, char* error, size_t n) {
    if (!StartVideo(error, n)) return false;
    window_ = SDL_CreateWindow(title, 0, 0, 256, 256,
                               sdlFlags | SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
    if (!window_) {
        FailSdl(error, n, "Cannot create the window");
        Destroy();
        return false;
    }
    const char* display = NamedDisplay();
    LogMessage(LOG_INFO, "Window: %s video on display %s", SDL_GetCurrentVideoDriver(),
               display ? display : "(none named)");
    return true;
}

void CSdlWindow::SetListener(IWindowListener* listener) {
    if (listener_) SDL_DelEventWatch(WindowEventWatch, this);
    listener_ = window_ ? listener : nullptr;
    if (listener_) SDL_AddEventWatch(WindowEventWatch, this);
}

void CSdlWindow::Destroy() {
    if (window_) {
        SetListener(nullptr);
        SDL_DestroyWindow(window_);
        window_ = nullptr;
    }
    if (video_) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        video_ = false;
    }
}

int CSdlWindow::WindowEventWatch(void* self, SDL_Event* e) {
    auto* w = static_cast<CSdlWindow*>(self);
    if (!w->window_ || !w->listener_) return 1;
    uint32_t id = SDL_GetWindowID(w->window_);
    if (e->type == SDL_KEYDOWN && e->key.windowID == id && !e->key.repeat &&
        (e->key.keysym.mod & KMOD_ALT) &&
        (e->key.keysym.scancode == SDL_SCANCODE_RETURN ||
         e->key.keysym.scancode == SDL_SCANCODE_KP_ENTER)) {
        w->listener_->OnToggleFullScreen();
        return 1;
    }
    if (e->type != SDL_WINDOWEVENT || e->window.windowID != id) return 1;
    switch (e->window.event) {
        case SDL_WINDOWEVENT_MOVED:
            w->listener_->OnWindowMoved(e->window.data1, e->window.data2);
            break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            w->listener_->OnWindowResized(e->window.data1, e->window.data2);
            break;
        case SDL_WINDOWEVENT_MAXIMIZED:
            w->listener_->OnWindowMaximized();
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            w->listener_->OnWindowFocus(true);
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            w->listener_->OnWindowFocus(false);
            break;
        default:
            break;
    }
    return 1;
}

void CSdlWindow::ReadDesktop(DesktopInfo& desktop) const {
    int display = window_ ? SDL_GetWindowDisplayIndex(window_) : 0;
    if (display < 0) display = 0;
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(display, &mode) == 0) {
        desktop.width = uint32_t(mode.w);
        desktop.height = uint32_t(mode.h);
    }
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(display, &usable) == 0)
        desktop.workArea = {usable.x, usable.y, usable.x + usable.w, usable.y + usable.h};
    int top = 0, left = 0, bottom = 0, right = 0;
    if (window_ && SDL_GetWindowBordersSize(window_, &top, &left, &bottom, &right) == 0)
        desktop.frame = {left, top, right, bottom};
}

ScreenRect CSdlWindow::GetClientRect() const {
    int x = 0, y = 0, w = 0, h = 0;
    if (window_) {
        SDL_GetWindowPosition(window_, &x, &y);
        SDL_GetWindowSize(window_, &w, &h);
    }
    return {x, y, x + w, y + h};
}

bool CSdlWindow::IsMinimized() const {
    return window_ && (SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED);
}

bool CSdlWindow::IsMaximized() const {
    return window_ && (SDL_GetWindowFlags(window_) & SDL_WINDOW_MAXIMIZED);
}

bool CSdlWindow::IsFullScreen() const {
    return window_ && (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN);
}

bool CSdlWindow::EnterFullScreen(int32_t width, int32_t height, uint32_t refresh) {
    if (!window_) return true;
    int display = SDL_GetWindowDisplayIndex(window_);
    if (display < 0) display = 0;
    SDL_DisplayMode chosen{};
    bool found = false;
    for (int i = 0, n = SDL_GetNumDisplayModes(display); i < n && !found; ++i) {
        SDL_DisplayMode m;
        if (SDL_GetDisplayMode(display, i, &m) != 0) continue;
        if (m.w == width && m.h == height && (refresh == 0 || uint32_t(m.refresh_rate) == refresh)) {
            chosen = m;
            found = true;
        }
    }
    if (!found) {
        LogMessage(LOG_ERROR, "No full-screen mode of %dx%d at %u Hz", width, height, refresh);
        return false;
    }
    if (SDL_SetWindowDisplayMode(window_, &chosen) != 0 ||
        SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN) != 0) {
        LogMessage(LOG_ERROR, "Cannot switch to full screen: %s", SDL_GetError());
        return false;
    }
    SDL_SetWindowAlwaysOnTop(window_, SDL_TRUE);
    return true;
}

bool CSdlWindow::EnterWindowed(bool framed) {
    if (!window_) return true;
    if (IsFullScreen() && SDL_SetWindowFullscreen(window_, 0) != 0) {
        LogMessage(LOG_ERROR, "Cannot leave full screen: %s", SDL_GetError());
        return false;
    }
    SDL_SetWindowAlwaysOnTop(window_, SDL_FALSE);
    SDL_SetWindowBordered(window_, framed ? SDL_TRUE : SDL_FALSE);
    SDL_SetWindowResizable(window_, SDL_TRUE);
    return true;
}

void CSdlWindow::Place(const ScreenRect& client) {
    if (!window_) return;
    SDL_SetWindowPosition(window_, client.left, client.top);
    SDL_SetWindowSize(window_, client.Width() > 0 ? client.Width() : 1,
                      client.Height() > 0 ? client.Height() : 1);
}

void CSdlWindow::SetVisible(bool visible) {
    if (!window_) return;
    if (visible)
        SDL_ShowWindow(window_);
    else
        SDL_HideWindow(window_);
}

void CSdlWindow::Restore() {
    if (window_) SDL_RestoreWindow(window_);
}

void CSdlWindow::SetTitle(const char* utf8) {
    if (window_) SDL_SetWindowTitle(window_, utf8);
}

bool FailSdl(char* error, size_t n, const char* what) {
    FormatBuf(error, n, "%s: %s", what, SDL_GetError());
    LogMessage(LOG_ERROR, "%s", error);
    return false;
}

bool RestoreMinimizedWindow(void* window) {
    auto* w = static_cast<SDL_Window*>(window);
    if (!w || !(SDL_GetWindowFlags(w) & SDL_WINDOW_MINIMIZED)) return false;
    SDL_RestoreWindow(w);
    return true;
}

void ShowErrorMessageBox(const char* title, const char* text) {
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, text, nullptr);
}

void ListSdlDisplayModes(TArray<RawDisplayMode>& raw) {
    char reason[256];
    if (!StartSdlVideo(reason, sizeof reason)) return;
    int n = SDL_GetNumDisplayModes(0);
    for (int i = 0; i < n; ++i) {
        SDL_DisplayMode m;
        if (SDL_GetDisplayMode(0, i, &m) != 0) continue;
        raw.Append(RawDisplayMode{static_cast<uint32_t>(m.w), static_cast<uint32_t>(m.h),
                                  static_cast<uint32_t>(m.refresh_rate),
                                  static_cast<uint32_t>(SDL_BITSPERPIXEL(m.format))});
    }
}
