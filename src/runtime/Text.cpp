/*
 * Measures, copies, compares and converts text held as narrow bytes or 16-bit units. The bounded
 * functions share two templates, and the buffer converters end their output with a zero and cut it
 * to fit. Two conversion families must be kept apart: WideToUtf8 and Utf8ToWide work unit by unit
 * and know sequences of up to three bytes, while ToOsPath and FromOsPath join surrogate pairs into
 * four-byte sequences. The string-returning ToUtf8 and ToWide size their buffers for the worst
 * case and then trim.
 */
#include "runtime/Text.h"

#include <cstring>

#include "runtime/Heap.h"

size_t StrLenW(const char16_t* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

namespace {
template <typename C>
size_t CopyN(C* dst, const C* src, size_t n) {
    // With no room at all dst is left untouched, not even terminated.
    if (n == 0) return 0;
    size_t i = 0;
    for (; i + 1 < n && src[i]; ++i) dst[i] = src[i];
    dst[i] = 0;
    // The number of units copied, which is also the index of the terminator, not the length of
    // src. Callers use it to append.
    return i;
}

template <typename C, bool Fold>
int CmpN(const C* a, const C* b, size_t n) {
    // The loop ends at the first difference or at a shared terminator, so SIZE_MAX serves as no
    // limit for terminated strings. "ab" against "abc" differs at index 2, 0 against 'c', and
    // gives -1.
    for (size_t i = 0; i < n; ++i) {
        auto ca = Fold ? FoldAsciiUpper(a[i]) : a[i];
        auto cb = Fold ? FoldAsciiUpper(b[i]) : b[i];
        // Compare as unsigned units, like the C library does for narrow text.
        using U = std::make_unsigned_t<C>;
        if (ca != cb) return static_cast<U>(ca) < static_cast<U>(cb) ? -1 : 1;
        if (ca == 0) return 0;
    }
    return 0;
}
}  // namespace

size_t StrCopyN(char* dst, const char* src, size_t n) {
    return CopyN(dst, src, n);
}
size_t StrCopyN(char16_t* dst, const char16_t* src, size_t n) {
    return CopyN(dst, src, n);
}
int StrCmpN(const char* a, const char* b, size_t n) {
    return CmpN<char, false>(a, b, n);
}
int StrCmpN(const char16_t* a, const char16_t* b, size_t n) {
    return CmpN<char16_t, false>(a, b, n);
}
int StrCmpNI(const char* a, const char* b, size_t n) {
    return CmpN<char, true>(a, b, n);
}
int StrCmpNI(const char16_t* a, const char16_t* b, size_t n) {
    return CmpN<char16_t, true>(a, b, n);
}
int StrCmpW(const char16_t* a, const char16_t* b) {
    return CmpN<char16_t, false>(a, b, SIZE_MAX);
}
int StrCmpIW(const char16_t* a, const char16_t* b) {
    return CmpN<char16_t, true>(a, b, SIZE_MAX);
}

char* StrDup(const char* s) {
    size_t n = std::strlen(s) + 1;
    // No null check is needed, since a failed allocation ends the process. The block must go back
    // through MemFree, and heap reports name this place, not the caller's.
    char* p = static_cast<char*>(QM_ALLOC(n, 0));
    std::memcpy(p, s, n);
    return p;
}

char16_t* StrDupW(const char16_t* s) {
    // Counted in bytes, terminator included, as both the heap and memcpy expect.
    size_t n = (StrLenW(s) + 1) * sizeof(char16_t);
    char16_t* p = static_cast<char16_t*>(QM_ALLOC(n, 0));
    std::memcpy(p, s, n);
    return p;
}

// Each unit is encoded by itself, so a surrogate pair becomes two three-byte sequences, which
// Utf8ToWide turns back into the same pair. A zero unit within len is written as a zero byte and
// does not end the text.
size_t WideToUtf8(char* dst, size_t n, const char16_t* src, size_t len) {
    if (n == 0) return 0;
    size_t o = 0;
    for (size_t i = 0; i < len; ++i) {
        unsigned u = src[i];
        size_t need = u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
        // One byte is reserved for the terminator, and a character goes in whole or not at all.
        // With n 4, a two-byte character fits; a three-byte one after it would need 5 of 3 bytes,
        // so the result is 2 long.
        if (o + need > n - 1) break;
        if (need == 1) {
            dst[o++] = static_cast<char>(u);
        } else if (need == 2) {
            dst[o++] = static_cast<char>(0xC0 | (u >> 6));
            dst[o++] = static_cast<char>(0x80 | (u & 0x3F));
        } else {
            dst[o++] = static_cast<char>(0xE0 | (u >> 12));
            dst[o++] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            dst[o++] = static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    dst[o] = 0;
    return o;
}

size_t WideToUtf8(char* dst, size_t n, const char16_t* src) {
    return WideToUtf8(dst, n, src, StrLenW(src));
}

size_t Utf8ToWide(char16_t* dst, size_t n, const char* src, size_t len) {
    if (n == 0) return 0;
    const auto* s = reinterpret_cast<const unsigned char*>(src);
    size_t o = 0, i = 0;
    // A zero byte ends the text even before len, which is what lets the overload without a length
    // pass SIZE_MAX.
    while (i < len && s[i] && o + 1 < n) {
        unsigned b = s[i++];
        if (b < 0x80) {
            dst[o++] = static_cast<char16_t>(b);
            continue;
        }
        int follow;
        unsigned v;
        if ((b & 0xF0) == 0xE0) {
            follow = 2;
            v = b & 0x0F;
        } else if ((b & 0xE0) == 0xC0) {
            follow = 1;
            v = b & 0x1F;
        } else {
            // Continuation bytes after a four-byte lead also land here one by one, so such a
            // character leaves nothing in the output.
            continue;  // stray continuation byte or a four-byte lead
        }
        bool ended = false;
        for (int k = 0; k < follow; ++k) {
            if (i >= len || s[i] == 0) {
                ended = true;
                break;
            }
            unsigned c = s[i++];
            // Six bits per byte: E2 82 AC starts with 2, becomes 0x82, then 0x20AC.
            if ((c & 0xC0) == 0x80) v = (v << 6) | (c & 0x3F);
        }
        // A sequence cut off by the end of the text yields no unit.
        if (ended) break;
        dst[o++] = static_cast<char16_t>(v);
    }
    dst[o] = 0;
    return o;
}

size_t Utf8ToWide(char16_t* dst, size_t n, const char* src) {
    return Utf8ToWide(dst, n, src, SIZE_MAX);
}

size_t AnsiToWide(char16_t* dst, size_t n, const char* src) {
    // Narrow text is taken as UTF-8, not as a system code page.
    size_t r = Utf8ToWide(dst, n, src);
    return r;
}

size_t WideToAnsi(char* dst, size_t n, const char16_t* src) {
    return WideToUtf8(dst, n, src);
}

std::string ToUtf8(std::u16string_view s) {
    // A unit takes at most three bytes, and one more is for the terminator, so nothing is cut;
    // resize then drops the spare bytes.
    std::string out(s.size() * 3 + 1, '\0');
    size_t len = WideToUtf8(out.data(), out.size(), s.data(), s.size());
    out.resize(len);
    return out;
}

std::u16string ToWide(std::string_view s) {
    // No sequence gives more units than it has bytes, so the byte count is enough. Unlike ToUtf8,
    // the result ends at the first zero in the input.
    std::u16string out(s.size() + 1, u'\0');
    size_t len = Utf8ToWide(out.data(), out.size(), s.data(), s.size());
    out.resize(len);
    return out;
}

std::string ToOsPath(std::u16string_view s) {
    std::string out;
    out.reserve(s.size() * 3);
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t c = s[i];
        // Only a high surrogate followed by a low one is joined. A lone surrogate falls through to
        // the three-byte form, which FromOsPath reads back as the same unit.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::u16string FromOsPath(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    size_t n = s.size();
    for (size_t i = 0; i < n;) {
        unsigned b = p[i];
        // The number of bytes that follow the lead, or -1 for a byte that cannot start a sequence.
        int follow = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
        uint32_t c = follow == 0 ? b : follow == 1 ? (b & 0x1F) : follow == 2 ? (b & 0x0F) : (b & 0x07);
        bool ok = follow >= 0;
        if (ok) {
            for (int k = 1; k <= follow; ++k) {
                // The bounds test must come first, so a sequence cut off at the end is not read
                // past.
                if (i + k >= n || (p[i + k] & 0xC0) != 0x80) {
                    ok = false;
                    break;
                }
                c = (c << 6) | (p[i + k] & 0x3F);
            }
        }
        // A four-byte form can hold values up to 0x1FFFFF, more than a surrogate pair can express,
        // so those are refused too.
        if (!ok || c > 0x10FFFF) {
            out += u'\uFFFD';
            // Only one byte is skipped, so decoding picks up again at the next good one: E2 82 41
            // gives two replacement characters and then 'A'.
            ++i;
            continue;
        }
        i += static_cast<size_t>(follow) + 1;
        if (c >= 0x10000) {
            // The reverse of the join in ToOsPath: 0x1F600 leaves 0xF600, whose upper part 0x3D
            // and lower part 0x200 give D83D DE00.
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}
