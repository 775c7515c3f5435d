// Effects by content: each distinct source or compiled blob is compiled or loaded once per
// process, and later materials share the result.
#include <cstdio>
#include <cstring>
#include <map>

#include "effectfile/EffectInternal.h"
#include "files/File.h"
#include "package/Package.h"
#include "runtime/Hash.h"
#include "runtime/Log.h"
#include "runtime/Text.h"

namespace Fx {

namespace {

struct CacheEntry {
    std::string key;  // the name the source was compiled under, then the content
    std::shared_ptr<const Effect> effect;
};

std::multimap<uint32_t, CacheEntry>& Cache() {
    static std::multimap<uint32_t, CacheEntry> cache;
    return cache;
}

std::shared_ptr<const Effect> Lookup(const std::string& key, uint32_t& hash) {
    hash = HashBytes(key.data(), key.size());
    auto range = Cache().equal_range(hash);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second.key == key) return it->second.effect;
    return nullptr;
}

// Compiles or loads bytes that name says where they came from (includes resolve against it).
std::shared_ptr<const Effect> FromBytes(const uint8_t* data, size_t size, const std::string& name) {
    bool compiled = IsCompiledEffect(data, size);
    std::string key = (compiled ? std::string() : name) + '\0' +
                      std::string(reinterpret_cast<const char*>(data), size);
    uint32_t hash;
    if (auto hit = Lookup(key, hash)) return hit;
    auto effect = std::make_shared<Effect>();
    if (compiled) {
        if (!LoadCompiledEffectQuiet(data, size, *effect)) return nullptr;
    } else {
        // Source text: the length counts the terminating zero, and the text ends at the
        // first zero in any case.
        size_t length = 0;
        while (length < size && data[length] != 0) ++length;
        CompileOptions options;
        options.fileName = name;
        std::vector<Diagnostic> errors;
        if (!CompileEffect(std::string_view(reinterpret_cast<const char*>(data), length), options,
                           *effect, errors)) {
            for (auto& e : errors) LogMessage(LOG_DEBUG, "%s", e.Format().c_str());
            return nullptr;
        }
    }
    Cache().emplace(hash, CacheEntry{std::move(key), effect});
    return effect;
}

}  // namespace

std::shared_ptr<const Effect> CreateEffectFromMemory(const void* data, size_t size) {
    std::shared_ptr<const Effect> e;
    if (data && size) e = FromBytes(static_cast<const uint8_t*>(data), size, "memory.fx");
    if (!e) LogMessage(LOG_ERROR, "Error creating material");
    return e;
}

std::shared_ptr<const Effect> LoadEffectFile(const char16_t* path) {
    std::vector<uint8_t> bytes;
    std::shared_ptr<const Effect> e;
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

int FxcCommand(int argc, char** argv) {
    bool check = argc == 3 && std::strcmp(argv[1], "--check") == 0;
    if (!check && (argc != 3 || argv[1][0] == '-')) {
        std::fprintf(stderr, "usage: fxc IN.fx OUT | fxc --check IN.fx\n");
        return 2;
    }
    const char* in = check ? argv[2] : argv[1];
    std::vector<uint8_t> bytes;
    std::u16string wide = ToWide(in);
    if (!FileReadAll(wide.c_str(), bytes)) {
        std::fprintf(stderr, "%s: cannot read the file\n", in);
        return 1;
    }
    CompileOptions options;
    options.fileName = in;
    std::vector<Diagnostic> errors;
    Effect effect;
    if (!CompileEffect(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                       options, effect, errors)) {
        for (auto& e : errors) std::fprintf(stderr, "%s\n", e.Format().c_str());
        if (errors.empty()) std::fprintf(stderr, "%s: compilation failed\n", in);
        return 1;
    }
    size_t passes = 0;
    for (auto& t : effect.techniques) passes += t.passes.size();
    if (check) {
        std::printf("%s: ok, %zu parameters, %zu techniques, %zu passes\n", in,
                    effect.parameters.size(), effect.techniques.size(), passes);
        return 0;
    }
    std::vector<uint8_t> blob = SaveCompiledEffect(effect);
    FILE* f = std::fopen(argv[2], "wb");
    bool ok = f && std::fwrite(blob.data(), 1, blob.size(), f) == blob.size();
    if (f && std::fclose(f) != 0) ok = false;
    if (!ok) {
        std::fprintf(stderr, "%s: cannot write the file\n", argv[2]);
        std::remove(argv[2]);
        return 1;
    }
    std::printf("%s: %zu bytes, %zu techniques, %zu passes\n", argv[2], blob.size(),
                effect.techniques.size(), passes);
    return 0;
}

}  // namespace Fx
