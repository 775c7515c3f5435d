/*
 * Covers the growable array and the intrusive list. The array tests first check the growth
 * calculation on its own and then through TArray, where the step is kept between growths. The list
 * tests work on elements that carry their own link, so the list allocates nothing for them and an
 * element can leave it without the list at hand.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/Array.h"
#include "runtime/List.h"

namespace {

// Adding one step is the plain case, 40 + 32 = 72. A need of 75 gets 96, three steps, but 90, more
// than twice 40, is met exactly. From 10 the capacity doubles to 20. From 600 the step first
// doubles to 64, giving 664.
TEST(Array, GrowthRule) {
    struct Case {
        size_t capacity, needed, step, want, stepAfter;
    } cases[] = {
        {0, 5, 32, 5, 32},       {1, 2, 32, 2, 32},    {40, 41, 32, 72, 32}, {40, 90, 32, 90, 32},
        {600, 601, 32, 664, 64}, {10, 15, 32, 20, 32}, {40, 75, 32, 96, 32}, {100, 101, 4, 108, 8},
    };
    for (const auto& c : cases) {
        // A copy, because the function updates the step through its argument and the case is
        // const.
        size_t step = c.step;
        EXPECT_EQ(ArrayGrowCapacity(c.capacity, c.needed, step), c.want)
            << c.capacity << "->" << c.needed;
        EXPECT_EQ(step, c.stepAfter);
    }
}

TEST(Array, StepStaysDoubled) {
    TArray<int> a(32);
    a.Reserve(600);
    a.SetCount(600);
    a.Append(1);  // 601 needed: step doubles to 64
    EXPECT_EQ(a.Capacity(), 664u);
    EXPECT_EQ(a.Step(), 64u);
    // Fills the array to exactly 601 + 63 = 664 elements, so the next append is the one that must
    // grow.
    for (int i = 0; i < 63; ++i) a.Append(i);
    a.Append(5);  // 665 needed: 664 + 64
    EXPECT_EQ(a.Capacity(), 728u);
}

TEST(Array, ElementsSurviveReallocationAndRemoval) {
    // The small step forces many reallocations, and 40 characters are too long for the usual
    // in-object string buffer, so elements moved carelessly would show up as damaged.
    TArray<std::string> a(2);
    for (int i = 0; i < 100; ++i) a.Append(std::string(40, char('a' + i % 26)) + std::to_string(i));
    ASSERT_EQ(a.Count(), 100u);
    EXPECT_EQ(a[99], std::string(40, 'v') + "99");
    a.RemoveUnordered(0);  // last fills the hole
    EXPECT_EQ(a[0], std::string(40, 'v') + "99");
    a.RemoveAt(0);  // order kept
    EXPECT_EQ(a[0], std::string(40, 'b') + "1");
    EXPECT_EQ(a.Count(), 98u);
    a.SetCount(3);
    // Growing again must give fresh empty strings, not the ones that were cut off by the line
    // before.
    a.SetCount(5);
    EXPECT_TRUE(a[4].empty());
    const std::string run[2] = {"x", "y"};
    a.AppendRun(run, 2);
    EXPECT_EQ(a.Last(), "y");
}

struct Item {
    int value;
    TListLink link;
};
using ItemList = TList<Item, &Item::link>;

std::vector<int> Values(const ItemList& l) {
    std::vector<int> v;
    for (Item* e = l.First(); e; e = ItemList::Next(e)) v.push_back(e->value);
    return v;
}

TEST(List, LinkUnlinkAndWalk) {
    Item a{1, {}}, b{2, {}}, c{3, {}};
    ItemList l;
    EXPECT_TRUE(l.Empty());
    EXPECT_EQ(l.First(), nullptr);
    l.LinkTail(&b);
    l.LinkHead(&a);
    l.LinkTail(&c);
    EXPECT_EQ(Values(l), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(ItemList::Prev(&a), nullptr);
    EXPECT_EQ(ItemList::Next(&c), nullptr);
    ItemList::Unlink(&b);  // needs only the element
    EXPECT_FALSE(b.link.IsLinked());
    EXPECT_EQ(Values(l), (std::vector<int>{1, 3}));
    l.LinkTail(&a);  // moving re-links
    EXPECT_EQ(Values(l), (std::vector<int>{3, 1}));
    // The callback unlinks the element it is given, so ForEach has to fetch the next one before
    // the call.
    l.ForEach([](Item* e) { ItemList::Unlink(e); });
    EXPECT_TRUE(l.Empty());
}

TEST(List, ElementLeavesListWhenDestroyed) {
    ItemList l;
    // Declared after the list and so destroyed before it; the element unlinks itself while the
    // list still exists.
    Item a{1, {}};
    {
        Item temp{2, {}};
        l.LinkTail(&a);
        l.LinkTail(&temp);
    }
    EXPECT_EQ(Values(l), (std::vector<int>{1}));
}

}  // namespace
