// Helpers of the toolkit's tests: keeping the process-wide scheme, and reading painted pixels.
#pragma once

#include <cstdint>

#include "ui/Painter.h"

// Restores the current scheme when it goes, so tests that switch schemes leave none behind.
class CSchemeGuard {
public:
    explicit CSchemeGuard(unsigned index) : saved_(GetSchemeIndex()) { SelectScheme(index); }
    ~CSchemeGuard() { SelectScheme(saved_); }

private:
    unsigned saved_;
};

// Pixels of the rectangle (surface coordinates) whose colour is not the given one.
inline int CountOther(const CPainter& p, const UiRect& r, uint32_t color) {
    int n = 0;
    for (int32_t y = r.top; y < r.bottom; ++y)
        for (int32_t x = r.left; x < r.right; ++x) n += p.GetPixel(x, y) != color;
    return n;
}

inline int CountColor(const CPainter& p, const UiRect& r, uint32_t color) {
    return r.Width() * r.Height() - CountOther(p, r, color);
}
