// FreeType faces and their glyphs for the painters, cached by face name, size and flags.
#include "ui/FontCache.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <memory>

#include "runtime/Log.h"
#include "platform/FontFile.h"
#include "ui/Painter.h"

namespace {

// The design keeps 63 characters of a face name in a cache key.
constexpr size_t kFaceNameKept = 63;

struct FontCache {
    FT_Library library = nullptr;
    std::unordered_map<std::string, std::unique_ptr<CUiFont>> fonts;
};

// Process-wide because fonts are costly to load and every window draws with the same few;
// the painter count decides when the cache is made and freed.
FontCache* gFontCache = nullptr;
unsigned gFontCacheUsers = 0;

std::string FontKey(const char* face, int32_t size, uint32_t flags) {
    std::string key(face ? face : "");
    if (key.size() > kFaceNameKept) key.resize(kFaceNameKept);
    return key + '\x01' + std::to_string(size) + '\x01' + std::to_string(flags);
}

// A fontconfig pattern asking for the face in the weight and slant of the flags.
std::string FontPattern(const char* face, uint32_t flags) {
    std::string pattern(face ? face : "sans-serif");
    if (pattern.size() > kFaceNameKept) pattern.resize(kFaceNameKept);
    if (flags & FONT_BOLD) pattern += ":bold";
    if (flags & FONT_ITALIC) pattern += ":italic";
    return pattern;
}

}  // namespace

std::u32string CodePoints(const std::u16string& text) {
    std::u32string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
            ++i;
        }
        out.push_back(c);
    }
    return out;
}

CUiFont::~CUiFont() {
    if (face_) FT_Done_Face(static_cast<FT_Face>(face_));
}

bool CUiFont::Create(void* library, const char* face, int32_t size, uint32_t flags) {
    char path[1024];
    if (!FindFontFile(FontPattern(face, flags).c_str(), path, sizeof(path))) {
        LogMessage(LOG_ERROR, "No font found for '%s'", face ? face : "");
        return false;
    }
    FT_Face ftFace = nullptr;
    if (FT_New_Face(static_cast<FT_Library>(library), path, 0, &ftFace)) {
        LogMessage(LOG_ERROR, "Cannot open the font file %s", path);
        return false;
    }
    face_ = ftFace;
    // The size is the em height, as a Windows font of negative height has it.
    if (FT_Set_Pixel_Sizes(ftFace, 0, FT_UInt(size > 0 ? size : 1))) {
        LogMessage(LOG_ERROR, "Cannot size the font %s", path);
        return false;
    }
    antialiased_ = (flags & FONT_ANTIALIASED) != 0;
    ascent_ = int32_t((ftFace->size->metrics.ascender + 63) >> 6);
    height_ = ascent_ + int32_t((-ftFace->size->metrics.descender + 63) >> 6);
    return true;
}

const CUiFont::Glyph* CUiFont::GetGlyph(char32_t code) {
    auto it = glyphs_.find(code);
    if (it != glyphs_.end()) return &it->second;
    FT_Face face = static_cast<FT_Face>(face_);
    // Plain faces are rasterised by FreeType's hinted monochrome mode, as a platform draws
    // non-antialiased text: thresholding grey coverage loses thin stems at small sizes.
    FT_Int32 load = FT_LOAD_RENDER | (antialiased_ ? FT_LOAD_TARGET_NORMAL : FT_LOAD_TARGET_MONO);
    if (FT_Load_Char(face, code, load)) return nullptr;
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bm = slot->bitmap;
    Glyph glyph;
    glyph.left = slot->bitmap_left;
    glyph.top = slot->bitmap_top;
    glyph.width = int32_t(bm.width);
    glyph.height = int32_t(bm.rows);
    glyph.advance = int32_t((slot->advance.x + 32) >> 6);
    glyph.coverage.resize(size_t(glyph.width) * size_t(glyph.height));
    const bool mono = bm.pixel_mode == FT_PIXEL_MODE_MONO;
    for (int32_t y = 0; y < glyph.height; ++y) {
        const uint8_t* row = bm.buffer + y * bm.pitch;
        for (int32_t x = 0; x < glyph.width; ++x)
            glyph.coverage[size_t(y) * size_t(glyph.width) + size_t(x)] =
                mono ? ((row[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0) : row[x];
    }
    return &glyphs_.emplace(code, std::move(glyph)).first->second;
}

int32_t CUiFont::MeasureWidth(const std::u16string& text) {
    int32_t width = 0;
    for (char32_t c : CodePoints(text))
        if (const Glyph* g = GetGlyph(c)) width += g->advance;
    return width;
}

void FontCacheAcquire() {
    if (gFontCacheUsers++ > 0) return;
    gFontCache = new FontCache;
    if (FT_Init_FreeType(&gFontCache->library)) {
        LogMessage(LOG_ERROR, "FreeType cannot start");
        gFontCache->library = nullptr;
    }
}

void FontCacheRelease() {
    if (gFontCacheUsers == 0 || --gFontCacheUsers > 0) return;
    gFontCache->fonts.clear();
    if (gFontCache->library) FT_Done_FreeType(gFontCache->library);
    delete gFontCache;
    gFontCache = nullptr;
}

CUiFont* FontCacheGet(const char* face, int32_t size, uint32_t flags) {
    if (!gFontCache || !gFontCache->library) return nullptr;
    std::unique_ptr<CUiFont>& slot = gFontCache->fonts[FontKey(face, size, flags)];
    if (!slot) {
        auto font = std::make_unique<CUiFont>();
        if (!font->Create(gFontCache->library, face, size, flags)) return nullptr;
        slot = std::move(font);
    }
    return slot.get();
}
