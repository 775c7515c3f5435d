// Offline rendering's timing, shared by the PNG frames and the video export: which demo time
// each frame shows, and the pre-roll that brings effects with state to where a run from 0
// would have them at --from. Also the export of a demo to a video file with its music.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "app/Player.h"

class CDemo;
class CMusicStream;

// The frames of one offline run: frame i shows demo time from + i / fps, for every i whose
// time is before `to` (at least one frame, even for an empty span).
struct OfflineSpan {
    double from = 0;
    double to = 0;
    uint32_t fps = 30;
    uint32_t frames = 0;
    // Frame i's time. When from falls on the frame grid the time is counted from 0, so a
    // segment's frames show exactly the times the whole run's frames show.
    double Time(int64_t i) const;
};

// The span the options ask for: to defaults to the music's end, else the last effect's.
OfflineSpan OfflineSpanOf(CDemo* demo, const PlayerOptions& options);

// Runs the frames from 0 up to `from` at the frame step, drawn but not kept, so that script
// effects, particles and water reach the state they have there in a run from 0. Returns
// false when `stop` became non-zero on the way.
bool PreRoll(CDemo* demo, const OfflineSpan& span, const volatile std::sig_atomic_t* stop = nullptr);

// The music over the span, read frame by frame of the picture through the music layer's own
// decoding, so the sound is what the demo clock followed. Frame i's sound ends at sample
// floor((i + 1) × rate / fps) after `from`: the sound and the pictures never drift apart by
// more than one sample.
class CSpanSound {
public:
    CSpanSound() = default;
    ~CSpanSound();
    CSpanSound(const CSpanSound&) = delete;
    CSpanSound& operator=(const CSpanSound&) = delete;
    // Without music there is nothing to read and Rate is 0; false with *error set when the
    // music cannot be opened a second time.
    bool Open(CDemo* demo, const OfflineSpan& span, std::string* error);
    uint32_t Rate() const;
    // The stereo frames of picture i (call only when Rate is not 0).
    const std::vector<float>& ForFrame(int64_t i);

private:
    CMusicStream* stream_ = nullptr;
    int64_t first_ = 0;
    uint32_t fps_ = 30;
    std::vector<float> samples_;
};

// Renders the span into a video file (the option's --render path), its music beside it.
// Returns the process's exit code.
int RenderDemoToVideo(CDemo* demo, const PlayerOptions& options);
