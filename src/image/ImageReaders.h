// Shared between the image readers: what a header check found, and the little-endian and
// big-endian field readers. Every reader checks its header against the buffer size first
// and decodes only after that check.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "image/GrImage.h"

struct ImageHeader {
    unsigned format = GR_FORMAT_NONE;
    unsigned width = 0, height = 0, depth = 1;
    unsigned levels = 1;
    unsigned kind = GR_KIND_PLAIN;
};

// Why a reader refused a file it recognised, for the caller to append to its one message.
// Left empty when the file is not the reader's format at all. A plain buffer, because the
// library-backed readers fill it from under a longjmp.
struct ImageRefusal {
    char text[160] = {};

    // Always false, so that a refusal reads "return why.Say(...)".
    bool Say(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        return false;
    }
};

struct ImageReader {
    const char* name;
    // False when the buffer is not this reader's format or its header does not fit; the
    // refusal says why when the reader recognised its format.
    bool (*check)(const uint8_t* p, size_t n, ImageHeader& h, ImageRefusal& why);
    // Decodes after a successful check; false on damaged data, saying why.
    bool (*decode)(const uint8_t* p, size_t n, const ImageHeader& h, GrImage** out,
                   ImageRefusal& why);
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
