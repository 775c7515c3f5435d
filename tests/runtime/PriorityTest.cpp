/*
 * Checks that TPriorityTime pops items in time order across the 32-bit wrap, and that its links
 * stay right when items are removed or rekeyed in the middle.
 */
#include "runtime/Priority.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

struct Timed : TPriorityLink {
    uint32_t time;
};

TEST(Priority, WrapAroundTimesOrderBySignedDifference) {
    TPriorityTime<Timed> q;
    Timed late{}, early{};
    // As a signed difference, 0xFFFFFFF0 lies 0x20 before 0x00000010, although it is the larger
    // unsigned number.
    late.time = 0x00000010;
    early.time = 0xFFFFFFF0;
    q.Push(&late);
    q.Push(&early);
    EXPECT_EQ(q.Pop(), &early);
    EXPECT_EQ(q.Pop(), &late);
    EXPECT_EQ(q.Pop(), nullptr);
}

TEST(Priority, RemoveAndRekeyKeepHeapOrder) {
    std::mt19937 rng(7);
    std::vector<Timed> items(200);
    TPriorityTime<Timed> q;
    for (auto& t : items) {
        t.time = rng() % 100000;
        q.Push(&t);
    }
    for (size_t i = 0; i < items.size(); i += 3) q.Remove(&items[i]);
    for (size_t i = 1; i < items.size(); i += 3) {
        items[i].time = rng() % 100000;
        q.Rekey(&items[i]);
    }
    for (size_t i = 0; i < q.Count(); ++i) EXPECT_EQ(q.At(i)->index, i);
    std::vector<uint32_t> popped;
    while (Timed* t = q.Pop()) {
        EXPECT_EQ(t->queue, nullptr);
        popped.push_back(t->time);
    }
    // Indices 0, 3, up to 198 were removed, which is 67 items.
    EXPECT_EQ(popped.size(), 200u - 67u);
    EXPECT_TRUE(std::is_sorted(popped.begin(), popped.end()));
}

}  // namespace
