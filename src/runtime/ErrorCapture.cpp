/*
 * Collects logged errors in a process-wide list through a log sink. The constructor empties the
 * list and installs KeepError, the destructor removes it, and one mutex guards every access to the
 * list.
 */
#include "runtime/ErrorCapture.h"

#include <mutex>

#include "runtime/Log.h"
#include "runtime/Text.h"

namespace {

// The sink may be called from any thread that logs.
std::mutex g_lock;
std::vector<std::u16string> g_errors;

int KeepError(unsigned level, const char16_t* text) {
    if (level == LOG_ERROR) {
        std::lock_guard<std::mutex> g(g_lock);
        g_errors.emplace_back(text);
    }
    return 0;
}

}  // namespace

ErrorCapture::ErrorCapture(unsigned slot) : slot_(slot) {
    {
        std::lock_guard<std::mutex> g(g_lock);
        g_errors.clear();
    }
    SetLogSink(slot_, KeepError);
}

ErrorCapture::~ErrorCapture() {
    SetLogSink(slot_, nullptr);
}

std::vector<std::u16string> ErrorCapture::Errors() const {
    std::lock_guard<std::mutex> g(g_lock);
    // Copied while the lock is held, so the caller's list is unaffected by later errors.
    return g_errors;
}

std::string ErrorCapture::LastError(const char* fallback) const {
    std::lock_guard<std::mutex> g(g_lock);
    return g_errors.empty() ? std::string(fallback) : ToUtf8(g_errors.back());
}
