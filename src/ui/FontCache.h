// The toolkit's fonts: FreeType faces found through fontconfig, with their rendered glyphs,
// kept in one cache that all painters share. The cache lives from the first painter to the
// last, which hold it through FontCacheAcquire / FontCacheRelease.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class CUiFont {
public:
    // A rendered glyph: coverage 0 to 255 per pixel, placed relative to the pen on the baseline.
    struct Glyph {
        int32_t left = 0, top = 0, width = 0, height = 0, advance = 0;
        std::vector<uint8_t> coverage;
    };

    CUiFont() = default;
    ~CUiFont();
    CUiFont(const CUiFont&) = delete;
    CUiFont& operator=(const CUiFont&) = delete;

    // size is the character (em) height in pixels. False without a usable face.
    bool Create(void* library, const char* face, int32_t size, uint32_t flags);
    // Null for a code point the face cannot render.
    const Glyph* GetGlyph(char32_t code);
    bool IsAntialiased() const { return antialiased_; }
    int32_t GetAscent() const { return ascent_; }
    // Ascent plus descent, the height of a line of text.
    int32_t GetHeight() const { return height_; }
    int32_t MeasureWidth(const std::u16string& text);

private:
    void* face_ = nullptr;  // FT_Face
    bool antialiased_ = false;
    int32_t ascent_ = 0, height_ = 0;
    std::unordered_map<char32_t, Glyph> glyphs_;
};

void FontCacheAcquire();
void FontCacheRelease();
// The cached font for the key (created on first request), or null when no face can be
// loaded or no painter holds the cache.
CUiFont* FontCacheGet(const char* face, int32_t size, uint32_t flags);
// The code points of UTF-16 text, in order, so that callers walk glyphs, not units.
std::u32string CodePoints(const std::u16string& text);
