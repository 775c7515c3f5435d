#include "music/MusicOutput.h"

#include <SDL.h>
#include <dlfcn.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "exec/Thread.h"
#include "runtime/Heap.h"
#include "runtime/Log.h"

int64_t MusicNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

namespace {

void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

// Without a sound card ALSA prints a screenful of its own configuration errors before our
// one line says the same. SDL loads ALSA at run time, so do we: a machine without it needs
// neither the library nor the silence. The library stays loaded, keeping the handler for
// SDL's later dlopen of the same library.
void SilenceAlsaErrors() {
    static const bool done = [] {
        void* alsa = ::dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
        if (!alsa) return false;
        using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
        using SetHandler = int (*)(Handler);
        if (auto set = reinterpret_cast<SetHandler>(::dlsym(alsa, "snd_lib_error_set_handler")))
            set(IgnoreAlsaError);
        return true;
    }();
    (void)done;
}

// About 11.6 ms at 44.1 kHz: short enough for the picture to follow the music closely.
constexpr uint16_t kDeviceBufferFrames = 512;

class CDeviceMusicOutput : public IMusicOutput {
public:
    ~CDeviceMusicOutput() override {
        Stop();
        if (device_) SDL_CloseAudioDevice(device_);
        if (subsystem_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    // False (logged) when SDL has no real device.
    bool Open() {
        SilenceAlsaErrors();
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            LogMessage(LOG_ERROR, "Error initializing SDL audio: %s", SDL_GetError());
            return false;
        }
        subsystem_ = true;
        const char* driver = SDL_GetCurrentAudioDriver();
        if (!driver || !std::strcmp(driver, "dummy") || !std::strcmp(driver, "disk")) {
            // They open happily but consume audio at a pace of their own, several percent off
            // real time: a clock the demo must not follow.
            LogMessage(LOG_ERROR,
                       "Error initializing SDL audio: the '%s' driver keeps no real time",
                       driver ? driver : "");
            return false;
        }
        SDL_AudioSpec want{};
        want.freq = kMusicOutputRate;
        want.format = AUDIO_F32SYS;
        want.channels = 2;
        want.samples = kDeviceBufferFrames;
        want.callback = Callback;
        want.userdata = this;
        SDL_AudioSpec have{};
        // No allowed changes: SDL converts to whatever the device wants, we always render
        // 44.1 kHz float stereo.
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (!device_) {
            LogMessage(LOG_ERROR, "Error initializing SDL audio: %s", SDL_GetError());
            return false;
        }
        // SDL reports no device latency; what we hand over now is heard about one buffer later.
        latencyNs_ = static_cast<int64_t>(have.samples) * 1000000000 / kMusicOutputRate;
        return true;
    }

    MusicOutputKind Kind() const override { return MusicOutputKind::kDevice; }

    void Start(IMusicRenderer* renderer) override {
        SDL_LockAudioDevice(device_);
        renderer_ = renderer;
        SDL_UnlockAudioDevice(device_);
        SDL_PauseAudioDevice(device_, 0);
    }

    void Stop() override {
        if (!device_) return;
        SDL_PauseAudioDevice(device_, 1);
        SDL_LockAudioDevice(device_);
        renderer_ = nullptr;
        SDL_UnlockAudioDevice(device_);
    }

private:
    static void Callback(void* self, Uint8* stream, int len) {
        auto* o = static_cast<CDeviceMusicOutput*>(self);
        uint32_t frames = static_cast<uint32_t>(len) / (2 * sizeof(float));
        if (!o->renderer_) {
            std::memset(stream, 0, static_cast<size_t>(len));
            return;
        }
        o->renderer_->Render(reinterpret_cast<float*>(stream), frames,
                             MusicNowNs() + o->latencyNs_);
    }

    SDL_AudioDeviceID device_ = 0;
    bool subsystem_ = false;
    int64_t latencyNs_ = 0;
    IMusicRenderer* renderer_ = nullptr;
};

// 10 ms chunks at absolute deadlines: a late wake-up shortens the next wait instead of
// shifting every later chunk, so the clock cannot drift, only jitter by a wake-up.
class CSilentMusicOutput : public IMusicOutput {
public:
    ~CSilentMusicOutput() override { Stop(); }

    MusicOutputKind Kind() const override { return MusicOutputKind::kSilent; }

    void Start(IMusicRenderer* renderer) override {
        Stop();
        renderer_ = renderer;
        quit_ = false;
        thread_ = StartThread(ThreadMain, this, u"music silent");
    }

    void Stop() override {
        if (!thread_.valid) return;
        {
            std::lock_guard<std::mutex> g(mutex_);
            quit_ = true;
        }
        cv_.notify_all();
        JoinThread(thread_);
    }

private:
    static constexpr uint32_t kChunksPerSecond = 100;
    static constexpr uint32_t kMaxChunkFrames = kMusicOutputRate / kChunksPerSecond + 1;

    static unsigned ThreadMain(void* self) {
        static_cast<CSilentMusicOutput*>(self)->Loop();
        return 0;
    }

    void Loop() {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point start = Clock::now();
        for (uint64_t k = 0;; ++k) {
            const Clock::time_point deadline = start + std::chrono::milliseconds(10 * k);
            {
                std::unique_lock<std::mutex> g(mutex_);
                if (cv_.wait_until(g, deadline, [this] { return quit_; })) return;
            }
            // Frame counts per chunk that sum exactly to the rate over each second.
            uint32_t frames = static_cast<uint32_t>((k + 1) * kMusicOutputRate / kChunksPerSecond -
                                                    k * kMusicOutputRate / kChunksPerSecond);
            int64_t at =
                std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch())
                    .count();
            renderer_->Render(buffer_, frames, at);
        }
    }

    IMusicRenderer* renderer_ = nullptr;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool quit_ = false;
    ThreadHandle thread_;
    float buffer_[2 * kMaxChunkFrames];
};

class CVirtualMusicOutput : public IMusicOutput {
public:
    MusicOutputKind Kind() const override { return MusicOutputKind::kVirtual; }
    void Start(IMusicRenderer* renderer) override { renderer_ = renderer; }
    void Stop() override { renderer_ = nullptr; }

    void Advance(double seconds) override {
        if (!renderer_ || !(seconds > 0) || !std::isfinite(seconds)) return;
        // Whole frames of the summed time, so many small steps add up to exactly the frames
        // of their sum.
        elapsed_ += seconds;
        int64_t target = std::llround(elapsed_ * kMusicOutputRate);
        while (rendered_ < target) {
            int64_t n = target - rendered_;
            if (n > (int64_t{1} << 30)) n = int64_t{1} << 30;
            renderer_->Render(nullptr, static_cast<uint32_t>(n), -1);
            rendered_ += n;
        }
    }

private:
    IMusicRenderer* renderer_ = nullptr;
    double elapsed_ = 0;
    int64_t rendered_ = 0;
};

}  // namespace

IMusicOutput* CreateDeviceMusicOutput() {
    auto* o = QM_NEW(CDeviceMusicOutput);
    if (o->Open()) return o;
    HeapDelete(o);
    return nullptr;
}

IMusicOutput* CreateSilentMusicOutput() {
    return QM_NEW(CSilentMusicOutput);
}

IMusicOutput* CreateVirtualMusicOutput() {
    return QM_NEW(CVirtualMusicOutput);
}

void DeleteMusicOutput(IMusicOutput* output) {
    HeapDelete(output);
}
