/*
 * Exercises the event queue and the recording format in memory, without running the framework. The
 * queue tests post records, detach them as a chain with TakeAll and read that chain through the
 * same queue, checking order, contents, closing and block reuse. The recording tests compare the
 * recorder's output with bytes built by hand, feed valid and damaged byte strings to the checker,
 * and pin the payload sizes both sides depend on.
 */
#include "exec/EventQueue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "exec/Event.h"
#include "exec/EventRecording.h"

using namespace Event;

namespace {

std::vector<QueuedEvent> ReadAll(CEventQueue& q, QueueChain& chain) {
    std::vector<QueuedEvent> out;
    QueuedEvent ev;
    while (q.Read(chain, ev)) out.push_back(ev);
    return out;
}

TEST(EventQueue, QuitClosesTheQueueButKeepsWhatCameBefore) {
    CEventQueue q;
    EventKey space{KEY_SPACE, 0, 0};
    EXPECT_TRUE(q.Post(EVENT_KEY_DOWN, &space, sizeof(space), nullptr, 0, false));
    EXPECT_TRUE(q.Post(EVENT_QUIT, nullptr, 0, nullptr, 0, false));
    // Posting the quit event closes the queue at once, before anything has been read.
    EXPECT_TRUE(q.Closed());
    EventKey escape{KEY_ESCAPE, 0, 0};
    EXPECT_FALSE(q.Post(EVENT_KEY_DOWN, &escape, sizeof(escape), nullptr, 0, false));

    QueueChain chain = q.TakeAll();
    auto events = ReadAll(q, chain);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, EVENT_KEY_DOWN);
    EXPECT_EQ(events[1].type, EVENT_QUIT);
    // Taking the records out does not reopen it.
    EXPECT_FALSE(q.Post(EVENT_KEY_DOWN, &escape, sizeof(escape), nullptr, 0, false));
}

TEST(EventQueue, RecordsKeepPayloadExtraAndMarkAcrossBlocks) {
    CEventQueue q;
    // With the queue's own mark off, the marks read back below must come from the last argument of
    // Post.
    q.SetMark(false);
    // Enough records of odd sizes to span several blocks.
    const unsigned n = 3000;
    for (uint32_t i = 0; i < n; ++i) {
        // The first two bytes carry the index, so swapped or shifted records show up. For i = 258
        // they are 2 and 1, the extra size is 258 % 8 = 2 and the mark is set, as 258 divides by
        // 3.
        uint8_t extra[7] = {uint8_t(i), uint8_t(i >> 8), 1, 2, 3, 4, 5};
        // The extra size runs from 0 to 7, so it covers records without extra data and never
        // exceeds the array.
        ASSERT_TRUE(q.Post(EVENT_TICK, &i, 4, extra, i % 8, i % 3 == 0));
    }
    // A record bigger than a block gets a block of its own.
    std::vector<uint8_t> big(CEventQueue::kBlockBytes + 100);
    for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 7);
    ASSERT_TRUE(q.Post(24, big.data(), uint32_t(big.size()), nullptr, 0, false));
    // A small record after the oversized one shows that the queue carries on in order behind it.
    uint32_t last = 0xABCD;
    ASSERT_TRUE(q.Post(EVENT_TICK, &last, 4, nullptr, 0, false));

    QueueChain chain = q.TakeAll();
    EXPECT_TRUE(q.Empty());
    QueuedEvent ev;
    for (uint32_t i = 0; i < n; ++i) {
        ASSERT_TRUE(q.Read(chain, ev));
        ASSERT_EQ(ev.type, EVENT_TICK);
        ASSERT_EQ(ev.size, 4u);
        uint32_t v;
        memcpy(&v, ev.payload, 4);
        ASSERT_EQ(v, i);
        ASSERT_EQ(ev.extraSize, i % 8);
        uint8_t extra[7] = {uint8_t(i), uint8_t(i >> 8), 1, 2, 3, 4, 5};
        // The extra pointer is looked at only when there are bytes behind it.
        if (ev.extraSize) {
            ASSERT_EQ(0, memcmp(ev.extra, extra, ev.extraSize));
        }
        ASSERT_EQ(ev.mark, i % 3 == 0);
    }
    ASSERT_TRUE(q.Read(chain, ev));
    EXPECT_EQ(ev.type, 24u);
    // Has to stop the test on a mismatch, since the comparison below reads big.size() bytes from
    // the payload.
    ASSERT_EQ(ev.size, big.size());
    EXPECT_EQ(0, memcmp(ev.payload, big.data(), big.size()));
    ASSERT_TRUE(q.Read(chain, ev));
    EXPECT_EQ(memcmp(ev.payload, &last, 4), 0);
    EXPECT_FALSE(q.Read(chain, ev));

    // Blocks read to the end are kept for reuse, so posting again allocates nothing.
    EXPECT_GT(q.FreeBlocks(), 0u);
    unsigned free = q.FreeBlocks();
    ASSERT_TRUE(q.Post(EVENT_TICK, &last, 4, nullptr, 0, false));
    // The new record takes exactly one block off the free list.
    EXPECT_EQ(q.FreeBlocks(), free - 1);
}

TEST(EventQueue, PutBackKeepsTheUnreadRestAheadOfNewPosts) {
    CEventQueue q;
    for (uint32_t i = 0; i < 5; ++i) q.Post(EVENT_TICK, &i, 4, nullptr, 0, false);
    QueueChain chain = q.TakeAll();
    QueuedEvent ev;
    ASSERT_TRUE(q.Read(chain, ev));  // 0
    ASSERT_TRUE(q.Read(chain, ev));  // 1, made unread again
    // Steps the chain back by one record, so 1 is the next to be read while 0 stays consumed.
    CEventQueue::Unread(chain);
    uint32_t later = 99;
    q.Post(EVENT_TICK, &later, 4, nullptr, 0, false);
    // 99 is already in the queue at this point, yet the returned records 1 to 4 must come out
    // before it.
    q.PutBack(chain);
    chain = q.TakeAll();
    std::vector<uint32_t> order;
    while (q.Read(chain, ev)) {
        uint32_t v;
        memcpy(&v, ev.payload, 4);
        order.push_back(v);
    }
    EXPECT_EQ(order, (std::vector<uint32_t>{1, 2, 3, 4, 99}));
}

TEST(EventRecording, WritesTypeByteLengthForVariableTypesAndExactFixedSizes) {
    CEventRecorder rec;
    uint8_t start[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0, 0, 0};
    rec.Record(EVENT_START, true, start, sizeof(start));
    EventKey key{KEY_SPACE, 0, MOD_SHIFT};
    rec.Record(EVENT_KEY_DOWN, false, &key, sizeof(key));
    rec.Record(EVENT_QUIT, false, nullptr, 0);
    // A short payload for a fixed-size type is padded to the size the format expects.
    uint8_t shortTick[2] = {5, 6};
    rec.Record(EVENT_TICK, false, shortTick, 2);

    // Gathers the output in one vector, so the test does not depend on how many Write calls the
    // recorder makes.
    struct Sink : IEventRecordStream {
        std::vector<uint8_t> bytes;
        void Write(const void* d, size_t n) override {
            auto* p = static_cast<const uint8_t*>(d);
            bytes.insert(bytes.end(), p, p + n);
        }
    } sink;
    // Start takes a type byte, two length bytes and 16 of payload; the key 1 + 12; quit 1; the
    // padded tick 1 + 4. That is 38 bytes.
    EXPECT_EQ(rec.Bytes(), 1 + 2 + 16 + 1 + 12 + 1 + 1 + 4u);
    rec.FlushTo(&sink);
    // The high bit of the type byte is the mark, so start, type 4, becomes 0x84. Its length
    // follows as two bytes, low byte first: 16, 0.
    std::vector<uint8_t> want = {0x84, 16, 0};
    want.insert(want.end(), start, start + 16);
    want.push_back(26);
    // The three key fields are expected low byte first; a value of 0x120 would give 0x20, 1, 0, 0.
    for (uint32_t v : {uint32_t(KEY_SPACE), 0u, uint32_t(MOD_SHIFT)})
        for (int b = 0; b < 4; ++b) want.push_back(uint8_t(v >> (8 * b)));
    want.push_back(6);
    // The two bytes given for the tick are followed by two zeros.
    want.insert(want.end(), {1, 5, 6, 0, 0});
    EXPECT_EQ(sink.bytes, want);
    // Flushing empties the recorder, so a second flush would not repeat these records.
    EXPECT_EQ(rec.Bytes(), 0u);
}

TEST(EventRecording, CheckRefusesDamagedRecordings) {
    auto file = [](std::vector<uint8_t> records) {
        std::vector<uint8_t> f(kRecordingHeaderBytes);
        WriteRecordingHeader(f.data());
        f.insert(f.end(), records.begin(), records.end());
        return f;
    };
    auto withHeader = [](const char* sig, uint32_t version) {
        std::vector<uint8_t> f(sig, sig + 4);
        for (int b = 0; b < 4; ++b) f.push_back(uint8_t(version >> (8 * b)));
        return f;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool good;
        // Where the faulty record or header field starts, not where the data ran out. In {6, 43}
        // after the 8 header bytes, quit sits at 8 and the bad type at 9. Compared for bad cases
        // only.
        size_t badOffset;
    };
    std::vector<Case> cases = {
        {"empty recording", file({}), true, 0},
        {"tick and quit", file({1, 7, 0, 0, 0, 6}), true, 0},
        {"variable start", file({0x84, 2, 0, 9, 9, 6}), true, 0},
        {"nothing at all", {}, false, 0},
        {"wrong signature", withHeader("rtvx", 2), false, 0},
        {"version 1", withHeader("rtve", 1), false, 4},
        {"type above 42", file({6, 43}), false, 9},
        {"tick cut short", file({1, 7, 0}), false, 8},
        {"length cut short", file({6, 4, 1}), false, 9},
        {"variable payload cut short", file({4, 20, 0, 1, 2}), false, 8},
        {"condition bit out of range", file({41, 32, 0, 0, 0}), false, 8},
    };
    for (const Case& c : cases) {
        // Matches none of the expected offsets, so a refusal that fails to report its position is
        // caught.
        size_t bad = 12345;
        EXPECT_EQ(CheckRecording(c.bytes.data(), c.bytes.size(), &bad), c.good) << c.name;
        if (!c.good) {
            EXPECT_EQ(bad, c.badOffset) << c.name;
        }
    }
}

// A size of 0 does not tell whether a type is valid: quit has no payload, and 43, which the
// checker refuses, gives 0 too. Variable types return a marker value, and their real length stands
// in the record.
TEST(EventRecording, PayloadSizesFollowTheTable) {
    struct Row {
        unsigned type;
        uint32_t size;
    } rows[] = {{EVENT_TICK, 4},
                {EVENT_START, kEventVariableSize},
                {EVENT_QUIT, 0},
                {EVENT_WAKE_CHANGED, 16},
                {EVENT_PAD_DOWN, 8},
                {EVENT_PAD_LEFT_STICK, 12},
                {21, 36},
                {EVENT_KEY_DOWN, 12},
                {EVENT_KEY_UP, 12},
                {EVENT_POINTER_MOVE, 24},
                {EVENT_POINTER_DOWN, 24},
                {EVENT_POINTER_LEAVE, 0},
                {EVENT_POINTER_DOUBLE, 24},
                {36, kEventVariableSize},
                {EVENT_READY, 0},
                {EVENT_WAIT_CONDITION, 4},
                {EVENT_WAKE_RECORD, 8},
                {43, 0}};
    for (const Row& r : rows) EXPECT_EQ(EventPayloadSize(r.type), r.size) << r.type;
    // These structs are posted and recorded as raw bytes, so a new field or padding would break
    // the match with the table above.
    EXPECT_EQ(sizeof(EventKey), 12u);
    EXPECT_EQ(sizeof(EventPointer), 24u);
}

}  // namespace
