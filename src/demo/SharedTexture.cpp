/*
 * Gives callers that name the same texture file one shared texture object, with flat and cube
 * textures kept in two separate process-wide caches. A cache entry holds its own texture reference
 * beside those handed to callers, and sits both in a hash table for lookup and in a list for
 * emptying. Reloading moves a newly decoded picture into the cached object, so its holders need no
 * new pointer. Clearing deletes the entries, and their destructor leaves the table and drops the
 * reference.
 */
#include "demo/SharedTexture.h"

#include <cstring>
#include <string>
#include <vector>

#include "demo/ReloadErrors.h"
#include "demo/Resource.h"
#include "image/GrImage.h"
#include "package/Package.h"
#include "runtime/Heap.h"
#include "runtime/ErrorCapture.h"
#include "runtime/Log.h"

namespace {

// The two shared texture caches, process-wide: every resource that names a texture file gets
// the one texture made for it.
struct Cache {
    TStrHashTable<NDemo::SharedTexture, char16_t, THashKeyStrCmp<char16_t>> table;
    TList<NDemo::SharedTexture, &NDemo::SharedTexture::link> list;
};

Cache& Flat() {
    static Cache c;
    return c;
}
Cache& Cube() {
    static Cache c;
    return c;
}

Gr::ITexture* WhiteTexture(Gr::IDevice* device) {
    Gr::ITexture* t = device->CreateTexture(GR_ARGB8888, Gr::Size{4, 4}, Gr::TEXTURE_NONE);
    if (void* pixels = t ? t->Lock() : nullptr) {
        std::memset(pixels, 255, 4 * 4 * 4);
        t->Unlock();
    }
    return t;
}

Gr::ITexture* Load(Cache& cache, bool cube, Gr::IDevice* device, const char16_t* path) {
    // Folders are not part of the key, so a/x.dds and b/x.dds share whichever was loaded first.
    const char16_t* key = ResourceFileName(path);
    if (NDemo::SharedTexture* hit = cache.table.Find(key)) {
        hit->texture->AddRef();
        return hit->texture;
    }
    std::vector<uint8_t> bytes;
    if (!ReadPackageFile(path, bytes)) {
        LogMessage(LOG_ERROR, "Error loading texture '%S'", path);
        return WhiteTexture(device);
    }
    Gr::ITexture* texture = device->LoadTextureFromFileData(path, bytes.size(), bytes.data(), cube);
    if (!texture) return nullptr;
    auto* entry = QM_NEW(NDemo::SharedTexture, key, texture);
    cache.table.Insert(entry);
    entry->owner = &cache.table;
    cache.list.LinkTail(entry);
    // The entry keeps the reference the device returned; this second one belongs to the caller.
    texture->AddRef();
    return texture;
}

// The device reports a picture it cannot decode and still gives a texture (without storage);
// the captured messages tell the two apart.
bool ReloadEntry(NDemo::SharedTexture* entry, bool cube, Gr::IDevice* device,
                 const char16_t* path) {
    std::vector<uint8_t> bytes;
    if (!ReadPackageFile(path, bytes) || bytes.empty()) {
        ReportReloadError(path, 0, "cannot read the texture; the previous picture stays");
        // True means that an entry exists, even though its picture did not change.
        return true;
    }
    Gr::ITexture* texture = nullptr;
    std::vector<std::u16string> logged;
    {
        // The block limits the capture to the decoding, so messages from the replacement below do
        // not count as decode errors.
        ErrorCapture capture(kLogSinkSlots - 1);
        texture = cube ? device->LoadTextureCubeFromMemory(bytes.size(), bytes.data(), 0)
                       : device->LoadTextureFromMemory(bytes.size(), bytes.data(), 0);
        logged = capture.Errors();
    }
    // TakeContents comes last, so a picture that failed to decode never touches the old one.
    if (!texture || !logged.empty() || !entry->texture->TakeContents(texture)) {
        ReportReloadFailure(path, logged, "the texture cannot be replaced",
                            "the previous picture stays");
    } else {
        ClearReloadError(path);
    }
    if (texture) texture->Release();
    return true;
}

// Deleting an entry must also unlink it from the list, or First would return it again.
void Empty(Cache& cache) {
    while (NDemo::SharedTexture* e = cache.list.First()) HeapDelete(e);
}

}  // namespace

NDemo::SharedTexture::SharedTexture(const char16_t* key, Gr::ITexture* t)
    : THashKeyStr<char16_t>(key), texture(t) {}

NDemo::SharedTexture::~SharedTexture() {
    // owner is null until Load has inserted the entry, so one outside a table skips the removal.
    if (owner) owner->Remove(this);
    if (texture) texture->Release();
}

Gr::ITexture* LoadSharedTexture(Gr::IDevice* device, const char16_t* path) {
    return Load(Flat(), false, device, path);
}

Gr::ITexture* LoadSharedCubeTexture(Gr::IDevice* device, const char16_t* path) {
    return Load(Cube(), true, device, path);
}

bool ReloadSharedTexture(Gr::IDevice* device, const char16_t* path) {
    if (!device) return false;
    const char16_t* key = ResourceFileName(path);
    bool found = false;
    if (NDemo::SharedTexture* e = Flat().table.Find(key)) found = ReloadEntry(e, false, device, path);
    if (NDemo::SharedTexture* e = Cube().table.Find(key)) found = ReloadEntry(e, true, device, path);
    return found;
}

void ClearSharedTextures() {
    Empty(Flat());
    Empty(Cube());
}

size_t SharedTextureCount(bool cube) {
    return (cube ? Cube() : Flat()).table.Count();
}
