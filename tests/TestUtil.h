// Helpers shared by the test suites.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/Log.h"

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
