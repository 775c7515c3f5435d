// The generated tracks the player tests share, made once per test process on first use.
#pragma once

#include <map>
#include <string>

#include "music/MusicTestUtil.h"

namespace musictest {

// Frequency of FFT bin `bin` (of 1024) at `rate`: the middle of the bin.
inline double BinHz(double bin, uint32_t rate) {
    return bin * rate / 1024.0;
}

struct TrackSpec {
    uint32_t rate;
    uint32_t channels;
    uint64_t frames;
    Signal signal;
};

inline const std::map<std::string, TrackSpec>& TrackSpecs() {
    static const std::map<std::string, TrackSpec> specs = {
        // Full scale, on bin 84: band 10.
        {"tone44", {44100, 2, 3 * 44100 + 17, Sine(BinHz(84, 44100), 1.0, 44100)}},
        {"tone48", {48000, 1, 3 * 48000, Sine(BinHz(84, 48000), 0.5, 48000)}},
        {"tone22", {22050, 2, 2 * 22050 + 5, Sine(BinHz(84, 22050), 0.5, 22050)}},
        // Band 5 for the first 1.5 s, band 20 after.
        {"twotone",
         {44100, 2, 3 * 44100,
          [](uint64_t i, uint32_t) {
              double hz = i < 66150 ? BinHz(44, 44100) : BinHz(164, 44100);
              return 0.8 * std::sin(2 * kPi * hz * i / 44100);
          }}},
        // The top band (bin 508 of a 48 kHz stream, 23.8 kHz).
        {"top48", {48000, 2, 48000, Sine(BinHz(508, 48000), 0.5, 48000)}},
    };
    return specs;
}

// Path of the named Ogg track, made on first use; empty when it cannot be made.
inline std::string Track(const std::string& name) {
    static TempFolder folder;
    static std::map<std::string, std::string> made;
    auto it = made.find(name);
    if (it != made.end()) return it->second;
    const TrackSpec& s = TrackSpecs().at(name);
    std::string path = MakeTrack(folder, name, Codec::kOgg, s.rate, s.channels, s.frames, s.signal);
    made[name] = path;
    return path;
}

}  // namespace musictest
