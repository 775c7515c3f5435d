// Detection and the readers of the classic formats: texture container, DDS, BMP, DCX, PCX,
// PSD and TGA. Sizes are checked in 64 bits against the buffer before anything is read.
#include <cstring>

#include "image/ImageReaders.h"
#include "runtime/Format.h"
#include "runtime/Heap.h"
#include "runtime/Log.h"

namespace {

// Takes 64-bit sides so that a 32-bit header field arrives whole and is compared before any
// narrowing.
bool SideOk(uint64_t w, uint64_t h) {
    return w && h && w <= kGrMaxSide && h <= kGrMaxSide;
}

// The size refusal shared by the readers: a picture with no pixels, or one over the limit.
bool SideRefusal(uint64_t w, uint64_t h, ImageRefusal& why) {
    if (!w || !h)
        return why.Say("%llu x %llu has no pixels", (unsigned long long)w, (unsigned long long)h);
    return why.Say("%llu x %llu is larger than %u per side", (unsigned long long)w,
                   (unsigned long long)h, kGrMaxSide);
}

// The packed value is 0xAARRGGBB, which little-endian memory holds as blue, green, red, alpha.
// Bgra(1, 2, 3, 255) gives 0xFF010203.
inline uint32_t Bgra(unsigned r, unsigned g, unsigned b, unsigned a) {
    return (uint32_t(a) << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
}

// ---- texture container -----------------------------------------------------------------

unsigned DxtFromCode(const uint8_t* p) {
    // The order has to match the format constants that follow GR_DXT1, because the index is added
    // to it: "DXT5" is entry 2 and gives GR_DXT1 + 2.
    static const char kCodes[6][5] = {"DXT1", "DXT3", "DXT5", "DXTA", "DXTL", "DXTN"};
    for (unsigned i = 0; i < 6; ++i)
        if (!std::memcmp(p, kCodes[i], 4)) return GR_DXT1 + i;
    return GR_FORMAT_NONE;
}

// Like the other checks, this has two ways to return false: with no text in why the file is not of
// this kind, and with a text it was recognised but refused. GrImageDecode tells them apart by the
// first character of why.text.
bool AtexCheck(const uint8_t* p, size_t n, ImageHeader& h, ImageRefusal& why) {
    if (n < 20 || (std::memcmp(p, "ATEX", 4) && std::memcmp(p, "ATTX", 4))) return false;
    h.format = DxtFromCode(p + 4);
    if (h.format == GR_FORMAT_NONE) return why.Say("block format %.4s is not supported", p + 4);
    h.width = Rd16(p + 8);
    h.height = Rd16(p + 10);
    size_t pos = 12;
    unsigned levels = 0;
    // One chunk is expected per level until both sides have been shifted down to 0, so 8 x 2 needs
    // four: 8, 4, 2 and 1 wide. A picture of 0 x 0 never enters the loop and is refused below.
    while ((h.width >> levels) || (h.height >> levels)) {
        if (levels >= kGrMaxLevels || n - pos < 8) return why.Say("level %u is missing", levels);
        uint32_t chunk = Rd32(p + pos), value = Rd32(p + pos + 4);
        // The chunk length includes its own 8 header bytes, so 9 is the least that holds any data.
        // Keeping it within n - pos also keeps pos at or below n, so the subtraction cannot wrap
        // on the next turn.
        if (chunk < 9 || chunk > n - pos || value >= 32)
            return why.Say("level %u is damaged", levels);
        pos += chunk;
        ++levels;
    }
    if (!levels) return SideRefusal(h.width, h.height, why);
    h.levels = levels;
    return true;
}

// A container with a good header can thus be described when GrImageDecode is called without an
// image pointer, but asking for its pixels ends in this refusal.
bool AtexDecode(const uint8_t*, size_t, const ImageHeader&, GrImage**, ImageRefusal& why) {
    return why.Say("compressed texture container blocks are not supported");
}

// ---- DDS -------------------------------------------------------------------------------

enum : uint32_t {
    DDSD_HEIGHT = 2,
    DDSD_WIDTH = 4,
    DDSD_PIXELFORMAT = 0x1000,
    DDSD_MIPMAPCOUNT = 0x20000,
    DDSD_DEPTH = 0x800000,
    DDPF_ALPHAPIXELS = 1,
    DDPF_ALPHA = 2,
    DDPF_FOURCC = 4,
    DDPF_LUMINANCE = 0x20000,
    DDPF_BUMPDUDV = 0x80000,
    DDSCAPS2_CUBEMAP = 0x200,
    DDSCAPS2_ALLFACES = 0xFC00,
    DDSCAPS2_VOLUME = 0x200000,
    kFourccR32F = 114,  // Direct3D's own code for one 32-bit float channel
};

// Offsets count from the start of the file, so each lies 4 bytes past its place in the DDS header
// structure. The magic and the 124-byte header together make the 128 bytes required here, and
// pixel data is taken from there.
bool DdsCheck(const uint8_t* p, size_t n, ImageHeader& h, ImageRefusal& why) {
    if (n < 4 || std::memcmp(p, "DDS ", 4)) return false;
    if (n < 128) return why.Say("the header is truncated");
    uint32_t size = Rd32(p + 4), flags = Rd32(p + 8);
    // A size of 120 passes, and so does anything from 124 up. The value moves nothing: the fields
    // and the pixels are read at fixed offsets whatever it says.
    if (!(size >= 124 || size == 120)) return why.Say("header size %u is not 124", size);
    if ((flags & (DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT)) !=
        (DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT))
        return why.Say("the header lacks the width, height or pixel format");
    uint32_t mips = Rd32(p + 28);
    // Without the flag the count is ignored and one level is assumed, so a zero is an error only
    // when the header claims that the field is valid.
    if ((flags & DDSD_MIPMAPCOUNT) && mips == 0) return why.Say("the level count is 0");
    if (Rd32(p + 76) != 32) return why.Say("the pixel format size is not 32");
    uint32_t pf = Rd32(p + 80), fourcc = Rd32(p + 84), bits = Rd32(p + 88);
    uint32_t rm = Rd32(p + 92), gm = Rd32(p + 96), bm = Rd32(p + 100), am = Rd32(p + 104);
    // After this test a nonzero code alone means that the pixel format is given by FourCC, which
    // is what the branches below rely on.
    if (((pf & DDPF_FOURCC) != 0) != (fourcc != 0))
        return why.Say("the pixel format's FourCC flag and code disagree");
    uint32_t caps2 = Rd32(p + 112);
    unsigned faces = 1;
    // The cube flag is looked at first, so a header with both the cube and the volume flag is
    // treated as a cube.
    if (caps2 & DDSCAPS2_CUBEMAP) {
        if ((caps2 & DDSCAPS2_ALLFACES) != DDSCAPS2_ALLFACES)
            return why.Say("cube maps without all six faces are not supported");
        h.kind = GR_KIND_CUBE;
        faces = 6;
    } else {
        h.kind = (caps2 & DDSCAPS2_VOLUME) ? GR_KIND_VOLUME : GR_KIND_PLAIN;
    }
    if (fourcc) {
        // The code is compared as a number for the float format, since that one is not made of
        // four letters, and as raw bytes for the block formats.
        h.format = fourcc == kFourccR32F ? GR_R32F : DxtFromCode(p + 84);
    } else if ((pf & DDPF_BUMPDUDV) && bits == 16 && rm == 255 && gm == 65280) {
        h.format = GR_VU88;
    } else {
        // The alpha mask counts only if a flag says that the pixels carry alpha. Otherwise it is
        // zeroed, so that leftover bits in the field do not take part in the format lookup.
        if (!(pf & (DDPF_ALPHAPIXELS | DDPF_ALPHA))) am = 0;
        // The header stores the masks red first, but GrFormatFromMasks takes them in blue, green,
        // red, alpha order.
        h.format = GrFormatFromMasks(bm, gm, rm, am, (pf & DDPF_LUMINANCE) != 0, bits);
    }
    if (h.format == GR_FORMAT_NONE) {
        if (fourcc) {
            // The code comes straight from the file and may hold zeros or control bytes; those
            // become question marks so that the message stays one readable string.
            char code[5] = {};
            for (unsigned i = 0; i < 4; ++i) {
                uint8_t c = p[84 + i];
                code[i] = c >= 32 && c < 127 ? char(c) : '?';
            }
            return why.Say("FourCC %s is not supported", code);
        }
        return why.Say("the %u-bit pixel format with these masks is not supported", bits);
    }
    h.width = Rd32(p + 16);
    h.height = Rd32(p + 12);
    // The depth field is used only for a volume whose flag marks it as valid; in every other case
    // the image is one slice deep.
    h.depth = h.kind == GR_KIND_VOLUME && (flags & DDSD_DEPTH) ? Rd32(p + 24) : 1;
    if (!SideOk(h.width, h.height)) return SideRefusal(h.width, h.height, why);
    if (!h.depth || h.depth > kGrMaxSide)
        return why.Say("depth %u is not between 1 and %u", h.depth, kGrMaxSide);
    if (h.kind == GR_KIND_CUBE && h.width != h.height)
        return why.Say("cube map faces of %u x %u are not square", h.width, h.height);
    unsigned levels = (flags & DDSD_MIPMAPCOUNT) ? mips : 1;
    unsigned full = GrFullLevelCount(h.width, h.height, h.depth);
    // A count beyond the full chain is cut, not refused, as there are no further levels to hold
    // the surplus.
    if (levels > full) levels = full;
    // Keep the levels that fit after the header.
    while (levels) {
        // A result of 0 counts as not fitting. A plain 64 x 64 DXT1 file with 2600 bytes after the
        // header keeps two levels, 2048 + 512 bytes, because the next 128 would make 2688.
        size_t bytes = GrImageBytes(h.format, h.width, h.height, h.depth, levels, faces);
        if (bytes && bytes <= n - 128) break;
        --levels;
    }
    if (!levels) return why.Say("image data is truncated");
    h.levels = levels;
    return true;
}

// The copy has no bounds test of its own. It relies on DdsCheck having picked a level count whose
// GrImageBytes fits into n - 128, and on the allocated image having that same size.
bool DdsDecode(const uint8_t* p, size_t n, const ImageHeader& h, GrImage** out, ImageRefusal& why) {
    GrImage* img = GrImageAllocate(h.format, h.width, h.height, h.levels, h.depth, h.kind);
    if (!img) return why.Say("no memory for the image");
    // Our layout is the file's: face by face, level by level, slice by slice.
    std::memcpy(img->data, p + 128, img->dataSize);
    *out = img;
    return true;
}

// ---- BMP -------------------------------------------------------------------------------

enum : uint32_t { BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3 };

struct BmpFields {
    uint32_t dataOff, infoSize, compression, bpp;
    // Held in 64 bits because the file's height is signed and -2147483648 has no positive
    // counterpart in 32 bits.
    int64_t height;
    bool topDown;
};

BmpFields BmpRead(const uint8_t* p) {
    BmpFields f;
    f.dataOff = Rd32(p + 10);
    f.infoSize = Rd32(p + 14);
    f.bpp = Rd16(p + 28);
    f.compression = f.infoSize >= 20 ? Rd32(p + 30) : 0;
    int32_t hh = int32_t(Rd32(p + 22));
    f.topDown = hh < 0;
    f.height = hh < 0 ? -int64_t(hh) : hh;
    return f;
}

// File rows are padded to a multiple of 4 bytes. Five pixels of 24 bits are 120 bits, (120 + 31) /
// 32 = 4 words, so 16 bytes instead of 15.
uint64_t BmpStride(uint64_t width, unsigned bpp) {
    return (width * bpp + 31) / 32 * 4;
}

bool BmpRunLength(const BmpFields& f) {
    return f.compression == BI_RLE8 || f.compression == BI_RLE4;
}

bool BmpCompressionOk(const BmpFields& f) {
    switch (f.compression) {
        case BI_RGB:
            return true;
        case BI_RLE8:
            return f.bpp == 8;
        case BI_RLE4:
            return f.bpp == 4;
        case BI_BITFIELDS:
            return f.bpp != 4;
        default:
            return false;
    }
}

// One channel of a bit-field mask: where it starts and how wide it is.
struct BmpChannel {
    // A width of 0 bits marks a channel that the pixels do not have.
    unsigned shift = 0, bits = 0;
};

// Masks in blue, green, red, alpha order; the alpha mask only where the header holds one.
void BmpMasks(const uint8_t* p, const BmpFields& f, uint32_t masks[4]) {
    // The file holds red at 54, green at 58 and blue at 62, so callers first make sure that n is
    // above 65. The alpha mask ends at byte 70, which is 14 + 56, hence the test on the header
    // size.
    masks[0] = Rd32(p + 62), masks[1] = Rd32(p + 58), masks[2] = Rd32(p + 54);
    masks[3] = f.infoSize >= 56 ? Rd32(p + 66) : 0;
}

// Masks that match no pixel format are still readable when each is one run of bits inside
// a pixel of 16 bits or more and none overlap, as every other reader takes them (SDL writes
// RGBA this way).
bool BmpChannels(const uint8_t* p, const BmpFields& f, BmpChannel ch[4]) {
    // Expects ch freshly constructed, because the loops count shift and bits up from 0. A channel
    // whose mask is 0 is left that way and later reads as missing.
    uint32_t masks[4], seen = 0;
    BmpMasks(p, f, masks);
    if (f.bpp < 16) return false;
    for (unsigned c = 0; c < 4; ++c) {
        uint32_t m = masks[c];
        if (!m) continue;
        // A mask may not reach past the pixel. The shift is tried only below 32 bits, since
        // shifting a 32-bit value by 32 is undefined.
        if ((m & seen) || (f.bpp < 32 && (m >> f.bpp))) return false;
        seen |= m;
        while (!(m & 1)) m >>= 1, ++ch[c].shift;
        // The mask has been moved down to bit 0, so it is one solid run exactly when adding 1
        // clears all its bits: 1111 & 10000 is 0, but 1011 & 1100 leaves 1000 and is refused.
        if (m & (m + 1)) return false;
        while (m) m >>= 1, ++ch[c].bits;
    }
    // At least one colour has to be present; a lone alpha mask is not accepted.
    return (masks[0] | masks[1] | masks[2]) != 0;
}

// A channel value widened or narrowed to 8 bits; widening repeats the top bits so that
// the largest value becomes 255. A missing channel reads as `missing`.
unsigned BmpChannelByte(uint32_t pixel, BmpChannel ch, unsigned missing) {
    if (!ch.bits) return missing;
    // The 1 is shifted in 64 bits so that a channel filling the whole 32-bit pixel still gets a
    // valid mask.
    uint32_t v = (pixel >> ch.shift) & ((uint64_t(1) << ch.bits) - 1);
    if (ch.bits >= 8) return v >> (ch.bits - 8);
    unsigned out = 0;
    // Copies of the value are laid side by side from the top bit down until 8 bits are filled. The
    // 5-bit value 22 gives 22 << 3 = 176, then 22 >> 2 = 5, together 181.
    for (int s = 8 - int(ch.bits); s > -int(ch.bits); s -= int(ch.bits))
        out |= s >= 0 ? v << s : v >> -s;
    return out & 255;
}

// The format of a bit-field BMP, GR_FORMAT_NONE when its masks match none.
unsigned BmpMaskFormat(const uint8_t* p, const BmpFields& f) {
    uint32_t m[4];
    BmpMasks(p, f, m);
    return GrFormatFromMasks(m[0], m[1], m[2], m[3], false, f.bpp);
}

// Bit-field pixels whose masks match no format, unpacked into ARGB 8888.
bool BmpByMasks(const uint8_t* p, size_t n, const BmpFields& f) {
    // The decoder has to ask the masks again: h.format is GR_ARGB8888 both for pixels that can be
    // copied as they are and for those that BmpCheck accepted for unpacking.
    return f.compression == BI_BITFIELDS && n > 65 && BmpMaskFormat(p, f) == GR_FORMAT_NONE;
}

bool BmpCheck(const uint8_t* p, size_t n, ImageHeader& h, ImageRefusal& why) {
    // Two letters recognise too much on their own: the reasons start once the header's
    // size field and reserved words agree.
    if (n < 30 || p[0] != 'B' || p[1] != 'M') return false;
    if (Rd32(p + 2) != n || Rd16(p + 6) || Rd16(p + 8)) return false;
    BmpFields f = BmpRead(p);
    // The shortest header taken, 16 bytes, ends at byte 30, just after the bit count.
    if (f.infoSize < 16 || uint64_t(f.infoSize) + 14 > n)
        return why.Say("information header size %u does not fit", f.infoSize);
    // The colour table lies between the header and the pixel data. Refusing an offset inside the
    // header keeps the subtraction in BmpPalette from wrapping.
    if (uint64_t(f.dataOff) < uint64_t(f.infoSize) + 14 || f.dataOff > n)
        return why.Say("pixel data offset %u is outside the file", f.dataOff);
    if (Rd16(p + 26) != 1) return why.Say("%u planes are not supported", Rd16(p + 26));
    if (f.bpp != 4 && f.bpp != 8 && f.bpp != 16 && f.bpp != 24 && f.bpp != 32)
        return why.Say("%u bits per pixel is not supported", f.bpp);
    if (!BmpCompressionOk(f))
        return why.Say("compression %u at %u bits per pixel is not supported", f.compression,
                       f.bpp);
    int32_t w = int32_t(Rd32(p + 18));
    // The width is signed in the file and, unlike the height, has no meaning when negative.
    if (w <= 0) return why.Say("width %d is not positive", w);
    if (!SideOk(uint64_t(w), uint64_t(f.height))) return SideRefusal(uint64_t(w), f.height, why);
    h.width = unsigned(w);
    h.height = unsigned(f.height);
    switch (f.bpp) {
        case 4:
        case 8:
            // Indices of 4 bits are also stored one per byte, so both sizes share the palettized
            // format.
            h.format = GR_P8;
            break;
        case 16:
            h.format = GR_RGB555;
            break;
        case 24:
            h.format = GR_RGB888;
            break;
        default:
            h.format = GR_XRGB8888;
            break;
    }
    // The three colour masks end at byte 66. A shorter file that names this compression keeps the
    // default layout chosen above.
    if (f.compression == BI_BITFIELDS && n > 65) {
        h.format = BmpMaskFormat(p, f);
        BmpChannel ch[4];
        // Masks without a format of their own are still accepted if each can be taken apart;
        // BmpDecode then unpacks the pixels into this format.
        if (h.format == GR_FORMAT_NONE && BmpChannels(p, f, ch)) h.format = GR_ARGB8888;
        if (h.format == GR_FORMAT_NONE)
            return why.Say("the %u-bit colour masks are not supported", f.bpp);
    }
    // The size of run-length data cannot be told from the header, so BmpRleDecode tests it while
    // reading. For the others the product is formed in 64 bits, and this one test covers every
    // row.
    if (!BmpRunLength(f) && f.dataOff + BmpStride(h.width, f.bpp) * h.height > n)
        return why.Say("image data is truncated");
    return true;
}

// Rows of the decoded image in file order: bottom-up unless the height was negative.
struct BmpRows {
    GrImage* img;
    bool topDown;
    uint8_t* operator()(unsigned y) const {
        // In a bottom-up file of height 4, file row 0 lands in image row 3. y has to stay below
        // the height, or the unsigned subtraction wraps.
        return img->data + size_t(topDown ? y : img->height - 1 - y) * img->pitch[0];
    }
};

// Pixel x of a row of 4-bit indices: the high nibble comes first.
inline uint8_t Nibble(const uint8_t* row, size_t x) {
    return uint8_t((row[x / 2] >> (x & 1 ? 0 : 4)) & 15);
}

// Run-length 8 and 4 bits: (count, value) pairs, where a 4-bit value holds two indices
// that alternate, or 0 followed by an escape: end of line, end of image, a move, or a run
// of literal indices padded to whole 16-bit words. Rows go bottom-up as in the plain files.
bool BmpRleDecode(const uint8_t* p, size_t n, const BmpFields& f, BmpRows row, ImageRefusal& why) {
    const GrImage* img = row.img;
    bool nibbles = f.compression == BI_RLE4;
    size_t pos = f.dataOff;
    unsigned x = 0, y = 0;
    while (y < img->height) {
        // pos starts at dataOff, which BmpCheck kept within n, and each advance follows a test of
        // the room left, so n - pos does not wrap here or below.
        if (n - pos < 2) return why.Say("run-length data is truncated");
        unsigned a = p[pos], b = p[pos + 1];
        pos += 2;
        if (a) {
            // Pixels beyond the right edge are dropped, not carried to the next row; only an
            // end-of-line or move escape changes y. In 4 bits, a count of 3 with value 0x2F writes
            // 2, 15, 2.
            for (unsigned i = 0; i < a && x < img->width; ++i)
                row(y)[x++] = nibbles ? uint8_t(i & 1 ? b & 15 : b >> 4) : uint8_t(b);
        } else if (b == 0) {
            x = 0, ++y;
        } else if (b == 1) {
            break;
        } else if (b == 2) {
            if (n - pos < 2) return why.Say("run-length data is truncated");
            // A move leaves the pixels it jumps over unwritten. It may take x or y past the edge:
            // the run loops then write nothing, or the outer loop ends.
            x += p[pos], y += p[pos + 1];
            pos += 2;
        } else {
            // Five literal 4-bit indices need 3 bytes and occupy 4. All of them are consumed even
            // when the row is already full, so that the next pair is read from the right place.
            size_t bytes = nibbles ? (b + 1) / 2 : b, padded = (bytes + 1) & ~size_t(1);
            if (n - pos < padded) return why.Say("run-length data is truncated");
            for (unsigned i = 0; i < b && x < img->width; ++i)
                row(y)[x++] = nibbles ? Nibble(p + pos, i) : p[pos + i];
            pos += padded;
        }
    }
    return true;
}

void BmpPalette(const uint8_t* p, const BmpFields& f, uint32_t* palette) {
    size_t palStart = 14 + size_t(f.infoSize);
    size_t count = f.infoSize >= 36 ? Rd32(p + 46) : 0;
    // A count of 0 stands for the full table, 16 or 256 entries. Larger counts are treated the
    // same way, which keeps the loop within 256 entries.
    if (count == 0 || count > 256) count = size_t(1) << f.bpp;
    // The table cannot run into the pixel data: with 40 bytes between the header and the pixels,
    // only 10 entries are read.
    if (count > (f.dataOff - palStart) / 4) count = (f.dataOff - palStart) / 4;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* e = p + palStart + 4 * i;
        // The fourth byte of an entry is not taken as alpha; each colour becomes opaque.
        palette[i] = Bgra(e[2], e[1], e[0], 255);
    }
}

void BmpUnpackMasks(const uint8_t* src, const BmpFields& f, const BmpChannel ch[4], unsigned width,
                    uint8_t* dst) {
    unsigned bytes = f.bpp / 8;
    for (unsigned x = 0; x < width; ++x, src += bytes, dst += 4) {
        uint32_t v = 0;
        // Assembled byte by byte because a 24-bit pixel has only three: a 4-byte read would run
        // past the last pixel of the row.
        for (unsigned i = 0; i < bytes; ++i) v |= uint32_t(src[i]) << (8 * i);
        // The channels are in blue, green, red, alpha order. A missing colour reads as 0, a
        // missing alpha as 255, so pixels without alpha come out opaque.
        uint32_t c = Bgra(BmpChannelByte(v, ch[2], 0), BmpChannelByte(v, ch[1], 0),
                          BmpChannelByte(v, ch[0], 0), BmpChannelByte(v, ch[3], 255));
        std::memcpy(dst, &c, 4);
    }
}

bool BmpDecode(const uint8_t* p, size_t n, const ImageHeader& h, GrImage** out, ImageRefusal& why) {
    BmpFields f = BmpRead(p);
    GrImage* img = GrImageAllocate(h.format, h.width, h.height, 1);
    if (!img) return why.Say("no memory for the image");
    BmpRows row{img, f.topDown};
    if (f.bpp <= 8) BmpPalette(p, f, img->palette);
    if (BmpRunLength(f)) {
        if (!BmpRleDecode(p, n, f, row, why)) {
            GrImageFree(img);
            return false;
        }
        *out = img;
        return true;
    }
    // Source rows start stride bytes apart, padding included, while the image rows follow the
    // image's own pitch. The two may not be swapped.
    size_t stride = size_t(BmpStride(h.width, f.bpp));
    BmpChannel ch[4];
    // The masks are parsed a second time because ImageHeader has no room for them. BmpCheck
    // accepted the same bytes, so the outcome here matches its choice.
    bool byMasks = BmpByMasks(p, n, f) && BmpChannels(p, f, ch);
    for (unsigned y = 0; y < h.height; ++y) {
        const uint8_t* src = p + f.dataOff + y * stride;
        if (byMasks) {
            BmpUnpackMasks(src, f, ch, h.width, row(y));
        } else if (f.bpp == 4) {
            for (unsigned x = 0; x < h.width; ++x) row(y)[x] = Nibble(src, x);
        } else {
            std::memcpy(row(y), src, img->pitch[0]);
        }
    }
    *out = img;
    return true;
}

// ---- PCX and DCX -----------------------------------------------------------------------

bool PcxCheck(const uint8_t* p, size_t n, ImageHeader& h, ImageRefusal& why) {
    // These few bytes are a weak signature, so a mismatch here or in the fields below returns
    // false without a reason, leaving the file to the other readers.
    if (n < 128 || p[0] != 10 || p[1] <= 4 || p[2] != 1 || p[3] != 8) return false;
    unsigned x0 = Rd16(p + 4), y0 = Rd16(p + 6), x1 = Rd16(p + 8), y1 = Rd16(p + 10);
    if (x1 < x0 || y1 < y0 || p[64] != 0) return false;
    unsigned planes = p[65], bpl = Rd16(p + 66), palInfo = Rd16(p + 68);
    // The corners are inclusive: columns 0 to 639 make a width of 640.
    h.width = x1 - x0 + 1;
    h.height = y1 - y0 + 1;
    // Lines are padded to an even byte count, so an odd width stores one byte more.
    if ((planes != 1 && planes != 3) || bpl < h.width || (palInfo != 1 && palInfo != 2))
        return false;
    size_t dataEnd = n;
    if (planes == 3) {
        h.format = GR_RGB888;
    } else if (palInfo == 2) {
        h.format = GR_L8;
    } else {
        // A palettized file ends in a marker byte of 12 and 768 bytes of colours. 897 is the
        // 128-byte header plus those 769, so the index n - 769 stays behind the header.
        if (n < 897 || p[n - 769] != 12) return why.Say("the colour table is missing");
        h.format = GR_P8;
        dataEnd = n - 769;
    }
    // A run byte and its value expand to at most 63 bytes.
    if (uint64_t(bpl) * h.height * planes > uint64_t(dataEnd - 128) * 63)
        return why.Say("image data is truncated");
    return true;
}

bool PcxDecodeInto(const uint8_t* p, size_t n, const ImageHeader& h, uint8_t* dst, uint32_t pitch,
                   uint32_t* palette, ImageRefusal& why) {
    unsigned planes = p[65], bpl = Rd16(p + 66);
    size_t end = h.format == GR_P8 ? n - 769 : n;
    // Each scan line holds its planes one after another, bpl bytes each. total counts these
    // unpacked bytes, padding included, and k is the position among them.
    size_t line = size_t(planes) * bpl, total = line * h.height;
    size_t pos = 128, k = 0;
    while (k < total) {
        if (pos >= end) return why.Say("image data is truncated");
        unsigned b = p[pos++], count = 1;
        // A byte with both top bits set is a run whose length is in the low 6 bits, so 0xC5
        // repeats the next byte 5 times. Plain values from 192 up therefore have to be stored as
        // runs.
        if (b >= 192) {
            count = b & 63;
            if (pos >= end) return why.Say("image data is truncated");
            b = p[pos++];
        }
        for (unsigned i = 0; i < count && k < total; ++i, ++k) {
            size_t y = k / line, r = k % line, plane = r / bpl, x = r % bpl;
            // Padding columns are skipped. The file's planes are red, green, blue, and reversing
            // the plane number puts them into the image as blue, green, red.
            if (x < h.width) dst[y * pitch + x * planes + (planes - 1 - plane)] = uint8_t(b);
        }
    }
    if (palette) {
        const uint8_t* e = p + n - 768;
        for (unsigned i = 0; i < 256; ++i)
            palette[i] = Bgra(e[3 * i], e[3 * i + 1], e[3 * i + 2], 255);
    }
    return true;
}

bool PcxDecode(const uint8_t* p, size_t n, const ImageHeader& h, GrImage** out, ImageRefusal& why) {
    GrImage* img = GrImageAllocate(h.format, h.width, h.height, 1);
    if (!img) return why.Say("no memory for the image");
    if (!PcxDecodeInto(p, n, h, img->data, img->pitch[0], img->palette, why)) {
        GrImageFree(img);
        return false;
    }
    *out = img;
    return true;
}

constexpr uint32_t kDcxMagic = 987654321;
// Also the size of the offset arrays kept on the stack, so DcxPages has to refuse a longer table
// before it writes.
constexpr unsigned kDcxMaxPages = 1024;

// Page offsets, ended by 0 and strictly increasing; returns the page count or 0.
unsigned DcxPages(const uint8_t* p, size_t n, uint32_t* offsets) {
    unsigned count = 0;
    for (size_t pos = 4;; pos += 4) {
        if (n - pos < 4) return 0;
        uint32_t off = Rd32(p + pos);
        if (off == 0) break;
        // Increasing offsets give each page at least one byte, since a page ends where the next
        // begins. The limit is tested before the store, so exactly 1024 pages still fit.
        if (count == kDcxMaxPages || off >= n || (count && off <= offsets[count - 1])) return 0;
        offsets[count++] = off;
    }
    return count;
}

bool DcxCheck(const uint8_t* p, size_t n, ImageHeader& h, ImageRefusal& why) {
    if (n < 12 || Rd32(p) != kDcxMagic) return false;
    uint32_t offsets[kDcxMaxPages];
    unsigned pages = DcxPages(p, n, offsets);
    if (!pages) return why.Say("the page table is damaged");
    unsigned levels = 0;
    for (unsigned i = 0; i < pages; ++i) {
        size_t end = i + 1 < pages ? offsets[i + 1] : n;
        ImageHeader page;
        // Each page gets its own refusal, so that the text returned can name the page and then
        // repeat the cause.
        ImageRefusal pageWhy;
        if (!PcxCheck(p + offsets[i], end - offsets[i], page, pageWhy))
            return why.Say("page %u: %s", i, pageWhy.text[0] ? pageWhy.text : "not a PCX image");
        if (i == 0) {
            // Page 0 sets the format and full size; each later page has to halve it once more.
            // After a 64 x 32 page come 32 x 16 and 16 x 8.
            h = page;
        } else if (page.format != h.format || page.width != GrLevelSide(h.width, i) ||
                   page.height != GrLevelSide(h.height, i)) {
            return why.Say("page %u does not continue the level chain", i);
        }
        ++levels;
        // Pages past the full chain have nowhere to go.
        if (levels == GrFullLevelCount(h.width, h.height)) break;
    }
    h.levels = levels;
    return true;
}

bool DcxDecode(const uint8_t* p, size_t n, const ImageHeader& h, GrImage** out, ImageRefusal& why) {
    uint32_t offsets[kDcxMaxPages];
    unsigned pages = DcxPages(p, n, offsets);
    GrImage* img = GrImageAllocate(h.format, h.width, h.height, h.levels);
    if (!img) return why.Say("no memory for the image");
    for (unsigned l = 0; l < img->levels && l < pages; ++l) {
        size_t end = l + 1 < pages ? offsets[l + 1] : n;
        ImageHeader page;
        // Run again only to fill in the page's own header; DcxCheck has already accepted these
        // pages. PcxDecodeInto needs the size of this level, not that of the whole image.
        PcxCheck(p + offsets[l], end - offsets[l], page, why);
        // All levels share one palette, taken from page 0; the others pass null and their own
        // tables are ignored.
        if (!PcxDecodeInto(p + offsets[l], end - offsets[l], page, GrImageLevel(img, l),
                           img->pitch[l], l == 0 ? img->palette : nullptr, why)) {
            GrImageFree(img);
            return false;
        }
    }
    *out = img;
    return true;
}

// ---- PSD -------------------------------------------------------------------------------

struct PsdLayout {
    // channels is what the file stores, used is how many of them go into the image. Both matter,
    // because the table of row lengths covers the unused ones too.
    unsigned channels, used;
    size_t palette;  // offset of the 768-byte colour table, or 0
    size_t data;     // offset of the compression field
};

// Shared by check and decode: ImageHeader cannot carry the layout, so the decoder parses again to
// get it. Numbers in this format are big-endian.
bool PsdParse(const uint8_t* p, size_t n, ImageHeader& h, PsdLayout& lay, ImageRefusal& why) {
    if (n < 4 || std::memcmp(p, "8BPS", 4)) return false;
    if (n <= 25) return why.Say("the header is truncated");
    if (Be16(p + 4) != 1) return why.Say("version %u is not supported", Be16(p + 4));
    lay.channels = Be16(p + 12);
    uint32_t height = Be32(p + 14), width = Be32(p + 18);
    unsigned depth = Be16(p + 22), mode = Be16(p + 24);
    if (depth != 8) return why.Say("%u bits per channel is not supported", depth);
    if (lay.channels == 0) return why.Say("the image has no channels");
    if (!SideOk(width, height)) return SideRefusal(width, height, why);
    if (mode == 1) {
        h.format = GR_L8, lay.used = 1;
    } else if (mode == 2 && lay.channels == 1) {
        h.format = GR_P8, lay.used = 1;
    } else if (mode == 3 && lay.channels == 3) {
        // Three channels have no alpha. With four or more, the fourth is taken as alpha and the
        // rest are ignored.
        h.format = GR_RGB888, lay.used = 3;
    } else if (mode == 3 && lay.channels >= 4) {
        h.format = GR_ARGB8888, lay.used = 4;
    } else {
        return why.Say("colour mode %u with %u channels is not supported", mode, lay.channels);
    }
    h.width = width;
    h.height = height;
    // Colour mode data, image resources, layer and mask information: length-prefixed.
    uint64_t pos = 26;
    lay.palette = 0;
    for (int section = 0; section < 3; ++section) {
        if (n - pos < 4) return why.Say("the header sections are truncated");
        uint32_t len = Be32(p + pos);
        if (section == 0 && mode == 2) {
            // In indexed mode the first section is the colour table itself. The test at the end of
            // this turn proves that all 768 bytes lie within the file.
            if (len < 768) return why.Say("the colour table is truncated");
            lay.palette = size_t(pos + 4);
        }
        // Added in 64 bits, so a length close to 4 GB cannot wrap round and pass the test that
        // follows.
        pos += 4 + uint64_t(len);
        if (pos > n) return why.Say("the header sections are truncated");
    }
    if (n - pos < 2) return why.Say("image data is truncated");
    lay.data = size_t(pos);
    unsigned compression = Be16(p + pos);
    uint64_t plane = uint64_t(width) * height;
    uint64_t rest = n - pos - 2;
    if (compression == 0) {
        if (plane * lay.used > rest) return why.Say("image data is truncated");
    } else if (compression == 1) {
        // Row byte counts, then PackBits rows of at most 128 bytes per two input bytes.
        uint64_t counts = uint64_t(lay.channels) * height * 2;
        // A repeat packet turns 2 bytes into at most 128, or 64 per byte, and the extra 64 allows
        // for an odd byte. This only turns away impossible sizes before memory is allocated; the
        // decoder still tests each row.
        if (counts > rest || plane * lay.used > (rest - counts) * 64 + 64)
            return why.Say("image data is truncated");
    } else {
        return why.Say("compression %u is not supported", compression);
    }
    return true;
}

bool PsdCheck(const uint8_t* p, size_t n, ImageHeader& h, ImageRefusal& why) {
    PsdLayout lay;
    return PsdParse(p, n, h, lay, why);
}

bool PsdDecode(const uint8_t* p, size_t n, const ImageHeader& hdr, GrImage** out,
               ImageRefusal& why) {
    ImageHeader h;
    PsdLayout lay;
    if (!PsdParse(p, n, h, lay, why)) return false;
    GrImage* img = GrImageAllocate(h.format, h.width, h.height, 1);
    if (!img) return why.Say("no memory for the image");
    unsigned bpp = GrGetFormatInfo(h.format)->bits / 8;
    // PSD planes are red, green, blue, alpha; our bytes are blue, green, red, alpha.
    static const unsigned kByteOf[4] = {2, 1, 0, 3};
    auto put = [&](unsigned c, unsigned y, unsigned x, uint8_t v) {
        // Channel c goes to its byte within the pixel, so the red plane fills byte 2 of each.
        // One-channel formats have a single byte, hence offset 0.
        img->data[size_t(y) * img->pitch[0] + size_t(x) * bpp + (lay.used == 1 ? 0 : kByteOf[c])] =
            v;
    };
    size_t pos = lay.data + 2;
    bool ok = true;
    // Uncompressed planes follow one another without padding, and PsdParse has made sure that all
    // the used ones are there.
    if (Be16(p + lay.data) == 0) {
        for (unsigned c = 0; c < lay.used; ++c)
            for (unsigned y = 0; y < h.height; ++y)
                for (unsigned x = 0; x < h.width; ++x) put(c, y, x, p[pos++]);
    } else {
        size_t counts = pos;
        // Row data starts after the lengths of all stored channels, including those that are not
        // decoded.
        pos += size_t(lay.channels) * h.height * 2;
        for (unsigned c = 0; c < lay.used && ok; ++c) {
            for (unsigned y = 0; y < h.height && ok; ++y) {
                // Lengths are listed channel by channel: with a height of 10, row 2 of channel 1
                // is entry 12, at byte 24 of the table.
                size_t len = Be16(p + counts + 2 * (size_t(c) * h.height + y));
                if (len > n - pos) {
                    ok = false;
                    break;
                }
                size_t q = pos, end = pos + len;
                unsigned x = 0;
                while (q < end && x < h.width) {
                    // A code from 0 to 127 is followed by code + 1 literal bytes. A negative one
                    // repeats the next byte 1 - code times, so -3 gives 4 copies, and -128 does
                    // nothing.
                    int8_t code = int8_t(p[q++]);
                    if (code >= 0) {
                        for (int i = 0; i <= code && q < end; ++i, ++q)
                            if (x < h.width) put(c, y, x++, p[q]);
                    } else if (code != -128) {
                        if (q >= end) break;
                        for (int i = 0; i < 1 - code && x < h.width; ++i) put(c, y, x++, p[q]);
                        ++q;
                    }
                }
                // A row that unpacks to fewer pixels than the width makes the whole image fail;
                // surplus pixels are dropped.
                if (x < h.width) ok = false;
                // The next row starts where the table says, even if this one filled up before its
                // bytes were used.
                pos = end;
            }
        }
    }
    if (!ok) {
        GrImageFree(img);
        return why.Say("image data is truncated");
    }
    if (lay.palette) {
        // The table holds 256 reds, then 256 greens, then 256 blues, so one entry is gathered from
        // three places.
        const uint8_t* e = p + lay.palette;
        for (unsigned i = 0; i < 256; ++i)
            img->palette[i] = Bgra(e[i], e[256 + i], e[512 + i], 255);
    }
    (void)hdr;
    *out = img;
    return true;
}

// ---- TGA -------------------------------------------------------------------------------

struct TgaLayout {
    // dataEnd stops short of the footer and of the areas it points to, so run-length packets are
    // not read out of them.
    size_t mapStart, dataStart, dataEnd;
    unsigned bytes;  // per pixel
    bool rle;
};

// TGA has no signature: a file counts as recognised, and gets reasons, only once its image
// type, pixel size and colour table fields make sense together.
bool TgaParse(const uint8_t* p, size_t n, ImageHeader& h, TgaLayout& lay, ImageRefusal& why) {
    if (n <= 17) return false;
    // Bit 8 of the type only says that the pixels are run-length coded. With it removed, type 10
    // is handled as type 2.
    unsigned idLen = p[0], mapType = p[1], type = p[2] & ~8u;
    unsigned mapFirst = Rd16(p + 3), mapLen = Rd16(p + 5), mapBits = p[7];
    unsigned width = Rd16(p + 12), height = Rd16(p + 14), bits = p[16], desc = p[17];
    lay.rle = (p[2] & 8) != 0;
    if (p[2] & ~15u) return false;
    if (type == 1) {
        // Keeping the last entry at or below index 255 is what lets TgaDecode fill the palette
        // without a test.
        if (bits != 8 || mapLen == 0 || mapFirst + mapLen > 256) return false;
        if (mapBits != 15 && mapBits != 16 && mapBits != 24 && mapBits != 32) return false;
        h.format = GR_P8;
    } else if (type == 2 || type == 3) {
        if (type == 3 && bits != 8) return false;
        switch (bits) {
            case 8:
                // The low four bits of the descriptor give the number of alpha bits. If all 8 bits
                // of a pixel are alpha, it is coverage and not grey.
                h.format = (desc & 15) == 8 ? GR_A8 : GR_L8;
                break;
            case 15:
                h.format = GR_RGB555;
                break;
            case 16:
                h.format = (desc & 15) ? GR_ARGB1555 : GR_RGB555;
                break;
            case 24:
                h.format = GR_RGB888;
                break;
            case 32:
                h.format = GR_ARGB8888;
                break;
            default:
                return false;
        }
    } else {
        return false;
    }
    if (type == 1 && !mapType) return false;
    if (!width || !height) return SideRefusal(width, height, why);
    h.width = width;
    h.height = height;
    lay.bytes = (bits + 7) / 8;
    lay.mapStart = 18 + idLen;
    // A colour table may also come with true-colour pixels. Its size is counted whenever it is
    // present, since the pixels start after it.
    uint64_t mapBytes = mapType ? uint64_t(mapLen) * ((mapBits + 7) / 8) : 0;
    uint64_t dataStart = lay.mapStart + mapBytes;
    uint64_t pixels = uint64_t(width) * height;
    // For run-length data the end is not known yet, so only the start is used as the lower bound
    // for the footer offsets.
    uint64_t imageEnd = dataStart + (lay.rle ? 0 : pixels * lay.bytes);
    uint64_t dataEnd = n;
    static const char kSignature[18] = "TRUEVISION-XFILE.";  // with its terminating zero
    // The footer takes the last 26 bytes: two 4-byte offsets, then the 18-byte signature.
    if (n > 26 && !std::memcmp(p + n - 18, kSignature, 18)) {
        uint32_t ext = Rd32(p + n - 26), dev = Rd32(p + n - 22);
        dataEnd = n - 26;
        for (uint32_t off : {ext, dev}) {
            // An offset of 0 means that the area is absent. A real one has to lie behind the
            // pixels, and the nearest one becomes the end of the image data.
            if (!off) continue;
            if (off < imageEnd || off > n)
                return why.Say("footer offset %u is outside the file", off);
            if (off < dataEnd) dataEnd = off;
        }
    }
    // For run-length data imageEnd equals dataStart, so this also keeps the subtraction below from
    // wrapping.
    if (imageEnd > dataEnd) return why.Say("image data is truncated");
    if (lay.rle) {
        // A packet holds at most 128 pixels in 1 + bytes per pixel.
        if (pixels > (dataEnd - dataStart) / (1 + lay.bytes) * 128 + 128)
            return why.Say("run-length data is truncated");
    }
    lay.dataStart = size_t(dataStart);
    lay.dataEnd = size_t(dataEnd);
    return true;
}

bool TgaCheck(const uint8_t* p, size_t n, ImageHeader& h, ImageRefusal& why) {
    TgaLayout lay;
    return TgaParse(p, n, h, lay, why);
}

bool TgaDecode(const uint8_t* p, size_t n, const ImageHeader&, GrImage** out, ImageRefusal& why) {
    ImageHeader h;
    TgaLayout lay;
    if (!TgaParse(p, n, h, lay, why)) return false;
    GrImage* img = GrImageAllocate(h.format, h.width, h.height, 1);
    if (!img) return why.Say("no memory for the image");
    unsigned desc = p[17];
    if (h.format == GR_P8) {
        unsigned first = Rd16(p + 3), len = Rd16(p + 5), bits = p[7];
        const uint8_t* e = p + lay.mapStart;
        for (unsigned i = 0; i < len; ++i) {
            uint32_t c;
            if (bits <= 16) {
                unsigned v = Rd16(e + 2 * i);
                // The top bit acts as alpha only in 16-bit entries of a file that declares alpha
                // bits; otherwise each colour is opaque.
                unsigned a = (bits == 16 && (desc & 15)) ? ((v & 0x8000) ? 255 : 0) : 255;
                // Widens 5 bits to 8 by repeating the top ones, so 31 becomes 248 | 7 = 255 and 16
                // becomes 132.
                auto w5 = [](unsigned x) { return (x << 3) | (x >> 2); };
                c = Bgra(w5((v >> 10) & 31), w5((v >> 5) & 31), w5(v & 31), a);
            } else if (bits == 24) {
                c = Bgra(e[3 * i + 2], e[3 * i + 1], e[3 * i], 255);
            } else {
                c = Rd32(e + 4 * i);
            }
            // The table may begin above index 0; its entries keep their numbers, and those outside
            // its range are not set here.
            img->palette[first + i] = c;
        }
    }
    unsigned bpp = lay.bytes;
    // Rows run bottom to top unless bit 32 is set, and pixels run left to right unless bit 16 is
    // set.
    bool bottomUp = !(desc & 32), rightToLeft = (desc & 16) != 0;
    size_t total = size_t(h.width) * h.height;
    // Maps the k-th pixel in file order to its place in the image. In a 4 x 2 bottom-up file,
    // pixel 5 is file row 1, column 1, and goes to image row 0. Packets may cross row ends because
    // of this.
    auto dest = [&](size_t k) {
        size_t y = k / h.width, x = k % h.width;
        if (bottomUp) y = h.height - 1 - y;
        if (rightToLeft) x = h.width - 1 - x;
        return img->data + y * img->pitch[0] + x * bpp;
    };
    const uint8_t* s = p + lay.dataStart;
    if (!lay.rle) {
        for (size_t k = 0; k < total; ++k, s += bpp) std::memcpy(dest(k), s, bpp);
    } else {
        size_t pos = lay.dataStart, k = 0;
        while (k < total) {
            if (pos >= lay.dataEnd) {
                GrImageFree(img);
                return why.Say("run-length data is truncated");
            }
            // A head of 0x83 means 4 copies of one pixel that follows, 0x03 means 4 separate
            // pixels. With 3 bytes per pixel these need 3 and 12 bytes.
            unsigned head = p[pos++], count = (head & 127) + 1;
            size_t need = head & 128 ? bpp : size_t(count) * bpp;
            if (lay.dataEnd - pos < need) {
                GrImageFree(img);
                return why.Say("run-length data is truncated");
            }
            // A packet that runs past the last pixel is cut off there.
            for (unsigned i = 0; i < count && k < total; ++i, ++k)
                std::memcpy(dest(k), p + pos + (head & 128 ? 0 : size_t(i) * bpp), bpp);
            pos += need;
        }
    }
    *out = img;
    return true;
}

}  // namespace

const ImageReader kAtexReader = {"ATEX", AtexCheck, AtexDecode};
const ImageReader kDdsReader = {"DDS", DdsCheck, DdsDecode};
const ImageReader kBmpReader = {"BMP", BmpCheck, BmpDecode};
const ImageReader kDcxReader = {"DCX", DcxCheck, DcxDecode};
const ImageReader kPcxReader = {"PCX", PcxCheck, PcxDecode};
const ImageReader kPsdReader = {"PSD", PsdCheck, PsdDecode};
const ImageReader kTgaReader = {"TGA", TgaCheck, TgaDecode};

namespace {

// The one damaged-file message, then what is known: the file, the reader that recognised it
// and why it refused it.
void LogRefusal(size_t size, const char16_t* file, const char* reader, const char* why) {
    // Stays empty when no file name is given, so both messages can print it without a test. They
    // are logged at LOG_ERROR, the level that the command-line tools keep as their reason.
    char where[kLogMessageChars] = "";
    if (file) FormatBuf(where, sizeof where, ": %S", file);
    if (reader)
        LogMessage(LOG_ERROR, "Unknown or damaged image file (%u bytes)%s: %s: %s", unsigned(size),
                   where, reader, why);
    else
        LogMessage(LOG_ERROR, "Unknown or damaged image file (%u bytes)%s", unsigned(size), where);
}

}  // namespace

// With a null image only the header is checked and info describes the file as stored. Otherwise
// the pixels are decoded, info describes the finished image, and the caller has to release it with
// GrImageFree. On failure info stays cleared and no image is handed out.
bool GrImageDecode(const void* data, size_t size, GrImage** image, GrImageInfo* info,
                   const char16_t* file) {
    GrImageInfo dummy;
    if (!info) info = &dummy;
    *info = GrImageInfo{nullptr, GR_FORMAT_NONE, 0, 0, 0, 0, 0};
    if (image) *image = nullptr;
    // Null or empty input fails without a log message.
    if (!data || size == 0) return false;
    const auto* p = static_cast<const uint8_t*>(data);
    static const ImageReader* const kReaders[] = {
        &kAtexReader, &kDdsReader, &kBmpReader, &kDcxReader,  &kPcxReader,
        &kPsdReader,  &kTgaReader, &kPngReader, &kJpegReader, &kHdrReader};
    // The first reader that recognised the file and refused it names the reason; a later
    // reader may still take the file.
    const ImageReader* refuser = nullptr;
    ImageRefusal refusal;
    for (const ImageReader* r : kReaders) {
        // Fresh for each reader, because a check may fill part of the header before it returns
        // false.
        ImageHeader h;
        ImageRefusal why;
        if (!r->check(p, size, h, why)) {
            // Nothing is logged yet: if a later reader takes the file, this reason is dropped.
            if (why.text[0] && !refuser) refuser = r, refusal = why;
            continue;
        }
        if (!image) {
            *info = GrImageInfo{r->name, h.format, h.width, h.height, h.depth, h.levels, h.kind};
            return true;
        }
        GrImage* img = nullptr;
        // Once a check has accepted the file, a failed decode is final and no further reader is
        // tried.
        if (!r->decode(p, size, h, &img, why) || !img) {
            LogRefusal(size, file, r->name, why.text[0] ? why.text : "the image data is damaged");
            return false;
        }
        // Palettized images are converted before they are handed out. Depalettize gets the address
        // of img and may replace it, so info is filled in only afterwards.
        if (img->format == GR_P8 && Depalettize(&img, img->palette) != 0) {
            GrImageFree(img);
            return false;
        }
        *info = GrImageInfo{r->name,    img->format, img->width, img->height,
                            img->depth, img->levels, img->kind};
        *image = img;
        return true;
    }
    LogRefusal(size, file, refuser ? refuser->name : nullptr, refusal.text);
    return false;
}
