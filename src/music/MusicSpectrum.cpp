/*
 * Turns 1024 stereo frames into 64 band values: Bands mixes to mono, has Magnitudes window and
 * transform the samples, then sums the bins. Both methods write member buffers, so two threads
 * must not share one analyser at once.
 */
#include "music/MusicSpectrum.h"

#include <cmath>

#include "runtime/Heap.h"
#include "runtime/Log.h"

CSpectrumAnalyser::CSpectrumAnalyser() {
    // kissfft's memory comes from our heap, so its block shows up in our leak reports.
    size_t bytes = 0;
    // Without memory, kiss_fftr_alloc only reports the size it needs; the second call builds its
    // state inside mem, so freeing cfg_ frees that block.
    kiss_fftr_alloc(kFftSize, 0, nullptr, &bytes);
    void* mem = QM_ALLOC(bytes, 0);
    cfg_ = kiss_fftr_alloc(kFftSize, 0, mem, &bytes);
    if (!cfg_) QM_FATAL("kiss_fftr_alloc");
    const double twoPi = 6.283185307179586;
    for (uint32_t n = 0; n < kFftSize; ++n)
        window_[n] = static_cast<float>(0.5 - 0.5 * std::cos(twoPi * n / kFftSize));
}

CSpectrumAnalyser::~CSpectrumAnalyser() {
    QM_FREE(cfg_);
}

void CSpectrumAnalyser::Magnitudes(const float* samples, float* magnitudes) {
    for (uint32_t n = 0; n < kFftSize; ++n) input_[n] = samples[n] * window_[n];
    kiss_fftr(cfg_, input_, output_);
    const float scale = 2.0f / kFftSize;
    // output_ holds 513 bins; the last, at half the sample rate, is left out.
    for (uint32_t k = 0; k < kBins; ++k)
        magnitudes[k] = std::hypot(output_[k].r, output_[k].i) * scale;
}

void CSpectrumAnalyser::Bands(const float* stereo, float* bands) {
    float mono[kFftSize];
    for (uint32_t n = 0; n < kFftSize; ++n) mono[n] = 0.5f * (stereo[2 * n] + stereo[2 * n + 1]);
    Magnitudes(mono, magnitudes_);
    for (uint32_t b = 0; b < kBands; ++b) {
        float sum = 0;
        for (uint32_t k = 0; k < kBinsPerBand; ++k) sum += magnitudes_[b * kBinsPerBand + k];
        bands[b] = sum;
    }
}
