// The shared texture caches: image and scene resources load their textures through them, so
// every file name is one texture however many resources use it. Keys are file names without
// folders, compared exactly.
#pragma once

#include <cstddef>

#include "gr/Gr.h"
#include "runtime/Hash.h"
#include "runtime/List.h"

namespace NDemo {

struct SharedTexture : THashLink, THashKeyStr<char16_t> {
    SharedTexture(const char16_t* key, Gr::ITexture* texture);
    // Releases the cache's reference and leaves the cache.
    virtual ~SharedTexture();
    Gr::ITexture* texture;
    TListLink link;
    CHashTableBase* owner = nullptr;  // the cache's table it is in
};

}  // namespace NDemo

// A texture reference the caller owns. A file that cannot be read is reported with "Error
// loading texture '%S'" and gives a new opaque white 4x4 texture that is not cached.
Gr::ITexture* LoadSharedTexture(Gr::IDevice* device, const char16_t* path);
Gr::ITexture* LoadSharedCubeTexture(Gr::IDevice* device, const char16_t* path);

// Loads the file again into the texture both caches hold under its name, in place, so that
// every material and script holding it shows the new picture. Nothing cached under the name:
// false and nothing happens. A file that does not read or decode keeps the old picture and is
// reported through the reload errors.
bool ReloadSharedTexture(Gr::IDevice* device, const char16_t* path);

// Empties both caches; textures still referenced elsewhere live on.
void ClearSharedTextures();
size_t SharedTextureCount(bool cube);
