// The overlay's curve panel (F3): the curves of the effect selected on the timeline, by
// parameter name; the picked one as a graph over a window around the playhead, with its keys,
// its value with the modifier applied and the playhead; editing through the pointer, Delete,
// Ctrl+Z, Ctrl+Y, fields and the type and modifier controls; Ctrl+S saves into script.xml.
// The editing itself is CCurveEditor's; this layer draws it with Dear ImGui and turns input
// into its calls. A packaged demo's curves are shown read-only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "demo/CurveEdit.h"

class CCurve;
class CDemo;
class CParamFloat;
class IEffect;
struct EventPointer;

class CCurvePanel {
public:
    struct Box {
        float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        bool Contains(float x, float y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
    };

    explicit CCurvePanel(CDemo* demo);
    ~CCurvePanel();
    CCurvePanel(const CCurvePanel&) = delete;
    CCurvePanel& operator=(const CCurvePanel&) = delete;

    bool IsVisible() const { return visible_; }
    void Toggle() { visible_ = !visible_; }
    // The effect whose curves are listed; -1 for the first drawn effect that has one.
    void SelectEffect(int32_t id);
    int32_t GetSelectedEffect() const { return effectId_; }
    // Picks the curve of the listed parameter at index.
    void PickCurve(uint32_t index);

    // Delete, Ctrl+Z, Ctrl+Y (or Ctrl+Shift+Z) and Ctrl+S; true when taken.
    bool KeyDown(uint32_t key, uint32_t modifiers);
    // A pointer event at (x, y) in picture pixels; true when it was over the graph or a drag
    // from it goes on.
    bool Pointer(uint32_t type, const EventPointer& pointer, float x, float y);

    // Builds the panel's window (inside an ImGui frame); the graph's box is where it drew.
    void Build(float x, float y, float width, float height);

    // The picked curve's editor. Each curve keeps its own, with its undo history, while the
    // demo holds the curve.
    CCurveEditor& Editor() { return *editor_; }
    // Some curve holds edits that were not saved.
    bool IsModified() const;
    const CurveView& View() const { return view_; }
    const Box& GetGraphBox() const { return graph_; }
    // The selected key's time field as last drawn (empty when no single key is selected).
    const Box& GetTimeFieldBox() const { return timeField_; }
    // The listed parameter names and the picked one's index.
    const std::vector<std::string>& CurveNames() const { return names_; }
    // What the last save said: "" before any, else where it went or why it failed.
    const std::string& GetSaveMessage() const { return saveMessage_; }
    bool Save();

private:
    IEffect* Effect();
    // Lists the selected effect's curves and keeps the editor on the picked one; a reload
    // that replaced the curve attaches the new one.
    void Refresh();
    void FitValues();
    void LayOutView(float x0, float y0, float x1, float y1);
    void DrawGraph(float width, float height);
    void DrawFields();
    // The picked curve's value without its modifier at time t.
    float KeyValueAt(float t);

    CDemo* demo_;
    bool visible_ = false;
    bool readOnly_ = false;
    int32_t effectId_ = -1;
    uint32_t picked_ = 0;
    std::vector<std::string> names_;
    std::vector<CParamFloat*> params_;
    std::map<CCurve*, std::unique_ptr<CCurveEditor>> editors_;
    CCurveEditor none_;  // while no curve is picked
    CCurveEditor* editor_ = &none_;
    CCurve* keyLine_;  // the edited keys without the modifier, for the graph's key line
    CurveView view_;
    // The time window: its length and where it starts against the playhead.
    float span_ = 8;
    float offset_ = -4;
    bool valuesFitted_ = false;
    Box graph_;
    Box timeField_;
    // Pointer state of the graph.
    enum class Gesture { kNone, kDrag, kBox, kPan } gesture_ = Gesture::kNone;
    float pressX_ = 0, pressY_ = 0, lastX_ = 0, lastY_ = 0;
    bool additive_ = false;
    std::string saveMessage_;
};
