/*
 * Builds the settings window from toolkit controls, waits for a button and hands the selections
 * back. Build copies the preset into members and gives the controls pointers to them, so the
 * controls write straight into the object and GetChoices only has to read it. The buttons share
 * one handler that sets the choice, which is what ends the loop in Run. Build has to succeed
 * before Run is called.
 */
#include "app/SettingsWindow.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/Text.h"
#include "ui/Controls.h"
#include "ui/Painter.h"
#include "ui/Panel.h"

namespace {

constexpr int32_t kWidth = 400;

// Offsets from the far edge are negative: Bottom(-30) lies 30 units above the bottom.
int32_t Bottom(int32_t offset) {
    return Anchor(ANCHOR_FAR, offset);
}

int32_t Middle(int32_t offset) {
    return Anchor(ANCHOR_MIDDLE, offset);
}

std::vector<std::u16string> Labels(const char16_t* const* labels, size_t n) {
    return std::vector<std::u16string>(labels, labels + n);
}

}  // namespace

// The panel is null when Build was not called or got no panel.
CSettingsWindow::~CSettingsWindow() {
    if (panel_) panel_->Release();
}

bool CSettingsWindow::Build(const SettingsWindowInput& input, const SettingsChoices& preset) {
    mode_ = int32_t(preset.mode);
    antiAliasing_ = int32_t(preset.antiAliasing);
    aspect_ = int32_t(preset.aspect);
    windowed_ = preset.windowed;
    verticalSync_ = preset.verticalSync;
    choice_ = 0;

    int32_t w = 0, h = 0;
    if (input.splash) {
        w = int32_t(input.splash->width);
        h = int32_t(input.splash->height);
        // The picture as the toolkit takes it: top-down 0xAARRGGBB rows without padding.
        splash_.resize(size_t(w) * size_t(h));
        // Copied row by row because the source rows may be padded: at width 3 and pitch 16, 12 of
        // every 16 bytes are taken, and the second row starts at index 3.
        for (int32_t y = 0; y < h; ++y)
            std::memcpy(&splash_[size_t(y) * size_t(w)],
                        GrImageLevel(input.splash, 0) + size_t(y) * input.splash->pitch[0],
                        size_t(w) * 4);
    }
    SelectScheme(0);
    // The 56 units below the picture hold the control row, from 6 to 20, and the buttons, from 26
    // to 54. Without a splash h is 0 and only this strip remains.
    panel_ = IPanel::CreatePanel(ToUtf8(input.caption).c_str(), kWidth, h + 56);
    if (!panel_ || !panel_->GetSdlWindow()) return false;

    if (input.splash) {
        panel_->AddControl(new IImage::CImage(splash_.data(), w, h), "image");
        panel_->PlaceControl("image", 0, 0, w, h);
    }
    std::vector<std::u16string> modes;
    for (size_t i = 0; i < input.modes->Count(); ++i) modes.push_back((*input.modes)[i].label);
    panel_->AddControl(new IDropList::CDropList(modes, &mode_), "mode");
    panel_->AddControl(new IDropList::CDropList(Labels(kAntiAliasLabels, 3), &antiAliasing_), "aa");
    panel_->AddControl(new IDropList::CDropList(Labels(kAspectLabels, 3), &aspect_), "aspect");
    panel_->AddControl(new ICheckBox::CCheckBox(&windowed_), "windowed");
    panel_->AddControl(new IWindow::CLabel(u"Windowed"), "lblWindowed");
    panel_->AddControl(new ICheckBox::CCheckBox(&verticalSync_), "vrt");
    panel_->AddControl(new IWindow::CLabel(u"Vertical sync"), "lblVrt");
    panel_->AddControl(new IButton::CButton(u"Demo"), "start");
    panel_->AddControl(new IButton::CButton(u"Die"), "exit");

    const int32_t row = h + 6;
    panel_->PlaceControl("mode", 4, row, 104, row + 14);
    panel_->PlaceControl("aa", 106, row, 146, row + 14);
    panel_->PlaceControl("aspect", 148, row, 198, row + 14);
    panel_->PlaceControl("windowed", 204, row, 224, row + 14);
    panel_->PlaceControl("lblWindowed", 224, row, 298, row + 12);
    panel_->PlaceControl("vrt", 300, row, 320, row + 14);
    panel_->PlaceControl("lblVrt", 320, row, 394, row + 12);
    // The offsets of -1 and 1 around the middle leave a gap of 2 units between the buttons.
    panel_->PlaceControl("start", 2, Bottom(-30), Middle(-1), Bottom(-2));
    panel_->PlaceControl("exit", Middle(1), Bottom(-30), Anchor(ANCHOR_FAR, -2), Bottom(-2));
    panel_->SetHandler("start", OnButton, this);
    panel_->SetHandler("exit", OnButton, this);
    return true;
}

void CSettingsWindow::OnButton(void* self, const char* name, int32_t) {
    auto* window = static_cast<CSettingsWindow*>(self);
    // The name is the one given to AddControl, not the caption, so it must stay "start" in both
    // places.
    window->choice_ = std::strcmp(name, "start") == 0 ? 1 : 2;
}

int CSettingsWindow::Run() {
    // When PumpMessages returns false with no button pressed, the choice is still 0, which means
    // closed.
    while (choice_ == 0 && PumpMessages()) {
    }
    return choice_;
}

SettingsChoices CSettingsWindow::GetChoices() const {
    SettingsChoices c;
    c.mode = uint32_t(mode_);
    c.antiAliasing = uint32_t(antiAliasing_);
    c.aspect = uint32_t(aspect_);
    c.windowed = windowed_;
    c.verticalSync = verticalSync_;
    return c;
}

int RunSettingsWindow(const SettingsWindowInput& input, SettingsChoices& choices) {
    CSettingsWindow window;
    if (!window.Build(input, choices)) {
        std::fprintf(stderr,
                     "quelmoth-player: the settings window cannot be shown; going on with the "
                     "command line's choices\n");
        return -1;
    }
    int choice = window.Run();
    // Selections are written back for every outcome, closing included; only the -1 return above
    // leaves the caller's choices untouched.
    choices = window.GetChoices();
    return choice;
}
