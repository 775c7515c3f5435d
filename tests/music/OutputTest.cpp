#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "exec/Lock.h"
#include "music/Music.h"
#include "music/MusicDecoder.h"
#include "music/MusicTracks.h"
#include "runtime/Heap.h"

using namespace musictest;

namespace {

struct Call {
    uint32_t frames;
    int64_t heardAtNs;
};

class CRecorder : public IMusicRenderer {
public:
    explicit CRecorder(size_t wanted) : wanted_(wanted) {}
    void Render(float* out, uint32_t frames, int64_t heardAtNs) override {
        std::lock_guard<std::mutex> g(m_);
        calls_.push_back({frames, heardAtNs});
        if (calls_.size() == wanted_) enough_.Set();
    }
    std::vector<Call> Calls() {
        std::lock_guard<std::mutex> g(m_);
        return calls_;
    }
    CEvent enough_{true};

private:
    std::mutex m_;
    size_t wanted_;
    std::vector<Call> calls_;
};

// The silent output's pace comes from absolute deadlines: each block is stamped exactly
// 10 ms after the one before, and 100 blocks hold one second of frames.
TEST(SilentMusicOutput, TenMillisecondBlocksAtAbsoluteDeadlines) {
    CRecorder recorder(101);
    IMusicOutput* out = CreateSilentMusicOutput();
    EXPECT_EQ(out->Kind(), MusicOutputKind::kSilent);
    out->Start(&recorder);
    ASSERT_TRUE(recorder.enough_.Wait(30000));
    out->Stop();
    std::vector<Call> calls = recorder.Calls();
    uint64_t frames = 0;
    for (size_t i = 0; i < 100; ++i) frames += calls[i].frames;
    EXPECT_EQ(frames, kMusicOutputRate);
    for (size_t i = 1; i < calls.size(); ++i)
        EXPECT_EQ(calls[i].heardAtNs - calls[i - 1].heardAtNs, 10000000) << i;
    DeleteMusicOutput(out);
}

TEST(VirtualMusicOutput, StepsAddUpToTheFramesOfTheirSum) {
    CRecorder recorder(0);
    IMusicOutput* out = CreateVirtualMusicOutput();
    out->Start(&recorder);
    for (int i = 0; i < 60; ++i) out->Advance(1.0 / 60);
    out->Advance(-1.0);
    out->Advance(std::nan(""));
    uint64_t frames = 0;
    for (const Call& c : recorder.Calls()) {
        frames += c.frames;
        EXPECT_EQ(c.heardAtNs, -1);
    }
    EXPECT_EQ(frames, kMusicOutputRate);
    DeleteMusicOutput(out);
}

// SDL's dummy driver opens but keeps no real time: the music must not follow it.
TEST(MusicOutputChoice, DummyDriverFallsBackToTheSilentOutput) {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    LogCapture log;
    {
        CMusic music(MusicOutputChoice::kAuto);
        EXPECT_EQ(music.GetOutputKind(), MusicOutputKind::kSilent);
    }
    ::unsetenv("SDL_AUDIODRIVER");
    auto all = log.All();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all[0].first, LOG_ERROR);
    EXPECT_EQ(all[0].second,
              u"Error initializing SDL audio: the 'dummy' driver keeps no real time");
    CMusic headless(MusicOutputChoice::kSilent);
    EXPECT_EQ(headless.GetOutputKind(), MusicOutputKind::kSilent);
}

// Without a sound card, SDL's ALSA driver fails to open; ALSA's own lines must not reach
// standard error (the child's, captured by the death test) ahead of ours.
TEST(MusicOutputChoice, NoSoundCardKeepsAlsaQuiet) {
    std::ifstream cards("/proc/asound/cards");
    std::string first;
    if (cards && std::getline(cards, first) && first.find("no soundcards") == std::string::npos)
        GTEST_SKIP() << "this machine has a sound card";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::setenv("SDL_AUDIODRIVER", "alsa", 1);
            IMusicOutput* out = CreateDeviceMusicOutput();
            std::_Exit(out ? 1 : 0);  // no leak check: SDL's driver keeps what it loaded
        },
        ::testing::ExitedWithCode(0), ::testing::Not(::testing::HasSubstr("ALSA lib")));
}

// An output driven by hand, with blocks stamped in the past (already heard) or the far
// future (not heard yet), so what is heard is known without waiting.
class CManualOutput : public IMusicOutput {
public:
    MusicOutputKind Kind() const override { return MusicOutputKind::kDevice; }
    void Start(IMusicRenderer* r) override { renderer_ = r; }
    void Stop() override { renderer_ = nullptr; }
    std::vector<float> Play(uint32_t frames, int64_t heardAtNs) {
        std::vector<float> out(2 * frames, 99.0f);
        renderer_->Render(out.data(), frames, heardAtNs);
        return out;
    }

private:
    IMusicRenderer* renderer_ = nullptr;
};

std::vector<float> DecodeTrack(const std::string& path) {
    IMusicDecoder* d = OpenMusicDecoder(path.c_str(), nullptr);
    std::vector<float> all(2 * d->Length());
    d->Read(all.data(), static_cast<uint32_t>(d->Length()));
    DeleteMusicDecoder(d);
    return all;
}

// The clock is the position of what is heard, not of what was rendered ahead; a pause
// stops it there and playback resumes from that very frame.
TEST(MusicClock, PositionIsWhatIsHeard) {
    if (!HaveEncoder(Codec::kOgg)) GTEST_SKIP() << "sox is needed to make test tracks";
    const int64_t s = 1000000000;
    const std::vector<float> track = DecodeTrack(Track("tone44"));
    auto* out = QM_NEW(CManualOutput);
    CMusic music(out);
    music.SetLoop(false);
    music.SetMusicFile(Wide(Track("tone44")).c_str());
    ASSERT_TRUE(music.HasStream());
    music.SetPaused(false);
    const int64_t now = MusicNowNs();

    std::vector<float> a = out->Play(441, now - 10 * s);  // heard long ago
    EXPECT_NEAR(music.GetTime(), 0.01, 1e-6);
    for (int i = 0; i < 2 * 441; ++i) ASSERT_EQ(a[i], track[i]) << i;
    out->Play(441, now + 3600 * s);  // rendered, not heard yet
    EXPECT_NEAR(music.GetTime(), 0.01, 1e-6);

    music.SetPaused(true);
    std::vector<float> silent = out->Play(441, now - 5 * s);
    EXPECT_EQ(silent, std::vector<float>(2 * 441, 0.0f));
    EXPECT_NEAR(music.GetTime(), 0.01, 1e-6);

    music.SetPaused(false);
    std::vector<float> b = out->Play(441, now - 4 * s);
    for (int i = 0; i < 2 * 441; ++i) ASSERT_EQ(b[i], track[2 * 441 + i]) << i;
    EXPECT_NEAR(music.GetTime(), 0.02, 1e-6);

    // Half speed: every other output frame is a source frame, the ones between lie halfway.
    music.SetSpeed(0.5f);
    std::vector<float> c = out->Play(400, now - 3 * s);
    for (int i = 0; i < 200; ++i) {
        for (int ch = 0; ch < 2; ++ch) {
            float f0 = track[2 * (882 + i) + ch], f1 = track[2 * (883 + i) + ch];
            ASSERT_EQ(c[2 * (2 * i) + ch], f0) << i;
            ASSERT_NEAR(c[2 * (2 * i + 1) + ch], 0.5f * (f0 + f1), 1e-6f) << i;
        }
    }
    EXPECT_NEAR(music.GetTime(), (882 + 200) / 44100.0, 1e-6);
}

}  // namespace
