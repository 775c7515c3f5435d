/*
 * Edits a curve through a private copy of its state and maps that state onto a graph. Each edit
 * takes a snapshot, changes state_ and hands the snapshot to Commit, which records it for undo and
 * pushes the new state into the attached curve. A drag writes to the curve as it moves but is
 * committed once, at its end. Throughout, selected_ has one flag per key, and the keys an edit
 * touches are put back in time order.
 */
#include "demo/CurveEdit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>

#include "demo/Curve.h"

namespace {

// What the document keeps of a number: the six significant digits the writer gives it. Edits
// store that, so the curve a save reloads is the curve that played.
float AsWritten(float v) {
    // For example, 0.1234567 becomes 0.123457. The longest text %g produces for a float is far
    // shorter than the buffer.
    char text[32];
    std::snprintf(text, sizeof text, "%g", double(v));
    return std::strtof(text, nullptr);
}

}  // namespace

CurveState ReadCurveState(const CCurve* curve) {
    CurveState s;
    // No curve reads as a default state without keys, which is what attaching null relies on.
    if (!curve) return s;
    for (uint32_t i = 0; i < curve->GetKeyCount(); ++i)
        s.keys.push_back({curve->GetKeyTime(i), curve->GetKeyValue(i)});
    s.interpolation = curve->GetInterpolation();
    // The values are matched by position, so their order must follow the declaration of
    // CurveModifier.
    s.modifier = {curve->GetOperation(),   curve->GetFunction(),  curve->GetModifierMin(),
                  curve->GetModifierMax(), curve->GetFrequency(), curve->GetSpectrumBand()};
    return s;
}

void ApplyCurveState(const CurveState& state, CCurve* curve) {
    if (!curve) return;
    std::vector<float> times, values;
    for (const CurveKey& k : state.keys) {
        times.push_back(k.time);
        values.push_back(k.value);
    }
    // The name, id, display range and spectrum function are not part of the state and stay as the
    // curve has them.
    curve->SetKeys(static_cast<uint32_t>(times.size()), times.data(), values.data());
    curve->SetInterpolation(state.interpolation);
    curve->SetOperation(state.modifier.operation);
    curve->SetFunction(state.modifier.function);
    curve->SetModifierRange(state.modifier.min, state.modifier.max);
    curve->SetFrequency(state.modifier.frequency);
    curve->SetSpectrumBand(state.modifier.band);
}

CCurveEditor::~CCurveEditor() {
    if (curve_) curve_->Release();
}

void CCurveEditor::Attach(CCurve* curve, bool readOnly) {
    // The new reference is taken before the old one is dropped, so attaching the curve already
    // held cannot destroy it in between.
    if (curve) curve->AddRef();
    if (curve_) curve_->Release();
    curve_ = curve;
    readOnly_ = readOnly;
    state_ = ReadCurveState(curve);
    saved_ = state_;
    selected_.assign(state_.keys.size(), false);
    undo_.clear();
    redo_.clear();
    dragging_ = false;
}

bool CCurveEditor::IsModified() const {
    // The comparison is by value, so undoing back to the saved state counts as unmodified again.
    // Selection plays no part in it.
    return curve_ && !(state_ == saved_);
}

void CCurveEditor::MarkSaved() {
    saved_ = state_;
}

std::vector<uint32_t> CCurveEditor::Selection() const {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < selected_.size(); ++i)
        if (selected_[i]) out.push_back(i);
    return out;
}

void CCurveEditor::ClearSelection() {
    selected_.assign(state_.keys.size(), false);
}

void CCurveEditor::Select(uint32_t i, bool additive) {
    if (i >= selected_.size()) return;
    if (additive) {
        selected_[i] = !selected_[i];
        return;
    }
    ClearSelection();
    selected_[i] = true;
}

void CCurveEditor::SelectBox(float t0, float v0, float t1, float v1, bool additive) {
    if (!additive) ClearSelection();
    if (t1 < t0) std::swap(t0, t1);
    if (v1 < v0) std::swap(v0, v1);
    // Keys on the border count as inside. An additive box only adds to the selection; it does not
    // toggle as Select does.
    for (size_t i = 0; i < state_.keys.size(); ++i) {
        const CurveKey& k = state_.keys[i];
        if (k.time >= t0 && k.time <= t1 && k.value >= v0 && k.value <= v1) selected_[i] = true;
    }
}

float CCurveEditor::ClampValue(float value) const {
    // The negated comparison also turns away a range with a NaN end. std::clamp requires the low
    // end not to exceed the high one.
    if (!curve_ || !curve_->HasRange() || !(curve_->GetMin() <= curve_->GetMax())) return value;
    return std::clamp(value, curve_->GetMin(), curve_->GetMax());
}

void CCurveEditor::Order() {
    // Sorting indices rather than keys lets one permutation reorder both keys and flags: times 3,
    // 1, 2 give the order 1, 2, 0.
    std::vector<size_t> order(state_.keys.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return state_.keys[a].time < state_.keys[b].time; });
    std::vector<CurveKey> keys;
    std::vector<bool> selected;
    for (size_t i : order) {
        keys.push_back(state_.keys[i]);
        selected.push_back(selected_[i]);
    }
    state_.keys = std::move(keys);
    selected_ = std::move(selected);
}

void CCurveEditor::Apply() {
    ApplyCurveState(state_, curve_);
}

bool CCurveEditor::Commit(const Entry& before) {
    // An edit that changes nothing returns before redo_ is cleared, so it does not cost the user
    // the steps that could be redone.
    if (state_ == before.state) return false;
    undo_.push_back(before);
    redo_.clear();
    Apply();
    return true;
}

int CCurveEditor::AddKey(float time, float value) {
    if (!curve_ || readOnly_ || !std::isfinite(time) || !std::isfinite(value)) return -1;
    Entry before = Snapshot();
    // Rounding comes before the search, so the key is placed by the time it will really have.
    time = AsWritten(time);
    // After keys of the same time, so the new key takes over from there on.
    auto at = std::upper_bound(state_.keys.begin(), state_.keys.end(), time,
                               [](float t, const CurveKey& k) { return t < k.time; });
    size_t index = static_cast<size_t>(at - state_.keys.begin());
    state_.keys.insert(at, {time, ClampValue(AsWritten(value))});
    selected_.assign(state_.keys.size(), false);
    selected_[index] = true;
    Commit(before);
    return static_cast<int>(index);
}

bool CCurveEditor::DeleteSelected() {
    if (!curve_ || readOnly_) return false;
    Entry before = Snapshot();
    std::vector<CurveKey> keys;
    for (size_t i = 0; i < state_.keys.size(); ++i)
        if (!selected_[i]) keys.push_back(state_.keys[i]);
    state_.keys = std::move(keys);
    selected_.assign(state_.keys.size(), false);
    // With nothing selected the rebuilt list equals the old one, and Commit reports false.
    return Commit(before);
}

bool CCurveEditor::SetKey(uint32_t i, float time, float value) {
    if (!curve_ || readOnly_ || i >= state_.keys.size() || !std::isfinite(time) ||
        !std::isfinite(value))
        return false;
    Entry before = Snapshot();
    state_.keys[i] = {AsWritten(time), ClampValue(AsWritten(value))};
    // The key may move here, so afterwards index i can belong to a different key; its selection
    // flag moves with it.
    Order();
    return Commit(before);
}

bool CCurveEditor::SetInterpolation(uint32_t interpolation) {
    if (!curve_ || readOnly_ || interpolation > CURVE_SPLINE) return false;
    Entry before = Snapshot();
    state_.interpolation = interpolation;
    return Commit(before);
}

bool CCurveEditor::SetModifier(const CurveModifier& modifier) {
    if (!curve_ || readOnly_ || modifier.operation > CURVE_OP_SUBTRACT ||
        modifier.function > CURVE_SQUARE || !std::isfinite(modifier.min) ||
        !std::isfinite(modifier.max) || !std::isfinite(modifier.frequency))
        return false;
    // The band is the one setting taken without a check. The three floats are rounded below so
    // that the state matches what a save would write.
    Entry before = Snapshot();
    state_.modifier = modifier;
    state_.modifier.min = AsWritten(modifier.min);
    state_.modifier.max = AsWritten(modifier.max);
    state_.modifier.frequency = AsWritten(modifier.frequency);
    return Commit(before);
}

void CCurveEditor::BeginDrag() {
    if (!curve_ || readOnly_) return;
    dragging_ = true;
    // This snapshot is both the origin for every DragTo and the undo entry that EndDrag commits.
    dragStart_ = Snapshot();
}

void CCurveEditor::DragTo(float dt, float dv, DragAxis axis) {
    if (!dragging_ || !std::isfinite(dt) || !std::isfinite(dv)) return;
    if (axis == DragAxis::kTime) dv = 0;
    if (axis == DragAxis::kValue) dt = 0;
    // From where the keys were when the drag began, so a key that passed a neighbour and came
    // back is where it would be had it never passed.
    state_ = dragStart_.state;
    selected_ = dragStart_.selected;
    for (size_t i = 0; i < state_.keys.size(); ++i) {
        if (!selected_[i]) continue;
        // dt is the whole distance since BeginDrag, not a step. A key at 1 dragged by 1.5 passes a
        // neighbour at 2; a following dt of 0.5 puts it at 1.5, before the neighbour again.
        state_.keys[i].time = AsWritten(state_.keys[i].time + dt);
        state_.keys[i].value = ClampValue(AsWritten(state_.keys[i].value + dv));
    }
    Order();
    // Applied without Commit, so the curve follows the pointer while the history stays untouched.
    Apply();
}

void CCurveEditor::EndDrag() {
    if (!dragging_) return;
    dragging_ = false;
    Commit(dragStart_);
}

bool CCurveEditor::Undo() {
    // Refused during a drag, because the next DragTo would overwrite the restored state from
    // dragStart_.
    if (undo_.empty() || dragging_) return false;
    redo_.push_back(Snapshot());
    Entry e = std::move(undo_.back());
    undo_.pop_back();
    state_ = std::move(e.state);
    selected_ = std::move(e.selected);
    Apply();
    return true;
}

bool CCurveEditor::Redo() {
    if (redo_.empty() || dragging_) return false;
    undo_.push_back(Snapshot());
    Entry e = std::move(redo_.back());
    redo_.pop_back();
    state_ = std::move(e.state);
    selected_ = std::move(e.selected);
    Apply();
    return true;
}

float CurveView::XOf(float time) const {
    return x0 + (time - t0) / (t1 - t0) * (x1 - x0);
}

float CurveView::YOf(float value) const {
    // Subtracting from y1 turns the axis over: v0 lands on the bottom edge y1 and v1 on the top
    // edge y0.
    return y1 - (value - v0) / (v1 - v0) * (y1 - y0);
}

float CurveView::TimeAt(float x) const {
    return t0 + (x - x0) * TimePerPixel();
}

float CurveView::ValueAt(float y) const {
    return v0 + (y1 - y) * ValuePerPixel();
}

float CurveView::TimePerPixel() const {
    // A rectangle without width gives 0, so TimeAt then returns t0 instead of dividing by zero.
    return x1 > x0 ? (t1 - t0) / (x1 - x0) : 0;
}

float CurveView::ValuePerPixel() const {
    return y1 > y0 ? (v1 - v0) / (y1 - y0) : 0;
}

namespace {

// A window shorter than this loses float precision; longer than this shows nothing useful.
constexpr float kMinSpan = 1e-3f;
constexpr float kMaxSpan = 1e6f;

void ZoomAround(float& lo, float& hi, float at, float factor) {
    // The span and the fraction f are both taken from the old window before lo changes. Window 0
    // to 10, at = 2.5 and factor 0.5 give span 5 and f 0.25, so the new window is 1.25 to 6.25 and
    // 2.5 still lies a quarter of the way in.
    float span = std::clamp((hi - lo) * factor, kMinSpan, kMaxSpan);
    float f = hi > lo ? (at - lo) / (hi - lo) : 0.5f;
    lo = at - f * span;
    hi = lo + span;
}

}  // namespace

void CurveView::ZoomTime(float factor, float x) {
    if (!(factor > 0)) return;
    ZoomAround(t0, t1, TimeAt(x), factor);
}

void CurveView::ZoomValue(float factor, float y) {
    if (!(factor > 0)) return;
    ZoomAround(v0, v1, ValueAt(y), factor);
}

void CurveView::Pan(float dx, float dy) {
    // The signs differ because y grows downward: moving right lowers the times shown, moving down
    // raises the values shown.
    float dt = dx * TimePerPixel(), dv = dy * ValuePerPixel();
    t0 -= dt;
    t1 -= dt;
    v0 += dv;
    v1 += dv;
}

int CurveView::HitKey(const CCurveEditor& editor, float x, float y, float radius) const {
    int best = -1;
    float bestDistance = radius * radius;
    for (uint32_t i = 0; i < editor.GetKeyCount(); ++i) {
        CurveKey k = editor.GetKey(i);
        float dx = XOf(k.time) - x, dy = YOf(k.value) - y;
        float d = dx * dx + dy * dy;
        // Squared distances avoid a root. The equality includes the radius itself and, among keys
        // at the same distance, picks the last, so the later of two stacked keys is hit.
        if (d <= bestDistance) {
            bestDistance = d;
            best = static_cast<int>(i);
        }
    }
    return best;
}
