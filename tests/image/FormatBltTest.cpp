// Pixel formats, the image block and pixel conversion. Expected values are worked out by
// hand from the formats' bit layouts.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "TestUtil.h"
#include "image/GrImage.h"
#include "image/ImageBlt.h"
#include "runtime/Time.h"

namespace {

// Wraps the raw pointer so an image is released when the test's variable goes out of scope. A
// refused allocation gives an empty pointer, which the refusal tests check for. Passing 0 for
// levels asks for the full chain down to 1x1.
GrImagePtr Make(unsigned format, unsigned w, unsigned h, unsigned levels = 1) {
    return GrImagePtr(GrImageAllocate(format, w, h, levels));
}

// Reads one pixel of a four-byte format. The row offset comes from that level's own pitch, and
// memcpy avoids an unaligned or type-punned read. Coordinates are not checked, so callers must
// stay inside the level.
uint32_t Px32(const GrImage* img, unsigned x, unsigned y, unsigned level = 0) {
    uint32_t v;
    std::memcpy(&v, GrImageLevel(img, level) + y * img->pitch[level] + 4 * x, 4);
    return v;
}

TEST(PixelFormat, TableEntries) {
    struct Row {
        unsigned id;
        const char* name;
        unsigned bits, alpha, lum;
    };
    // The ids are written as plain numbers, so renumbering the formats makes these rows fail even
    // if the names and bit counts still agree with each other.
    const Row rows[] = {
        {0, "ARGB 8888", 32, 8, 0}, {4, "ARGB 1010102", 32, 2, 0}, {5, "RGB 888", 24, 0, 0},
        {8, "R 32F", 32, 0, 0},     {10, "AL 44", 8, 4, 4},        {11, "AL 8", 8, 8, 8},
        {14, "P 8", 8, 1, 0},       {15, "VU 88", 16, 0, 0},       {16, "DXT1", 4, 1, 0},
        {19, "DXTA", 4, 4, 0},      {21, "DXTN", 8, 0, 0}};
    for (const Row& r : rows) {
        const GrFormatInfo* fi = GrGetFormatInfo(r.id);
        // Has to be an ASSERT, because the checks below dereference fi.
        ASSERT_NE(fi, nullptr) << r.id;
        EXPECT_STREQ(fi->name, r.name);
        EXPECT_EQ(fi->bits, r.bits) << r.name;
        EXPECT_EQ(fi->alphaBits, r.alpha) << r.name;
        EXPECT_EQ(fi->lumBits, r.lum) << r.name;
    }
    // An id without a table entry gives null here, while GrFormatName still returns a printable
    // string and so can be used in messages for bad ids.
    EXPECT_EQ(GrGetFormatInfo(22), nullptr);
    EXPECT_STREQ(GrFormatName(22), "none");
    // A block covers 4x4 pixels, so its size is bits per pixel * 16 / 8: 4 bits gives 8 bytes, 8
    // bits gives 16.
    EXPECT_EQ(GrBlockBytes(GR_DXT1), 8u);
    EXPECT_EQ(GrBlockBytes(GR_DXT5), 16u);
    EXPECT_EQ(GrBlockBytes(GR_DXTA), 8u);
}

TEST(PixelFormat, MatchesFromMasks) {
    struct Row {
        // Masks are held in the order blue, green, red, alpha, matching the argument order of
        // GrFormatFromMasks.
        uint32_t b, g, r, a;
        bool lum;
        unsigned bits, expect;
    };
    // Masks alone don't identify a format. XRGB 8888 and RGB 888 share theirs and differ in the
    // bit count, and L 8 needs the luminance flag. AL 8 is recognised by red and alpha masks
    // covering the same eight bits.
    const Row rows[] = {
        {0xFF, 0xFF00, 0xFF0000, 0xFF000000, false, 32, GR_ARGB8888},
        {0xFF, 0xFF00, 0xFF0000, 0, false, 32, GR_XRGB8888},
        {0xFF, 0xFF00, 0xFF0000, 0, false, 24, GR_RGB888},
        {0x1F, 0x7E0, 0xF800, 0, false, 16, GR_RGB565},
        {0x1F, 0x3E0, 0x7C00, 0, false, 16, GR_RGB555},
        {0x1F, 0x3E0, 0x7C00, 0x8000, false, 16, GR_ARGB1555},
        {0xF, 0xF0, 0xF00, 0xF000, false, 16, GR_ARGB4444},
        {0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000, false, 32, GR_ARGB2101010},
        {0, 0, 0, 0xFF, false, 8, GR_A8},
        {0, 0, 0xFF, 0, true, 8, GR_L8},
        {0, 0, 0xFF, 0xFF00, true, 16, GR_AL88},
        {0, 0, 0x0F, 0xF0, true, 8, GR_AL44},
        {0, 0, 255, 255, false, 8, GR_AL8},
        {0, 65280, 255, 0, false, 16, GR_VU88},
        // L 8 masks without the luminance flag, and a red/blue swap, match nothing.
        {0, 0, 0xFF, 0, false, 8, GR_FORMAT_NONE},
        {0xFF0000, 0xFF00, 0xFF, 0, false, 32, GR_FORMAT_NONE},
    };
    for (const Row& r : rows)
        EXPECT_EQ(GrFormatFromMasks(r.b, r.g, r.r, r.a, r.lum, r.bits), r.expect)
            << std::hex << r.b << " " << r.g << " " << r.r << " " << r.a;
}

TEST(ImageBlock, LevelCountsAndPitches) {
    // Asking for more levels than the size allows is not an error; the count is cut to the length
    // of the chain, which is one for a 1x1 image.
    auto one = Make(GR_ARGB8888, 1, 1, 9);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->levels, 1u);
    // The longer side sets the chain length: 256 halves eight times to reach 1, giving 9 levels.
    // The shorter side gets to 1 at level 6 and stays there.
    auto full = Make(GR_ARGB8888, 256, 64, 0);
    EXPECT_EQ(full->levels, 9u);
    EXPECT_EQ(full->pitch[8], 4u);  // 1x1 at the end of the chain
    // Rows are packed without padding: 5 pixels * 3 bytes is 15. Level 1 is 5/2 by 3/2 rounded
    // down, so 2x1 with a pitch of 6, and the total is 45 + 6 = 51 bytes.
    auto rgb = Make(GR_RGB888, 5, 3, 2);
    EXPECT_EQ(rgb->pitch[0], 15u);
    EXPECT_EQ(rgb->pitch[1], 6u);
    EXPECT_EQ(rgb->dataSize, 15u * 3 + 6u * 1);
    // A 3x3 block image is one block per level: 8 bytes for DXT1, 16 for DXT5.
    auto d1 = Make(GR_DXT1, 3, 3, 0);
    // The sides go 3, then 1, which makes two levels. Each still takes a whole 8-byte block, hence
    // 16 bytes in all.
    EXPECT_EQ(d1->levels, 2u);
    EXPECT_EQ(d1->pitch[0], 8u);
    EXPECT_EQ(d1->dataSize, 16u);
    auto d5 = Make(GR_DXT5, 3, 3, 1);
    EXPECT_EQ(d5->dataSize, 16u);
    auto p8 = Make(GR_P8, 4, 4);
    EXPECT_NE(p8->palette, nullptr);
    EXPECT_EQ(Make(GR_ARGB8888, 4, 4)->palette, nullptr);
}

TEST(ImageBlock, RefusesEmptyAndOversizedImages) {
    EXPECT_FALSE(Make(GR_ARGB8888, 0, 4));
    EXPECT_FALSE(Make(22, 4, 4));
    EXPECT_FALSE(Make(GR_ARGB8888, kGrMaxSide + 1, 1));
    // The byte limit is shared by the whole process, so it is saved here and put back at the end;
    // otherwise later tests would have their images refused. The checks in between are EXPECTs,
    // which let the test run on to the restore after a failure.
    size_t old = GrImageGetMaxBytes();
    GrImageSetMaxBytes(1000);
    EXPECT_FALSE(Make(GR_ARGB8888, 16, 16));  // 1024 bytes
    // 15 * 16 * 4 is 960 bytes, just under the limit of 1000.
    EXPECT_TRUE(Make(GR_ARGB8888, 15, 16));
    GrImageSetMaxBytes(old);
}

TEST(Channels, WidenAndNarrow) {
    EXPECT_EQ(GrWidenChannel(31, 5), 255u);
    EXPECT_EQ(GrWidenChannel(63, 6), 255u);
    EXPECT_EQ(GrWidenChannel(0, 5), 0u);
    // Widening repeats the top bits in the vacated low bits, so zero stays 0 and full scale
    // reaches 255. Here 0x11 gives 136 | 4 = 140, which narrows back to 17 further down.
    EXPECT_EQ(GrWidenChannel(0x11, 5), (0x11u << 3) | (0x11u >> 2));
    EXPECT_EQ(GrWidenChannel(0x21, 6), (0x21u << 2) | (0x21u >> 4));
    EXPECT_EQ(GrWidenChannel(1, 1), 255u);
    // Very short channels repeat the pattern until eight bits are filled: binary 10 becomes
    // 10101010, which is 170.
    EXPECT_EQ(GrWidenChannel(2, 2), 170u);
    EXPECT_EQ(GrNarrowChannel(255, 5), 31u);
    EXPECT_EQ(GrNarrowChannel(255, 6), 63u);
    EXPECT_EQ(GrNarrowChannel(0, 5), 0u);
    EXPECT_EQ(GrNarrowChannel(132, 5), 16u);  // 132 * 31 / 255 = 16.05
    EXPECT_EQ(GrNarrowChannel(140, 5), 17u);  // 17.02
    // Narrowing rounds to nearest. For one bit the switch lies between 127 (0.498) and 128
    // (0.502); truncating would turn 128 into 0.
    EXPECT_EQ(GrNarrowChannel(127, 1), 0u);
    EXPECT_EQ(GrNarrowChannel(128, 1), 1u);
}

// One pixel of src converted to ARGB 8888 (and back where the format can hold the value).
TEST(Conversion, LinearFormatsToArgb) {
    struct Row {
        unsigned format;
        // Bytes are in memory order, low byte first. For ARGB 4444, {0x5A, 0xC3} is the word
        // 0xC35A: alpha C, red 3, green 5, blue A, each nibble doubled to give 0xCC3355AA.
        std::vector<uint8_t> bytes;
        uint32_t argb;
    };
    // Channels a format lacks get fixed values: alpha becomes 255 for colour and luminance
    // formats, and A 8 yields black. AL 8 uses its one byte for both alpha and luminance. VU 88
    // holds signed values shifted by 128, so U +127 gives red 255 and V -128 gives green 0, with
    // blue filled with 255.
    const Row rows[] = {
        {GR_RGB565, {0xFF, 0xFF}, 0xFFFFFFFF},  // 565 white
        {GR_RGB565, {0x00, 0xF8}, 0xFFFF0000},
        {GR_RGB565, {0xE0, 0x07}, 0xFF00FF00},
        {GR_RGB555, {0x1F, 0x80}, 0xFF0000FF},  // padding bit ignored
        {GR_ARGB1555, {0x1F, 0x00}, 0x000000FF},
        {GR_ARGB4444, {0x5A, 0xC3}, 0xCC3355AA},
        {GR_XRGB8888, {1, 2, 3, 0}, 0xFF030201},
        {GR_RGB888, {1, 2, 3}, 0xFF030201},
        {GR_ARGB2101010, {0xFF, 0x03, 0x00, 0xC0}, 0xFF0000FF},
        {GR_L8, {77}, 0xFF4D4D4D},
        {GR_A8, {77}, 0x4D000000},
        {GR_AL88, {10, 200}, 0xC80A0A0A},
        {GR_AL44, {0x3C}, 0x33CCCCCC},
        {GR_AL8, {90}, 0x5A5A5A5A},
        {GR_VU88, {0x7F, 0x80}, 0xFFFF00FF},  // U +127, V -128
    };
    for (const Row& r : rows) {
        auto src = Make(r.format, 1, 1);
        std::memcpy(src->data, r.bytes.data(), r.bytes.size());
        auto dst = Make(GR_ARGB8888, 1, 1);
        ASSERT_EQ(GrImageBlt(dst.get(), src.get()), 0) << GrFormatName(r.format);
        EXPECT_EQ(Px32(dst.get(), 0, 0), r.argb) << GrFormatName(r.format);
    }
    float f = 0.5f;
    auto fl = Make(GR_R32F, 1, 1);
    std::memcpy(fl->data, &f, 4);
    auto dst = Make(GR_ARGB8888, 1, 1);
    ASSERT_EQ(GrImageBlt(dst.get(), fl.get()), 0);
    // 0.5 * 255 is 127.5, which rounds up to 0x80 in red. Green, blue and alpha are filled with
    // 255.
    EXPECT_EQ(Px32(dst.get(), 0, 0), 0xFF80FFFFu);
}

TEST(Conversion, ArgbToNarrowFormats) {
    auto src = Make(GR_ARGB8888, 2, 1);
    // White checks that full scale stays full scale in each format; the second pixel has a
    // different value in each channel, so swapped channels show up.
    const uint32_t px[2] = {0xFFFFFFFF, 0x80C08040};
    std::memcpy(src->data, px, 8);
    struct Row {
        unsigned format;
        std::vector<uint8_t> expect;  // both pixels
    };
    // 0x80C08040: a 128, r 192, g 128, b 64. 5 bits: 192->23, 128->16, 64->8; 6 bits:
    // 128->32; 4 bits: 128->8, 192->11, 64->4. Luminance of (192,128,64):
    // (192*2126 + 128*7152 + 64*722 + 5000) / 10000 = 137.
    const Row rows[] = {
        {GR_RGB565, {0xFF, 0xFF, 0x08, 0xBC}},    // 8 | 32 << 5 | 23 << 11
        {GR_ARGB1555, {0xFF, 0xFF, 0x08, 0xDE}},  // 8 | 16 << 5 | 23 << 10 | 1 << 15
        {GR_ARGB4444, {0xFF, 0xFF, 0x84, 0x8B}},
        {GR_RGB888, {0xFF, 0xFF, 0xFF, 64, 128, 192}},
        {GR_L8, {255, 137}},
        {GR_A8, {255, 128}},
        {GR_AL88, {255, 255, 137, 128}},
    };
    for (const Row& r : rows) {
        auto dst = Make(r.format, 2, 1);
        ASSERT_EQ(GrImageBlt(dst.get(), src.get()), 0) << GrFormatName(r.format);
        std::vector<uint8_t> got(dst->data, dst->data + r.expect.size());
        EXPECT_EQ(got, r.expect) << GrFormatName(r.format);
    }
    // The source alpha of 0x80 must not leak into the unused byte, which is written as 0xFF.
    auto x = Make(GR_XRGB8888, 2, 1);
    ASSERT_EQ(GrImageBlt(x.get(), src.get()), 0);
    EXPECT_EQ(Px32(x.get(), 1, 0), 0xFFC08040u);
}

TEST(Conversion, EveryLevelIsConverted) {
    auto src = Make(GR_ARGB8888, 4, 2, 3);
    ASSERT_EQ(src->levels, 3u);
    for (unsigned l = 0; l < 3; ++l) {
        // Each level gets its own channel: blue on level 0, green on level 1, red on level 2. A
        // level that was skipped or copied from another one would have 0x10 in the wrong byte.
        uint32_t c = 0xFF000000u | (0x10u << (8 * l));
        for (unsigned y = 0; y < GrLevelSide(2, l); ++y)
            for (unsigned x = 0; x < GrLevelSide(4, l); ++x)
                std::memcpy(GrImageLevel(src.get(), l) + y * src->pitch[l] + 4 * x, &c, 4);
    }
    auto dst = Make(GR_RGB888, 4, 2, 3);
    ASSERT_EQ(GrImageBlt(dst.get(), src.get()), 0);
    EXPECT_EQ(GrImageLevel(dst.get(), 0)[0], 0x10);
    EXPECT_EQ(GrImageLevel(dst.get(), 1)[3 + 1], 0x10);  // pixel (1,0) green
    EXPECT_EQ(GrImageLevel(dst.get(), 2)[2], 0x10);
    // A destination with fewer levels than the source is refused with -2 rather than filled part
    // way.
    auto fewer = Make(GR_RGB888, 4, 2, 2);
    EXPECT_EQ(GrImageBlt(fewer.get(), src.get()), -2);
}

TEST(Conversion, PalettizedSourceAndDestination) {
    auto p = Make(GR_P8, 2, 1);
    p->palette[7] = 0xFF112233;
    p->palette[9] = 0x80445566;
    p->data[0] = 7;
    p->data[1] = 9;
    auto dst = Make(GR_ARGB8888, 2, 1);
    ASSERT_EQ(GrImageBlt(dst.get(), p.get()), 0);
    EXPECT_EQ(Px32(dst.get(), 0, 0), 0xFF112233u);
    EXPECT_EQ(Px32(dst.get(), 1, 0), 0x80445566u);
    // P 8 is accepted as a source, but converting into it returns -1.
    auto p2 = Make(GR_P8, 2, 1);
    EXPECT_EQ(GrImageBlt(p2.get(), dst.get()), -1);

    // The palette decides the result: one entry below 255 makes it ARGB 8888.
    GrImage* img = p.release();
    ASSERT_EQ(Depalettize(&img, nullptr), 0);
    EXPECT_EQ(img->format, GR_ARGB8888);
    GrImageFree(img);
    auto q = Make(GR_P8, 1, 1);
    q->palette[0] = 0xFF0A0B0C;
    img = q.release();
    ASSERT_EQ(Depalettize(&img, nullptr), 0);
    // With opaque palette entries the result drops alpha and becomes RGB 888, whose bytes run
    // blue, green, red.
    EXPECT_EQ(img->format, GR_RGB888);
    EXPECT_EQ(img->data[0], 0x0C);
    EXPECT_EQ(img->data[2], 0x0A);
    GrImageFree(img);
}

// Blocks written by hand: end points 565, indices two bits per pixel from the low bits.
TEST(Dxt, DecodesHandMadeBlocks) {
    uint32_t px[16];
    // Four-colour mode: red (0xF800) > blue (0x001F); row 0 uses indices 0, 1, 2, 3.
    const uint8_t dxt1[8] = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0, 0, 0};
    // End points are stored low byte first, so 0x00, 0xF8 reads as 0xF800. The index byte 0xE4 is
    // binary 11 10 01 00, which read from the low end gives 0, 1, 2, 3. The remaining index bytes
    // are zero, so px[4] is the first end point again.
    GrDecodeDxtBlock(GR_DXT1, dxt1, px);
    EXPECT_EQ(px[0], 0xFFFF0000u);
    EXPECT_EQ(px[1], 0xFF0000FFu);
    EXPECT_EQ(px[2], 0xFFAA0055u);  // (2*255 + 0) / 3 = 170, (0 + 255) / 3 = 85
    EXPECT_EQ(px[3], 0xFF5500AAu);
    EXPECT_EQ(px[4], 0xFFFF0000u);
    // Three-colour mode: blue first; index 2 is the midpoint, index 3 transparent black.
    const uint8_t dxt1b[8] = {0x1F, 0x00, 0x00, 0xF8, 0xE4, 0, 0, 0};
    GrDecodeDxtBlock(GR_DXT1, dxt1b, px);
    // The midpoint of 0 and 255 is 127.5 and rounds up to 0x80 in both red and blue.
    EXPECT_EQ(px[2], 0xFF800080u);
    EXPECT_EQ(px[3], 0x00000000u);
    // DXT3: explicit alpha nibbles, pixel 0 in the low nibble.
    uint8_t dxt3[16] = {0x0F, 0x05};
    // The first eight bytes carry alpha and the colour block follows them.
    std::memcpy(dxt3 + 8, dxt1, 8);
    GrDecodeDxtBlock(GR_DXT3, dxt3, px);
    EXPECT_EQ(px[0], 0xFFFF0000u);
    // Alpha 0 does not clear the colour here: the pixel keeps its blue, unlike index 3 in the
    // three-colour mode of DXT1.
    EXPECT_EQ(px[1], 0x000000FFu);
    EXPECT_EQ(px[2], 0x55AA0055u);
    // DXT5: alpha 255 and 0, eight-value mode; codes 0, 1, 2, 7 for pixels 0-3:
    // bits 000 001 010 111 -> 0b111010001000 = 0xE88.
    uint8_t dxt5[16] = {255, 0, 0x88, 0x0E, 0, 0, 0, 0};
    std::memcpy(dxt5 + 8, dxt1, 8);
    GrDecodeDxtBlock(GR_DXT5, dxt5, px);
    EXPECT_EQ(px[0] >> 24, 255u);
    EXPECT_EQ(px[1] >> 24, 0u);
    EXPECT_EQ(px[2] >> 24, 219u);  // (6*255 + 3) / 7
    EXPECT_EQ(px[3] >> 24, 36u);   // (255 + 3) / 7
    // Six-value mode (a0 <= a1): codes 6 and 7 are 0 and 255.
    uint8_t dxt5b[16] = {10, 20, 0xF0, 0x03, 0, 0, 0, 0};  // codes 0, 6, 7, 1
    // The codes are three bits each from the low end: 0x03F0 splits into 000, 110, 111, 001, that
    // is 0, 6, 7, 1.
    std::memcpy(dxt5b + 8, dxt1, 8);
    GrDecodeDxtBlock(GR_DXT5, dxt5b, px);
    EXPECT_EQ(px[0] >> 24, 10u);
    EXPECT_EQ(px[1] >> 24, 0u);
    EXPECT_EQ(px[2] >> 24, 255u);
    EXPECT_EQ(px[3] >> 24, 20u);
}

// Encoding then decoding: exact for colours that 565 holds, close for the rest, and the
// 1-bit alpha of DXT1 kept.
TEST(Dxt, EncodeRoundTrip) {
    // Neither side is a multiple of 4, so the right and bottom blocks are only partly covered. The
    // image still needs 2 x 2 whole blocks.
    const unsigned w = 7, h = 5;
    auto src = Make(GR_ARGB8888, w, h);
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
            // Colours along one line in colour space, as blocks represent them: a block's
            // t spans 144, so palette steps are 48 apart and the error stays below 24 plus
            // the 565 rounding.
            unsigned t = (x * 3 + y * 5) * 6;
            // t is at most (18 + 20) * 6 = 228, so 255 - t stays positive and t / 2 + 40 ends at
            // 154. No channel spills into its neighbour.
            uint32_t c = 0xFF000000u | ((255 - t) << 16) | ((t / 2 + 40) << 8) | t;
            if (x == 6 && y == 4) c &= 0x00FFFFFF;  // one transparent pixel
            std::memcpy(src->data + y * src->pitch[0] + 4 * x, &c, 4);
        }
    for (unsigned fmt : {GR_DXT1, GR_DXT3, GR_DXT5}) {
        auto blocks = Make(fmt, w, h);
        ASSERT_EQ(GrImageBlt(blocks.get(), src.get()), 0);
        EXPECT_EQ(blocks->dataSize, size_t(2 * 2 * GrBlockBytes(fmt)));
        auto back = Make(GR_ARGB8888, w, h);
        ASSERT_EQ(GrImageBlt(back.get(), blocks.get()), 0);
        for (unsigned y = 0; y < h; ++y)
            for (unsigned x = 0; x < w; ++x) {
                uint32_t a = Px32(src.get(), x, y), b = Px32(back.get(), x, y);
                if ((a >> 24) == 0) {
                    // Colour is not compared for the transparent pixel, since DXT1 decodes it as
                    // black. DXT3 is allowed an alpha below 16, the others must give exactly 0.
                    EXPECT_LT(b >> 24, fmt == GR_DXT3 ? 16u : 1u) << GrFormatName(fmt);
                    continue;
                }
                EXPECT_EQ(b >> 24, 255u) << GrFormatName(fmt) << " " << x << "," << y;
                for (unsigned s = 0; s < 24; s += 8) {
                    // Both values are converted to int before subtracting, because an unsigned
                    // difference would wrap when the decoded channel is larger.
                    int d = int((a >> s) & 255) - int((b >> s) & 255);
                    EXPECT_LE(std::abs(d), 30) << GrFormatName(fmt) << " " << x << "," << y;
                }
            }
    }
    // A flat colour that 565 holds exactly comes back exactly.
    auto flat = Make(GR_ARGB8888, 4, 4);
    // The bytes are blue 8, green 130, red 255, alpha 255. Blue is the 5-bit value 1 widened, and
    // green is the 6-bit value 32 widened (128 | 2), so quantising loses nothing.
    for (unsigned i = 0; i < 16; ++i) std::memcpy(flat->data + 4 * i, "\x08\x82\xFF\xFF", 4);
    auto d1 = Make(GR_DXT1, 4, 4);
    ASSERT_EQ(GrImageBlt(d1.get(), flat.get()), 0);
    auto back = Make(GR_ARGB8888, 4, 4);
    ASSERT_EQ(GrImageBlt(back.get(), d1.get()), 0);
    EXPECT_EQ(std::memcmp(back->data, flat->data, 64), 0);
}

// Time in milliseconds as seen by the code under test; it moves only when the test adds to it,
// which makes the 10 s limit testable without waiting.
uint32_t g_now = 1000;
uint32_t TestClock() {
    return g_now;
}

// DXT1 to RGB 565 has no direct converter: the result goes through ARGB 8888 and the
// warning is logged once per 10 s.
TEST(Conversion, FallbackThroughArgbWarnsOnce) {
    // The rest depends on this: with a direct converter the fallback would not run and nothing
    // would be logged.
    ASSERT_EQ(GrFindBlt(GR_DXT1, GR_RGB565), nullptr);
    SetTickSource(TestClock);
    // Forgets warnings already given, so the first conversion logs whatever ran before this test.
    LogOnceReset();
    LogCapture log;
    auto src = Make(GR_DXT1, 4, 4, 0);
    // Level 0: white/black 4-colour block, all white; level 1 and 2: all black.
    const uint8_t white[8] = {0xFF, 0xFF, 0x00, 0x00, 0, 0, 0, 0};
    const uint8_t black[8] = {0xFF, 0xFF, 0x00, 0x00, 0x55, 0x55, 0x55, 0x55};
    std::memcpy(GrImageLevel(src.get(), 0), white, 8);
    std::memcpy(GrImageLevel(src.get(), 1), black, 8);
    std::memcpy(GrImageLevel(src.get(), 2), black, 8);
    auto dst = Make(GR_RGB565, 4, 4, 0);
    ASSERT_EQ(GrImageBlt(dst.get(), src.get()), 0);
    // Level 0 is 4 rows of 8 bytes, so bytes 30 and 31 are its last pixel; checking them shows
    // that the whole level was written.
    EXPECT_EQ(GrImageLevel(dst.get(), 0)[30], 0xFF);
    EXPECT_EQ(GrImageLevel(dst.get(), 0)[31], 0xFF);
    EXPECT_EQ(GrImageLevel(dst.get(), 1)[0], 0x00);
    EXPECT_EQ(GrImageLevel(dst.get(), 2)[1], 0x00);
    // Three levels were converted, but the warning counts once per call.
    ASSERT_EQ(log.Count(), 1u);
    EXPECT_EQ(log.Last(), u"GrImageBlt(): No direct blitter for conversion from DXT1 to RGB 565");
    // One tick short of the interval, the repeat is still held back. The single tick added below
    // makes exactly 10000, which is enough to log again.
    g_now += 9999;
    ASSERT_EQ(GrImageBlt(dst.get(), src.get()), 0);
    EXPECT_EQ(log.Count(), 1u);
    g_now += 1;
    ASSERT_EQ(GrImageBlt(dst.get(), src.get()), 0);
    EXPECT_EQ(log.Count(), 2u);
    // Uninstalls TestClock so that its standing time does not carry over into other tests.
    SetTickSource(nullptr);
}

}  // namespace
