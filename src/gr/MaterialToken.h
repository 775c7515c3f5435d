// Short lowercase names turned into the 32-bit tokens by which callers address a material's
// techniques, constants and textures without comparing strings every frame.
#pragma once

#include <cstdint>

namespace Gr {

constexpr uint32_t kTokenBase = 0x30000000;
constexpr uint32_t kTokenLetters = 23;
constexpr uint32_t kTokenMaxLetters = 7;
// Letter values 0..22; j, q and z are read as k, v and x.
constexpr char kTokenAlphabet[] = "abcdefghiklmnopvrstuwxy";

// The token of a name's first seven characters; characters outside 'a'..'z' add nothing and
// leave the weight of the next letter unchanged. Null counts as the empty name.
uint32_t NameToken(const char* name);
// A technique's token: only the part before the first '_' (at most eight characters) counts,
// so variants such as "glow_hq" address the same entry as "glow".
uint32_t TechniqueToken(const char* name);
// The letters of a token for messages (at most seven; trailing 'a's do not come back).
// out receives a zero-terminated text.
void TokenText(uint32_t token, char out[kTokenMaxLetters + 1]);

}  // namespace Gr
