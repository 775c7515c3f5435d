// Writes a video file with its sound through FFmpeg's libraries: the container and codecs
// follow the file's extension (.mp4 H.264 + AAC, .webm VP9 + Opus, .mkv H.264 + FLAC or FFV1
// when lossless). Pictures and sound are pushed from the caller's thread and encoded on a
// thread of the encoder's own, behind a short queue, so encoding overlaps whatever makes the
// next picture; a full queue makes the caller wait instead of holding the whole film in
// memory. FFmpeg and the hundred libraries it brings are loaded on the first use, from a
// module of ours (see VideoBackend.h), so that playing a demo never waits for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The layout of the pushed pictures: four bytes a pixel, rows from the top; the fourth byte
// is ignored (the screen shows no alpha).
enum class VideoPixels { kRgba, kBgra };

struct VideoSettings {
    uint32_t width = 0, height = 0;
    uint32_t fps = 30;
    // The pushed sound: stereo float frames at this rate; 0: the file has no sound.
    uint32_t audioRate = 0;
    // Empty: the default; a constant-rate factor ("18"); "lossless" (.mkv only).
    std::string quality;
    VideoPixels pixels = VideoPixels::kRgba;
};

// What one extension writes, and whether the installed libraries can.
struct VideoFormatInfo {
    const char* extension;  // ".mp4"
    const char* codecs;     // "H.264 + AAC"
    bool available;
    std::string missing;  // the encoders the libraries lack, when not available
};
// The formats the encoder writes, in the order messages list them.
std::vector<VideoFormatInfo> VideoFormats();
// "… .mkv (H.264 + FLAC; FFV1 with --quality lossless), …": the formats the libraries can
// write now.
std::string AvailableVideoFormats();
// Whether the path names a video file: one of our extensions, or another container that
// FFmpeg knows (which Check then refuses with the list).
bool IsVideoPath(const std::string& path);

class IVideoEncoder;

class CVideoEncoder {
public:
    CVideoEncoder();
    // Removes an unfinished file (Finish or Abandon not called).
    ~CVideoEncoder();
    CVideoEncoder(const CVideoEncoder&) = delete;
    CVideoEncoder& operator=(const CVideoEncoder&) = delete;

    // Whether these settings can be written to path, before anything is rendered: the
    // extension, the encoders, the size and the quality. Empty when they can, else why.
    static std::string Check(const std::string& path, const VideoSettings& settings);
    // Creates the file and starts the encoding thread; false with *error set.
    bool Open(const std::string& path, const VideoSettings& settings, std::string* error);

    // Queues one picture (width × height, `pitch` bytes a row); waits while the queue is
    // full. False once encoding or writing failed (Finish says why).
    bool PushFrame(const uint8_t* pixels, size_t pitch);
    // Queues `frames` stereo float frames at the settings' audio rate.
    bool PushAudio(const float* samples, size_t frames);

    // Encodes what is queued, flushes the encoders and writes the file's index, so that the
    // file plays. On a failure the partial file is removed and *error says so.
    bool Finish(std::string* error);
    // Stops without finishing and removes the partial file.
    void Abandon();

    uint64_t FramesWritten() const;

private:
    std::unique_ptr<IVideoEncoder> encoder_;
};
