// The video encoder on FFmpeg's libraries: the module the video library loads on first use.
#include "video/VideoBackend.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace {

// Pictures (and sound blocks) waiting for the encoding thread: enough to ride over a slow
// frame on either side, few enough that memory stays at a handful of pictures.
constexpr size_t kQueueDepth = 6;

// Constant-rate factors: 18 keeps slow gradients free of visible banding in H.264; VP9's
// scale is wider and 24 looks about the same.
constexpr int kDefaultCrfH264 = 18;
constexpr int kDefaultCrfVp9 = 24;

// One container the player can write, with its encoders. The extension is lower case with its dot,
// as Extension returns it, and maxCrf is the highest number ParseQuality accepts for it.
struct Format {
    const char* extension;
    const char* muxer;
    const char* video;     // encoder name
    const char* lossless;  // encoder for --quality lossless, or null
    const char* audio;
    const char* codecs;    // as messages name them
    int maxCrf;
};

constexpr Format kFormats[] = {
    {".mp4", "mp4", "libx264", nullptr, "aac", "H.264 + AAC", 51},
    {".mkv", "matroska", "libx264", "ffv1", "flac", "H.264 + FLAC; FFV1 with --quality lossless",
     51},
    {".webm", "webm", "libvpx-vp9", nullptr, "libopus", "VP9 + Opus", 63},
};

std::string Extension(const std::string& path) {
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder: "a.b/clip" has no extension, while
    // "Clip.MP4" gives ".mp4".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

const Format* FindFormat(const std::string& path) {
    std::string ext = Extension(path);
    for (const Format& f : kFormats)
        if (ext == f.extension) return &f;
    return nullptr;
}

bool HasEncoder(const char* name) {
    return avcodec_find_encoder_by_name(name) != nullptr;
}

std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// The quality as a constant-rate factor, -1 for lossless; -2 when it is not understood.
int ParseQuality(const std::string& quality, const Format& f) {
    // strcmp is non-zero for a name other than libx264, which selects the VP9 default.
    if (quality.empty()) return std::strcmp(f.video, "libx264") ? kDefaultCrfVp9 : kDefaultCrfH264;
    if (quality == "lossless") return -1;
    char* end;
    long v = std::strtol(quality.c_str(), &end, 10);
    // Refuses text without digits, trailing characters such as "18x", and numbers outside the
    // scale. A number too large for long is clamped by strtol and then fails the range test.
    if (end == quality.c_str() || *end || v < 0 || v > f.maxCrf) return -2;
    return static_cast<int>(v);
}

}  // namespace

// Open prepares an FFmpeg state and starts one thread on Run. PushFrame and PushAudio copy their
// input into a bounded queue, from which Run encodes and writes. The mutex covers what both
// threads touch while Run is active: the queue, the spare buffers, the flags closing_ and failed_,
// the error and the count. open_ is outside it, so one thread should make the opening, pushing and
// ending calls. Finish and Abandon join the thread before they touch the state, and each leaves
// the encoder closed.
class CFfmpegEncoder final : public IVideoEncoder {
public:
    CFfmpegEncoder();
    ~CFfmpegEncoder() override;
    bool Open(const std::string& path, const VideoSettings& settings, std::string* error) override;
    bool PushFrame(const uint8_t* pixels, size_t pitch) override;
    bool PushAudio(const float* samples, size_t frames) override;
    bool Finish(std::string* error) override;
    void Abandon() override;
    uint64_t FramesWritten() const override;

private:
    struct State;
    // One of the two is filled; Run takes an item with pixels as a picture and otherwise as sound.
    struct Item {
        std::vector<uint8_t> pixels;  // a picture, or
        std::vector<float> audio;     // sound
    };
    bool Push(Item item);
    void Run();

    std::unique_ptr<State> s_;
    std::string path_;
    std::thread thread_;
    mutable std::mutex mutex_;
    // Serves both directions, room in the queue and work for the thread, hence notify_all
    // throughout.
    std::condition_variable changed_;
    std::deque<Item> queue_;
    std::vector<std::vector<uint8_t>> spare_;  // picture buffers done with
    bool closing_ = false;
    // Set by Run on an error and by Abandon; it makes Push refuse and Run return.
    bool failed_ = false;
    bool open_ = false;
    bool removable_ = false;  // the path is a regular file we created
    std::string error_;
    uint64_t frames_ = 0;
};

static std::vector<VideoFormatInfo> FfmpegFormats() {
    std::vector<VideoFormatInfo> out;
    for (const Format& f : kFormats) {
        VideoFormatInfo info{f.extension, f.codecs, true, {}};
        // The lossless encoder is not asked for here, so .mkv counts as available without ffv1.
        // Without both of its encoders, .mp4 reports "libx264, aac" as missing.
        for (const char* e : {f.video, f.audio}) {
            if (HasEncoder(e)) continue;
            info.available = false;
            info.missing += (info.missing.empty() ? "" : ", ") + std::string(e);
        }
        out.push_back(info);
    }
    return out;
}

static std::string FfmpegAvailableFormats() {
    std::string list;
    for (const VideoFormatInfo& f : FfmpegFormats()) {
        if (!f.available) continue;
        list += (list.empty() ? "" : ", ") + std::string(f.extension) + " (" + f.codecs + ")";
    }
    return list.empty() ? "none (the FFmpeg libraries here have none of their encoders)" : list;
}

static bool FfmpegIsVideoPath(const std::string& path) {
    if (FindFormat(path)) return true;
    if (Extension(path).empty()) return false;
    // Another container FFmpeg writes (.avi, .mov, …) is meant as a video, not a folder of
    // pictures: it is refused with the list rather than filled with PNG files.
    const AVOutputFormat* f = av_guess_format(nullptr, path.c_str(), nullptr);
    // Muxers without a default video codec, and those that do not write through one opened file,
    // such as the image sequence muxer, are not taken as videos.
    return f && f->video_codec != AV_CODEC_ID_NONE && !(f->flags & AVFMT_NOFILE);
}

// Returns an empty string when the export can go ahead, otherwise the message for the user. Open
// runs it again first and relies on it: past this check the format is known and the quality is
// valid for it.
static std::string FfmpegCheck(const std::string& path, const VideoSettings& settings) {
    const Format* f = FindFormat(path);
    std::string ext = Extension(path);
    if (!f) {
        return "cannot export '" + path + "': " + (ext.empty() ? "no extension" : ext) +
               " is not a video format the player writes; it writes " + FfmpegAvailableFormats();
    }
    int crf = ParseQuality(settings.quality, *f);
    if (crf == -2) {
        return "bad --quality '" + settings.quality + "' for " + ext + " (use 0 to " +
               std::to_string(f->maxCrf) + ", lower is better" +
               (f->lossless ? ", or lossless)" : ")");
    }
    if (crf == -1 && !f->lossless)
        return "--quality lossless is for .mkv (FFV1); " + ext + " has no lossless codec here";
    // Checks the encoder this quality really uses: lossless .mkv needs ffv1 and works without
    // libx264.
    const char* video = crf == -1 ? f->lossless : f->video;
    for (const char* e : {video, f->audio}) {
        if (!HasEncoder(e)) {
            return "cannot export '" + path + "': the FFmpeg libraries here have no " + e +
                   " encoder for " + ext + "; they can write " + FfmpegAvailableFormats();
        }
    }
    // yuv420p keeps one colour sample for every 2x2 pixels; the lossless RGB path keeps all.
    if (crf != -1 && (settings.width % 2 || settings.height % 2)) {
        // Suggests the next even size down: 1921x1081 becomes 1920x1080, and a side of 1, which
        // would round to 0, becomes 2.
        uint32_t w = settings.width & ~1u, h = settings.height & ~1u;
        return "odd size " + std::to_string(settings.width) + "x" +
               std::to_string(settings.height) + ": " + ext +
               " video (yuv420p) needs an even width and height; use --size " +
               std::to_string(w ? w : 2) + "x" + std::to_string(h ? h : 2) +
               " or --quality lossless with .mkv";
    }
    return {};
}

// The libraries' objects of one open file; everything here belongs to the encoding thread
// once it runs.
struct CFfmpegEncoder::State {
    VideoSettings settings;
    AVFormatContext* format = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    SwsContext* sws = nullptr;
    SwrContext* swr = nullptr;
    AVAudioFifo* fifo = nullptr;
    AVFrame* picture = nullptr;
    AVFrame* sound = nullptr;
    AVPacket* packet = nullptr;
    int64_t videoPts = 0;
    int64_t audioPts = 0;
    int audioFrameSize = 0;

    // Also runs on a half-built state when Open fails, so members may still be null. The file is
    // closed before its context goes, because avformat_free_context does not close it.
    ~State() {
        if (format && format->pb) avio_closep(&format->pb);
        avformat_free_context(format);
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        sws_freeContext(sws);
        swr_free(&swr);
        if (fifo) av_audio_fifo_free(fifo);
        av_frame_free(&picture);
        av_frame_free(&sound);
        av_packet_free(&packet);
    }

    // Sends a frame (null: flush) and writes what comes out; 0 or an FFmpeg error.
    int Encode(AVCodecContext* c, AVStream* stream, AVFrame* frame) {
        // After a send, packets are taken until the encoder wants more input (EAGAIN) or, after a
        // flush, has ended (EOF). Both count as success, and one frame may yield no packet or
        // several.
        int rc = avcodec_send_frame(c, frame);
        if (rc < 0) return rc;
        for (;;) {
            rc = avcodec_receive_packet(c, packet);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return 0;
            if (rc < 0) return rc;
            // The muxer may have replaced the stream's time base when the header was written. At
            // 60 pictures a second, time 3 in units of 1/60 becomes 50 in a stream counting
            // milliseconds.
            av_packet_rescale_ts(packet, c->time_base, stream->time_base);
            packet->stream_index = stream->index;
            // Takes over the packet's data and leaves it blank, so the same packet can be used
            // again without an unref. It also orders sound and pictures by time.
            rc = av_interleaved_write_frame(format, packet);
            if (rc < 0) return rc;
        }
    }

    int EncodePicture(const uint8_t* pixels) {
        // The encoder may still hold a reference to the last picture's buffer. This gives the
        // frame a new one in that case; writing over the old would change a picture not yet
        // encoded.
        int rc = av_frame_make_writable(picture);
        if (rc < 0) return rc;
        const uint8_t* src[1] = {pixels};
        // PushFrame has removed the row padding, so the pitch is exactly four bytes a pixel.
        const int pitch[1] = {static_cast<int>(settings.width * 4)};
        sws_scale(sws, src, pitch, 0, static_cast<int>(settings.height), picture->data,
                  picture->linesize);
        // The time base is one picture long, so the running count is the time stamp.
        picture->pts = videoPts++;
        return Encode(video, videoStream, picture);
    }

    // Encodes whole codec frames from the FIFO; at the end also the short rest.
    int DrainAudio(bool last) {
        // With a frame size of 1024 and 2500 samples waiting, two frames go out and 452 samples
        // stay for the next call; with last set they go out as a short frame.
        while (av_audio_fifo_size(fifo) >= audioFrameSize || (last && av_audio_fifo_size(fifo) > 0)) {
            int n = std::min(av_audio_fifo_size(fifo), audioFrameSize);
            int rc = av_frame_make_writable(sound);
            if (rc < 0) return rc;
            sound->nb_samples = n;
            if (av_audio_fifo_read(fifo, reinterpret_cast<void**>(sound->data), n) < n)
                return AVERROR(EIO);
            // Counted in samples per channel, as the audio time base is one sample.
            sound->pts = audioPts;
            audioPts += n;
            rc = Encode(audio, audioStream, sound);
            if (rc < 0) return rc;
        }
        return 0;
    }

    // Resamples into the FIFO; null input flushes the resampler.
    int AddAudio(const float* samples, int frames) {
        // An upper bound that includes samples the resampler still holds from earlier calls. The
        // real number is what swr_convert returns, and that many go into the FIFO.
        int room = swr_get_out_samples(swr, frames);
        if (room < 0) return room;
        if (room == 0) return 0;
        uint8_t** out = nullptr;
        int rc = av_samples_alloc_array_and_samples(&out, nullptr, 2, room, audio->sample_fmt, 0);
        if (rc < 0) return rc;
        const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(samples)};
        int got = swr_convert(swr, out, room, samples ? in : nullptr, samples ? frames : 0);
        rc = got < 0 ? got : av_audio_fifo_write(fifo, reinterpret_cast<void**>(out), got);
        // The samples of both channels are one allocation starting at out[0], and the pointer
        // array is another, so both are freed, after a failure too.
        av_freep(&out[0]);
        av_freep(&out);
        return rc < 0 ? rc : 0;
    }
};

namespace {

// The caller owns the context. A null return means the error text is set, whether the encoder or
// the memory was lacking.
AVCodecContext* NewContext(const char* name, std::string* error) {
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    AVCodecContext* c = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!c) *error = std::string("no ") + name + " encoder";
    return c;
}

// The encoder's own rate nearest above the input's (Opus has a few; AAC many; FLAC any).
int PickRate(const AVCodec* codec, int wanted) {
    if (!codec->supported_samplerates) return wanted;
    // From a list of 48000, 24000, 16000, 12000 and 8000, an input of 44100 picks 48000. For 96000
    // nothing is high enough, so the first entry is taken. The resampler makes up the difference.
    int best = 0;
    for (const int* r = codec->supported_samplerates; *r; ++r) {
        if (*r == wanted) return wanted;
        if (*r > wanted && (best == 0 || *r < best)) best = *r;
    }
    return best ? best : codec->supported_samplerates[0];
}

// The pixel layout FFV1 keeps exactly: our RGB rows as they are when it can.
AVPixelFormat PickLosslessPixels(const AVCodec* codec) {
    // No list means the encoder states no restriction, so planar RGB is asked for. If neither RGB
    // layout is listed, the encoder's first one is used.
    if (!codec->pix_fmts) return AV_PIX_FMT_GBRP;
    for (AVPixelFormat want : {AV_PIX_FMT_0RGB32, AV_PIX_FMT_GBRP}) {
        for (const AVPixelFormat* p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
            if (*p == want) return want;
    }
    return codec->pix_fmts[0];
}

}  // namespace

CFfmpegEncoder::CFfmpegEncoder() = default;

CFfmpegEncoder::~CFfmpegEncoder() {
    // An encoder dropped without Finish still has a running thread, and destroying a joinable
    // std::thread ends the process. Abandon joins it and removes the partial file.
    if (open_) Abandon();
}

bool CFfmpegEncoder::Open(const std::string& path, const VideoSettings& settings, std::string* error) {
    // Cleared first so that a failure before the new file exists cannot act on the flag of an
    // earlier export.
    removable_ = false;
    *error = FfmpegCheck(path, settings);
    if (!error->empty()) return false;
    const Format& f = *FindFormat(path);
    int crf = ParseQuality(settings.quality, f);
    // The encoders' reports of their settings and statistics would bury the player's own
    // lines; their errors still show.
    av_log_set_level(AV_LOG_ERROR);
    // Built up locally and moved to s_ at the end, so an early return frees whatever exists by
    // then.
    auto st = std::make_unique<State>();
    st->settings = settings;
    path_ = path;
    // Closes and removes the file only once avio_open has set pb; earlier failures have no file to
    // undo. A zero rc leaves out FFmpeg's own text. what may be *error itself, which works because
    // the new message is complete before it is assigned.
    auto fail = [&](const std::string& what, int rc) {
        *error = "cannot export '" + path + "': " + what + (rc < 0 ? ": " + AvError(rc) : "");
        if (st->format && st->format->pb) {
            avio_closep(&st->format->pb);
            if (removable_) std::remove(path.c_str());
        }
        return false;
    };
    int rc = avformat_alloc_output_context2(&st->format, nullptr, f.muxer, path.c_str());
    if (rc < 0) return fail("no muxer", rc);

    // The picture stream.
    const char* videoName = crf == -1 ? f.lossless : f.video;
    st->video = NewContext(videoName, error);
    if (!st->video) return fail(*error, 0);
    AVCodecContext* v = st->video;
    v->width = static_cast<int>(settings.width);
    v->height = static_cast<int>(settings.height);
    // One unit is one picture, which lets EncodePicture count pictures as time stamps. fps must
    // not be 0.
    v->time_base = AVRational{1, static_cast<int>(settings.fps)};
    v->framerate = AVRational{static_cast<int>(settings.fps), 1};
    // The layouts with 0 ignore the fourth byte, so the alpha of the rendered picture has no
    // effect.
    AVPixelFormat source = settings.pixels == VideoPixels::kBgra ? AV_PIX_FMT_BGR0 : AV_PIX_FMT_RGB0;
    AVDictionary* options = nullptr;
    if (crf == -1) {
        v->pix_fmt = PickLosslessPixels(v->codec);
        v->colorspace = AVCOL_SPC_RGB;
        // Selects version 3 of the FFV1 format.
        av_dict_set(&options, "level", "3", 0);
    } else {
        // Players assume BT.709 for HD pictures and guess for others: the tags say it.
        v->pix_fmt = AV_PIX_FMT_YUV420P;
        v->color_primaries = AVCOL_PRI_BT709;
        v->color_trc = AVCOL_TRC_BT709;
        v->colorspace = AVCOL_SPC_BT709;
        v->color_range = AVCOL_RANGE_MPEG;
        av_dict_set(&options, "crf", std::to_string(crf).c_str(), 0);
        if (!std::strcmp(videoName, "libx264")) {
            // Encoding shares the machine with rendering (on software GL, the same cores):
            // veryfast keeps up with it, and at these rates its pictures are not worse than
            // the slower presets', only a little larger; it also looks ahead fewer frames.
            av_dict_set(&options, "preset", "veryfast", 0);
            // Adaptive quantisation biased to dark, flat areas, where demos' gradients band.
            av_dict_set(&options, "x264-params", "aq-mode=3", 0);
        } else {
            v->bit_rate = 0;  // constant quality, no bitrate cap
            // Good quality with a raised cpu-used gives up some compression for speed, and row-mt
            // lets threads share the rows of a picture.
            av_dict_set(&options, "deadline", "good", 0);
            av_dict_set(&options, "cpu-used", "4", 0);
            av_dict_set(&options, "row-mt", "1", 0);
        }
    }
    // Some containers, MP4 among them, keep the codec's headers once in the file header instead of
    // in the packets. The flag has to be set before the encoder is opened.
    if (st->format->oformat->flags & AVFMT_GLOBALHEADER) v->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    rc = avcodec_open2(v, v->codec, &options);
    // avcodec_open2 leaves the options it did not use in the dictionary, so it is freed before the
    // result is looked at.
    av_dict_free(&options);
    if (rc < 0) return fail(std::string("cannot open the ") + videoName + " encoder", rc);
    st->videoStream = avformat_new_stream(st->format, nullptr);
    if (!st->videoStream) return fail("no memory", AVERROR(ENOMEM));
    // Only a wish: the muxer may choose another base, which is why Encode rescales.
    st->videoStream->time_base = v->time_base;
    st->videoStream->avg_frame_rate = v->framerate;
    // Copied after avcodec_open2, when the encoder has filled in its headers.
    avcodec_parameters_from_context(st->videoStream->codecpar, v);
    st->sws = sws_getContext(v->width, v->height, source, v->width, v->height, v->pix_fmt,
                             SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr,
                             nullptr);
    if (!st->sws) return fail("cannot convert the pictures", 0);
    if (crf != -1) {
        // Full-range RGB in, limited-range BT.709 out, to agree with the tags set above; swscale's
        // default matrix is BT.601 and would shift the colours. Brightness stays at 0, and
        // contrast and saturation at 1 in 16.16 fixed point.
        sws_setColorspaceDetails(st->sws, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                                 sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
    }
    st->picture = av_frame_alloc();
    st->packet = av_packet_alloc();
    if (!st->picture || !st->packet) return fail("no memory", AVERROR(ENOMEM));
    st->picture->format = v->pix_fmt;
    st->picture->width = v->width;
    st->picture->height = v->height;
    // Allocates from the format and size, so these must be set first.
    rc = av_frame_get_buffer(st->picture, 0);
    if (rc < 0) return fail("no memory", rc);

    // The sound stream, when there is music.
    if (settings.audioRate) {
        st->audio = NewContext(f.audio, error);
        if (!st->audio) return fail(*error, 0);
        AVCodecContext* a = st->audio;
        a->sample_rate = PickRate(a->codec, static_cast<int>(settings.audioRate));
        // The first format the encoder lists is used, and the resampler converts to it.
        a->sample_fmt = a->codec->sample_fmts ? a->codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
        av_channel_layout_default(&a->ch_layout, 2);
        a->time_base = AVRational{1, a->sample_rate};
        // FLAC is lossless and gets no bit rate; the other audio encoders get 192 kbit/s.
        if (std::strcmp(f.audio, "flac")) a->bit_rate = 192000;
        if (st->format->oformat->flags & AVFMT_GLOBALHEADER) a->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        rc = avcodec_open2(a, a->codec, nullptr);
        if (rc < 0) return fail(std::string("cannot open the ") + f.audio + " encoder", rc);
        st->audioStream = avformat_new_stream(st->format, nullptr);
        if (!st->audioStream) return fail("no memory", AVERROR(ENOMEM));
        st->audioStream->time_base = a->time_base;
        avcodec_parameters_from_context(st->audioStream->codecpar, a);
        // A frame size of 0 means the encoder sets none, and blocks of 1024 samples are used.
        st->audioFrameSize = a->frame_size > 0 ? a->frame_size : 1024;
        AVChannelLayout stereo;
        av_channel_layout_default(&stereo, 2);
        // The input side is what PushAudio takes: interleaved stereo floats at the music's own
        // rate.
        rc = swr_alloc_set_opts2(&st->swr, &a->ch_layout, a->sample_fmt, a->sample_rate, &stereo,
                                 AV_SAMPLE_FMT_FLT, static_cast<int>(settings.audioRate), 0, nullptr);
        if (rc >= 0) rc = swr_init(st->swr);
        if (rc < 0) return fail("cannot resample the music", rc);
        // Just the starting capacity, as av_audio_fifo_write enlarges the FIFO when needed.
        st->fifo = av_audio_fifo_alloc(a->sample_fmt, 2, st->audioFrameSize * 2);
        st->sound = av_frame_alloc();
        if (!st->fifo || !st->sound) return fail("no memory", AVERROR(ENOMEM));
        st->sound->format = a->sample_fmt;
        st->sound->sample_rate = a->sample_rate;
        av_channel_layout_copy(&st->sound->ch_layout, &a->ch_layout);
        // The buffer is sized for a full frame; DrainAudio lowers the count for a short last one.
        st->sound->nb_samples = st->audioFrameSize;
        rc = av_frame_get_buffer(st->sound, 0);
        if (rc < 0) return fail("no memory", rc);
    }

    // Opening for writing empties an existing file. Doing it after the encoders and converters are
    // set up means that a failure in those leaves the old file as it was.
    rc = avio_open(&st->format->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (rc < 0) return fail("cannot create the file", rc);
    // Only a file of our making is removed when the export fails, never a device or a pipe
    // that the name led to.
    struct stat info;
    // A regular file that existed before counts as well, since its contents are already gone.
    removable_ = ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    AVDictionary* muxing = nullptr;
    // The index at the front lets a published file start playing before it has downloaded.
    if (!std::strcmp(f.muxer, "mp4")) av_dict_set(&muxing, "movflags", "+faststart", 0);
    rc = avformat_write_header(st->format, &muxing);
    av_dict_free(&muxing);
    if (rc < 0) return fail("cannot write the header", rc);

    // Run uses s_ without a lock, so the state and flags must be in place before the thread
    // starts.
    s_ = std::move(st);
    open_ = true;
    closing_ = failed_ = false;
    frames_ = 0;
    // Open must not be called again before Finish or Abandon: assigning over a thread that is
    // still joinable ends the process.
    thread_ = std::thread([this] { Run(); });
    return true;
}

bool CFfmpegEncoder::Push(Item item) {
    std::unique_lock<std::mutex> lock(mutex_);
    // With the queue full the caller waits here, which holds rendering to the encoder's pace. A
    // failure also ends the wait; Push then returns false and Finish gives the reason.
    changed_.wait(lock, [&] { return failed_ || queue_.size() < kQueueDepth; });
    if (failed_ || !open_) return false;
    queue_.push_back(std::move(item));
    changed_.notify_all();
    return true;
}

bool CFfmpegEncoder::PushFrame(const uint8_t* pixels, size_t pitch) {
    if (!open_) return false;
    const VideoSettings& set = s_->settings;
    size_t row = size_t(set.width) * 4;
    Item item;
    {
        // A picture's buffer is used again: fresh ones of this size cost the kernel a page
        // fault a page, every frame.
        std::lock_guard<std::mutex> lock(mutex_);
        if (!spare_.empty()) {
            item.pixels = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    // A reused buffer already has this size, so nothing is allocated or cleared.
    item.pixels.resize(row * set.height);
    // Copies row by row to drop padding: at width 1920 and a pitch of 8192, 7680 bytes of each row
    // are kept. The caller may reuse its pixels on return.
    for (uint32_t y = 0; y < set.height; ++y)
        std::memcpy(item.pixels.data() + y * row, pixels + y * pitch, row);
    return Push(std::move(item));
}

bool CFfmpegEncoder::PushAudio(const float* samples, size_t frames) {
    if (!open_) return false;
    // Sound for a file without a sound stream is dropped and counts as success, so callers need
    // not ask.
    if (!s_->audio || frames == 0) return true;
    Item item;
    // Two interleaved floats per frame, so frames counts samples per channel.
    item.audio.assign(samples, samples + frames * 2);
    return Push(std::move(item));
}

void CFfmpegEncoder::Run() {
    for (;;) {
        Item item;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return closing_ || !queue_.empty(); });
            // Closing alone does not stop the thread: what is queued is encoded first, and it
            // returns once the queue is empty. After a failure or Abandon it returns at once.
            if (queue_.empty() || failed_) return;
            item = std::move(queue_.front());
            queue_.pop_front();
            changed_.notify_all();
        }
        // Encoding runs without the lock, so a slow picture does not hold up Push or
        // FramesWritten.
        int rc = 0;
        if (!item.pixels.empty()) {
            rc = s_->EncodePicture(item.pixels.data());
        } else {
            rc = s_->AddAudio(item.audio.data(), static_cast<int>(item.audio.size() / 2));
            if (rc >= 0) rc = s_->DrainAudio(false);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (rc < 0) {
            failed_ = true;
            error_ = "cannot write '" + path_ + "': " + AvError(rc);
            // Emptying the queue and waking the waiters lets a blocked Push return false; without
            // the wake it would wait for a thread that has gone.
            queue_.clear();
            changed_.notify_all();
            return;
        }
        if (!item.pixels.empty()) {
            // Counts pictures the encoder has taken; it may still hold some back before they reach
            // the file.
            ++frames_;
            if (spare_.size() < kQueueDepth) spare_.push_back(std::move(item.pixels));
        }
    }
}

uint64_t CFfmpegEncoder::FramesWritten() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
}

bool CFfmpegEncoder::Finish(std::string* error) {
    if (!open_) {
        *error = "cannot write '" + path_ + "': not open";
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
        changed_.notify_all();
    }
    // Returns when the queue has been worked off or the thread has failed. From here on this
    // thread alone uses the state, so failed_ and error_ are read without the lock.
    thread_.join();
    open_ = false;
    int rc = 0;
    std::string what;
    if (failed_) {
        what = error_;
    } else {
        State& st = *s_;
        if (st.audio) {
            // The stages are emptied in the order data passes through them: the resampler into the
            // FIFO, the FIFO's short rest into the encoder, then the encoder's held packets.
            rc = st.AddAudio(nullptr, 0);
            if (rc >= 0) rc = st.DrainAudio(true);
            if (rc >= 0) rc = st.Encode(st.audio, st.audioStream, nullptr);
        }
        if (rc >= 0) rc = st.Encode(st.video, st.videoStream, nullptr);
        // Comes after the last packet of both streams and needs the file still open.
        if (rc >= 0) rc = av_write_trailer(st.format);
        // Closing can report a late write error. It also sets pb to null, so the state's
        // destructor does not close the file twice.
        if (rc >= 0) rc = avio_closep(&st.format->pb);
        if (rc < 0) what = "cannot write '" + path_ + "': " + AvError(rc);
    }
    // Closes the file if an error left it open, before it may be removed below.
    s_.reset();
    if (what.empty()) return true;
    if (removable_) std::remove(path_.c_str());
    *error = what + (removable_ ? "; the partial file was removed" : "");
    return false;
}

void CFfmpegEncoder::Abandon() {
    if (!open_) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // failed_ makes Run return without working off the queue. An item already being encoded is
        // still finished, and the join waits for that. No trailer is written.
        closing_ = failed_ = true;
        queue_.clear();
        changed_.notify_all();
    }
    thread_.join();
    open_ = false;
    s_.reset();
    if (removable_) std::remove(path_.c_str());
}

// C linkage gives the symbol a plain name that can be looked up in the loaded module. The table is
// static and stays valid while the module is loaded; an encoder made through it belongs to the
// caller.
extern "C" __attribute__((visibility("default"))) const VideoBackend* QmVideoBackend() {
    static const VideoBackend backend = {
        kVideoBackendVersion,
        FfmpegFormats,
        FfmpegAvailableFormats,
        FfmpegIsVideoPath,
        FfmpegCheck,
        []() -> IVideoEncoder* { return new CFfmpegEncoder(); },
    };
    return &backend;
}
