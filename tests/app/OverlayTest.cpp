// The player's overlay and error panel, drawn on a headless device after each frame: what
// F1 and F2 change in the picture, seeking on the timeline, the A-B loop, the speed keys, the
// parameters shown, and that offline renders never get either.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../TestUtil.h"
#include "app/DemoPlayer.h"
#include "app/Overlay.h"
#include "app/Player.h"
#include "demo/Curve.h"
#include "demo/Demo.h"
#include "demo/Param.h"
#include "exec/Event.h"
#include "gl/GlDevice.h"
#include "image/GrImage.h"
#include "package/Package.h"
#include "runtime/Heap.h"
#include "runtime/Log.h"
#include "runtime/Text.h"

namespace fs = std::filesystem;

namespace {

// A clear on layer 0 whose red rises from 0 to `top` over `length` seconds, and what else
// the timeline holds.
std::string RampScript(const char* name, int length, int top, const char* more) {
    return std::string(R"(<script><config name=")") + name + R"(" aspectRatio="4:3"/><timeline>
    <effect id="3" type="colorClear" name="sky" start="0" length=")" + std::to_string(length) +
           R"(" layer="0">
      <param name="color_r" value="0" curve="0"/>
      <param name="color_g" value="40"/>
      <param name="color_b" value="60"/>
    </effect>)" + more + R"(</timeline><modifiers><curves>
    <curve id="0" name="red" type="Linear" min="0" max="255">
      <keys><key time="0" value="0"/><key time=")" + std::to_string(length) + R"(" value=")" +
           std::to_string(top) + R"("/></keys>
    </curve></curves></modifiers></script>)";
}

// Two layers: the ramp for 6 s, and a second clear on layer 1 from 2 to 3 s.
const std::string kScript = RampScript("Overlay", 6, 240, R"(
    <effect id="7" type="colorClear" name="flash" start="2" length="1" layer="1">
      <param name="color_r" value="255"/>
    </effect>)");

double g_now = 100;
double FakeClock() { return g_now; }

using Shot = GrImagePtr;

uint32_t PixelAt(const GrImage* image, uint32_t x, uint32_t y) {
    const uint8_t* p = GrImageLevel(image, 0) + size_t(y) * image->pitch[0] + x * 4;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Pixels of the box that differ between two pictures of the same size.
int DifferingPixels(const GrImage* a, const GrImage* b, const COverlay::Box& box) {
    int n = 0;
    for (uint32_t y = uint32_t(std::max(box.y0, 0.0f)); y < std::min(float(a->height), box.y1); ++y)
        for (uint32_t x = uint32_t(std::max(box.x0, 0.0f)); x < std::min(float(a->width), box.x1); ++x)
            n += PixelAt(a, x, y) != PixelAt(b, x, y);
    return n;
}

bool SamePicture(const GrImage* a, const GrImage* b) {
    return a->width == b->width && a->height == b->height &&
           DifferingPixels(a, b, {0, 0, float(a->width), float(a->height)}) == 0;
}

void Key(uint32_t code, uint32_t modifiers = 0) {
    uint32_t stop = 0, payload[3] = {code, 0, modifiers};
    Event::EventRecord e{0, EVENT_KEY_DOWN, 12, &stop, nullptr};
    PlaybackHandler(e, payload);
}

void Tick(uint32_t ms) {
    uint32_t stop = 0;
    Event::EventRecord e{0, EVENT_TICK, 4, &stop, nullptr};
    PlaybackHandler(e, &ms);
}

void Click(uint32_t type, int32_t x, int32_t y, uint32_t modifiers = 0, int32_t value = 1) {
    uint32_t stop = 0;
    EventPointer p{type == EVENT_POINTER_MOVE ? 0u : 1u, x, y, type == EVENT_POINTER_UP ? 0u : 1u,
                   modifiers, value};
    Event::EventRecord e{0, type, sizeof(p), &stop, nullptr};
    PlaybackHandler(e, &p);
}

// The window tests drive the player through an X server and read its window back.
bool HasWindowTools() {
    return std::getenv("DISPLAY") && std::system("command -v xdotool import >/dev/null 2>&1") == 0;
}

class Overlay : public ::testing::Test {
protected:
    void SetUp() override { Open(kScript); }
    // Plays the script (and its Python file, if any) from a folder of its own, as the player
    // sets a demo up.
    void Open(const std::string& script, const char* python = nullptr, bool packaged = false) {
        g_now = 100;
        dir_ = fs::temp_directory_path() / ("qm_overlay_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        std::ofstream(dir_ / "script.xml") << script;
        if (python) std::ofstream(dir_ / "fx.py") << python;
        std::u16string path = ToWide((dir_ / "script.xml").string());
        if (packaged) {
            path = ToWide((dir_ / "demo.dat").string());
            ASSERT_TRUE(CreatePackage(path.c_str()));
            ASSERT_TRUE(PackageWriteStream(u"script.xml", script.size(), script.data()));
            ASSERT_TRUE(ClosePackage());
        }
        DemoSetup setup;
        setup.headless = true;
        setup.fullScreen = false;
        setup.packagePath = path.c_str();
        setup.width = 320;
        setup.height = 240;
        demo = static_cast<CDemo*>(CreatePlayedDemo(setup));
        ASSERT_NE(demo, nullptr);
        device = dynamic_cast<Gl::CGlDevice*>(demo->GetDevice());
        ASSERT_NE(device, nullptr);
        device->SetStatsOverlay(false);
        // The session owns the overlay and plays the demo as the player does.
        demo->SetPaused(true);
        overlay = new COverlay(demo, FakeClock);
        ResetPlayerState(demo, -1, overlay);
        demo->WarmUp();
        // Playback never ends here: an end would ask a framework that does not run to exit.
        SetPlaybackEndTest([](IDemo*) { return false; });
    }
    // Open, laid out as the player's 640 x 480 window is.
    void OpenAsWindow(const std::string& script) {
        Open(script);
        device->SetDisplayValue(Gr::MODE_WINDOWED, Gr::DISPLAY_WIDTH, 640);
        device->SetDisplayValue(Gr::MODE_WINDOWED, Gr::DISPLAY_HEIGHT, 480);
        ASSERT_TRUE(device->ApplyDisplaySettings());
    }
    void TearDown() override {
        SetPlaybackEndTest(nullptr);
        ResetPlayerState(nullptr);  // the overlay goes before the demo
        if (demo) demo->Release();
        fs::remove_all(dir_);
    }
    // A frame at a fixed time, read back.
    Shot Frame(float time) {
        g_now += 1.0 / 30;
        demo->RunOfflineFrame(time, 1.0f / 30);
        return Shot(device->Screenshot(nullptr));
    }

    fs::path dir_;
    CDemo* demo = nullptr;
    Gl::CGlDevice* device = nullptr;
    COverlay* overlay = nullptr;
};

TEST_F(Overlay, F1ChangesThePictureAndHidingGivesBackTheDemosPixels) {
    Shot never = Frame(1.5f);
    ASSERT_TRUE(never);
    Key(KEY_F1);
    EXPECT_TRUE(overlay->IsVisible());
    Shot shown = Frame(1.5f);
    ASSERT_TRUE(shown);
    EXPECT_FALSE(SamePicture(never.get(), shown.get()));
    EXPECT_GT(DifferingPixels(never.get(), shown.get(), overlay->GetTimelineBox()), 0);
    Key(KEY_F1);
    Shot hidden = Frame(1.5f);
    EXPECT_TRUE(SamePicture(never.get(), hidden.get()));
    // The demo itself still draws underneath (the clear's colour at 1.5 s: red 60).
    EXPECT_EQ(PixelAt(hidden.get(), 300, 120) & 0xFFFFFF, 0x3C283Cu) << std::hex << PixelAt(hidden.get(), 300, 120);
}

TEST_F(Overlay, AClickOnTheTimelineSeeksAndDraggingScrubs) {
    Click(EVENT_POINTER_DOWN, 200, 10);  // hidden: nothing to click
    Click(EVENT_POINTER_UP, 200, 10);
    EXPECT_FLOAT_EQ(demo->GetTime(), 0.0f);
    Key(KEY_F1);
    Frame(0);
    const COverlay::Box box = overlay->GetTimelineBox();
    ASSERT_GT(box.x1, box.x0);
    const float length = 6.0f;  // the last effect's end, without music
    struct Case {
        float fraction;
    } cases[] = {{0.25f}, {0.75f}, {0.5f}};
    for (const Case& c : cases) {
        auto x = int32_t(std::lround(box.x0 + (box.x1 - box.x0) * c.fraction));
        Click(EVENT_POINTER_DOWN, x, int32_t(box.y0 + 2));
        Click(EVENT_POINTER_UP, x, int32_t(box.y0 + 2));
        // Within a frame of the clicked time (and a pixel's worth of it).
        float want = (float(x) - box.x0) / (box.x1 - box.x0) * length;
        EXPECT_NEAR(demo->GetTime(), want, 1.0f / 30) << c.fraction;
        Frame(demo->GetTime());
    }
    // Dragging on from a press scrubs; a press outside the bars does not seek.
    Click(EVENT_POINTER_DOWN, int32_t(box.x0 + 1), int32_t(box.y0 + 2));
    Click(EVENT_POINTER_MOVE, int32_t(box.x1 - 1), int32_t(box.y0 + 2));
    const float pixel = length / (box.x1 - box.x0);
    EXPECT_NEAR(demo->GetTime(), length, pixel + 1.0f / 30);
    Click(EVENT_POINTER_UP, int32_t(box.x1 - 1), int32_t(box.y0 + 2));
    float before = demo->GetTime();
    Click(EVENT_POINTER_DOWN, int32_t(box.x0 + 5), int32_t(box.y1 + 40));
    EXPECT_FLOAT_EQ(demo->GetTime(), before);
}

TEST_F(Overlay, TheLoopWrapsFromBBackToAUntilAThirdPressClearsIt) {
    Key(KEY_F1);
    demo->SetTime(1.0f);
    Key(KEY_A + ('L' - 'A'));
    EXPECT_EQ(overlay->GetLoopState(), COverlay::LOOP_START_SET);
    demo->SetTime(1.5f);
    Key(KEY_A + ('L' - 'A'));
    ASSERT_EQ(overlay->GetLoopState(), COverlay::LOOP_ON);
    EXPECT_FLOAT_EQ(overlay->GetLoopStart(), 1.0f);
    EXPECT_FLOAT_EQ(overlay->GetLoopEnd(), 1.5f);
    demo->SetTime(1.0f);
    demo->SetPaused(false);
    std::vector<float> times;
    for (int i = 0; i < 30; ++i) {
        Tick(50);
        times.push_back(demo->GetTime());
    }
    int wraps = 0;
    for (size_t i = 1; i < times.size(); ++i) {
        EXPECT_LT(times[i], 1.5f + 0.2f) << i;
        if (times[i] < times[i - 1]) {
            ++wraps;
            EXPECT_NEAR(times[i], 1.0f, 1e-3f);
        }
    }
    EXPECT_GE(wraps, 1);
    Key(KEY_A + ('L' - 'A'));
    EXPECT_EQ(overlay->GetLoopState(), COverlay::LOOP_NONE);
    for (int i = 0; i < 20; ++i) Tick(50);
    EXPECT_GT(demo->GetTime(), 1.6f);
}

TEST_F(Overlay, SpeedKeysHomeAndThePlaybackKeysWhileShownAndOnlyThePlaybackKeysWhileHidden) {
    struct Case {
        bool shown;
        uint32_t key;
        float speed;  // after the key
        float time;   // after the key, from 3 s
    } cases[] = {
        {false, KEY_EQUALS, 1.0f, 3.0f},   {false, KEY_HOME, 1.0f, 3.0f},
        {false, KEY_RIGHT, 1.0f, 4.0f},    {true, KEY_EQUALS, 1.25f, 3.0f},
        {true, KEY_PAD_PLUS, 1.5f, 3.0f},  {true, KEY_MINUS, 1.25f, 3.0f},
        {true, KEY_PAD_MINUS, 1.0f, 3.0f}, {true, KEY_HOME, 1.0f, 0.0f},
        {true, KEY_RIGHT, 1.0f, 4.0f},     {true, KEY_LEFT, 1.0f, 2.0f},
    };
    for (const Case& c : cases) {
        if (overlay->IsVisible() != c.shown) Key(KEY_F1);
        demo->SetTime(3.0f);
        Key(c.key);
        EXPECT_FLOAT_EQ(demo->GetSpeed(), c.speed) << c.key << " shown " << c.shown;
        EXPECT_NEAR(demo->GetTime(), c.time, 1e-4f) << c.key << " shown " << c.shown;
    }
    // Space pauses and plays as before, shown or not.
    bool paused = demo->IsPaused();
    Key(KEY_SPACE);
    EXPECT_NE(demo->IsPaused(), paused);
    // The speed stays within its range.
    for (int i = 0; i < 30; ++i) Key(KEY_EQUALS);
    EXPECT_FLOAT_EQ(demo->GetSpeed(), COverlay::kMaxSpeed);
    for (int i = 0; i < 30; ++i) Key(KEY_MINUS);
    EXPECT_FLOAT_EQ(demo->GetSpeed(), COverlay::kMinSpeed);
}

TEST_F(Overlay, TheErrorPanelShowsALoggedErrorUntilItFadesAndF2HidesIt) {
    Shot clean = Frame(1.0f);
    ASSERT_TRUE(clean);
    LogMessage(LOG_ERROR, "sky.fx(12): the constant 'tint' has no value");
    LogMessage(LOG_INFO, "an info line is no error");
    Shot shown = Frame(1.0f);
    ASSERT_TRUE(shown);
    COverlay::Box box = overlay->GetPanelBox();
    EXPECT_GT(box.y0, 120.0f);  // at the bottom of the picture
    EXPECT_GT(DifferingPixels(clean.get(), shown.get(), box), 0);
    float opacity = 0;
    std::vector<CErrorPanel::Entry> entries = overlay->Panel().Visible(&opacity);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].text, "error: sky.fx(12): the constant 'tint' has no value");
    EXPECT_EQ(opacity, 1.0f);
    // A repeat (numbers aside) is collapsed and does not keep the panel up.
    g_now += 5;
    LogMessage(LOG_ERROR, "sky.fx(13): the constant 'tint' has no value");
    entries = overlay->Panel().Visible(&opacity);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].count, 2u);
    g_now += 5;  // ten seconds after the first
    EXPECT_TRUE(SamePicture(clean.get(), Frame(1.0f).get()));
    // F2 hides a new message; pressed again, it shows.
    LogMessage(LOG_ERROR, "flash.py, line 3: NameError");
    Key(KEY_F1 + 1);
    EXPECT_TRUE(SamePicture(clean.get(), Frame(1.0f).get()));
    Key(KEY_F1 + 1);
    EXPECT_FALSE(SamePicture(clean.get(), Frame(1.0f).get()));
}

TEST_F(Overlay, StatusShowsTheTimeTheFrameRateTheSpeedAndThePlayState) {
    struct Case {
        float time, speed;
        bool paused;
        const char* first;
        const char* third;
    } cases[] = {
        {0.0f, 1.0f, true, "0.000 s   00:00.00", "speed 1.00x   paused"},
        {2.5f, 1.5f, false, "2.500 s   00:02.50", "speed 1.50x   playing"},
        {61.257f, 0.25f, true, "61.257 s   01:01.26", "speed 0.25x   paused"},
    };
    for (const Case& c : cases) {
        demo->SetTime(c.time);
        demo->SetSpeed(c.speed);
        demo->SetPaused(c.paused);
        std::vector<std::string> lines = overlay->StatusLines();
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[0], c.first);
        EXPECT_EQ(lines[2], c.third);
    }
    // Frames drawn 1/30 s apart on the overlay's clock.
    Key(KEY_F1);
    for (int i = 0; i < 3; ++i) Frame(1.0f);
    EXPECT_EQ(overlay->StatusLines()[1], "frame 33.3 ms   30.0 fps");
}

// The curve-driven parameter of the effect drawing now is listed with its value; static ones
// and effects not drawing are not.
TEST_F(Overlay, ListsTheCurveDrivenParametersOfTheEffectsDrawing) {
    Key(KEY_F1);
    Shot at1 = Frame(1.0f);
    EXPECT_EQ(overlay->CurveParameters(), std::vector<std::string>{"sky #3  color_r = 40.000"});
    Shot at25 = Frame(2.5f);  // the flash draws too, with no curve
    EXPECT_EQ(overlay->CurveParameters(), std::vector<std::string>{"sky #3  color_r = 100.000"});
    Frame(7.0f);
    EXPECT_TRUE(overlay->CurveParameters().empty());
    // The playhead moved on the timeline.
    ASSERT_TRUE(at1 && at25);
    EXPECT_GT(DifferingPixels(at1.get(), at25.get(), overlay->GetTimelineBox()), 0);
}

// The panel keeps the last six messages, collapses repeats that differ only in their numbers,
// and fades over the last of the ten seconds after the last new message.
TEST(ErrorPanel, KeepsTheLastMessagesCollapsesRepeatsAndFades) {
    g_now = 0;
    CErrorPanel panel(FakeClock);
    float opacity = -1;
    EXPECT_TRUE(panel.Visible(&opacity).empty());
    for (int i = 0; i < 8; ++i) panel.Add("error: message " + std::string(1, char('a' + i)) + "\n");
    panel.Add("error: a.fx(3): frame 17 failed");
    g_now = 4;
    panel.Add("error: a.fx(3): frame 18 failed");  // a repeat: the clock does not restart
    std::vector<CErrorPanel::Entry> entries = panel.Visible(&opacity);
    ASSERT_EQ(entries.size(), CErrorPanel::kMaxEntries);
    EXPECT_EQ(entries.front().text, "error: message d");
    EXPECT_EQ(entries.back().text, "error: a.fx(3): frame 18 failed");
    EXPECT_EQ(entries.back().count, 2u);
    struct Case {
        double at;
        float opacity;
        size_t entries;
    } cases[] = {{8.9, 1.0f, 6}, {9.5, 0.5f, 6}, {9.99, 0.01f, 6}, {10.0, 0.0f, 0}, {30.0, 0.0f, 0}};
    for (const Case& c : cases) {
        g_now = c.at;
        EXPECT_EQ(panel.Visible(&opacity).size(), c.entries) << c.at;
        EXPECT_NEAR(opacity, c.opacity, 1e-3f) << c.at;
    }
    // A new message brings the panel back with the ones before it.
    panel.Add("error: b.py, line 2: SyntaxError");
    EXPECT_EQ(panel.Visible(&opacity).size(), CErrorPanel::kMaxEntries);
    EXPECT_EQ(opacity, 1.0f);
}

// A Python error shows with its traceback, as standard error has it.
class OverlayPython : public Overlay {
protected:
    void SetUp() override {
        Open(R"(<script><config name="Dark"/><resources>
            <resource id="0" name="fx" type="script" file="fx.py"/></resources><timeline>
            <effect id="0" type="dark" name="dark" start="0" length="10" layer="0"/></timeline></script>)",
             "import demo\n"
             "class Dark:\n"
             "    def create(self):\n"
             "        pass\n"
             "    def render(self, time, elapsed):\n"
             "        raise ValueError('no light')\n"
             "demo.registerEffect(Dark, 'dark')\n");
    }
};

TEST_F(OverlayPython, ARenderErrorShowsInThePanelWithItsFileAndLine) {
    Frame(1.0f);
    Frame(1.0f);
    float opacity = 0;
    std::vector<CErrorPanel::Entry> entries = overlay->Panel().Visible(&opacity);
    ASSERT_FALSE(entries.empty());
    const std::string& text = entries.back().text;
    EXPECT_NE(text.find("Traceback (most recent call last):"), std::string::npos) << text;
    EXPECT_NE(text.find("fx.py\", line 6, in render"), std::string::npos) << text;
    EXPECT_NE(text.find("ValueError: no light"), std::string::npos) << text;
    EXPECT_GT(overlay->GetPanelBox().y1, overlay->GetPanelBox().y0);
}

// Offline renders and headless play never make an overlay, so neither shows there.
int g_overlaysMade = 0;
IPlaybackOverlay* CountingOverlay(IDemo*) {
    ++g_overlaysMade;
    return nullptr;
}
int NoRender(IDemo*, const PlayerOptions&) { return 0; }

TEST(OverlayPlayer, OfflineRendersAndHeadlessPlayMakeNoOverlay) {
    fs::path dir = fs::temp_directory_path() / ("qm_overlay_off_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "script.xml") << kScript;
    for (bool offline : {true, false}) {
        PlayerOptions options;
        options.demo = ToWide((dir / "script.xml").string());
        options.headless = true;
        options.width = 64;
        options.height = 48;
        options.wait = false;
        if (offline) options.renderDir = ToWide((dir / "frames").string());
        SetPlayerOptions(options);
        SetDemoFactory([](const DemoSetup& setup) -> IDemo* {
            CDemo* demo = QM_NEW(CDemo, MusicOutputChoice::kVirtual);
            if (!demo->SetUpDevice(setup, Gl::CreateDevice)) {
                demo->Release();
                return nullptr;
            }
            return demo;
        });
        SetOfflineRenderer(NoRender);
        SetPlaybackEndTest([](IDemo*) { return true; });
        SetOverlayFactory(CountingOverlay);
        g_overlaysMade = 0;
        RunEventFramework(PlayerMainRoutine);
        EXPECT_EQ(g_overlaysMade, 0) << (offline ? "offline" : "headless");
        EXPECT_EQ(PlayerExitCode(), 0);
    }
    SetOverlayFactory(nullptr);
    SetPlaybackEndTest(nullptr);
    SetOfflineRenderer(nullptr);
    SetDemoFactory(nullptr);
    fs::remove_all(dir);
}

// The curve panel (F3) over the ramp: the sky's red curve, keys (0, 0) and (6, 240).
class CurvePanel : public Overlay {
protected:
    void SetUp() override {
        Overlay::SetUp();
        Key(KEY_F1 + 2);
        Frame(3.0f);
        ASSERT_TRUE(overlay->Curves().IsVisible());
        ASSERT_EQ(overlay->Curves().CurveNames(), std::vector<std::string>{"color_r"});
        ASSERT_GT(overlay->Curves().GetGraphBox().x1, overlay->Curves().GetGraphBox().x0);
    }
    CCurveEditor& Editor() { return overlay->Curves().Editor(); }
    // Where the panel drew a point of the curve.
    int32_t X(float time) { return int32_t(std::lround(overlay->Curves().View().XOf(time))); }
    int32_t Y(float value) { return int32_t(std::lround(overlay->Curves().View().YOf(value))); }
    // The demo's red left of the panel, at 3 s.
    uint32_t RedAtThree() {
        Shot shot = Frame(3.0f);
        return shot ? PixelAt(shot.get(), 2, 50) >> 16 & 0xFF : 0;
    }
};

TEST_F(CurvePanel, DraggingAKeyChangesTheNextFrameAndUndoRedoFollow) {
    EXPECT_EQ(RedAtThree(), 120u);
    const float time = demo->GetTime();
    const float valuePixel = overlay->Curves().View().ValuePerPixel();
    Click(EVENT_POINTER_DOWN, X(6), Y(240));
    Click(EVENT_POINTER_MOVE, X(6), Y(180));
    Click(EVENT_POINTER_MOVE, X(6), Y(120));
    Click(EVENT_POINTER_UP, X(6), Y(120));
    ASSERT_EQ(Editor().GetKeyCount(), 2u);
    EXPECT_NEAR(Editor().GetKey(1).value, 120, valuePixel);
    EXPECT_FLOAT_EQ(Editor().GetKey(1).time, 6);
    // Half of the new value at half the time, in the very next frame; the clock stood still.
    EXPECT_NEAR(int(RedAtThree()), 60, 2);
    EXPECT_FLOAT_EQ(demo->GetTime(), time);
    Key(KEY_A + ('Z' - 'A'), MOD_CONTROL);
    EXPECT_EQ(RedAtThree(), 120u);
    Key(KEY_A + ('Y' - 'A'), MOD_CONTROL);
    EXPECT_NEAR(int(RedAtThree()), 60, 2);
}

TEST_F(CurvePanel, ShiftHoldsTheDragToOneAxis) {
    Click(EVENT_POINTER_DOWN, X(6), Y(240), MOD_SHIFT);
    Click(EVENT_POINTER_MOVE, X(5), Y(120), MOD_SHIFT);  // mostly down: the value alone
    Click(EVENT_POINTER_UP, X(5), Y(120), MOD_SHIFT);
    EXPECT_FLOAT_EQ(Editor().GetKey(1).time, 6);
    EXPECT_LT(Editor().GetKey(1).value, 200);
}

TEST_F(CurvePanel, DoubleClickAddsDeleteRemovesABoxSelectsAndTheWheelZooms) {
    Click(EVENT_POINTER_DOUBLE, X(2), Y(200));
    Click(EVENT_POINTER_UP, X(2), Y(200));
    ASSERT_EQ(Editor().GetKeyCount(), 3u);
    EXPECT_NEAR(Editor().GetKey(1).time, 2, overlay->Curves().View().TimePerPixel());
    EXPECT_EQ(Editor().Selection(), std::vector<uint32_t>{1});
    Frame(3.0f);
    Key(KEY_DELETE);
    EXPECT_EQ(Editor().GetKeyCount(), 2u);
    // A box from above the left key to below the right one takes both.
    Click(EVENT_POINTER_DOWN, X(-0.5f), Y(250));
    Click(EVENT_POINTER_MOVE, X(6.5f), Y(-5));
    Click(EVENT_POINTER_UP, X(6.5f), Y(-5));
    EXPECT_EQ(Editor().Selection(), (std::vector<uint32_t>{0, 1}));
    const float span = overlay->Curves().View().t1 - overlay->Curves().View().t0;
    Click(EVENT_POINTER_WHEEL, X(3), Y(100), 0, 120);
    Frame(3.0f);
    EXPECT_LT(overlay->Curves().View().t1 - overlay->Curves().View().t0, span);
}

TEST_F(CurvePanel, APressOnTheTimelinePicksTheEffectWhoseCurvesAreListed) {
    Key(KEY_F1);
    Frame(2.5f);
    const COverlay::Box box = overlay->GetTimelineBox();
    ASSERT_GT(box.x1, box.x0);
    auto x = int32_t(std::lround(box.x0 + (box.x1 - box.x0) * 2.5f / 6));
    // Layer 1's row: the flash, which has no curve.
    Click(EVENT_POINTER_DOWN, x, int32_t(box.y0 + 24));
    Click(EVENT_POINTER_UP, x, int32_t(box.y0 + 24));
    Frame(2.5f);
    EXPECT_EQ(overlay->Curves().GetSelectedEffect(), 7);
    EXPECT_TRUE(overlay->Curves().CurveNames().empty());
    Click(EVENT_POINTER_DOWN, x, int32_t(box.y0 + 8));
    Click(EVENT_POINTER_UP, x, int32_t(box.y0 + 8));
    Frame(2.5f);
    EXPECT_EQ(overlay->Curves().GetSelectedEffect(), 3);
    EXPECT_EQ(overlay->Curves().CurveNames(), std::vector<std::string>{"color_r"});
}

TEST_F(CurvePanel, TheTimeFieldTakesTypedDigits) {
    Click(EVENT_POINTER_DOWN, X(6), Y(240));
    Click(EVENT_POINTER_UP, X(6), Y(240));
    Frame(3.0f);
    const CCurvePanel::Box field = overlay->Curves().GetTimeFieldBox();
    ASSERT_GT(field.x1, field.x0);
    auto x = int32_t(field.x0 + 10), y = int32_t((field.y0 + field.y1) / 2);
    Click(EVENT_POINTER_DOWN, x, y);
    Frame(3.0f);
    Click(EVENT_POINTER_UP, x, y);
    Frame(3.0f);
    // "6.000" goes, "4.5" comes; the keys reach the field, not the player.
    for (int i = 0; i < 8; ++i) {
        Key(KEY_BACKSPACE);
        Frame(3.0f);
    }
    for (uint32_t key : {KEY_0 + 4, uint32_t(KEY_PERIOD), KEY_0 + 5, uint32_t(KEY_ENTER)}) {
        Key(key);
        Frame(3.0f);
    }
    EXPECT_FLOAT_EQ(Editor().GetKey(1).time, 4.5f);
    EXPECT_FLOAT_EQ(Editor().GetKey(1).value, 240);
}

TEST_F(CurvePanel, AFailedSaveSaysWhyInThePanelAndKeepsTheEdits) {
    // A folder where the backup would go: the previous version cannot be kept.
    fs::create_directories(dir_ / "script.xml.bak" / "in");
    const std::string before = ReadText(dir_ / "script.xml");
    Editor().AddKey(3, 30);
    Key(KEY_A + ('S' - 'A'), MOD_CONTROL);
    const std::string why =
        "cannot replace " + (dir_ / "script.xml.bak").string() + ": Is a directory";
    EXPECT_EQ(overlay->Curves().GetSaveMessage(), "Not saved: " + why + "; the edits are kept");
    EXPECT_TRUE(overlay->Curves().IsModified());
    EXPECT_EQ(Editor().GetKeyCount(), 3u);
    EXPECT_EQ(ReadText(dir_ / "script.xml"), before);
    float opacity = 0;
    std::vector<CErrorPanel::Entry> errors = overlay->Panel().Visible(&opacity);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back().text, "error: Curves not saved: " + why + "; the edits are kept");
}

TEST_F(CurvePanel, AReloadedDocumentGivesThePanelItsNewCurve) {
    Editor().AddKey(3, 30);
    const CCurve* old = Editor().GetCurve();
    const fs::path script = dir_ / "script.xml";
    std::string text = ReadText(script);
    text.replace(text.find("value=\"240\""), 11, "value=\"200\"");
    WriteText(script, text);
    // A save by hand reloads the document, edits and all: the panel shows what was saved.
    demo->ReloadFiles({{ToWide(script.string()), false}});
    Frame(3.0f);
    EXPECT_NE(Editor().GetCurve(), old);
    ASSERT_EQ(Editor().GetKeyCount(), 2u);
    EXPECT_FLOAT_EQ(Editor().GetKey(1).value, 200);
    EXPECT_FALSE(overlay->Curves().IsModified());
}

// The ramp played from a package: its curves are shown, not edited.
class CurvePanelPackage : public CurvePanel {
protected:
    void SetUp() override {
        Open(kScript, nullptr, true);
        Key(KEY_F1 + 2);
        Frame(3.0f);
    }
};

TEST_F(CurvePanelPackage, ShowsTheCurvesReadOnly) {
    ASSERT_EQ(overlay->Curves().CurveNames(), std::vector<std::string>{"color_r"});
    EXPECT_TRUE(Editor().IsReadOnly());
    Click(EVENT_POINTER_DOWN, X(6), Y(240));
    Click(EVENT_POINTER_MOVE, X(6), Y(120));
    Click(EVENT_POINTER_UP, X(6), Y(120));
    Click(EVENT_POINTER_DOUBLE, X(2), Y(200));
    Click(EVENT_POINTER_UP, X(2), Y(200));
    Key(KEY_DELETE);
    EXPECT_EQ(Editor().GetKeyCount(), 2u);
    EXPECT_FLOAT_EQ(Editor().GetKey(1).value, 240);
    EXPECT_EQ(RedAtThree(), 120u);
    Key(KEY_A + ('S' - 'A'), MOD_CONTROL);
    EXPECT_EQ(overlay->Curves().GetSaveMessage(),
              "Not saved: the demo plays from a package; its curves are read-only");
}

// Two curves on one effect: red and green.
class CurvePanelTwo : public Overlay {
protected:
    void SetUp() override {
        Open(R"(<script><config name="Two" aspectRatio="4:3"/><timeline>
    <effect id="0" type="colorClear" name="sky" start="0" length="6" layer="0">
      <param name="color_r" value="0" curve="0"/>
      <param name="color_g" value="0" curve="1"/>
    </effect></timeline><modifiers><curves>
    <curve name="red" type="Linear" min="0" max="255"><keys><key time="0" value="0"/></keys></curve>
    <curve name="green" type="Linear" min="0" max="255"><keys><key time="0" value="9"/></keys></curve>
    </curves></modifiers></script>)");
        Key(KEY_F1 + 2);
        Frame(1.0f);
    }
};

TEST_F(CurvePanelTwo, EachCurveKeepsItsEditsAndUndoWhenAnotherIsPicked) {
    CCurvePanel& panel = overlay->Curves();
    ASSERT_EQ(panel.CurveNames(), (std::vector<std::string>{"color_r", "color_g"}));
    panel.Editor().AddKey(1, 100);
    EXPECT_TRUE(panel.IsModified());
    panel.PickCurve(1);
    Frame(1.0f);
    EXPECT_FLOAT_EQ(panel.Editor().GetKey(0).value, 9);
    EXPECT_FALSE(panel.Editor().CanUndo());
    panel.Editor().AddKey(2, 50);
    Key(KEY_A + ('Z' - 'A'), MOD_CONTROL);
    EXPECT_EQ(panel.Editor().GetKeyCount(), 1u);
    panel.PickCurve(0);
    Frame(1.0f);
    // Red's own edit is still there and still undoes.
    EXPECT_EQ(panel.Editor().GetKeyCount(), 2u);
    EXPECT_TRUE(panel.IsModified());
    Key(KEY_A + ('Z' - 'A'), MOD_CONTROL);
    EXPECT_EQ(panel.Editor().GetKeyCount(), 1u);
    EXPECT_FALSE(panel.IsModified());
}

TEST_F(CurvePanel, CtrlSWritesTheScriptAndKeepsTheLastVersion) {
    const std::string before = ReadText(dir_ / "script.xml");
    Click(EVENT_POINTER_DOWN, X(6), Y(240));
    Click(EVENT_POINTER_MOVE, X(6), Y(120));
    Click(EVENT_POINTER_UP, X(6), Y(120));
    Key(KEY_A + ('S' - 'A'), MOD_CONTROL);
    EXPECT_EQ(overlay->Curves().GetSaveMessage(), "Saved to " + (dir_ / "script.xml").string());
    EXPECT_EQ(ReadText(dir_ / "script.xml.bak"), before);
    CDemo* saved = QM_NEW(CDemo, MusicOutputChoice::kVirtual);
    ASSERT_TRUE(saved->LoadScriptFile(ToWide((dir_ / "script.xml").string()).c_str()));
    IEffect* sky = saved->GetEffect(3);
    ASSERT_NE(sky, nullptr);
    CCurve* red = nullptr;
    for (uint32_t i = 0; i < sky->GetParamCount(); ++i)
        if (std::string(ToUtf8(sky->GetParam(i)->GetName())) == "color_r")
            red = static_cast<CParamFloat*>(sky->GetParam(i))->GetCurve();
    ASSERT_NE(red, nullptr);
    EXPECT_FLOAT_EQ(red->GetKeyValue(1), Editor().GetKey(1).value);
    saved->Release();
}

}  // namespace

namespace {

// The ramp over 30 s, in a window of its own.
const std::string kWindowScript = RampScript("OverlayWindow", 30, 255, "");

GrImagePtr LoadPng(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    GrImage* image = nullptr;
    if (bytes.empty() || !GrImageDecode(bytes.data(), bytes.size(), &image, nullptr)) return nullptr;
    if (image->format != GR_ARGB8888) {
        GrImage* converted = GrImageConvert(image, GR_ARGB8888);
        GrImageFree(image);
        image = converted;
    }
    return GrImagePtr(image);
}

// Runs a shell script that drives the player and takes the pictures a.png to d.png in dir;
// true when it succeeded and all four load.
bool RunWindowScript(const fs::path& dir, const std::string& script, GrImagePtr& a, GrImagePtr& b,
                     GrImagePtr& c, GrImagePtr& d) {
    std::ofstream(dir / "run.sh") << script;
    int status = std::system(("sh '" + (dir / "run.sh").string() + "'").c_str());
    EXPECT_EQ(status, 0);
    a = LoadPng(dir / "a.png");
    b = LoadPng(dir / "b.png");
    c = LoadPng(dir / "c.png");
    d = LoadPng(dir / "d.png");
    return status == 0 && a && b && c && d;
}

// The player in a window on a virtual display: F1 draws the overlay over the demo, a click on
// its timeline seeks, and F1 again gives back the demo's own picture. Keys and the click go
// through the X server as a person's would; the pictures are the window's as the server has
// them. Run under xvfb-run by ctest (OverlayWindow.UnderXvfb); skipped without a display.
class OverlayWindow : public Overlay {
protected:
    void SetUp() override {
        if (!HasWindowTools()) GTEST_SKIP() << "no display, xdotool or import";
        // The same layout as the player's window: where the timeline's bars are.
        OpenAsWindow(kWindowScript);
        Key(KEY_F1);
        Frame(0.0f);
        box = overlay->GetTimelineBox();
        ASSERT_GT(box.x1, box.x0);
    }
    COverlay::Box box;
};

TEST_F(OverlayWindow, F1DrawsOverTheDemoAClickSeeksAndHidingGivesBackItsPicture) {
    int x = int(std::lround(box.x0 + (box.x1 - box.x0) * 0.5f)), y = int((box.y0 + box.y1) / 2);
    std::string script =
        "cd '" + dir_.string() + "' || exit 1\n"
        "'" QM_PLAYER_EXE "' script.xml --windowed --size 640x480 --no-settings --no-wait >player.txt 2>&1 &\n"
        "pid=$!\n"
        "win=$(timeout 20 xdotool search --sync --onlyvisible --name OverlayWindow | head -1)\n"
        "[ -n \"$win\" ] || { kill $pid; exit 2; }\n"
        "xdotool windowfocus --sync $win; sleep 1\n"
        "xdotool key space; sleep 0.8\n"
        "import -window $win a.png\n"
        "xdotool key F1; sleep 0.8\n"
        "import -window $win b.png\n"
        "xdotool mousemove --window $win " + std::to_string(x) + " " + std::to_string(y) +
        " click 1; sleep 0.8\n"
        "import -window $win c.png\n"
        "xdotool key F1; sleep 0.8\n"
        "import -window $win d.png\n"
        "xdotool key Escape\n"
        "wait $pid\n";
    GrImagePtr a, b, c, d;
    ASSERT_TRUE(RunWindowScript(dir_, script, a, b, c, d));
    ASSERT_EQ(a->width, 640u);
    // Paused near the start: the demo's picture is one colour, with little red.
    uint32_t before = PixelAt(a.get(), 320, 470);
    EXPECT_LT(before >> 16 & 0xFF, 40u) << std::hex << before;
    EXPECT_FALSE(SamePicture(a.get(), b.get()));
    EXPECT_EQ(PixelAt(b.get(), 320, 470), before);  // below the overlay: the demo
    // The click went to the middle of 30 s: red about half way.
    uint32_t after = PixelAt(c.get(), 320, 470);
    EXPECT_NEAR(int(after >> 16 & 0xFF), 127, 8) << std::hex << after;
    // Hidden again: nothing but the demo's colour anywhere.
    int other = 0;
    for (uint32_t py = 0; py < 480; py += 4)
        for (uint32_t px = 0; px < 640; px += 4) other += PixelAt(d.get(), px, py) != after;
    EXPECT_EQ(other, 0);
}

}  // namespace

namespace {

// The ramp of the curve panel's window test: red 0 at 0 s up to 200 at 30 s.
const std::string kCurveWindowScript = RampScript("CurveWindow", 30, 200, "");

// The curve panel in the player's window on a virtual display: a key dragged with the pointer
// through the X server changes the picture, Ctrl+S writes script.xml, and a player started
// anew on it shows the edited colour. Run by ctest under xvfb-run (CurvePanelWindow.UnderXvfb).
class CurvePanelWindow : public Overlay {
protected:
    void SetUp() override {
        if (!HasWindowTools()) GTEST_SKIP() << "no display, xdotool or import";
        // The player's layout at time 0: where the first key of the red curve is drawn.
        OpenAsWindow(kCurveWindowScript);
        Key(KEY_F1 + 2);
        Frame(0.0f);
        const CurveView& view = overlay->Curves().View();
        ASSERT_GT(view.x1, view.x0);
        x = int(std::lround(view.XOf(0)));
        from = int(std::lround(view.YOf(0)));
        to = int(std::lround(view.YOf(150)));
    }
    int x = 0, from = 0, to = 0;
};

TEST_F(CurvePanelWindow, ADraggedKeyShowsAtOnceAndTheSavedScriptPlaysIt) {
    const std::string original = kCurveWindowScript;
    // Each player is paused at exactly 0 s: F1, Space, Home, F1.
    std::string script =
        "cd '" + dir_.string() + "' || exit 1\n"
        "start() {\n"
        "  '" QM_PLAYER_EXE "' script.xml --windowed --size 640x480 --no-settings --no-wait "
        ">>player.txt 2>&1 &\n"
        "  pid=$!\n"
        "  win=$(timeout 20 xdotool search --sync --onlyvisible --name CurveWindow | head -1)\n"
        "  [ -n \"$win\" ] || { kill $pid; exit 2; }\n"
        "  xdotool windowfocus --sync $win; sleep 1\n"
        "  xdotool key F1 space Home F1; sleep 0.8\n"
        "}\n"
        "start\n"
        "import -window $win a.png\n"
        "xdotool key F3; sleep 0.8\n"
        "xdotool mousemove --window $win " + std::to_string(x) + " " + std::to_string(from) +
        " mousedown 1; sleep 0.3\n"
        "xdotool mousemove --window $win " + std::to_string(x) + " " + std::to_string((from + to) / 2) +
        "; sleep 0.3\n"
        "xdotool mousemove --window $win " + std::to_string(x) + " " + std::to_string(to) +
        "; sleep 0.3\n"
        "xdotool mouseup 1; sleep 0.8\n"
        "import -window $win b.png\n"
        "xdotool key ctrl+s; sleep 0.8\n"
        "import -window $win c.png\n"
        "xdotool key Escape\n"
        "wait $pid\n"
        "start\n"
        "import -window $win d.png\n"
        "xdotool key Escape\n"
        "wait $pid\n";
    GrImagePtr a, b, c, d;
    ASSERT_TRUE(RunWindowScript(dir_, script, a, b, c, d));
    // Above the panel the picture is the demo's: red from the curve at 0 s.
    auto red = [](const GrImage* image) { return int(PixelAt(image, 320, 100) >> 16 & 0xFF); };
    EXPECT_LT(red(a.get()), 8);
    EXPECT_NEAR(red(b.get()), 150, 6);
    // The save changed nothing on the screen: the reload left the editor's state alone.
    EXPECT_EQ(red(c.get()), red(b.get()));
    EXPECT_EQ(red(d.get()), red(b.get()));
    EXPECT_EQ(ReadText(dir_ / "script.xml.bak"), original);
}

}  // namespace
