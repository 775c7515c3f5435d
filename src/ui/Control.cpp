// The control base: anchored layout, routing of input down the tree, painting of children,
// focus, capture and notifications.
#include "ui/Control.h"

#include <algorithm>

#include "ui/Panel.h"

namespace {

// One focus and one capture for the whole process, as the platform keeps them: a control in
// any window may hold them.
CControl* g_focus = nullptr;
// The destructor clears both pointers when their control dies, so neither is left pointing at a
// deleted control.
CControl* g_capture = nullptr;

UiRect Offset(UiRect r, UiPoint by) {
    return {r.left + by.x, r.top + by.y, r.right + by.x, r.bottom + by.y};
}

}  // namespace

CControl* GetFocusControl() { return g_focus; }
CControl* GetCaptureControl() { return g_capture; }

// g_focus changes before either call, so HasFocus is already false inside the old control's
// OnFocus(false). Null takes the focus away from every control.
void SetFocusControl(CControl* control) {
    CControl* old = g_focus;
    if (old == control) return;
    g_focus = control;
    if (old) old->OnFocus(false);
    if (control) control->OnFocus(true);
}

// Anchor(ANCHOR_FAR, -10) is 0x1FFF6: reference 1 and offset -10, which is 190 in a parent 200
// wide.
int32_t ResolveAnchor(int32_t value, int32_t size) {
    uint32_t reference = uint32_t(value) >> 16;
    // The cast through int16_t brings the sign back: 0xFFF6 becomes -10, not 65526.
    int32_t offset = int16_t(uint16_t(uint32_t(value) & 0xFFFF));
    int32_t base = 0;
    switch (reference) {
        case 0: base = 0; break;
        case 1: base = size; break;
        case 2: base = size / 2; break;
        case 3: base = size / 4; break;
        default: base = size - size / 4; break;
    }
    return base + offset;
}

CControl::CControl(uint32_t style) : THashKeyStr<char>(""), style_(style) {}

// Children go first, while this object is still whole. A dying focus control gets no
// OnFocus(false); the pointer is just cleared.
CControl::~CControl() {
    DestroyChildren();
    if (nameTable_) nameTable_->Remove(this);
    if (g_focus == this) g_focus = nullptr;
    if (g_capture == this) g_capture = nullptr;
}

// Each child is unlinked and loses its parent before any delete; a shared child is only detached
// and lives on.
void CControl::DestroyChildren() {
    children_.ForEach([](CControl* child) {
        ChildList::Unlink(child);
        child->parent_ = nullptr;
        if (!child->IsShared()) delete child;
    });
}

void CControl::SelectFont(CPainter& painter) { painter.SelectFont("Verdana", 10, 0); }

// Null on the root itself ends the forwarding; otherwise the base versions of the caret and cursor
// operations would call themselves there without end.
CControl* CControl::RootAbove() { return parent_ ? Root() : nullptr; }

void CControl::ShowCaret(UiPoint size) {
    if (CControl* root = RootAbove()) root->ShowCaret(size);
}

void CControl::HideCaret() {
    if (CControl* root = RootAbove()) root->HideCaret();
}

void CControl::SetCaretPos(UiPoint p) {
    // A caret at (2, 3) in a control at (5, 7) of a panel at (20, 30) in the root goes to (27,
    // 40).
    UiPoint at = OffsetIn(nullptr);
    if (CControl* root = RootAbove()) root->SetCaretPos({p.x + at.x, p.y + at.y});
}

void CControl::SetCursorShape(uint32_t index) {
    if (CControl* root = RootAbove()) root->SetCursorShape(index);
}

// The handler runs later, from the window's queue. Without a handler, or outside a CWindow, the
// notification is dropped.
void CControl::Notify(int32_t value) {
    if (!handler_) return;
    if (auto* window = dynamic_cast<CWindow*>(Root()))
        window->QueueNotification(handler_, handlerContext_, GetName(), value);
}

// Calls the handler before returning and needs no window, unlike Notify.
void CControl::NotifyNow(int32_t value) {
    if (handler_) handler_(handlerContext_, GetName(), value);
}

void CControl::SetCapture(bool on) {
    if (on)
        g_capture = this;
    else if (g_capture == this)
        g_capture = nullptr;
    if (CControl* root = RootAbove()) root->SetCapture(on);
}

// The origin pushed here is popped by EndPaint, so each painter returned needs that call. Null
// means there is nothing to paint on, and EndPaint accepts it.
CPainter* CControl::BeginPaint() {
    CControl* root = Root();
    if (root == this) return nullptr;
    CPainter* painter = root->BeginPaint();
    if (!painter) return nullptr;
    painter->PushOrigin();
    painter->MoveOrigin(OffsetIn(root));
    return painter;
}

void CControl::EndPaint(CPainter* painter) {
    if (!painter) return;
    painter->PopOrigin();
    if (CControl* root = RootAbove()) root->EndPaint(painter);
}

// Positions are relative to the parent, so a child that only moved needs no layout of its own.
// SetSize calls Layout again, which carries a change of size down the tree.
void CControl::Layout() {
    for (CControl* child = children_.First(); child; child = ChildList::Next(child)) {
        UiRect r = child->ResolveRect(width_, height_);
        // The position is stored before SetSize, whose Invalidate uses it to find the area in the
        // parent.
        child->x_ = r.left;
        child->y_ = r.top;
        int32_t w = std::max(0, r.Width()), h = std::max(0, r.Height());
        if (w != child->width_ || h != child->height_) child->SetSize(w, h);
    }
}

UiRect CControl::ResolveRect(int32_t parentWidth, int32_t parentHeight) const {
    UiRect r{ResolveAnchor(anchored_[0], parentWidth), ResolveAnchor(anchored_[1], parentHeight),
             ResolveAnchor(anchored_[2], parentWidth), ResolveAnchor(anchored_[3], parentHeight)};
    // Happens when the parent is too small: from 20 to ANCHOR_FAR - 100 in a width of 100 gives
    // left 20 and right 0. The empty result is skipped by Paint.
    if (r.right < r.left || r.bottom < r.top) return {};
    return r;
}

// Each level adds its own position on the way up. A control without a parent does nothing here, so
// a top-level window has to override this to repaint.
void CControl::InvalidateRect(const UiRect& r) {
    if (parent_) parent_->InvalidateRect(Offset(r, {x_, y_}));
}

void CControl::Invalidate() { InvalidateRect({0, 0, width_, height_}); }

// Keys jump straight to the focus control instead of going down level by level. The test against
// this stops the recursion when the focus control itself falls back on the base version.
void CControl::OnChar(uint32_t code, uint32_t modifiers) {
    if (g_focus && g_focus != this) g_focus->OnChar(code, modifiers);
}

void CControl::OnKeyDown(uint32_t key, uint32_t modifiers) {
    if (g_focus && g_focus != this)
        g_focus->OnKeyDown(key, modifiers);
    else if (key == UIKEY_TAB)
        Tab((modifiers & UIKEYMOD_SHIFT) != 0);
}

// There is no wrapping: past the last sibling, or the first one backwards, the focus stays where
// it is.
void CControl::Tab(bool backwards) {
    if (!parent_) return;
    CControl* c = this;
    while ((c = backwards ? ChildList::Prev(c) : ChildList::Next(c)))
        if (c->AcceptsFocus()) {
            c->SetFocus();
            return;
        }
}

void CControl::OnKeyUp(uint32_t key, uint32_t modifiers) {
    if (g_focus && g_focus != this) g_focus->OnKeyUp(key, modifiers);
}

CControl* CControl::ChildUnder(UiPoint& p) {
    if (g_capture && g_capture != this) {
        // A capture in another window's tree hides the mouse from this one: the event is dropped.
        if (!g_capture->IsDescendantOf(this)) return nullptr;
        // The capture control is returned directly, however deep it lies, and p may fall outside
        // it, with negative coordinates too.
        UiPoint at = g_capture->OffsetIn(this);
        p = {p.x - at.x, p.y - at.y};
        return g_capture;
    }
    for (CControl* child = children_.First(); child; child = ChildList::Next(child))
        if (child->GetRect().Contains(p)) {
            p = {p.x - child->x_, p.y - child->y_};
            return child;
        }
    return nullptr;
}

// In all the mouse handlers p is this call's own copy, which ChildUnder turns into the child's
// coordinates. The event sinks one level per call until an override takes it or no child is hit.
void CControl::OnMouseDoubleClick(uint32_t button, uint32_t modifiers, UiPoint p) {
    if (CControl* c = ChildUnder(p)) c->OnMouseDoubleClick(button, modifiers, p);
}

void CControl::OnMouseDown(uint32_t button, uint32_t modifiers, UiPoint p) {
    if (CControl* c = ChildUnder(p)) c->OnMouseDown(button, modifiers, p);
}

void CControl::OnMouseMove(uint32_t modifiers, UiPoint p) {
    if (CControl* c = ChildUnder(p)) c->OnMouseMove(modifiers, p);
}

void CControl::OnMouseUp(uint32_t button, uint32_t modifiers, UiPoint p) {
    if (CControl* c = ChildUnder(p)) c->OnMouseUp(button, modifiers, p);
}

void CControl::OnMouseWheel(int32_t delta, uint32_t modifiers, UiPoint p) {
    if (CControl* c = ChildUnder(p)) c->OnMouseWheel(delta, modifiers, p);
}

void CControl::Paint(CPainter& painter) {
    for (CControl* child = children_.First(); child; child = ChildList::Next(child)) {
        // The child's rectangle is in this control's coordinates, so it is tested before the
        // origin moves.
        if (child->width_ == 0 || child->height_ == 0 || !painter.IsVisible(child->GetRect()))
            continue;
        painter.PushOrigin();
        painter.MoveOrigin({child->x_, child->y_});
        // The flag belongs to the parent and clips all its children. The clip is set after the
        // origin has moved, as its rectangle is in the child's coordinates.
        bool clip = (paintFlags_ & 1) != 0;
        if (clip) {
            painter.PushClip();
            painter.IntersectClip({0, 0, child->width_, child->height_});
        }
        child->Paint(painter);
        if (clip) painter.PopClip();
        painter.PopOrigin();
    }
}

void CControl::OnSchemeChanged() {
    for (CControl* child = children_.First(); child; child = ChildList::Next(child))
        child->OnSchemeChanged();
}

void CControl::SetSize(int32_t width, int32_t height) {
    width_ = width;
    height_ = height;
    // Layout reads the new size, so it follows the assignments; OnResized then finds the children
    // already placed.
    Layout();
    OnResized(width, height);
    Invalidate();
}

void CControl::AddControl(CControl* child, const char* name) {
    child->parent_ = this;
    // The key must be set before ListName, since the table finds controls by it. Controls without
    // a name are not listed.
    child->SetKey(name ? name : "");
    children_.LinkTail(child);
    if (name && *name)
        if (auto* panel = dynamic_cast<IPanel::CPanel*>(Root())) panel->ListName(child);
    OnChildAdded(child);
    Invalidate();
}

void CControl::Place(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    // Marks the old area, while x_ and y_ still hold it.
    Invalidate();
    anchored_[0] = left;
    anchored_[1] = top;
    anchored_[2] = right;
    anchored_[3] = bottom;
    // Without a parent only the anchors are kept, for the first layout after AddControl.
    if (parent_) {
        // The new area is known only once laid out; a move without a size change repaints too.
        parent_->RequestLayout();
        Invalidate();
    }
}

void CControl::SetHandler(UiHandler handler, void* context) {
    handler_ = handler;
    handlerContext_ = context;
}

CControl* CControl::Root() {
    CControl* c = this;
    while (c->parent_) c = c->parent_;
    return c;
}

// The root's own position is never added. An ancestor that is not above this control gives the
// offset in the root.
UiPoint CControl::OffsetIn(const CControl* ancestor) const {
    UiPoint at;
    for (const CControl* c = this; c && c != ancestor && c->parent_; c = c->parent_) {
        at.x += c->x_;
        at.y += c->y_;
    }
    return at;
}

// A control counts as its own descendant; a null ancestor gives false.
bool CControl::IsDescendantOf(const CControl* ancestor) const {
    for (const CControl* c = this; c; c = c->parent_)
        if (c == ancestor) return true;
    return false;
}
