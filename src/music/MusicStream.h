// One open music file, decoded ahead of playback by a thread of its own into a ring of
// stereo float frames. Whoever plays it reads frames by their number on the stream's
// timeline: frame t is the file's frame t during the first pass, and a looping stream goes
// on counting, so frame t is the file's frame t modulo the length. The audio output thread
// must never wait on a decoder, which is why decoding lives here and not in the output.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "exec/Thread.h"
#include "music/MusicDecoder.h"

class CMusicStream {
public:
    // Frames the ring holds: about 1.5 s at 44.1 kHz, far more than any output reads ahead.
    static constexpr uint32_t kRingFrames = 1u << 16;

    // Opens the file (UTF-8 path) and starts decoding; null with *error set on failure.
    static CMusicStream* Open(const char* path, bool loop, uint32_t* error);
    static void Delete(CMusicStream* stream);

    uint32_t Rate() const { return rate_; }
    uint64_t Length() const { return length_; }
    bool Loops() const { return loop_; }

    // Copies the stereo frames [first, first + count) into out. Frames before the last seek,
    // already dropped, or after the end of a stream that does not loop read as silence.
    // Frames not decoded yet: with wait, blocks until they are (offline use); without, they
    // read as silence and the result is false (an underrun).
    bool Read(int64_t first, uint32_t count, float* out, bool wait);
    // The reader needs no frame before `first` any more; the decoder may reuse their space.
    // A reader that jumped far past what is decoded makes the decoder seek there.
    void Keep(int64_t first);
    // Restarts the timeline at frame t: the decoder seeks there and decodes a little at once,
    // so a read right after the seek finds data.
    void Seek(int64_t t);

    // Use Open and Delete.
    CMusicStream() = default;
    ~CMusicStream();
    CMusicStream(const CMusicStream&) = delete;
    CMusicStream& operator=(const CMusicStream&) = delete;

private:
    static unsigned ThreadMain(void* self);
    void DecodeLoop();
    // With decodeMutex_ held: decodes one chunk and appends it; false when nothing is wanted.
    bool DecodeChunk();
    bool WantsData() const;  // with ringMutex_ held
    void SeekLocked(int64_t t);

    IMusicDecoder* decoder_ = nullptr;
    uint32_t rate_ = 0;
    uint64_t length_ = 0;
    bool loop_ = false;
    float* ring_ = nullptr;  // kRingFrames stereo frames, frame t at t % kRingFrames
    float* chunk_ = nullptr;

    // Held while the decoder is used; a seek takes it to get the decoder to itself.
    std::mutex decodeMutex_;
    uint64_t source_ = 0;  // the decoder's next frame in the file

    // Guards the fields below.
    std::mutex ringMutex_;
    std::condition_variable wantCv_;  // the decode thread waits for room
    std::condition_variable dataCv_;  // offline readers wait for frames
    int64_t head_ = 0;                // first frame held
    int64_t tail_ = 0;                // next frame to write
    int64_t keep_ = 0;                // the reader's oldest needed frame
    bool ended_ = false;              // a stream that does not loop has been decoded to its end
    bool quit_ = false;

    ThreadHandle thread_;
};
