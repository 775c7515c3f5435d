// Buttons and check boxes (one pressing behaviour, one face), labels, images and the arrow
// triangle that drop lists and scroll bars share.
#include "ui/Controls.h"

namespace {

// Half of a difference, rounded down also when the caption is larger than the button.
int32_t HalfDown(int32_t v) { return v >= 0 ? v / 2 : -((1 - v) / 2); }

bool IsPressKey(uint32_t key) {
    // 21 is the platform key the design's controls answered; Space and Enter are ours.
    return key == 21 || key == UIKEY_SPACE || key == UIKEY_ENTER;
}

}  // namespace

// ---- CFaceControl -------------------------------------------------------------------------

void CFaceControl::SetPressed(bool pressed) {
    // Repeated key-down events of a held key end here, without a new face each time.
    if (pressed_ == pressed) return;
    pressed_ = pressed;
    // The pressed look is part of the cached bitmap, so Paint has to make it again.
    DropFace();
    Invalidate();
}

void CFaceControl::OnKeyDown(uint32_t key, uint32_t modifiers) {
    if (IsPressKey(key))
        SetPressed(true);
    else
        CControl::OnKeyDown(key, modifiers);
}

void CFaceControl::OnKeyUp(uint32_t key, uint32_t modifiers) {
    // A key that went down while another control had the focus does not fire this one when it
    // comes up.
    if (!IsPressKey(key) || !pressed_) return;
    SetPressed(false);
    Fire();
}

void CFaceControl::OnMouseDown(uint32_t button, uint32_t modifiers, UiPoint p) {
    if (button != UIMOUSE_LEFT) return;
    // With the capture the release arrives here even when the pointer has left the control;
    // without it the face could stay pressed.
    SetCapture(true);
    SetFocus();
    SetPressed(true);
}

void CFaceControl::OnMouseUp(uint32_t button, uint32_t modifiers, UiPoint p) {
    if (button != UIMOUSE_LEFT || !pressed_) return;
    SetCapture(false);
    // The capture lets p lie outside, so dragging off the control before the release cancels the
    // press.
    bool inside = UiRect{0, 0, GetWidth(), GetHeight()}.Contains(p);
    SetPressed(false);
    // Fire comes last, when the capture is given up and the face is up again.
    if (inside) Fire();
}

void CFaceControl::Paint(CPainter& painter) {
    // The face is made on the first paint after DropFace and kept until the next one. It may still
    // be missing afterwards, hence the second test.
    if (!HasFace())
        face_ = MakeFaceBitmap(GetWidth(), GetHeight(), FaceColor(), SchemeColor(8), pressed_);
    if (HasFace()) painter.DrawBitmap({0, 0, GetWidth(), GetHeight()}, face_);
}

// ---- IButton::CButton ---------------------------------------------------------------------

namespace IButton {

CButton::CButton(const std::u16string& caption, uint32_t style)
    : CFaceControl(style), caption_(caption) {}

uint32_t CButton::FaceColor() const { return SchemeColor(0); }

void CButton::Paint(CPainter& painter) {
    CFaceControl::Paint(painter);
    // A caption 61 wide on a button 50 wide starts at HalfDown(-11) = -6, where plain division
    // would give -5.
    int32_t x = HalfDown(GetWidth() - painter.TextWidth(caption_));
    int32_t y = HalfDown(GetHeight() - painter.TextHeight(caption_));
    painter.DrawText(caption_, {x, y}, 0xFFFFFFFFu);
}

}  // namespace IButton

// ---- ICheckBox::CCheckBox -----------------------------------------------------------------

namespace ICheckBox {

CCheckBox::CCheckBox(int32_t* variable, uint32_t groupFlags, int32_t* groupVariable,
                     int32_t groupValue, uint32_t style)
    : CFaceControl(style), variable_(variable), groupFlags_(groupFlags),
      groupVariable_(groupVariable), groupValue_(groupValue) {
    // The variables are kept as pointers and used on later clicks and refreshes, so they must
    // outlive the box.
    if (variable_) state_ = *variable_;
}

// The colour depends on state_, so whatever changes state_ must also drop the face.
uint32_t CCheckBox::FaceColor() const { return SchemeColor(state_ ? 4 : 0); }

void CCheckBox::SetState(int32_t state) {
    // Written before the comparison: if the program has changed the variable while the box still
    // shows the old state, it is brought back in line.
    if (variable_) *variable_ = state;
    if (state_ == state) return;
    state_ = state;
    DropFace();
    Invalidate();
}

// The opposite way to SetState: takes over a value the program wrote into the variable, and
// notifies nobody.
void CCheckBox::Refresh() {
    if (variable_ && *variable_ != state_) {
        state_ = *variable_;
        DropFace();
    }
    Invalidate();
}

// Null for the end of the list, another kind of control or a box outside any group; each of these
// ends a group.
CCheckBox* CCheckBox::AsGroupMember(CControl* c) {
    auto* box = dynamic_cast<CCheckBox*>(c);
    return box && box->InGroup() ? box : nullptr;
}

// A group is a run of neighbouring siblings. With A (GROUP_FIRST), B, C, D (GROUP_FIRST), firing C
// walks back to A, clears A and B, and stops at D.
void CCheckBox::SwitchOffOthers() {
    CCheckBox* first = this;
    while (!(first->groupFlags_ & GROUP_FIRST)) {
        CCheckBox* prev = AsGroupMember(PrevSibling(first));
        if (!prev) break;
        first = prev;
    }
    for (CCheckBox* m = first; m;) {
        if (m != this) m->SetState(0);
        m = AsGroupMember(NextSibling(m));
        // Tested on the next box only, because the first one of this group may carry the flag
        // itself.
        if (m && (m->groupFlags_ & GROUP_FIRST)) break;
    }
}

void CCheckBox::Fire() {
    if (InGroup()) {
        // A group member is only ever switched on by a click; it goes off when another member
        // fires.
        SetState(1);
        if (groupVariable_) *groupVariable_ = groupValue_;
        SwitchOffOthers();
    } else {
        SetState(state_ ? 0 : 1);
    }
    // Sent once all the variables are up to date. The value is 1 for on and off alike, so a
    // handler has to read the state elsewhere.
    Notify(1);
}

}  // namespace ICheckBox

// ---- IWindow::CLabel ----------------------------------------------------------------------

namespace IWindow {

CLabel::CLabel(const std::u16string& text, uint32_t style) : CControl(style), text_(text) {}

void CLabel::SetText(const std::u16string& text) {
    text_ = text;
    Invalidate();
}

void CLabel::Paint(CPainter& painter) {
    int32_t w = GetWidth(), h = GetHeight();
    uint32_t back = SchemeColor(6);
    // Three rectangles leave the four corner pixels unpainted, which rounds the label.
    painter.FillRect({1, 0, w - 1, h}, back);
    painter.FillRect({0, 1, 1, h - 1}, back);
    painter.FillRect({w - 1, 1, w, h - 1}, back);
    int32_t textWidth = painter.TextWidth(text_);
    // Text too wide starts at the left edge, so the clip cuts its end and not its beginning.
    int32_t x = textWidth > w ? 0 : (w - textWidth) / 2;
    int32_t y = (h - painter.TextHeight(text_)) / 2;
    painter.PushClip();
    painter.IntersectClip({0, 0, w, h});
    painter.DrawText(text_, {x, y}, SchemeColor(5));
    painter.PopClip();
}

}  // namespace IWindow

// ---- IImage::CImage -----------------------------------------------------------------------

namespace IImage {

CImage::CImage(const uint32_t* pixels, int32_t width, int32_t height, uint32_t style)
    : CControl(style), pixels_(pixels), imageWidth_(width), imageHeight_(height) {
    // During construction this runs CImage's own Refresh, even for a derived class.
    Refresh();
}

// Copies the caller's pixels, so later changes to them show only after another Refresh, and the
// array must still exist then. A null pointer or a size of 0 or less leaves the bitmap empty and
// Paint draws nothing.
void CImage::Refresh() {
    bitmap_ = {};
    if (pixels_ && imageWidth_ > 0 && imageHeight_ > 0) {
        bitmap_.width = imageWidth_;
        bitmap_.height = imageHeight_;
        bitmap_.pixels.assign(pixels_, pixels_ + size_t(imageWidth_) * size_t(imageHeight_));
    }
    Invalidate();
}

void CImage::Paint(CPainter& painter) {
    if (bitmap_.pixels.empty()) return;
    painter.PushClip();
    painter.IntersectClip({0, 0, GetWidth(), GetHeight()});
    // Drawn at its own size from the top left corner: a larger picture is cut by the clip, a
    // smaller one leaves the rest untouched.
    painter.DrawBitmap({0, 0, bitmap_.width, bitmap_.height}, bitmap_);
    painter.PopClip();
}

}  // namespace IImage

// ---- arrows -------------------------------------------------------------------------------

void PaintArrow(CPainter& painter, const UiRect& box, EArrow direction) {
    int32_t x0 = box.left, y0 = box.top, w = box.Width(), h = box.Height();
    int32_t midX = (box.left + box.right) / 2, midY = (box.top + box.bottom) / 2;
    // In a box from (0, 0) to (16, 16) near is 4, far 12 and the middle 8, so the Down arrow has
    // its tip at (8, 12) and its base from (12, 4) to (4, 4).
    int32_t nearX = x0 + w / 4, farX = x0 + 3 * w / 4, nearY = y0 + h / 4, farY = y0 + 3 * h / 4;
    // P0 is the tip; P1 and P2 the base, P2 the corner whose lines are in shadow.
    UiPoint p[3];
    switch (direction) {
        case EArrow::Down: p[0] = {midX, farY}, p[1] = {farX, nearY}, p[2] = {nearX, nearY}; break;
        case EArrow::Up: p[0] = {midX, nearY}, p[1] = {farX, farY}, p[2] = {nearX, farY}; break;
        case EArrow::Right: p[0] = {farX, midY}, p[1] = {nearX, farY}, p[2] = {nearX, nearY}; break;
        case EArrow::Left: p[0] = {nearX, midY}, p[1] = {farX, farY}, p[2] = {farX, nearY}; break;
    }
    uint32_t accent = SchemeColor(4), base = SchemeColor(0);
    uint32_t dark = ScaleColor(base, 41, 99), light = ScaleColor(base, 170, 99);
    painter.DrawPolygon(3, p, accent, accent);
    // The edges are drawn after the filled triangle so that it does not cover them. The two that
    // meet at P2 are dark, the third light, which gives the raised look.
    painter.DrawLine(p[0], p[2], dark);
    painter.DrawLine(p[2], p[1], dark);
    painter.DrawLine(p[1], p[0], light);
}
