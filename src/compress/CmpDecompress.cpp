#include <cstring>
#include <vector>

#include "compress/CmpTables.h"
#include "compress/Compress.h"
#include "runtime/Log.h"

namespace {

constexpr unsigned kLookupBits = 8;
constexpr unsigned kLookupSize = 1u << kLookupBits;
// Lookup entries hold the symbol in bits 0-15 and the code length in bits 16-23. This value
// sends the decoder to the per-length ranges of the longer codes.
constexpr uint32_t kLongEntry = 0xFFFFFFFFu;

inline uint32_t LoadLE32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Takes bits from the most significant end of consecutive little-endian 32-bit words. Past the
// last whole word it supplies zero bits and counts them, so the caller can tell whether the
// stream was read beyond its end.
class BitReader {
public:
    BitReader(const uint8_t* src, size_t len) : next_(src), end_(src + (len & ~size_t(3))) {
        Refill();
        Refill();
    }

    // Afterwards at least 33 bits are buffered.
    inline void Refill() {
        if (count_ > 32) return;
        uint32_t word = 0;
        if (next_ != end_) {
            word = LoadLE32(next_);
            next_ += 4;
        } else {
            padding_ += 32;
        }
        bits_ |= uint64_t(word) << (32 - count_);
        count_ += 32;
    }

    uint32_t Peek32() const { return uint32_t(bits_ >> 32); }
    void Skip(unsigned n) {
        bits_ <<= n;
        count_ -= n;
    }
    // n is at most 32 and no more than the buffered bits.
    uint32_t Read(unsigned n) {
        if (n == 0) return 0;
        uint32_t v = uint32_t(bits_ >> (64 - n));
        Skip(n);
        return v;
    }
    // True once bits beyond the last whole word have been consumed.
    bool Overrun() const { return padding_ > count_; }

private:
    const uint8_t* next_;
    const uint8_t* end_;
    uint64_t bits_ = 0;
    unsigned count_ = 0;
    uint64_t padding_ = 0;
};

struct LongRange {
    uint32_t length;
    uint32_t lowest;     // lowest code value of this length
    uint32_t lastIndex;  // index in longSymbols of the symbol that the lowest code stands for
};

// A decoding table: one lookup for every code of up to 8 bits, and ranges for longer codes.
struct HuffTable {
    uint32_t lookup[kLookupSize];
    LongRange ranges[kMaxCodeLength - kLookupBits];
    unsigned rangeCount;
    std::vector<uint16_t> longSymbols;
};

// Scratch space that lives for one call.
struct Scratch {
    std::vector<uint8_t> lengths;
};

uint8_t DecodeRunByte(BitReader& in) {
    uint32_t x = in.Peek32();
    for (const RunCodeRow& row : kRunCodeRows) {
        uint32_t w = x >> (32 - row.length);
        if (w >= row.lowest) {
            in.Skip(row.length);
            return kRunBytes[row.lastIndex - (w - row.lowest)];
        }
    }
    return 0;  // unreachable: the run code is complete and its last row starts at zero
}

inline bool DecodeSymbol(BitReader& in, const HuffTable& t, uint32_t& symbol) {
    uint32_t x = in.Peek32();
    uint32_t e = t.lookup[x >> (32 - kLookupBits)];
    if (e != kLongEntry) {
        in.Skip(e >> 16);
        symbol = e & 0xFFFF;
        return true;
    }
    for (unsigned i = 0; i < t.rangeCount; ++i) {
        const LongRange& r = t.ranges[i];
        uint32_t w = x >> (32 - r.length);
        if (w >= r.lowest) {
            in.Skip(r.length);
            symbol = t.longSymbols[r.lastIndex - (w - r.lowest)];
            return true;
        }
    }
    return false;  // the bits begin no code of an incomplete (or empty) code
}

// Reads one table description and builds its decoding table. False for a malformed table.
bool ReadTable(BitReader& in, Scratch& scratch, HuffTable& t) {
    in.Refill();
    const uint32_t n = in.Read(16);
    if (scratch.lengths.size() < n) scratch.lengths.resize(n);
    uint8_t* lengths = scratch.lengths.data();

    // Runs assign code lengths from the last symbol downward.
    uint32_t unassigned = n;
    bool anyCode = false;
    while (unassigned != 0) {
        in.Refill();
        uint8_t entry = DecodeRunByte(in);
        uint32_t run = (entry >> 5) + 1u;
        uint8_t length = entry & 31u;
        if (run > unassigned) return false;
        anyCode |= length != 0;
        for (; run != 0; --run) lengths[--unassigned] = length;
    }

    t.rangeCount = 0;
    if (!anyCode) {
        // No lengths at all: the last symbol is the only one and costs no bits. An empty
        // alphabet leaves nothing to decode.
        uint32_t e = n != 0 ? (n - 1) : kLongEntry;
        for (uint32_t& slot : t.lookup) slot = e;
        return true;
    }

    uint32_t count[kMaxCodeLength + 1] = {};
    for (uint32_t s = 0; s < n; ++s) ++count[lengths[s]];

    // Canonical codes with every bit inverted: within a length the codes count down from the
    // top of the space left by the shorter ones.
    uint32_t top[kMaxCodeLength + 1] = {};  // code of the first symbol of each length
    int64_t v = 0;
    uint32_t longCount = 0;
    uint32_t longStart[kMaxCodeLength + 1] = {};
    for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
        v = 2 * v + 1;
        if (count[len] == 0) continue;
        if (int64_t(count[len]) > v + 1) return false;  // over-full
        top[len] = uint32_t(v);
        v -= count[len];
        if (len > kLookupBits) {
            longStart[len] = longCount;
            longCount += count[len];
            t.ranges[t.rangeCount++] = {len, uint32_t(v + 1), longCount - 1};
        }
    }

    for (uint32_t& slot : t.lookup) slot = kLongEntry;
    if (t.longSymbols.size() < longCount) t.longSymbols.resize(longCount);
    for (uint32_t s = 0; s < n; ++s) {
        unsigned len = lengths[s];
        if (len == 0) continue;
        if (len > kLookupBits) {
            t.longSymbols[longStart[len]++] = uint16_t(s);
            continue;
        }
        uint32_t code = top[len]--;
        uint32_t first = code << (kLookupBits - len);
        uint32_t e = s | uint32_t(len) << 16;
        for (uint32_t i = 0; i < (1u << (kLookupBits - len)); ++i) t.lookup[first + i] = e;
    }
    return true;
}

bool Inflate(const uint8_t* src, size_t srcLen, uint8_t* dst, size_t dstLen) {
    BitReader in(src, srcLen);
    in.Refill();
    const unsigned method = in.Read(4);
    if (method != kMethodPlain && method != kMethodTwoMatch) return false;
    const uint32_t minMatch = in.Read(4) + 1;
    // The second method's minimum for its other kind of match; those matches are refused
    // below, so the value only has to be consumed.
    if (method == kMethodTwoMatch) in.Read(4);
    const unsigned tableCount = method == kMethodPlain ? 2 : 3;

    Scratch scratch;
    HuffTable tables[3];
    HuffTable& lit = tables[0];
    HuffTable& dist = tables[1];

    uint8_t* out = dst;
    uint8_t* const outEnd = dst + dstLen;
    while (out != outEnd) {
        for (unsigned i = 0; i < tableCount; ++i)
            if (!ReadTable(in, scratch, tables[i])) return false;
        in.Refill();
        uint32_t symbols = (in.Read(4) + 1) * kBlockUnit;
        // A stream that needs bits past its last word was cut short; the zero bits read
        // there would otherwise pass for data. Checked per block and at the end, which
        // bounds the wasted work without a test per symbol.
        if (in.Overrun()) return false;

        for (; symbols != 0 && out != outEnd; --symbols) {
            uint32_t sym;
            in.Refill();
            if (!DecodeSymbol(in, lit, sym)) return false;
            if (sym < kLiteralCount) {
                *out++ = uint8_t(sym);
                continue;
            }
            // Symbols past the length codes are the second method's other kind of match,
            // whose source position is not known to us; they are refused like any other
            // symbol outside the alphabet.
            uint32_t lengthCode = sym - kLiteralCount;
            if (lengthCode >= kLengthCodes) return false;
            in.Refill();
            size_t length = kLengthBase[lengthCode] + in.Read(kLengthExtra[lengthCode]) + minMatch;

            uint32_t d;
            in.Refill();
            if (!DecodeSymbol(in, dist, d)) return false;
            if (d >= kDistanceCodes) return false;
            in.Refill();
            size_t distance = kDistanceBase[d] + in.Read(kDistanceExtra[d]) + 1u;

            if (distance > size_t(out - dst) || length > size_t(outEnd - out)) return false;
            const uint8_t* from = out - distance;
            if (distance >= 8 && size_t(outEnd - out) >= length + 8) {
                // Eight bytes at a time never overtake the source at this distance, so this
                // gives what a byte-by-byte copy gives; the last chunk may write past the
                // match, into room that later symbols overwrite.
                uint8_t* stop = out + length;
                do {
                    std::memcpy(out, from, 8);
                    out += 8;
                    from += 8;
                } while (out < stop);
                out = stop;
            } else {
                for (; length != 0; --length) *out++ = *from++;
            }
        }
    }
    return !in.Overrun();
}

}  // namespace

int CmpDecompress(const void* src, size_t srcLen, void* dst, size_t dstLen) {
    if (srcLen == dstLen) {
        if (dstLen != 0) std::memcpy(dst, src, dstLen);
        return 1;
    }
    if (!Inflate(static_cast<const uint8_t*>(src), srcLen, static_cast<uint8_t*>(dst), dstLen)) {
        LogMessage(LOG_ERROR, "CmpDecompress(): corrupt data");
        return 0;
    }
    return 1;
}
