#include "gl/GlFormat.h"

#include "image/GrImage.h"

namespace Gl {

namespace {

bool g_s3tc = false;

constexpr GLint R = GL_RED, G = GL_GREEN, B = GL_BLUE, A = GL_ALPHA, ONE = GL_ONE, ZERO = GL_ZERO;

// Indexed by pixel format. The 16-bit and 32-bit packed formats hold their channels in one
// little-endian word, blue in the lowest bits, which the _REV types read as BGRA.
const GlFormat kFormats[GR_FORMAT_COUNT] = {
    /* ARGB 8888 */ {GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, {R, G, B, A}, false},
    /* XRGB 8888 */ {GL_RGB8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, {R, G, B, ONE}, false},
    /* ARGB 4444 */ {GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, {R, G, B, A}, false},
    /* ARGB 1555 */ {GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, {R, G, B, A}, false},
    /* ARGB 2101010 */
    {GL_RGB10_A2, GL_BGRA, GL_UNSIGNED_INT_2_10_10_10_REV, {R, G, B, A}, false},
    /* RGB 888 */ {GL_RGB8, GL_BGR, GL_UNSIGNED_BYTE, {R, G, B, ONE}, false},
    /* RGB 565 */ {GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, {R, G, B, ONE}, false},
    /* RGB 555 */ {GL_RGB5, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, {R, G, B, ONE}, false},
    /* R32F */ {GL_R32F, GL_RED, GL_FLOAT, {R, ONE, ONE, ONE}, false},
    /* AL 88 */ {GL_RG8, GL_RG, GL_UNSIGNED_BYTE, {R, R, R, G}, false},
    /* AL 44 */ {0, 0, 0, {}, false},
    /* AL 8 */ {0, 0, 0, {}, false},
    /* L 8 */ {GL_R8, GL_RED, GL_UNSIGNED_BYTE, {R, R, R, ONE}, false},
    /* A 8 */ {GL_R8, GL_RED, GL_UNSIGNED_BYTE, {ZERO, ZERO, ZERO, R}, false},
    /* P 8 */ {0, 0, 0, {}, false},
    /* VU 88 */ {GL_RG8_SNORM, GL_RG, GL_BYTE, {R, G, ONE, ONE}, false},
    /* DXT1 */ {GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0, {R, G, B, A}, true},
    /* DXT3 */ {GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0, {R, G, B, A}, true},
    /* DXT5 */ {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, {R, G, B, A}, true},
    /* DXTA */ {0, 0, 0, {}, false},
    /* DXTL */ {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, {R, G, B, A}, true},
    /* DXTN */ {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, {R, G, B, A}, true},
};

}  // namespace

const GlFormat* GlFormatOf(uint32_t pixelFormat) {
    if (pixelFormat >= GR_FORMAT_COUNT) return nullptr;
    const GlFormat* f = &kFormats[pixelFormat];
    if (!f->internalFormat) return nullptr;
    if (f->compressed && !g_s3tc) return nullptr;
    return f;
}

void SetS3tcAvailable(bool available) {
    g_s3tc = available;
}

bool IsS3tcAvailable() {
    return g_s3tc;
}

}  // namespace Gl
