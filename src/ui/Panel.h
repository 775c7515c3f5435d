// Controls that own a platform window (an SDL window): the top-level panel with the toolkit's
// frame, the popup panel that closes when it loses the input focus, the registry of panel
// windows, and the message pump that dispatches SDL's events to them. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/Control.h"

struct SDL_Window;
union SDL_Event;

// Window style flags.
enum : uint32_t { UIWINDOW_FIXED = 1, UIWINDOW_POPUP = 2 };

class CWindow : public CControl {
public:
    CWindow(const char* caption, uint32_t windowStyle, int32_t width, int32_t height);
    ~CWindow() override;

    void SetCapture(bool on) override;
    CPainter* BeginPaint() override;
    void EndPaint(CPainter* painter) override;
    void InvalidateRect(const UiRect& r) override;
    void OnResized(int32_t width, int32_t height) override;

    // The paint cycle: the pending area repainted on the painter, which is always presented.
    void PaintWindow();
    bool HasPendingPaint() const { return !pending_.IsEmpty(); }
    UiRect GetPendingRect() const { return pending_; }
    CPainter& GetPainter() { return *painter_; }
    SDL_Window* GetSdlWindow() const { return window_; }
    int32_t GetRegistrySlot() const { return slot_; }
    const std::string& GetCaption() const { return caption_; }
    uint32_t GetWindowStyle() const { return windowStyle_; }
    // Where the client area starts in the platform window.
    UiPoint ClientOrigin() const;

    void QueueNotification(UiHandler handler, void* context, const char* name, int32_t value);
    // Runs the queued notifications in order; they may queue more, which run next time.
    void DeliverNotifications();
    size_t QueuedNotificationCount() const { return queue_.size(); }

protected:
    void MakePainter();

    int32_t slot_ = -1;
    std::string caption_;
    uint32_t windowStyle_;
    std::unique_ptr<CPainter> painter_;
    UiRect pending_;
    struct SNotification {
        UiHandler handler;
        void* context;
        std::string name;
        int32_t value;
    };
    std::vector<SNotification> queue_;
    UiRect placement_;
    SDL_Window* window_ = nullptr;
};

namespace IPanel {

// Raw input a panel's controls did not take: kind 0 mouse-down (a, b = x, y), 2 key-down and
// 3 key-up (a = key, b = modifiers).
enum : uint32_t { RAW_MOUSE_DOWN = 0, RAW_KEY_DOWN = 2, RAW_KEY_UP = 3 };
using RawInputHandler = void (*)(void* context, uint32_t kind, int32_t a, int32_t b);

class CPanel : public CWindow, public CRefObject {
public:
    // A panel without a platform window yet: its client area is width x height.
    CPanel(const char* caption, uint32_t windowStyle, int32_t width, int32_t height);

    bool IsShared() const override { return shared_; }
    void Paint(CPainter& painter) override;
    void OnKeyDown(uint32_t key, uint32_t modifiers) override;
    void OnKeyUp(uint32_t key, uint32_t modifiers) override;
    void OnMouseDown(uint32_t button, uint32_t modifiers, UiPoint p) override;

    // Opens the top-level window, centred on the primary screen, with the frame.
    bool OpenTopLevel();
    // Opens the popup window with its client area's top-left at a screen point.
    bool OpenPopup(UiPoint screen);
    // Destroys the platform window and frees its registry entry; the panel lives on.
    void Close();
    // False once closed.
    bool IsOpen() const { return !closed_; }

    CControl* FindControl(const char* name) const { return names_.Find(name); }
    // Places the named control (anchored values) and lays its parent out again.
    bool PlaceControl(const char* name, int32_t left, int32_t top, int32_t right, int32_t bottom);
    bool SetHandler(const char* name, UiHandler handler, void* context);
    void SetRawInputHandler(RawInputHandler handler, void* context);
    void SetCaption(const char* caption);

    // The frame's own buttons, at points in window coordinates (the panel handles them
    // itself, as the caption band is the only part the platform drags).
    bool FrameMouseDown(UiPoint windowPoint);
    bool FrameMouseUp(UiPoint windowPoint);
    uint32_t GetFramePressed() const { return framePressed_; }
    void PaintFrame();
    int32_t WindowWidth() const;
    int32_t WindowHeight() const;

    // Lists the control in this panel's name table; a name given again moves to the newest.
    void ListName(CControl* control);

protected:
    ~CPanel() override;
    // Deleted as the panel itself, not through the reference-count base inside it.
    void Destroy() override { delete this; }

private:
    bool Register(SDL_Window* window);

    RawInputHandler raw_ = nullptr;
    void* rawContext_ = nullptr;
    CNameTable names_;
    bool shared_ = true;
    bool closed_ = false;
    uint32_t framePressed_ = 0;
    std::unique_ptr<CPainter> framePainter_;
};

// A top-level panel (client width x height) with its window open; the caller holds one reference.
CPanel* CreatePanel(const char* caption, int32_t width, int32_t height);
// A popup panel at a point of owner's client area; its window opens when owner has one. The
// caller holds one reference.
CPanel* CreatePopup(CControl* owner, UiPoint clientPoint, int32_t width, int32_t height);

}  // namespace IPanel

// Waits for one SDL event and dispatches it; true while a registered panel still has a window.
bool PumpMessages();
// Handles one SDL event as the pump does (also for tests that push their own).
void DispatchEvent(const SDL_Event& e);
// Selects the next colour scheme and repaints every panel.
void CycleScheme();
// The registry: the number of entries and the panel of one (null when free).
size_t PanelRegistrySize();
IPanel::CPanel* PanelAt(size_t slot);

// Toolkit codes of SDL keys (keys outside the table keep their code); character codes from a
// key-down's key and modifiers, 0xFFFFFFFF when the key yields no character event.
uint32_t ToolkitKey(int32_t sdlKey);
uint32_t ToolkitChar(int32_t sdlKey, uint16_t sdlModifiers);
uint32_t MapCharCode(uint32_t c);
