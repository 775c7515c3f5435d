// Numbers and words as the script document spells them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "demo/DemoText.h"
#include "runtime/Text.h"

namespace {

std::string Narrow(const char16_t* s) {
    return s ? ToUtf8(s) : "null";
}

TEST(ScriptText, Integers) {
    struct {
        const char16_t* text;
        int32_t expected;
    } cases[] = {
        {u"42", 42},
        {u"  \t-17xyz", -17},
        {u"+8", 8},
        {u"3.9", 3},
        {u"", 0},
        {u"abc", 0},
        {u"-", 0},
        {u"- 5", 0},
        {u"99999999999999999999", INT32_MAX},
        {u"-99999999999999999999", INT32_MIN},
        {nullptr, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseScriptInt(c.text), c.expected) << Narrow(c.text);
    }
}

TEST(ScriptText, Reals) {
    std::u16string longNumber = u"1" + std::u16string(300, u'0') + u".5";
    struct {
        const char16_t* text;
        float expected;
    } cases[] = {
        // clang-format off
        {u"1.5", 1.5f},
        {u" -2.25e1x", -22.5f},
        {u".5", 0.5f},
        {u"5.", 5},
        {u"7e", 7},        // an exponent without digits is not part of the number
        {u"7e+", 7},
        {u"2E-1", 0.2f},
        {u"+0.125", 0.125f},
        {u"", 0},
        {u".", 0},
        {u"inf", 0},
        {u"nan", 0},
        {u"0x10", 0},      // only the 0 before the x is decimal
        {u"1e-999", 0},
        {nullptr, 0},
        // clang-format on
    };
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(ParseScriptReal(c.text), c.expected) << Narrow(c.text);
    }
    EXPECT_EQ(ParseScriptReal(u"1e999"), INFINITY);
    EXPECT_EQ(ParseScriptReal(u"-1e999"), -INFINITY);
    EXPECT_EQ(ParseScriptReal(longNumber.c_str()), INFINITY);  // 1e300 is beyond a float
}

TEST(ScriptText, Words) {
    const char16_t* const words[] = {u"None", u"Add", u"Multiply"};
    EXPECT_EQ(FindScriptWord(u"add", words, 3), 1);
    EXPECT_EQ(FindScriptWord(u"MULTIPLY", words, 3), 2);
    EXPECT_EQ(FindScriptWord(u"Adds", words, 3), -1);
    EXPECT_EQ(FindScriptWord(u"", words, 3), -1);
    EXPECT_EQ(FindScriptWord(nullptr, words, 3), -1);
    // Only A to Z fold: a Latin-1 capital does not match its small letter.
    const char16_t* const accented[] = {u"\u00e9t\u00e9"};
    EXPECT_EQ(FindScriptWord(u"\u00c9T\u00c9", accented, 1), -1);
    EXPECT_EQ(FindScriptWord(u"\u00e9T\u00e9", accented, 1), 0);
}

}  // namespace
