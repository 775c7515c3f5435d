/*
 * Turns attribute text into integers, floats and word positions without ever failing. Both number
 * readers skip white space, take a sign and stop at the first character that does not fit. They
 * keep no state, so calls are independent of each other.
 */
#include "demo/DemoText.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>

#include "runtime/Array.h"
#include "runtime/Text.h"

namespace {

bool IsSpace(char16_t c) {
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}
bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

}  // namespace

int32_t ParseScriptInt(const char16_t* text) {
    if (!text) return 0;
    while (IsSpace(*text)) ++text;
    bool negative = false;
    if (*text == u'+' || *text == u'-') negative = *text++ == u'-';
    int64_t v = 0;
    for (; IsDigit(*text); ++text) {
        // Once v has passed 2^32, further digits are dropped, which keeps v far inside 64 bits.
        // "99999999999" stops at 9999999999 and is then cut to INT32_MAX.
        if (v <= INT64_C(0x100000000)) v = v * 10 + (*text - u'0');
    }
    if (negative) v = -v;
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

float ParseScriptReal(const char16_t* text) {
    if (!text) return 0;
    while (IsSpace(*text)) ++text;
    // Find the extent of the decimal number first, so that the conversion below never sees
    // anything but [-]digits[.digits][e[-]digits].
    const char16_t* p = text;
    bool negative = false;
    if (*p == u'+' || *p == u'-') negative = *p++ == u'-';
    const char16_t* start = p;
    size_t digits = 0;
    for (; IsDigit(*p); ++p) ++digits;
    if (*p == u'.') {
        ++p;
        for (; IsDigit(*p); ++p) ++digits;
    }
    if (digits == 0) return 0;
    const char16_t* end = p;
    if (*p == u'e' || *p == u'E') {
        const char16_t* q = p + 1;
        if (*q == u'+' || *q == u'-') ++q;
        if (IsDigit(*q)) {
            while (IsDigit(*q)) ++q;
            // The exponent counts only if a digit follows: "2e3" gives 2000, while "2e" ends
            // before the e and gives 2.
            end = q;
        }
    }

    size_t n = static_cast<size_t>(end - start);
    TArray<char> longText(64);
    char small[128];
    char* narrow = small;
    // The two extra places are for the minus sign and the terminating zero.
    if (n + 2 > sizeof(small)) {
        longText.SetCount(n + 2);
        narrow = longText.Data();
    }
    size_t k = 0;
    if (negative) narrow[k++] = '-';
    for (const char16_t* c = start; c != end; ++c) narrow[k++] = static_cast<char>(*c);
    narrow[k] = 0;

    double value = 0;
    auto result = std::from_chars(narrow, narrow + k, value);
    // Out of range: the C library gives the overflow or underflow result with its sign.
    if (result.ec != std::errc()) value = std::strtod(narrow, nullptr);
    return static_cast<float>(value);
}

int32_t FindScriptWord(const char16_t* text, const char16_t* const* words, size_t count) {
    if (!text) return -1;
    for (size_t i = 0; i < count; ++i) {
        // SIZE_MAX sets no length limit, so a mere prefix does not match.
        if (StrCmpNI(text, words[i], SIZE_MAX) == 0) return static_cast<int32_t>(i);
    }
    return -1;
}
