// Finding a font file through fontconfig: the design names Windows faces ("Verdana",
// "Century Gothic") that a Linux machine rarely has, so the closest installed face stands in.
#pragma once

#include <cstddef>

// The file of the face fontconfig finds closest to the family (a fontconfig pattern, so
// "Verdana:bold:italic" asks for a style too), or of any sans face when nothing matches the
// family. False when no font is installed at all.
bool FindFontFile(const char* family, char* out, size_t n);
