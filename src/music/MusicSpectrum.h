// The music's spectrum as the demo's curves see it: 512 magnitudes of a 1024-point FFT,
// summed eight at a time into 64 bands linear in frequency.
//
// Scale: the samples (channels averaged) are weighted by a Hann window and each bin's
// magnitude is |X[k]| * 2 / 1024. A sine of amplitude A then spreads magnitudes summing to
// A (on a bin) to 1.05 A (halfway between two) over the three or four bins of its window
// lobe, A / 2 in the peak bin, so the band holding it reads about A: a full-scale sine reads
// near 1.0 in its band, as on a common spectrum analyser. A sine whose lobe straddles two
// bands is shared between them.
#pragma once

#include <cstdint>

#include <kiss_fftr.h>

class CSpectrumAnalyser {
public:
    static constexpr uint32_t kFftSize = 1024;
    static constexpr uint32_t kBins = 512;
    static constexpr uint32_t kBands = 64;
    static constexpr uint32_t kBinsPerBand = kBins / kBands;

    CSpectrumAnalyser();
    ~CSpectrumAnalyser();
    CSpectrumAnalyser(const CSpectrumAnalyser&) = delete;
    CSpectrumAnalyser& operator=(const CSpectrumAnalyser&) = delete;

    // kFftSize mono samples to kBins magnitudes.
    void Magnitudes(const float* samples, float* magnitudes);
    // kFftSize interleaved stereo frames to kBands band values.
    void Bands(const float* stereo, float* bands);

private:
    kiss_fftr_cfg cfg_ = nullptr;
    float window_[kFftSize];
    float input_[kFftSize];
    float magnitudes_[kBins];
    kiss_fft_cpx output_[kFftSize / 2 + 1];
};
