// Text for the device: one face found through fontconfig ("verdana", or the closest sans
// face), rasterised by FreeType into a glyph atlas and drawn as alpha-blended quads.
#pragma once

#include <cstdint>

#include "gl/GlApi.h"
#include "gr/Gr.h"

namespace Gl {

class CGlFont {
public:
    CGlFont() = default;
    ~CGlFont();
    CGlFont(const CGlFont&) = delete;
    CGlFont& operator=(const CGlFont&) = delete;

    // Cell height in pixels (ascender plus descender). False (logged) without a usable face.
    bool Create(const char* family, uint32_t cellHeight);
    bool IsReady() const { return program_ != 0; }
    const char* GetFilePath() const { return path_; }

    // Width in pixels of the widest line.
    int32_t Measure(const char16_t* text);
    // Draws text with its cell's top-left corner at x, y (pixels, y downward) into the bound
    // framebuffer of the given size, clipped to clip. Line breaks start a new line.
    void Draw(const char16_t* text, int32_t x, int32_t y, uint32_t argb, Gr::Size target,
              const int32_t clip[4]);

private:
    struct Glyph {
        uint32_t code;
        int16_t left, top;       // bitmap offset from the pen on the baseline
        uint16_t width, height;  // bitmap size
        uint16_t u, v;           // place in the atlas
        int32_t advance;         // 26.6
    };
    const Glyph* Find(uint32_t code);
    static uint32_t NextCode(const char16_t*& p);

    void* library_ = nullptr;  // FT_Library
    void* face_ = nullptr;     // FT_Face
    char path_[512] = {};
    uint32_t cellHeight_ = 0;
    int32_t ascender_ = 0;
    Glyph* glyphs_ = nullptr;
    uint32_t glyphCount_ = 0, glyphCapacity_ = 0;
    uint32_t penX_ = 1, penY_ = 1, rowHeight_ = 0;
    GLuint atlas_ = 0;
    GLuint program_ = 0;
    GLuint vao_ = 0;
    GLuint buffer_ = 0;
    GLint targetLoc_ = -1, colorLoc_ = -1;
};

}  // namespace Gl
