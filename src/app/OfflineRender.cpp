/*
 * Works out which demo times an offline run shows and exports such a run to a video file with its
 * music. OfflineSpanOf turns the options into a start, a rate and a frame count, and
 * OfflineSpan::Time then gives the times to the pre-roll and the frame loop alike.
 * RenderDemoToVideo opens the sound before the encoder, whose audio rate comes from it, and then
 * takes each frame through the demo, a screenshot, the encoder and the matching slice of sound.
 * SIGINT and SIGTERM only set a shared flag that the loops poll between frames, which leaves time
 * to close the file.
 */
#include "app/OfflineRender.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "demo/Demo.h"
#include "image/GrImage.h"
#include "music/MusicStream.h"
#include "runtime/Text.h"
#include "video/VideoEncoder.h"

namespace {

// The type the language lets a signal handler write while the main code reads it; 0 means that no
// signal has come.
volatile std::sig_atomic_t g_stopSignal = 0;

void OnStopSignal(int signal) {
    g_stopSignal = signal;
}

// Ctrl+C and SIGTERM end an export with a file that plays instead of killing the process
// halfway through a write; the old handlers come back when the export ends.
class CStopSignals {
public:
    CStopSignals() {
        // Cleared before the handlers go in, so a signal left from an earlier export does not stop
        // this one.
        g_stopSignal = 0;
        struct sigaction sa = {};
        sa.sa_handler = OnStopSignal;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, &oldInt_);
        sigaction(SIGTERM, &sa, &oldTerm_);
    }
    ~CStopSignals() {
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGTERM, &oldTerm_, nullptr);
    }
    int Signal() const { return g_stopSignal; }
    const volatile std::sig_atomic_t* Flag() const { return &g_stopSignal; }

private:
    struct sigaction oldInt_ = {}, oldTerm_ = {};
};

std::string Clock(double seconds) {
    // Rounded before it is split, so 59.6 s reads 1:00 and not 0:60; 3725 s reads 1:02:05.
    long s = std::lround(std::max(0.0, seconds));
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

// The export's progress on standard error: on a terminal one line redrawn at most ten times
// a second; elsewhere (a log, a CI capture) a line at every tenth of the way.
class CProgress {
public:
    CProgress(uint32_t total, bool quiet)
        : total_(total), quiet_(quiet), terminal_(::isatty(STDERR_FILENO) == 1),
          start_(std::chrono::steady_clock::now()) {}

    void Update(uint32_t done) {
        if (quiet_ || total_ == 0) return;
        auto now = std::chrono::steady_clock::now();
        if (terminal_) {
            // The last frame is drawn however soon it follows, so the bar ends full.
            if (done < total_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
            lastDraw_ = now;
            // The carriage return goes back to the line's start, and the escape sequence erases
            // what a longer earlier line left behind.
            std::fprintf(stderr, "\r%s\033[K", Line(done, now, true).c_str());
            if (done == total_) std::fputc('\n', stderr);
        } else {
            // Multiplied in 64 bits so that the product cannot wrap. With 300 frames, frame 30
            // gives tenth 1 and prints a line, and frames 31 to 59 stay silent.
            uint32_t tenth = uint32_t(uint64_t(done) * 10 / total_);
            if (tenth == lastTenth_) return;
            lastTenth_ = tenth;
            std::fprintf(stderr, "quelmoth-player: %s\n", Line(done, now, false).c_str());
        }
        std::fflush(stderr);
    }
    // Leaves the terminal's line for the messages that follow.
    void Break() {
        if (!quiet_ && terminal_) std::fputc('\n', stderr);
    }

private:
    std::string Line(uint32_t done, std::chrono::steady_clock::time_point now, bool bar) const {
        double elapsed = std::chrono::duration<double>(now - start_).count();
        // Both guards avoid a division by zero at the very start, when no time has passed or
        // nothing is done.
        double rate = elapsed > 0 ? done / elapsed : 0;
        double left = rate > 0 ? (total_ - done) / rate : 0;
        std::string text;
        if (bar) {
            constexpr int kWidth = 30;
            // At 45 of 300 frames this is 45 * 30 / 300 = 4 marks and 26 dots. done must not
            // exceed total_, or the number of dots would turn negative.
            int filled = int(uint64_t(done) * kWidth / total_);
            // Appended piece by piece: gcc 12 at -O3 warns falsely (-Wrestrict) about the
            // inlined concatenation of a literal and a string.
            text.append(1, '[').append(size_t(filled), '#').append(size_t(kWidth - filled), '.').append("] ");
        } else {
            text = std::to_string(uint64_t(done) * 100 / total_) + "%: ";
        }
        char tail[160];
        std::snprintf(tail, sizeof tail, "%u/%u frames, %.1f fps, elapsed %s, left %s", done, total_,
                      rate, Clock(elapsed).c_str(), Clock(left).c_str());
        return text + tail;
    }

    uint32_t total_;
    bool quiet_;
    bool terminal_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_{};
    uint32_t lastTenth_ = 0;
};

}  // namespace

CSpanSound::~CSpanSound() {
    // The stream from OpenCopy belongs to this object, so each early return of the export frees it
    // too.
    CMusicStream::Delete(stream_);
}

bool CSpanSound::Open(CDemo* demo, const OfflineSpan& span, std::string* error) {
    // No music counts as success: stream_ stays null, Rate gives 0 and the export runs without
    // sound.
    if (!demo->Music().HasStream()) return true;
    uint32_t code = 0;
    stream_ = demo->Music().OpenCopy(&code);
    if (!stream_) {
        *error = "cannot read the music for the video (error " + std::to_string(code) + ")";
        return false;
    }
    fps_ = span.fps;
    first_ = std::llround(span.from * stream_->Rate());
    stream_->Seek(first_);
    return true;
}

uint32_t CSpanSound::Rate() const {
    return stream_ ? stream_->Rate() : 0;
}

const std::vector<float>& CSpanSound::ForFrame(int64_t i) {
    // Both ends are computed from the span's start, so each picture begins exactly where the one
    // before ended. At 44100 Hz and 24 fps a picture lasts 1837.5 samples: picture 0 gets samples
    // 0 to 1837 and picture 1 gets 1837 to 3675, that is 1837 and then 1838 of them.
    int64_t begin = first_ + i * int64_t(stream_->Rate()) / fps_;
    int64_t end = first_ + (i + 1) * int64_t(stream_->Rate()) / fps_;
    // Two floats for each stereo frame. The buffer is reused, so the next call overwrites what the
    // caller was given.
    samples_.resize(size_t(end - begin) * 2);
    if (end > begin) stream_->Read(begin, uint32_t(end - begin), samples_.data(), true);
    stream_->Keep(end);
    return samples_;
}

double OfflineSpan::Time(int64_t i) const {
    double grid = from * fps;
    // The tolerance absorbs the rounding of from * fps. From 0.5 s at 30 fps the grid is 15, and
    // frame 3 shows (15 + 3) / 30 = 0.6 s; from 0.51 s it is 15.3, off the grid, and i / fps is
    // added to from instead.
    if (std::fabs(grid - std::round(grid)) < 1e-6) return (std::round(grid) + double(i)) / fps;
    return from + double(i) / fps;
}

OfflineSpan OfflineSpanOf(CDemo* demo, const PlayerOptions& options) {
    OfflineSpan span;
    span.fps = options.fps ? options.fps : 30;
    span.from = options.from > 0 ? options.from : 0.0;
    span.to = options.to;
    // Written as a negation so that NaN, like a negative value, counts as no end given.
    if (!(span.to >= 0)) {
        float length = demo->Music().GetLength();
        span.to = length > 0 ? length : demo->GetTimelineEnd();
    }
    // Times are compared as the frame loop has always compared them: in the engine's floats.
    uint32_t n = 1;
    while (float(span.Time(n)) < float(span.to)) ++n;
    // n is now the first index whose time is not before the end: from 0 to 1 s at 30 fps it is 30,
    // since frame 30 would fall on 1.0 itself.
    span.frames = n;
    return span;
}

bool PreRoll(CDemo* demo, const OfflineSpan& span, const volatile std::sig_atomic_t* stop) {
    const float step = 1.0f / float(span.fps);
    // A copy that starts at 0, so the pre-roll's times are whole multiples of the frame step.
    OfflineSpan zero = span;
    zero.from = 0;
    demo->SetPaused(false);
    // The small margin keeps the span's own first frame out of the pre-roll, where it would run
    // twice. For a start at 0.1 s and 30 fps, k takes 0, 1 and 2; k = 3 is already 0.1 s.
    for (int64_t k = 0; zero.Time(k) < span.Time(0) - 1e-9; ++k) {
        if (stop && *stop) return false;
        demo->RunOfflineFrame(float(zero.Time(k)), step);
    }
    return true;
}

int RenderDemoToVideo(CDemo* demo, const PlayerOptions& options) {
    Gr::CDevice* device = demo->GetDevice();
    if (!device) {
        std::fprintf(stderr, "quelmoth-player: offline rendering needs the OpenGL device\n");
        return 1;
    }
    const std::string path = ToUtf8(options.renderDir);
    const OfflineSpan span = OfflineSpanOf(demo, options);
    std::string error;
    CSpanSound sound;
    if (!sound.Open(demo, span, &error)) {
        std::fprintf(stderr, "quelmoth-player: %s\n", error.c_str());
        return 1;
    }
    VideoSettings settings;
    settings.width = device->GetCurrentDisplayValue(Gr::DISPLAY_WIDTH);
    settings.height = device->GetCurrentDisplayValue(Gr::DISPLAY_HEIGHT);
    settings.fps = span.fps;
    settings.audioRate = sound.Rate();
    settings.quality = options.quality;
    settings.pixels = VideoPixels::kBgra;  // the device's screenshots, GR_ARGB8888
    CVideoEncoder encoder;
    if (!encoder.Open(path, settings, &error)) {
        std::fprintf(stderr, "quelmoth-player: %s\n", error.c_str());
        return 1;
    }

    // The handlers stay until the function returns, so a Ctrl+C while the file is being closed
    // only sets the flag.
    CStopSignals signals;
    if (options.preroll && !PreRoll(demo, span, signals.Flag())) {
        encoder.Abandon();
        std::fprintf(stderr,
                     "quelmoth-player: interrupted before the first frame; '%s' was removed\n",
                     path.c_str());
        // The shell's convention for an end by signal: 130 after SIGINT, 143 after SIGTERM.
        return 128 + signals.Signal();
    }
    demo->SetPaused(false);
    CProgress progress(span.frames, options.quiet);
    const float step = 1.0f / float(span.fps);
    uint32_t done = 0;
    // done grows only after a frame's picture and sound are both in, so it is the number of
    // complete frames. A signal lets the current frame finish first.
    for (; done < span.frames && !signals.Signal(); ++done) {
        demo->RunOfflineFrame(float(span.Time(done)), step);
        GrImagePtr shot(device->Screenshot(nullptr));
        // The encoder was opened for one size, so a picture of another size ends the export just
        // as a missing one does.
        if (!shot || shot->width != settings.width || shot->height != settings.height) {
            error = "cannot read frame " + std::to_string(done) + " back from the device";
            break;
        }
        // A push that fails leaves error empty; the code below then goes on to the plain Finish
        // call, whose result and message decide.
        if (!encoder.PushFrame(GrImageLevel(shot.get(), 0), shot->pitch[0])) break;
        if (settings.audioRate) {
            const std::vector<float>& s = sound.ForFrame(done);
            if (!encoder.PushAudio(s.data(), s.size() / 2)) break;
        }
        progress.Update(done + 1);
    }
    // The progress line is still open when the loop ended early; the messages below need a line of
    // their own.
    if (done < span.frames) progress.Break();

    // Read before Finish, so a signal that comes while the file is being closed does not make a
    // complete export count as interrupted.
    const int stopped = signals.Signal();
    if (!error.empty()) {
        // The pictures stopped coming, not the file: what was written so far is kept.
        std::string finish;
        // On failure Finish leaves its own message in the string; on success it is replaced by
        // what was kept. The exit code is 1 in both cases.
        if (encoder.Finish(&finish))
            finish = "'" + path + "' was finalised with the " + std::to_string(done) + " frames before it";
        std::fprintf(stderr, "quelmoth-player: %s; %s\n", error.c_str(), finish.c_str());
        return 1;
    }
    std::string finish;
    if (!encoder.Finish(&finish)) {
        std::fprintf(stderr, "quelmoth-player: %s\n", finish.c_str());
        return 1;
    }
    if (stopped) {
        std::fprintf(stderr,
                     "quelmoth-player: interrupted: '%s' was finalised with the %u frames done "
                     "(%.3f s of %.3f s) and plays\n",
                     path.c_str(), done, double(done) / span.fps, double(span.frames) / span.fps);
        return 128 + stopped;
    }
    std::printf("quelmoth-player: wrote %u frames (%u per second, from %.3f s)%s to %s\n", done,
                span.fps, span.from, settings.audioRate ? " with the music" : "", path.c_str());
    return 0;
}
