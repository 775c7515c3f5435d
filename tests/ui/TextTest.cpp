// Text tests check where text lands and in which colour, never exact glyph pixels: the faces
// that stand in for the design's vary from machine to machine.
#include <gtest/gtest.h>

#include <set>

#include "UiTestUtil.h"
#include "ui/Painter.h"

namespace {

constexpr uint32_t kBlack = 0xFF000000;

// The smallest rectangle holding every pixel that is not black, or an empty one.
UiRect InkBox(const CPainter& p) {
    UiRect box = {p.GetWidth(), p.GetHeight(), 0, 0};
    for (int32_t y = 0; y < p.GetHeight(); ++y)
        for (int32_t x = 0; x < p.GetWidth(); ++x)
            if (p.GetPixel(x, y) != kBlack) {
                box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x + 1),
                       std::max(box.bottom, y + 1)};
            }
    return box;
}

TEST(Text, WidthGrowsWithTheTextAndHeightFitsTheSize) {
    CPainter p(nullptr, CPainter::KIND_CLIENT, 10, 10);
    for (int32_t size : {10, 18}) {
        p.SelectFont("Verdana", size, 0);
        const int32_t one = p.TextWidth(u"M"), two = p.TextWidth(u"MM");
        EXPECT_GT(one, 0) << size;
        EXPECT_EQ(two, 2 * one) << size;
        EXPECT_GT(p.TextWidth(u"Settings window"), p.TextWidth(u"Settings")) << size;
        EXPECT_EQ(p.TextWidth(u""), 0);
        // A line is at least the character height and not absurdly more.
        EXPECT_GE(p.TextHeight(u"Mg"), size) << size;
        EXPECT_LE(p.TextHeight(u"Mg"), 2 * size) << size;
    }
    p.SelectFont("Verdana", 10, 0);
    const int32_t small = p.TextWidth(u"Resolution");
    p.SelectFont("Verdana", 20, FONT_BOLD);
    EXPECT_GT(p.TextWidth(u"Resolution"), small);
}

TEST(Text, LandsInsideItsBoxInItsColour) {
    struct Case {
        uint32_t flags;
        UiPoint at;
    } cases[] = {{0, {5, 4}}, {FONT_ANTIALIASED, {12, 10}}, {FONT_BOLD | FONT_ITALIC, {3, 20}}};
    for (const Case& c : cases) {
        CPainter p(nullptr, CPainter::KIND_CLIENT, 200, 60);
        p.SelectFont("Verdana", 14, c.flags);
        const std::u16string text = u"Hello, World";
        p.PushOrigin();
        p.MoveOrigin({2, 3});
        p.DrawText(text, c.at, 0xFF00FF00);
        p.PopOrigin();
        const UiRect box = {c.at.x + 2, c.at.y + 3, c.at.x + 2 + p.TextWidth(text),
                            c.at.y + 3 + p.TextHeight(text)};
        const UiRect ink = InkBox(p);
        SCOPED_TRACE(testing::Message() << "flags " << c.flags);
        ASSERT_FALSE(ink.IsEmpty());
        // Italic glyphs may lean a pixel or two past their advance.
        const int32_t slack = (c.flags & FONT_ITALIC) ? 3 : 1;
        EXPECT_GE(ink.left, box.left - slack);
        EXPECT_LE(ink.right, box.right + slack);
        EXPECT_GE(ink.top, box.top);
        EXPECT_LE(ink.bottom, box.bottom);
        EXPECT_GT(ink.Width(), box.Width() / 2);
        int full = 0;
        for (int32_t y = 0; y < 60; ++y)
            for (int32_t x = 0; x < 200; ++x) {
                const uint32_t px = p.GetPixel(x, y);
                // Only shades of green on black: red and blue stay 0.
                EXPECT_EQ(px & 0xFFFF00FF, kBlack);
                full += px == 0xFF00FF00;
            }
        EXPECT_GT(full, 0);
    }
}

TEST(Text, PlainFacesThresholdAntialiasedFacesBlend) {
    auto shades = [](uint32_t flags) {
        CPainter p(nullptr, CPainter::KIND_CLIENT, 120, 30);
        p.SelectFont("Verdana", 16, flags);
        p.DrawText(u"Quelmoth", {2, 2}, 0xFFFFFFFF);
        std::set<uint32_t> seen;
        for (uint32_t px : p.GetPixels()) seen.insert(px);
        return seen.size();
    };
    EXPECT_EQ(shades(0), 2u);  // black and white only
    EXPECT_GT(shades(FONT_ANTIALIASED), 2u);
}

TEST(Text, IsClipped) {
    CPainter p(nullptr, CPainter::KIND_CLIENT, 100, 30);
    p.SelectFont("Verdana", 14, 0);
    p.PushClip();
    p.IntersectClip({0, 0, 20, 30});
    p.DrawText(u"WWWWWWWW", {2, 2}, 0xFFFFFFFF);
    p.PopClip();
    EXPECT_GT(CountColor(p, {0, 0, 20, 30}, 0xFFFFFFFF), 0);
    EXPECT_EQ(CountOther(p, {20, 0, 100, 30}, kBlack), 0);
    // Text running off the surface is cut there.
    p.DrawText(u"WWWWWWWWWWWWWWWW", {-30, 20}, 0xFFFFFFFF);
    EXPECT_GT(CountColor(p, {0, 20, 100, 30}, 0xFFFFFFFF), 0);
}

}  // namespace
