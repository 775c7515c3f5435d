// The video library's side: loads the FFmpeg module on first use and forwards to it.
#include "video/VideoEncoder.h"

#include <dlfcn.h>

#include <cctype>
#include <mutex>

#include "video/VideoBackend.h"

namespace {

// The outcome of the one load attempt: either backend is set and error stays empty, or backend is
// null and error holds the complete message that callers pass on.
struct Loaded {
    const VideoBackend* backend = nullptr;
    std::string error;  // why there is none
};

// The first caller does the loading while concurrent callers wait in call_once. A failure is kept
// too, so it is not retried until the process restarts. Nothing writes to the result afterwards,
// so it is read without a lock.
const Loaded& Backend() {
    static Loaded loaded;
    static std::once_flag once;
    std::call_once(once, [] {
        // Never unloaded: encoder threads and FFmpeg's own state live in it until the end.
        void* module = ::dlopen(QM_VIDEO_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            // dlerror may return null, and building a std::string from null is undefined, hence
            // the fallback to the module's name.
            const char* why = ::dlerror();
            loaded.error = std::string("video export is not available: ") + (why ? why : QM_VIDEO_MODULE);
            return;
        }
        auto entry = reinterpret_cast<const VideoBackend* (*)()>(::dlsym(module, "QmVideoBackend"));
        const VideoBackend* backend = entry ? entry() : nullptr;
        // The version is compared before any function pointer in the table is used, since another
        // build may lay the table out differently.
        if (!backend || backend->version != kVideoBackendVersion) {
            loaded.error = std::string("video export is not available: ") + QM_VIDEO_MODULE +
                           " is of another build";
            return;
        }
        loaded.backend = backend;
    });
    return loaded;
}

// True only for a dot in the last path component with something after it: "out.d/frames" and
// "film." give false, "a/film.mp4" gives true.
bool HasExtension(const std::string& path) {
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    return dot != std::string::npos && (slash == std::string::npos || dot > slash) && dot + 1 < path.size();
}

}  // namespace

std::vector<VideoFormatInfo> VideoFormats() {
    const Loaded& l = Backend();
    return l.backend ? l.backend->formats() : std::vector<VideoFormatInfo>{};
}

std::string AvailableVideoFormats() {
    const Loaded& l = Backend();
    return l.backend ? l.backend->availableFormats() : "none (" + l.error + ")";
}

bool IsVideoPath(const std::string& path) {
    // A folder of pictures is named without an extension, and must not wait for FFmpeg.
    if (!HasExtension(path)) return false;
    const Loaded& l = Backend();
    if (l.backend) return l.backend->isVideoPath(path);
    // Without the module a short fixed list decides, so "Film.MP4" still counts as a video and
    // Check can give the load error. HasExtension has already ensured that there is a dot.
    std::string ext = path.substr(path.find_last_of('.'));
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".mp4" || ext == ".mkv" || ext == ".webm";
}

std::string CVideoEncoder::Check(const std::string& path, const VideoSettings& settings) {
    const Loaded& l = Backend();
    return l.backend ? l.backend->check(path, settings) : l.error;
}

CVideoEncoder::CVideoEncoder() {
    // Without a backend encoder_ stays null and construction still succeeds; the methods below
    // test for that.
    if (const VideoBackend* b = Backend().backend) encoder_.reset(b->create());
}

// Defaulted here because unique_ptr needs the complete IVideoEncoder to delete it, and the header
// only declares that class.
CVideoEncoder::~CVideoEncoder() = default;

bool CVideoEncoder::Open(const std::string& path, const VideoSettings& settings, std::string* error) {
    if (!encoder_) {
        if (error) *error = Backend().error;
        return false;
    }
    return encoder_->Open(path, settings, error);
}

bool CVideoEncoder::PushFrame(const uint8_t* pixels, size_t pitch) {
    return encoder_ && encoder_->PushFrame(pixels, pitch);
}

bool CVideoEncoder::PushAudio(const float* samples, size_t frames) {
    return encoder_ && encoder_->PushAudio(samples, frames);
}

bool CVideoEncoder::Finish(std::string* error) {
    if (!encoder_) {
        if (error) *error = Backend().error;
        return false;
    }
    return encoder_->Finish(error);
}

void CVideoEncoder::Abandon() {
    if (encoder_) encoder_->Abandon();
}

uint64_t CVideoEncoder::FramesWritten() const {
    return encoder_ ? encoder_->FramesWritten() : 0;
}
