// Bounded printf-style formatting for narrow and wide buffers, with the Windows meaning of
// the string conversions: in a narrow format %s takes char* and %S takes UTF-16 text; in a
// wide format %s takes char16_t* and %S takes narrow (UTF-8) text. %hs and %ls always take
// narrow and wide text. %n is not supported and prints nothing.
//
// n = 0 writes nothing and returns 0. When the text fits, the result is its length; when it
// does not, the buffer holds the first n-1 characters and a terminator, and the result is n-1.
#pragma once

#include <cstdarg>
#include <cstddef>

size_t FormatBuf(char* buf, size_t n, const char* fmt, ...);
size_t FormatBufV(char* buf, size_t n, const char* fmt, va_list ap);
size_t FormatBufW(char16_t* buf, size_t n, const char16_t* fmt, ...);
size_t FormatBufVW(char16_t* buf, size_t n, const char16_t* fmt, va_list ap);
