// Font lookup through fontconfig.
#include "platform/FontFile.h"

#include <fontconfig/fontconfig.h>

#include "runtime/Text.h"

namespace {

bool MatchFontFile(const char* pattern_text, char* out, size_t n) {
    if (!FcInit()) return false;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(pattern_text));
    if (!pattern) return false;
    // Both substitutions must precede the match: they apply the configuration's rules and fill in
    // defaults that FcFontMatch relies on.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    bool found = false;
    FcChar8* file = nullptr;
    if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
        // The string belongs to match, so it is copied out before match is destroyed.
        StrCopyN(out, reinterpret_cast<const char*>(file), n);
        found = true;
    }
    if (match) FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return found;
}

}  // namespace

bool FindFontFile(const char* family, char* out, size_t n) {
    // The fallback runs only when the first lookup yields no file, and drops any style the family
    // asked for.
    return MatchFontFile(family, out, n) || MatchFontFile("sans-serif", out, n);
}
