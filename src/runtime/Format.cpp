/*
 * Formats printf-style text into a fixed buffer of narrow or UTF-16 characters, with one template
 * body serving both. The public functions hand their arguments to FormatImpl, which copies plain
 * text, parses each % directive into a Spec and passes it with the fetched argument to an Emit
 * function. Output goes through Out::Put, so the capacity check sits in one place and the Emit
 * functions need not know when the buffer is full. Arguments leave the va_list strictly in format
 * order, a '*' width or precision before the value, so reading a wrong type shifts everything
 * after it.
 */
#include "runtime/Format.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "runtime/Text.h"

namespace {

template <typename C>
struct Out {
    C* buf;
    size_t n;  // capacity including the terminator
    size_t len = 0;
    bool cut = false;
    void Put(C c) {
        // One cell is kept back for the terminator: with n = 5, four characters are stored and the
        // fifth sets cut.
        if (len + 1 < n) {
            buf[len++] = c;
        } else {
            cut = true;
            // The count runs on past the capacity, so FormatImpl must test cut before it uses len
            // as an index.
            ++len;
        }
    }
};

// One parsed directive. A precision of -1 means none was given, which is not the same as 0: %d of
// 0 prints "0", while %.0d of 0 prints nothing.
struct Spec {
    bool left = false, plus = false, space = false, alt = false, zero = false;
    int width = 0;
    int precision = -1;
};

template <typename C>
void Pad(Out<C>& o, int count, C c) {
    for (int i = 0; i < count; ++i) o.Put(c);
}

// Emits a run of already formatted characters with width and '-' handling.
template <typename C, typename S>
void EmitRun(Out<C>& o, const Spec& sp, const S* s, size_t len) {
    // Width is a minimum and never shortens the text: "abc" gets two spaces at width 5 and none at
    // width 2.
    int padding = sp.width > static_cast<int>(len) ? sp.width - static_cast<int>(len) : 0;
    if (!sp.left) Pad<C>(o, padding, C(' '));
    for (size_t i = 0; i < len; ++i) o.Put(static_cast<C>(s[i]));
    if (sp.left) Pad<C>(o, padding, C(' '));
}

template <typename C>
void EmitNarrowString(Out<C>& o, const Spec& sp, const char* s) {
    // The substitute obeys the precision as well, so %.3s of a null pointer prints "(nu".
    if (!s) s = "(null)";
    // The whole string is measured before the precision shortens it, so the text must be
    // terminated even when a precision is given. Precision counts source bytes here, while width
    // counts the units that come out.
    size_t len = std::strlen(s);
    if (sp.precision >= 0 && static_cast<size_t>(sp.precision) < len) len = sp.precision;
    if constexpr (sizeof(C) == 1) {
        EmitRun(o, sp, s, len);
    } else {
        // UTF-8 into UTF-16, in slices so no heap is needed.
        char16_t tmp[1025];
        size_t w = Utf8ToWide(tmp, sizeof(tmp) / sizeof(tmp[0]), s, len);
        // Text of more than 1024 bytes can still take the padded path when it shrinks enough: 1500
        // bytes of three-byte sequences make only 500 units.
        if (w + 1 < sizeof(tmp) / sizeof(tmp[0]) || len <= 1024) {
            EmitRun(o, sp, tmp, w);
        } else {
            // Long text: width padding is irrelevant at this size.
            size_t i = 0;
            while (i < len) {
                // A slice of 1024 bytes yields at most 1024 units, as valid UTF-8 never has fewer
                // bytes than UTF-16 units. If a three-byte sequence starts at byte 1023, s[1024]
                // is a continuation byte, so take drops to 1023 and the next slice starts on the
                // lead byte. Stopping at 1 keeps the loop moving through malformed text.
                size_t take = len - i < 1024 ? len - i : 1024;
                // Do not split a sequence: back off to a lead byte.
                while (take > 1 && i + take < len &&
                       (static_cast<unsigned char>(s[i + take]) & 0xC0) == 0x80)
                    --take;
                size_t k = Utf8ToWide(tmp, 1025, s + i, take);
                for (size_t j = 0; j < k; ++j) o.Put(tmp[j]);
                i += take;
            }
        }
    }
}

template <typename C>
void EmitWideString(Out<C>& o, const Spec& sp, const char16_t* s) {
    if (!s) s = u"(null)";
    size_t len = StrLenW(s);
    // Precision counts UTF-16 units, before any conversion to UTF-8.
    if (sp.precision >= 0 && static_cast<size_t>(sp.precision) < len) len = sp.precision;
    if constexpr (sizeof(C) == 2) {
        EmitRun(o, sp, s, len);
    } else {
        // One UTF-16 unit needs at most three bytes of UTF-8, and a surrogate pair needs four for
        // its two units, so 256 units and a terminator fit.
        char tmp[3 * 256 + 1];
        if (len <= 256) {
            size_t w = WideToUtf8(tmp, sizeof(tmp), s, len);
            EmitRun(o, sp, tmp, w);
        } else {
            for (size_t i = 0; i < len; i += 256) {
                size_t take = len - i < 256 ? len - i : 256;
                size_t w = WideToUtf8(tmp, sizeof(tmp), s + i, take);
                for (size_t j = 0; j < w; ++j) o.Put(tmp[j]);
            }
        }
    }
}

// Lays an integer out as padding, sign or 0x prefix, zeros, digits. The caller passes the
// magnitude and the sign apart, so the digit loop is unsigned for each base.
template <typename C>
void EmitInteger(Out<C>& o, Spec sp, uint64_t mag, bool negative, unsigned base, bool upper,
                 bool isSigned) {
    // The longest case is a 64-bit value in octal, 22 digits, plus the zero that '#' may add.
    char digits[32];
    int nd = 0;
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // Zero with an explicit precision of 0 has no digits at all; otherwise the do loop gives zero
    // its single digit.
    if (!(mag == 0 && sp.precision == 0)) {
        do {
            digits[nd++] = set[mag % base];
            mag /= base;
        } while (mag);
    }
    char prefix[3];
    int np = 0;
    if (negative) {
        prefix[np++] = '-';
    } else if (isSigned && sp.plus) {
        prefix[np++] = '+';
    } else if (isSigned && sp.space) {
        prefix[np++] = ' ';
    }
    // Zero gets no 0x prefix, so %#x of 0 prints "0".
    if (sp.alt && base == 16 && nd > 0 && !(nd == 1 && digits[0] == '0')) {
        prefix[np++] = '0';
        prefix[np++] = upper ? 'X' : 'x';
    }
    // The octal marker is a digit, not a prefix, so it has to be added before the zeros are
    // counted. For %#.3o of 8 the digits become "010", which already meets the precision, and no
    // further zero is added.
    if (sp.alt && base == 8 && (nd == 0 || digits[nd - 1] != '0')) digits[nd++] = '0';
    int zeros = sp.precision > nd ? sp.precision - nd : 0;
    int total = np + zeros + nd;
    int padding = sp.width > total ? sp.width - total : 0;
    // Zero fill goes between the sign and the digits, and '-' or an explicit precision turns it
    // off. For %+06d of 42 there are one prefix character and two digits, so the padding of 3
    // moves into zeros and gives "+00042".
    if (sp.zero && !sp.left && sp.precision < 0) {
        zeros += padding;
        padding = 0;
    }
    if (!sp.left) Pad<C>(o, padding, C(' '));
    for (int i = 0; i < np; ++i) o.Put(C(prefix[i]));
    Pad<C>(o, zeros, C('0'));
    // The division loop stored the lowest digit first, so the digits go out backwards.
    for (int i = nd - 1; i >= 0; --i) o.Put(C(digits[i]));
    if (sp.left) Pad<C>(o, padding, C(' '));
}

// Rebuilds the directive as a narrow format and leaves the conversion to snprintf, then copies the
// ASCII result into the output. Width and precision travel as '*' arguments, which keeps the
// rebuilt format short whatever their values.
template <typename C>
void EmitFloat(Out<C>& o, const Spec& sp, char conv, double v) {
    char fmt[32];
    int k = 0;
    fmt[k++] = '%';
    if (sp.left) fmt[k++] = '-';
    if (sp.plus) fmt[k++] = '+';
    if (sp.space) fmt[k++] = ' ';
    if (sp.alt) fmt[k++] = '#';
    if (sp.zero) fmt[k++] = '0';
    fmt[k++] = '*';
    fmt[k++] = '.';
    fmt[k++] = '*';
    fmt[k++] = conv;
    fmt[k] = 0;
    char tmp[512];
    int w = sp.width > 400 ? 400 : sp.width;
    // No precision means 6, as in C. The caps of 400 and 300 limit how much text one directive can
    // ask for.
    int p = sp.precision < 0 ? 6 : (sp.precision > 300 ? 300 : sp.precision);
    int len = std::snprintf(tmp, sizeof(tmp), fmt, w, p, v);
    if (len < 0) return;
    // snprintf returns the length the full text would have had. The largest doubles have 309
    // digits before the point, so %.300f can exceed tmp, and the copy must stop at the 511
    // characters stored.
    if (len >= static_cast<int>(sizeof(tmp))) len = sizeof(tmp) - 1;
    for (int i = 0; i < len; ++i) o.Put(C(tmp[i]));
}

template <typename C>
size_t FormatImpl(C* buf, size_t n, const C* f, va_list ap) {
    if (n == 0) return 0;
    Out<C> o{buf, n};
    constexpr bool wide = sizeof(C) == 2;
    while (*f) {
        if (*f != C('%')) {
            o.Put(*f++);
            continue;
        }
        ++f;
        Spec sp;
        // Flags may come in any order and may repeat. A leading 0 is taken here, so %08d means the
        // zero flag and width 8.
        for (;; ++f) {
            if (*f == C('-'))
                sp.left = true;
            else if (*f == C('+'))
                sp.plus = true;
            else if (*f == C(' '))
                sp.space = true;
            else if (*f == C('#'))
                sp.alt = true;
            else if (*f == C('0'))
                sp.zero = true;
            else
                break;
        }
        if (*f == C('*')) {
            sp.width = va_arg(ap, int);
            // A negative '*' width means left-aligned: -8 acts like "-8" written in the format.
            if (sp.width < 0) {
                sp.left = true;
                sp.width = -sp.width;
            }
            ++f;
        } else {
            while (*f >= C('0') && *f <= C('9')) {
                // Accumulation stops once the value reaches 100000, so it stays below 1000000 and
                // cannot overflow an int, while the remaining digits are still consumed.
                if (sp.width < 100000) sp.width = sp.width * 10 + (*f - C('0'));
                ++f;
            }
        }
        if (*f == C('.')) {
            ++f;
            sp.precision = 0;
            if (*f == C('*')) {
                // A negative '*' precision stays negative and so counts as not given. A bare '.'
                // leaves the precision at 0.
                sp.precision = va_arg(ap, int);
                ++f;
            } else {
                while (*f >= C('0') && *f <= C('9')) {
                    if (sp.precision < 100000) sp.precision = sp.precision * 10 + (*f - C('0'));
                    ++f;
                }
            }
        }
        // Length: 0 int, 1 long, 2 long long / I64, -1 short, -2 char, 3 size_t.
        int size = 0;
        int strWidth = 0;  // -1 narrow (h), +1 wide (l/w)
        if (*f == C('h')) {
            ++f;
            size = -1;
            strWidth = -1;
            if (*f == C('h')) {
                size = -2;
                ++f;
            }
        } else if (*f == C('l')) {
            ++f;
            size = 1;
            strWidth = 1;
            if (*f == C('l')) {
                size = 2;
                ++f;
            }
        } else if (*f == C('w')) {
            ++f;
            strWidth = 1;
        } else if (*f == C('I') && f[1] == C('6') && f[2] == C('4')) {
            f += 3;
            size = 2;
        } else if (*f == C('I') && f[1] == C('3') && f[2] == C('2')) {
            f += 3;
        } else if (*f == C('z') || *f == C('j') || *f == C('t') || *f == C('I')) {
            ++f;
            size = 3;
        } else if (*f == C('L')) {
            ++f;
        }
        C conv = *f;
        // The format ended inside a directive. Leaving the loop here keeps f from stepping over
        // the terminator; the incomplete directive prints nothing.
        if (!conv) break;
        ++f;
        switch (conv) {
            case C('%'):
                o.Put(C('%'));
                break;
            case C('d'):
            case C('i'): {
                int64_t v;
                if (size == 2)
                    v = va_arg(ap, long long);
                else if (size == 1)
                    v = va_arg(ap, long);
                else if (size == 3)
                    v = static_cast<int64_t>(va_arg(ap, ptrdiff_t));
                else
                    v = va_arg(ap, int);
                // Short and char arguments arrive promoted to int and are cut back here: %hd of
                // 65537 prints 1.
                if (size == -1) v = static_cast<short>(v);
                if (size == -2) v = static_cast<signed char>(v);
                // Negating in unsigned arithmetic also works for the smallest int64_t, whose
                // magnitude, 2 to the power 63, has no signed form.
                uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
                EmitInteger(o, sp, mag, v < 0, 10, false, true);
                break;
            }
            case C('u'):
            case C('x'):
            case C('X'):
            case C('o'): {
                uint64_t v;
                if (size == 2)
                    v = va_arg(ap, unsigned long long);
                else if (size == 1)
                    v = va_arg(ap, unsigned long);
                else if (size == 3)
                    v = va_arg(ap, size_t);
                else
                    v = va_arg(ap, unsigned);
                if (size == -1) v = static_cast<unsigned short>(v);
                if (size == -2) v = static_cast<unsigned char>(v);
                unsigned base = conv == C('u') ? 10 : conv == C('o') ? 8 : 16;
                EmitInteger(o, sp, v, false, base, conv == C('X'), false);
                break;
            }
            case C('p'): {
                // Windows style: all digits of the pointer, upper case.
                auto v = reinterpret_cast<uintptr_t>(va_arg(ap, void*));
                // A fresh Spec takes over only width and '-'. The precision of two digits per byte
                // supplies the leading zeros, 16 digits for a 64-bit pointer.
                Spec ps;
                ps.precision = sizeof(void*) * 2;
                ps.width = sp.width;
                ps.left = sp.left;
                EmitInteger(o, ps, v, false, 16, true, false);
                break;
            }
            case C('c'):
            case C('C'): {
                int v = va_arg(ap, int);
                // An explicit h, l or w decides. Otherwise the lower-case letter means the
                // format's own character type and the upper-case one the other: %C is wide in a
                // narrow format and narrow in a wide one.
                bool argWide = strWidth ? strWidth > 0 : ((conv == C('c')) == wide);
                if (argWide) {
                    char16_t s[2] = {static_cast<char16_t>(v), 0};
                    EmitWideString(o, sp, s);
                } else {
                    char s[2] = {static_cast<char>(v), 0};
                    if constexpr (wide) {
                        // A single narrow byte widens as Latin-1 would; it has no UTF-8 meaning.
                        char16_t w[2] = {static_cast<char16_t>(static_cast<unsigned char>(v)), 0};
                        EmitWideString(o, sp, w);
                    } else {
                        // The length is given as 1 rather than measured, so a zero byte is emitted
                        // like any other.
                        EmitRun(o, sp, s, 1);
                    }
                }
                break;
            }
            case C('s'):
            case C('S'): {
                bool argWide = strWidth ? strWidth > 0 : ((conv == C('s')) == wide);
                if (argWide)
                    EmitWideString(o, sp, va_arg(ap, const char16_t*));
                else
                    EmitNarrowString(o, sp, va_arg(ap, const char*));
                break;
            }
            case C('f'):
            case C('F'):
            case C('e'):
            case C('E'):
            case C('g'):
            case C('G'):
            case C('a'):
            case C('A'):
                EmitFloat(o, sp, static_cast<char>(conv), va_arg(ap, double));
                break;
            // The pointer is consumed so that later arguments stay aligned, but nothing is stored
            // through it.
            case C('n'):
                (void)va_arg(ap, void*);
                break;
            default:
                // Unknown conversion: print it as it stands.
                o.Put(C('%'));
                // Flags, width and length are dropped and no value is fetched, so "%5y" prints
                // "%y".
                o.Put(conv);
                break;
        }
    }
    // A cut text and one of exactly n - 1 characters return the same value, so the result alone
    // does not tell a caller that text was lost.
    if (o.cut) {
        buf[n - 1] = 0;
        return n - 1;
    }
    buf[o.len] = 0;
    return o.len;
}

}  // namespace

size_t FormatBufV(char* buf, size_t n, const char* fmt, va_list ap) {
    return FormatImpl(buf, n, fmt, ap);
}

size_t FormatBufVW(char16_t* buf, size_t n, const char16_t* fmt, va_list ap) {
    return FormatImpl(buf, n, fmt, ap);
}

size_t FormatBuf(char* buf, size_t n, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    size_t r = FormatBufV(buf, n, fmt, ap);
    va_end(ap);
    return r;
}

size_t FormatBufW(char16_t* buf, size_t n, const char16_t* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    size_t r = FormatBufVW(buf, n, fmt, ap);
    va_end(ap);
    return r;
}
