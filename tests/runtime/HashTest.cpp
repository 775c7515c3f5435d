/*
 * Pins the exact values of the string and byte hashes, then checks the intrusive hash table built
 * on such keys. Elements derive from THashLink and belong to the caller; the table links them into
 * buckets and also keeps their insertion order. Find needs a hash and an equality that agree with
 * each other, which is why the case-insensitive versions of both are tested together.
 */
#include "runtime/Hash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Hash, StringHashFollowsTheRecipe) {
    // Computed by hand from the recipe for "A": a = (0xE2C15C9D << 3) ^ 0x41.
    uint32_t a = (0xE2C15C9Du << 3) ^ 0x41u;
    ASSERT_EQ(a, 0x160AE4A9u);
    // The second mixing value: a starting constant plus the table entry named at the end of the
    // line.
    uint32_t b = 0x2170A28Au + 0x31E3A0DEu;  // T16[9]
    EXPECT_EQ(HashStr("A"), 0x325D1EAEu ^ (b + a));
    EXPECT_EQ(HashStr(u"A"), HashStr("A"));
    // No character is mixed in, so the starting value comes back unchanged.
    EXPECT_EQ(HashStr(""), 0x325D1EAEu);
    // Narrow characters above 0x7F are read as signed bytes; wide units are not.
    EXPECT_NE(HashStr("\xE9"), HashStr(u"\u00e9"));
}

TEST(Hash, CaseInsensitiveEqualities) {
    EXPECT_EQ(HashStrI(u"Foo.PNG"), HashStrI(u"FOO.png"));
    EXPECT_NE(HashStr(u"Foo.PNG"), HashStr(u"FOO.png"));
    // Shows the direction of the folding: letters are raised to upper case before they are hashed.
    EXPECT_EQ(HashStrI("abc"), HashStr("ABC"));
    EXPECT_TRUE(THashKeyStrCmpI<char16_t>::Equal(u"Foo.PNG", u"FOO.png"));
    EXPECT_FALSE(THashKeyStrCmp<char16_t>::Equal(u"Foo.PNG", u"FOO.png"));
    // Accented letters are not folded; this pair stays different.
    EXPECT_FALSE(THashKeyStrCmpI<char16_t>::Equal(u"\u00c9", u"\u00e9"));
}

TEST(Hash, ByteHash) {
    EXPECT_EQ(kHashT256[0], 0x2EB3C21Du);
    EXPECT_EQ(kHashT256[3], 0x35699E30u);
    uint32_t h = 0x325D1EAE;
    // One step of the byte hash, written out. The top byte of the start value is 0x32, so the
    // first lookup is entry 50; the second is indexed by the input byte, 1.
    h = h + (kHashT256[h >> 24] ^ kHashT256[1] ^ (h >> 6));
    const unsigned char one = 1;
    EXPECT_EQ(HashBytes(&one, 1), h);
    EXPECT_EQ(HashBytes(nullptr, 0), 0x325D1EAEu);
}

struct Named : THashLink, THashKeyStr<char16_t> {
    explicit Named(const char16_t* n) : THashKeyStr<char16_t>(n) {}
};
using NameTable = TStrHashTable<Named, char16_t, THashKeyStrCmpI<char16_t>>;

TEST(HashTable, FindsIgnoringCaseAndKeepsInsertionOrder) {
    NameTable t;
    Named a(u"Foo.PNG"), b(u"bar.tga"), c(u"baz");
    t.Insert(&a);
    t.Insert(&b);
    t.Insert(&c);
    EXPECT_EQ(t.Find(u"FOO.png"), &a);
    EXPECT_EQ(t.Find(u"BAR.TGA"), &b);
    EXPECT_EQ(t.Find(u"nope"), nullptr);
    t.Remove(&b);
    EXPECT_EQ(t.Find(u"bar.tga"), nullptr);
    std::vector<std::u16string> order;
    t.ForEach([&](Named* n) { order.push_back(n->Key()); });
    EXPECT_EQ(order, (std::vector<std::u16string>{u"Foo.PNG", u"baz"}));
    // The elements were declared after the table and are destroyed before it, so it is emptied
    // while they still exist.
    t.Clear();
    EXPECT_EQ(t.Count(), 0u);
}

struct Fixed : THashLink {
    int id;
};

TEST(HashTable, DoublesWhenAChainReachesFourUpTo1024) {
    THashTable<Fixed> t;
    std::vector<Fixed> items(5);
    // Every element in bucket 0 of 8: the fifth insertion meets a chain of four.
    for (int i = 0; i < 4; ++i) {
        items[i].id = i;
        // The hashes 0, 8, 16 and 24 are all 0 modulo 8, so they form a single chain of four.
        t.Insert(&items[i], static_cast<uint32_t>(i) * 8);
    }
    EXPECT_EQ(t.BucketCount(), 8u);
    items[4].id = 4;
    t.Insert(&items[4], 32);
    EXPECT_EQ(t.BucketCount(), 16u);
    // Growing must relink the old elements: with 16 buckets the hashes 8 and 24 move to bucket 8,
    // while 0, 16 and 32 stay in bucket 0.
    for (int i = 0; i < 5; ++i) {
        uint32_t h = i == 4 ? 32 : static_cast<uint32_t>(i) * 8;
        EXPECT_EQ(t.Find(h, [&](Fixed* f) { return f->id == i; }), &items[i]);
    }

    THashTable<Fixed> same;
    std::vector<Fixed> many(3000);
    for (size_t i = 0; i < many.size(); ++i) {
        many[i].id = static_cast<int>(i);
        same.Insert(&many[i],
                    static_cast<uint32_t>(i % 2048) * 1024);  // all collide at 1024 buckets
    }
    EXPECT_EQ(same.BucketCount(), 1024u);  // never grows past the limit; chains get longer
    EXPECT_EQ(same.Count(), 3000u);
    // 2999 % 2048 is 951, so elements 951 and 2999 share a full hash value. The predicate on the
    // id is what tells them apart.
    EXPECT_EQ(same.Find(2999u % 2048 * 1024, [](Fixed* f) { return f->id == 2999; }), &many[2999]);
    same.Clear();
    t.Clear();
}

}  // namespace
