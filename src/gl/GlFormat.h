// How the image library's pixel formats are held by OpenGL.
#pragma once

#include <cstdint>

#include "gl/GlApi.h"

namespace Gl {

struct GlFormat {
    GLenum internalFormat;
    GLenum format;  // 0 for compressed formats
    GLenum type;
    GLint swizzle[4];
    bool compressed;
};

// The GL form of a pixel format whose memory layout GL takes as it is; null when the format
// must be converted first (or has no use as a texture). Block formats need s3tc.
const GlFormat* GlFormatOf(uint32_t pixelFormat);

// Set once a context shows EXT_texture_compression_s3tc.
void SetS3tcAvailable(bool available);
bool IsS3tcAvailable();

}  // namespace Gl
