// Compressed music files decoded to 32-bit float stereo frames. MP3 goes through libmpg123
// (scanned, gapless), Ogg Vorbis through libvorbisfile; both report exact lengths and seek
// to the sample, which the demo clock depends on.
#pragma once

#include <cstdint>

// Error numbers of a failed load, as reported in "Error %u loading audio '%S'". They keep the
// numbers the audio library of the original player used for the same failures, so old logs
// and new ones read alike.
enum MusicError : uint32_t {
    kMusicOk = 0,
    kMusicErrorMemory = 1,    // the decoder could not be created
    kMusicErrorFileOpen = 2,  // the file cannot be opened
    kMusicErrorFormat = 41,   // not an MP3 or Ogg Vorbis stream, or damaged beyond use
};

class IMusicDecoder {
public:
    virtual ~IMusicDecoder() = default;
    // Frames per second of the file.
    virtual uint32_t Rate() const = 0;
    // Channels of the file (the output is always stereo: mono is doubled, extra channels
    // are dropped).
    virtual uint32_t Channels() const = 0;
    // Length in frames, exact (encoder delay and padding removed where the file says so).
    virtual uint64_t Length() const = 0;
    // Decodes up to `frames` stereo frames into out (2 floats a frame). Returns the count,
    // 0 at the end of the data or when the stream is damaged past recovery.
    virtual uint32_t Read(float* out, uint32_t frames) = 0;
    // The next Read starts at this frame.
    virtual bool Seek(uint64_t frame) = 0;
};

// Opens an MP3 or Ogg Vorbis file (path in UTF-8), recognised by its content. Null on
// failure, with the reason in *error.
IMusicDecoder* OpenMusicDecoder(const char* path, uint32_t* error);
void DeleteMusicDecoder(IMusicDecoder* decoder);
