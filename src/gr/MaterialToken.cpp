/*
 * Packs a name into a number as base-23 digits above kTokenBase, first letter lowest, and unpacks
 * it for messages.
 */
#include "gr/MaterialToken.h"

namespace Gr {

namespace {

int LetterValue(char c) {
    if (c < 'a' || c > 'z') return -1;
    if (c == 'j') c = 'k';
    if (c == 'q') c = 'v';
    if (c == 'z') c = 'x';
    for (int i = 0; kTokenAlphabet[i]; ++i)
        if (kTokenAlphabet[i] == c) return i;
    return -1;
}

uint32_t TokenOf(const char* name, uint32_t limit) {
    uint32_t token = kTokenBase, weight = 1;
    for (uint32_t i = 0; name && i < limit && name[i]; ++i) {
        int v = LetterValue(name[i]);
        if (v < 0) continue;
        token += uint32_t(v) * weight;
        // Seven digits stay below 23^7 = 3404825447, so adding kTokenBase still fits 32 bits. 'a'
        // adds 0, so "b" and "ba" share a token.
        weight *= kTokenLetters;
    }
    return token;
}

}  // namespace

uint32_t NameToken(const char* name) {
    return TokenOf(name, kTokenMaxLetters);
}

uint32_t TechniqueToken(const char* name) {
    char head[9] = {};
    // The copy stops at eight of the nine zeroed bytes, so head stays terminated.
    for (uint32_t i = 0; name && i < 8 && name[i] && name[i] != '_'; ++i) head[i] = name[i];
    return NameToken(head);
}

void TokenText(uint32_t token, char out[kTokenMaxLetters + 1]) {
    uint32_t n = token - kTokenBase, k = 0;
    while (n && k < kTokenMaxLetters) {
        out[k++] = kTokenAlphabet[n % kTokenLetters];
        n /= kTokenLetters;
    }
    out[k] = 0;
}

}  // namespace Gr
