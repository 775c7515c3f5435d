// The list: rows of 12 pixels under a vertical scroll bar, optionally sorted and hot-tracked,
// its current row's source index written to a bound variable.
#include <algorithm>
#include <numeric>

#include "runtime/Text.h"
#include "ui/Controls.h"

namespace IList {

namespace {

// Compares unit by unit after folding, and a text that is a prefix of another sorts first. It must
// stay a strict "less" (false for equal texts), as std::stable_sort requires.
bool LessIgnoringCase(const std::u16string& a, const std::u16string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char16_t x, char16_t y) {
                                            return FoldAsciiUpper(x) < FoldAsciiUpper(y);
                                        });
}

}  // namespace

// Rows are kept in display order, and sourceIndex_ maps each row back to the caller's index.
// Sorting {"pear", "Apple"} gives items_ {"Apple", "pear"} and sourceIndex_ {1, 0}.
CList::CList(uint32_t listStyle, const std::vector<std::u16string>& items, int32_t* variable)
    : CControl(4), listStyle_(listStyle), variable_(variable) {
    sourceIndex_.resize(items.size());
    std::iota(sourceIndex_.begin(), sourceIndex_.end(), 0);
    if (listStyle_ & LIST_SORTED)
        std::stable_sort(sourceIndex_.begin(), sourceIndex_.end(), [&](int32_t a, int32_t b) {
            return LessIgnoringCase(items[size_t(a)], items[size_t(b)]);
        });
    for (int32_t source : sourceIndex_) items_.push_back(items[size_t(source)]);
    // The bar is bound to offset_ itself, which is why OnScrolled ignores its value and only asks
    // for a repaint.
    bar_ = new CScrollBar(true, &offset_);
    AddControl(bar_, nullptr);
    bar_->Place(Anchor(ANCHOR_FAR, -kScrollBarWidth), ANCHOR_NEAR, ANCHOR_FAR, ANCHOR_FAR);
    bar_->SetHandler(OnScrolled, this);
    Refresh();
}

void CList::OnScrolled(void* context, const char* name, int32_t value) {
    static_cast<CList*>(context)->Invalidate();
}

void CList::Refresh() {
    if (variable_) {
        // Turns the bound source index back into a row; an index that matches no item leaves no
        // current row.
        auto it = std::find(sourceIndex_.begin(), sourceIndex_.end(), *variable_);
        current_ = it == sourceIndex_.end() ? -1 : int32_t(it - sourceIndex_.begin());
    }
    Invalidate();
}

void CList::OnResized(int32_t width, int32_t height) {
    // The page is the height without the two borders of two pixels: 20 rows in a list 100 high
    // give a maximum of 240 and a page of 96.
    bar_->SetRange(kRowHeight * GetRowCount(), height - 4, kRowHeight);
}

void CList::Paint(CPainter& painter) {
    int32_t w = GetWidth(), h = GetHeight(), count = GetRowCount();
    painter.DrawBevel({0, 0, w - kScrollBarWidth, h}, SchemeColor(0), false, true);
    if (count > 0) {
        painter.PushClip();
        // Set before the origin moves, since the clip is converted with the origin of that moment
        // and would otherwise scroll with the rows.
        painter.IntersectClip({2, 2, w - 16, h - 2});
        painter.PushOrigin();
        painter.MoveOrigin({0, -offset_});
        // Only rows that touch the view are drawn. With offset 30 and height 100, first is 28 / 12
        // = 2 and last is 140 / 12 - 1 = 10; row 10 then covers y 92 to 104 and is cut at 98.
        int32_t first = std::max(0, (offset_ - 2) / kRowHeight);
        int32_t last = std::min(count, (h + offset_ + 10) / kRowHeight) - 1;
        for (int32_t row = first; row <= last; ++row)
            painter.DrawText(items_[size_t(row)], {2, 2 + kRowHeight * row}, SchemeColor(2));
        // A hot-tracked list lights the row under the mouse instead of the current one, so nothing
        // is lit until the mouse has moved over a row.
        int32_t lit = (listStyle_ & LIST_HOT_TRACKING) ? hot_ : current_;
        if (lit >= 0 && lit < count)
            painter.XorRect({1, 2 + kRowHeight * lit, w - 1, 14 + kRowHeight * lit});
        painter.PopOrigin();
        painter.PopClip();
    }
    CControl::Paint(painter);
}

void CList::OnMouseDown(uint32_t button, uint32_t modifiers, UiPoint p) {
    if (button != UIMOUSE_LEFT || p.x >= GetWidth() - kScrollBarWidth) {
        CControl::OnMouseDown(button, modifiers, p);
        return;
    }
    // Tested before dividing, because division truncates towards zero: at offset 0 a click at y 0
    // gives -2 / 12 = 0 and would pass for row 0.
    if (offset_ + p.y - 2 >= 0) {
        int32_t row = RowAt(p.y);
        current_ = row;
        // A click below the last row stores -1 and still notifies, which the drop list uses to
        // close its popup.
        if (variable_) *variable_ = row < GetRowCount() ? sourceIndex_[size_t(row)] : -1;
        Notify(1);
        Invalidate();
    }
    SetFocus();
}

void CList::OnMouseMove(uint32_t modifiers, UiPoint p) {
    if (!(listStyle_ & LIST_HOT_TRACKING) || p.x >= GetWidth() - kScrollBarWidth) {
        CControl::OnMouseMove(modifiers, p);
        return;
    }
    int32_t row = offset_ + p.y - 2 >= 0 ? RowAt(p.y) : -1;
    // Below the last row the old hot row stays lit, and moves within one row cause no repaint.
    if (row >= 0 && row < GetRowCount() && row != hot_) {
        hot_ = row;
        Invalidate();
    }
}

// Scrolls just far enough to show the whole row and does nothing if it is already in view. For row
// 10 at height 100 the offset becomes 120 - 100 + 16 = 36, which puts the row at y 86 to 98, right
// above the border.
void CList::ScrollToRow(int32_t row) {
    int32_t h = GetHeight();
    if (kRowHeight * row + kRowHeight > offset_ + h - 4)
        offset_ = kRowHeight * row - h + 16;
    else if (kRowHeight * row < offset_)
        offset_ = kRowHeight * row;
}

void CList::Choose(int32_t row) {
    current_ = row;
    if (variable_) *variable_ = sourceIndex_[size_t(row)];
    Notify(1);
    ScrollToRow(row);
    // ScrollToRow changes offset_ behind the bar's back, so the bar has to read it again.
    bar_->Refresh();
    Invalidate();
}

void CList::OnKeyDown(uint32_t key, uint32_t modifiers) {
    int32_t count = GetRowCount(), last = count - 1, page = (GetHeight() - 4) / kRowHeight;
    if (key == UIKEY_ESCAPE) {
        if (HasFocus()) SetFocusControl(nullptr);
        return;
    }
    int32_t row = current_;
    switch (key) {
        case UIKEY_DOWN: row = std::min(current_ + 1, last); break;
        case UIKEY_UP: row = current_ > 0 ? current_ - 1 : current_; break;
        case UIKEY_HOME: row = 0; break;
        case UIKEY_END: row = last; break;
        case UIKEY_PAGE_DOWN: row = std::min(current_ + page, last); break;
        case UIKEY_PAGE_UP: row = std::max(current_ - page, 0); break;
        default: CControl::OnKeyDown(key, modifiers); return;
    }
    // In an empty list Home still yields row 0 and End yields -1; the count test rejects both
    // before Choose indexes sourceIndex_.
    if (count > 0 && row != current_ && row >= 0) Choose(row);
}

}  // namespace IList
