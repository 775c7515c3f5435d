// The platform's windows: an SDL2 window that a graphics device draws into, with the display
// operations a device needs (the desktop, full-screen modes, placement, visibility) and the
// window events it follows (moves, sizes, maximising, focus, Alt+Enter). Also the display
// modes offered to the user and the platform's message box. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/Array.h"

struct SDL_Window;
union SDL_Event;

// A rectangle in screen pixels; right and bottom are exclusive.
struct ScreenRect {
    int32_t left, top, right, bottom;
    int32_t Width() const { return right - left; }
    int32_t Height() const { return bottom - top; }
};

// What a window tells its owner. Called from inside SDL's event queue, on the main thread.
class IWindowListener {
public:
    virtual ~IWindowListener() = default;
    virtual void OnWindowMoved(int32_t x, int32_t y) = 0;
    virtual void OnWindowResized(int32_t width, int32_t height) = 0;
    virtual void OnWindowMaximized() = 0;
    virtual void OnWindowFocus(bool gained) = 0;
    // Alt+Enter on the window: the user asks for the other of full screen and windowed.
    virtual void OnToggleFullScreen() = 0;
};

// What a window's display looks like to the window placement rules.
struct DesktopInfo {
    uint32_t width = 0, height = 0;  // the desktop display mode
    ScreenRect workArea{0, 0, 0, 0};  // the desktop minus task bars
    ScreenRect frame{0, 0, 0, 0};     // the frame's thickness on each side
};

class CSdlWindow {
public:
    CSdlWindow() = default;
    ~CSdlWindow();
    CSdlWindow(const CSdlWindow&) = delete;
    CSdlWindow& operator=(const CSdlWindow&) = delete;

    // Starts SDL's video for a window that OpenGL will draw into. The caller may then set
    // the GL attributes that choose the window's visual before Create. False with the reason
    // in error (also logged).
    bool StartVideoForOpenGl(char* error, size_t n);
    // A hidden, resizable window of 256 x 256 at 0, 0; sdlFlags are added to SDL's flags.
    bool Create(const char* title, uint32_t sdlFlags, char* error, size_t n);
    void Destroy();
    // The window's events go to the listener from now on (null: to nobody).
    void SetListener(IWindowListener* listener);

    SDL_Window* Get() const { return window_; }
    explicit operator bool() const { return window_ != nullptr; }

    // The desktop of the display the window is on; values SDL cannot tell stay as given.
    void ReadDesktop(DesktopInfo& desktop) const;
    // The client area on the screen.
    ScreenRect GetClientRect() const;
    bool IsMinimized() const;
    bool IsMaximized() const;
    bool IsFullScreen() const;

    // Full screen in a mode the display has of that size (refresh 0: any rate). False
    // (logged) when there is no such mode or the switch fails, so that the caller can fall
    // back to another rate.
    bool EnterFullScreen(int32_t width, int32_t height, uint32_t refresh);
    // A resizable window, with a frame unless it is a child.
    bool EnterWindowed(bool framed);
    // Places the client area (the window manager adds the frame around it).
    void Place(const ScreenRect& client);
    void SetVisible(bool visible);
    void Restore();
    void SetTitle(const char* utf8);

private:
    bool StartVideo(char* error, size_t n);
    static int WindowEventWatch(void* self, SDL_Event* event);

    SDL_Window* window_ = nullptr;
    IWindowListener* listener_ = nullptr;
    bool video_ = false;
};

// The display the environment names: DISPLAY, else WAYLAND_DISPLAY; null when it names none.
const char* NamedDisplay();

// Starts SDL's video on the display the environment names and keeps it started for the
// process, so that the X server never sees its last client leave between the display check
// and the windows. Unless the user chose SDL_VIDEODRIVER, the driver is the one the display
// needs (x11 for DISPLAY, wayland for WAYLAND_DISPLAY alone), and a failed start is tried
// again for about a second before it counts. False with SDL's reason in error (n bytes), not
// logged: the caller says what it cannot do without it.
bool StartSdlVideo(char* error, size_t n);

// Writes "what: <SDL's last error>" into error (n bytes) and logs it; returns false.
bool FailSdl(char* error, size_t n, const char* what);

// Brings a minimised window (as a device's window handle) back, so that frames show; false
// when it was not minimised.
bool RestoreMinimizedWindow(void* window);

// The platform's error message box, with no parent window.
void ShowErrorMessageBox(const char* title, const char* text);

// A display mode as the display reports it.
struct RawDisplayMode {
    uint32_t width;
    uint32_t height;
    uint32_t refreshRate;
    uint32_t bitsPerPixel;  // of the mode's pixel format
};

// The modes of display 0; empty without a display.
void ListSdlDisplayModes(TArray<RawDisplayMode>& raw);
