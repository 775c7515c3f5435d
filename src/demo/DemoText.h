// Reading the demo script's attribute text: numbers and enumeration words. Script documents
// come from outside, so every reading has a result: text without digits reads as 0.
#pragma once

#include <cstddef>
#include <cstdint>

// Leading white space, an optional sign, decimal digits; the rest is ignored. Values beyond
// 32 bits are cut to the nearest 32-bit value.
int32_t ParseScriptInt(const char16_t* text);
// Leading white space, an optional sign, decimal digits with an optional point and fraction,
// and an optional exponent; the rest is ignored. Only decimal text is taken: "inf", "nan" and
// hexadecimal forms read as 0.
float ParseScriptReal(const char16_t* text);
// The position of the first word equal to text ignoring ASCII case, or -1 (also for null).
int32_t FindScriptWord(const char16_t* text, const char16_t* const* words, size_t count);
