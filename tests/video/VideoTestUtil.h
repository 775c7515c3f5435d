// Video files read back through FFmpeg's libraries, independently of the encoder: their
// streams, every picture as RGB, the sound as float frames, and the measures the export tests
// compare with (PSNR, where the clicks of a track are).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace videotest {

// What Decode found in one file. frames and pts grow together, so the same index in both means the
// same picture.
struct Decoded {
    std::string error;  // empty when the file was read to its end
    // The container is FFmpeg's demuxer name, which may list several formats: .mkv and .webm both
    // read as "matroska,webm".
    std::string container, videoCodec, audioCodec;
    int width = 0, height = 0;
    AVRational frameRate{0, 1};
    double duration = 0;  // the container's, in seconds
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorSpace colorspace = AVCOL_SPC_UNSPECIFIED;
    std::vector<std::vector<uint8_t>> frames;  // RGB, 3 bytes a pixel, rows from the top
    std::vector<int64_t> pts;                  // of each frame, in frames of frameRate
    int sampleRate = 0;
    std::vector<float> left;  // the first channel of the sound
};

// Opens the file, sets up one decoder each for the best video and audio stream, then feeds packets
// to them in file order. The local function take turns whatever a decoder has ready into RGB
// pictures or first-channel samples. All frames are kept in memory, so this suits short clips.
inline Decoded Decode(const std::string& path) {
    av_log_set_level(AV_LOG_ERROR);  // the decoders' notes on trimmed priming samples
    Decoded d;
    AVFormatContext* fmt = nullptr;
    // FFmpeg frees the context itself when opening fails, so the early return has nothing to
    // release.
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) {
        d.error = "cannot open " + path;
        return d;
    }
    // Reads ahead into the streams to fill in values the header may lack, such as the average
    // frame rate used below.
    avformat_find_stream_info(fmt, nullptr);
    d.container = fmt->iformat->name;
    // FFmpeg counts the duration in microseconds, so 2000000 becomes 2.0. An unknown duration is a
    // negative number and becomes 0.
    d.duration = fmt->duration > 0 ? double(fmt->duration) / AV_TIME_BASE : 0;
    // Slot 0 is video and slot 1 is audio throughout. A null entry means the file has no such
    // stream.
    AVCodecContext* dec[2] = {};
    int index[2] = {av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0),
                    av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0)};
    for (int k = 0; k < 2; ++k) {
        if (index[k] < 0) continue;
        AVStream* s = fmt->streams[index[k]];
        const AVCodec* codec = avcodec_find_decoder(s->codecpar->codec_id);
        dec[k] = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(dec[k], s->codecpar);
        avcodec_open2(dec[k], codec, nullptr);
        (k == 0 ? d.videoCodec : d.audioCodec) = codec->name;
    }
    if (index[0] >= 0) {
        AVStream* s = fmt->streams[index[0]];
        d.width = s->codecpar->width;
        d.height = s->codecpar->height;
        d.frameRate = s->avg_frame_rate;
        d.primaries = s->codecpar->color_primaries;
        d.colorspace = s->codecpar->color_space;
    }
    SwsContext* sws = nullptr;
    SwrContext* swr = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto take = [&](int k) {
        // One packet may give no frame or several, so this reads until the decoder wants more
        // input or has ended.
        while (avcodec_receive_frame(dec[k], frame) == 0) {
            if (k == 0) {
                // The converter is built from the first picture, when the pixel format is known,
                // and reused for the rest. It changes only the format, not the size.
                if (!sws) {
                    sws = sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format),
                                         frame->width, frame->height, AV_PIX_FMT_RGB24,
                                         SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr,
                                         nullptr, nullptr);
                    // The scaler's default matrix is BT.601, which would shift the colours of
                    // BT.709 video. The source range comes from the frame, the output is full
                    // range, and 0, 1 << 16, 1 << 16 mean unchanged brightness, contrast and
                    // saturation.
                    if (frame->colorspace == AVCOL_SPC_BT709) {
                        sws_setColorspaceDetails(sws, sws_getCoefficients(SWS_CS_ITU709),
                                                 frame->color_range == AVCOL_RANGE_JPEG,
                                                 sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16,
                                                 1 << 16);
                    }
                }
                // Rows are packed without padding, so pixel (x, y) starts at byte (y * width + x)
                // * 3.
                std::vector<uint8_t> rgb(size_t(frame->width) * frame->height * 3);
                uint8_t* dst[1] = {rgb.data()};
                int pitch[1] = {frame->width * 3};
                sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, pitch);
                d.frames.push_back(std::move(rgb));
                AVRational tb = fmt->streams[index[0]]->time_base;
                // Converts stream ticks to frame numbers, rounding to the nearest. With
                // millisecond ticks at 12 frames a second, frame 1 is stamped 83, and 83 * 12 /
                // 1000 = 0.996 gives 1.
                d.pts.push_back(av_rescale_q(frame->best_effort_timestamp, tb, av_inv_q(d.frameRate)));
            } else {
                // Rate and channel layout stay the same and only the sample format changes, so
                // sample positions still match the time in the file.
                if (!swr) {
                    d.sampleRate = frame->sample_rate;
                    // Interleaved floats; the first channel is kept.
                    swr_alloc_set_opts2(&swr, &frame->ch_layout, AV_SAMPLE_FMT_FLT,
                                        frame->sample_rate, &frame->ch_layout,
                                        AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
                    swr_init(swr);
                }
                int channels = frame->ch_layout.nb_channels;
                // Room for 64 more samples per channel than the frame holds.
                std::vector<float> all(size_t(frame->nb_samples) * channels + 64 * channels);
                uint8_t* out[1] = {reinterpret_cast<uint8_t*>(all.data())};
                int n = swr_convert(swr, out, int(all.size() / channels),
                                    const_cast<const uint8_t**>(frame->extended_data),
                                    frame->nb_samples);
                // n counts samples per channel, so stepping by the channel count picks the first
                // one. An error is negative and adds nothing.
                for (int i = 0; i < n; ++i) d.left.push_back(all[size_t(i) * channels]);
            }
        }
    };
    while (av_read_frame(fmt, packet) >= 0) {
        for (int k = 0; k < 2; ++k) {
            if (dec[k] && packet->stream_index == index[k]) {
                avcodec_send_packet(dec[k], packet);
                // Emptied after every packet, because a decoder with unread output can refuse the
                // next one.
                take(k);
            }
        }
        av_packet_unref(packet);
    }
    for (int k = 0; k < 2; ++k) {
        if (!dec[k]) continue;
        // A null packet tells the decoder that the input has ended. Without it, pictures held back
        // for reordering would be missing from the end.
        avcodec_send_packet(dec[k], nullptr);
        take(k);
    }
    // A converter or decoder that was never created is still null here, which these calls accept.
    sws_freeContext(sws);
    swr_free(&swr);
    av_frame_free(&frame);
    av_packet_free(&packet);
    for (AVCodecContext*& c : dec) avcodec_free_context(&c);
    avformat_close_input(&fmt);
    return d;
}

// Peak signal-to-noise ratio of two pictures of the same size, in dB (infinite when equal).
inline double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // Pictures of different sizes or without data score 0, the bad end of the scale, so a minimum
    // check fails on them.
    if (a.size() != b.size() || a.empty()) return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        double e = double(a[i]) - double(b[i]);
        sum += e * e;
    }
    // Equal pictures would divide by zero below.
    if (sum == 0) return INFINITY;
    // The peak squared over the mean squared error: if every byte is off by 1, the mean is 1 and
    // the result is about 48.1 dB.
    return 10 * std::log10(255.0 * 255.0 / (sum / double(a.size())));
}

// The samples where the sound jumps above `threshold` after at least `quiet` samples below it.
inline std::vector<size_t> Clicks(const std::vector<float>& s, float threshold = 0.3f,
                                  size_t quiet = 2000) {
    std::vector<size_t> at;
    size_t last = 0;
    bool any = false;
    for (size_t i = 0; i < s.size(); ++i) {
        if (std::fabs(s[i]) < threshold) continue;
        // The gap is measured from the last loud sample, not from the last click, so ringing stays
        // part of its click. Loud samples at 100, 1500 and 3200 give one click at 100, and another
        // at 5201 starts a new one, being 2001 later. The first loud sample counts however early
        // it comes.
        if (!any || i - last > quiet) at.push_back(i);
        last = i;
        any = true;
    }
    return at;
}

}  // namespace videotest
