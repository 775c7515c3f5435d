// Builds compressed streams bit by bit from the format's rules, independently of the codec's
// own writer, so decoder tests do not merely check that the two sides agree.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

namespace cmptest {

// Byte values of table run entries, in the order of the fixed run code.
inline std::array<uint8_t, 256> RunBytes() {
    const uint8_t head[96] = {8,   9,   10,  0,   7,   11,  12,  6,   41,  42,  224, 4,   5,   32,
                              40,  43,  44,  64,  74,  3,   13,  37,  38,  39,  72,  73,  36,  71,
                              75,  76,  105, 106, 35,  70,  96,  99,  103, 104, 136, 137, 160, 232,
                              1,   2,   45,  67,  68,  69,  101, 102, 128, 135, 138, 168, 169, 192,
                              201, 233, 14,  77,  100, 107, 108, 132, 133, 139, 164, 165, 170, 200,
                              229, 131, 134, 166, 167, 199, 202, 231, 34,  46,  140, 196, 228, 230,
                              78,  109, 198, 236, 15,  16,  17,  141, 171, 172, 204, 234};
    std::array<uint8_t, 256> s{};
    std::array<bool, 256> seen{};
    for (int i = 0; i < 96; ++i) {
        s[i] = head[i];
        seen[head[i]] = true;
    }
    int k = 96;
    for (int b = 0; b < 256; ++b)
        if (!seen[b]) s[k++] = uint8_t(b);
    return s;
}

// Rows of the fixed run code: code length, lowest code, number of codes, index of the
// lowest code.
struct RunRow {
    unsigned length, lowest, count, index;
};
inline constexpr RunRow kRunRows[] = {
    {3, 5, 3, 2},    {4, 6, 4, 6},    {5, 8, 4, 10},    {6, 8, 8, 18},    {7, 9, 7, 25},
    {8, 12, 6, 31},  {9, 14, 10, 41}, {10, 12, 16, 57}, {11, 11, 13, 70}, {12, 15, 7, 77},
    {13, 24, 6, 83}, {14, 44, 4, 87}, {15, 80, 8, 95},  {16, 0, 160, 255}};

class Bits {
public:
    // Appends the n low bits of v, most significant first.
    void Put(uint64_t v, unsigned n) {
        for (unsigned i = n; i-- > 0;) bits_.push_back((v >> i) & 1);
    }
    size_t size() const { return bits_.size(); }

    // Whole little-endian words, each filled from its most significant bit; the tail is
    // padded with zero bits.
    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> out;
        for (size_t w = 0; w < bits_.size(); w += 32) {
            uint32_t word = 0;
            for (size_t i = 0; i < 32; ++i)
                word = word << 1 | (w + i < bits_.size() && bits_[w + i] ? 1u : 0u);
            for (int b = 0; b < 4; ++b) out.push_back(uint8_t(word >> (8 * b)));
        }
        return out;
    }

private:
    std::vector<bool> bits_;
};

// One run entry: the next r symbols (downward) get code length L.
inline void PutRun(Bits& b, unsigned r, unsigned L) {
    if (r < 1 || r > 8 || L > 31) throw std::logic_error("bad run");
    static const auto s = RunBytes();
    const unsigned byte = (r - 1) << 5 | L;
    unsigned idx = 0;
    while (s[idx] != byte) ++idx;
    for (const RunRow& row : kRunRows) {
        if (idx <= row.index && idx + row.count > row.index) {
            b.Put(row.lowest + (row.index - idx), row.length);
            return;
        }
    }
    throw std::logic_error("run byte not in the run code");
}

// A table description from explicit runs (which may be malformed on purpose).
inline void PutTableRuns(Bits& b, unsigned n,
                         const std::vector<std::pair<unsigned, unsigned>>& runs) {
    b.Put(n, 16);
    for (auto [r, L] : runs) PutRun(b, r, L);
}

// A table description for per-symbol code lengths, in runs of up to 8 from the last symbol.
inline void PutTable(Bits& b, const std::vector<uint8_t>& lengths) {
    b.Put(lengths.size(), 16);
    size_t s = lengths.size();
    while (s != 0) {
        unsigned L = lengths[s - 1], r = 0;
        while (s != 0 && r < 8 && lengths[s - 1] == L) {
            --s;
            ++r;
        }
        PutRun(b, r, L);
    }
}

struct SymbolCode {
    uint32_t value = 0;
    unsigned length = 0;
    bool present = false;
};

// The decoder's codes for given lengths: shortest first, ascending symbols within a length,
// a counter that starts at 0, counts down per symbol and becomes 2v + 1 per length step. A
// table without lengths makes its last symbol the only one, with a zero-length code.
inline std::vector<SymbolCode> Codes(const std::vector<uint8_t>& lengths) {
    std::vector<SymbolCode> codes(lengths.size());
    bool any = false;
    for (uint8_t L : lengths) any |= L != 0;
    if (!any) {
        if (!codes.empty()) codes.back() = {0, 0, true};
        return codes;
    }
    int64_t v = 0;
    for (unsigned L = 1; L <= 31; ++L) {
        v = 2 * v + 1;
        for (size_t s = 0; s < lengths.size(); ++s) {
            if (lengths[s] != L) continue;
            if (v < 0) throw std::logic_error("over-full code");
            codes[s] = {uint32_t(v), L, true};
            --v;
        }
    }
    return codes;
}

inline void PutSymbol(Bits& b, const std::vector<SymbolCode>& codes, unsigned s) {
    if (s >= codes.size() || !codes[s].present) throw std::logic_error("symbol without code");
    b.Put(codes[s].value, codes[s].length);
}

// Length and distance buckets.
inline constexpr unsigned kLenBase[29] = {0,  1,  2,  3,   4,   5,   6,   7,   8,  10,
                                          12, 14, 16, 20,  24,  28,  32,  40,  48, 56,
                                          64, 80, 96, 112, 128, 160, 192, 224, 255};
inline constexpr unsigned kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
inline constexpr unsigned kDistBase[30] = {
    0,   1,   2,   3,   4,   6,    8,    12,   16,   24,   32,   48,   64,    96,    128,
    192, 256, 384, 512, 768, 1024, 1536, 2048, 3072, 4096, 6144, 8192, 12288, 16384, 24576};
inline unsigned DistExtra(unsigned d) {
    return d < 4 ? 0 : d / 2 - 1;
}

// Writes a match of the given length (at least minMatch) and distance with the first
// length and distance codes that can express them.
inline void PutMatch(Bits& b, const std::vector<SymbolCode>& lit,
                     const std::vector<SymbolCode>& dist, unsigned minMatch, unsigned length,
                     unsigned distance) {
    unsigned m = length - minMatch, j = 0;
    while (!(m >= kLenBase[j] && m - kLenBase[j] < (1u << kLenExtra[j]))) ++j;
    PutSymbol(b, lit, 256 + j);
    b.Put(m - kLenBase[j], kLenExtra[j]);
    unsigned e = distance - 1, d = 0;
    while (!(e >= kDistBase[d] && e - kDistBase[d] < (1u << DistExtra(d)))) ++d;
    PutSymbol(b, dist, d);
    b.Put(e - kDistBase[d], DistExtra(d));
}

}  // namespace cmptest
