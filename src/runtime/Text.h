// Wide text is UTF-16 (char16_t); narrow text is UTF-8, which is the system code page here.
// Every bounded operation cuts at its limit and always terminates.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Length of a terminated wide string.
size_t StrLenW(const char16_t* s);

// Copy at most n-1 units and terminate; returns the number of units copied.
size_t StrCopyN(char* dst, const char* src, size_t n);
size_t StrCopyN(char16_t* dst, const char16_t* src, size_t n);

// Compare up to n characters; the I forms fold only A to Z.
int StrCmpN(const char* a, const char* b, size_t n);
int StrCmpN(const char16_t* a, const char16_t* b, size_t n);
int StrCmpNI(const char* a, const char* b, size_t n);
int StrCmpNI(const char16_t* a, const char16_t* b, size_t n);
int StrCmpW(const char16_t* a, const char16_t* b);
int StrCmpIW(const char16_t* a, const char16_t* b);

// Heap copies (free with QM_FREE).
char* StrDup(const char* s);
char16_t* StrDupW(const char16_t* s);

inline char16_t FoldAsciiUpper(char16_t c) {
    return (c >= u'a' && c <= u'z') ? c - 32 : c;
}
inline char FoldAsciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? c - 32 : c;
}

// UTF-16 to UTF-8 into n bytes: surrogates are encoded one by one (three bytes each), a
// character that does not fit stops the conversion, the result is terminated. Returns the
// byte count written (without terminator).
size_t WideToUtf8(char* dst, size_t n, const char16_t* src);
// The same reading exactly len units (no terminator needed).
size_t WideToUtf8(char* dst, size_t n, const char16_t* src, size_t len);

// UTF-8 to UTF-16 into n units: stray continuation bytes and four-byte leads are skipped,
// a taken byte that is not a continuation adds no bits, decoding stops at the terminator
// (also inside a sequence) and at n-1 units. Returns the unit count (without terminator).
size_t Utf8ToWide(char16_t* dst, size_t n, const char* src);
size_t Utf8ToWide(char16_t* dst, size_t n, const char* src, size_t len);

// The system code page is UTF-8: these are the ANSI conversions. On failure or overflow
// the last unit of the buffer is 0.
size_t AnsiToWide(char16_t* dst, size_t n, const char* src);
size_t WideToAnsi(char* dst, size_t n, const char16_t* src);

// Names handed to and taken from the operating system: standard UTF-8, where a surrogate pair
// is one four-byte character (the conversions above keep the system's own text format, which
// encodes each unit alone). A lone surrogate is written as three bytes; a byte that is not
// UTF-8 comes back as U+FFFD.
std::string ToOsPath(std::u16string_view s);
std::u16string FromOsPath(std::string_view s);

// Unbounded conveniences for code that lives on std::string.
std::string ToUtf8(std::u16string_view s);
std::u16string ToWide(std::string_view s);
