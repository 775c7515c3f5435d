// The player's export of a demo to a video file, run as a user runs it and read back through
// FFmpeg's libraries.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/RunPlayer.h"
#include "image/GrImage.h"
#include "music/MusicTestUtil.h"
#include "video/VideoTestUtil.h"

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A PNG frame of the player as RGB, 3 bytes a pixel.
std::vector<uint8_t> PngAsRgb(const fs::path& path) {
    std::string bytes = ReadFile(path);
    GrImage* image = nullptr;
    if (!GrImageDecode(bytes.data(), bytes.size(), &image, nullptr)) return {};
    GrImagePtr argb(GrImageConvert(image, GR_ARGB8888));
    GrImageFree(image);
    std::vector<uint8_t> rgb;
    for (uint32_t y = 0; y < argb->height; ++y) {
        const uint8_t* row = GrImageLevel(argb.get(), 0) + size_t(y) * argb->pitch[0];
        for (uint32_t x = 0; x < argb->width; ++x) rgb.insert(rgb.end(), {row[4 * x + 2], row[4 * x + 1], row[4 * x]});
    }
    return rgb;
}

class VideoExport : public ::testing::Test {
protected:
    int Run(const std::string& args, std::string* err) { return RunPlayerIn(dir_.Path(), args, err); }
    std::string Path(const std::string& name) const { return dir_ / name; }

    musictest::TempFolder dir_;
};

// Red follows a curve (25 a second), green and blue stay; the music is silence with short
// clicks at 0.75, 1.6 and 2.3 s.
TEST_F(VideoExport, EachContainerMatchesThePngFramesAndTheMusic) {
    SKIP_WITHOUT_ENCODER(musictest::Codec::kOgg);
    constexpr uint32_t kRate = 44100;
    const double clicks[] = {0.75, 1.6, 2.3};
    std::string music = musictest::MakeTrack(dir_, "music", musictest::Codec::kOgg, kRate, 2, 5 * kRate,
                                             [&](uint64_t i, uint32_t) {
                                                 for (double c : clicks) {
                                                     auto at = uint64_t(c * kRate);
                                                     if (i >= at && i < at + 64) return 0.8;
                                                 }
                                                 return 0.0;
                                             });
    ASSERT_FALSE(music.empty());
    std::ofstream(Path("script.xml")) << R"(<script><config name="Ramp" aspectRatio="4:3"/><resources>
        <resource id="0" name="song" type="mp3" file="music.ogg"/></resources><timeline>
        <effect id="0" type="colorClear" name="ramp" start="0" length="10" layer="0">
          <param name="color_r" value="0" curve="0"/><param name="color_g" value="40"/>
          <param name="color_b" value="200"/></effect></timeline>
        <modifiers><curves><curve id="0" name="r" type="Linear" min="0" max="255">
          <keys><key time="0" value="0"/><key time="10" value="250"/></keys></curve>
        </curves></modifiers></script>)";
    const std::string span = " --size 64x48 --fps 10 --from 1 --to 3";
    std::string err;
    ASSERT_EQ(Run("script.xml --render frames" + span, &err), 0) << err;

    const struct {
        const char* name;
        const char* options;
        const char* video;
        const char* audio;
    } cases[] = {
        {"out.mp4", "", "h264", "aac"},
        {"out.webm", "", "vp9", "opus"},
        {"out.mkv", "", "h264", "flac"},
        {"lossless.mkv", " --quality lossless", "ffv1", "flac"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Run(std::string("script.xml --render ") + c.name + span + c.options, &err), 0) << err;
        // Without a terminal, a progress line every tenth of the way.
        EXPECT_NE(err.find("quelmoth-player: 10%: 2/20 frames, "), std::string::npos) << err;
        EXPECT_NE(err.find("quelmoth-player: 100%: 20/20 frames, "), std::string::npos) << err;
        videotest::Decoded d = videotest::Decode(Path(c.name));
        ASSERT_EQ(d.error, "");
        EXPECT_EQ(d.videoCodec, c.video);
        EXPECT_EQ(d.audioCodec, c.audio);
        EXPECT_EQ(av_cmp_q(d.frameRate, AVRational{10, 1}), 0);
        ASSERT_EQ(d.frames.size(), 20u);
        const double audioFrame = 1024.0 / d.sampleRate;
        EXPECT_NEAR(d.duration, 2.0, audioFrame);
        EXPECT_NEAR(double(d.left.size()) / d.sampleRate, 2.0, audioFrame);
        // The first frame shows the curve at --from: red 25.
        const uint8_t* mid = d.frames[0].data() + (24 * 64 + 32) * 3;
        EXPECT_NEAR(mid[0], 25, 2);
        EXPECT_NEAR(mid[1], 40, 2);
        EXPECT_NEAR(mid[2], 200, 2);
        for (size_t i = 0; i < d.frames.size(); ++i) {
            char png[48];
            std::snprintf(png, sizeof png, "frames/frame%06zu.png", i);
            EXPECT_GE(videotest::Psnr(d.frames[i], PngAsRgb(Path(png))), 40.0) << png;
        }
        // The clicks inside [1, 3), where they sound in the export.
        std::vector<size_t> heard = videotest::Clicks(d.left);
        ASSERT_EQ(heard.size(), 2u);
        EXPECT_NEAR(double(heard[0]) / d.sampleRate, 1.6 - 1, audioFrame);
        EXPECT_NEAR(double(heard[1]) / d.sampleRate, 2.3 - 1, audioFrame);
    }
}

// A script effect whose picture depends on how many frames it has drawn: rendered whole and
// as two segments, the second run from 0 unseen up to its start, it gives the same frames.
TEST_F(VideoExport, SegmentsWithPreRollEqualTheWholeRun) {
    std::ofstream(Path("script.xml")) << R"(<script><config name="Count"/><resources>
        <resource id="0" name="fx" type="script" file="fx.py"/></resources><timeline>
        <effect id="0" type="count" name="count" start="0" length="10" layer="0"/></timeline></script>)";
    std::ofstream(Path("fx.py")) << "import demo, render\n"
                                    "class Count:\n"
                                    "    def create(self):\n"
                                    "        self.n = 0\n"
                                    "    def render(self, time, elapsed):\n"
                                    "        self.n += 1\n"
                                    "        render.clear(render.CLEAR_COLOR_BUFFER,\n"
                                    "                     ((self.n * 7 % 256) / 255.0, (self.n * 13 % 256) / 255.0, 0.5, 1.0))\n"
                                    "demo.registerEffect(Count, 'count')\n";
    const std::string common = " --size 32x24 --fps 10 --quality lossless --quiet";
    std::string err;
    ASSERT_EQ(Run("script.xml --render whole.mkv --to 4" + common, &err), 0) << err;
    ASSERT_EQ(Run("script.xml --render a.mkv --to 2" + common, &err), 0) << err;
    ASSERT_EQ(Run("script.xml --render b.mkv --from 2 --to 4" + common, &err), 0) << err;
    ASSERT_EQ(Run("script.xml --render fresh.mkv --from 2 --to 4 --preroll off" + common, &err), 0) << err;
    EXPECT_EQ(err.find('%'), std::string::npos) << err;  // --quiet
    videotest::Decoded whole = videotest::Decode(Path("whole.mkv"));
    videotest::Decoded a = videotest::Decode(Path("a.mkv"));
    videotest::Decoded b = videotest::Decode(Path("b.mkv"));
    videotest::Decoded fresh = videotest::Decode(Path("fresh.mkv"));
    ASSERT_EQ(whole.frames.size(), 40u);
    ASSERT_EQ(a.frames.size(), 20u);
    ASSERT_EQ(b.frames.size(), 20u);
    ASSERT_EQ(fresh.frames.size(), 20u);
    for (size_t i = 0; i < 20; ++i) {
        EXPECT_EQ(a.frames[i], whole.frames[i]) << "frame " << i;
        EXPECT_EQ(b.frames[i], whole.frames[20 + i]) << "frame " << 20 + i;
    }
    // Without the pre-roll the effect starts counting at 2 s: another picture.
    EXPECT_NE(fresh.frames[0], whole.frames[20]);
}

// A demo of 100 s of one colour: 3000 frames at 30 per second.
void WriteLongDemo(const fs::path& dir) {
    std::ofstream(dir / "script.xml") << R"(<script><config name="Long"/><timeline>
        <effect id="0" type="colorClear" name="c" start="0" length="600" layer="0">
          <param name="color_r" value="90"/></effect></timeline></script>)";
}

// Starts the player on the long demo in dir, exporting to `out` with standard error into
// err.txt there; files it writes may grow to at most maxBytes (0: no limit).
pid_t StartLongExport(const fs::path& dir, const char* out, rlim_t maxBytes = 0) {
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    if (!std::freopen("err.txt", "w", stderr) || !std::freopen("/dev/null", "w", stdout)) ::_exit(127);
    if (maxBytes) {
        // A write past the limit then fails as on a full disk, instead of killing the process.
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = {maxBytes, maxBytes};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ::execl(QM_PLAYER_EXE, QM_PLAYER_EXE, "script.xml", "--render", out, "--size", "64x48", "--fps", "30",
            "--to", "100", static_cast<char*>(nullptr));
    ::_exit(127);
}

// Ctrl+C during an export: the frames done so far make a file that plays, and it is said.
TEST_F(VideoExport, AnInterruptedExportIsFinalisedAndPlays) {
    WriteLongDemo(dir_.Path());
    pid_t pid = StartLongExport(dir_.Path(), "long.mp4");
    ASSERT_GT(pid, 0);
    // Interrupted once a tenth of the frames is done.
    const std::string errFile = Path("err.txt");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (ReadFile(errFile).find("10%:") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    std::string err = ReadFile(errFile);
    ASSERT_TRUE(WIFEXITED(status)) << err;
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT) << err;
    const std::string said = "quelmoth-player: interrupted: 'long.mp4' was finalised with the ";
    size_t at = err.find(said);
    ASSERT_NE(at, std::string::npos) << err;
    unsigned done = unsigned(std::stoul(err.substr(at + said.size())));
    EXPECT_GE(done, 300u);
    EXPECT_LT(done, 3000u);
    EXPECT_NE(err.find(" frames done (", at), std::string::npos) << err;
    videotest::Decoded d = videotest::Decode(Path("long.mp4"));
    ASSERT_EQ(d.error, "");
    EXPECT_EQ(d.frames.size(), done);
    EXPECT_NEAR(d.duration, done / 30.0, 0.05);
}

// A write that fails (here the file size limit, as a full disk would) stops the export with
// the reason, and the half-written file is removed.
TEST_F(VideoExport, AFailedWriteRemovesThePartialFileAndSaysSo) {
    WriteLongDemo(dir_.Path());
    pid_t pid = StartLongExport(dir_.Path(), "full.mp4", 16 * 1024);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    std::string err = ReadFile(Path("err.txt"));
    ASSERT_TRUE(WIFEXITED(status)) << err;
    EXPECT_EQ(WEXITSTATUS(status), 1) << err;
    EXPECT_NE(err.find("quelmoth-player: cannot write 'full.mp4': File too large; the partial file "
                       "was removed\n"),
              std::string::npos)
        << err;
    EXPECT_FALSE(fs::exists(Path("full.mp4")));
}

// On a terminal the progress is one line, redrawn in place at most ten times a second and
// left at its last state; no tenth-of-the-way lines.
TEST_F(VideoExport, OnATerminalTheProgressIsOneLineRedrawn) {
    if (!musictest::HaveTool("script")) GTEST_SKIP() << "script (util-linux) makes the terminal";
    WriteLongDemo(dir_.Path());
    const std::string cmd = "cd '" + dir_.Path().string() + "' && script -qec \"'" QM_PLAYER_EXE
                            "' script.xml --render t.mp4 --size 64x48 --fps 30 --to 10\" /dev/null";
    auto start = std::chrono::steady_clock::now();
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string shown;
    char buf[512];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) shown.append(buf, n);
    EXPECT_EQ(::pclose(p), 0) << shown;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Each redraw starts with a carriage return; the terminal adds one before each newline.
    size_t redraws = size_t(std::count(shown.begin(), shown.end(), '\r'));
    size_t newlines = size_t(std::count(shown.begin(), shown.end(), '\n'));
    EXPECT_GE(redraws - newlines, 2u) << shown;
    EXPECT_LE(redraws - newlines, size_t(seconds * 10) + 2) << shown;
    EXPECT_NE(shown.find("] 300/300 frames, "), std::string::npos) << shown;
    EXPECT_EQ(shown.find("%:"), std::string::npos) << shown;
}

// Refused before the demo loads, with what can be written; no file is left.
TEST_F(VideoExport, ABadExtensionOrAnOddSizeIsRefused) {
    std::ofstream(Path("script.xml")) << "<script><config name=\"None\"/></script>";
    const std::string formats =
        ".mp4 (H.264 + AAC), .mkv (H.264 + FLAC; FFV1 with --quality lossless), .webm (VP9 + Opus)";
    const struct {
        const char* args;
        const char* file;
        std::string message;
    } cases[] = {
        {"--render out.avi --size 64x48", "out.avi",
         "quelmoth-player: cannot export 'out.avi': .avi is not a video format the player writes; "
         "it writes " + formats + "\n"},
        {"--render out.mp4 --size 65x48", "out.mp4",
         "quelmoth-player: odd size 65x48: .mp4 video (yuv420p) needs an even width and height; use "
         "--size 64x48 or --quality lossless with .mkv\n"},
        {"--render out.webm --size 64x48 --quality lossless", "out.webm",
         "quelmoth-player: --quality lossless is for .mkv (FFV1); .webm has no lossless codec here\n"},
    };
    for (const auto& c : cases) {
        std::string err;
        EXPECT_EQ(Run(std::string("script.xml ") + c.args, &err), 2) << c.args;
        EXPECT_EQ(err, c.message);
        EXPECT_FALSE(fs::exists(Path(c.file))) << c.file;
    }
}

}  // namespace
