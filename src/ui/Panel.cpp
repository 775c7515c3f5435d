// Panel windows on SDL: the registry of panels, the top-level window with the toolkit's frame,
// popups, the paint cycle and the message pump.
#include "ui/Panel.h"

#include <SDL.h>

#include <algorithm>

#include "runtime/Text.h"
#include "ui/Controls.h"
#include "ui/WindowFrame.h"

namespace {

// An entry with a null panel is a free slot; one with a panel but a null window belongs to a panel
// that has not opened yet. The panel pointer carries no reference: Close, which the destructor
// also runs, takes the panel out of the list.
struct SPanelEntry {
    IPanel::CPanel* panel;
    SDL_Window* window;
};
// The registry is the process's list of panel windows, as the platform's window list is: the
// pump dispatches by window and the scheme button repaints every panel.
std::vector<SPanelEntry> g_panels;
// Indexes of emptied entries, reused last-freed first. Entries are emptied but never erased,
// because each open window carries its slot number and erasing would shift the slots behind it.
std::vector<size_t> g_freeSlots;

// Key of the SDL window data that holds slot + 1, written by Register and read by PanelOfWindow.
constexpr const char* kSlotData = "qmPanelSlot";

// Returns the smallest rectangle around both. Empty inputs are skipped, not merged: joining the
// default {0,0,0,0} with {10,10,20,20} would otherwise stretch the result to {0,0,20,20}.
UiRect Unite(const UiRect& a, const UiRect& b) {
    if (a.IsEmpty()) return b;
    if (b.IsEmpty()) return a;
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
}

// Disjoint inputs would give crossed edges, so an empty result is returned as all zeros.
UiRect Intersect(const UiRect& a, const UiRect& b) {
    UiRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
             std::min(a.bottom, b.bottom)};
    return r.IsEmpty() ? UiRect{} : r;
}

// With slots 0, 1 and 2 in use, closing the panel in slot 1 makes the next panel take slot 1;
// without a free slot the list grows by one.
size_t TakeSlot(IPanel::CPanel* panel) {
    if (!g_freeSlots.empty()) {
        size_t slot = g_freeSlots.back();
        g_freeSlots.pop_back();
        g_panels[slot] = {panel, nullptr};
        return slot;
    }
    g_panels.push_back({panel, nullptr});
    return g_panels.size() - 1;
}

void FreeSlot(size_t slot) {
    g_panels[slot] = {nullptr, nullptr};
    g_freeSlots.push_back(slot);
}

bool AnyPanelWindow() {
    return std::any_of(g_panels.begin(), g_panels.end(),
                       [](const SPanelEntry& e) { return e.window != nullptr; });
}

// Every panel with its reference held, so that a handler may close or release any of them.
template <typename F>
void ForEachPanel(F&& f) {
    // The loop below runs over a copy, since a handler that creates a panel can grow g_panels and
    // one that closes a panel empties an entry. Panels created meanwhile are not visited; one
    // closed meanwhile still is, so f must cope with a panel that has no window.
    std::vector<IPanel::CPanel*> panels;
    for (const SPanelEntry& e : g_panels)
        if (e.panel) {
            e.panel->AddRef();
            panels.push_back(e.panel);
        }
    for (IPanel::CPanel* p : panels) {
        f(p);
        p->Release();
    }
}

// The window is borderless, so SDL has to be told where it can be dragged. Only the caption area
// is; the close and scheme buttons report normal and their clicks arrive as mouse events for
// FrameMouseDown.
SDL_HitTestResult SdlHitTest(SDL_Window* window, const SDL_Point* area, void*) {
    int w = 0, h = 0;
    SDL_GetWindowSize(window, &w, &h);
    return FrameHitTest({area->x, area->y}, w, h, false) == HIT_CAPTION ? SDL_HITTEST_DRAGGABLE
                                                                         : SDL_HITTEST_NORMAL;
}

}  // namespace

// ---- CWindow ------------------------------------------------------------------------------

CWindow::CWindow(const char* caption, uint32_t windowStyle, int32_t width, int32_t height)
    : caption_(caption ? caption : ""), windowStyle_(windowStyle) {
    // Negative sizes become 0. The painter is made afterwards only if setting the size has not
    // already led to one through OnResized.
    CControl::SetSize(std::max(0, width), std::max(0, height));
    if (!painter_) MakePainter();
}

CWindow::~CWindow() = default;

// Offset of the client area inside the SDL window: zero for popups, which have no frame. Mouse
// points are reduced by it and popup positions are increased by it.
UiPoint CWindow::ClientOrigin() const {
    if (windowStyle_ & UIWINDOW_POPUP) return {};
    return {kFrameLeft, kFrameTop};
}

// Replaces the painter and with it the surface, so a pointer from BeginPaint is dead after this
// call. It must run again whenever window_ or the size changes, because both are handed over at
// construction.
void CWindow::MakePainter() {
    painter_ = std::make_unique<CPainter>(window_, CPainter::KIND_CLIENT, GetWidth(), GetHeight(),
                                          ClientOrigin());
}

// Reached from a control below that took or dropped the capture: the platform's part.
void CWindow::SetCapture(bool on) {
    if (window_) SDL_CaptureMouse(on ? SDL_TRUE : SDL_FALSE);
}

// The window keeps ownership of the painter, so EndPaint has nothing to release.
CPainter* CWindow::BeginPaint() {
    SelectFont(*painter_);
    return painter_.get();
}

void CWindow::EndPaint(CPainter* painter) {}

// Only grows the pending area; drawing waits for PaintWindow. The area is one bounding rectangle,
// so two small changes in opposite corners repaint everything between them. Parts outside the
// client area are cut off.
void CWindow::InvalidateRect(const UiRect& r) {
    pending_ = Unite(pending_, Intersect(r, {0, 0, GetWidth(), GetHeight()}));
}

void CWindow::OnResized(int32_t width, int32_t height) { MakePainter(); }

void CWindow::PaintWindow() {
    CPainter& painter = *painter_;
    painter.ResetOrigin();
    SelectFont(painter);
    if (!pending_.IsEmpty()) {
        UiRect update = pending_;
        // Cleared before Paint, so that an invalidation made while painting stays pending for the
        // next pass instead of being wiped at the end.
        pending_ = {};
        painter.PushClip();
        painter.IntersectClip(update);
        painter.SetUpdateArea(&update);
        Paint(painter);
        // The painter must let go of the update area here, as it is a local of this block.
        painter.SetUpdateArea(nullptr);
        painter.PopClip();
    }
    // Runs even when nothing was pending: an exposed window then gets its existing surface copied
    // again without a repaint.
    painter.Present();
}

void CWindow::QueueNotification(UiHandler handler, void* context, const char* name,
                                int32_t value) {
    queue_.push_back({handler, context, name ? name : "", value});
}

void CWindow::DeliverNotifications() {
    std::vector<SNotification> due;
    // Swapping empties the queue first, so a handler may queue more notifications without
    // disturbing this loop; those wait for the next delivery.
    due.swap(queue_);
    for (const SNotification& n : due) n.handler(n.context, n.name.c_str(), n.value);
}

// ---- IPanel::CPanel -----------------------------------------------------------------------

namespace IPanel {

// The panel is registered from construction on, before it has a window, and stays so until Close.
CPanel::CPanel(const char* caption, uint32_t windowStyle, int32_t width, int32_t height)
    : CWindow(caption, windowStyle, width, height) {
    SetPaintFlags(1);
    slot_ = int32_t(TakeSlot(this));
}

CPanel::~CPanel() {
    Close();
    // The controls' back pointers to names_ are cleared before the children are destroyed, so that
    // none of them reaches into the table while it is being torn down.
    names_.ForEach([this](CControl* c) {
        names_.Remove(c);
        c->nameTable_ = nullptr;
    });
    DestroyChildren();
}

int32_t CPanel::WindowWidth() const {
    return (windowStyle_ & UIWINDOW_POPUP) ? GetWidth() : GetWidth() + kFrameLeft + kFrameRight;
}

int32_t CPanel::WindowHeight() const {
    return (windowStyle_ & UIWINDOW_POPUP) ? GetHeight()
                                            : GetHeight() + kFrameTop + kFrameBottom;
}

// Ties a newly created SDL window to this panel. It fails on a null window, which is how a failed
// SDL_CreateWindow reaches the callers, and on a panel without a slot.
bool CPanel::Register(SDL_Window* window) {
    if (!window || slot_ < 0) return false;
    window_ = window;
    g_panels[size_t(slot_)].window = window;
    // Stored as slot + 1 so that slot 0 differs from the null SDL returns for a window without
    // this data.
    SDL_SetWindowData(window, kSlotData, reinterpret_cast<void*>(intptr_t(slot_) + 1));
    // The painter made so far was built without a window and could not present into this one.
    MakePainter();
    Invalidate();
    return true;
}

bool CPanel::OpenTopLevel() {
    if (window_ || closed_) return false;
    // Preset to the client size, so that if the display query fails the formulas below put the
    // client area at the screen's origin.
    SDL_Rect screen{0, 0, GetWidth(), GetHeight()};
    SDL_GetDisplayBounds(0, &screen);
    // Centres the client area, not the outer window: on a 1920-wide display at 0, a 400-wide panel
    // gets its client area at 760 and the window starts kFrameLeft further left.
    int x = screen.x + (screen.w - GetWidth()) / 2 - kFrameLeft;
    int y = screen.y + (screen.h - GetHeight()) / 2 - kFrameTop;
    SDL_Window* window = SDL_CreateWindow(caption_.c_str(), x, y, WindowWidth(), WindowHeight(),
                                          SDL_WINDOW_BORDERLESS | SDL_WINDOW_SHOWN);
    if (!Register(window)) return false;
    SDL_SetWindowHitTest(window, SdlHitTest, nullptr);
    return true;
}

bool CPanel::OpenPopup(UiPoint screen) {
    if (window_ || closed_) return false;
    SDL_Window* window = SDL_CreateWindow(
        "", screen.x, screen.y, GetWidth(), GetHeight(),
        SDL_WINDOW_ALWAYS_ON_TOP | SDL_WINDOW_BORDERLESS | SDL_WINDOW_SKIP_TASKBAR |
            SDL_WINDOW_SHOWN);
    if (!Register(window)) return false;
    SDL_RaiseWindow(window);
    return true;
}

// Closing is final: closed_ stops both Open methods and makes a second call return at once. The
// object itself lives on for whoever holds a reference, but it is no longer in the registry.
void CPanel::Close() {
    if (closed_) return;
    closed_ = true;
    // Capture held by one of this panel's controls is dropped while window_ is still set, so that
    // SetCapture can still release the mouse in SDL.
    if (CControl* capture = GetCaptureControl(); capture && capture->IsDescendantOf(this))
        capture->SetCapture(false);
    if (window_) {
        int x = 0, y = 0;
        SDL_GetWindowPosition(window_, &x, &y);
        // The outer rectangle in screen coordinates, read now because the position is lost with
        // the window.
        placement_ = {x, y, x + WindowWidth(), y + WindowHeight()};
        framePainter_.reset();
        SDL_Window* window = window_;
        // Both painters must stop referring to the SDL window before it is destroyed: the frame
        // painter is gone already, and with window_ null MakePainter builds a client painter
        // without a window.
        window_ = nullptr;
        MakePainter();
        SDL_DestroyWindow(window);
    }
    if (slot_ >= 0) FreeSlot(size_t(slot_));
    slot_ = -1;
}

// The latest control with a name wins: an earlier holder is unlisted and can no longer be found by
// that name. The control also leaves the table it was in before, so that it is listed in one table
// at a time and nameTable_ names that one.
void CPanel::ListName(CControl* control) {
    if (CControl* old = names_.Find(control->GetName())) {
        names_.Remove(old);
        old->nameTable_ = nullptr;
    }
    if (control->nameTable_) control->nameTable_->Remove(control);
    names_.Insert(control);
    control->nameTable_ = &names_;
}

bool CPanel::PlaceControl(const char* name, int32_t left, int32_t top, int32_t right,
                          int32_t bottom) {
    CControl* c = FindControl(name);
    if (!c) return false;
    c->Place(left, top, right, bottom);
    return true;
}

bool CPanel::SetHandler(const char* name, UiHandler handler, void* context) {
    CControl* c = FindControl(name);
    if (!c) return false;
    c->SetHandler(handler, context);
    return true;
}

void CPanel::SetRawInputHandler(RawInputHandler handler, void* context) {
    raw_ = handler;
    rawContext_ = context;
}

void CPanel::SetCaption(const char* caption) {
    caption_ = caption ? caption : "";
    // The SDL title serves the platform; the visible caption is drawn by the toolkit, hence the
    // frame repaint below.
    if (window_) SDL_SetWindowTitle(window_, caption_.c_str());
    PaintFrame();
}

void CPanel::Paint(CPainter& painter) {
    // Fills the whole client area first, with the controls drawn over it; during PaintWindow the
    // clip limits this to the update area.
    painter.FillRect({0, 0, GetWidth(), GetHeight()}, SchemeColor(8));
    CControl::Paint(painter);
}

void CPanel::OnKeyDown(uint32_t key, uint32_t modifiers) {
    // Excluding the panel itself keeps this from calling itself endlessly when the panel has the
    // focus. The raw handler gets only keys that no control takes.
    if (CControl* focus = GetFocusControl(); focus && focus != this)
        focus->OnKeyDown(key, modifiers);
    else if (raw_)
        raw_(rawContext_, RAW_KEY_DOWN, int32_t(key), int32_t(modifiers));
}

void CPanel::OnKeyUp(uint32_t key, uint32_t modifiers) {
    if (CControl* focus = GetFocusControl(); focus && focus != this)
        focus->OnKeyUp(key, modifiers);
    else if (raw_)
        raw_(rawContext_, RAW_KEY_UP, int32_t(key), int32_t(modifiers));
}

void CPanel::OnMouseDown(uint32_t button, uint32_t modifiers, UiPoint p) {
    // ChildUnder works on a copy, so the raw handler still receives the point in panel
    // coordinates.
    UiPoint local = p;
    if (CControl* c = ChildUnder(local))
        c->OnMouseDown(button, modifiers, local);
    else if (raw_)
        raw_(rawContext_, RAW_MOUSE_DOWN, p.x, p.y);
}

// Takes window coordinates, frame included. True means the press hit a frame button and must not
// reach the controls; the action itself waits for FrameMouseUp.
bool CPanel::FrameMouseDown(UiPoint windowPoint) {
    if (windowStyle_ & UIWINDOW_POPUP) return false;
    FrameHit hit = FrameHitTest(windowPoint, WindowWidth(), WindowHeight(), false);
    if (hit == HIT_CLOSE)
        framePressed_ = FRAME_PRESSED_CLOSE;
    else if (hit == HIT_SCHEME)
        framePressed_ = FRAME_PRESSED_SCHEME;
    else
        return false;
    PaintFrame();
    // With the mouse captured, a release outside the window still arrives and ends the pressed
    // state.
    if (window_) SDL_CaptureMouse(SDL_TRUE);
    return true;
}

// Acts only if the release is over the button that was pressed, so dragging off it cancels. It
// returns true either way, because the press belonged to the frame and the controls never saw it.
bool CPanel::FrameMouseUp(UiPoint windowPoint) {
    if (!framePressed_) return false;
    uint32_t pressed = framePressed_;
    framePressed_ = 0;
    FrameHit hit = FrameHitTest(windowPoint, WindowWidth(), WindowHeight(), false);
    PaintFrame();
    // Released before the action, as Close destroys the window.
    if (window_) SDL_CaptureMouse(SDL_FALSE);
    if (pressed == FRAME_PRESSED_CLOSE && hit == HIT_CLOSE)
        Close();
    else if (pressed == FRAME_PRESSED_SCHEME && hit == HIT_SCHEME)
        CycleScheme();
    return true;
}

// Draws at once, unlike client painting, which waits for the pump. Popups and panels without a
// window have no frame to draw; the painter is made on first use and kept until Close.
void CPanel::PaintFrame() {
    if (!window_ || (windowStyle_ & UIWINDOW_POPUP)) return;
    if (!framePainter_)
        framePainter_ = std::make_unique<CPainter>(window_, CPainter::KIND_FRAME, WindowWidth(),
                                                   WindowHeight());
    ::PaintFrame(*framePainter_, ToWide(caption_), false, framePressed_);
}

// The reference taken here is the caller's to release. The panel is returned even if its window
// could not be opened.
CPanel* CreatePanel(const char* caption, int32_t width, int32_t height) {
    auto* panel = new CPanel(caption, UIWINDOW_FIXED, width, height);
    panel->AddRef();
    panel->OpenTopLevel();
    return panel;
}

// clientPoint is relative to the client area of the owner's root window. For a root at screen
// (100, 50), the popup lands at (100, 50) plus the frame offset plus clientPoint. If that root has
// no open window, the popup is returned unopened; the caller holds a reference in both cases.
CPanel* CreatePopup(CControl* owner, UiPoint clientPoint, int32_t width, int32_t height) {
    auto* popup = new CPanel("", UIWINDOW_POPUP, width, height);
    popup->AddRef();
    auto* window = dynamic_cast<CWindow*>(owner->Root());
    if (window && window->GetSdlWindow()) {
        int x = 0, y = 0;
        SDL_GetWindowPosition(window->GetSdlWindow(), &x, &y);
        UiPoint origin = window->ClientOrigin();
        popup->OpenPopup({x + origin.x + clientPoint.x, y + origin.y + clientPoint.y});
    }
    return popup;
}

}  // namespace IPanel

// ---- scheme, registry, pump ---------------------------------------------------------------

void CycleScheme() {
    // The new scheme is selected before any panel is told, so that frames drawn in the loop use
    // its colours; client areas are only invalidated and follow at the next paint pass.
    SelectScheme((GetSchemeIndex() + 1) % kSchemeCount);
    ForEachPanel([](IPanel::CPanel* p) {
        p->OnSchemeChanged();
        p->Invalidate();
        p->PaintFrame();
    });
}

// Counts slots, free ones included, so a walk from 0 to this size must expect null from PanelAt.
size_t PanelRegistrySize() { return g_panels.size(); }
IPanel::CPanel* PanelAt(size_t slot) { return slot < g_panels.size() ? g_panels[slot].panel : nullptr; }

namespace {

// Null for events that belong to no panel, among them events still queued for a window that has
// been destroyed. A window without slot data reads as 0 and gives slot -1.
IPanel::CPanel* PanelOfWindow(uint32_t windowId) {
    SDL_Window* window = SDL_GetWindowFromID(windowId);
    if (!window) return nullptr;
    auto slot = reinterpret_cast<intptr_t>(SDL_GetWindowData(window, kSlotData)) - 1;
    if (slot < 0 || size_t(slot) >= g_panels.size()) return nullptr;
    return g_panels[size_t(slot)].panel;
}

// Events not listed give 0, which SDL assigns to no window, so DispatchEvent drops them.
uint32_t WindowIdOf(const SDL_Event& e) {
    switch (e.type) {
        case SDL_WINDOWEVENT: return e.window.windowID;
        case SDL_KEYDOWN:
        case SDL_KEYUP: return e.key.windowID;
        case SDL_MOUSEMOTION: return e.motion.windowID;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: return e.button.windowID;
        case SDL_MOUSEWHEEL: return e.wheel.windowID;
        default: return 0;
    }
}

uint32_t KeyModifiers(uint16_t mod) {
    return ((mod & KMOD_SHIFT) ? UIKEYMOD_SHIFT : 0) | ((mod & KMOD_CTRL) ? UIKEYMOD_CONTROL : 0);
}

// SDL mouse events carry no modifiers, so the current keyboard state is used; key events bring
// their own. The two kinds also use separate flag sets.
uint32_t MouseModifiers() {
    SDL_Keymod mod = SDL_GetModState();
    return ((mod & KMOD_SHIFT) ? UIMOUSEMOD_SHIFT : 0) |
           ((mod & KMOD_CTRL) ? UIMOUSEMOD_CONTROL : 0);
}

uint32_t ToolkitButton(uint8_t sdlButton) {
    switch (sdlButton) {
        case SDL_BUTTON_LEFT: return UIMOUSE_LEFT;
        case SDL_BUTTON_MIDDLE: return UIMOUSE_MIDDLE;
        case SDL_BUTTON_RIGHT: return UIMOUSE_RIGHT;
        default: return 0;
    }
}

void HandleWindowEvent(IPanel::CPanel* panel, const SDL_WindowEvent& w) {
    switch (w.event) {
        case SDL_WINDOWEVENT_EXPOSED:
            panel->PaintFrame();
            panel->PaintWindow();
            break;
        case SDL_WINDOWEVENT_CLOSE: panel->Close(); break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            // A popup closes when the focus goes elsewhere; other panels ignore this event.
            if (panel->GetWindowStyle() & UIWINDOW_POPUP) panel->Close();
            break;
        default: break;
    }
}

void HandleKey(IPanel::CPanel* panel, const SDL_KeyboardEvent& k) {
    uint32_t mods = KeyModifiers(k.keysym.mod);
    if (k.type == SDL_KEYUP) {
        panel->OnKeyUp(ToolkitKey(k.keysym.sym), mods);
        return;
    }
    // Alt+Enter is passed on as Ctrl+Enter, and no character follows it.
    bool altEnter = k.keysym.sym == SDLK_RETURN && (k.keysym.mod & KMOD_ALT);
    if (altEnter) {
        panel->OnKeyDown(UIKEY_ENTER, UIKEYMOD_CONTROL);
        return;
    }
    panel->OnKeyDown(ToolkitKey(k.keysym.sym), mods);
    uint32_t c = ToolkitChar(k.keysym.sym, k.keysym.mod);
    // Key down comes first, then the character if the key yields one; 0xFFFFFFFF means none. The
    // panel may have been closed by the first call, but DispatchEvent's reference keeps the object
    // alive.
    if (c != 0xFFFFFFFFu) panel->OnChar(c, mods);
}

void HandleButton(IPanel::CPanel* panel, const SDL_MouseButtonEvent& b) {
    UiPoint wp{b.x, b.y};
    UiPoint origin = panel->ClientOrigin();
    // The frame tests need the window point, the controls the client point; on the frame's left or
    // top edge the latter is negative.
    UiPoint cp{b.x - origin.x, b.y - origin.y};
    uint32_t button = ToolkitButton(b.button), mods = MouseModifiers();
    if (b.type == SDL_MOUSEBUTTONDOWN) {
        if (button == UIMOUSE_LEFT && panel->FrameMouseDown(wp)) return;
        // SDL counts clicks in a quick series, and every second one is a double click: 1 down, 2
        // double, 3 down, 4 double.
        if (b.clicks >= 2 && b.clicks % 2 == 0)
            panel->OnMouseDoubleClick(button, mods, cp);
        else
            panel->OnMouseDown(button, mods, cp);
    } else {
        if (button == UIMOUSE_LEFT && panel->FrameMouseUp(wp)) return;
        panel->OnMouseUp(button, mods, cp);
    }
}

// True for the messages after which queued notifications are delivered.
bool HandlePanelEvent(IPanel::CPanel* panel, const SDL_Event& e) {
    UiPoint origin = panel->ClientOrigin();
    switch (e.type) {
        case SDL_WINDOWEVENT: HandleWindowEvent(panel, e.window); return false;
        case SDL_KEYDOWN:
        case SDL_KEYUP: HandleKey(panel, e.key); return true;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: HandleButton(panel, e.button); return true;
        case SDL_MOUSEMOTION:
            panel->OnMouseMove(MouseModifiers(), {e.motion.x - origin.x, e.motion.y - origin.y});
            return false;
        case SDL_MOUSEWHEEL: {
            int x = 0, y = 0;
            // The position is read from the current mouse state, in window coordinates like the
            // other mouse points. Wheel steps are scaled by 120, so y = -2 becomes -240.
            SDL_GetMouseState(&x, &y);
            panel->OnMouseWheel(e.wheel.y * 120, MouseModifiers(), {x - origin.x, y - origin.y});
            return false;
        }
        default: return false;
    }
}

// The platform paints a window once its queue is empty; so does the pump.
void PaintPendingWindows() {
    ForEachPanel([](IPanel::CPanel* p) {
        if (p->GetSdlWindow() && p->HasPendingPaint()) p->PaintWindow();
    });
}

}  // namespace

// Scroll timer events belong to no window and are handled before the window lookup.
void DispatchEvent(const SDL_Event& e) {
    if (e.type == ScrollTimerEventType()) {
        OnScrollTimer(e.user.code);
        return;
    }
    IPanel::CPanel* panel = PanelOfWindow(WindowIdOf(e));
    if (!panel) return;
    // A handler may close the panel and release the last outside reference; this one keeps it
    // alive until the event and all notifications are done.
    panel->AddRef();
    // A popup's list reports to its drop list, whose notifications wait on the owner panel:
    // every panel's queue runs after the message.
    if (HandlePanelEvent(panel, e)) ForEachPanel([](IPanel::CPanel* p) { p->DeliverNotifications(); });
    panel->Release();
}

// Handles one event per call, blocking until it arrives; the caller repeats while the result is
// true. False means that no panel has a window left.
bool PumpMessages() {
    if (!AnyPanelWindow()) return false;
    // Painting before the wait shows changes made between calls, which would otherwise stay unseen
    // until some event came in.
    PaintPendingWindows();
    SDL_Event e;
    if (SDL_WaitEvent(&e)) DispatchEvent(e);
    // While events are still queued, painting is put off, so that a burst of them ends in one
    // repaint per window.
    if (!SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) PaintPendingWindows();
    return AnyPanelWindow();
}

// ---- key codes ----------------------------------------------------------------------------

uint32_t ToolkitKey(int32_t sdlKey) {
    switch (sdlKey) {
        case SDLK_BACKSPACE: return UIKEY_BACKSPACE;
        case SDLK_DELETE: return UIKEY_DELETE;
        case SDLK_DOWN: return UIKEY_DOWN;
        case SDLK_END: return UIKEY_END;
        case SDLK_RETURN:
        case SDLK_KP_ENTER: return UIKEY_ENTER;
        case SDLK_ESCAPE: return UIKEY_ESCAPE;
        case SDLK_HOME: return UIKEY_HOME;
        case SDLK_LEFT: return UIKEY_LEFT;
        case SDLK_PAGEDOWN: return UIKEY_PAGE_DOWN;
        case SDLK_PAGEUP: return UIKEY_PAGE_UP;
        case SDLK_SPACE: return UIKEY_SPACE;
        case SDLK_RIGHT: return UIKEY_RIGHT;
        case SDLK_UP: return UIKEY_UP;
        case SDLK_TAB: return UIKEY_TAB;
        case SDLK_MINUS:
        case SDLK_KP_MINUS: return UIKEY_MINUS;
        // The main plus is the key that carries '=' unshifted.
        case SDLK_PLUS:
        case SDLK_EQUALS:
        case SDLK_KP_PLUS: return UIKEY_PLUS;
        default: return uint32_t(sdlKey);
    }
}

// Maps control characters to toolkit codes. Of the codes 2 to 29 only the listed ones pass; the
// rest, Tab (9) and Escape (27) among them, give 0xFFFFFFFF, no character.
uint32_t MapCharCode(uint32_t c) {
    switch (c) {
        case 3: return UIKEY_COPY;
        case 8: return UIKEY_BACKSPACE;
        case 13: return UIKEY_ENTER;
        case 22: return UIKEY_PASTE;
        case 24: return UIKEY_CUT;
        default: return (c <= 1 || c >= 30) ? c : 0xFFFFFFFFu;
    }
}

uint32_t ToolkitChar(int32_t sdlKey, uint16_t sdlModifiers) {
    bool letter = sdlKey >= 'a' && sdlKey <= 'z';
    // Ctrl with a letter gives its control character: Ctrl+C is 'c' - 'a' + 1 = 3, which becomes
    // UIKEY_COPY, and Ctrl+A gives 1, which passes unchanged.
    if (letter && (sdlModifiers & KMOD_CTRL)) return MapCharCode(uint32_t(sdlKey - 'a' + 1));
    switch (sdlKey) {
        case SDLK_BACKSPACE: return MapCharCode(8);
        case SDLK_TAB: return MapCharCode(9);
        case SDLK_RETURN:
        case SDLK_KP_ENTER: return MapCharCode(13);
        case SDLK_ESCAPE: return MapCharCode(27);
        default: break;
    }
    // Only printable ASCII goes further; Delete (127), arrows and function keys yield no character
    // and reach the panel as key codes alone.
    if (sdlKey < 32 || sdlKey > 126) return 0xFFFFFFFFu;
    if (letter && (sdlModifiers & (KMOD_SHIFT | KMOD_CAPS))) return uint32_t(sdlKey - 'a' + 'A');
    return uint32_t(sdlKey);
}
