// The painter: GDI's drawing rules on a 32-bit off-screen surface, with stacks of clip
// rectangles and origins, copied to the SDL window in one step.
#include "ui/Painter.h"

#include <SDL.h>

#include <algorithm>
#include <climits>
#include <cmath>

#include "ui/FontCache.h"

namespace {

// "No clip set" is a rectangle larger than any surface, so that the clip can always be
// intersected with the surface, whatever size the surface takes later.
constexpr UiRect kNoClip = {INT_MIN / 2, INT_MIN / 2, INT_MAX / 2, INT_MAX / 2};

// Rectangles that do not overlap give one whose right or bottom lies before its left or top.
// Callers either test IsEmpty or run loops that then make no pass.
UiRect Intersect(const UiRect& a, const UiRect& b) {
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
            std::min(a.bottom, b.bottom)};
}

UiRect Offset(const UiRect& r, UiPoint by) {
    return {r.left + by.x, r.top + by.y, r.right + by.x, r.bottom + by.y};
}

// The top byte of a caller's colour is ignored; pixels are stored with alpha 0xFF.
uint32_t Opaque(uint32_t color) { return 0xFF000000 | (color & 0x00FFFFFF); }

// Applying it twice restores an opaque pixel: 0xFF102030 becomes 0xFFEFDFCF and then 0xFF102030
// again.
uint32_t Invert(uint32_t pixel) { return Opaque(pixel ^ 0x00FFFFFF); }

// Mixes each channel by coverage / 255, with 127 added to round to nearest. Source 200 over 100 at
// coverage 128 gives (25600 + 12700 + 127) / 255 = 150; coverage 0 keeps dst and 255 gives src
// exactly.
uint32_t Blend(uint32_t dst, uint32_t src, uint32_t coverage) {
    auto channel = [&](unsigned shift) {
        const uint32_t d = (dst >> shift) & 0xFF, s = (src >> shift) & 0xFF;
        return ((s * coverage + d * (255 - coverage) + 127) / 255) << shift;
    };
    return 0xFF000000 | channel(16) | channel(8) | channel(0);
}

// Bresenham's line from one point to the other, both end points included.
template <typename Plot>
void WalkLine(UiPoint from, UiPoint to, Plot&& plot) {
    // dy is kept negative so that one error term serves all slopes. From (0,0) to (3,1), err
    // starts at 2 and the walk visits (0,0), (1,0), (2,1) and (3,1).
    const int32_t dx = std::abs(to.x - from.x), dy = -std::abs(to.y - from.y);
    const int32_t sx = from.x < to.x ? 1 : -1, sy = from.y < to.y ? 1 : -1;
    int32_t err = dx + dy;
    UiPoint p = from;
    for (;;) {
        plot(p.x, p.y);
        // Tested after plotting, so a line whose ends coincide still draws one pixel.
        if (p.x == to.x && p.y == to.y) return;
        const int32_t e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            p.x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            p.y += sy;
        }
    }
}

}  // namespace

// Negative sizes count as zero. pixels_ is sized from the clamped members, so width_ and height_
// must be declared before it in the class. The origin stack starts with one entry, which the code
// reading origins_.back() depends on.
CPainter::CPainter(SDL_Window* window, Kind kind, int32_t width, int32_t height,
                   UiPoint clientOrigin)
    : window_(window),
      kind_(kind),
      width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      clientOrigin_(clientOrigin),
      pixels_(size_t(width_) * size_t(height_), 0xFF000000),
      clip_(kNoClip),
      origins_{UiPoint{}} {
    // Paired with the release in the destructor. Fonts belong to the shared cache, so a font
    // pointer is good only while some painter holds it.
    FontCacheAcquire();
}

CPainter::~CPainter() { FontCacheRelease(); }

// ---- clip and origin ----------------------------------------------------------------------

UiRect CPainter::SurfaceClip() const { return Intersect(clip_, {0, 0, width_, height_}); }

UiRect CPainter::ToSurface(const UiRect& r) const { return Offset(r, origins_.back()); }

// The clip is stored in surface coordinates, so later origin moves do not shift it. It can only
// shrink here; PopClip brings a wider one back.
void CPainter::IntersectClip(const UiRect& r) {
    clip_ = Intersect(clip_, ToSurface(r));
    clipSet_ = true;
}

// The rectangle and its flag live in two stacks that must be pushed and popped together.
void CPainter::PushClip() {
    clipStack_.push_back(clip_);
    clipSetStack_.push_back(clipSet_);
}

void CPainter::PopClip() {
    // An unmatched pop leaves the current clip as it is.
    if (clipStack_.empty()) return;
    clip_ = clipStack_.back();
    clipSet_ = clipSetStack_.back();
    clipStack_.pop_back();
    clipSetStack_.pop_back();
}

UiPoint CPainter::GetOrigin() const { return origins_.back(); }

// Only the top entry is reset; PopOrigin still returns to the one saved below it.
void CPainter::ResetOrigin() { origins_.back() = {}; }

// The copy makes later moves relative to the current origin, so nested offsets add up.
void CPainter::PushOrigin() { origins_.push_back(origins_.back()); }

void CPainter::PopOrigin() {
    // The bottom entry stays, so that an unmatched pop leaves a usable origin.
    if (origins_.size() > 1) origins_.pop_back();
}

void CPainter::MoveOrigin(UiPoint offset) {
    origins_.back().x += offset.x;
    origins_.back().y += offset.y;
}

// The area is copied, in surface coordinates, and null removes the limit. It serves the IsVisible
// test and is not part of SurfaceClip, so it does not cut what is drawn.
void CPainter::SetUpdateArea(const UiRect* area) {
    hasUpdate_ = area != nullptr;
    if (area) update_ = *area;
}

bool CPainter::IsVisible(const UiRect& r) const {
    return !hasUpdate_ || !Intersect(ToSurface(r), update_).IsEmpty();
}

// ---- pixels -------------------------------------------------------------------------------

template <typename Op>
void CPainter::ForEachPixel(const UiRect& surfaceRect, Op&& op) {
    // Cutting to the surface is what keeps the row and column indexes below inside pixels_.
    const UiRect r = Intersect(surfaceRect, SurfaceClip());
    if (r.IsEmpty()) return;
    for (int32_t y = r.top; y < r.bottom; ++y) {
        uint32_t* row = &pixels_[size_t(y) * size_t(width_)];
        for (int32_t x = r.left; x < r.right; ++x) row[x] = op(row[x]);
    }
}

void CPainter::SetSurfacePixel(int32_t x, int32_t y, uint32_t color) {
    if (SurfaceClip().Contains({x, y})) pixels_[size_t(y) * size_t(width_) + size_t(x)] = color;
}

void CPainter::XorSurfacePixel(int32_t x, int32_t y) {
    if (!SurfaceClip().Contains({x, y})) return;
    uint32_t& p = pixels_[size_t(y) * size_t(width_) + size_t(x)];
    p = Invert(p);
}

void CPainter::PutPixel(int32_t x, int32_t y, uint32_t color) {
    const UiPoint o = origins_.back();
    SetSurfacePixel(x + o.x, y + o.y, Opaque(color));
}

void CPainter::FillRect(const UiRect& r, uint32_t color) {
    const uint32_t c = Opaque(color);
    ForEachPixel(ToSurface(r), [c](uint32_t) { return c; });
}

void CPainter::XorRect(const UiRect& r) { ForEachPixel(ToSurface(r), Invert); }

// The sides overlap at the corners, which does no harm with a plain fill but would cancel out with
// an inverting one.
void CPainter::FrameRect(const UiRect& r, uint32_t color) {
    if (r.IsEmpty()) return;
    FillRect({r.left, r.top, r.right, r.top + 1}, color);
    FillRect({r.left, r.bottom - 1, r.right, r.bottom}, color);
    FillRect({r.left, r.top, r.left + 1, r.bottom}, color);
    FillRect({r.right - 1, r.top, r.right, r.bottom}, color);
}

void CPainter::DrawBevel(const UiRect& r, uint32_t color, bool raised, bool filled) {
    if (r.IsEmpty()) return;
    const uint32_t light = ScaleColor(color, 143, 99), dark = ScaleColor(color, 41, 99);
    // A sunken bevel swaps the shades, so its top and left edges are the dark ones.
    const uint32_t topLeft = raised ? light : dark, bottomRight = raised ? dark : light;
    // The left column keeps the bottom-left corner and the right column the top-right one.
    FillRect({r.left, r.top, r.left + 1, r.bottom}, topLeft);
    FillRect({r.left + 1, r.top, r.right - 1, r.top + 1}, topLeft);
    FillRect({r.right - 1, r.top, r.right, r.bottom}, bottomRight);
    FillRect({r.left + 1, r.bottom - 1, r.right - 1, r.bottom}, bottomRight);
    // An unfilled bevel leaves the pixels inside its one-pixel border as they were.
    if (filled) FillRect({r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}, color);
}

void CPainter::DrawLine(UiPoint from, UiPoint to, uint32_t color) {
    const UiPoint o = origins_.back();
    const uint32_t c = Opaque(color);
    // The ends are moved to the surface and the whole line is walked, with each pixel clipped on
    // its own, so a clip edge never changes which pixels the line passes through.
    WalkLine({from.x + o.x, from.y + o.y}, {to.x + o.x, to.y + o.y},
             [&](int32_t x, int32_t y) { SetSurfacePixel(x, y, c); });
}

void CPainter::XorLine(UiPoint from, UiPoint to) {
    const UiPoint o = origins_.back();
    WalkLine({from.x + o.x, from.y + o.y}, {to.x + o.x, to.y + o.y},
             [&](int32_t x, int32_t y) { XorSurfacePixel(x, y); });
}

// Nothing is scaled: a 20 by 20 bitmap in a 16 by 30 rectangle shows its left 16 columns and all
// 20 rows, and the rest of the rectangle is untouched.
void CPainter::DrawBitmap(const UiRect& r, const UiBitmap& bitmap) {
    const UiRect dst = ToSurface({r.left, r.top, r.left + std::min(r.Width(), bitmap.width),
                                  r.top + std::min(r.Height(), bitmap.height)});
    // dst stays uncut because source positions are counted from it: if the clip hides five columns
    // on the left, copying starts at source column 5.
    const UiRect vis = Intersect(dst, SurfaceClip());
    if (vis.IsEmpty()) return;
    for (int32_t y = vis.top; y < vis.bottom; ++y) {
        const uint32_t* src = &bitmap.pixels[size_t(y - dst.top) * size_t(bitmap.width)];
        uint32_t* row = &pixels_[size_t(y) * size_t(width_)];
        // The bitmap's alpha is dropped, so its pixels replace what is below them instead of
        // blending.
        for (int32_t x = vis.left; x < vis.right; ++x) row[x] = Opaque(src[x - dst.left]);
    }
}

// ---- polygons and ellipses ----------------------------------------------------------------

void CPainter::FillPolygon(uint32_t count, const UiPoint* points, uint32_t color) {
    // Scan lines through the pixel centres, alternate (even-odd) rule: a pixel is inside
    // when its centre is, which leaves out the right and bottom edges as GDI does.
    int32_t top = INT_MAX, bottom = INT_MIN;
    // With no points, top stays above bottom and the scan loop does not run.
    for (uint32_t i = 0; i < count; ++i) {
        top = std::min(top, points[i].y);
        bottom = std::max(bottom, points[i].y);
    }
    std::vector<double> crossings;
    for (int32_t y = top; y < bottom; ++y) {
        // Vertices have whole coordinates, so a line at y + 0.5 never meets one, and the closed
        // outline gives an even number of crossings.
        const double cy = y + 0.5;
        crossings.clear();
        for (uint32_t i = 0; i < count; ++i) {
            const UiPoint a = points[i], b = points[(i + 1) % count];
            // Skips edges that lie wholly on one side of the line. Horizontal edges are among
            // them, so the division below never has a zero divisor.
            if ((a.y <= cy) == (b.y <= cy)) continue;
            crossings.push_back(a.x + (cy - a.y) * double(b.x - a.x) / double(b.y - a.y));
        }
        std::sort(crossings.begin(), crossings.end());
        for (size_t i = 0; i + 1 < crossings.size(); i += 2) {
            // Rounds to the first pixel whose centre is at or right of the crossing: 2.5 gives 2
            // and 2.6 gives 3. A square from 0 to 4 crosses at 0 and 4 and fills pixels 0 to 3.
            const int32_t x0 = int32_t(std::ceil(crossings[i] - 0.5));
            const int32_t x1 = int32_t(std::ceil(crossings[i + 1] - 0.5));
            FillRect({x0, y, x1, y + 1}, color);
        }
    }
}

void CPainter::DrawPolygon(uint32_t count, const UiPoint* points, uint32_t outline,
                           uint32_t fill) {
    if (count == 0 || !points) return;
    // The fill goes first because it can cover outline pixels on the left and top edges.
    FillPolygon(count, points, fill);
    for (uint32_t i = 0; i < count; ++i) DrawLine(points[i], points[(i + 1) % count], outline);
}

void CPainter::DrawEllipse(const UiRect& r, uint32_t outline, uint32_t fill) {
    if (r.IsEmpty()) return;
    // Pixel centres inside the ellipse through the outer pixels' centres (radii grown by
    // half a pixel); an inside pixel with an outside 4-neighbour is on the outline.
    const double cx = (r.left + r.right - 1) / 2.0, cy = (r.top + r.bottom - 1) / 2.0;
    // For a 5 by 5 box at 0 the centre is 2 and the radius 2.5: pixel (0,0) gives 0.64 + 0.64 =
    // 1.28 and is outside, while (0,1) gives 0.64 + 0.16 = 0.8 and is inside.
    const double ax = r.Width() / 2.0, ay = r.Height() / 2.0;
    auto inside = [&](int32_t x, int32_t y) {
        if (x < r.left || x >= r.right || y < r.top || y >= r.bottom) return false;
        const double u = (x - cx) / ax, v = (y - cy) / ay;
        return u * u + v * v <= 1.0;
    };
    for (int32_t y = r.top; y < r.bottom; ++y)
        for (int32_t x = r.left; x < r.right; ++x) {
            if (!inside(x, y)) continue;
            const bool edge = !inside(x - 1, y) || !inside(x + 1, y) || !inside(x, y - 1) ||
                              !inside(x, y + 1);
            PutPixel(x, y, edge ? outline : fill);
        }
}

// ---- text ---------------------------------------------------------------------------------

void CPainter::SelectFont(const char* face, int32_t size, uint32_t flags) {
    // A failed lookup leaves font_ null, so the next text call falls back to the default font in
    // Font().
    font_ = FontCacheGet(face, size, flags);
}

CUiFont* CPainter::Font() {
    // Text before any SelectFont uses the toolkit's own font.
    if (!font_) SelectFont("Verdana", 10, 0);
    // Still null if the default font cannot be loaded either, so callers have to test the result.
    return static_cast<CUiFont*>(font_);
}

void CPainter::DrawText(const std::u16string& text, UiPoint at, uint32_t color) {
    CUiFont* font = Font();
    if (!font) return;
    const UiRect clip = SurfaceClip();
    const uint32_t c = Opaque(color);
    const UiPoint o = origins_.back();
    int32_t penX = at.x + o.x;
    // The caller's point is the top left of the line, while glyphs hang from the baseline. With
    // the text at y 2 and an ascent of 10 the baseline is 12, and a glyph with top 7 starts at y
    // 5.
    const int32_t baseline = at.y + o.y + font->GetAscent();
    for (char32_t code : CodePoints(text)) {
        const CUiFont::Glyph* g = font->GetGlyph(code);
        // A glyph that cannot be rendered takes no width, just as in MeasureWidth, so measured and
        // drawn text agree.
        if (!g) continue;
        const UiRect box = {penX + g->left, baseline - g->top, penX + g->left + g->width,
                            baseline - g->top + g->height};
        // box stays uncut because coverage is indexed from its corner. A glyph without pixels,
        // such as a space, makes no pass here but still advances the pen.
        const UiRect vis = Intersect(box, clip);
        for (int32_t y = vis.top; y < vis.bottom; ++y)
            for (int32_t x = vis.left; x < vis.right; ++x) {
                const uint32_t cov =
                    g->coverage[size_t(y - box.top) * size_t(g->width) + size_t(x - box.left)];
                uint32_t& p = pixels_[size_t(y) * size_t(width_) + size_t(x)];
                // Plain fonts hold only coverage 0 or 255, so each pixel is either set or left
                // alone.
                if (font->IsAntialiased())
                    p = Blend(p, c, cov);
                else if (cov >= 128)
                    p = c;
            }
        penX += g->advance;
    }
}

int32_t CPainter::TextWidth(const std::u16string& text) {
    CUiFont* font = Font();
    return font ? font->MeasureWidth(text) : 0;
}

// The text has no effect on the result, which is the height of one line in the current font.
int32_t CPainter::TextHeight(const std::u16string& text) {
    CUiFont* font = Font();
    return font ? font->GetHeight() : 0;
}

// ---- the window ---------------------------------------------------------------------------

void CPainter::XorDotted(UiPoint from, UiPoint to) {
    // Straight on the window, like a drag outline that the next repaint wipes out.
    SDL_Surface* screen = window_ ? SDL_GetWindowSurface(window_) : nullptr;
    // The loop below writes whole 32-bit pixels, so other window formats are left alone.
    if (!screen || screen->format->BytesPerPixel != 4) return;
    const UiPoint w = WindowOffset();
    // The points land on the window's surface rather than the painter's, so the client offset is
    // added to the origin. The clip is not applied here; only the screen bounds are.
    const UiPoint o = {origins_.back().x + w.x, origins_.back().y + w.y};
    if (SDL_LockSurface(screen) != 0) return;
    bool on = true;
    WalkLine({from.x + o.x, from.y + o.y}, {to.x + o.x, to.y + o.y}, [&](int32_t x, int32_t y) {
        // The dot phase flips on every step, even off screen, so the pattern does not depend on
        // how much of the line is visible.
        if (on && x >= 0 && y >= 0 && x < screen->w && y < screen->h) {
            auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(screen->pixels) +
                                                    size_t(y) * size_t(screen->pitch));
            // Drawing the same line again in the same direction restores the window's pixels.
            row[x] ^= 0x00FFFFFF;
        }
        on = !on;
    });
    SDL_UnlockSurface(screen);
    SDL_UpdateWindowSurface(window_);
}

void CPainter::XorDottedLine(UiPoint from, UiPoint to) { XorDotted(from, to); }

void CPainter::XorDottedRect(const UiRect& r) {
    if (r.IsEmpty()) return;
    const int32_t right = r.right - 1, bottom = r.bottom - 1;
    // Each side starts one pixel after the last one ended, so no corner is inverted twice and
    // lost. A 10 by 8 rectangle takes 10 + 7 + 9 + 6 = 32 pixels, its exact outline.
    XorDotted({r.left, r.top}, {right, r.top});
    XorDotted({right, r.top + 1}, {right, bottom});
    XorDotted({right - 1, bottom}, {r.left, bottom});
    XorDotted({r.left, bottom - 1}, {r.left, r.top + 1});
}

UiPoint CPainter::WindowOffset() const {
    // A frame painter's surface is the whole window; a client painter's starts at the client area.
    return kind_ == KIND_CLIENT ? clientOrigin_ : UiPoint{};
}

void CPainter::CopyToWindow() {
    const UiPoint at = WindowOffset();
    SDL_Surface* screen = window_ ? SDL_GetWindowSurface(window_) : nullptr;
    if (!screen || pixels_.empty()) return;
    // SDL wraps pixels_ without copying it, so the vector must not be resized before the surface
    // is freed, and freeing the surface leaves the vector intact.
    SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(
        pixels_.data(), width_, height_, 32, width_ * 4, SDL_PIXELFORMAT_ARGB8888);
    if (!source) return;
    SDL_Rect dst = {at.x, at.y, width_, height_};
    // A surface with an alpha channel blends by default in SDL; since stored pixels have alpha
    // 0xFF, the blit amounts to a plain copy.
    SDL_BlitSurface(source, nullptr, screen, &dst);
    SDL_FreeSurface(source);
    SDL_UpdateWindowSurface(window_);
}

// Makes the same copy as PresentFrame; where the picture lands depends on the painter's kind,
// through WindowOffset.
void CPainter::Present() { CopyToWindow(); }

void CPainter::PresentFrame() { CopyToWindow(); }

void CPainter::ResetToWindow() {
    if (!window_) return;
    int w = 0, h = 0;
    SDL_GetWindowSize(window_, &w, &h);
    // An unchanged size keeps the picture already drawn.
    if (w == width_ && h == height_) return;
    width_ = std::max(w, 0);
    height_ = std::max(h, 0);
    // A new size discards the old picture and starts from opaque black, so everything has to be
    // painted again. The clip and origin stacks are kept.
    pixels_.assign(size_t(width_) * size_t(height_), 0xFF000000);
}
