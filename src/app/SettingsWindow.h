// The settings window the player shows before a demo plays: the splash picture above one row
// of controls (display mode, anti-aliasing, monitor aspect, windowed, vertical sync) and the
// "Demo" and "Die" buttons, built with the window toolkit.
#pragma once

#include <cstdint>

#include "app/Player.h"

namespace IPanel {
class CPanel;
}

class CSettingsWindow {
public:
    CSettingsWindow() = default;
    ~CSettingsWindow();
    CSettingsWindow(const CSettingsWindow&) = delete;
    CSettingsWindow& operator=(const CSettingsWindow&) = delete;

    // Builds the window in colour scheme 0 with the choices preset; false when no window
    // could be made.
    bool Build(const SettingsWindowInput& input, const SettingsChoices& preset);
    // Pumps the toolkit until a button is pressed or the window is gone; returns the choice
    // (0 closed, 1 start, 2 leave).
    int Run();
    // The selections as the controls left them.
    SettingsChoices GetChoices() const;
    IPanel::CPanel* GetPanel() const { return panel_; }

private:
    static void OnButton(void* self, const char* name, int32_t value);

    IPanel::CPanel* panel_ = nullptr;
    std::vector<uint32_t> splash_;
    // The variables the controls are bound to.
    int32_t mode_ = 0, antiAliasing_ = 0, aspect_ = 0, windowed_ = 0, verticalSync_ = 0;
    int choice_ = 0;
};

// The player's settings window runner (see SettingsWindowRunner).
int RunSettingsWindow(const SettingsWindowInput& input, SettingsChoices& choices);
