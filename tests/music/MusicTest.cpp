// The music state on the virtual clock: every time below is reached by Advance, never by
// waiting.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

#include "TestUtil.h"
#include "music/Music.h"
#include "music/MusicTracks.h"
#include "runtime/Text.h"

using namespace musictest;

namespace {

class MusicTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveEncoder(Codec::kOgg)) GTEST_SKIP() << "sox is needed to make test tracks";
    }
    // Loads a generated track, paused at 0.
    static void Load(CMusic& music, const std::string& name, bool loop = false) {
        std::string path = Track(name);
        ASSERT_FALSE(path.empty()) << name;
        music.SetLoop(loop);
        music.SetMusicFile(Wide(path).c_str());
        ASSERT_TRUE(music.HasStream()) << name;
    }
    static double Seconds(const std::string& name) {
        const TrackSpec& s = TrackSpecs().at(name);
        return static_cast<double>(s.frames) / s.rate;
    }
};

TEST_F(MusicTest, SpeedOnTheClock) {
    struct {
        const char* track;
        float speed;
        uint32_t frequency;  // the stream's rate times speed
        double advance;      // seconds of real time
    } cases[] = {
        {"tone44", 1.0f, 44100, 1.0}, {"tone44", 0.5f, 22050, 2.0},  {"tone44", 1.5f, 66150, 1.0},
        {"tone48", 1.0f, 48000, 1.0}, {"tone48", 0.75f, 36000, 2.0}, {"tone22", 2.0f, 44100, 0.5},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.track) + " at " + std::to_string(c.speed));
        CMusic music(MusicOutputChoice::kVirtual);
        Load(music, c.track);
        uint32_t rate = TrackSpecs().at(c.track).rate;
        EXPECT_EQ(music.GetSampleRate(), rate);
        music.SetSpeed(c.speed);
        EXPECT_EQ(music.GetFrequency(), c.frequency);
        EXPECT_EQ(music.GetSpeed(), c.speed);
        music.SetPaused(false);
        // Frame-sized steps, as the offline renderer takes them.
        for (int i = 0; i < 30; ++i) music.Advance(c.advance / 30);
        EXPECT_NEAR(music.GetTime(), c.advance * c.frequency / rate, 1e-4);
        // Paused, the stream holds its position whatever the output does.
        float at = music.GetTime();
        music.SetPaused(true);
        music.Advance(0.5);
        EXPECT_EQ(music.GetTime(), at);
    }
}

TEST_F(MusicTest, StreamEndsAtItsLengthUnlessItLoops) {
    const double length = Seconds("tone44");
    {
        CMusic music(MusicOutputChoice::kVirtual);
        Load(music, "tone44", false);
        EXPECT_FLOAT_EQ(music.GetLength(), static_cast<float>(length));
        music.SetPaused(false);
        music.Advance(length - 0.5);
        EXPECT_LT(music.GetTime(), music.GetLength());
        music.Advance(1.0);
        // Exactly the length, so "the music length is not greater than the time" ends the demo.
        EXPECT_EQ(music.GetTime(), music.GetLength());
        music.SetTime(100.0f);
        EXPECT_EQ(music.GetTime(), music.GetLength());
    }
    {
        CMusic music(MusicOutputChoice::kVirtual);
        Load(music, "tone44", true);
        music.SetPaused(false);
        music.Advance(length + 0.25);
        EXPECT_NEAR(music.GetTime(), 0.25, 1e-4);
        music.Advance(length);
        EXPECT_NEAR(music.GetTime(), 0.25, 1e-4);
    }
}

TEST_F(MusicTest, SeekAndPause) {
    CMusic music(MusicOutputChoice::kVirtual);
    Load(music, "tone44");
    EXPECT_TRUE(music.IsPaused());
    EXPECT_EQ(music.GetTime(), 0.0f);

    music.SetTime(-3.0f);
    EXPECT_EQ(music.GetTime(), 0.0f);

    // A seek while paused stays paused and shows the new time at once, to the sample.
    music.SetTime(1.2345f);
    EXPECT_TRUE(music.IsPaused());
    const double frame = std::floor(static_cast<double>(1.2345f) * 44100);
    EXPECT_FLOAT_EQ(music.GetTime(), static_cast<float>(frame / 44100));
    EXPECT_FLOAT_EQ(music.GetClock(), 1.2345f);
    music.Advance(1.0);
    EXPECT_FLOAT_EQ(music.GetTime(), static_cast<float>(frame / 44100));

    music.SetPaused(false);
    music.Advance(0.5);
    EXPECT_NEAR(music.GetTime(), frame / 44100 + 0.5, 1e-5);

    // A seek while playing keeps playing.
    music.SetTime(0.25f);
    EXPECT_FALSE(music.IsPaused());
    music.Advance(0.25);
    EXPECT_NEAR(music.GetTime(), 0.5, 1e-5);
}

TEST_F(MusicTest, WithoutStreamTheClockIsTheTime) {
    CMusic music(MusicOutputChoice::kVirtual);
    EXPECT_FALSE(music.HasStream());
    EXPECT_EQ(music.GetLength(), 0.0f);
    music.SetTime(2.5f);
    EXPECT_EQ(music.GetTime(), 2.5f);
    music.AdvanceClock(1.0f);  // paused: the clock stays
    EXPECT_EQ(music.GetTime(), 2.5f);
    music.SetPaused(false);
    music.AdvanceClock(0.5f);
    EXPECT_EQ(music.GetTime(), 3.0f);
    music.SetTime(-1.0f);
    EXPECT_EQ(music.GetTime(), 0.0f);
    music.SetSpeed(2.0f);  // no stream: only the speed is kept
    EXPECT_EQ(music.GetSpeed(), 2.0f);
}

// Offline, the spectrum is read from the decoded music at the demo's time, so it follows
// seeks and playback as it would in real time.
TEST_F(MusicTest, SpectrumFollowsTheMusicAtItsTime) {
    CMusic music(MusicOutputChoice::kVirtual);
    ASSERT_EQ(CMusic::GetSpectrumSource(), &music);
    Load(music, "twotone");
    SpectrumFunction fft = CMusic::GetSpectrumFunction();
    auto frames = [&](int n) {
        for (int i = 0; i < n; ++i) {
            music.ClearSpectrumComputed();
            fft(0);
        }
    };
    music.SetTime(0.5f);
    frames(8);
    EXPECT_GT(fft(5), 0.7f);
    EXPECT_LT(fft(20), 0.02f);

    music.SetTime(2.0f);
    frames(8);
    EXPECT_LT(fft(5), 0.02f);
    EXPECT_GT(fft(20), 0.7f);

    // Played on from 1.0 s to 2.0 s, it crosses into the second tone.
    music.SetTime(1.0f);
    frames(8);
    EXPECT_GT(fft(5), 0.7f);
    music.SetPaused(false);
    for (int i = 0; i < 60; ++i) {
        music.Advance(1.0 / 60);
        frames(1);
    }
    EXPECT_GT(fft(20), 0.7f);
    EXPECT_LT(fft(5), 0.02f);
}

TEST_F(MusicTest, SameFileInOtherCaseKeepsTheStream) {
    TempFolder dir;
    ASSERT_TRUE(std::filesystem::exists(Track("tone44")));
    std::filesystem::copy_file(Track("tone44"), dir / "Tone.ogg");
    const std::u16string path = Wide(dir / "Tone.ogg");
    const std::u16string other = Wide(dir / "tONE.OGG");

    CMusic music(MusicOutputChoice::kVirtual);
    music.SetLoop(false);
    music.SetMusicFile(path.c_str());
    ASSERT_TRUE(music.HasStream());
    music.SetTime(1.0f);
    music.SetPaused(false);
    music.Advance(0.5);
    music.SetMusicFile(other.c_str());
    EXPECT_FALSE(music.IsPaused());
    EXPECT_NEAR(music.GetTime(), 1.5, 1e-5);
    EXPECT_EQ(std::u16string(music.GetMusicFile()), path);

    // Unloading forgets the file; the other spelling then loads, resolved on disk.
    music.SetMusicFile(nullptr);
    EXPECT_FALSE(music.HasStream());
    EXPECT_TRUE(music.IsPaused());
    EXPECT_EQ(music.GetTime(), 0.0f);
    EXPECT_EQ(std::u16string(music.GetMusicFile()), u"");
    music.SetMusicFile(other.c_str());
    EXPECT_TRUE(music.HasStream());
    EXPECT_EQ(music.GetTime(), 0.0f);
    EXPECT_TRUE(music.IsPaused());
}

// A copy of the loaded music, from a file or from bytes held in memory (a package's), stands
// at 0 however the first stream has moved, and reads the same frames either way.
TEST_F(MusicTest, ACopyOfTheMusicReadsTheSameFrames) {
    const std::string path = Track("tone44");
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<float> read[2];
    for (bool fromBytes : {false, true}) {
        SCOPED_TRACE(fromBytes ? "from bytes" : "from the file");
        CMusic music(MusicOutputChoice::kVirtual);
        uint32_t error = 1;
        EXPECT_EQ(music.OpenCopy(&error), nullptr);  // nothing loaded
        EXPECT_EQ(error, 0u);
        if (fromBytes)
            music.SetMusicData(u"tone.ogg", bytes, u"memory");
        else
            music.SetMusicFile(Wide(path).c_str());
        ASSERT_TRUE(music.HasStream());
        music.SetTime(2.0f);
        CMusicStream* copy = music.OpenCopy(&error);
        ASSERT_NE(copy, nullptr) << error;
        EXPECT_EQ(copy->Length(), 3u * 44100 + 17);
        std::vector<float>& frames = read[fromBytes];
        frames.resize(2 * 8192);
        ASSERT_TRUE(copy->Read(0, 8192, frames.data(), true));
        EXPECT_GT(*std::max_element(frames.begin(), frames.end()), 0.5f);  // the tone from 0
        CMusicStream::Delete(copy);
    }
    EXPECT_EQ(read[0], read[1]);
}

TEST_F(MusicTest, RelativePathsStartAtTheWorkingDirectory) {
    TempFolder dir;
    std::filesystem::create_directory(dir.Path() / "Music");
    std::filesystem::copy_file(Track("tone48"), dir / "Music/Tone.ogg");
    char saved[4096];
    ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
    CMusic music(MusicOutputChoice::kVirtual);
    LogCapture log;
    music.SetMusicFile(u"music\\TONE.ogg");  // as a demo made on Windows names it
    EXPECT_EQ(::chdir(saved), 0);
    EXPECT_TRUE(music.HasStream()) << (log.Count() ? ToUtf8(log.Last()) : "");
    EXPECT_EQ(music.GetSampleRate(), 48000u);
    EXPECT_EQ(std::u16string(music.GetMusicFile()), u"music\\TONE.ogg");
}

TEST_F(MusicTest, FailedLoadIsReportedAndKeepsThePath) {
    TempFolder dir;
    std::ofstream(dir / "text.mp3") << "not music\n";
    struct {
        std::string name;
        uint32_t error;
    } cases[] = {{"missing.ogg", 2}, {"text.mp3", 41}};
    for (auto& c : cases) {
        CMusic music(MusicOutputChoice::kVirtual);
        music.SetPaused(false);
        music.SetTime(4.0f);
        LogCapture log;
        const std::u16string path = Wide(dir / c.name);
        music.SetMusicFile(path.c_str());
        EXPECT_FALSE(music.HasStream());
        EXPECT_EQ(music.GetLastError(), c.error);
        ASSERT_EQ(log.Count(), 1u);
        EXPECT_EQ(log.All()[0].first, LOG_ERROR);
        EXPECT_EQ(log.Last(),
                  u"Error " + Wide(std::to_string(c.error)) + u" loading audio '" + path + u"'");
        // Flags and clock as they were; the path is kept, so the same file is not retried.
        EXPECT_FALSE(music.IsPaused());
        EXPECT_EQ(music.GetTime(), 4.0f);
        EXPECT_EQ(std::u16string(music.GetMusicFile()), path);
        music.SetMusicFile(path.c_str());
        EXPECT_EQ(log.Count(), 1u);
        music.SetMusicFile(nullptr);
        music.SetMusicFile(path.c_str());
        EXPECT_EQ(log.Count(), 2u);
    }
}

// Damaged files come from outside. Those that still open play to their end, seek and show
// a spectrum without reading out of bounds (the sanitizer build checks); the time ends at
// their length however much the decoder delivers.
TEST(MusicDamaged, DamagedStreamsPlayToTheirEndOrAreRefused) {
    TempFolder dir;
    int tried = 0;
    for (Codec codec : {Codec::kOgg, Codec::kMp3}) {
        if (!HaveEncoder(codec)) continue;
        std::string good = MakeTrack(dir, "good", codec, 44100, 2, 88200, Sine(1000, 0.5, 44100));
        ASSERT_FALSE(good.empty());
        std::ifstream in(good, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        std::string truncated = bytes.substr(0, bytes.size() / 2);
        std::string scrambled = bytes;
        uint32_t x = 12345;
        for (size_t i = bytes.size() / 4; i < bytes.size() * 3 / 4; i += 7) {
            x = x * 1103515245 + 12345;
            scrambled[i] = static_cast<char>(x >> 16);
        }
        int variant = 0;
        for (const std::string& damaged : {truncated, scrambled}) {
            std::string path = dir / ("bad" + std::to_string(variant++) + "." + CodecName(codec));
            std::ofstream(path, std::ios::binary) << damaged;
            SCOPED_TRACE(path);
            ++tried;
            LogCapture log;
            CMusic music(MusicOutputChoice::kVirtual);
            music.SetLoop(false);
            music.SetMusicFile(Wide(path).c_str());
            if (!music.HasStream()) {
                EXPECT_EQ(music.GetLastError(), kMusicErrorFormat);
                EXPECT_EQ(log.Count(), 1u);
                continue;
            }
            SpectrumFunction fft = CMusic::GetSpectrumFunction();
            music.SetPaused(false);
            int frames = 0;
            for (; frames < 1000 && music.GetTime() < music.GetLength(); ++frames) {
                music.Advance(0.05);
                music.ClearSpectrumComputed();
                EXPECT_TRUE(std::isfinite(fft(10)));
                if (frames == 10) music.SetTime(music.GetLength() / 2);
            }
            EXPECT_EQ(music.GetTime(), music.GetLength());
        }
    }
    if (tried == 0) GTEST_SKIP() << "no encoder here";
}

}  // namespace
