// Shared between the image readers: what a header check found, and the little-endian and
// big-endian field readers. Every reader checks its header against the buffer size first
// and decodes only after that check.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/GrImage.h"

struct ImageHeader {
    unsigned format = GR_FORMAT_NONE;
    unsigned width = 0, height = 0, depth = 1;
    unsigned levels = 1;
    unsigned kind = GR_KIND_PLAIN;
};

struct ImageReader {
    const char* name;
    // False when the buffer is not this reader's format or its header does not fit.
    bool (*check)(const uint8_t* p, size_t n, ImageHeader& h);
    // Decodes after a successful check; false (logged) on damaged data.
    bool (*decode)(const uint8_t* p, size_t n, const ImageHeader& h, GrImage** out);
};

inline uint16_t Rd16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
inline uint32_t Rd32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint16_t Be16(const uint8_t* p) {
    return uint16_t((p[0] << 8) | p[1]);
}
inline uint32_t Be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// The readers of the classic formats, in detection order, and the library-backed ones.
extern const ImageReader kAtexReader, kDdsReader, kBmpReader, kDcxReader, kPcxReader, kPsdReader,
    kTgaReader, kPngReader, kJpegReader, kHdrReader;
