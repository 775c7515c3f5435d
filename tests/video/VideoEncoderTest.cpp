/*
 * Checks the video encoder from outside: which paths and settings it refuses and in what words,
 * whether a written file reads back as it was fed, and what a failed or abandoned export leaves on
 * disk. The round trip opens an encoder, pushes each picture followed by its stretch of sound,
 * finishes the file and only then hands it to videotest::Decode, which uses FFmpeg directly. The
 * pictures and clicks are synthetic, so every expected value can be computed from the frame
 * number.
 */
#include "video/VideoEncoder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "video/VideoTestUtil.h"

namespace fs = std::filesystem;

namespace {

// Gives each test an empty place for its files and deletes it with its contents afterwards. The
// process id in the name keeps test processes that run at the same time out of each other's
// folder.
class VideoFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("qm_video_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

// At 12 frames a second, one picture lasts 3675 sample frames of 44100 Hz sound, a whole number.
VideoSettings Settings(uint32_t w, uint32_t h, const char* quality = "") {
    VideoSettings s;
    s.width = w;
    s.height = h;
    s.fps = 12;
    s.quality = quality;
    return s;
}

TEST(VideoEncoder, RefusesWhatItCannotWriteAndSaysWhatItCan) {
    const std::string formats = AvailableVideoFormats();
    // Every encoder the formats need is in Debian's FFmpeg, as scripts/setup installs it.
    EXPECT_EQ(formats,
              ".mp4 (H.264 + AAC), .mkv (H.264 + FLAC; FFV1 with --quality lossless), .webm (VP9 + Opus)");
    // The messages are compared whole, so rewording one means changing it here too. The size
    // suggested for an odd side is the next even number down, 65 to 64, except that 1 goes up to 2
    // because 0 is no size.
    const struct {
        const char* path;
        uint32_t w, h;
        const char* quality;
        std::string message;  // empty: accepted
    } cases[] = {
        {"a.mp4", 64, 48, "", ""},
        {"a.MKV", 63, 47, "lossless", ""},  // RGB keeps every pixel: odd sizes are fine
        {"a.webm", 64, 48, "63", ""},
        {"a.avi", 64, 48, "", "cannot export 'a.avi': .avi is not a video format the player writes; it writes " + formats},
        {"dir.x/a", 64, 48, "", "cannot export 'dir.x/a': no extension is not a video format the player writes; it writes " + formats},
        {"a.mp4", 65, 48, "", "odd size 65x48: .mp4 video (yuv420p) needs an even width and height; use --size 64x48 or --quality lossless with .mkv"},
        {"a.webm", 64, 1, "", "odd size 64x1: .webm video (yuv420p) needs an even width and height; use --size 64x2 or --quality lossless with .mkv"},
        {"a.mp4", 64, 48, "52", "bad --quality '52' for .mp4 (use 0 to 51, lower is better)"},
        {"a.mkv", 64, 48, "best", "bad --quality 'best' for .mkv (use 0 to 51, lower is better, or lossless)"},
        {"a.webm", 64, 48, "lossless", "--quality lossless is for .mkv (FFV1); .webm has no lossless codec here"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CVideoEncoder::Check(c.path, Settings(c.w, c.h, c.quality)), c.message) << c.path;
    // Having a video extension and being writable are separate questions: x.avi passes here
    // although Check refuses .avi. A dot in a folder name does not count as an extension.
    EXPECT_TRUE(IsVideoPath("x.avi"));
    EXPECT_TRUE(IsVideoPath("x.Mp4"));
    EXPECT_FALSE(IsVideoPath("frames"));
    EXPECT_FALSE(IsVideoPath("v1.0/frames"));
}

// Frame i is a flat colour that steps with i; the sound is silence with clicks at 0.5 s and
// 1.5 s. Each container gives back as many frames at the rate, the colours, the clicks where
// they were, and as much sound as picture.
TEST_F(VideoFiles, EachContainerReadsBackAsWritten) {
    const struct {
        const char* name;
        const char* quality;
        const char* video;
        const char* audio;
        int tolerance;  // per colour channel
    } cases[] = {
        {"a.mp4", "", "h264", "aac", 3},
        {"a.webm", "", "vp9", "opus", 3},
        {"a.mkv", "", "h264", "flac", 3},
        {"b.mkv", "lossless", "ffv1", "flac", 0},
    };
    // 24 frames at 12 a second make 2 seconds, long enough to hold both clicks.
    constexpr uint32_t kW = 64, kH = 48, kFrames = 24, kRate = 44100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VideoSettings s = Settings(kW, kH, c.quality);
        s.audioRate = kRate;
        CVideoEncoder encoder;
        std::string error;
        ASSERT_TRUE(encoder.Open(Path(c.name), s, &error)) << error;
        std::vector<uint8_t> picture(kW * kH * 4);
        std::vector<float> sound;
        for (uint32_t i = 0; i < kFrames; ++i) {
            // Red climbs from 0 to 230 while blue falls from 250 to 20, so neither wraps in 8
            // bits. Neighbouring frames differ by 10, more than the widest tolerance of 3, so a
            // dropped or swapped frame shows up.
            for (size_t p = 0; p < picture.size(); p += 4) {
                picture[p] = uint8_t(10 * i);
                picture[p + 1] = 128;
                picture[p + 2] = uint8_t(250 - 10 * i);
            }
            ASSERT_TRUE(encoder.PushFrame(picture.data(), kW * 4));
            // Multiplying before dividing makes each stretch end where the next begins, with no
            // drift. Frame 6 covers samples 22050 to 25725, and the last frame ends at 88200,
            // exactly 2 seconds.
            size_t begin = size_t(i) * kRate / s.fps, end = size_t(i + 1) * kRate / s.fps;
            sound.assign((end - begin) * 2, 0.0f);
            // The clicks are samples 22050 and 66150, the first ones of frames 6 and 18. Both
            // channels get the value because the sound is interleaved stereo, and the assign above
            // has cleared any earlier click.
            for (size_t k : {kRate / 2, kRate * 3 / 2}) {
                if (k >= begin && k < end) sound[(k - begin) * 2] = sound[(k - begin) * 2 + 1] = 0.9f;
            }
            // The length counts sample pairs, not floats.
            ASSERT_TRUE(encoder.PushAudio(sound.data(), end - begin));
        }
        ASSERT_TRUE(encoder.Finish(&error)) << error;

        videotest::Decoded d = videotest::Decode(Path(c.name));
        ASSERT_EQ(d.error, "");
        EXPECT_EQ(d.videoCodec, c.video);
        EXPECT_EQ(d.audioCodec, c.audio);
        EXPECT_EQ(d.width, int(kW));
        EXPECT_EQ(d.height, int(kH));
        EXPECT_EQ(av_cmp_q(d.frameRate, AVRational{12, 1}), 0) << d.frameRate.num << "/" << d.frameRate.den;
        // Stops the test on a wrong count, since the loop below indexes d.frames and d.pts up to
        // kFrames.
        ASSERT_EQ(d.frames.size(), kFrames);
        // Only the lossy files are checked for BT.709 tags; the lossless one has tolerance 0 and
        // stores RGB.
        if (c.tolerance) {
            EXPECT_EQ(d.primaries, AVCOL_PRI_BT709);
            EXPECT_EQ(d.colorspace, AVCOL_SPC_BT709);
        }
        for (uint32_t i = 0; i < kFrames; ++i) {
            // The centre pixel, row 24 and column 32, at byte (24 * 64 + 32) * 3 = 4704. The
            // picture is flat, so one pixel stands for the frame.
            const uint8_t* p = d.frames[i].data() + (kH / 2 * kW + kW / 2) * 3;
            EXPECT_NEAR(p[0], 10 * i, c.tolerance) << "frame " << i;
            EXPECT_NEAR(p[1], 128, c.tolerance) << "frame " << i;
            EXPECT_NEAR(p[2], 250 - 10 * i, c.tolerance) << "frame " << i;
            EXPECT_EQ(d.pts[i], int64_t(i));
        }
        // One audio frame of the codecs: 1024 samples (AAC), 20 ms (Opus).
        const double frame = 1024.0 / d.sampleRate;
        // The allowance is 1024 samples, about 23 ms at 44100 Hz. At 48000 Hz it is about 21 ms,
        // which still covers a 20 ms Opus frame.
        EXPECT_NEAR(double(d.left.size()) / d.sampleRate, 2.0, frame);
        EXPECT_NEAR(d.duration, 2.0, frame);
        std::vector<size_t> clicks = videotest::Clicks(d.left);
        ASSERT_EQ(clicks.size(), 2u);
        EXPECT_NEAR(double(clicks[0]) / d.sampleRate, 0.5, frame);
        EXPECT_NEAR(double(clicks[1]) / d.sampleRate, 1.5, frame);
    }
}

// A file that cannot be created is said, and one given up is removed.
TEST_F(VideoFiles, FailuresLeaveNoHalfFile) {
    CVideoEncoder encoder;
    std::string error;
    std::string nowhere = Path("no/such/folder/a.mp4");
    EXPECT_FALSE(encoder.Open(nowhere, Settings(64, 48), &error));
    EXPECT_EQ(error, "cannot export '" + nowhere + "': cannot create the file: No such file or directory");
    // The same encoder object is opened again, so a failed Open must leave it usable.
    ASSERT_TRUE(encoder.Open(Path("a.mp4"), Settings(64, 48), &error)) << error;
    std::vector<uint8_t> picture(64 * 48 * 4, 7);
    ASSERT_TRUE(encoder.PushFrame(picture.data(), 64 * 4));
    // A frame has already been accepted, so Abandon has an open export to give up. Afterwards the
    // file is gone and further frames are refused.
    encoder.Abandon();
    EXPECT_FALSE(fs::exists(Path("a.mp4")));
    EXPECT_FALSE(encoder.PushFrame(picture.data(), 64 * 4));
}

}  // namespace
