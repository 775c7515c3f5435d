// Lookups on a compiled effect and the upload of parameter values into its uniform block.
#include <algorithm>
#include <cstring>

#include "effectfile/EffectInternal.h"

// Finds annotations, parameters and techniques by linear search, picks a pass's program and
// converts float values into the bytes of the uniform block. A search returns the first entry
// whose name matches exactly; a miss gives null or -1. Initial block contents go through the same
// writer as later updates, so both follow one layout. No state is kept here: the caller owns the
// block.
const FxAnnotation* FxParameter::FindAnnotation(std::string_view n) const {
    for (auto& a : annotations)
        if (a.name == n) return &a;
    return nullptr;
}

const FxAnnotation* FxTechnique::FindAnnotation(std::string_view n) const {
    for (auto& a : annotations)
        if (a.name == n) return &a;
    return nullptr;
}

const FxProgram* FxPass::SelectProgram(int selectorValue, int pixelSelectorValue) const {
    if (programs.empty()) return nullptr;
    size_t columns = pixelSelectorParam >= 0 && pixelVariants > 0 ? pixelVariants : 1;
    // Rounds up so that a partly filled last row still counts.
    size_t rows = (programs.size() + columns - 1) / columns;
    auto clamp = [](int v, size_t n) { return v < 0 ? 0 : size_t(v) < n ? size_t(v) : n - 1; };
    size_t i = clamp(selectorValue, rows) * columns;
    if (columns > 1) i += clamp(pixelSelectorValue, columns);
    // With 6 programs and 3 columns, selectors 5 and 1 clamp to row 1, column 1 and give index 4.
    // With only 5 programs, row 1, column 2 would be index 5, so the final min falls back to 4.
    return &programs[std::min(i, programs.size() - 1)];
}

int FxEffect::FindParameter(std::string_view name) const {
    for (size_t i = 0; i < parameters.size(); ++i)
        if (parameters[i].name == name) return int(i);
    return -1;
}

int FxEffect::FindTechnique(std::string_view name) const {
    for (size_t i = 0; i < techniques.size(); ++i)
        if (techniques[i].name == name) return int(i);
    return -1;
}

std::vector<uint8_t> FxEffect::InitialUniforms() const {
    // Zero fill is what parameters without an initial value keep.
    std::vector<uint8_t> block(uniformBlockSize, 0);
    for (auto& p : parameters)
        if (!p.initial.empty())
            WriteParameter(p, p.initial.data(), p.initial.size(), block.data(), block.size());
    return block;
}

size_t WriteParameter(const FxParameter& p, const float* values, size_t count, uint8_t* block,
                      size_t blockSize, size_t rowStride) {
    if (p.offset < 0 || !values || !block || p.blockType == FxBlockType::None ||
        p.blockType == FxBlockType::Struct)
        return 0;
    size_t begin = size_t(p.offset);
    size_t end = begin + p.size;
    if (end > blockSize || end < begin) return 0;
    size_t stride = rowStride ? rowStride : p.columns;
    // A stride shorter than a row would make neighbouring rows share floats.
    if (p.columns > stride) return 0;
    size_t perElement = size_t(p.rows) * stride;
    size_t elements = p.arrayCount ? p.arrayCount : 1;
    bool matrix = p.rows > 1;
    size_t used = 0;
    auto put = [&](size_t at, float v) {
        // Scalars outside the member are dropped, protecting its neighbours, yet their floats
        // still count as consumed.
        if (at < begin || at + 4 > end) return;
        uint8_t* dst = block + at;
        if (p.blockType == FxBlockType::Float) {
            std::memcpy(dst, &v, 4);
        } else if (p.blockType == FxBlockType::Int) {
            // Converting an out-of-range float to int32_t is undefined, so large values saturate
            // first.
            int32_t i = v >= 2147483647.0f    ? 2147483647
                        : v <= -2147483648.0f ? INT32_MIN
                                              : int32_t(v);
            std::memcpy(dst, &i, 4);
        } else {
            uint32_t b = v != 0.0f ? 1u : 0u;
            std::memcpy(dst, &b, 4);
        }
    };
    // Ten packed floats for a float4[3] fill two elements and return 8.
    for (size_t e = 0; e < elements && used + perElement <= count; ++e) {
        size_t base = begin + e * p.arrayStride;
        for (size_t r = 0; r < p.rows; ++r) {
            for (size_t c = 0; c < p.columns; ++c) {
                float v = values[used + r * stride + c];
                size_t at;
                if (!matrix)
                    at = base + c * 4;
                else if (p.registersAreRows)
                    at = base + r * p.matrixStride + c * 4;
                else
                    at = base + c * p.matrixStride + r * 4;
                put(at, v);
            }
        }
        used += perElement;
    }
    return used;
}
