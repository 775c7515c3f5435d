// Helpers shared by the test suites.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/Log.h"

// Runs f in a process that has no descriptor left to open (an inotify instance, a file), as
// one past the kernel's limits; the limit is back when it returns. False when the limit
// cannot be set.
template <typename F>
bool WithoutFreeDescriptors(F&& f) {
    rlimit saved;
    if (::getrlimit(RLIMIT_NOFILE, &saved) != 0) return false;
    int lowest = ::dup(0);
    if (lowest < 0) return false;
    ::close(lowest);
    rlimit tight = saved;
    tight.rlim_cur = rlim_t(lowest);
    if (::setrlimit(RLIMIT_NOFILE, &tight) != 0) return false;
    f();
    ::setrlimit(RLIMIT_NOFILE, &saved);
    return true;
}

// A file's bytes ("" when it cannot be read).
inline std::string ReadText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Writes bytes as a file, making its folder first.
inline void WriteText(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Polls pred every millisecond for at most ms; returns its last answer.
template <typename F>
bool WaitFor(F&& pred, int ms = 5000) {
    for (int i = 0; i < ms && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return pred();
}

// Captures every logged message while it lives (sink slot 3).
class LogCapture {
public:
    LogCapture() {
        // Per-frame messages said by an earlier test would otherwise be held back here.
        LogThrottleReset();
        Messages().clear();
        SetLogSink(3, Sink);
    }
    ~LogCapture() { SetLogSink(3, nullptr); }
    std::vector<std::u16string> Texts() const {
        std::lock_guard<std::mutex> g(Lock());
        std::vector<std::u16string> out;
        for (auto& m : Messages()) out.push_back(m.second);
        return out;
    }
    std::vector<std::pair<unsigned, std::u16string>> All() const {
        std::lock_guard<std::mutex> g(Lock());
        return Messages();
    }
    std::u16string Last() const {
        std::lock_guard<std::mutex> g(Lock());
        return Messages().empty() ? std::u16string() : Messages().back().second;
    }
    size_t Count() const {
        std::lock_guard<std::mutex> g(Lock());
        return Messages().size();
    }

private:
    static std::mutex& Lock() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::pair<unsigned, std::u16string>>& Messages() {
        static std::vector<std::pair<unsigned, std::u16string>> v;
        return v;
    }
    static int Sink(unsigned level, const char16_t* text) {
        std::lock_guard<std::mutex> g(Lock());
        Messages().emplace_back(level, text);
        return 0;
    }
};
