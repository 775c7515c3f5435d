/*
 * Turns an MP3 or Ogg Vorbis file into stereo float frames behind one interface. OpenMusicDecoder
 * looks at the first four bytes, picks a decoder class, and OpenAs constructs it and runs its
 * Open, handing it out only if that succeeds. Open must come first because it sets the rate,
 * channel count and length that the getters return and Read relies on. Read and Seek then share
 * the position kept inside the library handle, so each Read carries on where the last one or a
 * Seek left off.
 */
#include "music/MusicDecoder.h"

#include <mpg123.h>
#include <sys/stat.h>
#include <vorbis/vorbisfile.h>

#include <cstdio>
#include <cstring>

#include "runtime/Heap.h"

namespace {

// Rates outside this range are not music a decoder of ours produced; the resampler's step
// would be meaningless.
constexpr long kMinRate = 1000;
constexpr long kMaxRate = 384000;

// Interleaved source frames of `channels` to stereo.
void ToStereo(const float* in, uint32_t channels, uint32_t frames, float* out) {
    // Mono fills both sides. Otherwise the stride is the full channel count, so with two channels
    // frame 3 reads in[6] and in[7].
    if (channels == 1) {
        for (uint32_t i = 0; i < frames; ++i) out[2 * i] = out[2 * i + 1] = in[i];
    } else {
        for (uint32_t i = 0; i < frames; ++i) {
            out[2 * i] = in[i * channels];
            out[2 * i + 1] = in[i * channels + 1];
        }
    }
}

class CMp3Decoder : public IMusicDecoder {
public:
    ~CMp3Decoder() override {
        if (mh_) {
            mpg123_close(mh_);
            mpg123_delete(mh_);
        }
    }

    // Every failure after mpg123_new leaves the handle to the destructor, so the early returns
    // need no cleanup.
    uint32_t Open(const char* path) {
        int err = MPG123_OK;
        mh_ = mpg123_new(nullptr, &err);
        if (!mh_) return kMusicErrorMemory;
        mpg123_param(mh_, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0);
        // Float output at the file's own rate and channels; fixed before opening, since the
        // format is settled on the first frame.
        mpg123_format_none(mh_);
        const long* rates = nullptr;
        size_t count = 0;
        mpg123_rates(&rates, &count);
        for (size_t i = 0; i < count; ++i)
            mpg123_format(mh_, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
        if (mpg123_open(mh_, path) != MPG123_OK) return kMusicErrorFileOpen;
        // The scan reads every frame header: exact length and sample-exact seeking follow.
        if (mpg123_scan(mh_) != MPG123_OK) return kMusicErrorFormat;
        long rate = 0;
        int channels = 0, encoding = 0;
        if (mpg123_getformat(mh_, &rate, &channels, &encoding) != MPG123_OK)
            return kMusicErrorFormat;
        if (rate < kMinRate || rate > kMaxRate || channels < 1 || channels > 2 ||
            encoding != MPG123_ENC_FLOAT_32)
            return kMusicErrorFormat;
        // The length is negative when mpg123 cannot tell it; refusing that and zero keeps the cast
        // to unsigned from wrapping.
        off_t length = mpg123_length(mh_);
        if (length <= 0) return kMusicErrorFormat;
        rate_ = static_cast<uint32_t>(rate);
        channels_ = static_cast<uint32_t>(channels);
        length_ = static_cast<uint64_t>(length);
        return kMusicOk;
    }

    uint32_t Rate() const override { return rate_; }
    uint32_t Channels() const override { return channels_; }
    uint64_t Length() const override { return length_; }

    // Decodes through scratch_ in pieces: 3000 frames are asked for as 1152, 1152 and 696.
    uint32_t Read(float* out, uint32_t frames) override {
        uint32_t got = 0;
        while (got < frames) {
            uint32_t want = frames - got;
            if (want > kScratchFrames) want = kScratchFrames;
            size_t done = 0;
            int r = mpg123_read(mh_, scratch_, want * channels_ * sizeof(float), &done);
            // mpg123 counts bytes: 9216 bytes of stereo float are 9216 / 8 = 1152 frames.
            uint32_t n = static_cast<uint32_t>(done / (channels_ * sizeof(float)));
            ToStereo(scratch_, channels_, n, out + 2 * got);
            got += n;
            // A format notice may come without samples, so it is tested before n == 0, which would
            // end the read early.
            if (r == MPG123_NEW_FORMAT) continue;
            // Checked after the samples are stored, so frames delivered along with the end or an
            // error still count.
            if (r != MPG123_OK || n == 0) break;
        }
        return got;
    }

    bool Seek(uint64_t frame) override {
        // mpg123_seek returns the offset reached, so 0 is a success here.
        return mpg123_seek(mh_, static_cast<off_t>(frame), SEEK_SET) >= 0;
    }

private:
    static constexpr uint32_t kScratchFrames = 1152;
    mpg123_handle* mh_ = nullptr;
    uint32_t rate_ = 0;
    uint32_t channels_ = 0;
    uint64_t length_ = 0;
    // Two floats a frame are enough because Open refuses more than two channels.
    float scratch_[kScratchFrames * 2];
};

class COggDecoder : public IMusicDecoder {
public:
    ~COggDecoder() override {
        if (open_) ov_clear(&vf_);
    }

    uint32_t Open(const char* path) {
        FILE* f = std::fopen(path, "rb");
        if (!f) return kMusicErrorFileOpen;
        // When this call fails the file still belongs to the caller, hence the fclose; after
        // success ov_clear closes it.
        if (ov_open_callbacks(f, &vf_, nullptr, 0, OV_CALLBACKS_DEFAULT) < 0) {
            std::fclose(f);
            return kMusicErrorFormat;
        }
        open_ = true;  // vf_ owns the file from here
        // The total length and ov_pcm_seek both need a seekable stream.
        if (!ov_seekable(&vf_)) return kMusicErrorFormat;
        vorbis_info* vi = ov_info(&vf_, -1);
        ogg_int64_t length = ov_pcm_total(&vf_, -1);
        if (!vi || vi->rate < kMinRate || vi->rate > kMaxRate || vi->channels < 1 || length <= 0)
            return kMusicErrorFormat;
        rate_ = static_cast<uint32_t>(vi->rate);
        channels_ = static_cast<uint32_t>(vi->channels);
        length_ = static_cast<uint64_t>(length);
        return kMusicOk;
    }

    uint32_t Rate() const override { return rate_; }
    uint32_t Channels() const override { return channels_; }
    uint64_t Length() const override { return length_; }

    uint32_t Read(float* out, uint32_t frames) override {
        uint32_t got = 0;
        int holes = 0;
        while (got < frames) {
            float** pcm = nullptr;
            int link = 0;
            long n = ov_read_float(&vf_, &pcm, static_cast<int>(frames - got), &link);
            // The count is per call: 63 holes are skipped, and the 64th falls through to the break
            // below.
            if (n == OV_HOLE && ++holes < 64) continue;  // a damaged page: skip past it
            if (n <= 0) break;
            // A chained file may change its channel count between links, so it is asked for the
            // link just decoded. The samples come as one array per channel, not interleaved.
            vorbis_info* vi = ov_info(&vf_, link);
            int ch = vi ? vi->channels : 1;
            float* o = out + 2 * got;
            for (long i = 0; i < n; ++i) {
                o[2 * i] = pcm[0][i];
                o[2 * i + 1] = pcm[ch > 1 ? 1 : 0][i];
            }
            got += static_cast<uint32_t>(n);
        }
        return got;
    }

    bool Seek(uint64_t frame) override {
        return ov_pcm_seek(&vf_, static_cast<ogg_int64_t>(frame)) == 0;
    }

private:
    OggVorbis_File vf_{};
    bool open_ = false;
    uint32_t rate_ = 0;
    uint32_t channels_ = 0;
    uint64_t length_ = 0;
};

template <typename T>
IMusicDecoder* OpenAs(const char* path, uint32_t* error) {
    // The caller owns the returned decoder and gives it back through DeleteMusicDecoder.
    T* d = QM_NEW(T);
    uint32_t e = d->Open(path);
    if (e == kMusicOk) return d;
    HeapDelete(d);
    *error = e;
    return nullptr;
}

}  // namespace

IMusicDecoder* OpenMusicDecoder(const char* path, uint32_t* error) {
    uint32_t unused;
    if (!error) error = &unused;
    *error = kMusicOk;
    struct stat st;
    // The stat comes first because opening a FIFO could block, and a directory can be opened for
    // reading.
    FILE* f = ::stat(path, &st) == 0 && S_ISREG(st.st_mode) ? std::fopen(path, "rb") : nullptr;
    if (!f) {
        *error = kMusicErrorFileOpen;
        return nullptr;
    }
    char magic[4] = {};
    size_t n = std::fread(magic, 1, sizeof magic, f);
    std::fclose(f);
    // MP3 data has no single signature, as it may begin with a tag or a frame. Everything else,
    // including files under four bytes, therefore goes to mpg123, whose Open does the refusing.
    if (n == sizeof magic && std::memcmp(magic, "OggS", 4) == 0)
        return OpenAs<COggDecoder>(path, error);
    return OpenAs<CMp3Decoder>(path, error);
}

void DeleteMusicDecoder(IMusicDecoder* decoder) {
    HeapDelete(decoder);
}
