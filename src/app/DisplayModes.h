// The list of full-screen display modes offered to the user: one entry per width, height and
// bit depth, with every refresh rate reported for it.
#pragma once

#include <cstdint>

#include "platform/SdlWindow.h"
#include "runtime/Array.h"

struct DisplayMode {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bits = 0;  // 32 for 24- and 32-bit formats, else 16
    TArray<uint32_t> refreshRates{4};  // ascending, no duplicates
    char16_t label[32] = {};           // "%ux%ux%u"
};

// Builds the sorted list; returns the preset selection (1024x768x32, else 0).
uint32_t BuildDisplayModes(const RawDisplayMode* raw, size_t count, TArray<DisplayMode>& modes);
