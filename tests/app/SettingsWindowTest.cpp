// The settings window on a real (virtual) display: clicks are sent by xdotool in screen
// coordinates, as a person would give them. Skipped without a display or without xdotool.
#include "app/SettingsWindow.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/DisplayModes.h"
#include "exec/Event.h"
#include "package/Package.h"
#include "platform/Input.h"
#include "runtime/Text.h"
#include "ui/Control.h"
#include "ui/Panel.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t kClientWidth = 400;

bool CanClick() {
    return HasDisplay() && std::system("command -v xdotool >/dev/null 2>&1") == 0;
}

// Clicks at screen points once the window with the caption is on screen, from a background
// shell, while the test pumps the window's messages.
void ClickLater(const std::string& caption, const std::vector<SDL_Point>& points) {
    std::string cmd = "(timeout 20 xdotool search --sync --onlyvisible --name '" + caption +
                      "' >/dev/null 2>&1; sleep 0.6";
    for (const SDL_Point& p : points)
        cmd += "; xdotool mousemove " + std::to_string(p.x) + " " + std::to_string(p.y) +
               " click 1; sleep 1";
    cmd += ") >/dev/null 2>&1 &";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
}

// The client area's top-left on the screen: a panel is centred on the primary display.
SDL_Point ClientOrigin(int32_t clientHeight) {
    SDL_Rect screen{0, 0, 0, 0};
    SDL_GetDisplayBounds(0, &screen);
    return {screen.x + (screen.w - kClientWidth) / 2, screen.y + (screen.h - clientHeight) / 2};
}

SDL_Point At(SDL_Point origin, int32_t x, int32_t y) {
    return {origin.x + x, origin.y + y};
}

// A 400 x 300 splash picture: a colour per row, so that a cut or an offset shows.
GrImagePtr Splash() {
    GrImagePtr image(GrImageAllocate(GR_XRGB8888, 400, 300, 1));
    for (uint32_t y = 0; y < 300; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(GrImageLevel(image.get(), 0) + y * image->pitch[0]);
        for (uint32_t x = 0; x < 400; ++x) row[x] = 0xFF000000u | (y << 16) | ((x & 255) << 8) | 0x40;
    }
    return image;
}

class SettingsWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (!CanClick()) GTEST_SKIP() << "no display or no xdotool";
        TArray<RawDisplayMode> raw(64);
        ListSdlDisplayModes(raw);
        preset_.mode = BuildDisplayModes(raw.Data(), raw.Count(), modes_);
        ASSERT_FALSE(modes_.Empty());
    }

    TArray<DisplayMode> modes_{16};
    SettingsChoices preset_;
};

TEST_F(SettingsWindow, PlacesThePictureAboveTheControlRowAndTheButtons) {
    GrImagePtr splash = Splash();
    std::u16string caption = u"Window layout";
    CSettingsWindow window;
    ASSERT_TRUE(window.Build({caption, splash.get(), &modes_}, preset_));
    IPanel::CPanel* panel = window.GetPanel();
    EXPECT_EQ(panel->GetWidth(), 400);
    EXPECT_EQ(panel->GetHeight(), 356);
    int w = 0, h = 0;
    SDL_GetWindowSize(panel->GetSdlWindow(), &w, &h);
    EXPECT_EQ(w, 400 + 16);  // the frame: 8 pixels left and right, 40 above and 8 below
    EXPECT_EQ(h, 356 + 48);
    struct Place {
        const char* name;
        int32_t left, top, right, bottom;
    } places[] = {
        {"image", 0, 0, 400, 300},          {"mode", 4, 306, 104, 320},
        {"aa", 106, 306, 146, 320},         {"aspect", 148, 306, 198, 320},
        {"windowed", 204, 306, 224, 320},   {"lblWindowed", 224, 306, 298, 318},
        {"vrt", 300, 306, 320, 320},        {"lblVrt", 320, 306, 394, 318},
        {"start", 2, 326, 199, 354},        {"exit", 201, 326, 398, 354},
    };
    for (const Place& p : places) {
        CControl* c = panel->FindControl(p.name);
        ASSERT_NE(c, nullptr) << p.name;
        EXPECT_EQ(c->GetX(), p.left) << p.name;
        EXPECT_EQ(c->GetY(), p.top) << p.name;
        EXPECT_EQ(c->GetX() + c->GetWidth(), p.right) << p.name;
        EXPECT_EQ(c->GetY() + c->GetHeight(), p.bottom) << p.name;
    }
    // Pixels that do not depend on the font, read back from what the window shows.
    panel->PaintWindow();
    SDL_Surface* shown = SDL_GetWindowSurface(panel->GetSdlWindow());
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(shown->format->BytesPerPixel, 4u);
    auto pixel = [&](int x, int y) {
        const auto* row = static_cast<const uint8_t*>(shown->pixels) + (y + 40) * shown->pitch;
        uint32_t v = reinterpret_cast<const uint32_t*>(row)[x + 8];
        uint8_t r, g, b;
        SDL_GetRGB(v, shown->format, &r, &g, &b);
        return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
    };
    for (auto [x, y] : {std::pair{0, 0}, {399, 0}, {123, 150}, {399, 299}})
        EXPECT_EQ(pixel(x, y), 0xFF000000u | (uint32_t(y) << 16) | ((uint32_t(x) & 255) << 8) | 0x40);
    EXPECT_EQ(pixel(200, 303), 0xFF000000u);  // scheme 0's panel colour between picture and row
    // The middle of a button face's third row: scheme 0's base colour 0x1E times 217/100.
    EXPECT_EQ(pixel(100, 328), 0xFF414141u);
}

TEST_F(SettingsWindow, ChoicesMadeByClickingReachTheSelections) {
    GrImagePtr splash = Splash();
    std::u16string caption = u"Window choices";
    CSettingsWindow window;
    ASSERT_TRUE(window.Build({caption, splash.get(), &modes_}, preset_));
    SDL_Point o = ClientOrigin(356);
    // The aspect list's popup opens below it with rows of 12 pixels from y 2: "16:9" is the
    // third row. Then the windowed box, then "Demo".
    ClickLater("Window choices", {At(o, 173, 313), At(o, 173, 320 + 2 + 24 + 6), At(o, 214, 313),
                                  At(o, 100, 340)});
    EXPECT_EQ(window.Run(), 1);
    SettingsChoices c = window.GetChoices();
    EXPECT_EQ(c.aspect, 2u);
    EXPECT_EQ(c.windowed, 1);
    EXPECT_EQ(c.verticalSync, 0);
    EXPECT_EQ(c.mode, preset_.mode);
}

TEST_F(SettingsWindow, DieAndTheCloseButtonLeave) {
    struct Case {
        const char* caption;
        int32_t x, y;  // in the client area; the close button lies in the frame above it
        int choice;
    } cases[] = {{"Leave by Die", 300, 40, 2}, {"Leave by closing", 388, -20, 0}};
    for (const Case& k : cases) {
        std::u16string caption = ToWide(k.caption);
        CSettingsWindow window;
        ASSERT_TRUE(window.Build({caption, nullptr, &modes_}, preset_));
        ClickLater(k.caption, {At(ClientOrigin(56), k.x, k.y)});
        EXPECT_EQ(window.Run(), k.choice) << k.caption;
    }
}

TEST_F(SettingsWindow, APictureLargerThanTheWindowIsCutNotRefused) {
    GrImagePtr splash(GrImageAllocate(GR_XRGB8888, 1200, 900, 1));
    std::memset(splash->data, 0x80, splash->dataSize);
    std::u16string caption = u"Large picture";
    CSettingsWindow window;
    ASSERT_TRUE(window.Build({caption, splash.get(), &modes_}, preset_));
    EXPECT_EQ(window.GetPanel()->GetWidth(), 400);
    EXPECT_EQ(window.GetPanel()->GetHeight(), 900 + 56);
    CControl* image = window.GetPanel()->FindControl("image");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetWidth(), 1200);  // placed in the picture's own size: the window cuts it
}

TEST_F(SettingsWindow, TheModeListPresetsTheDesktopsStandardMode) {
    bool has1024 = false;
    for (size_t i = 0; i < modes_.Count(); ++i)
        has1024 |= modes_[i].width == 1024 && modes_[i].height == 768 && modes_[i].bits == 32;
    if (!has1024) GTEST_SKIP() << "the display offers no 1024x768x32";
    EXPECT_EQ(std::u16string(modes_[preset_.mode].label), u"1024x768x32");
}

// The whole player: "Die" leaves without making a device.
int g_factoryCalls = 0;
IDemo* CountingFactory(const DemoSetup&) {
    ++g_factoryCalls;
    return nullptr;
}

DemoSetup g_setup;
IDemo* RecordingFactory(const DemoSetup& setup) {
    ++g_factoryCalls;
    g_setup = setup;
    return nullptr;  // the set-up "fails": the player ends
}

// Plays a package named `caption` through the player's main routine while the clicks happen.
void PlayWithClicks(const char* caption, IDemo* (*factory)(const DemoSetup&),
                    const std::vector<SDL_Point>& clientPoints) {
    fs::path dir = fs::temp_directory_path() / ("qm_settings_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path package = dir / "settings.dat";
    std::string script = std::string("<demo><config name=\"") + caption + "\"/></demo>";
    ASSERT_TRUE(CreatePackage(ToWide(package.string()).c_str()));
    ASSERT_TRUE(PackageWriteStream(u"script.xml", script.size(), script.data()));
    ASSERT_TRUE(ClosePackage());
    PlayerOptions options;
    options.demo = ToWide(package.string());
    SetPlayerOptions(options);
    SetDemoFactory(factory);
    SetSettingsWindow(RunSettingsWindow);
    std::vector<SDL_Point> points;
    for (SDL_Point p : clientPoints) points.push_back(At(ClientOrigin(56), p.x, p.y));
    ClickLater(caption, points);
    g_factoryCalls = 0;
    RunEventFramework(PlayerMainRoutine);
    SetSettingsWindow(nullptr);
    fs::remove_all(dir);
}

TEST_F(SettingsWindow, LeavingCreatesNoDevice) {
    PlayWithClicks("Leave the player", CountingFactory, {{300, 40}});
    EXPECT_EQ(g_factoryCalls, 0);
    EXPECT_EQ(PlayerExitCode(), 0);
}

TEST_F(SettingsWindow, TheDemoIsSetUpWithTheChoices) {
    // "16:9" is the aspect popup's third row; then "Windowed", then "Demo".
    PlayWithClicks("Play widescreen", RecordingFactory,
                   {{173, 13}, {173, 20 + 2 + 24 + 6}, {214, 13}, {100, 40}});
    ASSERT_EQ(g_factoryCalls, 1);
    EXPECT_FALSE(g_setup.fullScreen);
    EXPECT_FLOAT_EQ(g_setup.monitorAspect, 16.0f / 9.0f);
    EXPECT_EQ(g_setup.width, modes_[preset_.mode].width);
    EXPECT_EQ(g_setup.height, modes_[preset_.mode].height);
}

}  // namespace
