// Running the event framework inside a test: on a thread of its own, with a bound on how
// long it may take, so a framework that never ends fails the test instead of hanging it.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestUtil.h"
#include "exec/Event.h"
#include "runtime/Time.h"

// True when the framework ended by itself within ms.
inline bool RunFramework(void (*mainRoutine)(), int ms = 30000) {
    std::atomic<bool> done{false};
    std::thread t([&] {
        RunEventFramework(mainRoutine);
        done = true;
    });
    bool ended = WaitFor([&] { return done.load(); }, ms);
    if (!ended) RequestExit();
    t.join();
    return ended;
}

// What handlers saw, in order.
struct SeenEvent {
    uint32_t type;
    uint32_t flags;
    std::vector<uint8_t> payload;
    bool operator==(const SeenEvent& o) const { return type == o.type && payload == o.payload; }
};

class EventLog {
public:
    void Add(const Event::EventRecord& e, const void* payload) {
        std::lock_guard<std::mutex> g(m_);
        const auto* p = static_cast<const uint8_t*>(payload);
        events_.push_back({e.type, e.flags, std::vector<uint8_t>(p, p + e.size)});
    }
    std::vector<SeenEvent> Events() {
        std::lock_guard<std::mutex> g(m_);
        return events_;
    }
    void Clear() {
        std::lock_guard<std::mutex> g(m_);
        events_.clear();
    }

private:
    std::mutex m_;
    std::vector<SeenEvent> events_;
};

// A tick source the test moves by hand.
struct FakeClock {
    static std::atomic<uint32_t>& Now() {
        static std::atomic<uint32_t> now{1000};
        return now;
    }
    static uint32_t Read() { return Now().load(); }
    FakeClock(uint32_t start) {
        Now() = start;
        SetTickSource(Read);
    }
    ~FakeClock() { SetTickSource(nullptr); }
};

inline uint32_t PayloadU32(const SeenEvent& e, size_t index = 0) {
    uint32_t v = 0;
    if (e.payload.size() >= (index + 1) * 4) memcpy(&v, e.payload.data() + index * 4, 4);
    return v;
}
