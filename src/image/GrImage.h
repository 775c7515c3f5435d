// The image library: pixel formats, decoding of image files held in memory, pixel
// conversion between formats and writing of image files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Pixel format identifiers, shared with the texture layer.
enum GrPixelFormat : unsigned {
    GR_ARGB8888 = 0,
    GR_XRGB8888 = 1,
    GR_ARGB4444 = 2,
    GR_ARGB1555 = 3,
    GR_ARGB2101010 = 4,
    GR_RGB888 = 5,
    GR_RGB565 = 6,
    GR_RGB555 = 7,
    GR_R32F = 8,
    GR_AL88 = 9,
    GR_AL44 = 10,
    GR_AL8 = 11,
    GR_L8 = 12,
    GR_A8 = 13,
    GR_P8 = 14,
    GR_VU88 = 15,
    GR_DXT1 = 16,
    GR_DXT3 = 17,
    GR_DXT5 = 18,
    GR_DXTA = 19,
    GR_DXTL = 20,
    GR_DXTN = 21,
    GR_FORMAT_COUNT = 22,
    GR_FORMAT_NONE = 22,
};

enum : unsigned {
    GR_FORMAT_BLOCK = 1,       // pixels stored in 4x4 blocks
    GR_FORMAT_PALETTIZED = 2,  // 8-bit indices into a 256-entry colour table
    GR_FORMAT_LUMINANCE = 4,   // matched from masks only when the file says luminance
    GR_FORMAT_SPECIAL = 8,     // float or signed: never matched from plain masks
};

struct GrFormatInfo {
    const char* name;
    const char16_t* wideName;
    uint8_t bits;  // per pixel
    uint8_t alphaBits;
    uint8_t lumBits;
    uint8_t flags;
    // Channel widths from the least significant bit: blue, green, red, alpha. A luminance
    // channel sits in the red position. Zero for block and special formats.
    uint8_t blueBits, greenBits, redBits, chanAlphaBits;
};

// Null for identifiers outside 0..21.
const GrFormatInfo* GrGetFormatInfo(unsigned format);
// "none" for the no-format value and anything out of range.
const char* GrFormatName(unsigned format);
inline bool GrIsBlockFormat(unsigned f) {
    return f >= GR_DXT1 && f <= GR_DXTN;
}
// Bytes of one 4x4 block of a block format (8 or 16).
unsigned GrBlockBytes(unsigned format);

// Matches a format from channel masks and the pixel size in bits (0: any size). With
// luminance set the luminance mask is the red one. GR_FORMAT_NONE when nothing matches.
unsigned GrFormatFromMasks(uint32_t blue, uint32_t green, uint32_t red, uint32_t alpha,
                           bool luminance, unsigned bitCount);

enum GrImageKind : unsigned { GR_KIND_PLAIN = 0, GR_KIND_VOLUME = 1, GR_KIND_CUBE = 2 };

constexpr unsigned kGrMaxLevels = 16;
constexpr unsigned kGrMaxSide = 32768;

// One heap block: this header, the palette (palettized formats only) and the pixel data.
// Data order: face by face (six for a cube), each face level 0 first, each level slice by
// slice (volumes halve their depth with every level, never below 1).
struct GrImage {
    uint32_t format;
    uint32_t width, height, depth;
    uint32_t levels;
    uint32_t kind;
    uint32_t faces;
    uint32_t* palette;  // 256 entries of B, G, R, A bytes, or null
    uint8_t* data;
    size_t dataSize;
    size_t faceSize;
    size_t levelOffset[kGrMaxLevels];  // within a face
    size_t sliceSize[kGrMaxLevels];
    uint32_t pitch[kGrMaxLevels];
};

// floor(log2(max(w, h, d))) + 1.
unsigned GrFullLevelCount(unsigned width, unsigned height, unsigned depth = 1);
// Row pitch of one level: a row of 4x4 blocks for block formats.
uint32_t GrRowPitch(unsigned format, unsigned width);
// Rows of a level: height in pixels, or in blocks for block formats.
unsigned GrRowCount(unsigned format, unsigned height);
inline unsigned GrLevelSide(unsigned side, unsigned level) {
    unsigned s = side >> level;
    return s ? s : 1;
}

// Bytes of pixel data that an image of this shape needs; 0 when it overflows or exceeds the
// size limit.
size_t GrImageBytes(unsigned format, unsigned width, unsigned height, unsigned depth,
                    unsigned levels, unsigned faces);

// An image of a format, size and level count (0: the full chain; always capped at the full
// chain). Kind cube gives six faces. Null (logged) when a side is 0 or above kGrMaxSide,
// the format is unknown or the size exceeds the limit.
GrImage* GrImageAllocate(unsigned format, unsigned width, unsigned height, unsigned levels,
                         unsigned depth = 1, unsigned kind = GR_KIND_PLAIN);
void GrImageFree(GrImage* image);

// An image that frees itself.
struct GrImageDeleter {
    void operator()(GrImage* image) const { GrImageFree(image); }
};
using GrImagePtr = std::unique_ptr<GrImage, GrImageDeleter>;

inline uint8_t* GrImageLevel(const GrImage* image, unsigned level, unsigned face = 0,
                             unsigned slice = 0) {
    return image->data + face * image->faceSize + image->levelOffset[level] +
           slice * image->sliceSize[level];
}

// The largest pixel data the library allocates (default 1 GiB); decoders refuse bigger.
void GrImageSetMaxBytes(size_t bytes);
size_t GrImageGetMaxBytes();

struct GrImageInfo {
    const char* reader;  // "DDS", "TGA", ...; null when no reader accepted
    unsigned format;     // as stored in the file (P 8 for palettized files)
    unsigned width, height, depth;
    unsigned levels;
    unsigned kind;
};

// Decodes an image file held in memory. With image null only the header is checked and
// info filled. With image given, the pixels are decoded: a palettized file comes back as
// "ARGB 8888" when any palette entry is not opaque, else "RGB 888". On failure the reason
// is logged (level 2), naming file when given (the file the bytes were read from), info->format
// is 22 and the dimensions 0.
bool GrImageDecode(const void* data, size_t size, GrImage** image, GrImageInfo* info,
                   const char16_t* file = nullptr);

// Converts every level, face and slice of src into dst (same size, dst has at least as many
// levels). 0 on success; -1 for a palettized destination; -2 when the shapes differ or a
// format cannot be converted.
int GrImageBlt(GrImage* dst, const GrImage* src);
// Replaces a palettized image by its colours in format (GR_FORMAT_NONE: "ARGB 8888" when
// any palette entry is not opaque, else "RGB 888"). palette null: the image's own.
int Depalettize(GrImage** image, const uint32_t* palette, unsigned format = GR_FORMAT_NONE);
// A copy of image in another format, or null (logged).
GrImage* GrImageConvert(const GrImage* image, unsigned format);

enum GrFileType : unsigned {
    GR_FILE_BMP = 0,
    GR_FILE_TGA = 1,
    GR_FILE_PNG = 2,
    GR_FILE_DDS = 3,
    GR_FILE_NONE = 4,
};
// From a path's extension, case-insensitively: bmp, tga, png, dds; else GR_FILE_NONE.
unsigned GrFileTypeFromPath(const char16_t* path);

// Writers. BMP, TGA and PNG write level 0 of face 0 (converted to 24 or 32 bits as the
// alpha requires, grey PNGs stay grey); DDS writes every level and face in the image's own
// format. False (logged) when the format cannot be written.
bool GrImageWrite(const GrImage* image, unsigned fileType, std::vector<uint8_t>& out);
bool GrImageSaveToFile(const GrImage* image, const char16_t* path);
