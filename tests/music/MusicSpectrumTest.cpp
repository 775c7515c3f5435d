#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "music/Music.h"
#include "music/MusicTracks.h"
#include "music/MusicSpectrum.h"

using namespace musictest;

namespace {

// A sine reads its amplitude in the band that holds its frequency, on a bin or between
// two, and leaves the bands away from it empty.
TEST(SpectrumAnalyser, SineReadsItsAmplitudeInItsBand) {
    struct {
        double bin;  // frequency in FFT bins
        double amplitude;
    } cases[] = {{84, 1.0}, {84.5, 1.0}, {300.25, 0.5}, {12, 0.25}, {460.75, 0.8}};
    CSpectrumAnalyser analyser;
    for (auto& c : cases) {
        SCOPED_TRACE("bin " + std::to_string(c.bin));
        std::vector<float> stereo(2 * 1024);
        for (int n = 0; n < 1024; ++n)
            stereo[2 * n] = stereo[2 * n + 1] =
                static_cast<float>(c.amplitude * std::sin(2 * kPi * c.bin * n / 1024 + 0.3));
        float bands[64];
        analyser.Bands(stereo.data(), bands);
        int band = static_cast<int>(c.bin) / 8;
        EXPECT_NEAR(bands[band], c.amplitude, 0.06 * c.amplitude);
        for (int b = 0; b < 64; ++b) {
            if (std::abs(b - band) > 1) {
                EXPECT_LT(bands[b], 0.01 * c.amplitude) << b;
            }
        }
    }
}

class MusicSpectrum : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveEncoder(Codec::kOgg)) GTEST_SKIP() << "sox is needed to make test tracks";
    }
    static void Frame(CMusic& music) {
        music.ClearSpectrumComputed();
        CMusic::GetSpectrumFunction()(0);
    }
};

TEST_F(MusicSpectrum, FullScaleSinePeaksNearOneInItsBand) {
    CMusic music(MusicOutputChoice::kVirtual);
    music.SetMusicFile(Wide(Track("tone44")).c_str());
    ASSERT_TRUE(music.HasStream());
    SpectrumFunction fft = CMusic::GetSpectrumFunction();
    music.SetPaused(false);
    for (int i = 0; i < 30; ++i) {
        music.Advance(1.0 / 60);
        Frame(music);
    }
    EXPECT_NEAR(fft(10), 1.0f, 0.05f);
    EXPECT_LT(fft(3), 0.01f);
    EXPECT_LT(fft(40), 0.01f);
}

TEST_F(MusicSpectrum, TheSpectrumCapAndDecay) {
    CMusic music(MusicOutputChoice::kVirtual);
    ASSERT_EQ(CMusic::GetSpectrumSource(), &music);
    music.SetMusicFile(Wide(Track("top48")).c_str());
    ASSERT_TRUE(music.HasStream());
    music.SetTime(0.5f);
    SpectrumFunction fft = CMusic::GetSpectrumFunction();

    // Smoothing: the same picture twice (paused) moves 0.8 of the way each frame, so the
    // second frame reads 0.96 of the band where the first read 0.8.
    Frame(music);
    float first = fft(63);
    Frame(music);
    float second = fft(63);
    EXPECT_NEAR(second / first, 0.96f / 0.8f, 1e-5f);
    for (int i = 0; i < 10; ++i) Frame(music);
    EXPECT_NEAR(fft(63), 0.5f, 0.03f);

    // Indices past the last band read the last band.
    for (uint32_t band : {64u, 1000u, 0xFFFFFFFFu}) EXPECT_EQ(fft(band), fft(63)) << band;
    EXPECT_LT(fft(62), 0.5f * fft(63));

    // Without music 0.2 of the previous value remains per frame.
    music.SetMusicFile(nullptr);
    float previous = fft(63);
    for (int i = 0; i < 5; ++i) {
        Frame(music);
        EXPECT_NEAR(fft(63), 0.2f * previous, 1e-6f * previous);
        previous = fft(63);
    }
}

TEST_F(MusicSpectrum, ComputedAtMostOncePerFrame) {
    CMusic music(MusicOutputChoice::kVirtual);
    music.SetMusicFile(Wide(Track("twotone")).c_str());
    ASSERT_TRUE(music.HasStream());
    SpectrumFunction fft = CMusic::GetSpectrumFunction();
    music.SetTime(0.5f);
    for (int i = 0; i < 8; ++i) Frame(music);
    float before[64];
    for (uint32_t b = 0; b < 64; ++b) before[b] = fft(b);
    // The music moves to the other tone, but within the frame the values stand.
    music.SetTime(2.0f);
    for (uint32_t b = 0; b < 64; ++b) EXPECT_EQ(fft(b), before[b]) << b;
    Frame(music);
    EXPECT_GT(fft(20), 0.5f);
}

TEST(MusicSpectrumSource, NoMusicReadsZero) {
    ASSERT_EQ(CMusic::GetSpectrumSource(), nullptr);
    EXPECT_EQ(CMusic::GetSpectrumFunction()(5), 0.0f);
    CMusic music(MusicOutputChoice::kVirtual);
    EXPECT_EQ(CMusic::GetSpectrumFunction()(5), 0.0f);
    {
        CMusic second(MusicOutputChoice::kVirtual);
        EXPECT_EQ(CMusic::GetSpectrumSource(), &music);
    }
    EXPECT_EQ(CMusic::GetSpectrumSource(), &music);
}

}  // namespace
