/*
 * Shows the curves of one effect in an ImGui window and turns pointer, key and field input into
 * calls on the picked curve's editor. Build starts with Refresh, which lists the curves anew and
 * points editor_ at the right editor, and then draws the graph and the fields. DrawGraph lays out
 * view_, the mapping between pixels and time or value, and Pointer uses that mapping for the
 * events that follow. The time window is kept as offset_ and span_ against the playhead, so a
 * change to view_'s times has to be written back to them. The value range lives in view_ alone and
 * is fitted again when the curve changes.
 */
#include "app/CurvePanel.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "demo/Curve.h"
#include "demo/Demo.h"
#include "demo/Param.h"
#include "demo/ScriptSave.h"
#include "exec/Event.h"
#include "runtime/Heap.h"
#include "runtime/Log.h"
#include "runtime/Text.h"

namespace {

constexpr float kKeyRadius = 4;
// Larger than the drawn square, so that a press just beside a key still takes it.
constexpr float kHitRadius = 7;
constexpr float kWheelZoom = 0.8f;  // the time window per wheel step toward the pointer
constexpr int kCurveSteps = 160;    // line segments across the graph
constexpr ImU32 kKeyLine = IM_COL32(120, 200, 255, 255);
constexpr ImU32 kValueLine = IM_COL32(255, 190, 80, 255);

// A null name becomes an empty string.
std::string Utf8(const char16_t* text) {
    return text ? ToUtf8(std::u16string_view(text)) : std::string();
}

// Build sets place and size on every frame, so the user cannot move the window and nothing about
// it is stored. The wheel belongs to the graph's zoom, hence no scrolling with it.
constexpr ImGuiWindowFlags kPanelWindow =
    ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
    ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
    ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoScrollWithMouse;

}  // namespace

CCurvePanel::CCurvePanel(CDemo* demo) : demo_(demo), keyLine_(QM_NEW(CCurve)) {
    // The destructor's Release gives back this reference.
    keyLine_->AddRef();
}

CCurvePanel::~CCurvePanel() {
    keyLine_->Release();
}

// Reads keyLine_, which Build fills from the editor's state; before that it does not hold the
// edited keys.
float CCurvePanel::KeyValueAt(float t) {
    return EvaluateCurve(keyLine_, t);
}

void CCurvePanel::SelectEffect(int32_t id) {
    if (id == effectId_) return;
    effectId_ = id;
    // The old index belonged to the other effect's list.
    picked_ = 0;
    Refresh();
}

void CCurvePanel::PickCurve(uint32_t index) {
    // An index beyond the list is ignored; picking the current curve again does nothing.
    if (index == picked_ || index >= params_.size()) return;
    picked_ = index;
    Refresh();
}

// A selected id is returned even when that effect has no curve, and gives null once it is out of
// range. With -1 the layers are searched from 0 up for an effect with at least one float parameter
// that has a curve.
IEffect* CCurvePanel::Effect() {
    auto hasCurve = [](IEffect* e) {
        for (uint32_t k = 0; e && k < e->GetParamCount(); ++k) {
            CParam* p = e->GetParam(k);
            if (p->GetKind() == PARAM_FLOAT && static_cast<CParamFloat*>(p)->GetCurve())
                return true;
        }
        return false;
    };
    if (effectId_ >= 0)
        return uint32_t(effectId_) < demo_->GetEffectCount() ? demo_->GetEffect(uint32_t(effectId_))
                                                             : nullptr;
    for (uint32_t layer = 0; layer < demo_->GetLayerCount(); ++layer)
        if (IEffect* e = demo_->GetLayerEffect(layer); hasCurve(e)) return e;
    return nullptr;
}

void CCurvePanel::Refresh() {
    // The list holds plain pointers into the demo, so it is rebuilt each time instead of being
    // trusted across a reload.
    names_.clear();
    params_.clear();
    IEffect* e = Effect();
    for (uint32_t k = 0; e && k < e->GetParamCount(); ++k) {
        CParam* p = e->GetParam(k);
        if (p->GetKind() != PARAM_FLOAT || !static_cast<CParamFloat*>(p)->GetCurve()) continue;
        names_.push_back(Utf8(p->GetName()));
        params_.push_back(static_cast<CParamFloat*>(p));
    }
    // The list may have become shorter since the pick.
    if (picked_ >= params_.size()) picked_ = 0;
    CCurve* curve = params_.empty() ? nullptr : params_[picked_]->GetCurve();
    // Only a demo played from its script.xml has a document to save into.
    readOnly_ = demo_->GetDocumentPath().empty();
    if (curve != editor_->GetCurve()) {
        // Must come before the loop that erases editors, since editor_ may point at one of them.
        editor_ = &none_;
        valuesFitted_ = false;
    }
    // A curve that only its editor still holds left the demo with a reload.
    for (auto it = editors_.begin(); it != editors_.end();)
        it = it->first != curve && it->first->RefCount() == 1 ? editors_.erase(it) : std::next(it);
    if (curve && editor_ == &none_) {
        // An entry left from an earlier pick is used again, with its undo history. Attach is given
        // readOnly_ only when the editor is made, so readOnly_ has to be set before this.
        std::unique_ptr<CCurveEditor>& e = editors_[curve];
        if (!e) {
            e = std::make_unique<CCurveEditor>();
            e->Attach(curve, readOnly_);
        }
        editor_ = e.get();
    }
    // FitValues uses the curve without a null check, hence the test here.
    if (!valuesFitted_ && curve) FitValues();
}

// Prefers the curve's own range, then the span of its keys, then 0 to 1. Keys from 2 to 12 give a
// margin of 0.8 and a view from 1.2 to 12.8.
void CCurvePanel::FitValues() {
    float lo = 0, hi = 1;
    CCurve* curve = editor_->GetCurve();
    if (curve->HasRange() && curve->GetMax() > curve->GetMin()) {
        lo = curve->GetMin();
        hi = curve->GetMax();
    } else if (editor_->GetKeyCount() > 0) {
        lo = hi = editor_->GetKey(0).value;
        for (uint32_t i = 1; i < editor_->GetKeyCount(); ++i) {
            lo = std::min(lo, editor_->GetKey(i).value);
            hi = std::max(hi, editor_->GetKey(i).value);
        }
        // Keys at one height would give a view of no height: all at 5 become 4 to 6, and 3.84 to
        // 6.16 with the margin.
        if (hi - lo < 1e-3f) {
            lo -= 1;
            hi += 1;
        }
    }
    float margin = (hi - lo) * 0.08f;
    view_.v0 = lo - margin;
    view_.v1 = hi + margin;
    valuesFitted_ = true;
}

void CCurvePanel::LayOutView(float x0, float y0, float x1, float y1) {
    view_.x0 = x0;
    view_.y0 = y0;
    view_.x1 = x1;
    view_.y1 = y1;
    // The window travels with the playhead: at 10 s, the starting offset of -4 and span of 8 show
    // 6 s to 14 s. v0 and v1 are left alone, so a zoom or pan of the values lasts.
    view_.t0 = demo_->GetTime() + offset_;
    view_.t1 = view_.t0 + span_;
}

// Asks every editor kept so far, not just the picked curve's.
bool CCurvePanel::IsModified() const {
    for (const auto& [curve, editor] : editors_)
        if (editor->IsModified()) return true;
    return false;
}

bool CCurvePanel::Save() {
    std::string why;
    if (readOnly_) {
        saveMessage_ = "Not saved: the demo plays from a package; its curves are read-only";
        return false;
    }
    if (!SaveEditedCurves(demo_, why)) {
        saveMessage_ = "Not saved: " + why + "; the edits are kept";
        LogMessage(LOG_ERROR, "Curves not saved: %s; the edits are kept", why.c_str());
        return false;
    }
    // Done only after the save worked, so that a failed one still counts as modified.
    // SaveEditedCurves gets the whole demo, so all editors are marked.
    for (auto& [curve, editor] : editors_) editor->MarkSaved();
    saveMessage_ = "Saved to " + ToUtf8(demo_->GetDocumentPath());
    return true;
}

// True means the key is used up, even if there was nothing to undo or the save failed;
// saveMessage_ tells about the latter.
bool CCurvePanel::KeyDown(uint32_t key, uint32_t modifiers) {
    if (!visible_) return false;
    bool control = modifiers & MOD_CONTROL;
    if (key == KEY_DELETE) {
        editor_->DeleteSelected();
        return true;
    }
    if (!control) return false;
    switch (key) {
        // Letter keys are counted on from KEY_A, so Z is KEY_A + 25.
        case KEY_A + ('Z' - 'A'):
            if (modifiers & MOD_SHIFT)
                editor_->Redo();
            else
                editor_->Undo();
            return true;
        case KEY_A + ('Y' - 'A'):
            editor_->Redo();
            return true;
        case KEY_A + ('S' - 'A'):
            Save();
            return true;
        default:
            return false;
    }
}

bool CCurvePanel::Pointer(uint32_t type, const EventPointer& pointer, float x, float y) {
    if (!visible_) {
        gesture_ = Gesture::kNone;
        return false;
    }
    // A gesture that began in the graph keeps getting events outside it; otherwise a release out
    // there would never end it.
    if (gesture_ == Gesture::kNone && !graph_.Contains(x, y)) return false;
    lastX_ = x;
    lastY_ = y;
    bool shift = pointer.modifiers & MOD_SHIFT;
    switch (type) {
        case EVENT_POINTER_WHEEL: {
            // One wheel notch is 120. Two notches up give the factor 0.8 * 0.8 = 0.64, one notch
            // down gives 1.25.
            float steps = float(pointer.value) / 120;
            if (pointer.modifiers & MOD_CONTROL)
                view_.ZoomValue(std::pow(kWheelZoom, steps), y);
            else {
                view_.ZoomTime(std::pow(kWheelZoom, steps), x);
                // Without writing these back, LayOutView would undo the zoom at the next draw.
                span_ = view_.t1 - view_.t0;
                offset_ = view_.t0 - demo_->GetTime();
            }
            return true;
        }
        case EVENT_POINTER_DOUBLE:
            if (pointer.button == 1 && view_.HitKey(*editor_, x, y, kHitRadius) < 0)
                editor_->AddKey(view_.TimeAt(x), view_.ValueAt(y));
            return true;
        case EVENT_POINTER_DOWN: {
            pressX_ = x;
            pressY_ = y;
            // Kept from the press, because the box selection is only made at the release.
            additive_ = pointer.modifiers & MOD_CONTROL;
            if (pointer.button != 1) {
                gesture_ = Gesture::kPan;
                return true;
            }
            int key = view_.HitKey(*editor_, x, y, kHitRadius);
            if (key < 0) {
                gesture_ = Gesture::kBox;
                return true;
            }
            // A plain press on a key that is already selected leaves the selection alone, so that
            // a group can be dragged by any of its keys.
            if (!editor_->IsSelected(uint32_t(key)) || additive_)
                editor_->Select(uint32_t(key), additive_);
            gesture_ = Gesture::kDrag;
            editor_->BeginDrag();
            return true;
        }
        case EVENT_POINTER_MOVE:
            if (gesture_ == Gesture::kDrag) {
                // Measured from the press, which stays fixed during a drag: DragTo gets the whole
                // distance each time, not the last step.
                float dx = x - pressX_, dy = y - pressY_;
                // Shift holds the drag to the axis with the larger movement; a tie goes to time. A
                // move of 10 across and 4 up changes only the time.
                DragAxis axis = !shift                           ? DragAxis::kFree
                                : std::fabs(dx) >= std::fabs(dy) ? DragAxis::kTime
                                                                 : DragAxis::kValue;
                // Pixels grow downward and values upward, hence the minus.
                editor_->DragTo(dx * view_.TimePerPixel(), -dy * view_.ValuePerPixel(), axis);
            } else if (gesture_ == Gesture::kPan) {
                view_.Pan(x - pressX_, y - pressY_);
                offset_ = view_.t0 - demo_->GetTime();
                // Unlike the drag, a pan is applied step by step, so the start point follows the
                // pointer.
                pressX_ = x;
                pressY_ = y;
            }
            return true;
        case EVENT_POINTER_UP:
            if (gesture_ == Gesture::kDrag) editor_->EndDrag();
            if (gesture_ == Gesture::kBox) {
                // A click on nothing clears the selection; a drag selects what it spans.
                if (std::fabs(x - pressX_) < 3 && std::fabs(y - pressY_) < 3) {
                    // With Ctrl held at the press, a click that moved less than 3 pixels each way
                    // keeps the selection.
                    if (!additive_) editor_->ClearSelection();
                } else {
                    // The press was kept in pixels, so both corners are converted with the view as
                    // it is at the release.
                    editor_->SelectBox(view_.TimeAt(pressX_), view_.ValueAt(pressY_),
                                       view_.TimeAt(x), view_.ValueAt(y), additive_);
                }
            }
            gesture_ = Gesture::kNone;
            return true;
        default:
            return true;
    }
}

void CCurvePanel::Build(float x, float y, float width, float height) {
    // Comes first because a reload may have replaced the effect's curves since the last frame.
    Refresh();
    ImGui::SetNextWindowPos(ImVec2(x, y));
    ImGui::SetNextWindowSize(ImVec2(width, height));
    ImGui::SetNextWindowBgAlpha(0.85f);
    ImGui::Begin("Curves", nullptr, kPanelWindow | ImGuiWindowFlags_NoTitleBar);
    IEffect* e = Effect();
    if (!e) {
        // An empty box contains no point, so Pointer starts nothing while there is no graph.
        graph_ = Box();
        ImGui::TextDisabled("no effect with curves here: click one on the timeline (F1)");
        ImGui::End();
        return;
    }
    // Copies the editor's state with the modifier switched off into keyLine_. DrawGraph and
    // DrawFields read it through KeyValueAt, so this has to run before them.
    CurveState keysOnly = editor_->GetState();
    keysOnly.modifier.operation = CURVE_OP_NONE;
    ApplyCurveState(keysOnly, keyLine_);
    ImGui::Text("%s #%d%s%s", Utf8(e->GetName()).c_str(), e->GetId(),
                readOnly_ ? "   (package: read-only)" : "",
                IsModified() ? "   * unsaved (Ctrl+S)" : "");
    // Goes by index because PickCurve calls Refresh, which rebuilds names_ during the loop.
    for (uint32_t i = 0; i < names_.size(); ++i) {
        if (i) ImGui::SameLine();
        if (ImGui::RadioButton(names_[i].c_str(), i == picked_)) PickCurve(i);
    }
    float fieldsWidth = 240;
    float graphHeight =
        std::max(40.0f, height - ImGui::GetCursorPosY() - ImGui::GetStyle().WindowPadding.y);
    ImGui::BeginGroup();
    // Leaves room for the fields: a width of 800 with a padding of 8 gives 800 - 240 - 24 = 536.
    DrawGraph(std::max(80.0f, width - fieldsWidth - 3 * ImGui::GetStyle().WindowPadding.x),
              graphHeight);
    ImGui::EndGroup();
    ImGui::SameLine();
    ImGui::BeginGroup();
    // The 90 pixels held back are for the labels, which ImGui puts to the right of the fields.
    ImGui::PushItemWidth(fieldsWidth - 90);
    DrawFields();
    ImGui::PopItemWidth();
    ImGui::EndGroup();
    ImGui::End();
}

void CCurvePanel::DrawGraph(float width, float height) {
    ImVec2 origin = ImGui::GetCursorScreenPos();
    // Draw list calls take no room in the layout; the dummy item reserves it, so the fields land
    // beside the graph.
    ImGui::Dummy(ImVec2(width, height));
    graph_ = {origin.x, origin.y, origin.x + width, origin.y + height};
    LayOutView(graph_.x0, graph_.y0, graph_.x1, graph_.y1);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->PushClipRect(ImVec2(graph_.x0, graph_.y0), ImVec2(graph_.x1, graph_.y1), true);
    draw->AddRectFilled(ImVec2(graph_.x0, graph_.y0), ImVec2(graph_.x1, graph_.y1),
                        IM_COL32(30, 30, 36, 255));
    CCurve* curve = editor_->GetCurve();
    if (curve) {
        if (curve->HasRange())
            for (float v : {curve->GetMin(), curve->GetMax()})
                draw->AddLine(ImVec2(graph_.x0, view_.YOf(v)), ImVec2(graph_.x1, view_.YOf(v)),
                              IM_COL32(70, 70, 80, 255));
        // 160 segments need 161 points. They are spaced evenly in pixels, so a peak between two of
        // them is drawn slightly cut.
        ImVec2 keyLine[kCurveSteps + 1], valueLine[kCurveSteps + 1];
        for (int i = 0; i <= kCurveSteps; ++i) {
            float px = graph_.x0 + (graph_.x1 - graph_.x0) * float(i) / kCurveSteps;
            float t = view_.TimeAt(px);
            keyLine[i] = ImVec2(px, view_.YOf(KeyValueAt(t)));
            valueLine[i] = ImVec2(px, view_.YOf(EvaluateCurve(curve, t)));
        }
        // Without an operation the modifier changes nothing and this line would lie under the key
        // line, which is drawn after it.
        if (curve->GetOperation() != CURVE_OP_NONE)
            draw->AddPolyline(valueLine, kCurveSteps + 1, kValueLine, 0, 1.5f);
        draw->AddPolyline(keyLine, kCurveSteps + 1, kKeyLine, 0, 2);
        for (uint32_t i = 0; i < editor_->GetKeyCount(); ++i) {
            CurveKey k = editor_->GetKey(i);
            ImVec2 at(view_.XOf(k.time), view_.YOf(k.value));
            bool selected = editor_->IsSelected(i);
            draw->AddRectFilled(ImVec2(at.x - kKeyRadius, at.y - kKeyRadius),
                                ImVec2(at.x + kKeyRadius, at.y + kKeyRadius),
                                selected ? IM_COL32(255, 255, 255, 255) : kKeyLine);
        }
    }
    float now = demo_->GetTime();
    draw->AddLine(ImVec2(view_.XOf(now), graph_.y0), ImVec2(view_.XOf(now), graph_.y1),
                  IM_COL32(255, 60, 60, 255), 2);
    if (gesture_ == Gesture::kBox)
        draw->AddRect(ImVec2(std::min(pressX_, lastX_), std::min(pressY_, lastY_)),
                      ImVec2(std::max(pressX_, lastX_), std::max(pressY_, lastY_)),
                      IM_COL32(255, 255, 255, 160));
    char text[96];
    std::snprintf(text, sizeof text, "%.2f s", double(view_.t0));
    draw->AddText(ImVec2(graph_.x0 + 2, graph_.y1 - 16), IM_COL32(180, 180, 180, 255), text);
    std::snprintf(text, sizeof text, "%.2f s", double(view_.t1));
    draw->AddText(ImVec2(graph_.x1 - 60, graph_.y1 - 16), IM_COL32(180, 180, 180, 255), text);
    draw->PopClipRect();
}

void CCurvePanel::DrawFields() {
    CCurve* curve = editor_->GetCurve();
    if (!curve) return;
    float now = demo_->GetTime();
    ImGui::Text("key line %.3f", double(KeyValueAt(now)));
    ImGui::TextColored(ImVec4(1, 0.75f, 0.3f, 1), "value    %.3f",
                       double(EvaluateCurve(curve, now)));
    // The test on readOnly_ is repeated at EndDisabled so that the two calls pair up. The save
    // message is drawn after that and is not greyed out.
    if (readOnly_) ImGui::BeginDisabled();
    std::vector<uint32_t> selection = editor_->Selection();
    timeField_ = Box();
    if (selection.size() == 1) {
        // The fields work on this copy; SetKey gets time and value together once either field
        // reports Enter.
        CurveKey k = editor_->GetKey(selection[0]);
        bool enter =
            ImGui::InputFloat("time", &k.time, 0, 0, "%.3f", ImGuiInputTextFlags_EnterReturnsTrue);
        ImVec2 from = ImGui::GetItemRectMin(), to = ImGui::GetItemRectMax();
        timeField_ = {from.x, from.y, to.x, to.y};
        // The call stands before "|| enter" so that the field is drawn even when the first one has
        // just returned true.
        enter = ImGui::InputFloat("value", &k.value, 0, 0, "%.3f",
                                  ImGuiInputTextFlags_EnterReturnsTrue) ||
                enter;
        if (enter) editor_->SetKey(selection[0], k.time, k.value);
    } else {
        ImGui::TextDisabled("%zu keys selected", selection.size());
    }
    int type = int(editor_->GetState().interpolation);
    // The button's index is stored as the interpolation, so the word list must keep the order of
    // those values.
    for (int i = 0; i < 3; ++i) {
        if (i) ImGui::SameLine();
        if (ImGui::RadioButton(Utf8(kCurveInterpolationWords[i]).c_str(), type == i))
            editor_->SetInterpolation(uint32_t(i));
    }
    CurveModifier m = editor_->GetState().modifier;
    int op = int(m.operation), function = int(m.function), band = int(m.band);
    // The position in each list is stored as the operation or function number, so entries cannot
    // be reordered freely.
    const char* ops[] = {"None", "Add", "Multiply", "Subtract"};
    const char* functions[] = {"FFT", "Random", "Saw", "Sine", "Square"};
    bool changed = ImGui::Combo("operation", &op, ops, 4);
    // As above, each control is called before "|| changed"; the other order would leave out the
    // remaining controls in the frame of a change.
    changed = ImGui::Combo("function", &function, functions, 5) || changed;
    changed =
        ImGui::InputFloat("min", &m.min, 0, 0, "%.3f", ImGuiInputTextFlags_EnterReturnsTrue) ||
        changed;
    changed =
        ImGui::InputFloat("max", &m.max, 0, 0, "%.3f", ImGuiInputTextFlags_EnterReturnsTrue) ||
        changed;
    changed = ImGui::InputFloat("frequency", &m.frequency, 0, 0, "%.3f",
                                ImGuiInputTextFlags_EnterReturnsTrue) ||
              changed;
    changed =
        ImGui::InputInt("fftPos", &band, 0, 0, ImGuiInputTextFlags_EnterReturnsTrue) || changed;
    if (changed) {
        m.operation = uint32_t(op);
        m.function = uint32_t(function);
        // Clamped while still signed: -5 becomes 0 and 100 becomes 63, whereas a cast first would
        // turn -5 into a huge number.
        m.band = uint32_t(std::clamp(band, 0, 63));
        // One call carries all the modifier's fields, including those that did not change.
        editor_->SetModifier(m);
    }
    if (ImGui::Button("undo")) editor_->Undo();
    ImGui::SameLine();
    if (ImGui::Button("redo")) editor_->Redo();
    ImGui::SameLine();
    if (ImGui::Button("save")) Save();
    if (readOnly_) ImGui::EndDisabled();
    if (!saveMessage_.empty()) {
        // A wrap position of 0 breaks long messages at the window's edge.
        ImGui::PushTextWrapPos(0);
        ImGui::TextUnformatted(saveMessage_.c_str());
        ImGui::PopTextWrapPos();
    }
}
