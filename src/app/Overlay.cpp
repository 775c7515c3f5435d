/*
 * Draws the player's Dear ImGui windows over each finished frame and turns keys and pointer events
 * into seeking, looping and speed changes. Draw runs from the device's post-frame hook. Pointer
 * positions and editing keys are kept in members until the next Draw hands them to ImGui, while
 * seeks and speed changes go to the demo at once. Draw in turn records the picture's size and the
 * timeline's box, which Pointer needs to turn a press into a time. Draw and TextKey switch to the
 * overlay's own ImGui context and put the previous one back afterwards.
 */
#include "app/Overlay.h"

#include <SDL.h>
#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "demo/Demo.h"
#include "demo/Param.h"
#include "exec/Event.h"
#include "music/Music.h"
#include "runtime/Log.h"
#include "runtime/Text.h"

namespace {

constexpr float kMargin = 8;
constexpr float kLabelWidth = 180;
// The step between timeline rows, both where DrawTimeline draws them and where EffectAt looks for
// them.
constexpr float kRowHeight = 16;
constexpr uint32_t kSpectrumBands = CMusic::kSpectrumBands;

// The device draws with row 0 at the top of the picture and hands tools OpenGL's lower-left
// origin, in which window row 0 is that same top row: the overlay's y runs the other way.
void FlipVertically(ImDrawData* data, float height) {
    for (int n = 0; n < data->CmdListsCount; ++n) {
        ImDrawList* list = data->CmdLists[n];
        for (ImDrawVert& v : list->VtxBuffer) v.pos.y = height - v.pos.y;
        for (ImDrawCmd& c : list->CmdBuffer) {
            // Mirroring swaps the two edges: in a picture 720 high, a clip from 100 to 300 becomes
            // 420 to 620. The old top is kept because ClipRect.y is overwritten first.
            float top = c.ClipRect.y;
            c.ClipRect.y = height - c.ClipRect.w;
            c.ClipRect.w = height - top;
        }
    }
}

std::string Utf8(const char16_t* text) {
    return text ? ToUtf8(std::u16string_view(text)) : std::string();
}

// The effects of the timeline by layer, in layer order.
std::map<int32_t, std::vector<IEffect*>> EffectsByLayer(CDemo* demo) {
    // DrawTimeline and EffectAt both take their rows from here, so the row under the pointer is
    // the row that was drawn. A layer without effects gets no row.
    std::map<int32_t, std::vector<IEffect*>> rows;
    for (uint32_t i = 0; i < demo->GetEffectCount(); ++i)
        if (IEffect* e = demo->GetEffect(i)) rows[e->GetLayer()].push_back(e);
    return rows;
}

IEffect* DrawingNow(CDemo* demo, int32_t layer) {
    // The layer number comes from an effect and may lie outside the demo's layers; such a row has
    // nothing drawing now.
    if (layer < 0 || uint32_t(layer) >= demo->GetLayerCount()) return nullptr;
    return demo->GetLayerEffect(uint32_t(layer));
}

// AlwaysAutoResize fits a window to its contents, which is why Draw measures a newly shown one in
// an unseen pass.
constexpr ImGuiWindowFlags kFixedWindow = ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                                          ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                                          ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav |
                                          ImGuiWindowFlags_AlwaysAutoResize;

}  // namespace

COverlay::COverlay(CDemo* demo, PanelClock clock)
    : demo_(demo), clock_(clock), panel_(clock), curves_(demo) {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // The player writes no files of its own into the demo's folder.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    // The fields are edited with the player's own key codes.
    io.KeyMap[ImGuiKey_Backspace] = KEY_BACKSPACE;
    io.KeyMap[ImGuiKey_Delete] = KEY_DELETE;
    io.KeyMap[ImGuiKey_Enter] = KEY_ENTER;
    io.KeyMap[ImGuiKey_KeyPadEnter] = KEY_PAD_ENTER;
    io.KeyMap[ImGuiKey_Escape] = KEY_ESCAPE;
    io.KeyMap[ImGuiKey_LeftArrow] = KEY_LEFT;
    io.KeyMap[ImGuiKey_RightArrow] = KEY_RIGHT;
    io.KeyMap[ImGuiKey_Home] = KEY_HOME;
    io.KeyMap[ImGuiKey_End] = KEY_END;
    io.KeyMap[ImGuiKey_Tab] = KEY_TAB;
    ImGui::StyleColorsDark();
    ImGui::SetCurrentContext(previous);
    if (Gr::CDevice* device = demo_->GetDevice())
        device->SetPostFrameHook([this](Gr::Size size) { Draw(size); });
    InstallErrorPanel(&panel_);
}

// The hook holds this object's address and the log writes into panel_, so both are detached before
// anything is torn down. The demo is asked for its device here and must therefore outlive the
// overlay.
COverlay::~COverlay() {
    InstallErrorPanel(nullptr);
    if (Gr::CDevice* device = demo_->GetDevice()) device->SetPostFrameHook(nullptr);
    ImGui::SetCurrentContext(context_);
    // The renderer's objects live on the device's context, which is still current.
    if (rendererReady_) ImGui_ImplOpenGL3_Shutdown();
    ImGui::DestroyContext(context_);
}

// Feeds a key to the field being edited. Digits, the point and the minus go in as characters at
// once, while editing keys such as Backspace wait in pressedKeys_ for the next Draw. False means
// the key is no use to a field and may still act as a shortcut.
bool COverlay::TextKey(uint32_t key) {
    char c = 0;
    // Relies on the ten digit keys having consecutive codes; the keypad's are tested by their own
    // range.
    if (key >= KEY_0 && key <= KEY_0 + 9) c = char('0' + (key - KEY_0));
    if (key >= KEY_PAD_0 && key <= KEY_PAD_9) c = char('0' + (key - KEY_PAD_0));
    if (key == KEY_PERIOD || key == KEY_PAD_DECIMAL) c = '.';
    if (key == KEY_MINUS || key == KEY_PAD_MINUS) c = '-';
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(context_);
    bool taken = true;
    if (c) {
        ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(c));
    } else {
        const ImGuiIO& io = ImGui::GetIO();
        // Only keys mapped in the constructor are taken, so a letter still reaches the shortcuts
        // during an edit.
        taken =
            std::find(std::begin(io.KeyMap), std::end(io.KeyMap), int(key)) != std::end(io.KeyMap);
        if (taken) pressedKeys_.push_back(key);
    }
    ImGui::SetCurrentContext(previous);
    return taken;
}

// The order decides who gets a key: the three panel toggles even during an edit, then the edited
// field, then the curve panel, then the shortcuts. A minus typed into a field therefore does not
// also slow the demo.
bool COverlay::KeyDown(uint32_t key, uint32_t modifiers) {
    if (key == KEY_F1) {
        visible_ = !visible_;
        return true;
    }
    if (key == KEY_F1 + 1) {  // F2
        panel_.Toggle();
        return true;
    }
    if (key == KEY_F1 + 2) {  // F3
        curves_.Toggle();
        return true;
    }
    if (wantText_ && TextKey(key)) return true;
    if (curves_.KeyDown(key, modifiers)) return true;
    // Hidden, the overlay leaves every other key to the playback handler.
    if (!visible_) return false;
    switch (key) {
        // Counts eleven letters on from KEY_A, which needs the letter keys' codes to be
        // consecutive.
        case KEY_A + ('L' - 'A'):
            PressLoop();
            return true;
        case KEY_EQUALS:
        case KEY_PAD_PLUS:
            ChangeSpeed(kSpeedStep);
            return true;
        case KEY_MINUS:
        case KEY_PAD_MINUS:
            ChangeSpeed(-kSpeedStep);
            return true;
        case KEY_HOME:
            demo_->SetTime(0);
            return true;
        default:
            return false;
    }
}

void COverlay::Pointer(uint32_t type, const EventPointer& pointer) {
    // The picture is stretched over the window when their sizes differ (full screen in a
    // mode other than the picture's): the pointer is taken into the picture's pixels.
    float sx = 1, sy = 1;
    int w = 0, h = 0;
    // drawn_ has no width until the first Draw, and the scale then stays 1. With a picture 1280
    // wide in a window 1920 wide, sx is 2/3 and a pointer at 960 lands on 640.
    if (auto* window = static_cast<SDL_Window*>(demo_->GetWindow()); window && drawn_.width) {
        SDL_GetWindowSize(window, &w, &h);
        if (w > 0 && h > 0) {
            sx = float(drawn_.width) / float(w);
            sy = float(drawn_.height) / float(h);
        }
    }
    mouseX_ = float(pointer.x) * sx;
    mouseY_ = float(pointer.y) * sy;
    // The event's own button overrides the mask, so the state is right whether or not the mask
    // already includes this press or release.
    bool left = pointer.buttons & 1;
    if (type == EVENT_POINTER_DOWN && pointer.button == 1) left = true;
    if (type == EVENT_POINTER_UP && pointer.button == 1) left = false;
    mouseDown_ = left;
    // The mouse state is stored first, so ImGui sees it at the next Draw even when the curve panel
    // takes the event and the timeline does not.
    if (curves_.Pointer(type, pointer, mouseX_, mouseY_)) return;
    if (!visible_ || !left) {
        seeking_ = false;
        return;
    }
    // Only a press inside the timeline starts a seek; a drag that began elsewhere and crosses it
    // does not. Once begun, the drag may leave the box, since TimeAtX clamps to its ends.
    if (type == EVENT_POINTER_DOWN && timeline_.Contains(mouseX_, mouseY_)) {
        seeking_ = true;
        // A press on an effect's bar also picks it for the curve panel.
        if (int32_t id = EffectAt(mouseX_, mouseY_); id >= 0) curves_.SelectEffect(id);
    }
    // A press seeks, and dragging on from it scrubs.
    if (seeking_) demo_->SetTime(TimeAtX(mouseX_));
}

void COverlay::AfterFrame() {
    // A seek past the loop's end also lands back on its start, while a seek to before the start
    // plays on into the loop.
    if (loop_ == LOOP_ON && demo_->GetTime() >= loopEnd_) demo_->SetTime(loopStart_);
}

int32_t COverlay::EffectAt(float x, float y) {
    if (!timeline_.Contains(x, y)) return -1;
    auto rows = EffectsByLayer(demo_);
    auto row = rows.begin();
    // Steps down one row at a time until the row's lower edge is below y. With y0 = 100 and y =
    // 135 the edges 116 and 132 are passed and 148 is not, which gives the third row.
    for (float top = timeline_.y0 + kRowHeight; row != rows.end() && y >= top; top += kRowHeight)
        ++row;
    if (row == rows.end()) return -1;
    float t = TimeAtX(x);
    // The start belongs to an effect and the end does not, so where two effects meet only the
    // later one matches. Where they overlap, the first in the demo's order wins.
    for (IEffect* e : row->second)
        if (t >= e->GetStart() && t < e->GetStart() + e->GetLength()) return e->GetId();
    return -1;
}

float COverlay::TimelineLength() {
    float length = std::max(demo_->GetTimelineEnd(), demo_->Music().GetLength());
    // A demo without effects or music gets one second, so that DrawTimeline never divides by zero.
    return length > 0 ? length : 1.0f;
}

float COverlay::TimeAtX(float x) {
    if (!(timeline_.x1 > timeline_.x0)) return 0;
    // The inverse of the mapping in DrawTimeline. With a box from 200 to 1200, x = 450 gives 0.25,
    // which is 20 s of an 80 s timeline.
    float f = std::clamp((x - timeline_.x0) / (timeline_.x1 - timeline_.x0), 0.0f, 1.0f);
    return f * TimelineLength();
}

// Successive presses set one end, set the other and start looping, then clear the loop.
void COverlay::PressLoop() {
    float now = demo_->GetTime();
    switch (loop_) {
        case LOOP_NONE:
            loopStart_ = now;
            loop_ = LOOP_START_SET;
            break;
        case LOOP_START_SET:
            loopEnd_ = now;
            // The ends may be set in either order: a press at 20 s and then one at 12 s loops from
            // 12 to 20.
            if (loopEnd_ < loopStart_) std::swap(loopStart_, loopEnd_);
            // A loop without length would seek every frame.
            loop_ = loopEnd_ > loopStart_ ? LOOP_ON : LOOP_NONE;
            break;
        case LOOP_ON:
            loop_ = LOOP_NONE;
            break;
    }
}

void COverlay::ChangeSpeed(float step) {
    // Snaps to whole multiples of kSpeedStep, so repeated steps do not collect rounding errors and
    // a speed set elsewhere joins the same grid.
    float speed = std::round((demo_->GetSpeed() + step) / kSpeedStep) * kSpeedStep;
    demo_->SetSpeed(std::clamp(speed, kMinSpeed, kMaxSpeed));
}

void COverlay::Draw(Gr::Size size) {
    drawn_ = size;
    double now = clock_();
    // The first call has nothing to measure from and takes 0, which leaves frameTime_ alone.
    double step = lastDraw_ >= 0 ? now - lastDraw_ : 0;
    lastDraw_ = now;
    // A running average that moves a tenth of the way to each new value: at 16 ms, one frame of 26
    // ms raises it to 17 ms. The first measured step is taken whole.
    if (step > 0) frameTime_ = frameTime_ > 0 ? frameTime_ + (step - frameTime_) * 0.1 : step;
    // Both boxes are emptied each time and filled again only by the windows that are drawn, so a
    // hidden timeline leaves no stale area to press.
    timeline_ = Box();
    panelBox_ = Box();
    float opacity = 0;
    bool panel = !panel_.Visible(&opacity).empty();
    // Nothing to show: the frame stays exactly as the demo drew it.
    if ((!visible_ && !panel && !curves_.IsVisible()) || rendererFailed_ || size.width == 0 ||
        size.height == 0) {
        // Forgotten so that a window shown again gets its measuring pass. Clearing wantText_ as
        // well gives the keys back to the shortcuts.
        laidOut_[0] = laidOut_[1] = laidOut_[2] = false;
        wantText_ = false;
        return;
    }

    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(context_);
    if (!rendererReady_) {
        // Started on the first frame that has something to show. A failure sets rendererFailed_,
        // so the start is tried and logged only once.
        rendererReady_ = ImGui_ImplOpenGL3_Init("#version 330 core");
        if (!rendererReady_) {
            rendererFailed_ = true;
            LogMessage(LOG_ERROR, "The overlay cannot draw: its OpenGL renderer did not start");
            ImGui::SetCurrentContext(previous);
            return;
        }
    }
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(float(size.width), float(size.height));
    // The position that far off is ImGui's way of saying there is no mouse; a negative mouseX_
    // stands for that here.
    io.MousePos = mouseX_ >= 0 ? ImVec2(mouseX_, mouseY_) : ImVec2(-FLT_MAX, -FLT_MAX);
    io.MouseDown[0] = mouseDown_;
    for (uint32_t key : pressedKeys_) io.KeysDown[key] = true;
    // A window that fits its contents is measured on its first frame and shown from the
    // next: a window that appears is laid out once unseen, so it shows in this very frame.
    if (visible_ != laidOut_[0] || panel != laidOut_[1] || curves_.IsVisible() != laidOut_[2]) {
        // ImGui wants time to move forward between frames; the unseen pass takes next to none, so
        // its timers hardly advance.
        io.DeltaTime = 1e-4f;
        ImGui_ImplOpenGL3_NewFrame();
        ImGui::NewFrame();
        BuildWindows(size, panel);
        // Ends the frame without Render, so the measuring pass leaves nothing to draw.
        ImGui::EndFrame();
        laidOut_[0] = visible_;
        laidOut_[1] = panel;
        laidOut_[2] = curves_.IsVisible();
    }
    // A step of 0, as on the first call, is replaced by a sixtieth of a second because DeltaTime
    // must be positive.
    io.DeltaTime = step > 0 ? float(step) : 1.0f / 60;
    ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
    BuildWindows(size, panel);
    ImGui::Render();
    ImDrawData* data = ImGui::GetDrawData();
    // Only the finished draw data is mirrored. Layout and mouse tests keep ImGui's top-left
    // origin, so mouseY_ needs no change.
    FlipVertically(data, float(size.height));
    ImGui_ImplOpenGL3_RenderDrawData(data);
    // Held for one frame: the next one sees them released.
    for (uint32_t key : pressedKeys_) io.KeysDown[key] = false;
    pressedKeys_.clear();
    // Kept for KeyDown, which runs outside the frame and goes by what the last drawn one wanted.
    wantText_ = io.WantTextInput;
    ImGui::SetCurrentContext(previous);
}

void COverlay::BuildWindows(Gr::Size size, bool panel) {
    if (visible_) {
        // Of the four margins two lie outside the window, and the other two match ImGui's default
        // padding inside it.
        float width = float(size.width) - 4 * kMargin;
        ImGui::SetNextWindowPos(ImVec2(kMargin, kMargin));
        ImGui::SetNextWindowBgAlpha(0.8f);
        ImGui::Begin("Quelmoth", nullptr, kFixedWindow | ImGuiWindowFlags_NoTitleBar);
        DrawStatus();
        DrawTimeline(width);
        DrawParameters();
        DrawSpectrum(width);
        ImGui::End();
    }
    if (curves_.IsVisible()) {
        // The lower part of the picture, below the overlay's status and timeline.
        float top = float(size.height) * 0.42f;
        // In a picture 720 high the panel starts at 302.4 and is 720 - 302.4 - 8 = 409.6 high.
        curves_.Build(kMargin, top, float(size.width) - 2 * kMargin,
                      float(size.height) - top - kMargin);
    }
    if (panel) DrawPanel(size);
}

std::vector<std::string> COverlay::StatusLines() {
    std::vector<std::string> lines;
    char text[160];
    float t = demo_->GetTime();
    // Rounded to whole hundredths before it is split, so 59.996 s reads 01:00.00 and not 00:60.00.
    int hundredths = int(std::floor(double(t) * 100 + 0.5));
    std::snprintf(text, sizeof text, "%.3f s   %02d:%02d.%02d", double(t), hundredths / 6000,
                  hundredths / 100 % 60, hundredths % 100);
    lines.push_back(text);
    std::snprintf(text, sizeof text, "frame %.1f ms   %.1f fps", frameTime_ * 1000,
                  frameTime_ > 0 ? 1 / frameTime_ : 0.0);
    lines.push_back(text);
    std::snprintf(text, sizeof text, "speed %.2fx   %s", double(demo_->GetSpeed()),
                  demo_->IsPaused() ? "paused" : "playing");
    lines.push_back(text);
    if (loop_ == LOOP_START_SET) {
        std::snprintf(text, sizeof text, "loop from %.2f s (L again at its end)", double(loopStart_));
        lines.push_back(text);
    } else if (loop_ == LOOP_ON) {
        std::snprintf(text, sizeof text, "loop %.2f s to %.2f s (L clears)", double(loopStart_),
                      double(loopEnd_));
        lines.push_back(text);
    }
    return lines;
}

void COverlay::DrawStatus() {
    for (const std::string& line : StatusLines()) ImGui::TextUnformatted(line.c_str());
}

void COverlay::DrawTimeline(float width) {
    auto rows = EffectsByLayer(demo_);
    float length = TimelineLength();
    float time = demo_->GetTime();
    ImVec2 origin = ImGui::GetCursorScreenPos();
    // An empty timeline still gets one row, so there is something to press for seeking.
    float height = kRowHeight * float(std::max<size_t>(rows.size(), 1));
    // Drawing into the window's draw list takes no room in the layout; the dummy item reserves it,
    // so the window grows around the timeline and the next text goes below.
    ImGui::Dummy(ImVec2(width, height));
    ImDrawList* draw = ImGui::GetWindowDrawList();
    float x0 = origin.x + kLabelWidth, x1 = origin.x + width;
    // Times beyond the timeline are pinned to its edges.
    auto at = [&](float t) { return x0 + (x1 - x0) * std::clamp(t / length, 0.0f, 1.0f); };
    draw->AddRectFilled(ImVec2(x0, origin.y), ImVec2(x1, origin.y + height), IM_COL32(40, 40, 48, 255));
    float y = origin.y;
    char label[160];
    for (const auto& [layer, effects] : rows) {
        IEffect* now = DrawingNow(demo_, layer);
        if (now)
            std::snprintf(label, sizeof label, "%d: %s #%d", layer, Utf8(now->GetName()).c_str(),
                          now->GetId());
        else
            std::snprintf(label, sizeof label, "%d: -", layer);
        draw->AddText(ImVec2(origin.x, y + 1), IM_COL32(230, 230, 230, 255), label);
        for (IEffect* e : effects) {
            ImU32 colour = e == now ? IM_COL32(90, 170, 255, 255) : IM_COL32(70, 90, 120, 255);
            ImVec2 from(at(e->GetStart()), y + 2);
            // At least one pixel wide, so a very short effect on a long timeline can still be
            // seen.
            ImVec2 to(std::max(at(e->GetStart() + e->GetLength()), at(e->GetStart()) + 1),
                      y + kRowHeight - 2);
            draw->AddRectFilled(from, to, colour);
            if (curves_.IsVisible() && e->GetId() == curves_.GetSelectedEffect())
                draw->AddRect(from, to, IM_COL32(255, 255, 255, 255), 0, 0, 2);
        }
        y += kRowHeight;
    }
    if (loop_ != LOOP_NONE)
        draw->AddLine(ImVec2(at(loopStart_), origin.y), ImVec2(at(loopStart_), origin.y + height),
                      IM_COL32(255, 220, 0, 255), 2);
    if (loop_ == LOOP_ON)
        draw->AddLine(ImVec2(at(loopEnd_), origin.y), ImVec2(at(loopEnd_), origin.y + height),
                      IM_COL32(255, 220, 0, 255), 2);
    draw->AddLine(ImVec2(at(time), origin.y), ImVec2(at(time), origin.y + height),
                  IM_COL32(255, 60, 60, 255), 2);
    // Covers the bars without the labels on their left, in the same picture pixels that Pointer
    // converts to.
    timeline_ = {x0, origin.y, x1, origin.y + height};
}

std::vector<std::string> COverlay::CurveParameters() {
    std::vector<std::string> lines;
    // The curves are evaluated at the last update's time and not at the demo's current time, so
    // the numbers belong to that update.
    float time = demo_->GetLastUpdateTime();
    char text[320];
    for (uint32_t layer = 0; layer < demo_->GetLayerCount(); ++layer) {
        IEffect* e = demo_->GetLayerEffect(layer);
        if (!e) continue;
        for (uint32_t i = 0; i < e->GetParamCount(); ++i) {
            CParam* p = e->GetParam(i);
            // Only float parameters that are not static are listed, and only for the effects the
            // layers hold now.
            if (!p || p->GetKind() != PARAM_FLOAT || p->IsStatic()) continue;
            CValueFloat value;
            p->Evaluate(time, &value);
            std::snprintf(text, sizeof text, "%s #%d  %s = %.3f", Utf8(e->GetName()).c_str(), e->GetId(),
                          Utf8(p->GetName()).c_str(), double(value.value));
            lines.push_back(text);
        }
    }
    return lines;
}

void COverlay::DrawParameters() {
    std::vector<std::string> lines = CurveParameters();
    for (const std::string& line : lines) ImGui::TextUnformatted(line.c_str());
    if (lines.empty()) ImGui::TextDisabled("no curve-driven parameters now");
}

void COverlay::DrawSpectrum(float width) {
    float bands[kSpectrumBands];
    SpectrumFunction spectrum = demo_->GetSpectrumFunction();
    // Without a spectrum function the bands read 0. The plot's scale is fixed from 0 to 1 and not
    // fitted to the data, so the bars can be compared from frame to frame.
    for (uint32_t i = 0; i < kSpectrumBands; ++i) bands[i] = spectrum ? spectrum(i) : 0;
    ImGui::PlotHistogram("##spectrum", bands, int(kSpectrumBands), 0, "spectrum", 0.0f, 1.0f,
                         ImVec2(width, 48));
}

// The panel at the bottom of the picture: the last messages, newest last.
void COverlay::DrawPanel(Gr::Size size) {
    float opacity = 0;
    // Read again and not handed over by Draw: the clock has moved on and the panel may have faded
    // since, hence the test for empty.
    std::vector<CErrorPanel::Entry> entries = panel_.Visible(&opacity);
    if (entries.empty()) return;
    float width = float(size.width) - 2 * kMargin;
    // The pivot puts the window's lower left corner at this point, so it grows upwards as messages
    // come in.
    ImGui::SetNextWindowPos(ImVec2(kMargin, float(size.height) - kMargin), ImGuiCond_Always, ImVec2(0, 1));
    // Equal least and greatest widths fix the width; the height follows the text up to 40 percent
    // of the picture, 288 pixels of 720.
    ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0), ImVec2(width, float(size.height) * 0.4f));
    ImGui::SetNextWindowBgAlpha(0.85f * opacity);
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, opacity);
    ImGui::Begin("Errors", nullptr, kFixedWindow | ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoInputs);
    ImGui::PushTextWrapPos(0);
    for (const CErrorPanel::Entry& e : entries) {
        if (e.count > 1)
            ImGui::TextColored(ImVec4(1, 0.45f, 0.4f, 1), "%s  (%u times)", e.text.c_str(), e.count);
        else
            ImGui::TextColored(ImVec4(1, 0.45f, 0.4f, 1), "%s", e.text.c_str());
    }
    ImGui::PopTextWrapPos();
    // A long traceback must not push the newest message out of the panel.
    ImGui::SetScrollHereY(1.0f);
    // Asked for before End, while the panel is still ImGui's current window.
    ImVec2 pos = ImGui::GetWindowPos(), extent = ImGui::GetWindowSize();
    panelBox_ = {pos.x, pos.y, pos.x + extent.x, pos.y + extent.y};
    ImGui::End();
    ImGui::PopStyleVar();
}

// The caller owns the overlay and must delete it before the demo, which the destructor still uses.
IPlaybackOverlay* CreatePlayerOverlay(IDemo* demo) {
    // The player creates its demos with CreatePlayedDemo.
    return new COverlay(static_cast<CDemo*>(demo));
}
