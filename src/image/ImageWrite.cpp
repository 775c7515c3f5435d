// Image file writers: BMP, TGA and PNG of level 0, DDS of the whole image as it is.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <png.h>

#include "files/File.h"
#include "image/GrImage.h"
#include "runtime/Log.h"
#include "runtime/Text.h"

namespace {

// Least significant byte first, whatever the host's order: 0x1234 is appended as 34 12. Higher
// bits are dropped.
void Put16(std::vector<uint8_t>& o, unsigned v) {
    o.push_back(uint8_t(v));
    o.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& o, uint32_t v) {
    Put16(o, v & 0xFFFF);
    Put16(o, v >> 16);
}

// Level 0 of face 0 as its own one-level image header over the same pixels.
GrImage TopLevel(const GrImage* image) {
    GrImage view = *image;
    view.levels = 1;
    view.faces = 1;
    view.depth = 1;
    view.kind = GR_KIND_PLAIN;
    return view;
}

// GR_XRGB8888 is excluded by name, so the writers store it without alpha. An unknown format counts
// as having none.
bool HasAlpha(unsigned format) {
    const GrFormatInfo* fi = GrGetFormatInfo(format);
    return fi && fi->alphaBits && format != GR_XRGB8888;
}

// Level 0 converted to format, or null (logged).
GrImage* Flat(const GrImage* image, unsigned format) {
    GrImage view = TopLevel(image);
    return GrImageConvert(&view, format);
}

bool WriteBmp(const GrImage* image, std::vector<uint8_t>& o) {
    bool alpha = HasAlpha(image->format);
    GrImage* img = Flat(image, alpha ? GR_ARGB8888 : GR_RGB888);
    if (!img) return false;
    unsigned bpp = alpha ? 32 : 24;
    // BMP rows are padded to a multiple of 4 bytes. Five pixels at 24 bits give (120 + 31) / 32 *
    // 4 = 16: 15 bytes of pixels and 1 of padding.
    uint32_t stride = (img->width * bpp + 31) / 32 * 4;
    // 32-bit files carry a version 4 header whose bit fields name the alpha channel.
    uint32_t info = alpha ? 108 : 40;
    // The pixels follow the 14-byte file header and the info header, at offset 54 or 122.
    uint32_t off = 14 + info, size = off + stride * img->height;
    o.clear();
    o.push_back('B');
    o.push_back('M');
    Put32(o, size);
    Put32(o, 0);
    Put32(o, off);
    Put32(o, info);
    Put32(o, img->width);
    Put32(o, img->height);
    Put16(o, 1);
    Put16(o, bpp);
    // 3 (BI_BITFIELDS) makes readers use the masks below; 0 means plain uncompressed pixels.
    Put32(o, alpha ? 3 : 0);
    Put32(o, stride * img->height);
    Put32(o, 2835);
    Put32(o, 2835);
    Put32(o, 0);
    Put32(o, 0);
    if (alpha) {
        // Red, green, blue, alpha. Read as little-endian words, they match pixels stored as B, G,
        // R, A bytes.
        Put32(o, 0x00FF0000);
        Put32(o, 0x0000FF00);
        Put32(o, 0x000000FF);
        Put32(o, 0xFF000000);
        Put32(o, 0x73524742);  // "sRGB"
        // Zeroed endpoints and gamma complete the version 4 header: 40 + 16 of masks + 4 of colour
        // space + 48 = 108.
        o.resize(o.size() + 48, 0);
    }
    // A positive height means the bottom row comes first. Testing y before decrementing it lets
    // the unsigned counter stop at zero.
    for (unsigned y = img->height; y-- > 0;) {
        const uint8_t* row = img->data + size_t(y) * img->pitch[0];
        o.insert(o.end(), row, row + img->pitch[0]);
        o.resize(o.size() + (stride - img->pitch[0]), 0);
    }
    GrImageFree(img);
    return true;
}

bool WriteTga(const GrImage* image, std::vector<uint8_t>& o) {
    unsigned format = image->format == GR_L8    ? GR_L8
                      : HasAlpha(image->format) ? GR_ARGB8888
                                                : GR_RGB888;
    GrImage* img = Flat(image, format);
    if (!img) return false;
    unsigned bits = GrGetFormatInfo(format)->bits;
    // The header has only 16 bits for each side.
    if (img->width > 65535 || img->height > 65535) {
        GrImageFree(img);
        LogMessage(LOG_ERROR, "TGA: image too large");
        return false;
    }
    o.assign(18, 0);
    // 3 is uncompressed grey, 2 uncompressed true colour.
    o[2] = format == GR_L8 ? 3 : 2;
    o[12] = uint8_t(img->width), o[13] = uint8_t(img->width >> 8);
    o[14] = uint8_t(img->height), o[15] = uint8_t(img->height >> 8);
    o[16] = uint8_t(bits);
    // 32 puts the origin at the top left, so rows go out in memory order, unlike in WriteBmp. The
    // low four bits give the number of alpha bits.
    o[17] = uint8_t(32 | (format == GR_ARGB8888 ? 8 : 0));  // top-down
    // TGA has no row padding, so copying in one piece relies on the converted image having none
    // either.
    o.insert(o.end(), img->data, img->data + img->dataSize);
    // The 26-byte footer: two zero offsets for the absent extension and developer areas, then the
    // signature, whose 18 bytes include the terminating zero.
    Put32(o, 0);
    Put32(o, 0);
    static const char kSignature[18] = "TRUEVISION-XFILE.";
    o.insert(o.end(), kSignature, kSignature + 18);
    GrImageFree(img);
    return true;
}

void PngWrite(png_structp png, png_bytep data, png_size_t len) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + len);
}
// Empty rather than null: given null, libpng falls back to its stdio flush and would treat the
// vector as a FILE.
void PngFlush(png_structp) {}
void PngWriteError(png_structp png, png_const_charp msg) {
    LogMessage(LOG_ERROR, "PNG: %s", msg);
    png_longjmp(png, 1);
}

bool PngEncode(const GrImage* img, int colorType, std::vector<uint8_t>& o) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngWriteError, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    // png and info are set before setjmp and not changed until they are destroyed, so they need no
    // volatile. The image stays with WritePng, which frees it on either result; after a failure o
    // may hold part of a file.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_set_write_fn(png, &o, PngWrite, PngFlush);
    png_set_IHDR(png, info, img->width, img->height, 8, colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // The pixels are in B-G-R order and PNG wants R-G-B; libpng swaps them as it writes. Grey rows
    // are unaffected.
    png_set_bgr(png);
    for (unsigned y = 0; y < img->height; ++y)
        png_write_row(png, img->data + size_t(y) * img->pitch[0]);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool WritePng(const GrImage* image, std::vector<uint8_t>& o) {
    unsigned format;
    int colorType;
    if (image->format == GR_L8) {
        format = GR_L8, colorType = PNG_COLOR_TYPE_GRAY;
    } else if (image->format == GR_AL88) {
        // Tested before HasAlpha so that grey with alpha stays at two channels instead of being
        // widened to four.
        format = GR_AL88, colorType = PNG_COLOR_TYPE_GRAY_ALPHA;
    } else if (HasAlpha(image->format)) {
        format = GR_ARGB8888, colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    } else {
        format = GR_RGB888, colorType = PNG_COLOR_TYPE_RGB;
    }
    GrImage* img = Flat(image, format);
    if (!img) return false;
    o.clear();
    bool ok = PngEncode(img, colorType, o);
    GrImageFree(img);
    return ok;
}

// Converts nothing, unlike the other writers: the header describes the format as it is and the
// image's whole data follows in memory order.
bool WriteDds(const GrImage* img, std::vector<uint8_t>& o) {
    unsigned f = img->format;
    const GrFormatInfo* fi = GrGetFormatInfo(f);
    if (!fi || f == GR_P8) {
        LogMessage(LOG_ERROR, "DDS: cannot write %s images", GrFormatName(f));
        return false;
    }
    uint32_t flags = 0x1 | 0x2 | 0x4 | 0x1000, caps = 0x1000, caps2 = 0;
    uint32_t pf = 0, fourcc = 0, bits = 0, masks[4] = {0, 0, 0, 0};  // r, g, b, a
    if (GrIsBlockFormat(f)) {
        flags |= 0x80000;
        pf = 4;
        static const char kCodes[6][5] = {"DXT1", "DXT3", "DXT5", "DXTA", "DXTL", "DXTN"};
        // Indexed by the distance from GR_DXT1, so the six block formats must be numbered in a row
        // and in this order.
        std::memcpy(&fourcc, kCodes[f - GR_DXT1], 4);
    } else {
        flags |= 0x8;
        bits = fi->bits;
        if (f == GR_R32F) {
            // 114 is Direct3D's numeric code for this format, stored where the letters would go;
            // no bit count or masks accompany it.
            pf = 4, fourcc = 114, bits = 0;
        } else if (f == GR_VU88) {
            pf = 0x80000, masks[0] = 255, masks[1] = 65280;
        } else {
            unsigned b = fi->blueBits, g = fi->greenBits, r = fi->redBits, a = fi->chanAlphaBits;
            // Channels are packed from blue upwards. With 5, 6 and 5 bits the masks are 0x001F for
            // blue, 0x07E0 for green and 0xF800 for red. The 64-bit shift keeps n = 32 defined.
            auto mask = [](unsigned shift, unsigned n) -> uint32_t {
                return n ? uint32_t(((uint64_t(1) << n) - 1) << shift) : 0;
            };
            masks[2] = mask(0, b), masks[1] = mask(b, g), masks[0] = mask(b + g, r);
            masks[3] = mask(b + g + r, a);
            // One byte serves as both luminance and alpha, so both masks cover it.
            if (f == GR_AL8) masks[0] = 255, masks[3] = 255;
            bool lum = (fi->flags & GR_FORMAT_LUMINANCE) || f == GR_AL8;
            // 0x20000 is luminance, 0x40 RGB and 2 alpha alone. The extra bit 1 says that alpha
            // accompanies colour, so a pure alpha format does not get it.
            pf = lum ? 0x20000 : (r + g + b ? 0x40 : 2);
            if (masks[3] && (lum || r + g + b)) pf |= 1;
        }
    }
    if (img->levels > 1) flags |= 0x20000, caps |= 0x400008;
    // 0x200 marks a cube map and 0xFC00 declares all six faces present.
    if (img->kind == GR_KIND_CUBE) caps |= 0x8, caps2 = 0x200 | 0xFC00;
    if (img->kind == GR_KIND_VOLUME) caps |= 0x8, caps2 = 0x200000, flags |= 0x800000;
    // Assigned rather than cleared and inserted into: gcc 12 at -O3 loses track of the size
    // after clear() and warns of an overflow in the inlined insert that cannot happen
    // (-Warray-bounds, -Wstringop-overflow; a known false positive of that compiler).
    o.assign({'D', 'D', 'S', ' '});
    Put32(o, 124);
    Put32(o, flags);
    Put32(o, img->height);
    Put32(o, img->width);
    // The field holds the size of the top level for block formats and the bytes per row for
    // others, in step with flags 0x80000 and 0x8.
    Put32(o, GrIsBlockFormat(f) ? uint32_t(img->sliceSize[0]) : img->pitch[0]);
    Put32(o, img->kind == GR_KIND_VOLUME ? img->depth : 0);
    Put32(o, img->levels);
    // Eleven reserved words: 4 + 28 + 44 = 76, where the 32-byte pixel format block starts.
    o.resize(o.size() + 44, 0);
    Put32(o, 32);
    Put32(o, pf);
    Put32(o, fourcc);
    Put32(o, bits);
    for (uint32_t m : masks) Put32(o, m);
    Put32(o, caps);
    Put32(o, caps2);
    // Pads from 116 to the fixed 128 bytes, 4 of magic and 124 of header.
    o.resize(128, 0);
    o.insert(o.end(), img->data, img->data + img->dataSize);
    return true;
}

}  // namespace

unsigned GrFileTypeFromPath(const char16_t* path) {
    if (!path) return GR_FILE_NONE;
    const char16_t* ext = nullptr;
    // A separator clears ext, so dots in directory names do not count: "a.b/c" has no type,
    // "x.tar.png" is a PNG.
    for (const char16_t* p = path; *p; ++p) {
        if (*p == u'/' || *p == u'\\')
            ext = nullptr;
        else if (*p == u'.')
            ext = p + 1;
    }
    if (!ext) return GR_FILE_NONE;
    static const char16_t* const kExt[] = {u"bmp", u"tga", u"png", u"dds"};
    // The index itself is returned, so the table must keep the numeric order of the GR_FILE
    // constants, starting at zero.
    for (unsigned i = 0; i < 4; ++i)
        if (!StrCmpIW(ext, kExt[i])) return i;
    return GR_FILE_NONE;
}

bool GrImageWrite(const GrImage* image, unsigned fileType, std::vector<uint8_t>& out) {
    if (!image) return false;
    switch (fileType) {
        case GR_FILE_BMP:
            return WriteBmp(image, out);
        case GR_FILE_TGA:
            return WriteTga(image, out);
        case GR_FILE_PNG:
            return WritePng(image, out);
        case GR_FILE_DDS:
            return WriteDds(image, out);
        default:
            return false;
    }
}

// The file is built in memory first, so a failed encoding leaves what is on disk untouched. A null
// path is reported as an unsupported type.
bool GrImageSaveToFile(const GrImage* image, const char16_t* path) {
    unsigned type = GrFileTypeFromPath(path);
    if (type == GR_FILE_NONE) {
        LogMessageW(LOG_ERROR, u"Unsupported image file type: %s", path ? path : u"");
        return false;
    }
    std::vector<uint8_t> bytes;
    if (!GrImageWrite(image, type, bytes)) return false;
    bool ok = FileWriteAll(ToUtf8(path).c_str(), bytes.data(), bytes.size());
    if (!ok) LogMessageW(LOG_ERROR, u"Cannot write %s", path);
    return ok;
}
