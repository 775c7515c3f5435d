/*
 * Checks the player from the outside: most tests write a demo into a temporary folder, run the
 * player there through RunPlayerIn, and judge it by its exit code, its standard error and the
 * pictures it leaves. A few call the player's functions in the test process instead, such as the
 * package search, the name lookup and a session with a demo factory of its own. PlayerFiles owns
 * the folder and PlayerMusic builds on it with sound tracks. Tests that loop over cases needing
 * different files empty and recreate that folder between cases, so nothing from one case can
 * decide the next.
 */
#include "app/Player.h"
#include "app/RunPlayer.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "exec/Event.h"
#include "files/Path.h"
#include "image/GrImage.h"
#include "music/MusicTestUtil.h"
#include "package/Package.h"
#include "runtime/Text.h"

namespace fs = std::filesystem;

namespace {

// Gives each test an empty folder, which serves as the player's working folder, and removes it
// with its contents afterwards.
class PlayerFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id separates test processes running side by side. Tests within one process
        // reuse the same name in turn, which works because TearDown removes the folder.
        dir_ = fs::temp_directory_path() / ("qm_player_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A package holding one script.xml.
    void MakePackage(const fs::path& path, const std::string& script) {
        // The package calls take no handle, so they must run in this order, one package at a time.
        // A failed ASSERT leaves only this helper: it marks the test as failed, but the caller
        // carries on.
        ASSERT_TRUE(CreatePackage(ToWide(path.string()).c_str()));
        ASSERT_TRUE(PackageWriteStream(u"script.xml", script.size(), script.data()));
        ASSERT_TRUE(ClosePackage());
    }

    // Relative paths in args are resolved in dir_. The env text is a command prefix, such as "env
    // -u DISPLAY", and is empty when the environment is to stay as it is.
    int RunPlayer(const std::string& args, std::string* err, const std::string& env = "") {
        return RunPlayerIn(dir_, args, err, env);
    }

    fs::path dir_;
};

TEST_F(PlayerFiles, FirstPackageAsTheSearchReturnsThem) {
    // The pattern *.dat must also match c.DAT, which gives the three files expected below;
    // notes.txt is left out. Their content is a single letter, so the search cannot be looking
    // inside them.
    for (auto n : {"b.dat", "a.dat", "c.DAT", "notes.txt"}) std::ofstream(dir_ / n) << "x";
    TArray<FindEntry> found;
    PathFindFiles(found, ToWide((dir_ / "*.dat").string()).c_str(), FIND_FILES);
    ASSERT_EQ(found.Count(), 3u);  // the player takes the first, in this order, whatever it is
    EXPECT_EQ(FindDemoPackage(ToWide(dir_.string())), std::u16string(found[0].path));
    // With the folder emptied, the search has to return an empty path rather than fail.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    EXPECT_EQ(FindDemoPackage(ToWide(dir_.string())), u"");
}

TEST_F(PlayerFiles, DemoNameIsCutTo127) {
    // Of the 200 letters the first 127 are kept. A script without a config element and one that
    // does not parse both give an empty name.
    std::string longName(200, 'n');
    std::string script = "<demo><config name=\"" + longName + "\"/></demo>";
    EXPECT_EQ(DemoNameFromScript(script.data(), script.size()), std::u16string(127, u'n'));
    std::string noConfig = "<demo><timeline/></demo>";
    EXPECT_EQ(DemoNameFromScript(noConfig.data(), noConfig.size()), u"");
    EXPECT_EQ(DemoNameFromScript("<broken", 7), u"");
}

TEST_F(PlayerFiles, NoPackageExitsWithAClearMessage) {
    std::string err;
    // The folder is empty and no demo is named, so the player's own search has to come up with
    // nothing.
    EXPECT_EQ(RunPlayer("--headless", &err), 1);
    EXPECT_NE(err.find("no demo package (*.dat) in the current folder"), std::string::npos) << err;
}

// Said on standard error whether or not it is a terminal, before any device is made.
TEST_F(PlayerFiles, ADemoThatCannotBeOpenedSaysWhy) {
    std::ofstream(dir_ / "broken.dat") << "not a compound file";
    MakePackage(dir_ / "whole.dat", "<demo><config name=\"Ember\"/></demo>");
    // Half of a real package begins like a good one and breaks off later, unlike broken.dat, which
    // is plain text from its first byte.
    fs::copy_file(dir_ / "whole.dat", dir_ / "ember.dat");
    fs::resize_file(dir_ / "ember.dat", fs::file_size(dir_ / "whole.dat") / 2);
    fs::create_directories(dir_ / "folder.dat");
    const struct {
        const char* demo;
        const char* message;
    } cases[] = {
        {"broken.dat", "quelmoth-player: broken.dat: not a demo package (damaged or truncated)\n"},
        {"ember.dat", "quelmoth-player: ember.dat: not a demo package (damaged or truncated)\n"},
        {"nosuch.dat", "quelmoth-player: nosuch.dat: no such file\n"},
        {"nosuch/script.xml", "quelmoth-player: nosuch/script.xml: no such file\n"},
        {"folder.dat", "quelmoth-player: folder.dat: is a folder, not a demo package\n"},
    };
    for (const auto& c : cases) {
        std::string err;
        // The size is given so that its absence cannot be the reason for the refusal.
        EXPECT_EQ(RunPlayer(std::string("--headless --size 64x48 ") + c.demo, &err), 1) << c.demo;
        // The whole of standard error is compared, so no further line may come with the message.
        EXPECT_EQ(err, c.message);
    }
}

TEST_F(PlayerFiles, HeadlessWithoutSizeSaysSo) {
    // A good package is present, which leaves the missing size as the only reason to exit with 1.
    MakePackage(dir_ / "demo.dat", "<demo><config name=\"Moth\"/></demo>");
    std::string err;
    EXPECT_EQ(RunPlayer("--headless", &err), 1);
    EXPECT_NE(err.find("--size WxH"), std::string::npos) << err;
}

TEST_F(PlayerFiles, PlaysTheFoundPackageHeadless) {
    // Nothing on the timeline and no music: the demo is over after its first frame.
    MakePackage(dir_ / "demo.dat", "<demo><config name=\"Moth Light\"/></demo>");
    std::string err;
    EXPECT_EQ(RunPlayer("--headless --size 320x240", &err), 0) << err;
    // An exit code of 0 is not enough: the word must not appear anywhere in the output either.
    EXPECT_EQ(err.find("error"), std::string::npos) << err;
}

// Offline rendering writes one picture per frame at the exact times, the same on every run.
TEST_F(PlayerFiles, RendersOfflineFramesTwiceAlike) {
    // The red curve climbs from 0 to 250 in 10 seconds, or 25 per second, while green stays at 40
    // and blue at 200. The colour of a frame therefore tells which time it was drawn for.
    MakePackage(dir_ / "demo.dat", R"(<script><config name="Ramp" aspectRatio="4:3"/><timeline>
        <effect id="0" type="colorClear" name="ramp" start="0" length="10" layer="0">
          <param name="color_r" value="0" curve="0"/><param name="color_g" value="40"/>
          <param name="color_b" value="200"/></effect></timeline>
        <modifiers><curves><curve id="0" name="r" type="Linear" min="0" max="255">
          <keys><key time="0" value="0"/><key time="10" value="250"/></keys></curve>
        </curves></modifiers></script>)");
    std::string err;
    // The same range is rendered into two folders, so the runs can be compared file by file.
    ASSERT_EQ(RunPlayer("--render a --size 32x24 --fps 4 --from 2 --to 3 demo.dat", &err), 0) << err;
    ASSERT_EQ(RunPlayer("--render b --size 32x24 --fps 4 --from 2 --to 3 demo.dat", &err), 0) << err;
    // 2, 2.25, 2.5, 2.75: the end is not included.
    for (int i = 0; i < 4; ++i) {
        char name[32];
        // Pictures are numbered from 0 at the start of the rendered range, not of the demo:
        // frame000000.png shows second 2.
        std::snprintf(name, sizeof name, "frame%06d.png", i);
        std::ifstream fa(dir_ / "a" / name, std::ios::binary), fb(dir_ / "b" / name, std::ios::binary);
        ASSERT_TRUE(fa && fb) << name;
        // The encoded files are compared byte for byte, which is stricter than comparing their
        // pixels.
        std::string da((std::istreambuf_iterator<char>(fa)), {}), db((std::istreambuf_iterator<char>(fb)), {});
        EXPECT_EQ(da, db) << name;
        GrImage* image = nullptr;
        ASSERT_TRUE(GrImageDecode(da.data(), da.size(), &image, nullptr)) << name;
        GrImage* argb = GrImageConvert(image, GR_ARGB8888);
        // The converted picture is an image of its own, so the decoded one can go now and argb is
        // freed separately below.
        GrImageFree(image);
        // Row 12, column 16 is the middle of the 32x24 picture. The pitch is the length of a row
        // in bytes and a pixel takes 4, stored as blue, green, red, alpha, so p[2] is red.
        const uint8_t* p = GrImageLevel(argb, 0) + 12 * argb->pitch[0] + 16 * 4;
        double t = 2 + i * 0.25;
        // At 2.25 s the curve gives 56.25, so 56 is expected; the tolerance of 1 allows for
        // rounding either way.
        EXPECT_NEAR(p[2], std::floor(25 * t), 1) << name;
        EXPECT_EQ(p[1], 40) << name;
        EXPECT_EQ(p[0], 200) << name;
        EXPECT_EQ(p[3], 255) << name;
        GrImageFree(argb);
    }
    // One second at 4 frames per second is four pictures, 0 to 3; a fifth would mean that the end
    // at 3 s was drawn too.
    EXPECT_FALSE(fs::exists(dir_ / "a" / "frame000004.png"));
}

// A loose demo of one script effect, `length` seconds long, whose render runs `body`.
void WriteDarkDemo(const fs::path& dir, const char* length, const std::string& body) {
    // The length is pasted into the attribute as text. Each temporary stream closes at the end of
    // its statement, so both files are complete when this function returns.
    std::ofstream(dir / "script.xml") << R"(<script><config name="Dark"/><resources>
        <resource id="0" name="fx" type="script" file="fx.py"/></resources><timeline>
        <effect id="0" type="dark" name="dark" start="0" length=")"
                                      << length << R"(" layer="0"/></timeline></script>)";
    // The body needs eight spaces of indentation to sit inside render, and must end with a newline
    // because the registration follows it directly at the left margin.
    std::ofstream(dir / "fx.py") << "import demo\n"
                                    "class Dark:\n"
                                    "    def create(self):\n"
                                    "        pass\n"
                                    "    def render(self, time, elapsed):\n"
                                 << body << "demo.registerEffect(Dark, 'dark')\n";
}

// A render error is printed at most once a second however often it happens, even when its
// message changes with the time; another error is still printed at once.
TEST_F(PlayerFiles, RenderErrorsAreNotPrintedEveryFrame) {
    // At 60 frames per second up to 1 s, frames 0 to 29 raise the ValueError with a new time in
    // each message, and frames 30 to 59 raise the KeyError.
    WriteDarkDemo(dir_, "10",
                  "        if time >= 0.5:\n"
                  "            raise KeyError('late')\n"
                  "        raise ValueError('no light at %.4f' % time)\n");
    std::string err;
    ASSERT_EQ(RunPlayer("script.xml --render frames --size 32x24 --fps 60 --to 1", &err), 0) << err;
    // Holds err by reference, so after the second run below it counts in that run's output.
    auto count = [&](const std::string& text) {
        size_t n = 0;
        for (size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + 1)) ++n;
        return n;
    };
    // 30 frames raise each error; rendering them takes well under a second, except on a
    // very slow machine.
    EXPECT_GE(count("ValueError: no light at 0.0000"), 1u) << err;
    // Without the limit there would be 30 of these. Up to three are accepted so that a slow
    // machine, which takes longer than a second, does not fail the test.
    EXPECT_LE(count("ValueError: no light"), 3u) << err;
    EXPECT_GE(count("KeyError: 'late'"), 1u) << err;
    EXPECT_LE(count("KeyError: 'late'"), 3u) << err;
    // The first traceback of each of the two errors carries no count and each later one does,
    // hence the difference of two.
    EXPECT_EQ(count("(repeated "), count("Traceback") - 2) << err;

    // Played in real time for a while, thousands of frames raise it: about one traceback a
    // second, each after the first saying how many were held back.
    WriteDarkDemo(dir_, "2.5", "        raise ValueError('no light at %f' % time)\n");
    // Starting without the wait, 2.5 seconds of play leave room for tracebacks at about 0, 1 and 2
    // s. The limits of 2 and 4 allow one either way.
    ASSERT_EQ(RunPlayer("script.xml --headless --size 32x24 --no-wait", &err), 0) << err;
    EXPECT_GE(count("ValueError: no light at"), 2u) << err;
    EXPECT_LE(count("ValueError: no light at"), 4u) << err;
    // Only one error is raised in this run, so a single traceback comes without a count.
    EXPECT_EQ(count("(repeated "), count("Traceback") - 1) << err;
}

TEST_F(PlayerFiles, AnEffectClassWithoutCreateIsNamed) {
    std::ofstream(dir_ / "script.xml") << R"(<script><config name="Moth"/><resources>
        <resource id="0" name="fx" type="script" file="fx.py"/></resources><timeline>
        <effect id="0" type="moth" name="moth" start="0" length="1" layer="0"/></timeline></script>)";
    // The class has render but no create, and registering it is not refused: the error appears
    // when the player runs.
    std::ofstream(dir_ / "fx.py") << "import demo\n"
                                     "class Moth:\n"
                                     "    def render(self, time, elapsed):\n"
                                     "        pass\n"
                                     "demo.registerEffect(Moth, 'moth')\n";
    std::string err;
    // The effect's mistake is reported, but the player still renders to the end and exits with 0.
    ASSERT_EQ(RunPlayer("script.xml --render frames --size 32x24 --fps 4 --to 1", &err), 0) << err;
    // The line break is part of the text, so the message must end right after the method's name.
    EXPECT_NE(err.find("AttributeError: effect class 'Moth' has no method create\n"),
              std::string::npos)
        << err;
}

// A constant the material lacks, set three times a frame for 60 frames: the message names the
// material's file and is printed once, then at most once a second of the run with its count.
TEST_F(PlayerFiles, AMissingConstantIsPrintedOnceNotEveryFrame) {
    std::ofstream(dir_ / "script.xml") << R"(<script><config name="Tint"/><resources>
        <resource id="0" name="fx" type="script" file="fx.py"/></resources><timeline>
        <effect id="0" type="tint" name="tint" start="0" length="10" layer="0"/></timeline></script>)";
    // The shader declares tint and nothing called time, so setting time cannot find a match.
    std::ofstream(dir_ / "plain.fx") << "float4 tint;\n"
                                        "float4 ps() : COLOR { return tint; }\n"
                                        "technique regular { pass p0 { PixelShader = compile "
                                        "ps_2_0 ps(); } }\n";
    // The material is made in the first frame and kept in self.m, so the 180 calls, three in each
    // of 60 frames, all go to the same object.
    std::ofstream(dir_ / "fx.py") << "import demo, render\n"
                                     "class Tint:\n"
                                     "    def create(self):\n"
                                     "        self.m = None\n"
                                     "    def render(self, time, elapsed):\n"
                                     "        if self.m is None:\n"
                                     "            self.m = render.Material('plain.fx')\n"
                                     "        for i in range(3):\n"
                                     "            self.m.setConstant('time', time)\n"
                                     "        render.drawQuad(0, 0, 1, 1, self.m)\n"
                                     "demo.registerEffect(Tint, 'tint')\n";
    std::string err;
    // The clock runs around the whole player run, start-up included, so it measures at least as
    // long as the rendering took.
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(RunPlayer("script.xml --log error --render frames --size 32x24 --fps 60 --to 1", &err),
              0)
        << err;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string text = "No matching constant token found for 'time' in material 'plain.fx'";
    size_t said = 0, repeats = 0;
    for (size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + 1)) {
        ++said;
        // The 11 characters right after the message decide whether this is a repeat carrying a
        // count or a plain first report.
        repeats += err.compare(at + text.size(), 11, " (repeated ") == 0;
    }
    EXPECT_GE(said, 1u) << err;
    // Exactly one report may come without a count; the others have to say how many were held back.
    EXPECT_EQ(said - repeats, 1u) << err;
    // The limit follows the measured time: a run of 2.3 s may have up to 3 + 1 = 4 repeats, so a
    // slow machine does not fail the test.
    EXPECT_LE(repeats, size_t(std::ceil(seconds)) + 1) << err;
}

TEST_F(PlayerFiles, AnEffectClassWithoutSetResourceIsNamed) {
    // The effect ties resource 1 to the name picture, the slot that create declares in fx.py. That
    // link is what makes the player call setResource, which the class lacks.
    std::ofstream(dir_ / "script.xml") << R"(<script><config name="Moth"/><resources>
        <resource id="0" name="fx" type="script" file="fx.py"/>
        <resource id="1" name="pic" type="image" file="pic.png"/></resources><timeline>
        <effect id="0" type="moth" name="moth" start="0" length="10" layer="0">
        <resource name="picture" id="1"/></effect></timeline></script>)";
    std::ofstream(dir_ / "fx.py") << "import demo\n"
                                     "class Moth:\n"
                                     "    def create(self):\n"
                                     "        demo.addResource(self, 'picture', 'image')\n"
                                     "    def render(self, time, elapsed):\n"
                                     "        pass\n"
                                     "demo.registerEffect(Moth, 'moth')\n";
    std::string err;
    ASSERT_EQ(RunPlayer("script.xml --render frames --size 32x24 --fps 4 --to 1", &err), 0) << err;
    // The message has to name the slot by number and by name, since a class may declare several.
    EXPECT_NE(err.find("AttributeError: effect class 'Moth' has no method setResource (called for "
                       "resource slot 0, 'picture')\n"),
              std::string::npos)
        << err;
}

// A display that is named but does not answer ends the player with the reason; headless play
// is only what was asked for, or what a machine without a display gets, and the log says so.
TEST_F(PlayerFiles, ANamedDisplayThatDoesNotAnswerIsAnErrorNotHeadlessPlay) {
    // The cases need a display number nobody answers on, so a socket already there for 987 would
    // spoil them.
    if (fs::exists("/tmp/.X11-unix/X987")) GTEST_SKIP() << "an X server runs on :987";
    MakePackage(dir_ / "demo.dat", "<demo><config name=\"Moth\"/></demo>");
    // Clears the variables that choose a display or video driver, so the machine's own desktop
    // cannot affect the result. Each case then adds back only what it is about.
    const std::string noDisplay = "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER";
    const struct {
        std::string env, args;
        int code;
        const char* message;  // a line of standard error; null: none at all
    } cases[] = {
        {noDisplay + " DISPLAY=:987", "--no-settings --windowed --no-wait", 1,
         "quelmoth-player: cannot open a window on display :987: x11 not available\n"},
        {noDisplay + " DISPLAY=:987 WAYLAND_DISPLAY=nosuch", "--size 64x48", 1,
         "quelmoth-player: cannot open a window on display :987: x11 not available\n"},
        // Without SDL's Wayland driver the reason differs; the refusal does not.
        {noDisplay + " WAYLAND_DISPLAY=nosuch XDG_RUNTIME_DIR='" + dir_.string() + "'",
         "--no-settings --windowed", 1, "quelmoth-player: cannot open a window on display nosuch: "},
        {noDisplay + " DISPLAY=:987", "--headless --size 64x48 --no-wait", 0, nullptr},
        {noDisplay, "--no-settings --windowed --size 64x48 --no-wait --log info", 0,
         "quelmoth-player: info: Playing headless: no display is named (DISPLAY, WAYLAND_DISPLAY)\n"},
    };
    for (const auto& c : cases) {
        std::string err;
        // The demo goes last, after the case's options, and the case's environment goes in front
        // of the player.
        EXPECT_EQ(RunPlayer(c.args + " demo.dat", &err, c.env), c.code) << c.env << " " << c.args << "\n" << err;
        // A message only has to occur somewhere in the output, whereas a null one demands that
        // nothing at all was printed.
        if (c.message)
            EXPECT_NE(err.find(c.message), std::string::npos) << c.env << " " << c.args << "\n" << err;
        else
            EXPECT_EQ(err, "") << c.env << " " << c.args;
    }
}

TEST_F(PlayerFiles, UsageErrorsExitWithTwo) {
    std::string err;
    // The folder holds no package, so the code 2 shows that the options are judged before a demo
    // is looked for; --help likewise ends with 0 here.
    EXPECT_EQ(RunPlayer("--aa 3", &err), 2);
    EXPECT_NE(err.find("bad --aa"), std::string::npos);
    EXPECT_EQ(RunPlayer("--help", &err), 0);
}

// The factory below leaves what it saw in these globals, because it receives only the set-up and
// returns no demo that could carry it.
uint32_t g_splashPixels[2];
// Stays 99 when the factory is not called or finds no 2x1 picture, so the format check in the test
// fails then.
uint32_t g_splashFormat = 99;
IDemo* CheckSplash(const DemoSetup& setup) {
    const GrImage* splash = SplashPicture();
    // The size check comes first because the copy takes a fixed 8 bytes, two pixels of 4 bytes
    // each.
    if (splash && splash->width == 2 && splash->height == 1) {
        g_splashFormat = splash->format;
        std::memcpy(g_splashPixels, splash->data, sizeof(g_splashPixels));
    }
    return nullptr;  // the set-up "fails": the player ends
}

TEST_F(PlayerFiles, SplashPictureIsDecodedTo32Bits) {
    // A 2x1 top-down 24-bit TGA: red, then green (stored blue, green, red).
    const uint8_t tga[] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 24, 0x20, 0, 0, 255, 0, 255, 0};
    std::string script = "<demo><config name=\"S\"/></demo>";
    fs::path package = dir_ / "splash.dat";
    // MakePackage writes a script and nothing else, so this package is put together by hand to
    // hold the picture as well.
    ASSERT_TRUE(CreatePackage(ToWide(package.string()).c_str()));
    ASSERT_TRUE(PackageWriteStream(u"script.xml", script.size(), script.data()));
    ASSERT_TRUE(PackageWriteStream(u"splash.tga", sizeof(tga), tga));
    ASSERT_TRUE(ClosePackage());
    PlayerOptions options;
    // This session runs in the test process, whose working folder is not dir_, so the package is
    // given by its full path.
    options.demo = ToWide(package.string());
    options.headless = true;
    options.width = 64;
    options.height = 48;
    SetPlayerOptions(options);
    SetDemoFactory(CheckSplash);
    // The factory has to be in place before this call, since the session asks it for the demo. It
    // gets null back, ends, and leaves the exit code 1 checked below.
    RunEventFramework(PlayerMainRoutine);
    EXPECT_EQ(g_splashFormat, uint32_t{GR_XRGB8888});
    // The mask drops the top byte, which the XRGB format does not use for colour.
    EXPECT_EQ(g_splashPixels[0] & 0xFFFFFF, 0xFF0000u);  // XRGB: red
    EXPECT_EQ(g_splashPixels[1] & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(PlayerExitCode(), 1);
}

}  // namespace

// A one-effect demo whose music is music.ogg, played from a folder that is not the package's.
class PlayerMusic : public PlayerFiles {
protected:
    // The effect lasts 5 seconds, longer than any track used below, so the length of a run shows
    // whether music or the effect decided its end.
    static constexpr const char* kScript = R"(<script><config name="Song"/><resources>
        <resource id="0" name="song" type="mp3" file="music.ogg"/></resources><timeline>
        <effect id="0" type="colorClear" name="clear" start="0" length="5" layer="0"/>
        </timeline></script>)";

    // A silent Ogg track of `seconds`; empty without the encoder.
    std::string Track(const std::string& name, double seconds) {
        std::string wav = (dir_ / (name + ".wav")).string();
        std::string ogg = (dir_ / (name + ".ogg")).string();
        // Two seconds at 22050 samples per second make 44100 frames.
        auto frames = static_cast<uint64_t>(seconds * 22050);
        if (!musictest::WriteWav(wav, 22050, 1, frames, [](uint64_t, uint32_t) { return 0.0; }))
            return {};
        // The encoder's output is discarded, so its exit code is the only sign of failure. The WAV
        // is removed either way, and the path is returned only if the code is 0.
        int rc = std::system(("sox '" + wav + "' '" + ogg + "' >/dev/null 2>&1").c_str());
        fs::remove(wav);
        return rc == 0 ? ogg : std::string();
    }

    size_t FramesIn(const fs::path& folder) {
        size_t n = 0;
        // The comparison adds 1 for each picture and 0 for anything else. Subfolders are not
        // entered.
        for (const auto& e : fs::directory_iterator(folder)) n += e.path().extension() == ".png";
        return n;
    }
};

// The working folder comes first, then the package's folder, then the package itself; found
// nowhere, the demo says where it looked and plays to the end of its last effect.
TEST_F(PlayerMusic, IsLookedForBesideThePackageAndInIt) {
    SKIP_WITHOUT_ENCODER(musictest::Codec::kOgg);
    struct Case {
        const char* name;
        // Where several places hold a track, the lengths differ, so the number of frames tells
        // which one was played.
        double inWorkingFolder, besidePackage, inPackage;  // seconds, 0: none there
        size_t frames;                                      // at 4 per second
    };
    // At 4 frames per second a track of 1, 2 or 3 seconds gives 4, 8 or 12 pictures. Without a
    // track the 5-second effect gives 20.
    const Case cases[] = {
        {"beside the package", 0, 2, 0, 8},
        {"in the package", 0, 0, 3, 12},
        {"working folder first", 1, 2, 3, 4},
        {"beside before the package", 0, 2, 3, 8},
        {"nowhere: the last effect's end", 0, 0, 0, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the last case's tracks and pictures, which would otherwise be found or counted
        // again.
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "far");
        std::string packageMusic;
        if (c.inPackage > 0) {
            // The track is encoded in the working folder, read into memory and deleted, so it
            // exists only inside the package by the time the player starts.
            std::string t = Track("packed", c.inPackage);
            ASSERT_FALSE(t.empty());
            std::ifstream in(t, std::ios::binary);
            packageMusic.assign(std::istreambuf_iterator<char>(in), {});
            fs::remove(t);
        }
        ASSERT_TRUE(CreatePackage(ToWide((dir_ / "far" / "song.dat").string()).c_str()));
        ASSERT_TRUE(PackageWriteStream(u"script.xml", std::strlen(kScript), kScript));
        if (!packageMusic.empty()) {
            ASSERT_TRUE(PackageWriteStream(u"music.ogg", packageMusic.size(), packageMusic.data()));
        }
        ASSERT_TRUE(ClosePackage());
        if (c.inWorkingFolder > 0) {
            ASSERT_FALSE(Track("music", c.inWorkingFolder).empty());
        }
        if (c.besidePackage > 0) {
            // Encoded under another name and then moved, because Track writes to the working
            // folder and would overwrite the music.ogg that the step above may have put there.
            ASSERT_FALSE(Track("beside", c.besidePackage).empty());
            fs::rename(dir_ / "beside.ogg", dir_ / "far" / "music.ogg");
        }
        std::string err;
        // The player runs in dir_ while the package lies in far, which keeps the working folder
        // and the package's folder apart.
        ASSERT_EQ(RunPlayer("--render frames --size 16x16 --fps 4 far/song.dat", &err), 0) << err;
        EXPECT_EQ(FramesIn(dir_ / "frames"), c.frames) << err;
        if (c.frames == 20) {
            // The messages show the resolved path, so the expected text must be resolved too in
            // case the temporary folder is reached through a link.
            std::string here = fs::canonical(dir_).string();
            EXPECT_NE(err.find("Error 2 loading audio '" + here + "/music.ogg'"), std::string::npos)
                << err;
            EXPECT_NE(err.find("The music was looked for as '" + here + "/music.ogg', '" + here +
                               "/far/music.ogg' and in the package 'far/song.dat'"),
                      std::string::npos)
                << err;
            EXPECT_NE(err.find("plays on the clock to the end of its last effect"), std::string::npos);
        } else {
            EXPECT_EQ(err.find("error"), std::string::npos) << err;
        }
    }
}

// Without music, playback in real time lasts until the last effect ends, not one frame.
TEST_F(PlayerMusic, WithoutMusicPlaysToTheLastEffectsEnd) {
    std::ofstream(dir_ / "script.xml") << R"(<script><config name="Short"/><timeline>
        <effect id="0" type="colorClear" name="clear" start="0" length="1.5" layer="0"/>
        </timeline></script>)";
    std::string err;
    auto start = std::chrono::steady_clock::now();
    // --no-wait matters here: the pause at the start would lengthen the run, and the time check
    // could pass even if the demo ended after one frame.
    ASSERT_EQ(RunPlayer("script.xml --headless --size 16x16 --no-wait", &err), 0) << err;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A little under the effect's 1.5 seconds, to leave some slack at the end.
    EXPECT_GE(seconds, 1.4);
}

// A demo that does not load is refused before it plays, in real time and offline alike.
TEST_F(PlayerFiles, ADemoThatDoesNotLoadExitsWithOne) {
    // Shared by the three cases about fx.py: the XML is sound, so only the Python file can stop
    // the demo from loading.
    const std::string fx = R"(<script><config name="Broken"/><resources>
        <resource id="0" name="fx" type="script" file="fx.py"/></resources><timeline>
        <effect id="0" type="dark" name="dark" start="0" length="1" layer="0"/></timeline></script>)";
    struct Case {
        const char* name;
        const char* demo;
        std::string script;  // script.xml (written loose, or packed for demo.dat)
        const char* python;  // fx.py, or null for none
        // A part of the expected message. For a packed script it starts with the package's name,
        // as in demo.dat:script.xml(3), where the 3 is the line.
        std::string said;
    };
    const Case cases[] = {
        {"packed script.xml broken on line 3", "demo.dat", "<script>\n<config name='x'>\n</script>",
         nullptr, "demo.dat:script.xml(3) : parse error: <config> is closed by </script>"},
        {"loose script.xml broken on line 3", "script.xml", "<script>\n\n<timeline></script>",
         nullptr, "script.xml(3) : parse error"},
        {"script with a syntax error", "script.xml", fx, "class Dark:\n    def render(self\n",
         "The script "},
        {"script raising while it loads", "script.xml", fx, "raise ValueError('no dark')\n",
         "ValueError: no dark"},
        {"script missing", "script.xml", fx, nullptr, "Cannot read the script "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An fx.py left by an earlier case would be found by the one that needs it missing.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        if (std::string(c.demo) == "demo.dat")
            MakePackage(dir_ / "demo.dat", c.script);
        else
            std::ofstream(dir_ / "script.xml") << c.script;
        if (c.python) std::ofstream(dir_ / "fx.py") << c.python;
        // Both ways of playing must refuse with the same reason.
        for (const char* mode : {"--render frames", "--headless --no-wait"}) {
            std::string err;
            EXPECT_EQ(RunPlayer(std::string(mode) + " --size 16x16 " + c.demo, &err), 1) << err;
            EXPECT_NE(err.find(c.said), std::string::npos) << err;
            EXPECT_NE(err.find("cannot set up the demo"), std::string::npos) << err;
            // The refusal has to come before the output folder is made, so a failed render leaves
            // nothing behind.
            EXPECT_FALSE(fs::exists(dir_ / "frames"));
        }
    }
}

// Live reload is for a script.xml being worked on: on in a window by default, headless only
// when asked, never for a package or an offline render.
TEST_F(PlayerFiles, SavesAreWatchedOnlyForALooseDemoAsAsked) {
    // An effect of 0.3 seconds keeps the five runs short.
    const std::string script = R"(<script><config name="W"/><timeline>
        <effect id="0" type="colorClear" name="c" start="0" length="0.3" layer="0"/>
        </timeline></script>)";
    // The same script lies there both loose and packed, so the results can differ only by how the
    // demo was opened and by the options.
    std::ofstream(dir_ / "script.xml") << script;
    MakePackage(dir_ / "w.dat", script);
    // The runs are all headless, which is why script.xml alone is not watched. With both options
    // given, the later --no-watch wins.
    struct Case {
        const char* args;
        bool watched;
    } cases[] = {
        {"script.xml --watch", true},
        {"script.xml", false},
        {"script.xml --watch --no-watch", false},
        {"w.dat --watch", false},
        {"script.xml --watch --render frames --to 0.1", false},
    };
    // Logged at info level, so the runs need --log info; without it the cases expecting no
    // watching would pass whatever the player did.
    const char* kWatching = "Watching the demo's files: a save reloads what it changed (F5 reloads everything)";
    for (const Case& c : cases) {
        std::string err;
        EXPECT_EQ(RunPlayer(std::string("--headless --size 32x24 --no-wait --log info ") + c.args, &err), 0)
            << c.args << "\n" << err;
        // Compares presence with expectation, so the line must appear where watching is on and be
        // absent where it is off.
        EXPECT_EQ(err.find(kWatching) != std::string::npos, c.watched) << c.args << "\n" << err;
    }
}
