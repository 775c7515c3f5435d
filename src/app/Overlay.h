// The player's authoring overlay over a demo playing in a window: F1 shows the time, the
// frame rate, the speed, the timeline of every layer with a seekable playhead and an A-B
// loop, the curve-driven parameters and the music's spectrum; F2 shows or hides the panel of
// the last errors; F3 the curve panel, which edits the curves of the effect last clicked on
// the timeline. All are drawn with Dear ImGui on the demo's device after each frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/CurvePanel.h"
#include "app/ErrorPanel.h"
#include "app/Player.h"
#include "gr/Device.h"

class CDemo;
struct ImGuiContext;
struct ImDrawData;

class COverlay final : public IPlaybackOverlay {
public:
    static constexpr float kSpeedStep = 0.25f;
    static constexpr float kMinSpeed = 0.25f;
    static constexpr float kMaxSpeed = 4.0f;

    enum LoopState { LOOP_NONE, LOOP_START_SET, LOOP_ON };
    // A rectangle in back-buffer pixels, y downward.
    struct Box {
        float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        bool Contains(float x, float y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
    };

    // Draws on the demo's device from now on and takes the errors the log and the scripts
    // report, until it is destroyed. The clock times frames and the error panel's fading.
    explicit COverlay(CDemo* demo, PanelClock clock = SteadySeconds);
    ~COverlay() override;
    COverlay(const COverlay&) = delete;
    COverlay& operator=(const COverlay&) = delete;

    bool KeyDown(uint32_t key, uint32_t modifiers) override;
    void Pointer(uint32_t type, const EventPointer& pointer) override;
    // Wraps the loop: past its end, playback goes back to its start.
    void AfterFrame() override;

    bool IsVisible() const { return visible_; }
    CErrorPanel& Panel() { return panel_; }
    CCurvePanel& Curves() { return curves_; }
    LoopState GetLoopState() const { return loop_; }
    float GetLoopStart() const { return loopStart_; }
    float GetLoopEnd() const { return loopEnd_; }
    // The timeline's bars as last drawn (empty before the overlay was first drawn) and the
    // demo time at a point across them.
    const Box& GetTimelineBox() const { return timeline_; }
    float TimeAtX(float x);
    // Where the error panel was last drawn (empty when it was not).
    const Box& GetPanelBox() const { return panelBox_; }

    // What the overlay writes: the time in seconds and as mm:ss.ff, the frame time and rate,
    // the speed and play state (and the loop); and "effect #id  parameter = value" for every
    // curve-driven parameter of the effects drawn in the last frame.
    std::vector<std::string> StatusLines();
    std::vector<std::string> CurveParameters();

    // The device's post-frame hook.
    void Draw(Gr::Size backBuffer);

private:
    float TimelineLength();
    void PressLoop();
    void ChangeSpeed(float step);
    void BuildWindows(Gr::Size size, bool panel);
    void DrawStatus();
    void DrawTimeline(float width);
    void DrawParameters();
    void DrawSpectrum(float width);
    void DrawPanel(Gr::Size size);
    // The effect under a press on the timeline's bars, or -1.
    int32_t EffectAt(float x, float y);
    // While a field of the overlay takes text, the keys that type and edit go to it.
    bool TextKey(uint32_t key);

    CDemo* demo_;
    PanelClock clock_;
    CErrorPanel panel_;
    CCurvePanel curves_;
    bool wantText_ = false;              // a field had the keyboard in the last frame
    std::vector<uint32_t> pressedKeys_;  // editing keys held down for ImGui's next frame
    ImGuiContext* context_ = nullptr;
    bool rendererReady_ = false;
    bool rendererFailed_ = false;
    bool visible_ = false;
    LoopState loop_ = LOOP_NONE;
    float loopStart_ = 0, loopEnd_ = 0;
    Box timeline_;
    Box panelBox_;
    bool seeking_ = false;  // the left button went down on the timeline and is held
    float mouseX_ = -1, mouseY_ = -1;
    bool mouseDown_ = false;
    Gr::Size drawn_{0, 0};  // the back buffer last drawn on
    // The overlay's, the error panel's and the curve panel's windows last frame.
    bool laidOut_[3] = {false, false, false};
    double lastDraw_ = -1;
    double frameTime_ = 0;
};

// The player's overlay factory: an overlay for a demo made by CreatePlayedDemo.
IPlaybackOverlay* CreatePlayerOverlay(IDemo* demo);
