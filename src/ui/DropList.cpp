// The drop list: one item in a sunken field beside an arrow box; a click opens a popup panel
// below it holding a list of every item.
#include <algorithm>

#include "ui/Controls.h"
#include "ui/Panel.h"

namespace IDropList {

CDropList::CDropList(const std::vector<std::u16string>& items, int32_t* variable, bool sorted,
                     uint32_t style)
    : CControl(style), items_(items), variable_(variable), sorted_(sorted) {
    if (variable_) current_ = *variable_;
}

CDropList::~CDropList() { ClosePopup(); }

// A popup that has closed by itself still sits in popup_, so a non-null pointer alone does not
// mean it is open.
bool CDropList::IsPopupOpen() const { return popup_ && popup_->IsOpen(); }

void CDropList::Refresh() {
    if (variable_) current_ = *variable_;
    Invalidate();
}

void CDropList::OpenPopup() {
    // Lets go of a popup that is closed but still held in popup_, before the pointer is
    // overwritten.
    ClosePopup();
    // Twelve pixels a row plus a border of two above and below: 5 items give 64, while 34 items
    // would give 412 and are cut to 400.
    int32_t height =
        std::min(IList::kRowHeight * int32_t(items_.size()) + 4, kMaxPopupHeight);
    UiPoint at = OffsetIn(nullptr);
    popup_ = IPanel::CreatePopup(this, {at.x, at.y + GetHeight()}, GetWidth(), height);
    // Set before the list is built, because the CList constructor reads it to find the row of the
    // current item.
    listChoice_ = current_;
    uint32_t listStyle = IList::LIST_HOT_TRACKING | (sorted_ ? uint32_t(IList::LIST_SORTED) : 0u);
    popup_->AddControl(new IList::CList(listStyle, items_, &listChoice_), "list");
    popup_->RequestLayout();
    popup_->SetHandler("list", OnListChoice, this);
}

void CDropList::ClosePopup() {
    if (!popup_) return;
    IPanel::CPanel* popup = popup_;
    // Cleared before Close, so that a call coming back here during the closing finds no popup and
    // returns at once.
    popup_ = nullptr;
    popup->Close();
    popup->Release();
}

void CDropList::OnListChoice(void* context, const char* name, int32_t value) {
    auto* self = static_cast<CDropList*>(context);
    // A click below the last row reports no item: the popup closes and the choice stays.
    if (self->listChoice_ >= 0 && size_t(self->listChoice_) < self->items_.size()) {
        // The list stores source indexes even when it shows sorted rows, so the value indexes
        // items_ directly.
        self->current_ = self->listChoice_;
        if (self->variable_) *self->variable_ = self->current_;
        self->Notify(1);
    }
    self->ClosePopup();
    self->SetFocus();
    self->Invalidate();
}

// The index is not checked here, so callers must pass a valid one. The variable is written before
// Notify so that the handler already reads the new choice.
void CDropList::Choose(int32_t index) {
    current_ = index;
    if (variable_) *variable_ = index;
    Notify(1);
    Invalidate();
}

void CDropList::OnKeyDown(uint32_t key, uint32_t modifiers) {
    // This is -1 for an empty list, and the last >= 0 tests then stop Up, Home and End from
    // choosing.
    int32_t last = int32_t(items_.size()) - 1;
    switch (key) {
        case UIKEY_DOWN:
            if (current_ < last) Choose(current_ + 1);
            break;
        case UIKEY_UP:
            if (current_ > 0 && last >= 0) Choose(current_ - 1);
            break;
        case UIKEY_HOME:
            if (last >= 0 && current_ != 0) Choose(0);
            break;
        case UIKEY_END:
            if (last >= 0 && current_ != last) Choose(last);
            break;
        case UIKEY_ESCAPE:
            if (HasFocus()) SetFocusControl(nullptr);
            break;
        default: CControl::OnKeyDown(key, modifiers); break;
    }
}

void CDropList::OnMouseDown(uint32_t button, uint32_t modifiers, UiPoint p) {
    if (button != UIMOUSE_LEFT) return;
    if (IsPopupOpen()) {
        ClosePopup();
        SetFocus();
    } else {
        OpenPopup();
    }
}

void CDropList::Paint(CPainter& painter) {
    int32_t w = GetWidth(), h = GetHeight();
    uint32_t base = SchemeColor(0);
    // The arrow box is a square as wide as the control is high: at 120 by 16 the field spans x 0
    // to 104 and the arrow 104 to 120.
    UiRect field{0, 0, w - h, h};
    painter.DrawBevel(field, HasFocus() ? ScaleColor(base, 5, 4) : base, false, true);
    UiRect arrow{w - h, 0, w, h};
    painter.DrawBevel(arrow, base, true, true);
    PaintArrow(painter, arrow, EArrow::Down);
    // An index that names no item leaves the field blank, with the bevels and arrow already drawn.
    if (current_ < 0 || size_t(current_) >= items_.size()) return;
    painter.PushClip();
    // Keeps a long text from running into the arrow box.
    painter.IntersectClip(field);
    painter.DrawText(items_[size_t(current_)], {2, 2}, SchemeColor(2));
    painter.PopClip();
}

}  // namespace IDropList
