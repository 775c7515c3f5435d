// Pixel-format table, mask matching and the image block.
#include "image/GrImage.h"

#include <atomic>
#include <cstring>

#include "runtime/Heap.h"
#include "runtime/Log.h"

namespace {

constexpr uint8_t B = GR_FORMAT_BLOCK, P = GR_FORMAT_PALETTIZED, L = GR_FORMAT_LUMINANCE,
                  S = GR_FORMAT_SPECIAL;

// The channel widths of "XRGB 8888" and "RGB 555" leave alpha out: their top bits are
// padding, so masks without alpha select them.
const GrFormatInfo kFormats[GR_FORMAT_COUNT] = {
    {"ARGB 8888", u"ARGB 8888", 32, 8, 0, 0, 8, 8, 8, 8},
    {"XRGB 8888", u"XRGB 8888", 32, 8, 0, 0, 8, 8, 8, 0},
    {"ARGB 4444", u"ARGB 4444", 16, 4, 0, 0, 4, 4, 4, 4},
    {"ARGB 1555", u"ARGB 1555", 16, 1, 0, 0, 5, 5, 5, 1},
    {"ARGB 1010102", u"ARGB 1010102", 32, 2, 0, 0, 10, 10, 10, 2},
    {"RGB 888", u"RGB 888", 24, 0, 0, 0, 8, 8, 8, 0},
    {"RGB 565", u"RGB 565", 16, 0, 0, 0, 5, 6, 5, 0},
    {"RGB 555", u"RGB 555", 16, 0, 0, 0, 5, 5, 5, 0},
    {"R 32F", u"R 32F", 32, 0, 0, S, 0, 0, 0, 0},
    {"AL 88", u"AL 88", 16, 8, 8, L, 0, 0, 8, 8},
    {"AL 44", u"AL 44", 8, 4, 4, L, 0, 0, 4, 4},
    {"AL 8", u"AL 8", 8, 8, 8, S, 0, 0, 8, 8},
    {"L 8", u"L 8", 8, 0, 8, L, 0, 0, 8, 0},
    {"A 8", u"A 8", 8, 8, 0, 0, 0, 0, 0, 8},
    {"P 8", u"P 8", 8, 1, 0, P | S, 0, 0, 0, 0},
    {"VU 88", u"VU 88", 16, 0, 0, S, 0, 0, 0, 0},
    {"DXT1", u"DXT1", 4, 1, 0, B, 0, 0, 0, 0},
    {"DXT3", u"DXT3", 8, 4, 0, B, 0, 0, 0, 0},
    {"DXT5", u"DXT5", 8, 4, 0, B, 0, 0, 0, 0},
    {"DXTA", u"DXTA", 4, 4, 0, B, 0, 0, 0, 0},
    {"DXTL", u"DXTL", 8, 0, 0, B, 0, 0, 0, 0},
    {"DXTN", u"DXTN", 8, 0, 0, B, 0, 0, 0, 0},
};

// The largest image the library decodes, one limit for the process (a harness lowers it).
std::atomic<size_t> g_maxBytes{size_t(1) << 30};

// Zero bits return 0 without shifting, and 32 bits are handled apart because shifting a 32-bit
// value by 32 is undefined. Mask(5, 6) gives 0x7E0.
uint32_t Mask(unsigned shift, unsigned bits) {
    return bits ? ((bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1)) << shift) : 0;
}

}  // namespace

// The format number is the table index, so the order of kFormats must match the format constants.
const GrFormatInfo* GrGetFormatInfo(unsigned format) {
    return format < GR_FORMAT_COUNT ? &kFormats[format] : nullptr;
}

const char* GrFormatName(unsigned format) {
    return format < GR_FORMAT_COUNT ? kFormats[format].name : "none";
}

unsigned GrBlockBytes(unsigned format) {
    // A block covers 4 x 4 texels, so its size is 16 * bits / 8 = bits * 2: 8 bytes for DXT1, 16
    // for DXT5.
    return format < GR_FORMAT_COUNT ? kFormats[format].bits * 2 : 0;
}

unsigned GrFormatFromMasks(uint32_t blue, uint32_t green, uint32_t red, uint32_t alpha,
                           bool luminance, unsigned bitCount) {
    // The first match in table order wins. With bitCount 0 any depth is accepted, so the masks
    // shared by "XRGB 8888" and "RGB 888" select the former; passing 24 selects the latter.
    for (unsigned f = 0; f < GR_FORMAT_COUNT; ++f) {
        const GrFormatInfo& fi = kFormats[f];
        if (bitCount && fi.bits != bitCount) continue;
        uint32_t b, g, r, a;
        // Red and alpha share the same byte here, which the consecutive masks built below cannot
        // express. This entry is matched whatever luminance says.
        if (f == GR_AL8) {
            b = 0, g = 0, r = 255, a = 255;
        } else if (f == GR_VU88) {
            if (luminance) continue;
            b = 0, g = 65280, r = 255, a = 0;
        } else if (fi.flags & (GR_FORMAT_BLOCK | GR_FORMAT_SPECIAL)) {
            continue;
        } else {
            // Luminance formats hold their value in the red mask, so "L 8" and a plain 8-bit red
            // mask are told apart only by this flag.
            if (((fi.flags & GR_FORMAT_LUMINANCE) != 0) != luminance) continue;
            // Channels are packed from bit 0 upwards as blue, green, red, alpha: "RGB 565" gives
            // 0x1F, 0x7E0 and 0xF800.
            b = Mask(0, fi.blueBits);
            g = Mask(fi.blueBits, fi.greenBits);
            r = Mask(fi.blueBits + fi.greenBits, fi.redBits);
            a = Mask(fi.blueBits + fi.greenBits + fi.redBits, fi.chanAlphaBits);
        }
        if (b == blue && g == green && r == red && a == alpha) return f;
    }
    return GR_FORMAT_NONE;
}

unsigned GrFullLevelCount(unsigned width, unsigned height, unsigned depth) {
    // The longest side decides, halved and rounded down until it reaches 1: 256 x 64 gives 9
    // levels, and a side of 5 gives 3 (5, 2, 1).
    unsigned m = width > height ? width : height;
    if (depth > m) m = depth;
    unsigned n = 1;
    while (m > 1) m >>= 1, ++n;
    return n;
}

uint32_t GrRowPitch(unsigned format, unsigned width) {
    if (format >= GR_FORMAT_COUNT) return 0;
    unsigned block = GrIsBlockFormat(format) ? 4 : 1;
    // Block formats round the width up to whole blocks, and the pitch then covers a row of blocks
    // four texels high. DXT1 at width 5 gives 8 * 4 * 4 / 8 = 16 bytes, two blocks.
    uint64_t w = (uint64_t(width) + block - 1) / block * block;
    return uint32_t(w * block * kFormats[format].bits / 8);
}

unsigned GrRowCount(unsigned format, unsigned height) {
    // For block formats this counts rows of blocks, to match GrRowPitch: heights 1 to 4 give one
    // row, 5 gives two.
    return GrIsBlockFormat(format) ? (height + 3) / 4 : height;
}

size_t GrImageBytes(unsigned format, unsigned width, unsigned height, unsigned depth,
                    unsigned levels, unsigned faces) {
    // Zero stands for a refused size throughout, so callers need a single test.
    if (format >= GR_FORMAT_COUNT || !width || !height || !depth || width > kGrMaxSide ||
        height > kGrMaxSide || depth > kGrMaxSide)
        return 0;
    uint64_t total = 0;
    for (unsigned l = 0; l < levels; ++l) {
        total += uint64_t(GrRowPitch(format, GrLevelSide(width, l))) *
                 GrRowCount(format, GrLevelSide(height, l)) * GrLevelSide(depth, l);
        // Checking after each level ends an oversized chain early; the second check below covers
        // the faces and a level count of zero.
        if (total > g_maxBytes.load()) return 0;
    }
    total *= faces;
    if (total == 0 || total > g_maxBytes.load()) return 0;
    return size_t(total);
}

GrImage* GrImageAllocate(unsigned format, unsigned width, unsigned height, unsigned levels,
                         unsigned depth, unsigned kind) {
    // Only volumes have depth, so it is forced to 1 before the level count and size are worked out
    // from it.
    if (kind != GR_KIND_VOLUME) depth = 1;
    unsigned faces = kind == GR_KIND_CUBE ? 6 : 1;
    unsigned full = GrFullLevelCount(width, height, depth);
    // Zero asks for the full chain, and a request beyond the 1-texel level is cut to it.
    if (levels == 0 || levels > full) levels = full;
    if (levels > kGrMaxLevels) levels = kGrMaxLevels;
    size_t bytes = GrImageBytes(format, width, height, depth, levels, faces);
    if (!bytes) {
        LogMessage(LOG_ERROR, "Image of %ux%ux%u in %s is empty or too large", width, height, depth,
                   GrFormatName(format));
        return nullptr;
    }
    bool pal = (kFormats[format].flags & GR_FORMAT_PALETTIZED) != 0;
    // The header is rounded up to a multiple of 16, say 200 to 208. The palette's 1024 bytes keep
    // that alignment for the pixel data after it.
    size_t header = (sizeof(GrImage) + 15) & ~size_t(15);
    size_t palBytes = pal ? 256 * sizeof(uint32_t) : 0;
    // Header, palette and pixels share one allocation, so palette and data point into it and must
    // not be freed by themselves.
    auto* block = static_cast<uint8_t*>(QM_ALLOC(header + palBytes + bytes, HEAP_ZERO));
    auto* img = reinterpret_cast<GrImage*>(block);
    img->format = format;
    img->width = width;
    img->height = height;
    img->depth = depth;
    img->levels = levels;
    img->kind = kind;
    img->faces = faces;
    img->palette = pal ? reinterpret_cast<uint32_t*>(block + header) : nullptr;
    img->data = block + header + palBytes;
    img->dataSize = bytes;
    // Each face holds a complete level chain. Level l of face f starts at data + f * faceSize +
    // levelOffset[l], and its depth slices follow sliceSize[l] apart.
    img->faceSize = bytes / faces;
    size_t off = 0;
    // The sizes come from the same helpers as in GrImageBytes, so the offsets end exactly at
    // faceSize; change both together.
    for (unsigned l = 0; l < levels; ++l) {
        img->pitch[l] = GrRowPitch(format, GrLevelSide(width, l));
        img->levelOffset[l] = off;
        img->sliceSize[l] = size_t(img->pitch[l]) * GrRowCount(format, GrLevelSide(height, l));
        off += img->sliceSize[l] * GrLevelSide(depth, l);
    }
    if (pal) {
        for (unsigned i = 0; i < 256; ++i) img->palette[i] = 0xFF000000u;
    }
    return img;
}

void GrImageFree(GrImage* image) {
    // One release covers the palette and pixels too; null is accepted and does nothing.
    if (image) QM_FREE(image);
}

void GrImageSetMaxBytes(size_t bytes) {
    // The new limit governs later size checks only; images already allocated keep their memory.
    g_maxBytes.store(bytes);
}
size_t GrImageGetMaxBytes() {
    return g_maxBytes.load();
}
