/*
 * Plays one music stream through an output that pulls resampled stereo from Render, and answers
 * what is being heard now, for the time and the spectrum. Render runs ahead of the sound, so it
 * logs each block with the moment it will be heard, and HeardPositionLocked turns that log back
 * into a position. Loading goes through FreeStream, an opening step and StartLoadedStream, which
 * leaves the music paused. mix_ guards the stream pointer, position and block log against Render;
 * the control methods also read stream_ without it, so they belong on one thread.
 */
#include "music/Music.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "files/Path.h"
#include "runtime/Heap.h"
#include "runtime/Log.h"
#include "runtime/Text.h"

namespace {

// The spectrum source, process-wide: the first music state made while there was none. The
// spectrum function curves hold is a plain function, so it finds the music here.
CMusic* g_spectrumSource = nullptr;

// The largest source span one render block can need, at the highest frequency.
constexpr uint32_t kScratchFrames =
    static_cast<uint32_t>(uint64_t{256} * CMusic::kMaxFrequency / kMusicOutputRate) + 4;

// Frames kept decoded behind what is heard: the spectrum looks half a window back.
constexpr int64_t kKeepBehind = CSpectrumAnalyser::kFftSize;

// Bands past the last one return the last. A NaN passes through clamp unchanged, so the final test
// is what turns it into 0, while infinities have become 100 or -100.
float MusicSpectrum(uint32_t band) {
    CMusic* source = CMusic::GetSpectrumSource();
    if (!source) return 0;
    float v = source->ComputeSpectrum()[std::min<uint32_t>(band, CMusic::kSpectrumBands - 1)];
    v = std::clamp(v, -100.0f, 100.0f);
    return std::isfinite(v) ? v : 0.0f;
}

}  // namespace

CMusic::CMusic(MusicOutputChoice output) {
    if (!g_spectrumSource) g_spectrumSource = this;
    scratch_ = static_cast<float*>(QM_ALLOC(kScratchFrames * 2 * sizeof(float), 0));
    switch (output) {
        case MusicOutputChoice::kAuto:
            output_ = CreateDeviceMusicOutput();
            if (!output_) {
                LogMessage(LOG_INFO, "No sound device: music plays silently");
                output_ = CreateSilentMusicOutput();
            }
            break;
        case MusicOutputChoice::kSilent:
            output_ = CreateSilentMusicOutput();
            break;
        case MusicOutputChoice::kVirtual:
            output_ = CreateVirtualMusicOutput();
            offline_ = true;
            break;
    }
    // Comes last because it hands this object to the output: Render needs scratch_, and
    // HeardPositionLocked needs offline_.
    output_->Start(this);
}

// Takes ownership of the output; the destructor deletes it.
CMusic::CMusic(IMusicOutput* output) : output_(output) {
    if (!g_spectrumSource) g_spectrumSource = this;
    scratch_ = static_cast<float*>(QM_ALLOC(kScratchFrames * 2 * sizeof(float), 0));
    offline_ = output_->Kind() == MusicOutputKind::kVirtual;
    output_->Start(this);
}

CMusic::~CMusic() {
    // Stopped before anything is freed, since Render uses both the stream and scratch_.
    output_->Stop();
    DeleteMusicOutput(output_);
    CMusicStream::Delete(stream_);
    if (dataFd_ >= 0) ::close(dataFd_);
    QM_FREE(scratch_);
    // The role is not passed on to another living CMusic; the next one constructed takes it.
    if (g_spectrumSource == this) g_spectrumSource = nullptr;
}

CMusic* CMusic::GetSpectrumSource() {
    return g_spectrumSource;
}

SpectrumFunction CMusic::GetSpectrumFunction() {
    return MusicSpectrum;
}

// Needs a stream. A looping one has no end: its position keeps counting past the length and is
// folded back only in GetTime and SetTime.
double CMusic::EndFrame() const {
    return stream_->Loops() ? std::numeric_limits<double>::infinity()
                            : static_cast<double>(stream_->Length());
}

// Writes frames of interleaved stereo and moves pos_ on by the same stretch of source. With out
// null only the position moves. A negative heardAtNs leaves the block log untouched.
void CMusic::Render(float* out, uint32_t frames, int64_t heardAtNs) {
    std::lock_guard<std::mutex> g(mix_);
    const double p0 = pos_;
    const bool playing = stream_ && !paused_ && frequency_ > 0;
    // Source frames per output frame: 0.5 plays each source frame over two output frames. It is 0
    // when nothing plays, so the logged block stands still.
    const double step = playing ? static_cast<double>(frequency_) / kMusicOutputRate : 0.0;
    if (!playing) {
        if (out) std::memset(out, 0, frames * 2 * sizeof(float));
    } else if (!out) {
        pos_ = std::min(p0 + frames * step, EndFrame());
    } else {
        const double end = EndFrame();
        for (uint32_t done = 0; done < frames;) {
            uint32_t n = std::min(kRenderFrames, frames - done);
            int64_t first = static_cast<int64_t>(std::floor(pos_));
            // The 2 makes room for the right-hand neighbour in the interpolation. From 10.75 with
            // step 0.5 and n = 256, first is 10 and span 138 - 10 + 2 = 130; the last sample, at
            // 138.25, reads frames 138 and 139.
            int64_t span = static_cast<int64_t>(std::floor(pos_ + n * step)) - first + 2;
            stream_->Read(first, static_cast<uint32_t>(span), scratch_, false);
            float* o = out + 2 * done;
            for (uint32_t i = 0; i < n; ++i) {
                // Past the end the rest of the block is silence and pos_ stays pinned to the end.
                if (pos_ >= end) {
                    pos_ = end;
                    o[2 * i] = o[2 * i + 1] = 0;
                    continue;
                }
                double whole = std::floor(pos_);
                float f = static_cast<float>(pos_ - whole);
                const float* s = scratch_ + 2 * (static_cast<int64_t>(whole) - first);
                // Linear interpolation between neighbouring frames, left in s[0] and s[2], right
                // in s[1] and s[3].
                o[2 * i] = s[0] + (s[2] - s[0]) * f;
                o[2 * i + 1] = s[1] + (s[3] - s[1]) * f;
                pos_ += step;
            }
            done += n;
        }
    }
    if (heardAtNs >= 0) {
        blockNewest_ = (blockNewest_ + 1) % kBlocks;
        // Logged after rendering, because pos_ is then the block's limit. The third value is the
        // speed in source frames per second, and the ring overwrites its oldest entry when full.
        blocks_[blockNewest_] = {heardAtNs, p0, step * kMusicOutputRate, pos_};
        blockCount_ = std::min(blockCount_ + 1, kBlocks);
    }
    if (stream_) {
        // Decoded frames are given up by what is heard, not by pos_, because ComputeSpectrum still
        // reads around the heard position.
        double heard = HeardPositionLocked(heardAtNs >= 0 ? MusicNowNs() : 0);
        stream_->Keep(static_cast<int64_t>(std::floor(heard)) - kKeepBehind);
    }
}

// Needs mix_ held. Walks from the newest block back to the first whose moment has come and
// extrapolates: position 1000 at 44100 frames per second, 10 ms later, gives 1441. The block's
// limit keeps a late next block from pushing the result past what was rendered.
double CMusic::HeardPositionLocked(int64_t nowNs) const {
    if (offline_ || blockCount_ == 0) return pos_;
    int i = blockNewest_;
    for (int k = 0; k < blockCount_; ++k, i = (i + kBlocks - 1) % kBlocks) {
        const Block& b = blocks_[i];
        if (b.heardAtNs > nowNs) continue;
        double p = b.pos + static_cast<double>(nowNs - b.heardAtNs) * 1e-9 * b.fps;
        return std::min(p, b.limit);
    }
    // Nothing rendered is heard yet: what sounds is older than every block we remember.
    int oldest = (blockNewest_ + kBlocks - blockCount_ + 1) % kBlocks;
    return blocks_[oldest].pos;
}

// Replaces the log with a single block of speed 0, so the heard position rests at pos until a
// newly rendered block is due. Without this, blocks from before a seek or pause would still be
// reported. Needs mix_ held.
void CMusic::AnchorLocked(int64_t nowNs, double pos) {
    blockNewest_ = 0;
    blockCount_ = 1;
    blocks_[0] = {nowNs, pos, 0.0, pos};
}

void CMusic::FreeStream() {
    CMusicStream* old;
    {
        std::lock_guard<std::mutex> g(mix_);
        old = stream_;
        stream_ = nullptr;
    }
    // Deleted outside the lock, so Render waits only for the pointer swap. The descriptor is
    // closed after the decoder that was opened through it is gone.
    CMusicStream::Delete(old);
    source_.clear();
    if (dataFd_ >= 0) ::close(dataFd_);
    dataFd_ = -1;
}

CMusicStream* CMusic::OpenCopy(uint32_t* error) const {
    *error = kMusicOk;
    // Null together with kMusicOk means there is no music, as opposed to a failed open.
    if (!stream_) return nullptr;
    return CMusicStream::Open(source_.c_str(), stream_->Loops(), error);
}

std::u16string CMusic::ResolveMusicPath(const char16_t* path) {
    std::u16string full;
    // A drive letter counts as absolute. path[1] is read only when path[0] is not the terminator,
    // so an empty path is handled.
    bool relative = !path[0] || (path[0] != u'\\' && path[0] != u'/' && path[1] != u':');
    if (relative) {
        char cwd[kMaxPath];
        if (!::getcwd(cwd, sizeof cwd)) {
            LogMessage(LOG_ERROR, "GetDir() failed %#x", static_cast<unsigned>(errno));
        } else {
            full = ToWide(cwd);
        }
        full += u'\\';
    }
    full += path;
    std::replace(full.begin(), full.end(), u'\\', u'/');
    // Demos are made on Windows: their names may differ in letter case from the disk's.
    if (full.size() < kMaxPath) {
        char16_t resolved[kMaxPath];
        PathCase c = PathResolveCase(full.c_str(), resolved, kMaxPath);
        if (c == PathCase::kExact || c == PathCase::kResolved) full = resolved;
    }
    return full;
}

// Expects FreeStream to have run, since stream_ is overwritten without being deleted. The file is
// opened before taking the lock, so Render does not wait for the disk.
bool CMusic::OpenStream(const char16_t* path) {
    std::u16string full = ResolveMusicPath(path);
    uint32_t error = kMusicOk;
    std::string source = ToUtf8(full);
    CMusicStream* s = CMusicStream::Open(source.c_str(), loop_, &error);
    if (!s) {
        lastError_ = error;
        LogMessage(LOG_ERROR, "Error %u loading audio '%S'", error, full.c_str());
        return false;
    }
    source_ = source;
    std::lock_guard<std::mutex> g(mix_);
    stream_ = s;
    return true;
}

// Without a stream this only resets position and clock. With one, playback starts at the stream's
// own rate until SetSpeed is called, and it stays silent until SetPaused(false).
void CMusic::StartLoadedStream() {
    std::lock_guard<std::mutex> g(mix_);
    if (stream_) {
        sampleRate_ = stream_->Rate();
        frequency_ = sampleRate_;
    }
    pos_ = 0;
    AnchorLocked(MusicNowNs(), 0);
    clock_ = 0;
    paused_ = true;
}

void CMusic::SetMusicFile(const char16_t* path) {
    // The same name, ignoring case, keeps the current music and its position. The name is stored
    // before opening, so repeating a path that failed does not try again.
    if (path && !musicFile_.empty() && StrCmpIW(musicFile_.c_str(), path) == 0) return;
    musicFile_ = path ? path : u"";
    FreeStream();
    if (path && !OpenStream(path)) return;
    StartLoadedStream();
}

void CMusic::SetMusicData(const char16_t* name, const std::vector<uint8_t>& bytes,
                          const char16_t* origin) {
    if (!musicFile_.empty() && StrCmpIW(musicFile_.c_str(), name) == 0) return;
    musicFile_ = name;
    FreeStream();
    // The decoders read files: an anonymous in-memory file stands in for one, opened by its
    // /proc name. The decoder keeps its own descriptor; ours stays open for OpenCopy.
    uint32_t error = kMusicErrorFileOpen;
    CMusicStream* s = nullptr;
    int fd = ::memfd_create("quelmoth-music", MFD_CLOEXEC);
    if (fd >= 0) {
        size_t done = 0;
        while (done < bytes.size()) {
            // write may take only part of the data, hence the loop; an error leaves done short of
            // the size and the decoder is not tried.
            ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        if (done == bytes.size()) {
            std::string proc = "/proc/self/fd/" + std::to_string(fd);
            s = CMusicStream::Open(proc.c_str(), loop_, &error);
            if (s) {
                source_ = proc;
                dataFd_ = fd;
                // Ownership has moved to dataFd_, so the close below must not see the descriptor.
                fd = -1;
            }
        }
        if (fd >= 0) ::close(fd);
    }
    if (!s) {
        lastError_ = error;
        LogMessage(LOG_ERROR, "Error %u loading audio '%S' from %S", error, name, origin);
        return;
    }
    {
        std::lock_guard<std::mutex> g(mix_);
        stream_ = s;
    }
    StartLoadedStream();
}

void CMusic::SetPaused(bool paused) {
    std::lock_guard<std::mutex> g(mix_);
    if (paused && !paused_ && stream_) {
        // Rendering runs ahead of what is heard; resume exactly where the sound stopped.
        int64_t now = MusicNowNs();
        // With 5000 frames rendered but only 4200 heard, pos_ goes back to 4200 and those 800
        // frames are rendered again on resuming. A second pause in a row skips this.
        pos_ = HeardPositionLocked(now);
        AnchorLocked(now, pos_);
    }
    paused_ = paused;
}

void CMusic::SetSpeed(float speed) {
    speed_ = speed;
    if (!stream_) return;
    double f = static_cast<double>(sampleRate_) * speed;
    uint32_t frequency = 0;
    // The cap keeps Render's span within scratch_. Zero, negative and NaN speeds all leave
    // frequency 0, which Render treats as silence.
    if (f >= kMaxFrequency)
        frequency = kMaxFrequency;
    else if (f > 0)
        frequency = static_cast<uint32_t>(f);
    std::lock_guard<std::mutex> g(mix_);
    frequency_ = frequency;
}

float CMusic::GetTime() {
    if (!stream_) return clock_;
    double p;
    {
        std::lock_guard<std::mutex> g(mix_);
        p = HeardPositionLocked(MusicNowNs());
    }
    double length = static_cast<double>(stream_->Length());
    // A loop of 441000 frames at 44100 Hz heard at 485100 gives 44100, or 1 second. Without
    // looping the time stops at the length.
    p = stream_->Loops() ? std::fmod(p, length) : std::min(p, length);
    return static_cast<float>(p / stream_->Rate());
}

void CMusic::SetTime(float seconds) {
    // Negative and NaN times become 0. clock_ is what GetTime returns while there is no stream.
    float t = seconds > 0 ? seconds : 0.0f;
    clock_ = t;
    if (!stream_) return;
    double length = static_cast<double>(stream_->Length());
    double frame = std::floor(static_cast<double>(t) * stream_->Rate());
    frame = stream_->Loops() ? std::fmod(frame, length) : std::min(frame, length);
    std::lock_guard<std::mutex> g(mix_);
    // Position, decoder and block log change under one lock, so Render never sees a mix of the old
    // place and the new.
    pos_ = frame;
    stream_->Seek(static_cast<int64_t>(frame));
    AnchorLocked(MusicNowNs(), frame);
}

float CMusic::GetLength() const {
    if (!stream_) return 0;
    return static_cast<float>(static_cast<double>(stream_->Length()) / stream_->Rate());
}

void CMusic::Advance(double seconds) {
    output_->Advance(seconds);
}

const float* CMusic::ComputeSpectrum() {
    // Smoothing advances once until spectrumComputed_ is cleared again, so several bands read in
    // between come from the same spectrum.
    if (spectrumComputed_) return smoothed_;
    float bands[kSpectrumBands] = {};
    if (stream_) {
        double heard;
        {
            std::lock_guard<std::mutex> g(mix_);
            heard = HeardPositionLocked(MusicNowNs());
        }
        // A stream that ended plays nothing; the spectrum then fades like one without music.
        if (stream_->Loops() || heard < static_cast<double>(stream_->Length())) {
            float frames[2 * CSpectrumAnalyser::kFftSize];
            // Centres the window on what is heard. Near the start first is negative, which Read
            // has to accept.
            int64_t first =
                static_cast<int64_t>(std::floor(heard)) - CSpectrumAnalyser::kFftSize / 2;
            stream_->Read(first, CSpectrumAnalyser::kFftSize, frames, offline_);
            analyser_.Bands(frames, bands);
        }
    }
    for (uint32_t i = 0; i < kSpectrumBands; ++i) {
        float b = std::isfinite(bands[i]) ? bands[i] : 0.0f;
        // Moves 80 percent of the way to the new value: from 0 towards 10 it goes 8, then 9.6.
        // Without music bands is all zero, so each step leaves a fifth. A non-finite band counts
        // as 0, since it would otherwise stay in smoothed_ for good.
        smoothed_[i] += (b - smoothed_[i]) * 0.8f;
    }
    spectrumComputed_ = true;
    return smoothed_;
}
