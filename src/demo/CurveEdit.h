// Editing one curve of a running demo: the selection of keys, the edits (add, move, delete,
// exact entry, interpolation, modifier), their undo and redo, and the mapping between a
// graph's pixels and curve time and value. Every edit goes into the curve at once, so the
// next frame draws with it. Plain code: the overlay's panel only draws it and feeds it input.
#pragma once

#include <cstdint>
#include <vector>

class CCurve;

struct CurveKey {
    float time = 0;
    float value = 0;
    bool operator==(const CurveKey&) const = default;
};

// The modifier settings as one value, so a change of any of them is one undo step.
struct CurveModifier {
    uint32_t operation = 0;
    uint32_t function = 0;
    float min = 0;
    float max = 1;
    float frequency = 1;
    uint32_t band = 0;
    bool operator==(const CurveModifier&) const = default;
};

// What an edit can change; undo puts a whole state back.
struct CurveState {
    std::vector<CurveKey> keys;
    uint32_t interpolation = 0;
    CurveModifier modifier;
    bool operator==(const CurveState&) const = default;
};

CurveState ReadCurveState(const CCurve* curve);
void ApplyCurveState(const CurveState& state, CCurve* curve);

// A drag may be held to one axis (Shift in the panel).
enum class DragAxis { kFree, kTime, kValue };

class CCurveEditor {
public:
    CCurveEditor() = default;
    ~CCurveEditor();
    CCurveEditor(const CCurveEditor&) = delete;
    CCurveEditor& operator=(const CCurveEditor&) = delete;

    // Edits curve (null: none) from now on, holding a reference on it. A read-only curve (a
    // packaged demo's) can be selected but refuses every edit. The history starts empty.
    void Attach(CCurve* curve, bool readOnly);
    CCurve* GetCurve() const { return curve_; }
    bool IsReadOnly() const { return readOnly_; }
    // Something was edited since Attach or MarkSaved.
    bool IsModified() const;
    void MarkSaved();

    uint32_t GetKeyCount() const { return static_cast<uint32_t>(state_.keys.size()); }
    CurveKey GetKey(uint32_t i) const { return state_.keys[i]; }
    const CurveState& GetState() const { return state_; }

    // Selection, by key index. Keys keep their selection when edits reorder them.
    bool IsSelected(uint32_t i) const { return i < selected_.size() && selected_[i]; }
    std::vector<uint32_t> Selection() const;
    void ClearSelection();
    // Selects key i; additive keeps the others (and toggles i instead).
    void Select(uint32_t i, bool additive);
    // Selects the keys inside the box of time and value (corners in any order).
    void SelectBox(float t0, float v0, float t1, float v1, bool additive);

    // Adds a key and selects it alone; returns its index (after the keys earlier in time).
    int AddKey(float time, float value);
    // Removes the selected keys; false when none was selected.
    bool DeleteSelected();
    // Exact entry: key i gets this time and value (and moves in order if it passes others).
    bool SetKey(uint32_t i, float time, float value);
    bool SetInterpolation(uint32_t interpolation);
    bool SetModifier(const CurveModifier& modifier);

    // Dragging the selected keys: each DragTo moves them by (dt, dv) from where they were
    // at BeginDrag, keeping the keys in time order; EndDrag makes the whole drag one step.
    void BeginDrag();
    void DragTo(float dt, float dv, DragAxis axis);
    void EndDrag();
    bool IsDragging() const { return dragging_; }

    bool CanUndo() const { return !undo_.empty(); }
    bool CanRedo() const { return !redo_.empty(); }
    bool Undo();
    bool Redo();

    // The value an edit stores: held to the curve's range when the document gave one.
    float ClampValue(float value) const;

private:
    struct Entry {
        CurveState state;
        std::vector<bool> selected;
    };
    // Records the state before an edit, then applies the new one; false when nothing changed
    // (a no-op leaves no undo step).
    bool Commit(const Entry& before);
    Entry Snapshot() const { return {state_, selected_}; }
    // Stable sort by time, carrying the selection along.
    void Order();
    void Apply();

    CCurve* curve_ = nullptr;
    bool readOnly_ = false;
    CurveState state_;
    std::vector<bool> selected_;
    std::vector<Entry> undo_, redo_;
    CurveState saved_;
    bool dragging_ = false;
    Entry dragStart_;
};

// A graph's time and value window mapped onto a rectangle of pixels, y downward (values grow
// upward). Zoom and pan act on the window; the rectangle is where the panel draws.
struct CurveView {
    float x0 = 0, y0 = 0, x1 = 1, y1 = 1;  // pixels
    float t0 = 0, t1 = 1, v0 = 0, v1 = 1;  // time and value at the left/bottom and right/top

    float XOf(float time) const;
    float YOf(float value) const;
    float TimeAt(float x) const;
    float ValueAt(float y) const;
    // Seconds and value units per pixel.
    float TimePerPixel() const;
    float ValuePerPixel() const;
    // Zooms the time window by factor (below 1 closer) keeping the time under x where it is.
    void ZoomTime(float factor, float x);
    void ZoomValue(float factor, float y);
    // Moves the window with the pointer by a pixel step: what was under it stays under it.
    void Pan(float dx, float dy);
    // The index of the key nearest to (x, y) within radius pixels, or -1.
    int HitKey(const CCurveEditor& editor, float x, float y, float radius) const;
};
