// Short music tracks generated at test time: a signal is written as 16-bit WAV and encoded
// with the command-line encoders (sox for Ogg Vorbis, lame for MP3). Tests skip when an
// encoder is missing; no audio file is kept in the repository.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace musictest {

constexpr double kPi = 3.14159265358979323846;

enum class Codec { kOgg, kMp3 };

inline const char* CodecName(Codec c) {
    return c == Codec::kOgg ? "ogg" : "mp3";
}

inline bool HaveTool(const char* name) {
    std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

inline bool HaveEncoder(Codec c) {
    return HaveTool(c == Codec::kOgg ? "sox" : "lame");
}

// The value of channel ch at frame i, in -1..1.
using Signal = std::function<double(uint64_t i, uint32_t ch)>;

inline Signal Sine(double hz, double amplitude, uint32_t rate) {
    return [=](uint64_t i, uint32_t) { return amplitude * std::sin(2 * kPi * hz * i / rate); };
}

// A folder under the system's temporary folder, removed with everything in it.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qm_music_XXXXXX").string();
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back(0);
        if (::mkdtemp(buf.data())) path_ = buf.data();
    }
    ~TempFolder() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

inline void Put16(std::FILE* f, uint32_t v) {
    unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
    std::fwrite(b, 1, 2, f);
}
inline void Put32(std::FILE* f, uint32_t v) {
    Put16(f, v & 0xFFFF);
    Put16(f, v >> 16);
}

inline bool WriteWav(const std::string& path, uint32_t rate, uint32_t channels, uint64_t frames,
                     const Signal& signal) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    uint32_t data = static_cast<uint32_t>(frames * channels * 2);
    std::fwrite("RIFF", 1, 4, f);
    Put32(f, 36 + data);
    std::fwrite("WAVEfmt ", 1, 8, f);
    Put32(f, 16);
    Put16(f, 1);
    Put16(f, channels);
    Put32(f, rate);
    Put32(f, rate * channels * 2);
    Put16(f, channels * 2);
    Put16(f, 16);
    std::fwrite("data", 1, 4, f);
    Put32(f, data);
    for (uint64_t i = 0; i < frames; ++i) {
        for (uint32_t c = 0; c < channels; ++c) {
            double v = std::clamp(signal(i, c), -1.0, 1.0);
            Put16(f, static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * 32767))));
        }
    }
    return std::fclose(f) == 0;
}

// Encodes the signal into folder/name (".ogg" or ".mp3" added). Ogg quality 10 keeps the
// whole band up to half the rate. Empty on failure.
inline std::string MakeTrack(const TempFolder& folder, const std::string& name, Codec codec,
                             uint32_t rate, uint32_t channels, uint64_t frames,
                             const Signal& signal) {
    std::string wav = folder / (name + ".wav");
    std::string out = folder / (name + "." + CodecName(codec));
    if (!WriteWav(wav, rate, channels, frames, signal)) return {};
    std::string cmd = codec == Codec::kOgg
                          ? "sox '" + wav + "' -C 10 '" + out + "'"
                          : "lame --quiet --noreplaygain -b 192 '" + wav + "' '" + out + "'";
    int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
    std::filesystem::remove(wav);
    return rc == 0 ? out : std::string();
}

inline std::u16string Wide(const std::string& s) {
    return std::u16string(s.begin(), s.end());  // test paths are ASCII
}

}  // namespace musictest

#define SKIP_WITHOUT_ENCODER(codec)                                                      \
    do {                                                                                 \
        if (!musictest::HaveEncoder(codec))                                              \
            GTEST_SKIP() << "no encoder for " << musictest::CodecName(codec) << " here"; \
    } while (0)
