#pragma once

#include <cstddef>
#include <cstdint>

// Unpacked sizes above this are skipped: they only cost the fuzzer memory.
constexpr uint32_t kFuzzMaxUnpacked = 1u << 20;

inline uint32_t FuzzSizeWord(const uint8_t* data) {
    return uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
           uint32_t(data[3]) << 24;
}
