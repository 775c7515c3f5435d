/*
 * Checks the project's own printf-style formatter in its narrow and wide forms. F runs a format
 * through FormatBufV and returns a string, so most tests compare plain values, while the tests on
 * cutting call the buffer functions directly to see the return value and the bytes written.
 */
#include "runtime/Format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Results are limited to 255 characters and the terminator. The return copies the text into the
// string before the local buffer goes away.
std::string F(const char* fmt, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    FormatBufV(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    return buf;
}

TEST(Format, ConversionsMatchPrintf) {
    struct Case {
        std::string got, want;
    } cases[] = {
        {F("%d|%i|%u", -42, 7, 4000000000u), "-42|7|4000000000"},
        {F("%x|%X|%#x|%08x|%#010x", 0xbeefu, 0xbeefu, 0x1au, 0x1au, 0x1au),
         "beef|BEEF|0x1a|0000001a|0x0000001a"},
        {F("%5d|%-5d|%05d|%+d|% d", 42, 42, -42, 42, 42), "   42|42   |-0042|+42| 42"},
        {F("%g|%f|%.2f|%e", 0.5, 1.25, 3.14159, 1000.0), "0.5|1.250000|3.14|1.000000e+03"},
        {F("%c%c|%%|%s|%.3s|%6s|%-6s|", 'o', 'k', "text", "abcdef", "ab", "ab"),
         "ok|%|text|abc|    ab|ab    |"},
        {F("%lld|%llu|%I64d|%zu", -5000000000ll, 18446744073709551615ull, 123456789012ll,
           size_t{9}),
         "-5000000000|18446744073709551615|123456789012|9"},
        {F("%s", static_cast<const char*>(nullptr)), "(null)"},
        {F("%*d|%.*s", 4, 7, 2, "xyz"), "   7|xy"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// Sixteen upper-case hex digits padded with zeros and without a 0x prefix, unlike what glibc
// prints for %p.
TEST(Format, PointerIsWindowsStyle) {
    EXPECT_EQ(F("%p", reinterpret_cast<void*>(0x12ab)), "00000000000012AB");
}

TEST(Format, CapitalSTakesTheOtherWidth) {
    // Narrow format: %S is UTF-16 text, written as UTF-8.
    EXPECT_EQ(F("[%S]", u"caf\u00e9 \u20ac"), "[caf\xC3\xA9 \xE2\x82\xAC]");
    // An explicit l or h states the width of the argument, whatever the width of the format.
    EXPECT_EQ(F("[%ls|%hs]", u"w", "n"), "[w|n]");
    // Wide format: %s is UTF-16, %S narrow UTF-8.
    char16_t w[64];
    // The size is given in char16_t units, not in bytes.
    FormatBufW(w, 64, u"%s/%S/%d/%c", u"wide", "\xC3\xA9", 5, u'\u20ac');
    EXPECT_EQ(std::u16string(w), u"wide/\u00e9/5/\u20ac");
}

TEST(Format, CutsAndTerminates) {
    char buf[8];
    std::memset(buf, 'Z', sizeof(buf));
    // The result is the number of characters written without the terminator. A cut text and one
    // that just fits both give 7 here, so the return value alone does not reveal a cut.
    EXPECT_EQ(FormatBuf(buf, 8, "%s", "0123456789"), 7u);
    EXPECT_STREQ(buf, "0123456");
    EXPECT_EQ(FormatBuf(buf, 8, "%d", 1234567), 7u);  // exactly fills: not a cut
    EXPECT_STREQ(buf, "1234567");
    // With room for one character there is space for the terminator alone.
    EXPECT_EQ(FormatBuf(buf, 1, "abc"), 0u);
    EXPECT_EQ(buf[0], '\0');
    buf[0] = 'Q';
    EXPECT_EQ(FormatBuf(buf, 0, "abc"), 0u);
    EXPECT_EQ(buf[0], 'Q');  // n = 0 writes nothing

    char16_t w[4];
    EXPECT_EQ(FormatBufW(w, 4, u"%s", u"abcdef"), 3u);
    EXPECT_EQ(std::u16string(w), u"abc");
    // A cut inside a wide-to-UTF-8 conversion never leaves a partial sequence past the end.
    char small[5];
    // The euro sign takes three bytes in UTF-8. Four bytes fit before the terminator: the whole
    // first sign and the lead byte 0xE2 of the second.
    FormatBuf(small, 5, "%S", u"\u20ac\u20ac");
    EXPECT_EQ(std::string(small), "\xE2\x82\xAC\xE2");
    EXPECT_EQ(std::strlen(small), 4u);
}

TEST(Format, PercentNWritesNothing) {
    int n = 77;
    // The conversion is accepted and leaves no text, but the pointer is not written through.
    EXPECT_EQ(F("a%nb", &n), "ab");
    EXPECT_EQ(n, 77);
}

}  // namespace
