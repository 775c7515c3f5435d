// The toolkit's object model: controls in a tree, each found by name, placed by an anchored
// rectangle in its parent, painting through its window's painter and receiving mouse and key
// events routed down from its top-level window; user actions become notifications that the
// top-level panel delivers after the message that caused them. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runtime/Hash.h"
#include "runtime/List.h"
#include "runtime/RefObject.h"
#include "ui/Painter.h"

struct SDL_Window;

// ---- toolkit key codes ----------------------------------------------------------------------

enum : uint32_t {
    UIKEY_BACKSPACE = 256,
    UIKEY_COPY = 257,
    UIKEY_CUT = 258,
    UIKEY_DELETE = 259,
    UIKEY_DOWN = 260,
    UIKEY_END = 261,
    UIKEY_ENTER = 262,
    UIKEY_ESCAPE = 263,
    UIKEY_HOME = 264,
    UIKEY_LEFT = 265,
    UIKEY_PAGE_DOWN = 266,
    UIKEY_PAGE_UP = 267,
    UIKEY_PASTE = 268,
    UIKEY_SPACE = 269,
    UIKEY_RIGHT = 270,
    UIKEY_MINUS = 271,
    UIKEY_TAB = 272,
    UIKEY_PLUS = 273,
    UIKEY_UP = 274,
};
// Modifier flags of key and character events.
constexpr uint32_t UIKEYMOD_CONTROL = 2, UIKEYMOD_SHIFT = 4;
// Mouse buttons and the modifier flags of mouse events.
constexpr uint32_t UIMOUSE_LEFT = 1, UIMOUSE_MIDDLE = 2, UIMOUSE_RIGHT = 4;
constexpr uint32_t UIMOUSEMOD_CONTROL = 1, UIMOUSEMOD_SHIFT = 2;

// An anchored coordinate: the reference in the high 16 bits, a signed pixel offset in the low.
enum : int32_t { ANCHOR_NEAR = 0, ANCHOR_FAR = 0x10000, ANCHOR_MIDDLE = 0x20000,
                 ANCHOR_QUARTER = 0x30000, ANCHOR_THREE_QUARTERS = 0x40000 };
constexpr int32_t Anchor(int32_t reference, int32_t offset) { return reference | (offset & 0xFFFF); }
int32_t ResolveAnchor(int32_t value, int32_t size);

// Receives a control's notifications: (context, control name, value).
using UiHandler = void (*)(void* context, const char* name, int32_t value);

class CControl;
namespace IPanel {
class CPanel;
}
using CNameTable = TStrHashTable<CControl, char, THashKeyStrCmp<char>>;

// The focus and capture controls are one each for the whole process, like the platform's.
CControl* GetFocusControl();
void SetFocusControl(CControl* control);
CControl* GetCaptureControl();

class CControl : public THashLink, public THashKeyStr<char> {
public:
    explicit CControl(uint32_t style = 4);
    CControl(const CControl&) = delete;
    CControl& operator=(const CControl&) = delete;

    // The operations, in the order of the design.
    virtual ~CControl();
    virtual bool AcceptsFocus() const { return false; }
    virtual void SelectFont(CPainter& painter);
    virtual void ShowCaret(UiPoint size);
    virtual void HideCaret();
    virtual void SetCaretPos(UiPoint p);
    virtual void SetCursorShape(uint32_t index);
    virtual void Notify(int32_t value);
    virtual void NotifyNow(int32_t value);
    virtual void SetCapture(bool on);
    virtual CPainter* BeginPaint();
    virtual void EndPaint(CPainter* painter);
    virtual void Layout();
    virtual UiRect ResolveRect(int32_t parentWidth, int32_t parentHeight) const;
    virtual uint32_t Reserved0() { return 0; }
    virtual bool IsShared() const { return false; }
    virtual void InvalidateRect(const UiRect& r);
    virtual void Invalidate();
    virtual void RequestLayout() { Layout(); }
    virtual void OnChildAdded(CControl* child) {}
    virtual void OnFocus(bool gained) {}
    virtual void OnChar(uint32_t code, uint32_t modifiers);
    virtual void OnKeyDown(uint32_t key, uint32_t modifiers);
    virtual void OnKeyUp(uint32_t key, uint32_t modifiers);
    virtual void OnMouseDoubleClick(uint32_t button, uint32_t modifiers, UiPoint p);
    virtual void OnMouseDown(uint32_t button, uint32_t modifiers, UiPoint p);
    virtual void OnMouseMove(uint32_t modifiers, UiPoint p);
    virtual void OnMouseUp(uint32_t button, uint32_t modifiers, UiPoint p);
    virtual void OnMouseWheel(int32_t delta, uint32_t modifiers, UiPoint p);
    virtual void Paint(CPainter& painter);
    virtual void OnSchemeChanged();
    virtual void OnResized(int32_t width, int32_t height) {}
    virtual void SetSize(int32_t width, int32_t height);
    virtual uint32_t Reserved1() { return 0; }
    virtual void Refresh() { Invalidate(); }

    // Makes child (owned unless shared) a child of this one under name (null: none).
    void AddControl(CControl* child, const char* name);
    // Moves the control to an anchored rectangle in its parent.
    void Place(int32_t left, int32_t top, int32_t right, int32_t bottom);
    void SetHandler(UiHandler handler, void* context);

    const char* GetName() const { return Key(); }
    CControl* GetParent() const { return parent_; }
    CControl* FirstChild() const { return children_.First(); }
    static CControl* NextSibling(CControl* c) { return ChildList::Next(c); }
    static CControl* PrevSibling(CControl* c) { return ChildList::Prev(c); }
    int32_t GetX() const { return x_; }
    int32_t GetY() const { return y_; }
    int32_t GetWidth() const { return width_; }
    int32_t GetHeight() const { return height_; }
    UiRect GetRect() const { return {x_, y_, x_ + width_, y_ + height_}; }
    // The top of the tree: the control's window.
    CControl* Root();
    // The position of the control in the coordinates of ancestor (the root when null).
    UiPoint OffsetIn(const CControl* ancestor) const;
    bool IsDescendantOf(const CControl* ancestor) const;
    // The first child, in list order, whose rectangle holds p; the capture control instead
    // when there is one below this control. p becomes the point in the child's coordinates.
    CControl* ChildUnder(UiPoint& p);
    void SetFocus() { SetFocusControl(this); }
    bool HasFocus() const { return GetFocusControl() == this; }
    void SetPaintFlags(uint32_t flags) { paintFlags_ = flags; }
    uint32_t GetStyle() const { return style_; }

protected:
    void DestroyChildren();
    // Forwards the caret and cursor operations to the root; false when this is the root.
    CControl* RootAbove();
    // Moves the focus to the next sibling that accepts it (the previous one backwards).
    void Tab(bool backwards);

    UiHandler handler_ = nullptr;
    void* handlerContext_ = nullptr;

private:
    friend class IPanel::CPanel;

    TListLink siblingLink_;
    using ChildList = TList<CControl, &CControl::siblingLink_>;
    ChildList children_;
    int32_t width_ = 0, height_ = 0;
    CControl* parent_ = nullptr;
    int32_t anchored_[4] = {ANCHOR_NEAR, ANCHOR_NEAR, ANCHOR_FAR, ANCHOR_FAR};
    int32_t x_ = 0, y_ = 0;
    uint32_t style_;
    uint32_t paintFlags_ = 0;
    // The name table the control is listed in (its panel's), or null.
    CNameTable* nameTable_ = nullptr;
};
