// Constants shared by the stream reader and writer.
#pragma once

#include <array>
#include <cstdint>

constexpr unsigned kMethodPlain = 0;     // literals and matches
constexpr unsigned kMethodTwoMatch = 1;  // adds a second kind of match with its own table

constexpr unsigned kBlockUnit = 4096;  // a block holds (4-bit field + 1) units of symbols
constexpr unsigned kMaxBlockSymbols = 16 * kBlockUnit;
constexpr unsigned kMaxCodeLength = 31;
constexpr unsigned kLiteralCount = 256;
constexpr unsigned kLengthCodes = 29;
constexpr unsigned kDistanceCodes = 30;
constexpr unsigned kMaxDistance = 32768;

constexpr uint8_t kLengthBase[kLengthCodes] = {0,  1,  2,  3,   4,   5,   6,   7,   8,  10,
                                               12, 14, 16, 20,  24,  28,  32,  40,  48, 56,
                                               64, 80, 96, 112, 128, 160, 192, 224, 255};
constexpr uint8_t kLengthExtra[kLengthCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistanceBase[kDistanceCodes] = {
    0,   1,   2,   3,   4,   6,    8,    12,   16,   24,   32,   48,   64,    96,    128,
    192, 256, 384, 512, 768, 1024, 1536, 2048, 3072, 4096, 6144, 8192, 12288, 16384, 24576};
constexpr uint8_t kDistanceExtra[kDistanceCodes] = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                    4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                    9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The fixed prefix code of table run entries. Each row is one code length; its codes are one
// range of values whose lowest code stands for the highest index into kRunBytes.
struct RunCodeRow {
    uint8_t length;
    uint16_t lowest;
    uint16_t count;
    uint8_t lastIndex;
};
constexpr RunCodeRow kRunCodeRows[] = {
    {3, 5, 3, 2},    {4, 6, 4, 6},    {5, 8, 4, 10},    {6, 8, 8, 18},    {7, 9, 7, 25},
    {8, 12, 6, 31},  {9, 14, 10, 41}, {10, 12, 16, 57}, {11, 11, 13, 70}, {12, 15, 7, 77},
    {13, 24, 6, 83}, {14, 44, 4, 87}, {15, 80, 8, 95},  {16, 0, 160, 255}};

// A run entry's byte: top 3 bits are the run length - 1, low 5 bits the code length. Ordered
// by how often encoders need them, so common entries get short codes.
constexpr std::array<uint8_t, 256> MakeRunBytes() {
    constexpr uint8_t head[96] = {
        8,   9,   10,  0,   7,   11,  12,  6,   41,  42,  224, 4,   5,   32,  40,  43,
        44,  64,  74,  3,   13,  37,  38,  39,  72,  73,  36,  71,  75,  76,  105, 106,
        35,  70,  96,  99,  103, 104, 136, 137, 160, 232, 1,   2,   45,  67,  68,  69,
        101, 102, 128, 135, 138, 168, 169, 192, 201, 233, 14,  77,  100, 107, 108, 132,
        133, 139, 164, 165, 170, 200, 229, 131, 134, 166, 167, 199, 202, 231, 34,  46,
        140, 196, 228, 230, 78,  109, 198, 236, 15,  16,  17,  141, 171, 172, 204, 234};
    std::array<uint8_t, 256> bytes{};
    bool used[256] = {};
    for (unsigned i = 0; i < 96; ++i) {
        bytes[i] = head[i];
        used[head[i]] = true;
    }
    unsigned next = 96;
    for (unsigned b = 0; b < 256; ++b)
        if (!used[b]) bytes[next++] = static_cast<uint8_t>(b);
    return bytes;
}
constexpr std::array<uint8_t, 256> kRunBytes = MakeRunBytes();
