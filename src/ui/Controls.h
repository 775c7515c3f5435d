// The toolkit's controls: button, check box, drop list with its popup list, list, scroll bar,
// label and image. Each paints itself in the current colour scheme and reports user actions
// through its handler.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/Control.h"

namespace IPanel {
class CPanel;
}

// A button or check box: pressed by the left mouse button or a key while focused, firing on a
// release inside it; painted as a face picture that is cached until the look changes.
class CFaceControl : public CControl {
public:
    explicit CFaceControl(uint32_t style) : CControl(style) {}

    void OnKeyDown(uint32_t key, uint32_t modifiers) override;
    void OnKeyUp(uint32_t key, uint32_t modifiers) override;
    void OnMouseDown(uint32_t button, uint32_t modifiers, UiPoint p) override;
    void OnMouseUp(uint32_t button, uint32_t modifiers, UiPoint p) override;
    void Paint(CPainter& painter) override;
    void OnSchemeChanged() override { DropFace(); }
    void OnResized(int32_t width, int32_t height) override { DropFace(); }

    bool IsPressed() const { return pressed_; }
    // True while a face picture is cached.
    bool HasFace() const { return !face_.pixels.empty(); }

protected:
    virtual void Fire() { Notify(1); }
    virtual uint32_t FaceColor() const = 0;
    void DropFace() { face_ = {}; }
    void SetPressed(bool pressed);

private:
    bool pressed_ = false;
    UiBitmap face_;
};

namespace IButton {

class CButton : public CFaceControl {
public:
    explicit CButton(const std::u16string& caption, uint32_t style = 4);
    void Paint(CPainter& painter) override;
    const std::u16string& GetCaption() const { return caption_; }

protected:
    uint32_t FaceColor() const override;

private:
    std::u16string caption_;
};

}  // namespace IButton

namespace ICheckBox {

// Group flags.
enum : uint32_t { GROUP_FIRST = 1, GROUP_MEMBER = 2 };

class CCheckBox : public CFaceControl {
public:
    // variable (may be null) holds the state; a radio member also writes groupValue into
    // groupVariable when it is switched on.
    explicit CCheckBox(int32_t* variable, uint32_t groupFlags = 0, int32_t* groupVariable = nullptr,
                       int32_t groupValue = 0, uint32_t style = 4);
    void Refresh() override;
    int32_t GetState() const { return state_; }
    void SetState(int32_t state);

protected:
    void Fire() override;
    uint32_t FaceColor() const override;

private:
    bool InGroup() const { return (groupFlags_ & GROUP_MEMBER) != 0; }
    static CCheckBox* AsGroupMember(CControl* c);
    void SwitchOffOthers();

    int32_t state_ = 0;
    int32_t* variable_;
    uint32_t groupFlags_;
    int32_t* groupVariable_;
    int32_t groupValue_;
};

}  // namespace ICheckBox

// Posted by a scroll bar's repeat timer (from SDL's timer thread); the pump handles it.
uint32_t ScrollTimerEventType();
void OnScrollTimer(int32_t timerId);

class CScrollBar : public CControl {
public:
    enum : uint32_t { PART_THUMB = 1, PART_FIRST = 2, PART_SECOND = 4, PART_PAGE_BEFORE = 8,
                      PART_PAGE_AFTER = 16 };
    explicit CScrollBar(bool vertical, int32_t* variable = nullptr, uint32_t style = 4);
    ~CScrollBar() override;

    void OnMouseDown(uint32_t button, uint32_t modifiers, UiPoint p) override;
    void OnMouseMove(uint32_t modifiers, UiPoint p) override;
    void OnMouseUp(uint32_t button, uint32_t modifiers, UiPoint p) override;
    void Paint(CPainter& painter) override;
    void Refresh() override;

    void SetRange(int32_t maximum, int32_t page, int32_t lineStep);
    void SetValue(int32_t value);
    int32_t GetValue() const { return value_; }
    int32_t GetMaximum() const { return maximum_; }
    int32_t GetPage() const { return page_; }
    uint32_t GetPressedParts() const { return pressed_; }
    // The side of the arrow boxes, the track's length and the thumb's span along the bar.
    int32_t ArrowSide() const;
    int32_t TrackLength() const;
    int32_t ThumbStart() const;
    int32_t ThumbLength() const;
    // One step of the pressed part, as each repeat tick makes.
    void Step();

private:
    int32_t Along(UiPoint p) const { return vertical_ ? p.y : p.x; }
    int32_t Length() const { return vertical_ ? GetHeight() : GetWidth(); }
    void Store(int32_t value);
    void StartRepeat(uint32_t intervalMs);
    void StopRepeat();

    bool vertical_;
    int32_t lineStep_ = 10;
    int32_t value_ = 0;
    int32_t maximum_ = 1000;
    int32_t page_ = 100;
    int32_t* variable_;
    int32_t dragOffset_ = 0;
    uint32_t pressed_ = 0;
    int32_t timer_ = 0;
};

namespace IList {

// Style flags.
enum : uint32_t { LIST_HOT_TRACKING = 1, LIST_SORTED = 2 };
constexpr int32_t kRowHeight = 12;
constexpr int32_t kScrollBarWidth = 14;

class CList : public CControl {
public:
    // variable (may be null) holds the source index of the current item.
    CList(uint32_t listStyle, const std::vector<std::u16string>& items, int32_t* variable);

    void OnKeyDown(uint32_t key, uint32_t modifiers) override;
    void OnMouseDown(uint32_t button, uint32_t modifiers, UiPoint p) override;
    void OnMouseMove(uint32_t modifiers, UiPoint p) override;
    void Paint(CPainter& painter) override;
    void OnResized(int32_t width, int32_t height) override;
    void Refresh() override;

    // The row at y (in the list's coordinates), which may be past the last item.
    int32_t RowAt(int32_t y) const { return (offset_ + y - 2) / kRowHeight; }
    int32_t GetCurrentRow() const { return current_; }
    int32_t GetHotRow() const { return hot_; }
    int32_t GetOffset() const { return offset_; }
    int32_t GetRowCount() const { return int32_t(items_.size()); }
    const std::u16string& RowText(int32_t row) const { return items_[size_t(row)]; }
    CScrollBar* GetScrollBar() const { return bar_; }

private:
    void Choose(int32_t row);
    void ScrollToRow(int32_t row);
    static void OnScrolled(void* context, const char* name, int32_t value);

    uint32_t listStyle_;
    std::vector<std::u16string> items_;
    std::vector<int32_t> sourceIndex_;
    int32_t hot_ = -1;
    int32_t current_ = -1;
    int32_t* variable_;
    int32_t offset_ = 0;
    CScrollBar* bar_;
};

}  // namespace IList

namespace IDropList {

constexpr int32_t kMaxPopupHeight = 400;

class CDropList : public CControl {
public:
    // variable (may be null) holds the current index.
    CDropList(const std::vector<std::u16string>& items, int32_t* variable, bool sorted = false,
              uint32_t style = 4);
    ~CDropList() override;

    void OnKeyDown(uint32_t key, uint32_t modifiers) override;
    void OnMouseDown(uint32_t button, uint32_t modifiers, UiPoint p) override;
    void OnFocus(bool gained) override { Invalidate(); }
    void Paint(CPainter& painter) override;
    void Refresh() override;

    int32_t GetCurrent() const { return current_; }
    bool IsPopupOpen() const;
    IPanel::CPanel* GetPopup() const { return popup_; }

private:
    void OpenPopup();
    void ClosePopup();
    void Choose(int32_t index);
    static void OnListChoice(void* context, const char* name, int32_t value);

    std::vector<std::u16string> items_;
    int32_t current_ = 0;
    int32_t* variable_;
    bool sorted_;
    IPanel::CPanel* popup_ = nullptr;
    // What the popup's list writes; taken only when it names an item.
    int32_t listChoice_ = 0;
};

}  // namespace IDropList

namespace IWindow {

class CLabel : public CControl {
public:
    explicit CLabel(const std::u16string& text, uint32_t style = 4);
    void Paint(CPainter& painter) override;
    void SetText(const std::u16string& text);

private:
    std::u16string text_;
};

}  // namespace IWindow

namespace IImage {

class CImage : public CControl {
public:
    // pixels: width x height, top row first, 0xAARRGGBB; kept by the caller.
    CImage(const uint32_t* pixels, int32_t width, int32_t height, uint32_t style = 4);
    void Paint(CPainter& painter) override;
    void Refresh() override;

private:
    const uint32_t* pixels_;
    int32_t imageWidth_, imageHeight_;
    UiBitmap bitmap_;
};

}  // namespace IImage

// The arrow triangle of drop lists and scroll bars in the box (x0, y0, x1, y1).
enum class EArrow { Up, Down, Left, Right };
void PaintArrow(CPainter& painter, const UiRect& box, EArrow direction);
