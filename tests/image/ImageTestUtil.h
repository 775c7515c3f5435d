// Pictures for the image tests and the tool's image command tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "image/GrImage.h"

// 5x3, ARGB 8888 with varying alpha or XRGB 8888; colours chosen freely.
inline GrImagePtr Sample(bool alpha) {
    GrImagePtr img(GrImageAllocate(alpha ? GR_ARGB8888 : GR_XRGB8888, 5, 3, 1));
    for (unsigned i = 0; i < 15; ++i) {
        uint32_t c = (alpha ? (i * 17) << 24 : 0xFF000000u) | (i * 16) << 16 | (255 - i * 9) << 8 |
                     (i * 5 + 3);
        std::memcpy(img->data + 4 * i, &c, 4);
    }
    return img;
}

inline GrImagePtr DecodeBytes(const std::vector<uint8_t>& bytes, GrImageInfo* info) {
    GrImage* img = nullptr;
    EXPECT_TRUE(GrImageDecode(bytes.data(), bytes.size(), &img, info));
    return GrImagePtr(img);
}
