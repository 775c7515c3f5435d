// Effects by content: each distinct source or compiled blob is compiled or loaded once per
// process, and later materials share the result; compiled sources are also kept on disk.
#include <map>

#include "effectfile/EffectInternal.h"
#include "package/Package.h"
#include "runtime/Hash.h"
#include "runtime/Log.h"
#include "runtime/Text.h"

namespace {

struct CacheEntry {
    std::string key;  // the name the source was compiled under, then the content
    std::shared_ptr<const FxEffect> effect;
};

std::multimap<uint32_t, CacheEntry>& Cache() {
    static std::multimap<uint32_t, CacheEntry> cache;
    return cache;
}

std::shared_ptr<const FxEffect> Lookup(const std::string& key, uint32_t& hash) {
    hash = HashBytes(key.data(), key.size());
    auto range = Cache().equal_range(hash);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second.key == key) return it->second.effect;
    return nullptr;
}

// Compiles or loads bytes that name says where they came from (includes resolve against it).
std::shared_ptr<const FxEffect> FromBytes(const uint8_t* data, size_t size, const std::string& name) {
    bool compiled = IsCompiledEffect(data, size);
    std::string key = (compiled ? std::string() : name) + '\0' +
                      std::string(reinterpret_cast<const char*>(data), size);
    uint32_t hash;
    if (auto hit = Lookup(key, hash)) return hit;
    auto effect = std::make_shared<FxEffect>();
    if (compiled) {
        if (!LoadCompiledEffectQuiet(data, size, *effect)) return nullptr;
    } else {
        // Source text: the length counts the terminating zero, and the text ends at the
        // first zero in any case.
        size_t length = 0;
        while (length < size && data[length] != 0) ++length;
        std::string diskPath = EffectDiskCachePath(key);
        if (auto cached = LoadCachedEffect(diskPath, key)) {
            effect = std::move(cached);
        } else {
            std::vector<FxReadInclude> includes;
            FxCompileOptions options;
            options.fileName = name;
            options.reader = [&includes](const std::string& path, std::string& contents) {
                if (!ReadIncludeFile(path, contents)) return false;
                includes.push_back({path, contents});
                return true;
            };
            std::vector<FxDiagnostic> errors, leftOut;
            if (!CompileEffect(std::string_view(reinterpret_cast<const char*>(data), length), options,
                               *effect, errors, &leftOut)) {
                // A demo maker fixes the line the compiler names: these are errors, not debug.
                for (auto& e : errors) LogMessage(LOG_ERROR, "%s", e.Format().c_str());
                return nullptr;
            }
            // The material loads without these techniques; whoever picks one must hear why,
            // at every start: such an effect is not kept on disk.
            for (auto& d : leftOut) LogMessage(LOG_ERROR, "%s", d.Format().c_str());
            if (leftOut.empty()) StoreCachedEffect(diskPath, key, *effect, includes);
        }
    }
    Cache().emplace(hash, CacheEntry{std::move(key), effect});
    return effect;
}

}  // namespace

std::shared_ptr<const FxEffect> CreateEffectFromMemory(const void* data, size_t size,
                                                       const char16_t* file) {
    std::shared_ptr<const FxEffect> e;
    if (data && size)
        e = FromBytes(static_cast<const uint8_t*>(data), size, file ? ToUtf8(file) : "memory.fx");
    if (!e && file) LogMessage(LOG_ERROR, "Error creating material: %S", file);
    if (!e && !file) LogMessage(LOG_ERROR, "Error creating material");
    return e;
}

std::shared_ptr<const FxEffect> LoadEffectFile(const char16_t* path) {
    std::vector<uint8_t> bytes;
    std::shared_ptr<const FxEffect> e;
    if (path && ReadPackageFile(path, bytes) && !bytes.empty())
        e = FromBytes(bytes.data(), bytes.size(), ToUtf8(path));
    if (!e) LogMessage(LOG_ERROR, "Error loading material %S", path ? path : u"");
    return e;
}

size_t EffectCacheCount() {
    return Cache().size();
}
void ClearEffectCache() {
    Cache().clear();
}
