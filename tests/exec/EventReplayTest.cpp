/*
 * Runs the framework against recording files and checks what the handlers receive. One test
 * records a live run fed by a fake window, walks the file and replays it, expecting the same
 * events. Another replays a hand-built file to check its clock and pacing, and the last offers
 * damaged files and checks that no replay remains set. The handlers write to one shared log, which
 * has to be cleared before each run so that events of an earlier one do not count.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "EventTestUtil.h"
#include "exec/Event.h"
#include "exec/EventRecording.h"

namespace {

EventLog g_log;
const unsigned kKeys[] = {KEY_SPACE, KEY_LEFT, KEY_RIGHT, KEY_ESCAPE};

std::string TempPath(const char* name) {
    return std::string(QM_BINARY_DIR) + "/" + name + "." + std::to_string(::getpid());
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)),
                                std::istreambuf_iterator<char>());
}
// Truncation matters because the damaged-file test writes cases of different lengths to the same
// path.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void LogEvent(const Event::EventRecord& e, const void* p) {
    g_log.Add(e, p);
}

// The player's way with keys: Escape ends.
void KeyHandler(const Event::EventRecord& e, const void* p) {
    g_log.Add(e, p);
    // Copied out of the untyped payload, so the handler does not depend on its alignment.
    EventKey key;
    memcpy(&key, p, sizeof(key));
    if (key.code == KEY_ESCAPE) RequestExit();
}

void MainRoutine() {
    // Added during the start event's delivery, so it sees that start event too.
    RegisterHandler(nullptr, EVENT_START, LogEvent);
    RegisterHandler(nullptr, EVENT_TICK, LogEvent);
    RegisterHandler(nullptr, EVENT_KEY_DOWN, KeyHandler);
    RegisterHandler(nullptr, EVENT_QUIT, LogEvent);
}

// Stands in for the window: one key per step once the context has started.
std::atomic<unsigned> g_pumped{0};
// Posts nothing until the context reports that it has started, then one key per call. The limit 4
// is the length of kKeys and must change with it. Escape comes last because its handler ends the
// run.
void KeyPump(Event::EventContext* ctx) {
    if (!(EventContextFlags(ctx) & CONTEXT_STARTED) || g_pumped >= 4) return;
    EventKey key{kKeys[g_pumped++], 0, 0};
    PostEvent(ctx, EVENT_KEY_DOWN, &key, sizeof(key));
}

// Gathers the flags of the key events by OR, so comparing the result with a single flag also shows
// that no key carried a different one.
std::vector<unsigned> KeyCodes(const std::vector<SeenEvent>& events, uint32_t* flags) {
    std::vector<unsigned> codes;
    for (const auto& e : events) {
        if (e.type != EVENT_KEY_DOWN) continue;
        codes.push_back(PayloadU32(e));
        *flags |= e.flags;
    }
    return codes;
}

TEST(EventReplay, RecordedKeysReplayExactlyToTheMainContext) {
    std::string path = TempPath("keys.rtve");
    ::unlink(path.c_str());

    // Record.
    g_log.Clear();
    g_pumped = 0;
    SetEventRecordFile(path.c_str());
    SetWindowPump(KeyPump);
    ASSERT_TRUE(RunFramework(MainRoutine));
    // With the pump gone, keys seen in the replay cannot come from the fake window.
    SetWindowPump(nullptr);
    // A copy, since the log is cleared before the replay and the two runs are compared at the end.
    std::vector<SeenEvent> live = g_log.Events();
    uint32_t liveFlags = 0;
    EXPECT_EQ(KeyCodes(live, &liveFlags),
              (std::vector<unsigned>{KEY_SPACE, KEY_LEFT, KEY_RIGHT, KEY_ESCAPE}));
    EXPECT_EQ(liveFlags, uint32_t(EVENT_FLAG_LIVE));
    ASSERT_FALSE(live.empty());
    EXPECT_EQ(live.front().type, unsigned(EVENT_START));
    EXPECT_EQ(live.back().type, unsigned(EVENT_QUIT));

    // The file: header, then the keys in order with the recorded mark of the main queue.
    std::vector<uint8_t> bytes = ReadFile(path);
    size_t bad;
    // Must pass before the walk below, which reads lengths and payloads without checking them
    // against the end of the file.
    ASSERT_TRUE(Event::CheckRecording(bytes.data(), bytes.size(), &bad)) << bad;
    // Four signature bytes, then version 2 as four bytes, low byte first.
    EXPECT_EQ(memcmp(bytes.data(), "rtve\x02\0\0\0", 8), 0);
    EXPECT_EQ(bytes[8], 0x80 | EVENT_START);
    std::vector<unsigned> recordedKeys;
    // Each step moves by one whole record: a key takes 1 + 12 = 13 bytes, while a variable type
    // adds two length bytes before its payload.
    for (size_t pos = 8; pos < bytes.size();) {
        unsigned type = bytes[pos] & 0x7F;
        uint32_t length = EventPayloadSize(type);
        size_t at = pos + 1;
        if (length == kEventVariableSize) {
            length = bytes[at] | bytes[at + 1] << 8;
            at += 2;
        }
        if (type == EVENT_KEY_DOWN) {
            EXPECT_EQ(bytes[pos] & 0x80, 0x80);
            uint32_t code;
            memcpy(&code, &bytes[at], 4);
            recordedKeys.push_back(code);
        }
        pos = at + length;
    }
    EXPECT_EQ(recordedKeys, (std::vector<unsigned>{KEY_SPACE, KEY_LEFT, KEY_RIGHT, KEY_ESCAPE}));

    // Replay, with no window: the handlers see the same events, ticks included.
    g_log.Clear();
    ASSERT_TRUE(SetEventReplayFile(path.c_str()));
    ASSERT_TRUE(RunFramework(MainRoutine));
    std::vector<SeenEvent> replayed = g_log.Events();
    uint32_t replayFlags = 0;
    EXPECT_EQ(KeyCodes(replayed, &replayFlags),
              (std::vector<unsigned>{KEY_SPACE, KEY_LEFT, KEY_RIGHT, KEY_ESCAPE}));
    EXPECT_EQ(replayFlags, uint32_t(EVENT_FLAG_INJECTED));
    // Has to stop the test on a mismatch, as the loop indexes both lists by the same position.
    ASSERT_EQ(replayed.size(), live.size());
    for (size_t i = 0; i < live.size(); ++i) {
        EXPECT_EQ(replayed[i].type, live[i].type) << i;
        EXPECT_EQ(replayed[i].payload, live[i].payload) << i;
    }
    ::unlink(path.c_str());
}

// ---------------------------------------------------------------------------------------

struct RecordingBuilder {
    std::vector<uint8_t> bytes;
    RecordingBuilder() {
        bytes.resize(Event::kRecordingHeaderBytes);
        Event::WriteRecordingHeader(bytes.data());
    }
    void Add(unsigned type, bool mark, const void* payload, uint32_t size) {
        // The type uses the low seven bits and the mark the top one: a marked type 4 gives 0x84.
        bytes.push_back(uint8_t(type | (mark ? 0x80 : 0)));
        if (EventPayloadSize(type) == kEventVariableSize) {
            bytes.push_back(uint8_t(size));
            bytes.push_back(uint8_t(size >> 8));
        }
        auto* p = static_cast<const uint8_t*>(payload);
        bytes.insert(bytes.end(), p, p + size);
    }
    void Tick(uint32_t ms) { Add(EVENT_TICK, false, &ms, 4); }
    void Idle() {
        uint32_t zero = 0;
        Add(EVENT_IDLE, false, &zero, 4);
    }
    void Key(unsigned code) {
        EventKey k{code, 0, 0};
        Add(EVENT_KEY_DOWN, true, &k, sizeof(k));
    }
};

// Globals, because the lambdas that set them capture nothing.
std::atomic<int64_t> g_startNs{0}, g_spaceNs{0};
int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

TEST(EventReplay, ReplayKeepsTheRecordedPace) {
    RecordingBuilder r;
    uint8_t start[16] = {};
    uint32_t tick = 123456;
    // Bytes 8 to 11 of the start payload hold the clock that the context must report during
    // replay.
    memcpy(start + 8, &tick, 4);
    r.Add(EVENT_START, true, start, sizeof(start));
    r.Tick(0);
    r.Idle();
    // The delay under test: this tick puts 250 ms between the start and Space. The tick before
    // Escape is 0, so the run ends without a further wait.
    r.Tick(250);
    r.Key(KEY_SPACE);
    r.Idle();
    r.Tick(0);
    r.Key(KEY_ESCAPE);
    r.Idle();
    std::string path = TempPath("pace.rtve");
    WriteFile(path, r.bytes);

    g_log.Clear();
    g_startNs = g_spaceNs = 0;
    ASSERT_TRUE(SetEventReplayFile(path.c_str()));
    ASSERT_TRUE(RunFramework([] {
        g_startNs = NowNs();
        EXPECT_EQ(EventContextTime(nullptr), 123456u);  // the recorded clock
        RegisterHandler(nullptr, EVENT_KEY_DOWN, [](const Event::EventRecord& e, const void* p) {
            g_log.Add(e, p);
            EventKey key;
            memcpy(&key, p, sizeof(key));
            if (key.code == KEY_SPACE) g_spaceNs = NowNs();
            if (key.code == KEY_ESCAPE) RequestExit();
        });
    }));
    uint32_t flags = 0;
    EXPECT_EQ(KeyCodes(g_log.Events(), &flags), (std::vector<unsigned>{KEY_SPACE, KEY_ESCAPE}));
    // Space was recorded 250 ms after the start: it never arrives sooner.
    EXPECT_GE(g_spaceNs - g_startNs, 249 * 1000000ll);
    ::unlink(path.c_str());
}

// ---------------------------------------------------------------------------------------

TEST(EventReplay, MissingOrDamagedFilesAreRefusedAndLeaveNoReplay) {
    RecordingBuilder r;
    uint8_t start[16] = {};
    r.Add(EVENT_START, true, start, sizeof(start));
    r.Key(KEY_ESCAPE);
    std::string path = TempPath("damaged.rtve");
    std::vector<uint8_t> good = r.bytes;

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // The last record is a key of 13 bytes; taking 3 away leaves it with 10, too short for its
    // payload.
    std::vector<uint8_t> cut(good.begin(), good.end() - 3);
    std::vector<uint8_t> badType = good;
    // Type 127 lies beyond the highest known type, so the file goes wrong only after two good
    // records.
    badType.push_back(0x7F);
    std::vector<uint8_t> badSignature = good;
    badSignature[0] = 'R';
    std::vector<Case> cases = {{"cut inside a record", cut},
                               {"unknown type", badType},
                               {"wrong signature", badSignature},
                               {"header only, cut", {'r', 't', 'v'}}};
    LogCapture log;
    for (const Case& c : cases) {
        WriteFile(path, c.bytes);
        size_t before = log.Count();
        EXPECT_FALSE(SetEventReplayFile(path.c_str())) << c.name;
        // Each refusal must log exactly one message.
        EXPECT_EQ(log.Count(), before + 1) << c.name;
    }
    ::unlink(path.c_str());
    EXPECT_FALSE(SetEventReplayFile(path.c_str()));
    EXPECT_NE(log.Last().find(u"Cannot read the event recording"), std::u16string::npos);

    // A good file set earlier is dropped by a refused one: the run is live.
    WriteFile(path, good);
    ASSERT_TRUE(SetEventReplayFile(path.c_str()));
    WriteFile(path, cut);
    // The good file holds an Escape key, which would reach the handler below if the earlier replay
    // were still set.
    ASSERT_FALSE(SetEventReplayFile(path.c_str()));
    g_log.Clear();
    ASSERT_TRUE(RunFramework([] {
        // Only keys are logged here, so the ticks that drive this run leave the log empty.
        RegisterHandler(nullptr, EVENT_KEY_DOWN, LogEvent);
        RegisterHandler(nullptr, EVENT_TICK, [](const Event::EventRecord&, const void*) {
            static int ticks = 0;
            // No key arrives to end a live run, so every fifth tick does. The counter is static
            // and keeps its value; the remainder lets a repeated run in the same process end as
            // well, where a test for exactly 5 would not.
            if (++ticks % 5 == 0) RequestExit();
        });
    }));
    EXPECT_TRUE(g_log.Events().empty());
    ::unlink(path.c_str());
}

}  // namespace
