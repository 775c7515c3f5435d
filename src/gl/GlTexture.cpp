/*
 * Makes, fills, reads back and frees OpenGL texture objects behind the Gr::ITexture interface, and
 * writes their images to files. Images from files go through ImageForUpload, which converts a
 * format GL cannot hold, and then CreateFromImage, while empty textures go through MakeStorage. A
 * 2D texture is edited by Lock, which hands out a staging copy of level 0, and Unlock, which
 * uploads it and marks the mip chain stale until GetGlTexture rebuilds it. Live objects are
 * chained from s_first, so DeviceLostAll can drop storage and a later DeviceResetAll can make it
 * again. GL calls here need a current context.
 */
#include "gl/GlTexture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "files/File.h"
#include "gl/GlFormat.h"
#include "runtime/Heap.h"
#include "runtime/Log.h"
#include "runtime/Text.h"

namespace Gl {

namespace {

// A limit of the GL implementation, the same for every context of the process, asked once.
GLint g_maxTextureSize = 0;

// Zero stands for "not asked yet", so the first call needs a current context.
GLint MaxTextureSize() {
    if (!g_maxTextureSize) glGetIntegerv(GL_MAX_TEXTURE_SIZE, &g_maxTextureSize);
    return g_maxTextureSize;
}

// Consulted only by MakeStorage. Loaded images skip it: a GR_AL8 file is still accepted there and
// stored as GR_AL88.
bool FormatUsableForCreation(uint32_t format) {
    return format < GR_FORMAT_COUNT && format != GR_AL8 && format != GR_P8 && format != GR_DXTA;
}

// What GL holds for a format it cannot take as it is.
uint32_t StorageFormatFor(uint32_t format) {
    // Callers dereference GlFormatOf of the result without a test, so both fallback formats below
    // must have an entry in that table.
    if (GlFormatOf(format)) return format;
    if (format == GR_AL44 || format == GR_AL8) return GR_AL88;
    return GR_ARGB8888;
}

// The widening comes before the multiplication: a pitch of 65536 bytes times 65536 rows is 2^32,
// which would wrap to 0 in 32 bits.
size_t LevelBytes(uint32_t format, uint32_t w, uint32_t h) {
    return size_t(GrRowPitch(format, w)) * GrRowCount(format, h);
}

// The swizzle is state of the texture object, not of its storage, which is why GetSrgbTexture has
// to copy it to its view.
void ApplySwizzle(GLuint texture, const GlFormat& f) {
    glTextureParameteriv(texture, GL_TEXTURE_SWIZZLE_RGBA, f.swizzle);
}

// Writes one whole level of one face. Only the compressed calls are told the byte count; for the
// others GL works out the row stride from the context's unpack state, which must agree with how
// data is packed.
void UploadLevel(GLuint texture, GLenum target, uint32_t level, uint32_t face, uint32_t w,
                 uint32_t h, const GlFormat& f, const void* data, size_t bytes) {
    GLsizei gw = GLsizei(w), gh = GLsizei(h);
    // Direct state access treats a cube map as six layers, so the face goes in as the z offset
    // with a depth of 1.
    if (target == GL_TEXTURE_CUBE_MAP) {
        if (f.compressed)
            glCompressedTextureSubImage3D(texture, GLint(level), 0, 0, GLint(face), gw, gh, 1,
                                          f.internalFormat, GLsizei(bytes), data);
        else
            glTextureSubImage3D(texture, GLint(level), 0, 0, GLint(face), gw, gh, 1, f.format,
                                f.type, data);
    } else if (f.compressed) {
        glCompressedTextureSubImage2D(texture, GLint(level), 0, 0, gw, gh, f.internalFormat,
                                      GLsizei(bytes), data);
    } else {
        glTextureSubImage2D(texture, GLint(level), 0, 0, gw, gh, f.format, f.type, data);
    }
}

// Serves 2D textures and cube maps alike, since a 2D texture is simply layer 0. The byte count is
// the room in data: GL raises an error instead of writing past it.
void DownloadLevel(GLuint texture, uint32_t level, uint32_t face, uint32_t w, uint32_t h,
                   const GlFormat& f, void* data, size_t bytes) {
    GLsizei gw = GLsizei(w), gh = GLsizei(h);
    if (f.compressed)
        glGetCompressedTextureSubImage(texture, GLint(level), 0, 0, GLint(face), gw, gh, 1,
                                       GLsizei(bytes), data);
    else
        glGetTextureSubImage(texture, GLint(level), 0, 0, GLint(face), gw, gh, 1, f.format, f.type,
                             GLsizei(bytes), data);
}

// A decoded image in a format GL holds: the image itself, or a converted copy to free.
const GrImage* ImageForUpload(const GrImage* image, GrImage** owned) {
    *owned = nullptr;
    // Returns null when the conversion fails. Otherwise the result is valid until the caller frees
    // *owned, which stays null when the image is used as it is.
    uint32_t store = StorageFormatFor(image->format);
    if (store == image->format) return image;
    *owned = GrImageConvert(image, store);
    return *owned;
}

// Zero sides are refused too, which keeps the later "side - 1" and level arithmetic from wrapping.
bool SizeFits(uint32_t w, uint32_t h) {
    GLint max = MaxTextureSize();
    return w && h && w <= uint32_t(max) && h <= uint32_t(max);
}

}  // namespace

// ---- the list of all textures ---------------------------------------------------------

CGlTexture* CGlTexture::s_first = nullptr;

// Puts the new texture at the head of the list. The links are changed without a lock, so textures
// must not be created or destroyed on two threads at once.
CGlTexture::CGlTexture(uint32_t kind, uint32_t flags) : kind_(kind), flags_(flags) {
    next_ = s_first;
    if (s_first) s_first->prev_ = this;
    s_first = this;
}

// The derived destructor has already deleted the texture by now. GL keeps the shared storage alive
// until the view is deleted as well, so this order works. A null prev_ means this object is the
// head, and s_first has to move on.
CGlTexture::~CGlTexture() {
    DropSrgbView();
    if (prev_)
        prev_->next_ = next_;
    else
        s_first = next_;
    if (next_) next_->prev_ = prev_;
}

// The test sees the count before the decrement, so the object goes when the count falls from 1 to
// 0. Factories return objects with a count of 1, which belongs to the caller.
void CGlTexture::Release() {
    if (refCount_-- == 1) HeapDelete(this);
}

// next_ is read after the call, so an OnDeviceLost override must not destroy the texture it runs
// on.
void CGlTexture::DeviceLostAll() {
    for (CGlTexture* t = s_first; t; t = t->next_) t->OnDeviceLost();
}

// Must follow DeviceLostAll: the overrides build storage only where none is left.
void CGlTexture::DeviceResetAll() {
    for (CGlTexture* t = s_first; t; t = t->next_) t->OnDeviceReset();
}

size_t CGlTexture::LiveCount() {
    size_t n = 0;
    for (CGlTexture* t = s_first; t; t = t->next_) ++n;
    return n;
}

uint32_t TextureLevelCount(uint32_t width, uint32_t height) {
    uint32_t m = width > height ? width : height;
    // __builtin_clz is undefined for 0, so an empty size leaves here.
    if (!m) return 1;
    uint32_t k = 31 - uint32_t(__builtin_clz(m));
    uint32_t levels = k + 1;
    // 256 gives k = 8 and 9 levels. 300 has bit 7 clear and also gives 9; 400 (256 + 128 + 16) has
    // it set and gives 10, one more than its real chain, so MakeStorage caps the count.
    if ((m & (m - 1)) && k >= 1 && (m >> (k - 1) & 1)) ++levels;
    return levels;
}

// ---- 2D textures -----------------------------------------------------------------------

CGlTexture2d* CGlTexture2d::Create(uint32_t format, Gr::Size size, uint32_t flags, uint32_t levels,
                                   uint32_t antialias, uint32_t samples) {
    // The result is not null when storage could not be made; HasStorage tells the two apart. The
    // fields are set first because MakeStorage reads them, both here and after a device reset.
    CGlTexture2d* t = QM_NEW(CGlTexture2d, flags);
    t->width_ = size.width;
    t->height_ = size.height;
    t->format_ = format;
    t->levels_ = levels;
    t->antialias_ = antialias;
    t->samples_ = samples;
    t->MakeStorage();
    return t;
}

bool CGlTexture2d::MakeStorage() {
    bool target = flags_ & Gr::TEXTURE_RENDER_TARGET;
    // A render target gets no substitute format: it must be one GL takes directly, and GL cannot
    // draw into compressed ones. The null test has to precede the look at compressed.
    if (!FormatUsableForCreation(format_) || (target && !GlFormatOf(format_)) ||
        (target && GlFormatOf(format_)->compressed)) {
        LogMessage(LOG_ERROR, "Cannot create a %s texture with format %s",
                   target ? "render-target" : "plain", GrFormatName(format_));
        return false;
    }
    if (!SizeFits(width_, height_)) {
        LogMessage(LOG_ERROR, "Cannot create a texture of %ux%u", width_, height_);
        return false;
    }
    storeFormat_ = StorageFormatFor(format_);
    storeWidth_ = width_;
    storeHeight_ = height_;
    const GlFormat& f = *GlFormatOf(storeFormat_);
    // A multisampled target has only a renderbuffer. texture_ stays 0, and that makes Lock,
    // ReadBack and SaveToFile give up on it. A sample count of 0 or 1 takes the texture path
    // below.
    if (target && samples_ > 1) {
        glCreateRenderbuffers(1, &renderbuffer_);
        glNamedRenderbufferStorageMultisample(renderbuffer_, GLsizei(samples_), f.internalFormat,
                                              GLsizei(width_), GLsizei(height_));
        storageLevels_ = 1;
        return true;
    }
    uint32_t full = GrFullLevelCount(width_, height_);
    // The mipmap flag overrides the requested count with the full chain; otherwise the request is
    // capped, so 10 levels asked of a 400 x 400 texture become 9. Without the flag levels_ must be
    // at least 1, as GL refuses storage with no levels.
    storageLevels_ = (flags_ & Gr::TEXTURE_MIPMAPS) ? full : (levels_ < full ? levels_ : full);
    glCreateTextures(GL_TEXTURE_2D, 1, &texture_);
    // Immutable storage is required by glTextureView, which GetSrgbTexture uses.
    glTextureStorage2D(texture_, GLsizei(storageLevels_), f.internalFormat, GLsizei(width_),
                       GLsizei(height_));
    ApplySwizzle(texture_, f);
    glTextureParameteri(texture_, GL_TEXTURE_MAX_LEVEL, GLint(storageLevels_ - 1));
    glTextureParameteri(texture_, GL_TEXTURE_MIN_FILTER,
                        storageLevels_ > 1 ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
    // Fresh storage has undefined contents; null data clears it to zero. GL does not accept this
    // call for compressed formats.
    if (!f.compressed)
        for (uint32_t l = 0; l < storageLevels_; ++l)
            glClearTexImage(texture_, GLint(l), f.format, f.type, nullptr);
    return true;
}

void CGlTexture::DropSrgbView() {
    if (srgbView_) glDeleteTextures(1, &srgbView_);
    srgbView_ = srgbOf_ = 0;
}

GLuint CGlTexture::GetSrgbTexture() {
    // Asked for first so that a stale mip chain is rebuilt; the view shares the storage and shows
    // the new levels.
    GLuint texture = GetGlTexture();
    // The cached view counts only while it belongs to the current texture name. TakeContents swaps
    // names but not views, and the mismatch with srgbOf_ then leads to a new view here.
    if (!texture || (srgbView_ && srgbOf_ == texture)) return srgbView_ ? srgbView_ : texture;
    DropSrgbView();
    // Each format with an sRGB twin in the same view class.
    static const GLenum kTwins[][2] = {
        {GL_RGBA8, GL_SRGB8_ALPHA8},
        {GL_RGB8, GL_SRGB8},
        {0x83F1, 0x8C4D},  // DXT1 -> COMPRESSED_SRGB_ALPHA_S3TC_DXT1_EXT
        {0x83F2, 0x8C4E},  // DXT3
        {0x83F3, 0x8C4F},  // DXT5
    };
    // The base class does not know the storage format of its derived classes, so GL is asked.
    GLint format = 0, levels = 0;
    glGetTextureLevelParameteriv(texture, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    glGetTextureParameteriv(texture, GL_TEXTURE_IMMUTABLE_LEVELS, &levels);
    GLenum twin = 0;
    for (const auto& t : kTwins)
        if (GLenum(format) == t[0]) twin = t[1];
    if (!twin || levels < 1) return texture;
    bool cube = kind_ == Gr::TEXTURE_CUBE;
    // glTextureView needs a name that has no target yet, so glCreateTextures would not do here.
    glGenTextures(1, &srgbView_);
    // The view spans every level, and six layers for a cube map, where a 2D view takes one.
    glTextureView(srgbView_, cube ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D, texture, twin, 0,
                  GLuint(levels), 0, cube ? 6 : 1);
    // A view starts with default parameters, so the channel mapping set by ApplySwizzle is carried
    // over. The initial values are the identity mapping.
    GLint swizzle[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};
    glGetTextureParameteriv(texture, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    glTextureParameteriv(srgbView_, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    srgbOf_ = texture;
    return srgbView_;
}

// Zeroing the names is what makes HasStorage false. Size, format and flags stay, so MakeStorage
// can build the same texture again.
void CGlTexture2d::FreeStorage() {
    DropSrgbView();
    if (texture_) glDeleteTextures(1, &texture_);
    if (renderbuffer_) glDeleteRenderbuffers(1, &renderbuffer_);
    texture_ = renderbuffer_ = 0;
}

namespace {
// Bytes per texel of a format whose texels are bytes of unsigned normalised channels; 0 for
// the others.
uint32_t ByteChannelTexel(const GlFormat& f) {
    if (f.compressed) return 0;
    // Four 8-bit channels packed in a word: each byte is averaged on its own, so their order does
    // not matter.
    if (f.type == GL_UNSIGNED_INT_8_8_8_8_REV) return 4;
    if (f.type != GL_UNSIGNED_BYTE) return 0;
    switch (f.format) {
        case GL_RGB:
        case GL_BGR: return 3;
        case GL_RG: return 2;
        case GL_RED: return 1;
        // Returning 0 for an uncompressed format leaves its chain to glGenerateTextureMipmap in
        // CreateFromImage.
        default: return 0;
    }
}

// The next level of a mip chain: every texel the rounded mean of its 2x2 block (the box filter
// D3DX uses), a block cut by an odd edge repeating the edge texel.
std::vector<uint8_t> HalveLevel(const uint8_t* src, uint32_t w, uint32_t h, uint32_t texel) {
    // Both sides must be at least 1. Rows in and out are tightly packed.
    uint32_t nw = GrLevelSide(w, 1), nh = GrLevelSide(h, 1);
    std::vector<uint8_t> out(size_t(nw) * nh * texel);
    for (uint32_t y = 0; y < nh; ++y) {
        const uint8_t* row0 = src + size_t(std::min(2 * y, h - 1)) * w * texel;
        // The clamp matters when a side is 1: with h = 1 and y = 0, min(1, 0) makes row1 the same
        // as row0, so the single row counts twice.
        const uint8_t* row1 = src + size_t(std::min(2 * y + 1, h - 1)) * w * texel;
        for (uint32_t x = 0; x < nw; ++x) {
            size_t x0 = size_t(std::min(2 * x, w - 1)) * texel;
            size_t x1 = size_t(std::min(2 * x + 1, w - 1)) * texel;
            uint8_t* to = &out[(size_t(y) * nw + x) * texel];
            // Adding 2 before the division rounds to nearest: 10, 11, 12 and 14 sum to 47, and 49
            // / 4 gives 12. The largest sum, 4 * 255 + 2, still yields 255, so the cast loses
            // nothing.
            for (uint32_t c = 0; c < texel; ++c)
                to[c] = uint8_t((row0[x0 + c] + row0[x1 + c] + row1[x0 + c] + row1[x1 + c] + 2) / 4);
        }
    }
    return out;
}

// A texture with storage for the image's levels (or a full chain filtered from level 0 when a
// file has none), every face uploaded. Returns the GL name; storageLevels receives the count.
// Chains of byte formats are filtered here: on Mesa's software rasteriser the driver's first
// glGenerateMipmap compiles its blit shaders, the largest single cost of a demo's start-up.
GLuint CreateFromImage(GLenum target, const GrImage* src, uint32_t faces, uint32_t* storageLevels) {
    // The format must already have passed ImageForUpload, or this dereferences null.
    const GlFormat& f = *GlFormatOf(src->format);
    // A compressed image with one level keeps just that level, since no chain is filtered for it.
    bool generate = src->levels == 1 && !f.compressed;
    uint32_t full = GrFullLevelCount(src->width, src->height);
    // A 256 x 256 image with one uncompressed level gets 9 levels of storage; one that brings 4
    // levels gets 4.
    uint32_t levels = generate ? full : (src->levels < full ? src->levels : full);
    GLuint texture = 0;
    glCreateTextures(target, 1, &texture);
    glTextureStorage2D(texture, GLsizei(levels), f.internalFormat, GLsizei(src->width),
                       GLsizei(src->height));
    ApplySwizzle(texture, f);
    glTextureParameteri(texture, GL_TEXTURE_MAX_LEVEL, GLint(levels - 1));
    uint32_t upload = generate ? 1 : levels;
    // A texel size of 0 also switches off the filtering loop below.
    uint32_t texel = generate ? ByteChannelTexel(f) : 0;
    for (uint32_t face = 0; face < faces; ++face) {
        for (uint32_t l = 0; l < upload; ++l) {
            uint32_t w = GrLevelSide(src->width, l), h = GrLevelSide(src->height, l);
            UploadLevel(texture, target, l, face, w, h, f, GrImageLevel(src, l, face),
                        LevelBytes(src->format, w, h));
        }
        std::vector<uint8_t> level;
        const uint8_t* from = GrImageLevel(src, 0, face);
        for (uint32_t l = 1; texel && l < levels; ++l) {
            uint32_t w = GrLevelSide(src->width, l - 1), h = GrLevelSide(src->height, l - 1);
            // from may point into level's own buffer. HalveLevel finishes reading before the
            // assignment replaces that buffer, and from must be renewed right after it.
            level = HalveLevel(from, w, h, texel);
            from = level.data();
            UploadLevel(texture, target, l, face, GrLevelSide(w, 1), GrLevelSide(h, 1), f, from,
                        level.size());
        }
    }
    // The fallback for formats ByteChannelTexel rejects, run once level 0 of every face is in
    // place.
    if (generate && !texel && full > 1) glGenerateTextureMipmap(texture);
    *storageLevels = levels;
    return texture;
}
}  // namespace

// Returns an object even on failure, then without storage. format_ stays GR_FORMAT_NONE, which
// makes Lock work in the storage format. With flags of 0, the texture keeps its storage through
// OnDeviceLost.
CGlTexture2d* CGlTexture2d::FromImage(const GrImage* image, bool keepSize) {
    CGlTexture2d* t = QM_NEW(CGlTexture2d, 0u);
    if (!image) return t;
    if (keepSize) {
        t->width_ = image->width;
        t->height_ = image->height;
    }
    if (!SizeFits(image->width, image->height)) {
        LogMessage(LOG_ERROR, "Cannot create a texture of %ux%u", image->width, image->height);
        return t;
    }
    GrImage* converted;
    const GrImage* src = ImageForUpload(image, &converted);
    if (!src) return t;
    t->texture_ = CreateFromImage(GL_TEXTURE_2D, src, 1, &t->storageLevels_);
    t->levels_ = t->storageLevels_;
    t->storeFormat_ = src->format;
    t->storeWidth_ = src->width;
    t->storeHeight_ = src->height;
    // src may be this converted copy, so its fields had to be read before it goes.
    GrImageFree(converted);
    return t;
}

bool CGlTexture2d::TakeContents(Gr::ITexture* other) {
    // A null pointer or a texture of another kind fails the cast and is refused.
    auto* o = dynamic_cast<CGlTexture2d*>(other);
    // A locked texture's staging copy belongs to the caller holding the lock.
    if (!o || o == this || staging_ || o->staging_) return false;
    // Reference counts and list links stay put, so holders of this pointer see the new contents,
    // while other takes the old storage and frees it in its own time. A field that describes the
    // storage must be swapped along with the names.
    std::swap(flags_, o->flags_);
    std::swap(width_, o->width_);
    std::swap(height_, o->height_);
    std::swap(format_, o->format_);
    std::swap(levels_, o->levels_);
    std::swap(antialias_, o->antialias_);
    std::swap(samples_, o->samples_);
    std::swap(storeWidth_, o->storeWidth_);
    std::swap(storeHeight_, o->storeHeight_);
    std::swap(storeFormat_, o->storeFormat_);
    std::swap(storageLevels_, o->storageLevels_);
    std::swap(mipsDirty_, o->mipsDirty_);
    std::swap(texture_, o->texture_);
    std::swap(renderbuffer_, o->renderbuffer_);
    return true;
}

CGlTexture2d::~CGlTexture2d() {
    // Covers a texture destroyed while still locked.
    QM_FREE(staging_);
    FreeStorage();
}

void CGlTexture2d::GetSize(uint32_t* width, uint32_t* height) {
    if (width) *width = width_;
    if (height) *height = height_;
}

// The caller frees the result. Levels beyond the storage are cut off, and a texture with only a
// renderbuffer gives null.
GrImage* CGlTexture2d::ReadBack(unsigned levels, unsigned faceCount) {
    (void)faceCount;
    if (!texture_) return nullptr;
    if (levels > storageLevels_) levels = storageLevels_;
    GrImage* image = GrImageAllocate(storeFormat_, storeWidth_, storeHeight_, levels);
    if (!image) return nullptr;
    const GlFormat& f = *GlFormatOf(storeFormat_);
    for (uint32_t l = 0; l < image->levels; ++l) {
        uint32_t w = GrLevelSide(storeWidth_, l), h = GrLevelSide(storeHeight_, l);
        DownloadLevel(texture_, l, 0, w, h, f, GrImageLevel(image, l),
                      LevelBytes(storeFormat_, w, h));
    }
    return image;
}

void* CGlTexture2d::Lock() {
    // Locks do not nest: a second one gets null until Unlock.
    if (!texture_ || (flags_ & Gr::TEXTURE_LOCKED)) return nullptr;
    // The caller works in the format it asked for, even when GL holds a conversion. Unlock must
    // derive the same format to interpret the bytes.
    uint32_t lockFormat = format_ != GR_FORMAT_NONE ? format_ : storeFormat_;
    // The storage size is used because width_ and height_ are 0 for textures loaded from a path.
    size_t bytes = LevelBytes(lockFormat, storeWidth_, storeHeight_);
    // A dynamic texture skips the slow read from GL and hands out zeros, so the caller must write
    // the whole level: Unlock uploads all of it. Other textures start from their present texels.
    bool discard = (flags_ & Gr::TEXTURE_DYNAMIC) && !(flags_ & Gr::TEXTURE_RENDER_TARGET);
    if (discard) {
        staging_ = static_cast<uint8_t*>(QM_ALLOC(bytes, HEAP_ZERO));
    } else {
        GrImage* level0 = ReadBack(1, 1);
        if (level0 && level0->format != lockFormat) {
            GrImage* back = GrImageConvert(level0, lockFormat);
            GrImageFree(level0);
            level0 = back;
        }
        if (!level0) return nullptr;
        staging_ = static_cast<uint8_t*>(QM_ALLOC(bytes, 0));
        std::memcpy(staging_, GrImageLevel(level0, 0), bytes);
        GrImageFree(level0);
    }
    flags_ |= Gr::TEXTURE_LOCKED;
    return staging_;
}

// Without a matching Lock this does nothing. If storage was lost in between, texture_ is 0 and the
// edit is dropped, but the staging copy is still freed.
void CGlTexture2d::Unlock() {
    if (!(flags_ & Gr::TEXTURE_LOCKED)) return;
    flags_ &= ~Gr::TEXTURE_LOCKED;
    // A render target's copy was only for reading.
    if (!(flags_ & Gr::TEXTURE_RENDER_TARGET) && texture_) {
        uint32_t lockFormat = format_ != GR_FORMAT_NONE ? format_ : storeFormat_;
        const GlFormat& f = *GlFormatOf(storeFormat_);
        if (lockFormat == storeFormat_) {
            UploadLevel(texture_, GL_TEXTURE_2D, 0, 0, storeWidth_, storeHeight_, f, staging_,
                        LevelBytes(storeFormat_, storeWidth_, storeHeight_));
        } else if (GrImage* locked = GrImageAllocate(lockFormat, storeWidth_, storeHeight_, 1)) {
            // The staging bytes are wrapped in an image so they can be converted to the storage
            // format. When an allocation or conversion fails, the upload is left out.
            std::memcpy(GrImageLevel(locked, 0), staging_,
                        LevelBytes(lockFormat, storeWidth_, storeHeight_));
            if (GrImage* conv = GrImageConvert(locked, storeFormat_)) {
                UploadLevel(texture_, GL_TEXTURE_2D, 0, 0, storeWidth_, storeHeight_, f,
                            GrImageLevel(conv, 0),
                            LevelBytes(storeFormat_, storeWidth_, storeHeight_));
                GrImageFree(conv);
            }
            GrImageFree(locked);
        }
        // Only level 0 was uploaded, so the smaller levels are out of date until GetGlTexture
        // runs.
        if (flags_ & Gr::TEXTURE_MIPMAPS) mipsDirty_ = true;
    }
    QM_FREE(staging_);
    staging_ = nullptr;
}

void CGlTexture2d::MarkContentChanged() {
    // Just a mark: several draws into the target cost one rebuild, at the next GetGlTexture.
    if ((flags_ & Gr::TEXTURE_MIPMAPS) && storageLevels_ > 1) mipsDirty_ = true;
}

uint32_t CGlTexture2d::GetGlTexture() {
    if (mipsDirty_ && texture_) {
        glGenerateTextureMipmap(texture_);
        mipsDirty_ = false;
    }
    return texture_;
}

int CGlTexture2d::SaveToFile(const char16_t* path) {
    if (!texture_) return 0;
    const char16_t* ext = FileExtension(path);
    // Comparing 4 characters takes in the terminator, so "ddsx" does not match. Only DDS output
    // gets the whole chain; other types get level 0.
    bool dds = StrCmpNI(ext, u"dds", 4) == 0;
    GrImage* image = ReadBack(dds ? storageLevels_ : 1, 1);
    if (!image) return 0;
    bool ok = SaveImageByExtension(image, path);
    GrImageFree(image);
    return ok;
}

void CGlTexture2d::OnDeviceLost() {
    // Textures with neither flag keep their storage.
    if (flags_ & (Gr::TEXTURE_DYNAMIC | Gr::TEXTURE_RENDER_TARGET)) FreeStorage();
}

void CGlTexture2d::OnDeviceReset() {
    // The storage returns cleared, not with its former texels, so the owner has to draw or write
    // them again.
    if ((flags_ & (Gr::TEXTURE_DYNAMIC | Gr::TEXTURE_RENDER_TARGET)) && !HasStorage())
        MakeStorage();
}

// ---- cube textures ---------------------------------------------------------------------

CGlTextureCube* CGlTextureCube::FromImage(const GrImage* image) {
    CGlTextureCube* t = QM_NEW(CGlTextureCube);
    if (!image) return t;
    GrImage* converted;
    const GrImage* src = ImageForUpload(image, &converted);
    if (!src) return t;
    // Faces 0 to 5 are read, so the image must have six, and its width stands for the side of each
    // face.
    t->texture_ = CreateFromImage(GL_TEXTURE_CUBE_MAP, src, 6, &t->storageLevels_);
    t->storeFormat_ = src->format;
    t->side_ = src->width;
    GrImageFree(converted);
    return t;
}

bool CGlTextureCube::TakeContents(Gr::ITexture* other) {
    auto* o = dynamic_cast<CGlTextureCube*>(other);
    if (!o || o == this) return false;
    std::swap(side_, o->side_);
    std::swap(storeFormat_, o->storeFormat_);
    std::swap(storageLevels_, o->storageLevels_);
    std::swap(texture_, o->texture_);
    return true;
}

CGlTextureCube::~CGlTextureCube() {
    // The sRGB view, if there is one, goes afterwards in the base destructor.
    if (texture_) glDeleteTextures(1, &texture_);
}

void CGlTextureCube::GetSize(uint32_t* width, uint32_t* height) {
    // A cube reports no 2D size; GetFaceSize gives its side.
    if (width) *width = 0;
    if (height) *height = 0;
}

int CGlTextureCube::SaveToFile(const char16_t* path) {
    if (!texture_) return 0;
    bool dds = StrCmpNI(FileExtension(path), u"dds", 4) == 0;
    // Only DDS output asks for a cube image with its mip chain. The loops below follow the counts
    // of the allocated image, so they fit either kind.
    GrImage* image = GrImageAllocate(storeFormat_, side_, side_, dds ? storageLevels_ : 1, 1,
                                     dds ? GR_KIND_CUBE : GR_KIND_PLAIN);
    if (!image) return 0;
    const GlFormat& f = *GlFormatOf(storeFormat_);
    for (uint32_t face = 0; face < image->faces; ++face)
        for (uint32_t l = 0; l < image->levels; ++l) {
            uint32_t s = GrLevelSide(side_, l);
            DownloadLevel(texture_, l, face, s, s, f, GrImageLevel(image, l, face),
                          LevelBytes(storeFormat_, s, s));
        }
    bool ok = SaveImageByExtension(image, path);
    GrImageFree(image);
    return ok;
}

// ---- depth textures --------------------------------------------------------------------

CGlTextureDepth* CGlTextureDepth::Create(Gr::Size size, uint32_t antialias, uint32_t samples) {
    CGlTextureDepth* t = QM_NEW(CGlTextureDepth);
    t->width_ = size.width;
    t->height_ = size.height;
    t->antialias_ = antialias;
    t->samples_ = samples;
    t->MakeStorage();
    return t;
}

void CGlTextureDepth::MakeStorage() {
    if (!SizeFits(width_, height_)) {
        LogMessage(LOG_ERROR, "Cannot create a depth texture of %ux%u", width_, height_);
        return;
    }
    glCreateRenderbuffers(1, &renderbuffer_);
    // Counts of 0 and 1 both become 0, plain storage, while 4 stays 4. Attachments of one
    // framebuffer must agree in sample count, and a colour target with 0 or 1 samples is a plain
    // texture.
    glNamedRenderbufferStorageMultisample(renderbuffer_, GLsizei(samples_ > 1 ? samples_ : 0),
                                          GL_DEPTH_COMPONENT24, GLsizei(width_), GLsizei(height_));
}

CGlTextureDepth::~CGlTextureDepth() {
    if (renderbuffer_) glDeleteRenderbuffers(1, &renderbuffer_);
}

void CGlTextureDepth::GetSize(uint32_t* width, uint32_t* height) {
    if (width) *width = width_;
    if (height) *height = height_;
}

int CGlTextureDepth::SaveToFile(const char16_t*) {
    return 0;
}

// Unlike 2D textures, depth storage is dropped without looking at flags. The zeroed name is what
// tells OnDeviceReset to build it again.
void CGlTextureDepth::OnDeviceLost() {
    if (renderbuffer_) glDeleteRenderbuffers(1, &renderbuffer_);
    renderbuffer_ = 0;
}

void CGlTextureDepth::OnDeviceReset() {
    if (!renderbuffer_) MakeStorage();
}

// ---- saving ----------------------------------------------------------------------------

const char16_t* FileExtension(const char16_t* path) {
    // The result points into path and lives no longer than it. Dots in folder names do not count:
    // "a.b/readme" gives "readme", "a.b/x.tar.dds" gives "dds", and "x." gives an empty string.
    if (!path) return u"";
    const char16_t* name = path;
    for (const char16_t* p = path; *p; ++p)
        if (*p == u'/' || *p == u'\\') name = p + 1;
    const char16_t* dot = nullptr;
    for (const char16_t* p = name; *p; ++p)
        if (*p == u'.') dot = p;
    return dot ? dot + 1 : name;
}

bool SaveImageByExtension(const GrImage* image, const char16_t* path) {
    static const struct {
        const char16_t* ext;
        unsigned type;
    } kTypes[] = {{u"bmp", GR_FILE_BMP}, {u"jpg", GR_FILE_NONE}, {u"tga", GR_FILE_TGA},
                  {u"png", GR_FILE_PNG}, {u"dds", GR_FILE_DDS},  {u"hdr", GR_FILE_NONE}};
    const char16_t* ext = FileExtension(path);
    for (const auto& t : kTypes) {
        if (StrCmpIW(ext, t.ext) != 0) continue;
        if (t.type == GR_FILE_NONE) {
            LogMessage(LOG_ERROR, "No image writer for '%S' files", ext);
            return false;
        }
        std::vector<uint8_t> bytes;
        // The file is encoded in memory first, so a failed encoding leaves an existing file at
        // path untouched.
        if (!GrImageWrite(image, t.type, bytes)) return false;
        bool ok = FileWriteAll(ToUtf8(path).c_str(), bytes.data(), bytes.size());
        if (!ok) LogMessage(LOG_ERROR, "Cannot write %S", path);
        return ok;
    }
    // Names without a dot usually end here, though a file called just "png" matches the table,
    // because FileExtension returns the whole name.
    LogMessage(LOG_ERROR, "Unsupported file extension '%S'", ext);
    return false;
}

}  // namespace Gl
