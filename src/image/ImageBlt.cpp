// Pixel conversion. Converters are templates over channel layouts: a layout reads one pixel
// into 0xAARRGGBB with 8 bits per channel and writes one back. Every pair of linear layouts
// gets a direct converter from the layout list below; block formats decode to and encode
// from a few common layouts, and everything else goes through "ARGB 8888" in two stages.
// A new linear format is one layout type and one entry in kLinearLayouts.
#include "image/ImageBlt.h"

#include <cmath>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "runtime/Heap.h"
#include "runtime/Log.h"

namespace {

// ---- channel widths --------------------------------------------------------------------

struct NarrowTables {
    // Row is the target width in bits, column the 8-bit value; row 0 stays unused. Entries are
    // rounded to nearest: for 5 bits, 128 gives (128 * 31 + 127) / 255 = 16, while 4 gives 0 and 5
    // gives 1.
    uint8_t t[9][256];
    NarrowTables() {
        for (unsigned bits = 1; bits <= 8; ++bits) {
            unsigned max = (1u << bits) - 1;
            for (unsigned v = 0; v < 256; ++v) t[bits][v] = uint8_t((v * max + 127) / 255);
        }
    }
};
// Filled once by its constructor during static initialization and never changed afterwards, so
// converters share it without a lock.
const NarrowTables g_narrow;

// Below 8 bits the value is moved to the top and its bits repeated downwards, so full scale
// becomes 255 and zero stays 0: 5-bit 16 becomes 128 | 4 = 132. bits must be at least 1, because
// the loop advances by bits; the layouts test for absent channels first.
inline unsigned Widen(unsigned v, unsigned bits) {
    if (bits == 8) return v;
    // Scales with rounding to nearest, both sides doubled to keep the half in integers: 10-bit 512
    // gives (512 * 510 + 1023) / 2046 = 128.
    if (bits > 8) return (v * 255 * 2 + ((1u << bits) - 1)) / (2 * ((1u << bits) - 1));
    unsigned r = v << (8 - bits);
    for (unsigned s = bits; s < 8; s += bits) r |= r >> bits;
    return r & 255;
}

// Expects v8 in 0..255, since it indexes a 256-entry row. For 10 bits, 128 becomes 512 | 2 = 514,
// which Widen turns back into 128.
inline unsigned Narrow(unsigned v8, unsigned bits) {
    if (bits == 8) return v8;
    if (bits > 8) {  // widening beyond 8 bits replicates the top bits as well
        unsigned r = v8 << (bits - 8);
        return r | (v8 >> (16 - bits));
    }
    return g_narrow.t[bits][v8];
}

// Each argument must already fit 8 bits; a larger one would spill into the channel above it.
inline uint32_t Argb(unsigned a, unsigned r, unsigned g, unsigned b) {
    return (a << 24) | (r << 16) | (g << 8) | b;
}

// Assembles the pixel little-endian, byte by byte, so it needs no alignment and reads nothing past
// a 3-byte pixel at the end of a row.
inline uint32_t Load(const uint8_t* p, unsigned bytes) {
    uint32_t v = 0;
    for (unsigned i = 0; i < bytes; ++i) v |= uint32_t(p[i]) << (8 * i);
    return v;
}
// Bits above the stored bytes are dropped; Repack::Write relies on this when it sets padding
// across the full 32 bits.
inline void Store(uint8_t* p, uint32_t v, unsigned bytes) {
    for (unsigned i = 0; i < bytes; ++i) p[i] = uint8_t(v >> (8 * i));
}

// The weights add up to 10000, so a grey pixel keeps its exact value and grey survives a round
// trip. Pure green gives (255 * 7152 + 5000) / 10000 = 182.
inline unsigned Luminance(uint32_t c) {
    unsigned r = (c >> 16) & 255, g = (c >> 8) & 255, b = c & 255;
    return (r * 2126 + g * 7152 + b * 722 + 5000) / 10000;
}

// ---- layouts ---------------------------------------------------------------------------

// Blue, green, red, alpha widths from the least significant bit. Padding bits above the
// channels are written as ones, so "XRGB 8888" read as "ARGB 8888" is opaque.
template <unsigned Bytes, unsigned Bb, unsigned Gb, unsigned Rb, unsigned Ab>
struct Repack {
    static constexpr unsigned kBytes = Bytes;
    // Channel bits in use; whatever lies between this and the stored size is padding.
    static constexpr unsigned kUsed = Bb + Gb + Rb + Ab;
    static uint32_t Read(const uint8_t* p, const uint32_t*) {
        uint32_t v = Load(p, Bytes);
        // A channel of zero width must not reach Widen, so it reads as 0 here. An "A 8" pixel
        // therefore becomes black with its alpha.
        auto field = [v](unsigned shift, unsigned bits) -> unsigned {
            return bits ? Widen((v >> shift) & ((1u << bits) - 1), bits) : 0;
        };
        unsigned b = field(0, Bb), g = field(Bb, Gb), r = field(Bb + Gb, Rb);
        // Formats without alpha read as opaque.
        unsigned a = Ab ? field(Bb + Gb + Rb, Ab) : 255;
        return Argb(a, r, g, b);
    }
    static void Write(uint8_t* p, uint32_t c) {
        uint32_t v = 0;
        if (Bb) v |= Narrow(c & 255, Bb);
        if (Gb) v |= Narrow((c >> 8) & 255, Gb) << Bb;
        if (Rb) v |= Narrow((c >> 16) & 255, Rb) << (Bb + Gb);
        if (Ab) v |= Narrow(c >> 24, Ab) << (Bb + Gb + Rb);
        // The compile-time test also keeps the shift below 32, where it would be undefined for
        // fully used 32-bit layouts. For "RGB 555" the mask is 0xFFFF8000, of which Store keeps
        // only bit 15.
        if constexpr (kUsed < Bytes * 8) v |= ~((uint32_t(1) << kUsed) - 1);
        Store(p, v, Bytes);
    }
};

// Luminance in the low bits, alpha above it. Reading is FromLum, writing ToLum.
template <unsigned Bytes, unsigned Lb, unsigned Ab>
struct Lum {
    static constexpr unsigned kBytes = Bytes;
    static uint32_t Read(const uint8_t* p, const uint32_t*) {
        uint32_t v = Load(p, Bytes);
        unsigned l = Widen(v & ((1u << Lb) - 1), Lb);
        // With 4 bits each, the byte 0xA5 holds luminance 5 and alpha 10 and reads as 0xAA555555.
        unsigned a = Ab ? Widen((v >> Lb) & ((1u << Ab) - 1), Ab) : 255;
        return Argb(a, l, l, l);
    }
    static void Write(uint8_t* p, uint32_t c) {
        uint32_t v = Narrow(Luminance(c), Lb);
        if (Ab) v |= Narrow(c >> 24, Ab) << Lb;
        Store(p, v, Bytes);
    }
};

// "AL 8": one byte that is luminance and alpha at once.
struct LumAlphaShared {
    static constexpr unsigned kBytes = 1;
    static uint32_t Read(const uint8_t* p, const uint32_t*) { return Argb(p[0], p[0], p[0], p[0]); }
    // The alpha of c is not stored; it comes back as the luminance, so opaque black reads back as
    // fully transparent black.
    static void Write(uint8_t* p, uint32_t c) { p[0] = uint8_t(Luminance(c)); }
};

// Palette indices (FromPal). Palettized destinations are refused before any converter runs.
struct Pal {
    static constexpr unsigned kBytes = 1;
    // The palette must be non-null and cover all 256 indices. There is no Write, so using this
    // layout as a CBltLinear destination fails to compile.
    static uint32_t Read(const uint8_t* p, const uint32_t* palette) { return palette[p[0]]; }
};

// "R 32F": red from the float, the other channels as a sampler returns them (FromFloat).
struct Float {
    static constexpr unsigned kBytes = 4;
    static uint32_t Read(const uint8_t* p, const uint32_t*) {
        float f;
        std::memcpy(&f, p, 4);
        // The negated test sends NaN to 0 along with zero and negatives, and infinity falls under
        // the 1.0 case, so the cast only sees values in range. 0.5 becomes 128.
        unsigned r = !(f > 0.f) ? 0 : f >= 1.f ? 255 : unsigned(f * 255.f + 0.5f);
        return Argb(255, r, 255, 255);
    }
    // Only red is kept, as a fraction of 255; reading it back gives the same 8-bit red.
    static void Write(uint8_t* p, uint32_t c) {
        float f = float((c >> 16) & 255) / 255.f;
        std::memcpy(p, &f, 4);
    }
};

// "VU 88": two signed bytes, U low. As colours they are biased by 128 (red U, green V).
struct VU {
    static constexpr unsigned kBytes = 2;
    static uint32_t Read(const uint8_t* p, const uint32_t*) {
        // Flipping the top bit adds the bias: -128 becomes 0, 0 becomes 128 and 127 becomes 255.
        // Write flips it again, so U and V round-trip exactly while blue and alpha are lost.
        unsigned u = uint8_t(p[0] ^ 0x80), v = uint8_t(p[1] ^ 0x80);
        return Argb(255, u, v, 255);
    }
    static void Write(uint8_t* p, uint32_t c) {
        p[0] = uint8_t(((c >> 16) & 255) ^ 0x80);
        p[1] = uint8_t(((c >> 8) & 255) ^ 0x80);
    }
};

using LArgb8888 = Repack<4, 8, 8, 8, 8>;
using LXrgb8888 = Repack<4, 8, 8, 8, 0>;
using LRgb888 = Repack<3, 8, 8, 8, 0>;

// Ties a format identifier to its layout at compile time, so the registry can derive both the map
// key and the converter type from one list entry.
template <unsigned Id, class Layout>
struct TFmt {
    static constexpr unsigned kId = Id;
    using Type = Layout;
};
// Carries a pack of types and no data; passing an empty instance lets the Register functions
// deduce the pack.
template <class... T>
struct TList {};

using kLinearLayouts =
    TList<TFmt<GR_ARGB8888, LArgb8888>, TFmt<GR_XRGB8888, LXrgb8888>,
          TFmt<GR_ARGB4444, Repack<2, 4, 4, 4, 4>>, TFmt<GR_ARGB1555, Repack<2, 5, 5, 5, 1>>,
          TFmt<GR_ARGB2101010, Repack<4, 10, 10, 10, 2>>, TFmt<GR_RGB888, LRgb888>,
          TFmt<GR_RGB565, Repack<2, 5, 6, 5, 0>>, TFmt<GR_RGB555, Repack<2, 5, 5, 5, 0>>,
          TFmt<GR_R32F, Float>, TFmt<GR_AL88, Lum<2, 8, 8>>, TFmt<GR_AL44, Lum<1, 4, 4>>,
          TFmt<GR_AL8, LumAlphaShared>, TFmt<GR_L8, Lum<1, 8, 0>>,
          TFmt<GR_A8, Repack<1, 0, 0, 0, 8>>, TFmt<GR_VU88, VU>>;

// Layouts that block formats decode into and encode from directly.
using kBlockPartners =
    TList<TFmt<GR_ARGB8888, LArgb8888>, TFmt<GR_XRGB8888, LXrgb8888>, TFmt<GR_RGB888, LRgb888>>;

// ---- block codecs ----------------------------------------------------------------------

inline uint32_t Expand565(unsigned c) {
    return Argb(255, Widen(c >> 11, 5), Widen((c >> 5) & 63, 6), Widen(c & 31, 5));
}

// Blends all four channels, alpha included, with rounding: 255 and 0 at weights 2 and 1 give 511 /
// 3 = 170. Two opaque colours stay opaque.
inline uint32_t Mix(uint32_t c0, uint32_t c1, unsigned w0, unsigned w1) {
    unsigned d = w0 + w1;
    uint32_t out = 0;
    for (unsigned s = 0; s < 32; s += 8) {
        unsigned v = (((c0 >> s) & 255) * w0 + ((c1 >> s) & 255) * w1 + d / 2) / d;
        out |= v << s;
    }
    return out;
}

// Colour block; threeColour allows DXT1's transparent mode.
void DecodeColour(const uint8_t* b, uint32_t out[16], bool dxt1) {
    // End points are little-endian 5:6:5 values, and their raw order selects the palette mode
    // below.
    unsigned c0 = b[0] | (b[1] << 8), c1 = b[2] | (b[3] << 8);
    uint32_t col[4];
    col[0] = Expand565(c0);
    col[1] = Expand565(c1);
    // DXT1 uses four colours only when c0 is strictly larger; equal end points select three
    // colours plus transparency. The other block formats ignore the order.
    if (c0 > c1 || !dxt1) {
        col[2] = Mix(col[0], col[1], 2, 1);
        col[3] = Mix(col[0], col[1], 1, 2);
    } else {
        col[2] = Mix(col[0], col[1], 1, 1);
        // Zero is black with alpha 0, the transparent entry.
        col[3] = 0;
    }
    // Two bits per pixel, row by row, with the first pixel in the lowest bits.
    uint32_t idx = Load(b + 4, 4);
    for (unsigned i = 0; i < 16; ++i) out[i] = col[(idx >> (2 * i)) & 3];
}

// The order of the end points picks the mode. With a0 larger there are six steps between them: 255
// and 0 give 219, 182, 146, 109, 73 and 36. Otherwise there are four steps, and the last two
// entries are fixed at 0 and 255. Decoder and encoder share this, so the encoder compares against
// exactly what will be decoded.
void AlphaPalette(unsigned a0, unsigned a1, unsigned pal[8]) {
    pal[0] = a0;
    pal[1] = a1;
    if (a0 > a1) {
        for (unsigned i = 1; i < 7; ++i) pal[i + 1] = ((7 - i) * a0 + i * a1 + 3) / 7;
    } else {
        for (unsigned i = 1; i < 5; ++i) pal[i + 1] = ((5 - i) * a0 + i * a1 + 2) / 5;
        pal[6] = 0;
        pal[7] = 255;
    }
}

void DecodeAlpha5(const uint8_t* b, unsigned alpha[16]) {
    unsigned pal[8];
    AlphaPalette(b[0], b[1], pal);
    // The 3-bit indices cross byte boundaries, so all 48 bits are gathered first.
    uint64_t bits = 0;
    for (unsigned i = 0; i < 6; ++i) bits |= uint64_t(b[2 + i]) << (8 * i);
    for (unsigned i = 0; i < 16; ++i) alpha[i] = pal[(bits >> (3 * i)) & 7];
}

// Callers must pass a block format: any value without its own case is read as a 16-byte block with
// interpolated alpha.
void DecodeBlock(unsigned format, const uint8_t* b, uint32_t out[16]) {
    switch (format) {
        case GR_DXT1:
            DecodeColour(b, out, true);
            break;
        case GR_DXT3:
            DecodeColour(b + 8, out, false);
            for (unsigned i = 0; i < 16; ++i) {
                // Two pixels share a byte, the earlier one in the low half: pixel 5 is the high
                // half of byte 2.
                unsigned a = (b[i / 2] >> (4 * (i & 1))) & 15;
                out[i] = (out[i] & 0xFFFFFF) | (Widen(a, 4) << 24);
            }
            break;
        case GR_DXTA: {
            unsigned a[16];
            DecodeAlpha5(b, a);
            // This format stores alpha alone, so the colour comes out black.
            for (unsigned i = 0; i < 16; ++i) out[i] = a[i] << 24;
            break;
        }
        default: {  // DXT5 and the formats stored in its blocks
            unsigned a[16];
            DecodeAlpha5(b, a);
            DecodeColour(b + 8, out, false);
            for (unsigned i = 0; i < 16; ++i) out[i] = (out[i] & 0xFFFFFF) | (a[i] << 24);
            break;
        }
    }
}

// Rounds each channel to the nearest step; applied to the result of Expand565 it returns the
// original 16-bit value.
inline unsigned To565(uint32_t c) {
    return (Narrow((c >> 16) & 255, 5) << 11) | (Narrow((c >> 8) & 255, 6) << 5) |
           Narrow(c & 255, 5);
}

// Squared distance over red, green and blue, ignoring alpha. The maximum, 3 * 255 * 255 = 195075,
// fits easily.
inline unsigned Dist(uint32_t a, uint32_t b) {
    int dr = int((a >> 16) & 255) - int((b >> 16) & 255);
    int dg = int((a >> 8) & 255) - int((b >> 8) & 255);
    int db = int(a & 255) - int(b & 255);
    return unsigned(dr * dr + dg * dg + db * db);
}

// End points on the principal axis of the block's colours (power iteration on their
// covariance), at the extreme projections; indices by nearest palette entry.
void EncodeColour(const uint32_t px[16], uint8_t* out, bool dxt1) {
    // DXT1 has only one level of transparency, so alpha below 128 counts as transparent. For the
    // other formats alpha lives in a separate half of the block and this stays false.
    bool transparent = false;
    if (dxt1)
        for (unsigned i = 0; i < 16; ++i) transparent |= (px[i] >> 24) < 128;
    // Transparent pixels are left out of the fit, so their invisible colour does not pull the end
    // points.
    auto used = [&](unsigned i) { return !(transparent && (px[i] >> 24) < 128); };
    // Channel 0 is red, 1 green and 2 blue; the mean, covariance and axis all follow that order.
    auto chan = [&](unsigned i, unsigned c) { return double((px[i] >> (16 - 8 * c)) & 255); };
    double mean[3] = {0, 0, 0};
    unsigned n = 0;
    for (unsigned i = 0; i < 16; ++i) {
        if (!used(i)) continue;
        for (unsigned c = 0; c < 3; ++c) mean[c] += chan(i, c);
        ++n;
    }
    // This exit also keeps the division by n below from dividing by zero. Equal end points are
    // what make DecodeColour choose the three-colour mode.
    if (n == 0) {  // all transparent: three-colour mode, every index 3
        std::memset(out, 0, 4);
        std::memset(out + 4, 0xFF, 4);
        return;
    }
    for (double& m : mean) m /= n;
    double cov[3][3] = {};
    for (unsigned i = 0; i < 16; ++i) {
        if (!used(i)) continue;
        double d[3] = {chan(i, 0) - mean[0], chan(i, 1) - mean[1], chan(i, 2) - mean[2]};
        for (unsigned r = 0; r < 3; ++r)
            for (unsigned c = 0; c < 3; ++c) cov[r][c] += d[r] * d[c];
    }
    // Starts from the grey diagonal; each multiplication by the covariance turns the vector
    // towards the direction of greatest spread.
    double axis[3] = {1, 1, 1};
    for (int iter = 0; iter < 8; ++iter) {
        double next[3];
        for (unsigned r = 0; r < 3; ++r)
            next[r] = cov[r][0] * axis[0] + cov[r][1] * axis[1] + cov[r][2] * axis[2];
        double len = std::sqrt(next[0] * next[0] + next[1] * next[1] + next[2] * next[2]);
        // A block of one colour has zero covariance. Stopping here avoids dividing by zero, keeps
        // the diagonal, and lets both end points fall on the mean.
        if (len < 1e-9) break;
        for (unsigned r = 0; r < 3; ++r) axis[r] = next[r] / len;
    }
    double tmin = 1e30, tmax = -1e30;
    for (unsigned i = 0; i < 16; ++i) {
        if (!used(i)) continue;
        double t = 0;
        for (unsigned c = 0; c < 3; ++c) t += (chan(i, c) - mean[c]) * axis[c];
        tmin = t < tmin ? t : tmin;
        tmax = t > tmax ? t : tmax;
    }
    int e0[3], e1[3];
    for (unsigned c = 0; c < 3; ++c) {
        // A point on the axis can lie outside the colour cube even though every pixel is inside
        // it, hence the clamp before rounding.
        double hi = mean[c] + tmax * axis[c], lo = mean[c] + tmin * axis[c];
        e0[c] = hi < 0 ? 0 : hi > 255 ? 255 : int(hi + 0.5);
        e1[c] = lo < 0 ? 0 : lo > 255 ? 255 : int(lo + 0.5);
    }
    unsigned c0 = To565(Argb(255, e0[0], e0[1], e0[2]));
    unsigned c1 = To565(Argb(255, e1[0], e1[1], e1[2]));
    // The decoder reads the mode from this order: transparency needs c0 <= c1, four colours need
    // c0 > c1. The swap comes before the palette is built, so the indices need no remapping.
    if (transparent ? c0 > c1 : c0 < c1) {
        unsigned t = c0;
        c0 = c1;
        c1 = t;
    }
    uint32_t pal[4];
    pal[0] = Expand565(c0);
    pal[1] = Expand565(c1);
    // Number of entries the search may use. Entry 3 of the three-colour palette is neither filled
    // nor compared; transparent pixels take index 3 directly.
    unsigned colours;
    if (!transparent && c0 > c1) {
        pal[2] = Mix(pal[0], pal[1], 2, 1);
        pal[3] = Mix(pal[0], pal[1], 1, 2);
        colours = 4;
    } else {
        // c0 == c1 without transparency also lands here: every pixel takes index 0.
        pal[2] = Mix(pal[0], pal[1], 1, 1);
        colours = 3;
    }
    uint32_t idx = 0;
    for (unsigned i = 0; i < 16; ++i) {
        unsigned best = 0;
        if (transparent && (px[i] >> 24) < 128) {
            best = 3;
        } else {
            unsigned bestD = ~0u;
            for (unsigned k = 0; k < colours; ++k) {
                unsigned d = Dist(px[i], pal[k]);
                // The strict comparison keeps the lowest index on a tie, which is why equal end
                // points yield index 0 throughout.
                if (d < bestD) bestD = d, best = k;
            }
        }
        idx |= best << (2 * i);
    }
    out[0] = uint8_t(c0), out[1] = uint8_t(c0 >> 8);
    out[2] = uint8_t(c1), out[3] = uint8_t(c1 >> 8);
    Store(out + 4, idx, 4);
}

// Stores the largest alpha first, which selects the eight-entry mode whenever the alphas differ.
// With 255 and 0 as extremes, an alpha of 128 takes index 4 (146, distance 18) rather than index 5
// (109, distance 19).
void EncodeAlpha5(const uint32_t px[16], uint8_t* out) {
    unsigned lo = 255, hi = 0;
    for (unsigned i = 0; i < 16; ++i) {
        unsigned a = px[i] >> 24;
        lo = a < lo ? a : lo;
        hi = a > hi ? a : hi;
    }
    unsigned pal[8];
    AlphaPalette(hi, lo, pal);
    // When all alphas are equal the palette falls into its other mode, but entry 0 is already
    // exact, so only that one is tried.
    unsigned count = hi > lo ? 8 : 1;
    uint64_t bits = 0;
    for (unsigned i = 0; i < 16; ++i) {
        unsigned a = px[i] >> 24, best = 0, bestD = ~0u;
        for (unsigned k = 0; k < count; ++k) {
            unsigned d = a > pal[k] ? a - pal[k] : pal[k] - a;
            if (d < bestD) bestD = d, best = k;
        }
        bits |= uint64_t(best) << (3 * i);
    }
    out[0] = uint8_t(hi);
    out[1] = uint8_t(lo);
    for (unsigned i = 0; i < 6; ++i) out[2 + i] = uint8_t(bits >> (8 * i));
}

void EncodeBlock(unsigned format, const uint32_t px[16], uint8_t* out) {
    switch (format) {
        case GR_DXT1:
            EncodeColour(px, out, true);
            break;
        case GR_DXT3:
            // The alpha half is cleared first because the 4-bit values are ORed in, two to a byte.
            std::memset(out, 0, 8);
            for (unsigned i = 0; i < 16; ++i)
                out[i / 2] |= uint8_t(Narrow(px[i] >> 24, 4) << (4 * (i & 1)));
            // Passing false makes every pixel count in the colour fit, even fully transparent
            // ones, since alpha is stored separately.
            EncodeColour(px, out + 8, false);
            break;
        case GR_DXTA:
            EncodeAlpha5(px, out);
            break;
        default:
            EncodeAlpha5(px, out);
            EncodeColour(px, out + 8, false);
            break;
    }
}

// ---- converters ------------------------------------------------------------------------

class CBltNonConverting : public CBltInterface {
public:
    explicit CBltNonConverting(unsigned format) : format_(format) {}
    void Blt(uint8_t* dst, size_t dstPitch, const uint8_t* src, size_t srcPitch, unsigned w,
             unsigned h, const uint32_t*) const override {
        // Copies only the bytes that hold pixels, so the two pitches may differ and row padding is
        // left untouched. For block formats a row is a row of blocks.
        size_t row = GrRowPitch(format_, w);
        for (unsigned y = 0, rows = GrRowCount(format_, h); y < rows; ++y)
            std::memcpy(dst + y * dstPitch, src + y * srcPitch, row);
    }

private:
    unsigned format_;
};

template <class TSrc, class TDst>
class CBltLinear : public CBltInterface {
public:
    // Every pixel passes through 8 bits per channel, so wider sources lose precision even when the
    // destination is wide too. The palette is handed to every layout, but only Pal reads it.
    void Blt(uint8_t* dst, size_t dstPitch, const uint8_t* src, size_t srcPitch, unsigned w,
             unsigned h, const uint32_t* palette) const override {
        for (unsigned y = 0; y < h; ++y) {
            const uint8_t* s = src + y * srcPitch;
            uint8_t* d = dst + y * dstPitch;
            for (unsigned x = 0; x < w; ++x, s += TSrc::kBytes, d += TDst::kBytes)
                TDst::Write(d, TSrc::Read(s, palette));
        }
    }
};

// Either way between "XRGB 8888" and "ARGB 8888": the colour stays, alpha becomes 255.
class CBltXrgbArgb : public CBltInterface {
public:
    void Blt(uint8_t* dst, size_t dstPitch, const uint8_t* src, size_t srcPitch, unsigned w,
             unsigned h, const uint32_t*) const override {
        for (unsigned y = 0; y < h; ++y) {
            const uint8_t* s = src + y * srcPitch;
            uint8_t* d = dst + y * dstPitch;
            // One OR serves both directions: it supplies the opaque alpha in one and the all-ones
            // padding in the other, matching what the generic converter would write.
            for (unsigned x = 0; x < w; ++x) Store(d + 4 * x, Load(s + 4 * x, 4) | 0xFF000000u, 4);
        }
    }
};

// Block decoding: whole blocks, clipped at the right and bottom edges.
template <unsigned Format, class TDst>
class CBltFromDxt : public CBltInterface {
public:
    void Blt(uint8_t* dst, size_t dstPitch, const uint8_t* src, size_t srcPitch, unsigned w,
             unsigned h, const uint32_t*) const override {
        constexpr unsigned kBlock = Format == GR_DXT1 || Format == GR_DXTA ? 8 : 16;
        for (unsigned by = 0; by < h; by += 4) {
            // The source pitch spans a whole row of blocks, so it advances once per four pixel
            // rows.
            const uint8_t* s = src + (by / 4) * srcPitch;
            for (unsigned bx = 0; bx < w; bx += 4, s += kBlock) {
                uint32_t px[16];
                DecodeBlock(Format, s, px);
                // Small levels still occupy whole blocks: a 5x5 image reads four blocks and takes
                // a single pixel from the last.
                for (unsigned y = 0; y < 4 && by + y < h; ++y)
                    for (unsigned x = 0; x < 4 && bx + x < w; ++x)
                        TDst::Write(dst + (by + y) * dstPitch + (bx + x) * TDst::kBytes,
                                    px[y * 4 + x]);
            }
        }
    }
};
template <class T>
using CBltFromDxt1 = CBltFromDxt<GR_DXT1, T>;
template <class T>
using CBltFromDxt3 = CBltFromDxt<GR_DXT3, T>;
// Serves DXT5, DXTL and DXTN alike, since DecodeBlock treats their blocks the same way.
template <class T>
using CBltFromDxt45 = CBltFromDxt<GR_DXT5, T>;
template <class T>
using CBltFromDxta = CBltFromDxt<GR_DXTA, T>;

// Block encoding; edge blocks repeat the last row and column.
template <unsigned Format, class TSrc>
class CBltToDxt : public CBltInterface {
public:
    void Blt(uint8_t* dst, size_t dstPitch, const uint8_t* src, size_t srcPitch, unsigned w,
             unsigned h, const uint32_t* palette) const override {
        constexpr unsigned kBlock = Format == GR_DXT1 || Format == GR_DXTA ? 8 : 16;
        for (unsigned by = 0; by < h; by += 4) {
            uint8_t* d = dst + (by / 4) * dstPitch;
            for (unsigned bx = 0; bx < w; bx += 4, d += kBlock) {
                uint32_t px[16];
                for (unsigned y = 0; y < 4; ++y) {
                    unsigned sy = by + y < h ? by + y : h - 1;
                    for (unsigned x = 0; x < 4; ++x) {
                        // With a width of 6, the second block samples columns 4, 5, 5, 5, so the
                        // padding introduces no foreign colours into the fit.
                        unsigned sx = bx + x < w ? bx + x : w - 1;
                        px[y * 4 + x] =
                            TSrc::Read(src + sy * srcPitch + sx * TSrc::kBytes, palette);
                    }
                }
                EncodeBlock(Format, px, d);
            }
        }
    }
};
template <class T>
using CBltToDxt1 = CBltToDxt<GR_DXT1, T>;

// ---- registry --------------------------------------------------------------------------

struct KeyHash {
    // Collisions only cost time, as the map still compares whole keys.
    size_t operator()(const CBltHashKey& k) const {
        return (size_t(k.src) * 31 + k.dst) * 131 + k.options;
    }
};

class CBltRegistry {
public:
    // Order matters: Add overwrites an existing entry, so the dedicated XRGB/ARGB converter must
    // come after the general registration or the generic one would win. Palettized images are
    // registered as a source only.
    CBltRegistry() {
        RegisterAll(kLinearLayouts{}, kLinearLayouts{});
        RegisterFrom<TFmt<GR_P8, Pal>>(kLinearLayouts{});
        static const CBltXrgbArgb xrgbArgb;
        Add(GR_XRGB8888, GR_ARGB8888, &xrgbArgb);
        Add(GR_ARGB8888, GR_XRGB8888, &xrgbArgb);
        RegisterBlocks(kBlockPartners{});
    }
    // Null means there is no direct converter, as for DXT1 to "RGB 565"; BltImage then tries two
    // stages.
    const CBltInterface* Find(const CBltHashKey& key) const {
        auto it = map_.find(key);
        return it == map_.end() ? nullptr : it->second;
    }

private:
    void Add(unsigned s, unsigned d, const CBltInterface* b) {
        map_[CBltHashKey{uint16_t(s), uint16_t(d), 0}] = b;
    }
    // One static object per converter type. Converters hold no state of their own here, so formats
    // may share an instance, and the pointers stay valid for the map's lifetime.
    template <class T>
    static const CBltInterface* Instance() {
        static const T t;
        return &t;
    }
    template <class S, class... D>
    void RegisterFrom(TList<D...>) {
        (Add(S::kId, D::kId, Instance<CBltLinear<typename S::Type, typename D::Type>>()), ...);
    }
    // Pairs every source with every destination: 15 linear layouts give 225 entries, same-format
    // pairs included.
    template <class... S, class L>
    void RegisterAll(TList<S...>, L list) {
        (RegisterFrom<S>(list), ...);
    }
    template <class... P>
    void RegisterBlocks(TList<P...>) {
        (Add(GR_DXT1, P::kId, Instance<CBltFromDxt1<typename P::Type>>()), ...);
        (Add(GR_DXT3, P::kId, Instance<CBltFromDxt3<typename P::Type>>()), ...);
        (Add(GR_DXT5, P::kId, Instance<CBltFromDxt45<typename P::Type>>()), ...);
        (Add(GR_DXTL, P::kId, Instance<CBltFromDxt45<typename P::Type>>()), ...);
        (Add(GR_DXTN, P::kId, Instance<CBltFromDxt45<typename P::Type>>()), ...);
        (Add(GR_DXTA, P::kId, Instance<CBltFromDxta<typename P::Type>>()), ...);
        (Add(P::kId, GR_DXT1, Instance<CBltToDxt1<typename P::Type>>()), ...);
        (Add(P::kId, GR_DXT3, Instance<CBltToDxt<GR_DXT3, typename P::Type>>()), ...);
        (Add(P::kId, GR_DXT5, Instance<CBltToDxt<GR_DXT5, typename P::Type>>()), ...);
        (Add(P::kId, GR_DXTL, Instance<CBltToDxt<GR_DXTL, typename P::Type>>()), ...);
        (Add(P::kId, GR_DXTN, Instance<CBltToDxt<GR_DXTN, typename P::Type>>()), ...);
        (Add(P::kId, GR_DXTA, Instance<CBltToDxt<GR_DXTA, typename P::Type>>()), ...);
    }

    // Does not own the converters; they are function-level statics. Nothing is added once the
    // constructor has finished.
    std::unordered_map<CBltHashKey, const CBltInterface*, KeyHash> map_;
};

// Built on the first lookup; the language guarantees that concurrent first calls construct it only
// once.
const CBltRegistry& Registry() {
    static const CBltRegistry registry;
    return registry;
}

// Builds one copier per identifier in the sequence and indexes by format without a check, so
// format must be below the sequence length.
template <size_t... I>
const CBltInterface* CopyFor(unsigned format, std::index_sequence<I...>) {
    static const CBltNonConverting copies[] = {CBltNonConverting(I)...};
    return &copies[format];
}

}  // namespace

// Masks the input to 8 bits because Narrow may use it as a table index.
unsigned GrNarrowChannel(unsigned value8, unsigned bits) {
    return Narrow(value8 & 255, bits);
}
// The value is not masked here; it must already fit in the given number of bits.
unsigned GrWidenChannel(unsigned value, unsigned bits) {
    return Widen(value, bits);
}

void GrDecodeDxtBlock(unsigned format, const uint8_t* block, uint32_t out[16]) {
    DecodeBlock(format, block, out);
}

const CBltInterface* GrFindBlt(unsigned srcFormat, unsigned dstFormat, unsigned options) {
    return Registry().Find(CBltHashKey{uint16_t(srcFormat), uint16_t(dstFormat), options});
}

namespace {

// Converts level by level, face by face and slice by slice, directly or in two stages
// through "ARGB 8888".
int BltImage(GrImage* dst, const GrImage* src, const uint32_t* palette, const char16_t* op) {
    const CBltInterface* direct = nullptr;
    const CBltInterface* first = nullptr;
    const CBltInterface* second = nullptr;
    bool pal = palette != nullptr;
    // Equal formats are copied row by row, which avoids decoding and re-encoding blocks. A palette
    // rules this out because indices must be looked up.
    if (src->format == dst->format && !pal) {
        direct = CopyFor(src->format, std::make_index_sequence<GR_FORMAT_COUNT>{});
    } else {
        direct = GrFindBlt(src->format, dst->format);
        if (!direct) {
            // DXT1 to "RGB 565", for example, decodes to "ARGB 8888" and then packs. Both stages
            // must exist, and this is settled before anything is allocated.
            first = GrFindBlt(src->format, GR_ARGB8888);
            second = GrFindBlt(GR_ARGB8888, dst->format);
            if (!first || !second) {
                LogMessage(LOG_ERROR, "No conversion from %s to %s", GrFormatName(src->format),
                           GrFormatName(dst->format));
                return -2;
            }
            // Both lookups succeeded, so the identifiers are registered ones and the format info
            // can be dereferenced.
            LogOnce(__FILE__, __LINE__, u"%s: No direct blitter for conversion from %s to %s%s%s%s",
                    op, GrGetFormatInfo(src->format)->wideName,
                    GrGetFormatInfo(dst->format)->wideName, u"", u"", u"");
        }
    }
    uint8_t* temp = nullptr;
    // Sized for one slice of level 0 at 4 bytes per pixel. Later levels are never larger, so the
    // same buffer serves them all.
    if (!direct) temp = static_cast<uint8_t*>(QM_ALLOC(size_t(src->width) * src->height * 4, 0));
    for (unsigned face = 0; face < src->faces; ++face) {
        // Runs over the source's levels; extra levels in the destination are left as they were.
        for (unsigned l = 0; l < src->levels; ++l) {
            unsigned w = GrLevelSide(src->width, l), h = GrLevelSide(src->height, l);
            for (unsigned s = 0, n = GrLevelSide(src->depth, l); s < n; ++s) {
                const uint8_t* sp = GrImageLevel(src, l, face, s);
                uint8_t* dp = GrImageLevel(dst, l, face, s);
                if (direct) {
                    direct->Blt(dp, dst->pitch[l], sp, src->pitch[l], w, h, palette);
                } else {
                    first->Blt(temp, size_t(w) * 4, sp, src->pitch[l], w, h, palette);
                    // The first stage has already resolved palette indices, so the second gets no
                    // palette.
                    second->Blt(dp, dst->pitch[l], temp, size_t(w) * 4, w, h, nullptr);
                }
            }
        }
    }
    if (temp) QM_FREE(temp);
    return 0;
}

// The destination may have more levels, but not fewer, since BltImage writes every source level.
// Pitches need not match.
bool SameShape(const GrImage* dst, const GrImage* src) {
    return dst->width == src->width && dst->height == src->height && dst->depth == src->depth &&
           dst->faces == src->faces && dst->levels >= src->levels;
}

}  // namespace

int GrImageBlt(GrImage* dst, const GrImage* src) {
    if (!dst || !src) return -2;
    // Checked before anything else about the formats, so even a palettized source is refused.
    if (dst->format == GR_P8) {
        LogMessage(LOG_ERROR, "GrImageBlt(): cannot convert into a palettized image");
        return -1;
    }
    if (!SameShape(dst, src)) {
        LogMessage(LOG_ERROR, "GrImageBlt(): images differ in size or level count");
        return -2;
    }
    return BltImage(dst, src, src->palette, u"GrImageBlt()");
}

// On success the old image is freed and the caller's pointer replaced; on any failure the original
// stays in place and remains the caller's.
int Depalettize(GrImage** image, const uint32_t* palette, unsigned format) {
    if (!image || !*image || (*image)->format != GR_P8) return -2;
    GrImage* src = *image;
    if (!palette) palette = src->palette;
    if (format == GR_FORMAT_NONE) {
        format = GR_RGB888;
        // All 256 entries count, whether or not a pixel uses them, so one translucent unused entry
        // is enough to choose "ARGB 8888".
        for (unsigned i = 0; i < 256; ++i)
            if ((palette[i] >> 24) != 255) format = GR_ARGB8888;
    }
    if (format == GR_P8) return -1;
    GrImage* dst =
        GrImageAllocate(format, src->width, src->height, src->levels, src->depth, src->kind);
    if (!dst) return -2;
    int r = BltImage(dst, src, palette, u"Depalettize()");
    if (r != 0) {
        GrImageFree(dst);
        return r;
    }
    // Freed only after the conversion, because the palette may lie inside this image's own heap
    // block.
    GrImageFree(src);
    *image = dst;
    return 0;
}

// The caller owns the returned image and the source is left unchanged. A palettized target ends in
// null, because GrImageBlt refuses it and the new image is freed.
GrImage* GrImageConvert(const GrImage* image, unsigned format) {
    if (!image) return nullptr;
    GrImage* dst = GrImageAllocate(format, image->width, image->height, image->levels, image->depth,
                                   image->kind);
    if (!dst) return nullptr;
    if (GrImageBlt(dst, image) != 0) {
        GrImageFree(dst);
        return nullptr;
    }
    return dst;
}
