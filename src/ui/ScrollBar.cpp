// The scroll bar: arrow boxes, track and thumb along one axis, stepping by line or page while
// a part is held (repeated by an SDL timer whose ticks come back through the pump).
#include <SDL.h>

#include <algorithm>
#include <map>

#include "ui/Controls.h"

namespace {

// A press records the part it hit in pressed_, makes one step and starts a timer. Ticks carry a
// key through SDL's event queue to OnScrollTimer, which looks the bar up and calls Step for the
// held part. Steps and thumb drags both end in Store, which updates the value and the bound
// variable and then notifies. Release and destruction both stop the timer and erase the key, so a
// tick still queued finds no bar.
struct SRepeat {
    SDL_TimerID id;
    CScrollBar* bar;
};
// SDL's timers fire on their own thread and carry only a number back through the event
// queue; this table, like the design's, turns it into the bar on the main thread.
std::map<int32_t, SRepeat> g_repeats;
// Raised before use, so the first key is 1 and 0 can mean "no timer" in timer_.
int32_t g_lastRepeat = 0;

// Runs on SDL's timer thread, so it touches no bar. Returning the interval keeps the timer going;
// 0 would end it.
Uint32 PostTick(Uint32 interval, void* param) {
    SDL_Event e{};
    e.type = ScrollTimerEventType();
    e.user.code = int32_t(reinterpret_cast<intptr_t>(param));
    SDL_PushEvent(&e);
    return interval;
}

}  // namespace

uint32_t ScrollTimerEventType() {
    static const uint32_t type = SDL_RegisterEvents(1);
    return type;
}

void OnScrollTimer(int32_t timerId) {
    auto it = g_repeats.find(timerId);
    if (it != g_repeats.end()) it->second.bar->Step();
}

CScrollBar::CScrollBar(bool vertical, int32_t* variable, uint32_t style)
    : CControl(style), vertical_(vertical), variable_(variable) {
    // The pointer is kept, so the variable must outlive the bar.
    if (variable_) value_ = *variable_;
}

CScrollBar::~CScrollBar() { StopRepeat(); }

int32_t CScrollBar::ArrowSide() const { return vertical_ ? GetWidth() : GetHeight(); }

int32_t CScrollBar::TrackLength() const { return std::max(0, Length() - 2 * ArrowSide()); }

// Scales in 64 bits to avoid overflow. With length 200, arrows of 16 and maximum 100, the track is
// 168 and value 25 puts the thumb at 16 + 42 = 58.
int32_t CScrollBar::ThumbStart() const {
    if (maximum_ <= 0) return 0;
    return ArrowSide() + int32_t(int64_t(TrackLength()) * value_ / maximum_);
}

int32_t CScrollBar::ThumbLength() const {
    if (maximum_ <= 0) return 0;
    return int32_t(int64_t(TrackLength()) * page_ / maximum_);
}

void CScrollBar::SetRange(int32_t maximum, int32_t page, int32_t lineStep) {
    maximum_ = maximum;
    page_ = page;
    lineStep_ = lineStep;
    Invalidate();
}

// Unlike Store, this neither writes the bound variable nor notifies.
void CScrollBar::SetValue(int32_t value) {
    value_ = value;
    Invalidate();
}

void CScrollBar::Refresh() {
    if (variable_) value_ = *variable_;
    Invalidate();
}

// The variable is written before the notification, so a handler reads the new value. Callers limit
// the range.
void CScrollBar::Store(int32_t value) {
    value_ = value;
    if (variable_) *variable_ = value;
    NotifyNow(0);
    Invalidate();
}

void CScrollBar::Step() {
    // A page larger than the range leaves nothing to scroll: the value stays at 0, not below.
    int32_t last = std::max(0, maximum_ - page_);
    if (pressed_ & PART_FIRST)
        Store(std::max(0, value_ - lineStep_));
    else if (pressed_ & PART_SECOND)
        Store(std::max(0, std::min(value_ + lineStep_, last)));
    else if (pressed_ & PART_PAGE_BEFORE)
        Store(std::max(0, value_ - page_));
    else if (pressed_ & PART_PAGE_AFTER)
        Store(std::max(0, std::min(value_ + page_, last)));
}

void CScrollBar::StartRepeat(uint32_t intervalMs) {
    // Keeps the bar to one timer at a time.
    StopRepeat();
    // Without SDL's event queue no tick could come back.
    if (!SDL_WasInit(SDL_INIT_EVENTS)) return;
    int32_t key = ++g_lastRepeat;
    SDL_TimerID id = SDL_AddTimer(intervalMs, PostTick, reinterpret_cast<void*>(intptr_t(key)));
    if (!id) return;
    g_repeats[key] = {id, this};
    timer_ = key;
}

void CScrollBar::StopRepeat() {
    if (!timer_) return;
    auto it = g_repeats.find(timer_);
    if (it != g_repeats.end()) {
        SDL_RemoveTimer(it->second.id);
        g_repeats.erase(it);
    }
    timer_ = 0;
}

void CScrollBar::OnMouseDown(uint32_t button, uint32_t modifiers, UiPoint p) {
    if (button != UIMOUSE_LEFT) return;
    // With no range the thumb has length 0 and cannot be hit, so a press between the arrows counts
    // as a page step and stores 0.
    int32_t at = Along(p), side = ArrowSide(), start = ThumbStart(), length = ThumbLength();
    if (at >= start && at < start + length) {
        pressed_ = PART_THUMB;
        dragOffset_ = at - start;
    } else {
        bool arrow = at < side || at >= Length() - side;
        if (at < side)
            pressed_ = PART_FIRST;
        else if (at >= Length() - side)
            pressed_ = PART_SECOND;
        else
            pressed_ = at < start ? PART_PAGE_BEFORE : PART_PAGE_AFTER;
        // The timer's first tick comes after a full interval; the direct Step makes the press act
        // at once.
        StartRepeat(arrow ? 100 : 200);
        Step();
    }
    NotifyNow(0);
    SetCapture(true);
    Invalidate();
}

void CScrollBar::OnMouseMove(uint32_t modifiers, UiPoint p) {
    int32_t track = TrackLength();
    if (!(pressed_ & PART_THUMB) || track <= 0) return;
    // The inverse of ThumbStart: dragging the thumb's start to 58 in the example there gives 42 *
    // 100 / 168 = 25.
    int64_t value = int64_t(Along(p) - dragOffset_ - ArrowSide()) * maximum_ / track;
    Store(int32_t(std::clamp<int64_t>(value, 0, std::max(0, maximum_ - page_))));
}

void CScrollBar::OnMouseUp(uint32_t button, uint32_t modifiers, UiPoint p) {
    if (button != UIMOUSE_LEFT || !pressed_) return;
    // Cleared first, so a Step from here on does nothing.
    pressed_ = 0;
    NotifyNow(1);
    SetCapture(false);
    Invalidate();
    StopRepeat();
}

void CScrollBar::Paint(CPainter& painter) {
    int32_t w = GetWidth(), h = GetHeight(), side = ArrowSide();
    int32_t start = ThumbStart(), length = ThumbLength();
    uint32_t base = SchemeColor(0);
    painter.PushClip();
    painter.IntersectClip({0, 0, w, h});
    painter.DrawBevel({0, 0, w, h}, ScaleColor(base, 2, 3), false, true);
    UiRect thumb = vertical_ ? UiRect{0, start, w, start + length} : UiRect{start, 0, start + length, h};
    if (length > 0) painter.DrawBevel(thumb, base, !(pressed_ & PART_THUMB), true);
    UiRect first{0, 0, side, side};
    UiRect second = vertical_ ? UiRect{0, h - side, w, h} : UiRect{w - side, 0, w, h};
    // Drawn after the thumb, so the arrows stay visible where a large page makes it overrun the
    // track.
    painter.DrawBevel(first, base, !(pressed_ & PART_FIRST), true);
    PaintArrow(painter, first, vertical_ ? EArrow::Up : EArrow::Left);
    painter.DrawBevel(second, base, !(pressed_ & PART_SECOND), true);
    PaintArrow(painter, second, vertical_ ? EArrow::Down : EArrow::Right);
    painter.PopClip();
}
