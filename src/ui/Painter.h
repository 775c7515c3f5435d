// The toolkit's painting: colours and the four colour schemes, 32-bit pictures, and the
// painter that controls and window frames draw through onto an off-screen 32-bit surface
// with GDI's pixel rules (right and bottom edges exclusive, one-pixel lines with the end
// point set), copied to the SDL window in one step. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SDL_Window;
class CUiFont;

struct UiPoint {
    int32_t x = 0, y = 0;
};

// Right and bottom are exclusive.
struct UiRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    int32_t Width() const { return right - left; }
    int32_t Height() const { return bottom - top; }
    bool IsEmpty() const { return right <= left || bottom <= top; }
    bool Contains(UiPoint p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
};

// ---- colours and schemes ------------------------------------------------------------------

// C×m/d: each of red, green and blue times m over d in integer arithmetic, capped at 255;
// the result's alpha is 255.
uint32_t ScaleColor(uint32_t color, uint32_t m, uint32_t d);

constexpr unsigned kSchemeCount = 4;
constexpr unsigned kSchemeColorCount = 11;
// Colour n (0 to 10) of the current scheme.
uint32_t SchemeColor(unsigned n);
// The current scheme, process-wide: scheme 2 at program start.
unsigned GetSchemeIndex();
void SelectScheme(unsigned index);
// Advances the current scheme to the next one, after scheme 3 back to 0; returns the new index.
unsigned SelectNextScheme();

// ---- pictures -----------------------------------------------------------------------------

// A top-down 32-bit picture, 0xAARRGGBB per pixel (the alpha byte is ignored when drawn).
struct UiBitmap {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t At(int32_t x, int32_t y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

// The face picture of a button or check box of w x h from the base colour and the edge colour;
// empty when w or h is below 6.
UiBitmap MakeFaceBitmap(int32_t w, int32_t h, uint32_t base, uint32_t edge, bool pressed);

// ---- the painter --------------------------------------------------------------------------

// Font flags.
enum : uint32_t { FONT_ANTIALIASED = 1, FONT_BOLD = 2, FONT_ITALIC = 4 };

class CPainter {
public:
    enum Kind : uint32_t { KIND_FRAME = 0, KIND_CLIENT = 1 };
    // A painter of width x height pixels for a window (null: none, for tests). A client
    // painter presents into the window's client area, which starts at clientOrigin in the
    // window; a frame painter covers the whole window.
    CPainter(SDL_Window* window, Kind kind, int32_t width, int32_t height,
             UiPoint clientOrigin = {});
    ~CPainter();
    CPainter(const CPainter&) = delete;
    CPainter& operator=(const CPainter&) = delete;

    // The operations, in the order of the design (coordinates relative to the current origin).
    void IntersectClip(const UiRect& r);
    void PopClip();
    void PushClip();
    void DrawEllipse(const UiRect& r, uint32_t outline, uint32_t fill);
    void DrawBitmap(const UiRect& r, const UiBitmap& bitmap);
    void DrawLine(UiPoint from, UiPoint to, uint32_t color);
    void XorLine(UiPoint from, UiPoint to);
    void PutPixel(int32_t x, int32_t y, uint32_t color);
    void DrawPolygon(uint32_t count, const UiPoint* points, uint32_t outline, uint32_t fill);
    void DrawBevel(const UiRect& r, uint32_t color, bool raised, bool filled);
    void FillRect(const UiRect& r, uint32_t color);
    void XorRect(const UiRect& r);
    void FrameRect(const UiRect& r, uint32_t color);
    void XorDottedLine(UiPoint from, UiPoint to);
    void XorDottedRect(const UiRect& r);
    void DrawText(const std::u16string& text, UiPoint at, uint32_t color);
    void SelectFont(const char* face, int32_t size, uint32_t flags);
    // Copies the surface into the window's client area (client painters).
    void Present();
    // Copies the surface to the whole window (frame painters).
    void PresentFrame();
    // Takes the window's current size again (frame painters, before each frame repaint).
    void ResetToWindow();
    // True when no update area is pending, or when r (moved by the current origin) overlaps it.
    bool IsVisible(const UiRect& r) const;
    int32_t TextHeight(const std::u16string& text);
    int32_t TextWidth(const std::u16string& text);
    void ResetOrigin();
    void PopOrigin();
    void PushOrigin();
    void MoveOrigin(UiPoint offset);

    // The area being repainted, in surface coordinates (null: none pending).
    void SetUpdateArea(const UiRect* area);
    UiPoint GetOrigin() const;
    int32_t GetWidth() const { return width_; }
    int32_t GetHeight() const { return height_; }
    // The surface, top row first, 0xFFRRGGBB (tests and presenting).
    const std::vector<uint32_t>& GetPixels() const { return pixels_; }
    uint32_t GetPixel(int32_t x, int32_t y) const {
        return pixels_[size_t(y) * size_t(width_) + size_t(x)];
    }

private:
    SDL_Window* window_;
    Kind kind_;
    int32_t width_, height_;
    UiPoint clientOrigin_;
    std::vector<uint32_t> pixels_;
    std::vector<UiRect> clipStack_;  // surface coordinates
    UiRect clip_;
    bool clipSet_ = false;
    std::vector<UiPoint> origins_;
    UiRect update_;
    bool hasUpdate_ = false;
    void* font_ = nullptr;  // the selected entry of the font cache
    std::vector<bool> clipSetStack_;  // clipSet_ beside each clipStack_ entry

    UiRect SurfaceClip() const;
    UiRect ToSurface(const UiRect& r) const;
    template <typename Op>
    void ForEachPixel(const UiRect& surfaceRect, Op&& op);
    void SetSurfacePixel(int32_t x, int32_t y, uint32_t color);
    void XorSurfacePixel(int32_t x, int32_t y);
    void FillPolygon(uint32_t count, const UiPoint* points, uint32_t color);
    CUiFont* Font();
    void XorDotted(UiPoint from, UiPoint to);
    UiPoint WindowOffset() const;
    void CopyToWindow();
};
