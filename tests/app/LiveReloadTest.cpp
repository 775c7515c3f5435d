// Live reload on the headless device, through the player's own reloader: a loose demo in a
// temporary folder is played, its files are saved over as an author would, and the next
// frames must show what changed while the demo keeps its time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/DemoPlayer.h"
#include "demo/Demo.h"
#include "demo/Param.h"
#include "demo/ReloadErrors.h"
#include "image/GrImage.h"
#include "music/MusicTracks.h"
#include "runtime/Log.h"
#include "runtime/Text.h"
#include "../TestUtil.h"

namespace fs = std::filesystem;

namespace {

// A colour clear whose red follows a curve; "left" fills the left half with the flat
// material; "right" shows the picture on the right half.
const char kScript[] = R"(<script>
  <config name="Live" aspectRatio="4:3" baseResolution="64x48"/>
  <resources>
    <resource id="0" name="effects" type="script" file="effects.py"/>
    <resource id="1" name="flat" type="material" file="flat.fx"/>
    <resource id="2" name="textured" type="material" file="textured.fx"/>
    <resource id="3" name="picture" type="image" file="picture.tga"/>
  </resources>
  <timeline>
    <effect id="0" type="colorClear" name="back" start="0" length="100" layer="0">
      <param name="color_r" value="0" curve="0"/>
      <param name="color_g" value="0"/>
      <param name="color_b" value="0"/>
    </effect>
    <effect id="1" type="left" name="left" start="0" length="100" layer="1">
      <resource name="material" id="1"/>
    </effect>
    <effect id="2" type="right" name="right" start="0" length="100" layer="2">
      <resource name="material" id="2"/>
      <resource name="picture" id="3"/>
    </effect>
  </timeline>
  <modifiers>
    <curves>
      <curve id="0" name="red" type="Linear" min="0" max="255">
        <keys><key time="0" value="0"/><key time="100" value="KEY"/></keys>
      </curve>
    </curves>
  </modifiers>
</script>)";

// QUAD: the centre and half-width of "left"'s quad, in the picture's -1..1 across.
const char kEffects[] = R"(import demo
import render


class Left:
    def create(self):
        demo.addResource(self, "material", "material")

    def setResource(self, name):
        pass

    def render(self, time, elapsed):
        m = demo.getResource(self, "material")
        if m is not None:
            render.drawQuad(QUAD, 1.0 / demo.getAspectRatio(), m)


class Right:
    def create(self):
        demo.addResource(self, "material", "material")
        demo.addResource(self, "picture", "image")

    def setResource(self, name):
        m = demo.getResource(self, "material")
        p = demo.getResource(self, "picture")
        if m is not None and p is not None:
            m.setTexture("base", p)

    def render(self, time, elapsed):
        m = demo.getResource(self, "material")
        if m is not None:
            render.drawQuad(0.5, 0.0, 0.5, 1.0 / demo.getAspectRatio(), m)


demo.registerEffect(Left, "left")
demo.registerEffect(Right, "right")
)";

// Both materials draw their vs and ps in one pass.
#define QM_TECHNIQUE                                                                          \
    "technique regular { pass p0 { CullMode = None; ZEnable = false; "                        \
    "VertexShader = compile vs_2_0 vs(); PixelShader = compile ps_2_0 ps(); } }\n"

const char kFlat[] = R"(shared float4x4 WorldViewProjection;
float4 colour = float4(COLOUR);

float4 vs(float4 position : POSITION) : POSITION {
    return mul(position, WorldViewProjection);
}

float4 ps() : COLOR {
    return colour;
}

)" QM_TECHNIQUE;

const char kTextured[] = R"(shared float4x4 WorldViewProjection;
texture2D base;
sampler2D baseSampler = sampler_state { Texture = <base>; };

struct VsOut {
    float4 position : POSITION;
    float2 uv : TEXCOORD0;
};

VsOut vs(float4 position : POSITION, float2 uv : TEXCOORD0) {
    VsOut o;
    o.position = mul(position, WorldViewProjection);
    o.uv = uv;
    return o;
}

float4 ps(float2 uv : TEXCOORD0) : COLOR {
    return tex2D(baseSampler, uv);
}

)" QM_TECHNIQUE;

// "left" over the left half of the picture, or its left quarter.
const char kHalf[] = "-0.5, 0.0, 0.5";
const char kQuarter[] = "-0.75, 0.0, 0.25";

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A 2x2 picture of one colour, 0xRRGGBB, as an uncompressed top-down TGA.
std::string Tga(uint32_t rgb) {
    std::string t(18, '\0');
    t[2] = 2;
    t[12] = 2;
    t[14] = 2;
    t[16] = 24;
    t[17] = 0x20;
    for (int i = 0; i < 4; ++i) {
        t += char(rgb & 0xFF);
        t += char(rgb >> 8 & 0xFF);
        t += char(rgb >> 16 & 0xFF);
    }
    return t;
}

// The demo as the player plays a script.xml: headless, with the script types.
CDemo* PlayLoose(const fs::path& script, uint32_t width, uint32_t height) {
    std::u16string path = ToWide(script.string());
    DemoSetup setup;
    setup.headless = true;
    setup.fullScreen = false;
    setup.packagePath = path.c_str();
    setup.width = width;
    setup.height = height;
    return static_cast<CDemo*>(CreatePlayedDemo(setup));
}

class LiveReload : public ::testing::Test {
protected:
    void SetUp() override {
        // The player's messages go to standard error; so do they here.
        SetLogSink(0, [](unsigned level, const char16_t* text) {
            if (level >= LOG_ERROR) std::fprintf(stderr, "%s\n", ToUtf8(text).c_str());
            return 0;
        });
        dir_ = fs::temp_directory_path() /
               ("qm-live-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        Write("script.xml", Replace(kScript, "KEY", "100"));
        Write("effects.py", Replace(kEffects, "QUAD", kHalf));
        Write("flat.fx", Replace(kFlat, "COLOUR", "1, 0, 0, 1"));
        Write("textured.fx", kTextured);
        Write("picture.tga", Tga(0x0000FF));
        ClearReloadErrors();

        demo_ = PlayLoose(dir_ / "script.xml", 64, 48);
        ASSERT_NE(demo_, nullptr);
        ASSERT_TRUE(reloader_.Start(demo_));
        demo_->SetPaused(false);
        Play(2.0f);
    }
    void TearDown() override {
        reloader_.Stop();
        if (demo_) demo_->Release();
        fs::remove_all(dir_);
        ClearReloadErrors();
        SetLogSink(0, nullptr);
    }

    void Write(const char* name, const std::string& text) const {
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }
    // Frames of 0.1 s on the demo's clock.
    void Play(float seconds) {
        for (float t = 0; t < seconds; t += 0.1f) demo_->RunFrame(0.1f);
    }
    // The reload a save brings, as the player does it between two frames, then one frame.
    void ReloadSaved() {
        ASSERT_TRUE(reloader_.Wait(demo_, 2000)) << "no save was seen";
        demo_->RunFrame(0.1f);
    }
    // 0xRRGGBB at a fraction of the picture's width, half-way down.
    uint32_t Pixel(float x) {
        GrImagePtr shot(demo_->GetDevice()->Screenshot(nullptr));
        uint32_t px = uint32_t(x * float(shot->width)), py = shot->height / 2;
        const uint8_t* p = GrImageLevel(shot.get(), 0) + size_t(py) * shot->pitch[0] + px * 4;
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    }
    float Red() {
        IEffect* back = demo_->GetEffect(0);
        for (uint32_t k = 0; k < back->GetParamCount(); ++k) {
            CParam* p = back->GetParam(k);
            if (std::u16string(p->GetName()) != u"color_r") continue;
            CValueFloat v;
            p->Evaluate(demo_->GetTime(), &v);
            return v.value;
        }
        return -1;
    }

    fs::path dir_;
    CDemo* demo_ = nullptr;
    CDemoReloader reloader_;
};

TEST_F(LiveReload, AMaterialSavedWithANewColourDrawsItAtTheSameTime) {
    EXPECT_EQ(Pixel(0.25f), 0xFF0000u);
    float before = demo_->GetTime();
    Write("flat.fx", Replace(kFlat, "COLOUR", "0, 1, 0, 1"));
    ReloadSaved();
    EXPECT_EQ(Pixel(0.25f), 0x00FF00u);
    EXPECT_GE(demo_->GetTime(), before) << "the demo started again";
    EXPECT_TRUE(GetReloadErrors().empty());

    // An effect that does not compile: the green stays, the error names the file and line.
    testing::internal::CaptureStderr();
    Write("flat.fx", Replace(Replace(kFlat, "COLOUR", "0, 1, 0, 1"), "return colour;", "return colour +;"));
    ReloadSaved();
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Pixel(0.25f), 0x00FF00u);
    ASSERT_EQ(GetReloadErrors().size(), 1u);
    const ReloadError& e = GetReloadErrors()[0];
    EXPECT_EQ(fs::path(ToUtf8(e.file)).filename(), "flat.fx");
    EXPECT_EQ(e.line, 9u) << e.message;
    EXPECT_NE(printed.find("flat.fx"), std::string::npos) << printed;
    EXPECT_NE(printed.find("the previous material stays"), std::string::npos) << printed;

    // The next good save clears it.
    Write("flat.fx", Replace(kFlat, "COLOUR", "0, 0, 1, 1"));
    ReloadSaved();
    EXPECT_EQ(Pixel(0.25f), 0x0000FFu);
    EXPECT_TRUE(GetReloadErrors().empty());
}

TEST_F(LiveReload, AFileTheMaterialIncludesIsWatchedToo) {
    Write("colour.fxh", "float4 colour = float4(0, 1, 0, 1);\n");
    Write("flat.fx", Replace(kFlat, "float4 colour = float4(COLOUR);", "#include \"colour.fxh\""));
    ReloadSaved();
    EXPECT_EQ(Pixel(0.25f), 0x00FF00u);
    // Watched from the reload on: the material compiles again with the new colour.
    Write("colour.fxh", "float4 colour = float4(0, 0, 1, 1);\n");
    ReloadSaved();
    EXPECT_EQ(Pixel(0.25f), 0x0000FFu);
    EXPECT_TRUE(GetReloadErrors().empty());
}

// A script saved broken keeps the old effect drawing until it is fixed: one that does not
// compile, and one that runs but whose class fails in create() (the effect keeps its old
// instance). The error names the failing line of the file.
TEST_F(LiveReload, AScriptSavedBrokenKeepsTheOldEffectUntilItIsFixed) {
    const std::string good = Replace(kEffects, "QUAD", kQuarter);
    const std::string create = "        demo.addResource(self, \"material\", \"material\")\n\n    def setResource";
    struct Case {
        std::string text, failsAt, message, printed;
    } cases[] = {
        {good + "def broken(:\n    pass\n", "def broken(", "SyntaxError", ": SyntaxError"},
        {Replace(good, create, "        raise ValueError(\"no material yet\")\n\n    def setResource"), "raise",
         "ValueError: no material yet", "no material yet"},
    };
    ASSERT_NE(cases[1].text, good);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(Pixel(0.375f), 0xFF0000u);
        testing::internal::CaptureStderr();
        Write("effects.py", c.text);
        unsigned line = unsigned(std::count(c.text.begin(), c.text.begin() + long(c.text.find(c.failsAt)), '\n')) + 1;
        ReloadSaved();
        std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_EQ(Pixel(0.375f), 0xFF0000u) << "the old effect stopped drawing";
        ASSERT_EQ(GetReloadErrors().size(), 1u);
        const ReloadError& e = GetReloadErrors()[0];
        EXPECT_EQ(fs::path(ToUtf8(e.file)).filename(), "effects.py");
        EXPECT_EQ(e.line, line) << e.message;
        EXPECT_NE(e.message.find(c.message), std::string::npos) << e.message;
        EXPECT_NE(printed.find("effects.py:" + std::to_string(line) + ": "), std::string::npos) << printed;
        EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;

        // Fixed: the new class draws, through the effect's same slots, at the same time.
        float before = demo_->GetTime();
        Write("effects.py", good);
        ReloadSaved();
        EXPECT_TRUE(GetReloadErrors().empty());
        EXPECT_EQ(Pixel(0.125f), 0xFF0000u);
        EXPECT_NE(Pixel(0.375f), 0xFF0000u) << "the old effect still draws";
        EXPECT_EQ(Pixel(0.75f), 0x0000FFu) << "the picture's slot was lost";
        EXPECT_GE(demo_->GetTime(), before);
        EXPECT_EQ(std::u16string(demo_->GetEffect(1)->GetName()), u"left");
        EXPECT_EQ(demo_->GetEffect(1)->GetLength(), 100.0f);

        // Back to the start for the next case.
        Write("effects.py", Replace(kEffects, "QUAD", kHalf));
        ReloadSaved();
    }
}

TEST_F(LiveReload, APictureRenamedOverTheOldOneShowsInPlace) {
    EXPECT_EQ(Pixel(0.75f), 0x0000FFu);
    Write("new.tga", Tga(0x00FF00));
    fs::rename(dir_ / "new.tga", dir_ / "picture.tga");
    ReloadSaved();
    EXPECT_EQ(Pixel(0.75f), 0x00FF00u);

    // A picture that does not decode keeps the last one, and says so.
    testing::internal::CaptureStderr();
    Write("picture.tga", "not a picture");
    ReloadSaved();
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Pixel(0.75f), 0x00FF00u);
    EXPECT_NE(printed.find("the previous picture stays"), std::string::npos) << printed;

    // Deleted: still shown, with a message.
    testing::internal::CaptureStderr();
    fs::remove(dir_ / "picture.tga");
    ReloadSaved();
    printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Pixel(0.75f), 0x00FF00u);
    EXPECT_NE(printed.find("picture.tga: deleted; the demo keeps what it loaded from it"),
              std::string::npos)
        << printed;
    EXPECT_EQ(GetReloadErrors().size(), 1u);
    // Put back: shown, and nothing is said any more.
    Write("picture.tga", Tga(0xFF00FF));
    ReloadSaved();
    EXPECT_EQ(Pixel(0.75f), 0xFF00FFu);
    EXPECT_TRUE(GetReloadErrors().empty());
}

TEST_F(LiveReload, AMovedCurveKeyInTheDocumentChangesTheValueNow) {
    float time = demo_->GetTime();
    EXPECT_NEAR(Red(), time, 0.01f);
    Write("script.xml", Replace(kScript, "KEY", "200"));
    ReloadSaved();
    EXPECT_GE(demo_->GetTime(), time) << "the demo started again";
    EXPECT_FALSE(demo_->IsPaused());
    EXPECT_NEAR(Red(), 2 * demo_->GetTime(), 0.02f);
    EXPECT_EQ(Pixel(0.25f), 0xFF0000u);

    // A document that does not parse leaves the demo as it was.
    testing::internal::CaptureStderr();
    Write("script.xml", "<script><config");
    ReloadSaved();
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NEAR(Red(), 2 * demo_->GetTime(), 0.02f);
    ASSERT_EQ(GetReloadErrors().size(), 1u);
    EXPECT_NE(printed.find("the demo plays on as it was"), std::string::npos) << printed;

    // F5 reloads everything, at the same time.
    Write("script.xml", Replace(kScript, "KEY", "100"));
    time = demo_->GetTime();
    reloader_.ReloadAll(demo_);
    EXPECT_NEAR(demo_->GetTime(), time, 0.001f);
    EXPECT_NEAR(Red(), demo_->GetTime(), 0.01f);
    EXPECT_TRUE(GetReloadErrors().empty());
}

TEST_F(LiveReload, WithoutInotifyOnlyF5ReloadsAndThePlayerSaysSo) {
    reloader_.Stop();
    testing::internal::CaptureStderr();
    bool watching = true;
    ASSERT_TRUE(WithoutFreeDescriptors([&] { watching = reloader_.Start(demo_); }));
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(watching);
    EXPECT_NE(printed.find("quelmoth-player: saves are not watched (no inotify instance: "),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("press F5 to reload the demo"), std::string::npos) << printed;

    Write("flat.fx", Replace(kFlat, "COLOUR", "0, 1, 0, 1"));
    Write("effects.py", Replace(kEffects, "QUAD", kQuarter));
    EXPECT_FALSE(reloader_.Wait(demo_, 300));
    reloader_.ReloadAll(demo_);
    demo_->RunFrame(0.1f);
    EXPECT_EQ(Pixel(0.125f), 0x00FF00u);
    EXPECT_NE(Pixel(0.375f), 0x00FF00u) << "the script's old class is still used";
}

TEST(LiveReloadMusic, ChangedMusicPlaysOnFromTheSameTime) {
    SKIP_WITHOUT_ENCODER(musictest::Codec::kOgg);
    fs::path dir = fs::temp_directory_path() / ("qm-live-music-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy_file(musictest::Track("tone22"), dir / "music.ogg");
    std::ofstream(dir / "script.xml") << R"(<script>
      <config name="Music" aspectRatio="4:3"/>
      <resources><resource id="0" name="m" type="mp3" file="music.ogg"/></resources>
      <timeline><effect id="0" type="colorClear" name="c" start="0" length="9" layer="0"/></timeline>
    </script>)";
    CDemo* demo = PlayLoose(dir / "script.xml", 16, 12);
    ASSERT_NE(demo, nullptr);
    CDemoReloader reloader;
    ASSERT_TRUE(reloader.Start(demo));
    demo->SetTime(1.0f);
    demo->SetPaused(true);
    float length = demo->Music().GetLength();
    // A longer track renamed over the old one.
    fs::copy_file(musictest::Track("tone44"), dir / "new.ogg");
    fs::rename(dir / "new.ogg", dir / "music.ogg");
    EXPECT_TRUE(reloader.Wait(demo, 2000));
    EXPECT_TRUE(demo->Music().HasStream());
    EXPECT_GT(demo->Music().GetLength(), length + 0.5f) << "the old music plays on";
    EXPECT_NEAR(demo->GetTime(), 1.0f, 0.05f);
    EXPECT_TRUE(demo->IsPaused());
    reloader.Stop();
    demo->Release();
    fs::remove_all(dir);
}

// The example's lantern: a scene file naming a picture and an effect file, drawn by a script
// effect that makes its nodes from the scene's records.
TEST(LiveReloadScene, ASavedSceneOrItsEffectFileRemakesTheEffectsThatUseIt) {
    fs::path dir = fs::temp_directory_path() / ("qm-live-scene-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::path example = fs::path(QM_SOURCE_DIR) / "examples" / "moth";
    for (const char* f : {"moth.py", "wings.py", "lantern.fx", "make_scene.py"})
        fs::copy_file(example / f, dir / f);
    std::string scene = "python3 '" + (dir / "make_scene.py").string() + "' '" + (dir / "lantern.ds2").string() + "'";
    ASSERT_EQ(std::system(scene.c_str()), 0);
    std::ofstream(dir / "moth.png", std::ios::binary) << Tga(0x808080);
    std::ofstream(dir / "script.xml") << R"(<script>
      <config name="Scene" aspectRatio="4:3"/>
      <resources>
        <resource id="0" name="effects" type="script" file="moth.py"/>
        <resource id="1" name="lantern" type="scene" file="lantern.ds2"/>
      </resources>
      <timeline>
        <effect id="3" type="lantern" name="lantern" start="0" length="9" layer="0">
          <resource name="scene" id="1"/>
        </effect>
      </timeline>
    </script>)";
    CDemo* demo = PlayLoose(dir / "script.xml", 32, 24);
    ASSERT_NE(demo, nullptr);
    CDemoReloader reloader;
    ASSERT_TRUE(reloader.Start(demo));
    std::vector<std::string> watched;
    for (const std::u16string& f : demo->GetWatchedFiles()) watched.push_back(fs::path(ToUtf8(f)).filename());
    for (const char* f : {"script.xml", "moth.py", "lantern.ds2", "moth.png", "lantern.fx"})
        EXPECT_NE(std::find(watched.begin(), watched.end(), f), watched.end()) << f;

    for (const char* saved : {"lantern.ds2", "lantern.fx"}) {
        IEffect* before = demo->GetEffect(3);
        if (std::string(saved) == "lantern.ds2") ASSERT_EQ(std::system(scene.c_str()), 0);
        else std::ofstream(dir / saved, std::ios::app) << "\n// saved\n";
        EXPECT_TRUE(reloader.Wait(demo, 2000)) << saved;
        IEffect* after = demo->GetEffect(3);
        ASSERT_NE(after, nullptr);
        EXPECT_NE(after, before) << saved << ": the effect kept the old scene's nodes";
        EXPECT_EQ(std::u16string(after->GetTypeName()), u"lantern");
        ASSERT_EQ(after->GetResourceCount(), 1u);
        EXPECT_EQ(after->GetResource(0), demo->GetResource(1)) << saved;
        demo->RunFrame(0.1f);
    }
    EXPECT_TRUE(GetReloadErrors().empty());
    reloader.Stop();
    demo->Release();
    fs::remove_all(dir);
}

}  // namespace
