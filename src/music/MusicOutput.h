// Where the music goes, and therefore what drives the demo clock. An output pulls stereo
// float frames from its renderer at its own pace:
// - the SDL device output plays them on a sound card;
// - the silent output discards them on a thread of its own, 10 ms at a time at absolute
//   deadlines, so music (and the demo) keeps real time on machines without a sound card;
// - the virtual output renders only when its owner calls Advance, for offline rendering
//   where each picture's time is chosen, not measured.
#pragma once

#include <cstdint>

constexpr uint32_t kMusicOutputRate = 44100;

class IMusicRenderer {
public:
    // Produces `frames` stereo frames into out (2 floats a frame). `heardAtNs` is the
    // steady_clock time, in nanoseconds, at which the first frame will be heard; -1 for the
    // virtual output, which has no wall time, and then out is null: nobody listens, only
    // the position moves.
    virtual void Render(float* out, uint32_t frames, int64_t heardAtNs) = 0;

protected:
    ~IMusicRenderer() = default;
};

enum class MusicOutputKind { kDevice, kSilent, kVirtual };

class IMusicOutput {
public:
    virtual ~IMusicOutput() = default;
    virtual MusicOutputKind Kind() const = 0;
    // Starts pulling; the renderer must outlive Stop.
    virtual void Start(IMusicRenderer* renderer) = 0;
    // Stops pulling; when it returns, no Render call is running or will come.
    virtual void Stop() = 0;
    // The virtual output renders `seconds` of output time; the others ignore it.
    virtual void Advance(double seconds) {}
};

// The default SDL audio device, or null (logged) when there is none. SDL's "dummy" and
// "disk" drivers are refused: they open, but their pace is not real time.
IMusicOutput* CreateDeviceMusicOutput();
IMusicOutput* CreateSilentMusicOutput();
IMusicOutput* CreateVirtualMusicOutput();
void DeleteMusicOutput(IMusicOutput* output);

// The steady clock in nanoseconds, the time base of heardAtNs.
int64_t MusicNowNs();
