// Compiled effects kept on disk between runs: translating HLSL to GLSL is the largest part of
// loading a material that we do ourselves, and a demo maker restarts the player all day.
//
// A file holds the program's identity, the whole key (the name and the source), the included
// files with a hash of their contents, and the compiled form. Everything is compared in full
// on a hit, so a collision of the file-name hash, a changed include, another build of the
// program or a damaged file is a miss and a compile, never a wrong effect. Files are written
// to a temporary name and renamed, so that programs starting side by side never read half a
// file. A cache that cannot be written only costs time: its failures go to the debug log.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "effectfile/EffectInternal.h"
#include "package/Package.h"
#include "runtime/Log.h"
#include "runtime/Text.h"

namespace {

constexpr char kMagic[8] = {'Q', 'M', 'F', 'X', 'C', 'A', 'C', '1'};
// Larger files are none of ours.
constexpr size_t kMaxFile = size_t(64) << 20;

uint32_t g_hits = 0;

uint64_t Fnv1a(const void* data, size_t size, uint64_t h = 0xcbf29ce484222325ull) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) {
        h ^= p[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

// Another build of the program may compile differently: its executable's size and time tell
// builds apart without reading the whole file.
const std::string& ProgramIdentity() {
    static const std::string identity = [] {
        std::string id = "compiled form " + std::to_string(kCompiledVersion);
        struct stat st;
        if (::stat("/proc/self/exe", &st) == 0)
            id += ", program " + std::to_string(st.st_size) + " bytes, " +
                  std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
        return id;
    }();
    return identity;
}

// The reader of the file: bounds-checked steps through the bytes.
class CReader {
public:
    explicit CReader(const std::vector<char>& bytes) : at_(bytes.data()), end_(at_ + bytes.size()) {}
    bool Take(void* out, size_t size) {
        if (size_t(end_ - at_) < size) return false;
        std::memcpy(out, at_, size);
        at_ += size;
        return true;
    }
    bool Text(std::string& out) {
        uint32_t size = 0;
        if (!Take(&size, sizeof size) || size_t(end_ - at_) < size) return false;
        out.assign(at_, size);
        at_ += size;
        return true;
    }
    bool AtEnd() const { return at_ == end_; }

private:
    const char* at_;
    const char* end_;
};

void PutText(std::string& out, const std::string& text) {
    uint32_t size = uint32_t(text.size());
    out.append(reinterpret_cast<const char*>(&size), sizeof size);
    out += text;
}

template <typename T>
void Put(std::string& out, T value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

bool IncludeUnchanged(const std::string& path, uint64_t hash, uint64_t size) {
    std::vector<uint8_t> bytes;
    if (!ReadPackageFile(ToWide(path).c_str(), bytes)) return false;
    return bytes.size() == size && Fnv1a(bytes.data(), bytes.size()) == hash;
}

}  // namespace

std::string EffectDiskCacheFolder() {
    const char* off = std::getenv("QM_EFFECT_CACHE");
    if (off && std::strcmp(off, "0") == 0) return {};
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    // The XDG rules ignore a relative path.
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/quelmoth/effects";
    const char* home = std::getenv("HOME");
    if (home && home[0]) return std::string(home) + "/.cache/quelmoth/effects";
    return {};
}

uint32_t EffectDiskCacheHits() {
    return g_hits;
}

std::string EffectDiskCachePath(const std::string& key) {
    std::string folder = EffectDiskCacheFolder();
    if (folder.empty()) return {};
    const std::string& identity = ProgramIdentity();
    uint64_t h = Fnv1a(key.data(), key.size(), Fnv1a(identity.data(), identity.size()));
    char name[32];
    std::snprintf(name, sizeof name, "/%016llx.qfx", static_cast<unsigned long long>(h));
    return folder + name;
}

std::shared_ptr<FxEffect> LoadCachedEffect(const std::string& path, const std::string& key) {
    if (path.empty()) return nullptr;
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() > kMaxFile) return nullptr;
    CReader r(bytes);
    char magic[sizeof kMagic];
    std::string identity, storedKey, compiled;
    uint32_t includes = 0;
    if (!r.Take(magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof kMagic) != 0 ||
        !r.Text(identity) || identity != ProgramIdentity() || !r.Text(storedKey) || storedKey != key ||
        !r.Take(&includes, sizeof includes))
        return nullptr;
    for (uint32_t i = 0; i < includes; ++i) {
        std::string file;
        uint64_t hash = 0, size = 0;
        if (!r.Text(file) || !r.Take(&hash, sizeof hash) || !r.Take(&size, sizeof size) ||
            !IncludeUnchanged(file, hash, size))
            return nullptr;
    }
    if (!r.Text(compiled) || !r.AtEnd()) return nullptr;
    auto effect = std::make_shared<FxEffect>();
    if (!LoadCompiledEffectQuiet(compiled.data(), compiled.size(), *effect)) {
        LogMessage(LOG_DEBUG, "The cached effect %s does not load; compiling again", path.c_str());
        return nullptr;
    }
    ++g_hits;
    return effect;
}

void StoreCachedEffect(const std::string& path, const std::string& key, const FxEffect& effect,
                       const std::vector<FxReadInclude>& includes) {
    if (path.empty()) return;
    std::string out(kMagic, sizeof kMagic);
    PutText(out, ProgramIdentity());
    PutText(out, key);
    Put(out, uint32_t(includes.size()));
    for (const FxReadInclude& i : includes) {
        PutText(out, i.path);
        Put(out, Fnv1a(i.contents.data(), i.contents.size()));
        Put(out, uint64_t(i.contents.size()));
    }
    std::vector<uint8_t> compiled = SaveCompiledEffect(effect);
    PutText(out, std::string(compiled.begin(), compiled.end()));

    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    std::string temporary = path + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file.write(out.data(), std::streamsize(out.size()));
        file.close();
        if (!file) {
            LogMessage(LOG_DEBUG, "Cannot write the effect cache file %s", temporary.c_str());
            std::filesystem::remove(temporary, ec);
            return;
        }
    }
    std::filesystem::rename(temporary, path, ec);
    if (ec) {
        LogMessage(LOG_DEBUG, "Cannot store the effect cache file %s: %s", path.c_str(),
                   ec.message().c_str());
        std::filesystem::remove(temporary, ec);
    }
}
