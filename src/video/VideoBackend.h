// What the video module (libqm_video_ffmpeg.so, FFmpeg's side) gives the video library: a
// table of functions behind one C entry point, so that the module is loaded only when a
// video is written. FFmpeg brings about ninety shared libraries whose loading would otherwise
// add tens of milliseconds to every start of the player.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "video/VideoEncoder.h"

class IVideoEncoder {
public:
    virtual ~IVideoEncoder() = default;
    virtual bool Open(const std::string& path, const VideoSettings& settings, std::string* error) = 0;
    virtual bool PushFrame(const uint8_t* pixels, size_t pitch) = 0;
    virtual bool PushAudio(const float* samples, size_t frames) = 0;
    virtual bool Finish(std::string* error) = 0;
    virtual void Abandon() = 0;
    virtual uint64_t FramesWritten() const = 0;
};

// Bumped whenever the table or the classes it passes change: a module of another build is
// refused rather than called wrongly.
constexpr uint32_t kVideoBackendVersion = 1;

struct VideoBackend {
    uint32_t version;
    std::vector<VideoFormatInfo> (*formats)();
    std::string (*availableFormats)();
    bool (*isVideoPath)(const std::string& path);
    std::string (*check)(const std::string& path, const VideoSettings& settings);
    IVideoEncoder* (*create)();
};

// The module's entry point.
extern "C" const VideoBackend* QmVideoBackend();
