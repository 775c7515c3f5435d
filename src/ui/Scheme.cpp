// Colour arithmetic, the four built-in colour schemes with the process-wide choice among
// them, and the procedurally drawn face of buttons and check boxes.
#include "ui/Painter.h"

namespace {

// Colours here are 0xAARRGGBB words, and the schemes' entries are opaque. SchemeColor reads them
// through the process-wide index, so a change by SelectScheme or SelectNextScheme shows from the
// next lookup on, but nothing here repaints. MakeFaceBitmap does not consult the scheme: it
// derives its shades from the two colours it is given, through ScaleColor, so a face made earlier
// keeps its old colours until its owner makes it again.
const uint32_t kSchemes[kSchemeCount][kSchemeColorCount] = {
    {0xff1e1e1e, 0xffffffff, 0xffffffff, 0xff000000, 0xffff0b34, 0xffffffff, 0xff1e1e1e,
     0xff282828, 0xff000000, 0xffff0d36, 0xff000000},
    {0xff51493f, 0xffc0c0c0, 0xffffffff, 0xff141414, 0xffff9f40, 0xff000000, 0xffc8baa8,
     0xff7c7061, 0xffbaa992, 0xffffffff, 0xffbaa992},
    {0xff335478, 0xffc0c0c0, 0xffffffff, 0xff141414, 0xff26e3f8, 0xff000000, 0xffaebca9,
     0xff485743, 0xff789070, 0xffffffff, 0xff789070},
    {0xff4c4c4c, 0xffc0c0c0, 0xffffffff, 0xff141414, 0xff7393a4, 0xff000000, 0xffdad3b8,
     0xff7c7458, 0xffbaaf85, 0xffffffff, 0xffbaaf85},
};

// Process-wide because every window shares one look and the frame's scheme button switches
// all of them at once.
unsigned gSchemeIndex = 2;

// Multiplies before dividing to keep the fraction, and caps at 255 so that a bright channel cannot
// spill into its neighbour: 200 * 217 / 100 is 434 and becomes 255. d must not be 0.
uint32_t ScaleChannel(uint32_t color, unsigned shift, uint32_t m, uint32_t d) {
    uint32_t v = ((color >> shift) & 0xFF) * m / d;
    return (v > 255 ? 255 : v) << shift;
}

}  // namespace

// The input's alpha is dropped and the result is opaque.
uint32_t ScaleColor(uint32_t color, uint32_t m, uint32_t d) {
    return 0xFF000000 | ScaleChannel(color, 16, m, d) | ScaleChannel(color, 8, m, d) |
           ScaleChannel(color, 0, m, d);
}

uint32_t SchemeColor(unsigned n) {
    return n < kSchemeColorCount ? kSchemes[gSchemeIndex][n] : 0xFF000000;
}

unsigned GetSchemeIndex() { return gSchemeIndex; }

void SelectScheme(unsigned index) {
    // An index out of range is ignored, which keeps gSchemeIndex valid for the unchecked row
    // lookup in SchemeColor.
    if (index < kSchemeCount) gSchemeIndex = index;
}

unsigned SelectNextScheme() {
    gSchemeIndex = (gSchemeIndex + 1) % kSchemeCount;
    return gSchemeIndex;
}

// ---- the face picture ---------------------------------------------------------------------

namespace {

constexpr uint32_t kBlack = 0;

// One row of the face: columns 0, 1, 2, the middle, then w-3, w-2, w-1.
struct FaceRow {
    uint32_t cells[7];
};

// Needs a width of at least 6: at 6 the middle loop does not run and the six fixed columns fill
// the row exactly.
void PutFaceRow(UiBitmap& bitmap, int32_t y, const FaceRow& row) {
    const int32_t w = bitmap.width;
    uint32_t* out = &bitmap.pixels[size_t(y) * size_t(w)];
    out[0] = row.cells[0];
    out[1] = row.cells[1];
    out[2] = row.cells[2];
    for (int32_t x = 3; x < w - 3; ++x) out[x] = row.cells[3];
    out[w - 3] = row.cells[4];
    out[w - 2] = row.cells[5];
    out[w - 1] = row.cells[6];
}

}  // namespace

UiBitmap MakeFaceBitmap(int32_t w, int32_t h, uint32_t base, uint32_t edge, bool pressed) {
    UiBitmap bitmap;
    if (w < 6 || h < 6) return bitmap;
    bitmap.width = w;
    bitmap.height = h;
    bitmap.pixels.assign(size_t(w) * size_t(h), kBlack);
    auto E = [edge](uint32_t m, uint32_t d) { return ScaleColor(edge, m, d); };
    auto B = [base](uint32_t m, uint32_t d) { return ScaleColor(base, m, d); };

    PutFaceRow(bitmap, 0, {{edge, E(83, 100), E(73, 100), E(69, 100), E(73, 100), E(83, 100), edge}});
    PutFaceRow(bitmap, 1, {{E(83, 100), E(45, 100), E(16, 100), kBlack, E(16, 100), E(93, 100),
                            E(124, 100)}});
    // A pressed face differs in its inner top row and inner left column, where the highlight gives
    // way to 62% of the base.
    PutFaceRow(bitmap, 2, {{E(73, 100), E(16, 100), B(75, 100), pressed ? B(62, 100) : B(217, 100),
                            B(42, 100), E(16, 100), E(140, 100)}});
    // The middle darkens from the full base colour towards 60% going down.
    const int32_t n = h - 6;
    for (int32_t i = 0; i < n; ++i) {
        // With h = 26, n is 20: the first row gets 60 + 800 / 20 = 100 and the last 60 + 40 / 20 =
        // 62. At h = 6 the loop does not run, so n = 0 is no divisor.
        const uint32_t p = uint32_t(60 + (40 * (n - i)) / n);
        PutFaceRow(bitmap, 3 + i, {{E(69, 100), kBlack, pressed ? B(62, 100) : B(168, 100),
                                    B(p, 100), B(68, 225), kBlack, E(148, 100)}});
    }
    PutFaceRow(bitmap, h - 3, {{E(73, 100), E(16, 100), B(39, 100), B(58, 100), B(24, 225),
                                E(16, 100), E(140, 100)}});
    PutFaceRow(bitmap, h - 2, {{E(81, 97), E(90, 97), E(16, 97), kBlack, E(16, 97), E(135, 100),
                                E(120, 100)}});
    PutFaceRow(bitmap, h - 1, {{edge, E(120, 97), E(136, 97), E(144, 97), E(136, 97), E(120, 100),
                                edge}});
    return bitmap;
}
