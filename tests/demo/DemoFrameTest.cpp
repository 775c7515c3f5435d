// The frame loop on the headless device: a package built and played, its pictures checked
// against the colours its curves give, offline frames, the final tint, and a steady state
// that allocates nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "demo/Demo.h"
#include "gl/GlDevice.h"
#include "image/GrImage.h"
#include "music/MusicTracks.h"
#include "package/Package.h"
#include "runtime/Heap.h"
#include "runtime/Text.h"

namespace fs = std::filesystem;

namespace {

using Shot = GrImagePtr;

uint32_t PixelAt(const GrImage* image, uint32_t x, uint32_t y) {
    const uint8_t* p = GrImageLevel(image, 0) + size_t(y) * image->pitch[0] + x * 4;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Two colour clears on layer 0: "rise" from 0 to 4 s with a linear red and a stepped blue,
// "hold" from 4 to 8 s in fixed colours.
const char kScript[] = R"(<script>
  <config name="Frames" aspectRatio="4:3" baseResolution="64x48"/>
  <timeline>
    <effect id="0" type="colorClear" name="rise" start="0" length="4" layer="0">
      <param name="color_r" value="0" curve="0"/>
      <param name="color_g" value="100"/>
      <param name="color_b" value="0" curve="1"/>
    </effect>
    <effect id="1" type="colorClear" name="hold" start="4" length="4" layer="0">
      <param name="color_r" value="200"/>
      <param name="color_g" value="30"/>
      <param name="color_b" value="90"/>
    </effect>
  </timeline>
  <modifiers>
    <curves>
      <curve id="0" name="red" type="Linear" min="0" max="255">
        <keys><key time="0" value="20"/><key time="4" value="220"/></keys>
      </curve>
      <curve id="1" name="blue" type="Step" min="0" max="255">
        <keys><key time="0" value="10"/><key time="2.2" value="150"/></keys>
      </curve>
    </curves>
  </modifiers>
</script>)";

// The colour the script's curves give at time t (0xRRGGBB, channels floored as the clear does).
uint32_t ExpectedColour(double t) {
    if (t >= 4) return 200u << 16 | 30u << 8 | 90u;
    double r = 20 + (220 - 20) * t / 4;
    double b = t < 2.2 ? 10 : 150;
    return uint32_t(std::floor(r)) << 16 | 100u << 8 | uint32_t(b);
}

bool NearColour(uint32_t got, uint32_t want) {
    for (int sh = 0; sh < 24; sh += 8)
        if (std::abs(int(got >> sh & 0xFF) - int(want >> sh & 0xFF)) > 1) return false;
    return true;
}

class DemoFrames : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("qm_frames_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        package_ = (dir_ / "frames.dat").string();
        ASSERT_TRUE(CreatePackage(ToWide(package_).c_str()));
        ASSERT_TRUE(PackageWriteStream(u"script.xml", sizeof(kScript) - 1, kScript));
        ASSERT_TRUE(ClosePackage());
    }
    void TearDown() override {
        if (demo) demo->Release();
        fs::remove_all(dir_);
    }
    void Play(uint32_t w, uint32_t h, float monitorAspect = 4.0f / 3.0f) {
        demo = QM_NEW(CDemo, MusicOutputChoice::kVirtual);
        std::u16string path = ToWide(package_);
        DemoSetup setup;
        setup.headless = true;
        setup.fullScreen = false;
        setup.packagePath = path.c_str();
        setup.name = u"Frames";
        setup.width = w;
        setup.height = h;
        setup.monitorAspect = monitorAspect;
        ASSERT_TRUE(demo->SetUpDevice(setup, Gl::CreateDevice));
        ASSERT_EQ(demo->GetEffectCount(), 2u);
        device = dynamic_cast<Gl::CGlDevice*>(demo->GetDevice());
        ASSERT_NE(device, nullptr);
    }
    Shot Back() { return Shot(device->Screenshot(nullptr)); }

    fs::path dir_;
    std::string package_;
    CDemo* demo = nullptr;
    Gl::CGlDevice* device = nullptr;
};

TEST_F(DemoFrames, PackagePlaysWithTheColoursOfItsCurves) {
    Play(64, 48);
    // As the player starts it.
    demo->SetPaused(true);
    demo->WarmUp();
    demo->SetPaused(false);
    for (float t : {0.0f, 0.5f, 1.0f, 2.5f, 3.75f, 5.0f}) {
        demo->RunOfflineFrame(t, 1.0f / 30);
        Shot shot = Back();
        ASSERT_TRUE(shot);
        uint32_t want = ExpectedColour(t);
        for (uint32_t y : {0u, 24u, 47u})
            for (uint32_t x : {0u, 31u, 63u})
                EXPECT_TRUE(NearColour(PixelAt(shot.get(), x, y), want))
                    << "t " << t << " at " << x << "," << y << ": " << std::hex << PixelAt(shot.get(), x, y)
                    << " want " << want;
    }
}

TEST_F(DemoFrames, SetUpFailsWithoutItsPackage) {
    demo = QM_NEW(CDemo, MusicOutputChoice::kVirtual);
    std::u16string path = ToWide((dir_ / "missing.dat").string());
    DemoSetup setup;
    setup.headless = true;
    setup.packagePath = path.c_str();
    setup.width = 32;
    setup.height = 24;
    EXPECT_FALSE(demo->SetUpDevice(setup, Gl::CreateDevice));
    EXPECT_EQ(demo->GetDevice(), nullptr);
    EXPECT_EQ(demo->GetEffectCount(), 0u);
    // Nothing is drawn and nothing advances.
    demo->SetPaused(false);
    demo->RunFrame(0.1f);
    EXPECT_EQ(demo->GetTime(), 0.0f);
}

TEST_F(DemoFrames, PictureIsLetterboxedInTheBackBuffer) {
    // A 4:3 demo on a 16:9 monitor in a 64 x 36 mode: r = 1.3333334 / 1.7777778 x 1.3333334
    // = 1.0, so the picture is 36 x 36, centred with black bars of 14 pixels.
    Play(64, 36, 16.0f / 9.0f);
    demo->RunOfflineFrame(5.0f, 1.0f / 30);
    EXPECT_EQ(demo->GetPictureWidth(), 36u);
    EXPECT_EQ(demo->GetPictureHeight(), 36u);
    Shot shot = Back();
    for (uint32_t y : {0u, 35u}) {
        EXPECT_EQ(PixelAt(shot.get(), 13, y) & 0xFFFFFF, 0u);
        EXPECT_TRUE(NearColour(PixelAt(shot.get(), 14, y), ExpectedColour(5)));
        EXPECT_TRUE(NearColour(PixelAt(shot.get(), 49, y), ExpectedColour(5)));
        EXPECT_EQ(PixelAt(shot.get(), 50, y) & 0xFFFFFF, 0u);
    }
}

TEST_F(DemoFrames, FinalTintSaturationZeroIsGrey) {
    Play(64, 48);
    // The tint is set by the effects during the frame; here it stands for them by hand.
    demo->RunOfflineFrame(5.0f, 1.0f / 30);
    demo->SetFinalTint(0, 1, 0, 0, 0, 0);
    // RunFrame resets the tint at its start, so the grading applies to the frame after a
    // script set it; the post chain's final pass shows the result directly.
    demo->Post().SetTarget(POST_SURFACE_RT_SCREEN_A);
    demo->Post().FinalPass(demo->GetFinalTint());
    Shot shot = Back();
    uint32_t p = PixelAt(shot.get(), 32, 24);
    double y = (0.2125 * 200 + 0.7154 * 30 + 0.0721 * 90);
    for (int sh = 0; sh < 24; sh += 8) EXPECT_NEAR(double(p >> sh & 0xFF), y, 1.0) << sh;
}

TEST_F(DemoFrames, OfflineFramesShowExactTimesAndRepeat) {
    Play(32, 24);
    std::vector<uint32_t> first;
    for (int run = 0; run < 2; ++run) {
        for (int i = 0; i < 8; ++i) {
            float t = 1.5f + float(i) / 4.0f;
            demo->RunOfflineFrame(t, 0.25f);
            EXPECT_EQ(demo->GetFrameContext().demoTime, t);
            EXPECT_EQ(demo->GetFrameContext().frameDelta, 0.0f) << "paused";
            Shot shot = Back();
            uint32_t p = PixelAt(shot.get(), 16, 12);
            EXPECT_TRUE(NearColour(p, ExpectedColour(t))) << t;
            if (run == 0) first.push_back(p);
            else EXPECT_EQ(p, first[size_t(i)]);
        }
    }
    demo->SetPaused(false);
    demo->SetSpeed(2);
    demo->RunOfflineFrame(1.0f, 0.25f);
    EXPECT_EQ(demo->GetFrameContext().frameDelta, 0.5f);
}

TEST_F(DemoFrames, LoadingScreenShowsTheBarAndTheText) {
    Play(160, 120);
    for (float progress : {0.5f, 1.0f}) {
        demo->ShowLoadingScreen(progress);
        ASSERT_TRUE(demo->HasLoadingScreenObjects());
        Shot shot = Back();
        // The bar runs along the middle from 2.5 % of the width to 2.5 % + 95 % x progress.
        float right = (0.025f + 0.95f * progress) * 160;
        auto redInColumn = [&](uint32_t x) {
            for (uint32_t y = 57; y <= 62; ++y)
                if ((PixelAt(shot.get(), x, y) & 0xFFFFFF) == 0xFF003B) return true;
            return false;
        };
        EXPECT_TRUE(redInColumn(10)) << progress;
        EXPECT_TRUE(redInColumn(uint32_t(right) - 3)) << progress;
        if (progress < 1) {
            EXPECT_FALSE(redInColumn(uint32_t(right) + 3));
        }
        EXPECT_EQ(PixelAt(shot.get(), 80, 20) & 0xFFFFFF, 0u) << "cleared to black";
        // "Loading..." in white (grey where its edges are smoothed), its top-left corner 12
        // pixels in and 24 above the bottom.
        uint32_t white = 0, outside = 0;
        for (uint32_t y = 0; y < 120; ++y) {
            for (uint32_t x = 0; x < 160; ++x) {
                uint32_t p = PixelAt(shot.get(), x, y);
                uint32_t r = p >> 16 & 0xFF, g = p >> 8 & 0xFF, b = p & 0xFF;
                if (!(r == g && g == b && r >= 0x80)) continue;
                if (x >= 12 && y >= 96) ++white;
                else ++outside;
            }
        }
        EXPECT_GT(white, 20u);
        EXPECT_EQ(outside, 0u);
    }
}

TEST_F(DemoFrames, MultisamplingRebuildsTheChainAndResolves) {
    Play(64, 48);
    if (!(device->GetCaps() & Gr::CAPS_ANTIALIAS_2)) GTEST_SKIP() << "no four-sample targets";
    demo->SetMultisample(4);
    EXPECT_EQ(demo->GetMultisampleCount(), 4u);
    EXPECT_EQ(demo->Post().GetMultisampleIndex(), 2u);
    demo->RunOfflineFrame(1.0f, 0.1f);
    EXPECT_TRUE(demo->Post().WasResolved(POST_SURFACE_RT_SCREEN_A));
    EXPECT_TRUE(NearColour(PixelAt(Back().get(), 32, 24), ExpectedColour(1.0)));
    demo->SetMultisample(0);
    EXPECT_EQ(demo->Post().GetMultisampleIndex(), 0u);
    demo->RunOfflineFrame(5.0f, 0.1f);
    EXPECT_FALSE(demo->Post().WasResolved(POST_SURFACE_RT_SCREEN_A));
    EXPECT_TRUE(NearColour(PixelAt(Back().get(), 32, 24), ExpectedColour(5.0)));
}

TEST_F(DemoFrames, VerticalSyncGoesToBothPresentations) {
    Play(32, 24);
    demo->SetVerticalSync(true);
    EXPECT_EQ(device->GetDisplayValue(Gr::MODE_FULLSCREEN, Gr::DISPLAY_VSYNC), 1u);
    EXPECT_EQ(device->GetDisplayValue(Gr::MODE_WINDOWED, Gr::DISPLAY_VSYNC), 1u);
    demo->SetVerticalSync(false);
    EXPECT_EQ(device->GetDisplayValue(Gr::MODE_FULLSCREEN, Gr::DISPLAY_VSYNC), 0u);
    EXPECT_EQ(device->GetDisplayValue(Gr::MODE_WINDOWED, Gr::DISPLAY_VSYNC), 0u);
}

TEST_F(DemoFrames, TogglePreviewSwitchesToFullScreenAndBack) {
    Play(64, 48);
    device->SetDisplayValue(Gr::MODE_WINDOWED, Gr::DISPLAY_LEFT, 30);
    device->SetDisplayValue(Gr::MODE_WINDOWED, Gr::DISPLAY_TOP, 40);
    demo->TogglePreview();
    EXPECT_TRUE(demo->IsPreview());
    EXPECT_EQ(device->GetDisplayMode(), Gr::MODE_FULLSCREEN);
    EXPECT_EQ(device->GetDisplayValue(Gr::MODE_FULLSCREEN, Gr::DISPLAY_WIDTH), 1024u);
    EXPECT_EQ(device->GetDisplayValue(Gr::MODE_FULLSCREEN, Gr::DISPLAY_HEIGHT), 768u);
    device->SetDisplayValue(Gr::MODE_WINDOWED, Gr::DISPLAY_LEFT, 0);
    demo->TogglePreview();
    EXPECT_FALSE(demo->IsPreview());
    EXPECT_EQ(device->GetDisplayMode(), Gr::MODE_WINDOWED);
    EXPECT_EQ(device->GetDisplayValue(Gr::MODE_WINDOWED, Gr::DISPLAY_LEFT), 30u);
    EXPECT_EQ(device->GetDisplayValue(Gr::MODE_WINDOWED, Gr::DISPLAY_TOP), 40u);
    // A preview whose device went back to the windowed presentation ends at the next frame.
    demo->TogglePreview();
    device->SetDisplayMode(Gr::MODE_WINDOWED);
    demo->RunFrame(0.01f);
    EXPECT_FALSE(demo->IsPreview());
}

// A track with a tone in band 5 for 1.5 s, then in band 20: red follows band 5 and green band
// 20 through the FFT modifier, frame by frame at each frame's time.
TEST(DemoOffline, SpectrumCurvesFollowTheMusicAtEachFrame) {
    SKIP_WITHOUT_ENCODER(musictest::Codec::kOgg);
    std::string track = musictest::Track("twotone");
    ASSERT_FALSE(track.empty());
    fs::path dir = fs::temp_directory_path() / ("qm_offline_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::copy_file(track, dir / "music.ogg", fs::copy_options::overwrite_existing);
    std::ofstream(dir / "script.xml") << R"(<script><config name="Bands" aspectRatio="4:3"/>
      <resources><resource id="0" name="m" type="mp3" file="music.ogg"/></resources>
      <timeline><effect id="0" type="colorClear" name="bands" start="0" length="10" layer="0">
        <param name="color_r" value="0" curve="0"/><param name="color_g" value="0" curve="1"/>
        <param name="color_b" value="0"/></effect></timeline>
      <modifiers><curves>
        <curve id="0" name="low" type="Linear" min="0" max="255">
          <modifier op="Add" function="FFT" min="0" max="250" frequency="1" fftPos="5"/>
          <keys><key time="0" value="0"/></keys></curve>
        <curve id="1" name="high" type="Linear" min="0" max="255">
          <modifier op="Add" function="FFT" min="0" max="250" frequency="1" fftPos="20"/>
          <keys><key time="0" value="0"/></keys></curve>
      </curves></modifiers></script>)";
    std::vector<uint32_t> runs[2];
    for (auto& pixels : runs) {
        CDemo* demo = QM_NEW(CDemo, MusicOutputChoice::kVirtual);
        std::u16string path = ToWide((dir / "script.xml").string());
        DemoSetup setup;
        setup.headless = true;
        setup.fullScreen = false;
        setup.packagePath = path.c_str();
        setup.width = 16;
        setup.height = 12;
        ASSERT_TRUE(demo->SetUpDevice(setup, Gl::CreateDevice));
        ASSERT_TRUE(demo->Music().HasStream());
        demo->SetPaused(false);
        auto* device = dynamic_cast<Gl::CGlDevice*>(demo->GetDevice());
        for (int i = 0; i < 30; ++i) {
            demo->RunOfflineFrame(float(i) / 10, 0.1f);
            Shot shot(device->Screenshot(nullptr));
            pixels.push_back(PixelAt(shot.get(), 8, 6) & 0xFFFFFF);
        }
        demo->Release();
    }
    fs::remove_all(dir);
    EXPECT_EQ(runs[0], runs[1]);
    auto red = [&](int i) { return runs[0][size_t(i)] >> 16 & 0xFF; };
    auto green = [&](int i) { return runs[0][size_t(i)] >> 8 & 0xFF; };
    for (int i : {5, 10, 13}) {
        EXPECT_GT(red(i), 100u) << i;
        EXPECT_LT(green(i), 30u) << i;
    }
    for (int i : {20, 25, 29}) {
        EXPECT_LT(red(i), 30u) << i;
        EXPECT_GT(green(i), 100u) << i;
    }
}

// Counts every allocation and reallocation made through it. Installed before the demo exists,
// so that every block the frame loop could grow is its own; never destroyed, so that blocks
// outliving the test stay valid.
class CHeapCount final : public CHeapTrack {
public:
    void* Alloc(size_t size, unsigned flags, const char* file, int line) override {
        ++calls;
        return CHeapTrack::Alloc(size, flags, file, line);
    }
    void* Realloc(void* block, size_t size, unsigned flags, const char* file, int line) override {
        ++calls;
        return CHeapTrack::Realloc(block, size, flags, file, line);
    }
    std::atomic<size_t> calls{0};
};

TEST_F(DemoFrames, SteadyFramesAllocateNothing) {
    static CHeapCount* heap = new CHeapCount;
    IHeap* previous = SetHeap(heap);
    Play(64, 48);
    demo->SetPaused(false);
    // The device keeps a second of frame statistics, whose store grows (in steps of 64) until
    // it holds the highest frame rate seen; fill that window first. A frame rate that rises
    // on a loaded machine may grow it once more, so the steady state is the first run of 100
    // frames without any allocation, which must come soon.
    auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1300)) demo->RunFrame(0.016f);
    demo->SetTime(0);
    size_t before = heap->calls.load();
    size_t during = 0;
    for (int batch = 0; batch < 20; ++batch) {
        size_t at = heap->calls.load();
        for (int i = 0; i < 100; ++i) demo->RunFrame(0.01f);
        during = heap->calls.load() - at;
        if (during == 0) break;
    }
    demo->Release();
    demo = nullptr;
    SetHeap(previous);
    EXPECT_EQ(during, 0u) << "allocations in every run of 100 steady frames";
    // The counter does see the engine's allocations.
    EXPECT_GT(before, 0u);
}

}  // namespace
