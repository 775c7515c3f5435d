// Pixel converters: one small interface, looked up by (source, destination, options).
// Shared with the tests and the benchmark; callers normally use GrImageBlt.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/GrImage.h"

class CBltInterface {
public:
    virtual ~CBltInterface() = default;
    // Converts a rectangle of w x h pixels. For block formats a row is a row of 4x4 blocks
    // and w, h still count pixels. palette: 256 B, G, R, A entries for palettized sources.
    virtual void Blt(uint8_t* dst, size_t dstPitch, const uint8_t* src, size_t srcPitch, unsigned w,
                     unsigned h, const uint32_t* palette) const = 0;
};

struct CBltHashKey {
    uint16_t src;
    uint16_t dst;
    uint32_t options;  // 0: plain copy-conversion
    bool operator==(const CBltHashKey&) const = default;
};

// The direct converter for a pair, or null.
const CBltInterface* GrFindBlt(unsigned srcFormat, unsigned dstFormat, unsigned options = 0);

// Single-pixel helpers, exposed for the tests: an 8-bit value narrowed to n bits (nearest
// level) and an n-bit value widened to 8 bits (top bits replicated).
unsigned GrNarrowChannel(unsigned value8, unsigned bits);
unsigned GrWidenChannel(unsigned value, unsigned bits);

// One 4x4 block to 16 pixels, row by row, as 0xAARRGGBB.
void GrDecodeDxtBlock(unsigned format, const uint8_t* block, uint32_t out[16]);
