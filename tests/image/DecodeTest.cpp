// The readers, on small files built byte by byte from the formats' layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "image/GrImage.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, unsigned v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}
void Set32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

struct Decoded {
    bool ok = false;
    GrImageInfo info{};
    Bytes argb;  // level 0 as ARGB 8888, B G R A bytes
    unsigned levels = 0;
};

Decoded Decode(const Bytes& file) {
    Decoded d;
    GrImage* img = nullptr;
    d.ok = GrImageDecode(file.data(), file.size(), &img, &d.info);
    if (!d.ok) return d;
    d.levels = img->levels;
    GrImage* argb = GrImageConvert(img, GR_ARGB8888);
    EXPECT_NE(argb, nullptr);
    if (argb) {
        size_t n = size_t(argb->width) * argb->height * 4;
        d.argb.assign(argb->data, argb->data + n);
        GrImageFree(argb);
    }
    GrImageFree(img);
    return d;
}

GrImageInfo Header(const Bytes& file, bool* ok) {
    GrImageInfo info;
    *ok = GrImageDecode(file.data(), file.size(), nullptr, &info);
    return info;
}

// ---- TGA ---------------------------------------------------------------------------------

Bytes Tga(unsigned type, unsigned bits, unsigned desc, unsigned w, unsigned h, const Bytes& pixels,
          const Bytes& map = {}, unsigned mapBits = 0, unsigned mapLen = 0) {
    Bytes b = {0, uint8_t(map.empty() ? 0 : 1), uint8_t(type)};
    Put16(b, 0);
    Put16(b, mapLen);
    b.push_back(uint8_t(mapBits));
    Put32(b, 0);
    Put16(b, w);
    Put16(b, h);
    b.push_back(uint8_t(bits));
    b.push_back(uint8_t(desc));
    b.insert(b.end(), map.begin(), map.end());
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

void AddFooter(Bytes& b, uint32_t ext, uint32_t dev) {
    Put32(b, ext);
    Put32(b, dev);
    const char sig[18] = "TRUEVISION-XFILE.";
    b.insert(b.end(), sig, sig + 18);
}

// 2x2, 24 bits; stored pixels A B / C D in file order.
const Bytes kQuad = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};

Bytes Argb(std::initializer_list<uint32_t> px) {
    Bytes b;
    for (uint32_t p : px) Put32(b, p);
    return b;
}

TEST(Tga, RowOrderFollowsDescriptor) {
    struct Row {
        unsigned desc;
        Bytes expect;
    };
    // Stored rows go bottom-up unless bit 5; right-to-left when bit 4.
    const Row rows[] = {
        {0, Argb({0xFF030303, 0xFF040404, 0xFF010101, 0xFF020202})},
        {32, Argb({0xFF010101, 0xFF020202, 0xFF030303, 0xFF040404})},
        {32 | 16, Argb({0xFF020202, 0xFF010101, 0xFF040404, 0xFF030303})},
        {16, Argb({0xFF040404, 0xFF030303, 0xFF020202, 0xFF010101})},
    };
    for (const Row& r : rows) {
        Decoded d = Decode(Tga(2, 24, r.desc, 2, 2, kQuad));
        ASSERT_TRUE(d.ok) << r.desc;
        EXPECT_STREQ(d.info.reader, "TGA");
        EXPECT_EQ(d.info.format, GR_RGB888);
        EXPECT_EQ(d.argb, r.expect) << r.desc;
    }
}

TEST(Tga, FormatsAndRunLength) {
    struct Row {
        unsigned type, bits, desc;
        Bytes pixels;
        unsigned format;
        uint32_t first;  // pixel (0,0) as ARGB
    };
    const Row rows[] = {
        {3, 8, 32, {0x40}, GR_L8, 0xFF404040},
        {3, 8, 32 | 8, {0x40}, GR_A8, 0x40000000},
        {2, 16, 32 | 1, {0x1F, 0x00}, GR_ARGB1555, 0x000000FF},
        {2, 16, 32, {0x1F, 0x00}, GR_RGB555, 0xFF0000FF},
        {2, 15, 32, {0x00, 0x7C}, GR_RGB555, 0xFFFF0000},
        {2, 32, 32 | 8, {1, 2, 3, 0x80}, GR_ARGB8888, 0x80030201},
        // Run-length: one packet repeating 0x40 once for the only pixel.
        {11, 8, 32, {0x80, 0x40}, GR_L8, 0xFF404040},
    };
    for (const Row& r : rows) {
        Decoded d = Decode(Tga(r.type, r.bits, r.desc, 1, 1, r.pixels));
        ASSERT_TRUE(d.ok) << r.type << "/" << r.bits;
        EXPECT_EQ(d.info.format, r.format) << r.type << "/" << r.bits;
        uint32_t got;
        std::memcpy(&got, d.argb.data(), 4);
        EXPECT_EQ(got, r.first) << r.type << "/" << r.bits;
    }
    // Run-length 24 bits, 3x2 top-down: a run of 4, then 2 raw pixels crossing no row.
    Bytes rle = {0x83, 9, 9, 9, 0x01, 1, 2, 3, 4, 5, 6};
    Decoded d = Decode(Tga(10, 24, 32, 3, 2, rle));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.argb,
              Argb({0xFF090909, 0xFF090909, 0xFF090909, 0xFF090909, 0xFF030201, 0xFF060504}));
    // The same stream cut short is refused.
    EXPECT_FALSE(Decode(Tga(10, 24, 32, 3, 2, Bytes(rle.begin(), rle.end() - 2))).ok);
}

TEST(Tga, PalettizedOpacityDecidesFormat) {
    // Two 32-bit entries; indices 0 and 1.
    Bytes opaque = Argb({0xFF102030, 0xFF405060});
    Decoded d = Decode(Tga(1, 8, 32, 2, 1, {1, 0}, opaque, 32, 2));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.info.format, GR_RGB888);
    EXPECT_EQ(d.argb, Argb({0xFF405060, 0xFF102030}));
    Bytes seeThrough = Argb({0xFF102030, 0x7F405060});
    d = Decode(Tga(1, 8, 32, 2, 1, {1, 0}, seeThrough, 32, 2));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.info.format, GR_ARGB8888);
    EXPECT_EQ(d.argb, Argb({0x7F405060, 0xFF102030}));
    // 24-bit entries with a colour map longer than 256 entries is refused.
    bool ok;
    Header(Tga(1, 8, 32, 1, 1, {0}, Bytes(3 * 257, 0), 24, 257), &ok);
    EXPECT_FALSE(ok);
}

TEST(Tga, FooterRules) {
    Bytes base = Tga(2, 24, 32, 2, 2, kQuad);  // image data ends at 18 + 12 = 30
    struct Row {
        uint32_t ext, dev;
        bool accepted;
    };
    const Row rows[] = {
        {0, 0, true},                      // footer alone
        {30, 0, true},                     // extension area right after the pixels
        {29, 0, false},                    // points into the image data
        {0, 20, false}, {0, 1000, false},  // past the end
    };
    for (const Row& r : rows) {
        Bytes b = base;
        if (r.ext == 30) b.insert(b.end(), 4, 0);  // room for an area
        AddFooter(b, r.ext, r.dev);
        bool ok;
        Header(b, &ok);
        EXPECT_EQ(ok, r.accepted) << r.ext << " " << r.dev;
        Decoded d = Decode(b);
        EXPECT_EQ(d.ok, r.accepted);
        if (d.ok) {
            EXPECT_EQ(d.argb.size(), 16u);
        }
    }
    // Pixels that do not fit before the footer are refused.
    Bytes cut = Tga(2, 24, 32, 2, 2, Bytes(kQuad.begin(), kQuad.end() - 3));
    AddFooter(cut, 0, 0);
    EXPECT_FALSE(Decode(cut).ok);
}

// ---- PCX and DCX -------------------------------------------------------------------------

Bytes Pcx(unsigned w, unsigned h, unsigned planes, unsigned palInfo, const Bytes& rle, bool palette,
          uint8_t marker = 12, unsigned bytesPerLine = 0) {
    // Sized once and copied into: gcc 12 at -O3 takes an insert after the 128-byte header
    // for an overflow (-Warray-bounds, a false positive).
    Bytes b(128 + rle.size(), 0);
    b[0] = 10, b[1] = 5, b[2] = 1, b[3] = 8;
    b[8] = uint8_t(w - 1), b[10] = uint8_t(h - 1);
    b[65] = uint8_t(planes);
    b[66] = uint8_t(bytesPerLine ? bytesPerLine : w);
    b[68] = uint8_t(palInfo);
    std::copy(rle.begin(), rle.end(), b.begin() + 128);
    if (palette) {
        b.push_back(marker);
        for (unsigned i = 0; i < 256; ++i) {
            b.push_back(uint8_t(i));
            b.push_back(uint8_t(255 - i));
            b.push_back(7);
        }
    }
    return b;
}

TEST(Pcx, PlanesAndPalette) {
    // 2x1, three planes: red 10 20, green 30 40, blue a run of two 50s.
    Decoded d = Decode(Pcx(2, 1, 3, 1, {10, 20, 30, 40, 0xC2, 50}, false));
    ASSERT_TRUE(d.ok);
    EXPECT_STREQ(d.info.reader, "PCX");
    EXPECT_EQ(d.argb, Argb({0xFF0A1E32, 0xFF142832}));
    // One plane with palette information 1: indices through the 256-colour table.
    // (200 is above 191, so it has to travel as a run of one.)
    d = Decode(Pcx(2, 1, 1, 1, {0xC1, 3, 0xC1, 200}, true));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.info.format, GR_RGB888);
    EXPECT_EQ(d.argb, Argb({0xFF03FC07, 0xFFC83707}));
    // Without the 12 marker 769 bytes before the end it is refused.
    bool ok;
    Header(Pcx(2, 1, 1, 1, {0xC1, 3, 0xC1, 200}, true, 11), &ok);
    EXPECT_FALSE(ok);
    // Palette information 2: grey.
    d = Decode(Pcx(1, 1, 1, 2, {0x80}, false));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.argb, Argb({0xFF808080}));
}

TEST(Pcx, PaddedLinesSkipThePadding) {
    // Odd widths pad each line of each plane to an even count; the pad bytes (0xEE here) are
    // not pixels, and a run may carry on across them into the next plane or line.
    struct Row {
        const char* what;
        unsigned w, h, planes, bytesPerLine;
        Bytes rle;
        bool accepted;
        Bytes expect;
    };
    const Row rows[] = {
        {"grey 3x2, 4 per line", 3, 2, 1, 4, {1, 2, 3, 0xC1, 0xEE, 4, 5, 6, 0xC1, 0xEE}, true,
         Argb({0xFF010101, 0xFF020202, 0xFF030303, 0xFF040404, 0xFF050505, 0xFF060606})},
        // Red 10 20 30; a run of five 0xEE covers the red pad and the green line; blue 70 80 90.
        {"rgb 3x1, 4 per line", 3, 1, 3, 4, {10, 20, 30, 0xC5, 0xEE, 70, 80, 90, 0xC1, 0xEE}, true,
         Argb({0xFF0AEE46, 0xFF14EE50, 0xFF1EEE5A})},
        // Wider padding than one byte is skipped as well.
        {"grey 1x2, 6 per line", 1, 2, 1, 6, {0xC6, 9, 0xC6, 8}, true,
         Argb({0xFF090909, 0xFF080808})},
        // Lines shorter than the width are not PCX.
        {"grey 3x1, 2 per line", 3, 1, 1, 2, {1, 2, 3, 0}, false, {}},
    };
    for (const Row& r : rows) {
        Decoded d = Decode(Pcx(r.w, r.h, r.planes, 2, r.rle, false, 12, r.bytesPerLine));
        ASSERT_EQ(d.ok, r.accepted) << r.what;
        if (!d.ok) continue;
        EXPECT_STREQ(d.info.reader, "PCX") << r.what;
        EXPECT_EQ(d.info.width, r.w) << r.what;
        EXPECT_EQ(d.argb, r.expect) << r.what;
    }
    // Palettized, 3x1 in 4 bytes per line, through the colour table.
    Decoded d = Decode(Pcx(3, 1, 1, 1, {0xC1, 1, 0xC1, 2, 0xC1, 3, 0xC1, 0xEE}, true, 12, 4));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.argb, Argb({0xFF01FE07, 0xFF02FD07, 0xFF03FC07}));
}

Bytes Dcx(const std::vector<Bytes>& pages) {
    Bytes b;
    Put32(b, 987654321);
    size_t off = 4 + 4 * (pages.size() + 1);
    for (const Bytes& p : pages) {
        Put32(b, uint32_t(off));
        off += p.size();
    }
    Put32(b, 0);
    for (const Bytes& p : pages) b.insert(b.end(), p.begin(), p.end());
    return b;
}

TEST(Dcx, PagesAreHalvingLevels) {
    Bytes big = Pcx(4, 2, 1, 2, {0xC8, 0x11}, false);
    Bytes half = Pcx(2, 1, 1, 2, {0xC2, 0x22}, false);
    GrImage* img = nullptr;
    GrImageInfo info;
    Bytes file = Dcx({big, half});
    ASSERT_TRUE(GrImageDecode(file.data(), file.size(), &img, &info));
    EXPECT_STREQ(info.reader, "DCX");
    EXPECT_EQ(img->levels, 2u);
    EXPECT_EQ(img->format, GR_L8);
    EXPECT_EQ(GrImageLevel(img, 0)[7], 0x11);
    EXPECT_EQ(GrImageLevel(img, 1)[1], 0x22);
    GrImageFree(img);
    bool ok;
    // Second page the same size as the first: not a mip chain.
    Header(Dcx({big, big}), &ok);
    EXPECT_FALSE(ok);
    // Offsets must increase.
    Bytes swapped = Dcx({big, half});
    uint32_t a = swapped[4] | swapped[5] << 8, c = swapped[8] | swapped[9] << 8;
    Set32(swapped, 4, c);
    Set32(swapped, 8, a);
    Header(swapped, &ok);
    EXPECT_FALSE(ok);
}

// ---- DDS ---------------------------------------------------------------------------------

Bytes Dds(unsigned w, unsigned h, uint32_t flags, uint32_t mips, uint32_t pfFlags,
          const char* fourcc, unsigned bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a,
          uint32_t caps2, size_t dataBytes, unsigned depth = 0) {
    Bytes o = {'D', 'D', 'S', ' '};
    Put32(o, 124);
    Put32(o, flags);
    Put32(o, h);
    Put32(o, w);
    Put32(o, 0);
    Put32(o, depth);
    Put32(o, mips);
    o.resize(76, 0);
    Put32(o, 32);
    Put32(o, pfFlags);
    uint32_t code = 0;
    if (fourcc) std::memcpy(&code, fourcc, 4);
    Put32(o, code);
    Put32(o, bits);
    Put32(o, r);
    Put32(o, g);
    Put32(o, b);
    Put32(o, a);
    Put32(o, 0x1000);
    Put32(o, caps2);
    o.resize(128, 0);
    for (size_t i = 0; i < dataBytes; ++i) o.push_back(uint8_t(i * 7));
    return o;
}

constexpr uint32_t kBase = 0x1007, kMips = 0x20000;

TEST(Dds, FormatsKindsAndLevels) {
    struct Row {
        const char* what;
        Bytes file;
        bool ok;
        unsigned format, levels, kind;
    };
    const Row rows[] = {
        // A 3x3 DXT1 image takes one 8-byte block per level: 2 levels in 16 bytes.
        {"dxt1 3x3", Dds(3, 3, kBase | kMips, 5, 4, "DXT1", 0, 0, 0, 0, 0, 0, 16), true, GR_DXT1, 2,
         0},
        // Only one level's worth of data: the count drops to what fits.
        {"dxt5 short", Dds(8, 8, kBase | kMips, 4, 4, "DXT5", 0, 0, 0, 0, 0, 0, 4 * 16 + 15), true,
         GR_DXT5, 1, 0},
        {"no data", Dds(4, 4, kBase, 0, 4, "DXT1", 0, 0, 0, 0, 0, 0, 7), false, 0, 0, 0},
        {"mip flag, count 0", Dds(4, 4, kBase | kMips, 0, 4, "DXT1", 0, 0, 0, 0, 0, 0, 8), false, 0,
         0, 0},
        {"code without flag", Dds(4, 4, kBase, 0, 0, "DXT1", 0, 0, 0, 0, 0, 0, 8), false, 0, 0, 0},
        {"flag without code", Dds(4, 4, kBase, 0, 4, nullptr, 0, 0, 0, 0, 0, 0, 8), false, 0, 0, 0},
        {"unknown code", Dds(4, 4, kBase, 0, 4, "DXT2", 0, 0, 0, 0, 0, 0, 16), false, 0, 0, 0},
        {"565", Dds(2, 2, kBase, 0, 0x40, nullptr, 16, 0xF800, 0x7E0, 0x1F, 0, 0, 8), true,
         GR_RGB565, 1, 0},
        // The alpha mask counts only with an alpha flag.
        {"argb", Dds(1, 1, kBase, 0, 0x41, nullptr, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0, 4),
         true, GR_ARGB8888, 1, 0},
        {"xrgb", Dds(1, 1, kBase, 0, 0x40, nullptr, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0, 4),
         true, GR_XRGB8888, 1, 0},
        {"luminance", Dds(1, 1, kBase, 0, 0x20001, nullptr, 16, 0xFF, 0, 0, 0xFF00, 0, 2), true,
         GR_AL88, 1, 0},
        {"bump", Dds(1, 1, kBase, 0, 0x80000, nullptr, 16, 255, 65280, 0, 0, 0, 2), true, GR_VU88,
         1, 0},
        {"odd masks", Dds(1, 1, kBase, 0, 0x40, nullptr, 32, 0xFF, 0xFF00, 0xFF0000, 0, 0, 4),
         false, 0, 0, 0},
        {"cube", Dds(4, 4, kBase, 0, 4, "DXT1", 0, 0, 0, 0, 0, 0xFE00, 6 * 8), true, GR_DXT1, 1, 2},
        {"cube, five faces", Dds(4, 4, kBase, 0, 4, "DXT1", 0, 0, 0, 0, 0, 0xBE00, 6 * 8), false, 0,
         0, 0},
        {"volume",
         Dds(2, 2, kBase | 0x800000, 0, 0x40, nullptr, 16, 0xF800, 0x7E0, 0x1F, 0, 0x200000, 2 * 8,
             2),
         true, GR_RGB565, 1, 1},
    };
    for (const Row& r : rows) {
        bool ok;
        GrImageInfo info = Header(r.file, &ok);
        EXPECT_EQ(ok, r.ok) << r.what;
        Decoded d = Decode(r.file);
        EXPECT_EQ(d.ok, r.ok) << r.what;
        if (!r.ok || !d.ok) {
            EXPECT_EQ(d.info.format, GR_FORMAT_NONE) << r.what;
            continue;
        }
        EXPECT_STREQ(info.reader, "DDS");
        EXPECT_EQ(d.info.format, r.format) << r.what;
        EXPECT_EQ(d.levels, r.levels) << r.what;
        EXPECT_EQ(d.info.kind, r.kind) << r.what;
    }
}

TEST(Dds, PixelsAreTheFileBytes) {
    // 2x1 RGB 565: red then white, each face of a two-face... one plain level.
    Bytes f = Dds(2, 1, kBase, 0, 0x40, nullptr, 16, 0xF800, 0x7E0, 0x1F, 0, 0, 0);
    for (uint8_t v : {0x00, 0xF8, 0xFF, 0xFF}) f.push_back(v);
    Decoded d = Decode(f);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.argb, Argb({0xFFFF0000, 0xFFFFFFFF}));
}

// ---- BMP ---------------------------------------------------------------------------------

Bytes Bmp(int w, int h, unsigned bpp, unsigned compression, const Bytes& extra, const Bytes& data,
          unsigned infoSize = 40) {
    Bytes b = {'B', 'M'};
    Put32(b, 0);
    Put32(b, 0);
    Put32(b, uint32_t(14 + infoSize + extra.size()));
    Put32(b, infoSize);
    Put32(b, uint32_t(w));
    Put32(b, uint32_t(h));
    Put16(b, 1);
    Put16(b, bpp);
    Put32(b, compression);
    b.resize(14 + infoSize, 0);
    b.insert(b.end(), extra.begin(), extra.end());
    b.insert(b.end(), data.begin(), data.end());
    Set32(b, 2, uint32_t(b.size()));
    return b;
}

TEST(Bmp, Variants) {
    // 24 bits, 1x2 bottom-up rows padded to 4 bytes.
    Decoded d = Decode(Bmp(1, 2, 24, 0, {}, {1, 2, 3, 0, 4, 5, 6, 0}));
    ASSERT_TRUE(d.ok);
    EXPECT_STREQ(d.info.reader, "BMP");
    EXPECT_EQ(d.argb, Argb({0xFF060504, 0xFF030201}));
    // Negative height: top-down.
    d = Decode(Bmp(1, -2, 24, 0, {}, {1, 2, 3, 0, 4, 5, 6, 0}));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.argb, Argb({0xFF030201, 0xFF060504}));
    // Bit fields 565 (masks follow the 40-byte header).
    Bytes masks;
    Put32(masks, 0xF800);
    Put32(masks, 0x7E0);
    Put32(masks, 0x1F);
    d = Decode(Bmp(2, 1, 16, 3, masks, {0x00, 0xF8, 0x1F, 0x00}));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.info.format, GR_RGB565);
    EXPECT_EQ(d.argb, Argb({0xFFFF0000, 0xFF0000FF}));
    // 8 bits run-length: 3 x index 1, end of line, 1 absolute pair... 3x2 image.
    Bytes pal;
    Put32(pal, 0x00000000);
    Put32(pal, 0x00112233);
    Put32(pal, 0x00445566);
    Bytes rle = {3, 1, 0, 0, 0, 3, 2, 1, 2, 0, 0, 0, 1};
    d = Decode(Bmp(3, 2, 8, 1, pal, rle));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.info.format, GR_RGB888);
    EXPECT_EQ(d.argb,
              Argb({0xFF445566, 0xFF112233, 0xFF445566, 0xFF112233, 0xFF112233, 0xFF112233}));
    // Stored file size differing from the buffer: refused.
    Bytes bad = Bmp(1, 1, 24, 0, {}, {1, 2, 3, 0});
    bad.push_back(0);
    EXPECT_FALSE(Decode(bad).ok);
    // Pixel rows past the end: refused.
    EXPECT_FALSE(Decode(Bmp(4, 4, 24, 0, {}, {1, 2, 3, 0})).ok);
}

// A 16-entry colour table: index i is red 16 i, green 255 - i, blue i.
Bytes Palette16() {
    Bytes pal;
    for (uint32_t i = 0; i < 16; ++i) Put32(pal, (16 * i) << 16 | (255 - i) << 8 | i);
    return pal;
}

// Index grids, top row first, as they decode through Palette16.
Bytes Indexed(std::initializer_list<unsigned> indices) {
    Bytes b;
    for (unsigned i : indices) Put32(b, 0xFF000000u | (16 * i) << 16 | (255 - i) << 8 | i);
    return b;
}

TEST(Bmp, FourBitPlainAndRunLength) {
    // RLE4 5x3, bottom line first: an absolute run of five indices (three bytes, padded to
    // four), end of line; a run of 3 alternating A and B, then a move of one right and one
    // up; one 7; end of image. What the stream never reaches stays index 0.
    const Bytes rle4 = {0, 5, 0x12, 0x34, 0x50, 0, 0, 0, 3, 0xAB, 0, 2, 1, 1, 1, 0x70, 0, 1};
    struct Row {
        const char* what;
        Bytes file;
        Bytes expect;
    };
    const Row rows[] = {
        // 3x2 bottom-up: each row is two bytes of indices padded to four.
        {"plain, bottom-up", Bmp(3, 2, 4, 0, Palette16(), {0x45, 0x60, 0, 0, 0x12, 0x30, 0, 0}),
         Indexed({1, 2, 3, 4, 5, 6})},
        {"plain, top-down", Bmp(3, -2, 4, 0, Palette16(), {0x45, 0x60, 0, 0, 0x12, 0x30, 0, 0}),
         Indexed({4, 5, 6, 1, 2, 3})},
        {"plain, 9 wide", Bmp(9, 1, 4, 0, Palette16(), {0xFE, 0xDC, 0xBA, 0x98, 0x70, 0, 0, 0}),
         Indexed({15, 14, 13, 12, 11, 10, 9, 8, 7})},
        {"run-length", Bmp(5, 3, 4, 2, Palette16(), rle4),
         Indexed({0, 0, 0, 0, 7, 10, 11, 10, 0, 0, 1, 2, 3, 4, 5})},
    };
    for (const Row& r : rows) {
        Decoded d = Decode(r.file);
        ASSERT_TRUE(d.ok) << r.what;
        EXPECT_STREQ(d.info.reader, "BMP") << r.what;
        EXPECT_EQ(d.info.format, GR_RGB888) << r.what;
        EXPECT_EQ(d.argb, r.expect) << r.what;
    }
    bool ok;
    GrImageInfo info = Header(Bmp(5, 3, 4, 2, Palette16(), rle4), &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(info.format, GR_P8);
    // No colour table at all: every index is black.
    Decoded d = Decode(Bmp(2, 1, 4, 0, {}, {0x12, 0, 0, 0}));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.argb, Argb({0xFF000000, 0xFF000000}));

    // The stream cut anywhere before its end is refused with the reason, however it stops:
    // inside a pair, inside an absolute run or its padding, inside a move, or before the
    // end-of-image mark.
    for (size_t keep : {1, 3, 4, 5, 6, 9, 11, 12, 14, 16, 17}) {
        SCOPED_TRACE(keep);
        Bytes cut = Bmp(5, 3, 4, 2, Palette16(), Bytes(rle4.begin(), rle4.begin() + keep));
        LogCapture log;
        EXPECT_FALSE(Decode(cut).ok);
        std::string want = "Unknown or damaged image file (" + std::to_string(cut.size()) +
                           " bytes): BMP: run-length data is truncated";
        EXPECT_EQ(log.Last(), std::u16string(want.begin(), want.end()));
    }
}

// A header of infoSize bytes whose bit-field masks are red, green, blue, alpha.
Bytes BmpMasked(int w, int h, unsigned bpp, unsigned infoSize, std::initializer_list<uint32_t> rgba,
                const Bytes& data) {
    Bytes masks;
    for (uint32_t m : rgba) Put32(masks, m);
    if (infoSize > 40) {
        Bytes b = Bmp(w, h, bpp, 3, {}, data, infoSize);
        for (size_t i = 0; i < masks.size(); ++i) b[54 + i] = masks[i];
        return b;
    }
    return Bmp(w, h, bpp, 3, masks, data, infoSize);
}

TEST(Bmp, MasksOfNoFormatDecodeByTheMasks) {
    struct Row {
        const char* what;
        Bytes file;
        unsigned format;
        Bytes expect;
    };
    const Row rows[] = {
        // SDL's order, red in the top byte: 0x11223344 is red 11, green 22, blue 33, alpha 44.
        {"rgba 32, 108-byte header",
         BmpMasked(2, 1, 32, 108, {0xFF000000, 0xFF0000, 0xFF00, 0xFF},
                   {0x44, 0x33, 0x22, 0x11, 0xFF, 0, 0, 0x80}),
         GR_ARGB8888, Argb({0x44112233, 0xFF800000})},
        // The alpha mask counts only in a header that holds it: here alpha is 255.
        {"rgb 32 in the low bytes, 40-byte header",
         BmpMasked(1, 1, 32, 40, {0xFF000000, 0xFF0000, 0xFF00}, {0x44, 0x33, 0x22, 0x11}),
         GR_ARGB8888, Argb({0xFF112233})},
        // 4 bits a channel widen by repeating (0xF becomes 0xFF, 0x8 0x88); 3x2 bottom-up,
        // rows of six bytes padded to eight.
        {"rgb 444, odd width, bottom-up",
         BmpMasked(3, 2, 16, 40, {0xF00, 0xF0, 0xF},
                   {0x00, 0x0F, 0xF0, 0x00, 0x0F, 0x00, 0, 0, 0x84, 0x0F, 0x21, 0x03, 0, 0, 0, 0}),
         GR_ARGB8888, Argb({0xFFFF8844, 0xFF332211, 0xFF000000, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF})},
        // Masks of odd widths and places: red 3 bits at the top (5 is 0xB6), green 2 below it
        // (1 is 0x55), blue 1 at bit 0, alpha 10 bits from bit 8 (0x2FF narrows to 0xBF).
        {"uneven widths, top-down",
         BmpMasked(1, -1, 32, 56, {0xE0000000, 0x18000000, 0x1, 0x3FF00},
                   {0x01, 0xFF, 0x02, 0xA8}),
         GR_ARGB8888, Argb({0xBFB655FF})},
        // Masks that match a format keep it.
        {"bgra 32 matches ARGB 8888", BmpMasked(1, 1, 32, 56, {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
                                                {1, 2, 3, 4}),
         GR_ARGB8888, Argb({0x04030201})},
        {"555 matches RGB 555", BmpMasked(1, 1, 16, 40, {0x7C00, 0x3E0, 0x1F}, {0x1F, 0, 0, 0}),
         GR_RGB555, Argb({0xFF0000FF})},
    };
    for (const Row& r : rows) {
        Decoded d = Decode(r.file);
        ASSERT_TRUE(d.ok) << r.what;
        EXPECT_EQ(d.info.format, r.format) << r.what;
        EXPECT_EQ(d.argb, r.expect) << r.what;
    }
}

// ---- PSD ---------------------------------------------------------------------------------

Bytes Psd(unsigned channels, unsigned mode, unsigned w, unsigned h, unsigned compression,
          const Bytes& data, const Bytes& colourData = {}) {
    Bytes b = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, uint8_t(channels)};
    for (uint32_t v : {h, w}) {
        b.push_back(uint8_t(v >> 24)), b.push_back(uint8_t(v >> 16));
        b.push_back(uint8_t(v >> 8)), b.push_back(uint8_t(v));
    }
    b.insert(b.end(), {0, 8, 0, uint8_t(mode)});
    uint32_t n = uint32_t(colourData.size());
    b.insert(b.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    b.insert(b.end(), colourData.begin(), colourData.end());
    b.insert(b.end(), 8, 0);  // no resources, no layers
    b.insert(b.end(), {0, uint8_t(compression)});
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

TEST(Psd, ChannelsAndCompression) {
    // RGB raw 2x1: planes R, G, B.
    Decoded d = Decode(Psd(3, 3, 2, 1, 0, {10, 20, 30, 40, 50, 60}));
    ASSERT_TRUE(d.ok);
    EXPECT_STREQ(d.info.reader, "PSD");
    EXPECT_EQ(d.argb, Argb({0xFF0A1E32, 0xFF14283C}));
    // RGBA with PackBits: row counts (4 channels x 1 row), then each row a repeat of 2.
    Bytes rle = {0, 2, 0, 2, 0, 2, 0, 2, 0xFF, 1, 0xFF, 2, 0xFF, 3, 0xFF, 0x80};
    d = Decode(Psd(4, 3, 2, 1, 1, rle));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.info.format, GR_ARGB8888);
    EXPECT_EQ(d.argb, Argb({0x80010203, 0x80010203}));
    // Indexed, 768 bytes of colour data (all reds, then greens, then blues).
    Bytes colours(768, 0);
    colours[5] = 0xAA, colours[256 + 5] = 0xBB, colours[512 + 5] = 0xCC;
    d = Decode(Psd(1, 2, 1, 1, 0, {5}, colours));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.argb, Argb({0xFFAABBCC}));
    // CMYK and 2-channel RGB are refused; so is data shorter than the planes.
    bool ok;
    Header(Psd(4, 4, 1, 1, 0, {1, 2, 3, 4}), &ok);
    EXPECT_FALSE(ok);
    Header(Psd(2, 3, 1, 1, 0, {1, 2}), &ok);
    EXPECT_FALSE(ok);
    Header(Psd(3, 3, 2, 1, 0, {1, 2, 3}), &ok);
    EXPECT_FALSE(ok);
}

// ---- container, detection ------------------------------------------------------------------

TEST(Detection, EmptyUnknownAndContainer) {
    GrImageInfo info;
    GrImage* img = reinterpret_cast<GrImage*>(1);
    EXPECT_FALSE(GrImageDecode(nullptr, 10, &img, &info));
    EXPECT_EQ(img, nullptr);
    EXPECT_EQ(info.format, GR_FORMAT_NONE);
    EXPECT_EQ(info.width, 0u);
    uint8_t one = 0;
    EXPECT_FALSE(GrImageDecode(&one, 0, &img, &info));
    Bytes junk(64, 0x5A);
    EXPECT_FALSE(GrImageDecode(junk.data(), junk.size(), &img, &info));
    EXPECT_EQ(info.format, GR_FORMAT_NONE);

    // 2x1 "ATTX" DXT5: levels 2x1 and 1x1, each a chunk of 9 bytes.
    Bytes atex = {'A', 'T', 'T', 'X', 'D', 'X', 'T', '5', 2, 0, 1, 0};
    for (int l = 0; l < 2; ++l) {
        Put32(atex, 9);
        Put32(atex, 3);
        atex.push_back(0);
    }
    bool ok;
    info = Header(atex, &ok);
    ASSERT_TRUE(ok);
    EXPECT_STREQ(info.reader, "ATEX");
    EXPECT_EQ(info.format, GR_DXT5);
    EXPECT_EQ(info.levels, 2u);
    EXPECT_FALSE(Decode(atex).ok);  // the block stream itself is refused
    atex.resize(atex.size() - 1);   // the last chunk runs past the end
    Header(atex, &ok);
    EXPECT_FALSE(ok);
}

// A refusal keeps the one message and adds which reader recognised the file and why it
// refused; a file no reader recognises keeps the plain message.
TEST(Detection, RefusalsNameReaderAndReason) {
    Bytes psd16 = Psd(3, 3, 1, 1, 0, {1, 2, 3});
    psd16[23] = 16;
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (uint32_t side : {25200u, 33300u})
        for (int shift = 24; shift >= 0; shift -= 8) png.push_back(uint8_t(side >> shift));
    png.insert(png.end(), {8, 2, 0, 0, 0, 0, 0, 0, 0});
    Bytes cutTga = Tga(2, 24, 0, 2, 2, kQuad);
    cutTga.pop_back();
    const Bytes runTga = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 24, 32, 0x01, 1, 2, 3};
    const char hdr[] = "#?RADIANCE\n";
    struct Row {
        const char* what;
        Bytes file;
        const char* reason;  // after the size; null for the plain message
    };
    const Row rows[] = {
        {"bmp 1 bit", Bmp(8, 1, 1, 0, {}, {0x12, 0, 0, 0}),
         "BMP: 1 bits per pixel is not supported"},
        {"bmp rle4 at 8 bits", Bmp(2, 1, 8, 2, {}, {0, 1}),
         "BMP: compression 2 at 8 bits per pixel is not supported"},
        {"bmp overlapping masks", BmpMasked(1, 1, 16, 40, {0xFF00, 0xFF0, 0xF}, {0, 0, 0, 0}),
         "BMP: the 16-bit colour masks are not supported"},
        {"bmp masks with a gap", BmpMasked(1, 1, 32, 40, {0xF0F00000, 0xFF00, 0xFF}, {0, 0, 0, 0}),
         "BMP: the 32-bit colour masks are not supported"},
        {"psd 16 bits", psd16, "PSD: 16 bits per channel is not supported"},
        {"dds bc4", Dds(4, 4, kBase, 0, 4, "ATI1", 0, 0, 0, 0, 0, 0, 8),
         "DDS: FourCC ATI1 is not supported"},
        {"png huge", png, "PNG: 25200 x 33300 is larger than 32768 per side"},
        {"tga cut", cutTga, "TGA: image data is truncated"},
        {"tga runs cut", runTga, "TGA: run-length data is truncated"},
        {"hdr", Bytes(hdr, hdr + sizeof hdr - 1),
         "HDR: Radiance images are not supported (no floating-point colour format)"},
        {"junk", Bytes(64, 0x5A), nullptr},
    };
    for (const Row& r : rows) {
        LogCapture log;
        EXPECT_FALSE(Decode(r.file).ok) << r.what;
        std::string want =
            "Unknown or damaged image file (" + std::to_string(r.file.size()) + " bytes)";
        if (r.reason) want += std::string(": ") + r.reason;
        EXPECT_EQ(log.Count(), 1u) << r.what;
        EXPECT_EQ(log.Last(), std::u16string(want.begin(), want.end())) << r.what;
    }
}

}  // namespace
