// Textures on OpenGL: 2D (loaded, created, render targets), cube and depth. Rows are held
// top row first, as in Direct3D, which the device's clip control makes GL's row 0.
#pragma once

#include <cstdint>

#include "gl/GlApi.h"
#include "gr/Gr.h"
#include "image/GrImage.h"

namespace Gl {

class CGlTexture : public Gr::ITexture {
public:
    void Release() override;
    void AddRef() override { ++refCount_; }
    uint32_t GetRefCount() override { return refCount_; }

    uint32_t GetKind() const { return kind_; }
    uint32_t GetFlags() const { return flags_; }
    // The texture read through the sRGB twin of its format (a sampler's SRGBTexture), a view
    // made when first asked; the texture itself when its format has no such twin (Direct3D
    // decodes only 8-bit colour formats too).
    GLuint GetSrgbTexture();

    // Every live texture, for a context that is lost or re-created.
    static void DeviceLostAll();
    static void DeviceResetAll();
    static size_t LiveCount();

    ~CGlTexture() override;

protected:
    CGlTexture(uint32_t kind, uint32_t flags);

    // The storage goes: a view of it must not outlive it under a recycled name.
    void DropSrgbView();

    uint32_t refCount_ = 1;
    uint32_t kind_;
    uint32_t flags_;

private:
    GLuint srgbView_ = 0;
    GLuint srgbOf_ = 0;  // the texture the view shows
    CGlTexture* prev_ = nullptr;
    CGlTexture* next_ = nullptr;
    static CGlTexture* s_first;
};

class CGlTexture2d final : public CGlTexture {
public:
    // Empty textures and render targets; a texture without storage when the format or size
    // cannot be made (logged).
    static CGlTexture2d* Create(uint32_t format, Gr::Size size, uint32_t flags, uint32_t levels,
                                uint32_t antialias, uint32_t samples);
    // From decoded file contents; the no-format value and, when keepSize is false, a size
    // of 0 x 0 as for textures loaded from a path. Null image: no storage.
    static CGlTexture2d* FromImage(const GrImage* image, bool keepSize);

    void GetSize(uint32_t* width, uint32_t* height) override;
    void* Lock() override;
    void Unlock() override;
    int SaveToFile(const char16_t* path) override;
    void OnDeviceLost() override;
    void OnDeviceReset() override;
    // Brings a generated mip chain up to date first.
    uint32_t GetGlTexture() override;
    bool TakeContents(Gr::ITexture* other) override;

    uint32_t GetPixelFormat() const { return format_; }
    // The level count the texture was asked for, and the levels GL holds (never more than
    // the full chain of its size).
    uint32_t GetLevelCount() const { return levels_; }
    uint32_t GetStorageLevels() const { return storageLevels_; }
    uint32_t GetAntialias() const { return antialias_; }
    uint32_t GetSamples() const { return samples_; }
    bool IsMultisampled() const { return renderbuffer_ != 0; }
    bool HasStorage() const { return texture_ || renderbuffer_; }
    // The pixel size of the storage (also for textures loaded from a path).
    Gr::Size GetStorageSize() const { return {storeWidth_, storeHeight_}; }
    uint32_t GetStoreFormat() const { return storeFormat_; }
    // For framebuffer attachment: the texture (level 0) or the multisampled renderbuffer.
    GLuint GetAttachTexture() const { return texture_; }
    GLuint GetAttachRenderbuffer() const { return renderbuffer_; }
    // A render target with a generated mip chain was drawn into.
    void MarkContentChanged();
    // Level 0 of face 0 in the storage format, or null (logged).
    GrImage* ReadBack(unsigned levels, unsigned faceCount);

public:
    // Made through the factories above.
    explicit CGlTexture2d(uint32_t flags) : CGlTexture(Gr::TEXTURE_2D, flags) {}
    ~CGlTexture2d() override;

private:
    bool MakeStorage();
    void FreeStorage();

    uint32_t width_ = 0, height_ = 0;
    uint32_t format_ = GR_FORMAT_NONE;
    uint32_t levels_ = 0;
    uint32_t antialias_ = 0;
    uint32_t samples_ = 0;
    uint32_t storeWidth_ = 0, storeHeight_ = 0;
    uint32_t storeFormat_ = GR_FORMAT_NONE;  // what GL holds (may be a conversion)
    uint32_t storageLevels_ = 0;
    uint8_t* staging_ = nullptr;  // level 0 while locked
    bool mipsDirty_ = false;
    GLuint texture_ = 0;
    GLuint renderbuffer_ = 0;
};

class CGlTextureCube final : public CGlTexture {
public:
    static CGlTextureCube* FromImage(const GrImage* image);

    void GetSize(uint32_t* width, uint32_t* height) override;
    void* Lock() override { return nullptr; }
    void Unlock() override {}
    int SaveToFile(const char16_t* path) override;
    void OnDeviceLost() override {}
    void OnDeviceReset() override {}
    uint32_t GetGlTexture() override { return texture_; }
    bool TakeContents(Gr::ITexture* other) override;

    uint32_t GetFaceSize() const { return side_; }

public:
    // Made through the factories above.
    CGlTextureCube() : CGlTexture(Gr::TEXTURE_CUBE, 0) {}
    ~CGlTextureCube() override;

private:
    uint32_t side_ = 0;
    uint32_t storeFormat_ = GR_FORMAT_NONE;
    uint32_t storageLevels_ = 0;
    GLuint texture_ = 0;
};

class CGlTextureDepth final : public CGlTexture {
public:
    static CGlTextureDepth* Create(Gr::Size size, uint32_t antialias, uint32_t samples);

    void GetSize(uint32_t* width, uint32_t* height) override;
    void* Lock() override { return nullptr; }
    void Unlock() override {}
    int SaveToFile(const char16_t* path) override;
    void OnDeviceLost() override;
    void OnDeviceReset() override;
    uint32_t GetGlTexture() override { return 0; }

    GLuint GetRenderbuffer() const { return renderbuffer_; }
    uint32_t GetSamples() const { return samples_; }

public:
    // Made through the factories above.
    CGlTextureDepth() : CGlTexture(Gr::TEXTURE_DEPTH, 0) {}
    ~CGlTextureDepth() override;

private:
    void MakeStorage();

    uint32_t width_ = 0, height_ = 0;
    uint32_t antialias_ = 0;
    uint32_t samples_ = 0;
    GLuint renderbuffer_ = 0;
};

// The level count of an empty texture: one more than the index of the larger side's highest
// bit, and one more again when that side is not a power of two but has the next lower bit.
uint32_t TextureLevelCount(uint32_t width, uint32_t height);

// The extension after the last dot of the file name (the whole name without a dot).
const char16_t* FileExtension(const char16_t* path);
// Saves an image by the extension of path; false (logged) for other extensions.
bool SaveImageByExtension(const GrImage* image, const char16_t* path);

}  // namespace Gl
