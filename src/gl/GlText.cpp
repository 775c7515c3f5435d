/*
 * Draws UTF-16 text with OpenGL from a glyph atlas that FreeType fills on demand. Create has to
 * succeed first: it opens the font and makes the atlas, the program and the vertex setup. Measure
 * and Draw both decode text with NextCode and look codes up with Find, which renders an unseen
 * glyph, packs it into the atlas and caches its metrics. Even Measure can therefore upload to the
 * texture and needs the GL context current. Pen positions run in 1/64 pixel and are rounded only
 * where whole pixels are needed.
 */
#include "gl/GlText.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstring>
#include <vector>

#include "runtime/Heap.h"
#include "runtime/Log.h"
#include "runtime/Text.h"
#include "platform/FontFile.h"

namespace Gl {

namespace {

constexpr uint32_t kAtlasSide = 512;

// Positions are in target pixels and are mapped to -1..1: on a target 800 wide, x = 200 gives 200
// * 2 / 800 - 1 = -0.5. The y axis is negated, so y = 0 gives 1.
const char* kVertexShader = R"(#version 450 core
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 uv;
uniform vec2 targetSize;
out vec2 texCoord;
void main() {
    texCoord = uv;
    gl_Position = vec4(position.x * 2.0 / targetSize.x - 1.0,
                       1.0 - position.y * 2.0 / targetSize.y, 0.0, 1.0);
}
)";

// Here uv counts texels instead of running 0..1, and texelFetch reads one texel unfiltered. Its
// red value is the glyph's coverage, which scales the text's alpha.
const char* kFragmentShader = R"(#version 450 core
in vec2 texCoord;
uniform vec4 color;
layout(binding = 0) uniform sampler2D atlas;
out vec4 fragColor;
void main() {
    fragColor = vec4(color.rgb, color.a * texelFetch(atlas, ivec2(texCoord), 0).r);
}
)";

GLuint CompileShader(GLenum type, const char* text) {
    GLuint s = glCreateShader(type);
    glShaderSource(s, 1, &text, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[512] = {};
        glGetShaderInfoLog(s, sizeof(log), nullptr, log);
        LogMessage(LOG_ERROR, "Text shader: %s", log);
        glDeleteShader(s);
        return 0;
    }
    return s;
}

}  // namespace

// Handles that Create never reached are skipped, so a partly created font can be destroyed. The
// face goes before its library, because closing the library would free the face too.
CGlFont::~CGlFont() {
    if (buffer_) glDeleteBuffers(1, &buffer_);
    if (vao_) glDeleteVertexArrays(1, &vao_);
    if (program_) glDeleteProgram(program_);
    if (atlas_) glDeleteTextures(1, &atlas_);
    if (face_) FT_Done_Face(static_cast<FT_Face>(face_));
    if (library_) FT_Done_FreeType(static_cast<FT_Library>(library_));
    QM_FREE(glyphs_);
}

bool CGlFont::Create(const char* family, uint32_t cellHeight) {
    if (!FindFontFile(family, path_, sizeof(path_))) {
        LogMessage(LOG_ERROR, "No font found for '%s'", family);
        return false;
    }
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library)) {
        LogMessage(LOG_ERROR, "FreeType cannot start");
        return false;
    }
    // Stored at once, so the destructor frees it when a later step fails; the face and the atlas
    // are handled the same way.
    library_ = library;
    FT_Face face = nullptr;
    if (FT_New_Face(library, path_, 0, &face)) {
        LogMessage(LOG_ERROR, "Cannot open the font file %s", path_);
        return false;
    }
    face_ = face;
    // The cell height (ascender plus descender) is the requested height, as a Windows font
    // of positive height has it.
    FT_Size_RequestRec request = {FT_SIZE_REQUEST_TYPE_REAL_DIM, 0, FT_Long(cellHeight) * 64, 0, 0};
    // FreeType takes this size in 1/64 pixel, so a height of 16 is passed as 1024. The zero width
    // makes it scale horizontally as it does vertically.
    if (FT_Request_Size(face, &request)) {
        LogMessage(LOG_ERROR, "Cannot size the font %s", path_);
        return false;
    }
    cellHeight_ = cellHeight;
    // Rounds 1/64 pixel to the nearest pixel: 864 (13.5 pixels) gives 896 >> 6 = 14.
    ascender_ = int32_t((face->size->metrics.ascender + 32) >> 6);

    glCreateTextures(GL_TEXTURE_2D, 1, &atlas_);
    glTextureStorage2D(atlas_, 1, GL_R8, kAtlasSide, kAtlasSide);
    glClearTexImage(atlas_, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);

    GLuint vs = CompileShader(GL_VERTEX_SHADER, kVertexShader);
    GLuint fs = CompileShader(GL_FRAGMENT_SHADER, kFragmentShader);
    if (!vs || !fs) {
        if (vs) glDeleteShader(vs);
        if (fs) glDeleteShader(fs);
        return false;
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    // The shaders are attached, so GL only marks them here and frees them together with the
    // program.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) {
        LogMessage(LOG_ERROR, "The text shader does not link");
        glDeleteProgram(program);
        return false;
    }
    targetLoc_ = glGetUniformLocation(program, "targetSize");
    colorLoc_ = glGetUniformLocation(program, "color");

    glCreateBuffers(1, &buffer_);
    glCreateVertexArrays(1, &vao_);
    glVertexArrayVertexBuffer(vao_, 0, buffer_, 0, 4 * sizeof(float));
    glEnableVertexArrayAttrib(vao_, 0);
    glEnableVertexArrayAttrib(vao_, 1);
    glVertexArrayAttribFormat(vao_, 0, 2, GL_FLOAT, GL_FALSE, 0);
    glVertexArrayAttribFormat(vao_, 1, 2, GL_FLOAT, GL_FALSE, 2 * sizeof(float));
    glVertexArrayAttribBinding(vao_, 0, 0);
    glVertexArrayAttribBinding(vao_, 1, 0);
    // Set last, because Draw tests it: a font whose Create failed draws nothing.
    program_ = program;
    return true;
}

// Returns the next code point and moves p past it; p must not stand on the terminator. The pair
// D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. A surrogate without its partner is returned
// as it is.
uint32_t CGlFont::NextCode(const char16_t*& p) {
    uint32_t c = *p++;
    if (c >= 0xD800 && c < 0xDC00 && *p >= 0xDC00 && *p < 0xE000)
        c = 0x10000 + ((c - 0xD800) << 10) + (*p++ - 0xDC00);
    return c;
}

// The returned pointer holds only until the next call, which may grow and move the array. A code
// FreeType cannot load gives null and is not cached, so it is tried again next time.
const CGlFont::Glyph* CGlFont::Find(uint32_t code) {
    for (uint32_t i = 0; i < glyphCount_; ++i)
        if (glyphs_[i].code == code) return &glyphs_[i];
    FT_Face face = static_cast<FT_Face>(face_);
    if (FT_Load_Char(face, code, FT_LOAD_RENDER)) return nullptr;
    const FT_Bitmap& bm = face->glyph->bitmap;
    Glyph g{code,
            int16_t(face->glyph->bitmap_left),
            int16_t(face->glyph->bitmap_top),
            uint16_t(bm.width),
            uint16_t(bm.rows),
            0,
            0,
            int32_t(face->glyph->advance.x)};
    if (bm.width && bm.rows) {
        // One texel stays free after each glyph: at penX_ 500 a width of 11 still fits (512),
        // while 12 gives 513 and starts a new row below the tallest glyph of this one.
        if (penX_ + bm.width + 1 > kAtlasSide) {
            penX_ = 1;
            penY_ += rowHeight_ + 1;
            rowHeight_ = 0;
        }
        // A full atlas draws the glyph as a space.
        if (penY_ + bm.rows + 1 > kAtlasSide || bm.width + 2 > kAtlasSide) {
            g.width = g.height = 0;
        } else {
            std::vector<uint8_t> rows(size_t(bm.width) * bm.rows);
            // Rows are copied one by one because FreeType's pitch, the byte step between rows, can
            // differ from the width.
            for (unsigned y = 0; y < bm.rows; ++y)
                std::memcpy(&rows[size_t(y) * bm.width], bm.buffer + ptrdiff_t(y) * bm.pitch,
                            bm.width);
            glTextureSubImage2D(atlas_, 0, GLint(penX_), GLint(penY_), GLsizei(bm.width),
                                GLsizei(bm.rows), GL_RED, GL_UNSIGNED_BYTE, rows.data());
            g.u = uint16_t(penX_);
            g.v = uint16_t(penY_);
            penX_ += bm.width + 1;
            if (bm.rows > rowHeight_) rowHeight_ = bm.rows;
        }
    }
    if (glyphCount_ == glyphCapacity_) {
        glyphCapacity_ = glyphCapacity_ ? glyphCapacity_ * 2 : 128;
        glyphs_ = static_cast<Glyph*>(QM_REALLOC(glyphs_, glyphCapacity_ * sizeof(Glyph), 0));
    }
    glyphs_[glyphCount_] = g;
    return &glyphs_[glyphCount_++];
}

int32_t CGlFont::Measure(const char16_t* text) {
    if (!face_) return 0;
    int32_t widest = 0, pen = 0;
    for (const char16_t* p = text; *p;) {
        uint32_t c = NextCode(p);
        if (c == '\n') {
            pen = 0;
            continue;
        }
        if (const Glyph* g = Find(c)) pen += g->advance;
        // Rounded up, so a partly covered pixel counts: a pen of 641 gives 704 >> 6 = 11.
        int32_t w = (pen + 63) >> 6;
        if (w > widest) widest = w;
    }
    return widest;
}

void CGlFont::Draw(const char16_t* text, int32_t x, int32_t y, uint32_t argb, Gr::Size target,
                   const int32_t clip[4]) {
    if (!program_ || clip[2] <= clip[0] || clip[3] <= clip[1]) return;
    std::vector<float> v;
    int32_t pen = 0, line = 0;
    for (const char16_t* p = text; *p;) {
        uint32_t c = NextCode(p);
        if (c == '\n') {
            pen = 0;
            line += int32_t(cellHeight_);
            continue;
        }
        const Glyph* g = Find(c);
        if (!g) continue;
        if (g->width) {
            // Only the drawn position is rounded, to the nearest pixel (a pen of 100 gives 132 >>
            // 6 = 2). The pen keeps its fraction, so rounding errors do not add up along the line.
            float x0 = float(x + ((pen + 32) >> 6) + g->left);
            float y0 = float(y + line + ascender_ - g->top);
            float x1 = x0 + g->width, y1 = y0 + g->height;
            // The quad spans as many texels as pixels, so pixel centres meet texel centres: with
            // u0 = 20 the first pixel gets 20.5, which the shader cuts to 20.
            float u0 = g->u, v0 = g->v, u1 = u0 + g->width, v1 = v0 + g->height;
            const float quad[6][4] = {{x0, y0, u0, v0}, {x1, y0, u1, v0}, {x0, y1, u0, v1},
                                      {x0, y1, u0, v1}, {x1, y0, u1, v0}, {x1, y1, u1, v1}};
            for (const auto& q : quad) v.insert(v.end(), q, q + 4);
        }
        pen += g->advance;
    }
    if (v.empty()) return;

    GLint viewport[4], scissor[4], oldProgram = 0, oldVao = 0, oldTexture = 0;
    glGetIntegerv(GL_VIEWPORT, viewport);
    glGetIntegerv(GL_SCISSOR_BOX, scissor);
    glGetIntegerv(GL_CURRENT_PROGRAM, &oldProgram);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &oldVao);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &oldTexture);
    GLboolean blend = glIsEnabled(GL_BLEND), depth = glIsEnabled(GL_DEPTH_TEST),
              cull = glIsEnabled(GL_CULL_FACE), stencil = glIsEnabled(GL_STENCIL_TEST),
              scissorOn = glIsEnabled(GL_SCISSOR_TEST);
    GLint blendSrc = 0, blendDst = 0, blendSrcA = 0, blendDstA = 0;
    glGetIntegerv(GL_BLEND_SRC_RGB, &blendSrc);
    glGetIntegerv(GL_BLEND_DST_RGB, &blendDst);
    glGetIntegerv(GL_BLEND_SRC_ALPHA, &blendSrcA);
    glGetIntegerv(GL_BLEND_DST_ALPHA, &blendDstA);

    glViewport(0, 0, GLsizei(target.width), GLsizei(target.height));
    glEnable(GL_SCISSOR_TEST);
    glScissor(clip[0], clip[1], clip[2] - clip[0], clip[3] - clip[1]);
    glEnable(GL_BLEND);
    // Colour is blended by the source alpha, while the factors zero and one leave the target's own
    // alpha as it was.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_STENCIL_TEST);
    glUseProgram(program_);
    glUniform2f(targetLoc_, float(target.width), float(target.height));
    glUniform4f(colorLoc_, float(argb >> 16 & 255) / 255.0f, float(argb >> 8 & 255) / 255.0f,
                float(argb & 255) / 255.0f, float(argb >> 24) / 255.0f);
    glBindTextureUnit(0, atlas_);
    // Each call gives the buffer new storage under the same name, so the vertex array's binding
    // still holds and earlier draws keep the data they were issued with.
    glNamedBufferData(buffer_, GLsizeiptr(v.size() * sizeof(float)), v.data(), GL_STREAM_DRAW);
    glBindVertexArray(vao_);
    glDrawArrays(GL_TRIANGLES, 0, GLsizei(v.size() / 4));

    glBindVertexArray(GLuint(oldVao));
    glUseProgram(GLuint(oldProgram));
    glBindTextureUnit(0, GLuint(oldTexture));
    glBlendFuncSeparate(GLenum(blendSrc), GLenum(blendDst), GLenum(blendSrcA), GLenum(blendDstA));
    // Blending and the scissor test were switched on above, so they only ever need switching off;
    // the other three were switched off and may need switching on.
    if (!blend) glDisable(GL_BLEND);
    if (depth) glEnable(GL_DEPTH_TEST);
    if (cull) glEnable(GL_CULL_FACE);
    if (stencil) glEnable(GL_STENCIL_TEST);
    if (!scissorOn) glDisable(GL_SCISSOR_TEST);
    glScissor(scissor[0], scissor[1], scissor[2], scissor[3]);
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
}

}  // namespace Gl
