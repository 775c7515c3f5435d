// The demo's music and the clock it gives the demo. While a stream is loaded, the demo time
// is the stream's playback position, so pausing, seeking and changing speed act on the
// stream and the pictures follow it; without a stream the demo runs on `clock`, which the
// engine advances itself.
//
// Playback: the stream is decoded ahead on a thread of its own (CMusicStream), resampled by
// linear interpolation at `frequency` / 44100 source frames per output frame (a speed change
// is a frequency change: pitch goes with speed), and pulled by an output (MusicOutput.h).
// The position reported is that of what is being heard: real-time outputs stamp each block
// with the time it will sound, and the position in between is interpolated, so the demo
// clock moves smoothly and stops exactly where the sound stops.
//
// All operations belong to the engine's thread; only Render runs on the output's.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "music/MusicOutput.h"
#include "music/MusicStream.h"
#include "music/MusicSpectrum.h"

enum class MusicOutputChoice {
    kAuto,     // the sound card when SDL opens one, else the silent output
    kSilent,   // never touch a device (headless runs)
    kVirtual,  // offline rendering: time moves only through Advance
};

// Spectrum band (0 to 63; higher indices read band 63) of the spectrum source.
using SpectrumFunction = float (*)(uint32_t band);

class CMusic : private IMusicRenderer {
public:
    static constexpr uint32_t kSpectrumBands = CSpectrumAnalyser::kBands;
    // The highest playback frequency; faster speeds play at this one.
    static constexpr uint32_t kMaxFrequency = 1000000;

    // Initialisation: opens the output; the first music constructed becomes the spectrum
    // source.
    explicit CMusic(MusicOutputChoice output = MusicOutputChoice::kAuto);
    // With an output of the caller's making (owned from here on).
    explicit CMusic(IMusicOutput* output);
    // Shutdown: stops the output, frees the stream.
    ~CMusic();
    CMusic(const CMusic&) = delete;
    CMusic& operator=(const CMusic&) = delete;

    // Loads the file (null: unloads). The same file again, in any letter case, does
    // nothing. A relative path is taken from the working directory; letter case that
    // differs from the disk is resolved. Failure is logged, leaves no stream and keeps the
    // path, flags and clock. After a load the stream stands at 0, paused.
    void SetMusicFile(const char16_t* path);
    const char16_t* GetMusicFile() const { return musicFile_.c_str(); }
    // Loads music held in memory (a stream of the open package) under `name`, which becomes
    // the music file, as SetMusicFile would; `origin` names where the bytes came from in the
    // message of a failed load.
    void SetMusicData(const char16_t* name, const std::vector<uint8_t>& bytes,
                      const char16_t* origin);
    // The file SetMusicFile would open for path: a relative path joined to the working
    // directory, letter case resolved against the disk.
    static std::u16string ResolveMusicPath(const char16_t* path);
    // Streams created from now on loop (default) or end at their length.
    void SetLoop(bool loop) { loop_ = loop; }
    bool GetLoop() const { return loop_; }

    void SetPaused(bool paused);
    bool IsPaused() const { return paused_; }
    // Plays the stream at its sample rate times speed (truncated to whole Hz, at most
    // kMaxFrequency; zero or less holds it still). Without a stream only the speed is kept.
    void SetSpeed(float speed);
    float GetSpeed() const { return speed_; }

    // The position in seconds of what is heard; without a stream, the clock.
    float GetTime();
    // Seeks (negative: 0); the clock takes the time too. A paused stream stays paused and
    // GetTime returns the new time at once.
    void SetTime(float seconds);
    // The stream's length in seconds, 0 without a stream.
    float GetLength() const;

    // The demo time without a stream; advanced by the engine while not paused.
    float GetClock() const { return clock_; }
    void AdvanceClock(float seconds) {
        if (!paused_) clock_ += seconds;
    }

    bool HasStream() const { return stream_ != nullptr; }
    // A second stream of the loaded music, standing at 0 and looping as the first does, for
    // whoever needs the sound itself (a video export) while the first keeps the clock; null
    // without a stream, or with *error set when it cannot be opened.
    CMusicStream* OpenCopy(uint32_t* error) const;
    // The stream's own rate in Hz (the last stream's, 0 before any).
    uint32_t GetSampleRate() const { return sampleRate_; }
    // The stream's current playback frequency in Hz.
    uint32_t GetFrequency() const { return frequency_; }
    // The error number of the last failed load.
    uint32_t GetLastError() const { return lastError_; }
    MusicOutputKind GetOutputKind() const { return output_->Kind(); }

    // The virtual output moves on by `seconds` of real time (the stream by seconds × speed);
    // other outputs keep their own time and ignore it.
    void Advance(double seconds);

    // The smoothed 64-band spectrum of what is heard, computed at most once between two
    // ClearSpectrumComputed calls (the engine clears it every frame). Offline, the frames
    // are waited for, so a capture shows what real-time playback would.
    const float* ComputeSpectrum();
    void ClearSpectrumComputed() { spectrumComputed_ = false; }
    static SpectrumFunction GetSpectrumFunction();
    // The music whose spectrum the spectrum function reads (the first constructed).
    static CMusic* GetSpectrumSource();

private:
    struct Block {
        int64_t heardAtNs;
        double pos;    // timeline frame at heardAtNs
        double fps;    // timeline frames per second while it sounds
        double limit;  // the timeline frame after its last frame
    };
    static constexpr int kBlocks = 8;
    static constexpr uint32_t kRenderFrames = 256;

    void Render(float* out, uint32_t frames, int64_t heardAtNs) override;
    double HeardPositionLocked(int64_t nowNs) const;
    void AnchorLocked(int64_t nowNs, double pos);
    double EndFrame() const;
    void FreeStream();
    bool OpenStream(const char16_t* path);
    // After a stream opened (or failed to): the clock and flags of a fresh load.
    void StartLoadedStream();

    // The music state proper.
    uint32_t sampleRate_ = 0;
    std::u16string musicFile_;
    // What the stream was opened from (UTF-8): the file, or the /proc name of dataFd_, an
    // in-memory copy of music from a package, kept open for OpenCopy.
    std::string source_;
    int dataFd_ = -1;
    bool loop_ = true;
    bool paused_ = true;
    float clock_ = 0;
    float speed_ = 1;
    CMusicStream* stream_ = nullptr;
    float smoothed_[kSpectrumBands] = {};
    bool spectrumComputed_ = false;

    // Playback. mix_ guards what Render reads: stream_, paused_, frequency_, pos_, blocks_.
    IMusicOutput* output_ = nullptr;
    bool offline_ = false;
    std::mutex mix_;
    uint32_t frequency_ = 0;
    double pos_ = 0;  // timeline frame of the next frame to render
    Block blocks_[kBlocks] = {};
    int blockCount_ = 0;
    int blockNewest_ = 0;
    float* scratch_ = nullptr;  // source frames of one render block
    uint32_t lastError_ = 0;
    CSpectrumAnalyser analyser_;
};
