// The list of full-screen display modes offered to the user: one entry per width, height and
// bit depth, with every refresh rate reported for it.
#pragma once

#include <cstdint>

#include "runtime/Array.h"

struct RawDisplayMode {
    uint32_t width;
    uint32_t height;
    uint32_t refreshRate;
    uint32_t bitsPerPixel;  // of the mode's pixel format
};

struct DisplayMode {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bits = 0;  // 32 for 24- and 32-bit formats, else 16
    TArray<uint32_t> refreshRates{4};  // ascending, no duplicates
    char16_t label[32] = {};           // "%ux%ux%u"
};

// Builds the sorted list; returns the preset selection (1024x768x32, else 0).
uint32_t BuildDisplayModes(const RawDisplayMode* raw, size_t count, TArray<DisplayMode>& modes);

// The modes of display 0 through SDL; empty without a display.
void ListSdlDisplayModes(TArray<RawDisplayMode>& raw);
