#include "runtime/Text.h"

#include <gtest/gtest.h>

#include "runtime/Heap.h"

namespace {

TEST(Text, WideToUtf8EncodesUnitByUnit) {
    char out[32];
    EXPECT_EQ(WideToUtf8(out, sizeof(out), u"\u20ac"), 3u);
    EXPECT_STREQ(out, "\xE2\x82\xAC");
    // A surrogate pair becomes two three-byte sequences.
    EXPECT_EQ(WideToUtf8(out, sizeof(out), u"\U0001F600"), 6u);
    EXPECT_STREQ(out, "\xED\xA0\xBD\xED\xB8\x80");
    // A character that does not fit stops the conversion; one byte stays for the terminator.
    EXPECT_EQ(WideToUtf8(out, 4, u"a\u00e9\u20ac"), 3u);
    EXPECT_STREQ(out, "a\xC3\xA9");
    EXPECT_EQ(WideToUtf8(out, 3, u"a\u00e9"), 1u);
    EXPECT_STREQ(out, "a");
}

TEST(Text, Utf8ToWideDecodesAndSkips) {
    char16_t out[16];
    struct Case {
        const char* in;
        std::u16string want;
    } cases[] = {
        {"\xC3\xA9", u"\u00e9"},
        {"\xE2\x82\xAC", u"\u20ac"},
        {"ab\xE2", u"ab"},      // lead byte then terminator: stops
        {"a\xE2\x82", u"a"},    // terminator inside a sequence
        {"\x80x\xF0y", u"xy"},  // stray continuation and four-byte lead are skipped
        {"\xC3"
         "A"
         "z",
         u"\u0003z"},  // a taken non-continuation byte is consumed, adding no bits
    };
    for (const auto& c : cases) {
        Utf8ToWide(out, 16, c.in);
        EXPECT_EQ(std::u16string(out), c.want) << c.in;
    }
    EXPECT_EQ(Utf8ToWide(out, 3, "abcdef"), 2u);
    EXPECT_EQ(std::u16string(out), u"ab");
}

TEST(Text, BoundedOperations) {
    char16_t w[4];
    EXPECT_EQ(StrCopyN(w, u"abcdef", 4), 3u);
    EXPECT_EQ(std::u16string(w), u"abc");
    EXPECT_EQ(StrCmpNI(u"Foo.PNG", u"fOO.png", 100), 0);
    EXPECT_NE(StrCmpN(u"Foo.PNG", u"fOO.png", 100), 0);
    // Only A to Z fold.
    EXPECT_NE(StrCmpNI(u"\u00c9", u"\u00e9", 100), 0);
    EXPECT_EQ(StrCmpNI("abcX", "ABCy", 3), 0);
    char* d = StrDup("dup");
    EXPECT_STREQ(d, "dup");
    QM_FREE(d);
}

TEST(Text, OsPathsUseStandardUtf8) {
    // U+1F600 is one four-byte character on disk, not two three-byte halves.
    EXPECT_EQ(ToOsPath(u"a\U0001F600\u00e9"), "a\xF0\x9F\x98\x80\xC3\xA9");
    EXPECT_EQ(FromOsPath("a\xF0\x9F\x98\x80\xC3\xA9"), u"a\U0001F600\u00e9");
    EXPECT_EQ(FromOsPath("x\xFFy\xE2\x82"), u"x\uFFFDy\uFFFD\uFFFD");
    EXPECT_EQ(ToOsPath(u"\xD800z"), "\xED\xA0\x80z");  // a lone surrogate stays three bytes
}

}  // namespace
