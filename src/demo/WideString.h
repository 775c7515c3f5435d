// A growable wide string on the process heap, always terminated.
#pragma once

#include <cstddef>

#include "runtime/Array.h"
#include "runtime/Text.h"

class CWideString {
public:
    explicit CWideString(size_t step = 16) : units_(step) {}
    explicit CWideString(const char16_t* s, size_t step = 16) : units_(step) { Assign(s); }
    CWideString(CWideString&&) noexcept = default;
    CWideString& operator=(CWideString&&) noexcept = default;

    const char16_t* CStr() const { return units_.Count() ? units_.Data() : u""; }
    size_t Length() const { return units_.Count() ? units_.Count() - 1 : 0; }

    // Null is taken as the empty string. The text may point into this string itself.
    void Assign(const char16_t* s) {
        if (!s) s = u"";
        size_t n = StrLenW(s);
        if (n == 0) {
            units_.Clear();
            return;
        }
        if (s >= units_.begin() && s < units_.end()) {
            // A tail of our own text: slide it to the front.
            size_t from = static_cast<size_t>(s - units_.begin());
            for (size_t i = 0; i <= n; ++i) units_[i] = units_[from + i];
            units_.Truncate(n + 1);
            return;
        }
        units_.Clear();
        units_.AppendRun(s, n + 1);
    }

    bool Equals(const char16_t* s) const { return StrCmpW(CStr(), s ? s : u"") == 0; }

private:
    TArray<char16_t> units_;
};
