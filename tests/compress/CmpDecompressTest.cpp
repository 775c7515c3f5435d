#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "compress/Compress.h"
#include "compress/LogCapture.h"
#include "compress/StreamBuilder.h"

namespace {

using namespace cmptest;
using Bytes = std::vector<uint8_t>;

constexpr const char* kCorrupt = "CmpDecompress(): corrupt data";
constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

class CmpDecompressTest : public LogCaptureTest {
protected:
    // Decodes into a buffer followed by guard bytes and checks that they survive. The source
    // is copied into a block of exactly its size so sanitizers see any over-read.
    static int Decode(const Bytes& src, size_t dstLen, Bytes& out) {
        Bytes in(src);
        Bytes buf(dstLen + kGuard, kGuardByte);
        int result = CmpDecompress(in.empty() ? nullptr : in.data(), in.size(), buf.data(), dstLen);
        EXPECT_TRUE(std::all_of(buf.begin() + long(dstLen), buf.end(), [](uint8_t b) {
            return b == kGuardByte;
        })) << "wrote past the destination";
        out.assign(buf.begin(), buf.begin() + long(dstLen));
        return result;
    }
};

// Header of a method-0 stream with minimum match length k + 1.
void PutHeader(Bits& b, unsigned k) {
    b.Put(0, 4);
    b.Put(k, 4);
}

Bytes Str(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Code lengths with the given (symbol, length) pairs and zero elsewhere.
std::vector<uint8_t> Lengths(size_t n, std::initializer_list<std::pair<unsigned, unsigned>> set) {
    std::vector<uint8_t> lengths(n, 0);
    for (auto [s, L] : set) lengths[s] = uint8_t(L);
    return lengths;
}

TEST_F(CmpDecompressTest, HandComputedStreamDecodes) {
    // Method 0, k 0; literal table n 3 with runs (1, 1) and (2, 2): symbol 2 gets code 1,
    // symbols 0 and 1 get 01 and 00; empty distance table; 4096 symbols; then 2 0 1 2 2.
    const Bytes stream = {0x06, 0x03, 0x00, 0x00, 0x00, 0x00, 0x3a, 0xc0, 0x00, 0x00, 0xc0, 0x14};
    Bytes out;
    ASSERT_EQ(Decode(stream, 5, out), 1);
    EXPECT_EQ(out, (Bytes{2, 0, 1, 2, 2}));
    EXPECT_TRUE(NothingLogged());

    // The builder that the other tests rely on produces the same words.
    Bits b;
    PutHeader(b, 0);
    PutTableRuns(b, 3, {{1, 1}, {2, 2}});
    PutTableRuns(b, 0, {});
    b.Put(0, 4);
    auto codes = Codes({2, 2, 1});
    for (unsigned s : {2, 0, 1, 2, 2}) PutSymbol(b, codes, s);
    EXPECT_EQ(b.Bytes(), stream);
}

TEST_F(CmpDecompressTest, EqualLengthsAreStoredData) {
    // The first nibble 2 would be refused if this were decoded as a stream.
    const Bytes stored = {0x2F, 0xFF, 0x00, 0x13, 0x37};
    Bytes out;
    EXPECT_EQ(Decode(stored, stored.size(), out), 1);
    EXPECT_EQ(out, stored);
    EXPECT_EQ(Decode({}, 0, out), 1);
    EXPECT_TRUE(NothingLogged());
}

TEST_F(CmpDecompressTest, LoneSymbolCodeReadsNoBits) {
    // Block 1: literal table of 66 symbols without lengths, so 'A' (65) is its only symbol
    // and costs nothing; 4096 symbols. Block 2 starts right after block 1's header bits and
    // makes 'B' the only symbol. Were any bits read per symbol, block 2's table would be
    // misread.
    Bits b;
    PutHeader(b, 0);
    PutTableRuns(b, 66, {{8, 0}, {8, 0}, {8, 0}, {8, 0}, {8, 0}, {8, 0}, {8, 0}, {8, 0}, {2, 0}});
    PutTableRuns(b, 0, {});
    b.Put(0, 4);
    PutTableRuns(b, 67, {{8, 0}, {8, 0}, {8, 0}, {8, 0}, {8, 0}, {8, 0}, {8, 0}, {8, 0}, {3, 0}});
    PutTableRuns(b, 0, {});
    b.Put(1, 4);

    Bytes out;
    ASSERT_EQ(Decode(b.Bytes(), 10000, out), 1);
    EXPECT_EQ(std::count(out.begin(), out.begin() + 4096, 'A'), 4096);
    EXPECT_EQ(std::count(out.begin() + 4096, out.end(), 'B'), 10000 - 4096);

    // An alphabet of one symbol with a zero-length run gets the same zero-length code.
    Bits one;
    PutHeader(one, 0);
    PutTableRuns(one, 1, {{1, 0}});
    PutTableRuns(one, 0, {});
    one.Put(0, 4);
    ASSERT_EQ(Decode(one.Bytes(), 300, out), 1);
    EXPECT_EQ(out, Bytes(300, 0));
}

TEST_F(CmpDecompressTest, DistanceOneRepeatsTheLastByte) {
    // k 2: length code 7 (symbol 263) means 7 + 3 = 10. A one-symbol distance table gives
    // distance code 0, that is distance 1, for no bits.
    Bits b;
    PutHeader(b, 2);
    auto lit = Lengths(264, {{'a', 2}, {'b', 2}, {263, 1}});
    PutTable(b, lit);
    PutTableRuns(b, 1, {{1, 0}});
    b.Put(0, 4);
    auto codes = Codes(lit);
    PutSymbol(b, codes, 'a');
    PutSymbol(b, codes, 'b');
    PutSymbol(b, codes, 263);
    PutSymbol(b, codes, 'a');

    Bytes out;
    ASSERT_EQ(Decode(b.Bytes(), 13, out), 1);
    EXPECT_EQ(out, Str("abbbbbbbbbbba"));
}

// A literal/length table that codes every byte and every length code, and a distance table
// that codes every distance code: literals take 9 bits, so they go through the long-code path.
struct FullTables {
    static std::vector<uint8_t> LitLengths() {
        std::vector<uint8_t> lengths(285, 9);
        std::fill(lengths.begin() + 256, lengths.end(), 6);
        return lengths;
    }
    std::vector<uint8_t> litLengths = LitLengths();
    std::vector<uint8_t> distLengths = std::vector<uint8_t>(30, 5);
    std::vector<SymbolCode> lit = Codes(litLengths), dist = Codes(distLengths);
    void Put(Bits& b) const {
        PutTable(b, litLengths);
        PutTable(b, distLengths);
    }
};

TEST_F(CmpDecompressTest, MatchesCopyFromTheRightPlace) {
    struct Case {
        unsigned k, length, distance;
    };
    const Case cases[] = {
        {0, 1, 1},       {2, 3, 4},      {2, 258, 2},    {2, 10, 7},
        {15, 271, 1},    {15, 16, 300},  {0, 255, 100},  {1, 257, 1000},
        {4, 100, 32768}, {2, 37, 24577}, {3, 19, 16385}, {7, 8 + 13, 6145},
    };
    std::mt19937 rng(7);
    const FullTables t;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "k " << c.k << " length " << c.length << " distance " << c.distance);
        Bits b;
        PutHeader(b, c.k);
        t.Put(b);
        b.Put(15, 4);
        // Literals up to the distance, then the match, then one more literal.
        Bytes expected;
        for (unsigned i = 0; i < c.distance; ++i) {
            expected.push_back(uint8_t(rng()));
            PutSymbol(b, t.lit, expected.back());
        }
        PutMatch(b, t.lit, t.dist, c.k + 1, c.length, c.distance);
        for (unsigned i = 0; i < c.length; ++i)
            expected.push_back(expected[expected.size() - c.distance]);
        expected.push_back('z');
        PutSymbol(b, t.lit, 'z');

        Bytes out;
        ASSERT_EQ(Decode(b.Bytes(), expected.size(), out), 1);
        EXPECT_EQ(out, expected);
    }
}

TEST_F(CmpDecompressTest, CodesOfEveryLengthUpTo31Bits) {
    // Lengths 1, 2, ..., 31, 31 form a complete code; each symbol is a literal.
    std::vector<uint8_t> lengths(32);
    for (unsigned s = 0; s < 31; ++s) lengths[s] = uint8_t(s + 1);
    lengths[31] = 31;
    auto codes = Codes(lengths);

    Bits b;
    PutHeader(b, 0);
    PutTable(b, lengths);
    PutTableRuns(b, 0, {});
    b.Put(0, 4);
    Bytes expected;
    for (unsigned s = 0; s < 32; ++s) expected.push_back(uint8_t(s));
    for (unsigned s = 32; s-- > 0;) expected.push_back(uint8_t(s));
    for (uint8_t s : expected) PutSymbol(b, codes, s);

    Bytes out;
    ASSERT_EQ(Decode(b.Bytes(), expected.size(), out), 1);
    EXPECT_EQ(out, expected);
}

TEST_F(CmpDecompressTest, TrailingPartialWordIsIgnored) {
    Bits b;
    PutHeader(b, 0);
    auto lit = Lengths(256, {{'x', 1}, {'y', 1}});
    PutTable(b, lit);
    PutTableRuns(b, 0, {});
    b.Put(0, 4);
    auto codes = Codes(lit);
    for (char ch : std::string("xyyxyxxy")) PutSymbol(b, codes, uint8_t(ch));
    const Bytes stream = b.Bytes();
    for (size_t extra = 1; extra <= 3; ++extra) {
        Bytes src = stream;
        src.insert(src.end(), extra, 0xFF);
        Bytes out;
        EXPECT_EQ(Decode(src, 8, out), 1) << extra;
        EXPECT_EQ(out, Str("xyyxyxxy")) << extra;
    }
}

TEST_F(CmpDecompressTest, FirstKindMatchesOfTheSecondMethod) {
    // Method 1, minimum lengths 3 (k1 2) and 5 (k2 4); three tables per block; the third
    // table is read but, with no second-kind match, never used.
    Bits b;
    b.Put(1, 4);
    b.Put(2, 4);
    b.Put(4, 4);
    auto lit = Lengths(300, {{'q', 2}, {'r', 2}, {257, 2}, {290, 3}, {299, 3}});
    PutTable(b, lit);
    auto dist = Lengths(2, {{1, 1}, {0, 1}});
    PutTable(b, dist);
    PutTable(b, Lengths(80, {{0, 1}, {79, 2}}));
    b.Put(0, 4);
    auto litCodes = Codes(lit), distCodes = Codes(dist);
    PutSymbol(b, litCodes, 'q');
    PutSymbol(b, litCodes, 'r');
    PutMatch(b, litCodes, distCodes, 3, 4, 2);  // symbol 257, distance code 1

    Bytes out;
    ASSERT_EQ(Decode(b.Bytes(), 6, out), 1);
    EXPECT_EQ(out, Str("qrqrqr"));
}

struct CorruptCase {
    const char* name;
    std::function<Bits()> build;
    size_t dstLen;
};

Bits LiteralsThen(unsigned k, const std::vector<uint8_t>& lit, const std::vector<uint8_t>& dist,
                  const std::function<void(Bits&, const std::vector<SymbolCode>&,
                                           const std::vector<SymbolCode>&)>& body) {
    Bits b;
    PutHeader(b, k);
    PutTable(b, lit);
    PutTable(b, dist);
    b.Put(0, 4);
    body(b, Codes(lit), Codes(dist));
    // Real bits after the damage, so the failure is not blamed on running off the end.
    b.Put(0xFFFFFFFFu, 32);
    b.Put(0xFFFFFFFFu, 32);
    return b;
}

// A literal table from the given runs and an empty distance table, then one-bits for the
// symbols: apart from the table under test the stream is sound.
Bits TableThenSymbols(unsigned n, const std::vector<std::pair<unsigned, unsigned>>& runs) {
    Bits b;
    PutHeader(b, 0);
    PutTableRuns(b, n, runs);
    PutTableRuns(b, 0, {});
    b.Put(0, 4);
    b.Put(0xFFFFFFFFu, 32);
    return b;
}

TEST_F(CmpDecompressTest, DamagedStreamsFailWithOneMessage) {
    const auto abLit = Lengths(264, {{'a', 2}, {'b', 2}, {263, 1}});  // 263: length 10 at k 2
    const auto oneDist = Lengths(4, {{0, 1}, {3, 1}});                // distances 1 and 4
    const CorruptCase cases[] = {
        {"match runs past the end of the output",
         [&] {
             return LiteralsThen(2, abLit, oneDist, [](Bits& b, auto& l, auto& d) {
                 PutSymbol(b, l, 'a');
                 PutMatch(b, l, d, 3, 10, 1);
             });
         },
         10},
        {"distance beyond the bytes output",
         [&] {
             return LiteralsThen(2, abLit, oneDist, [](Bits& b, auto& l, auto& d) {
                 PutSymbol(b, l, 'a');
                 PutSymbol(b, l, 'b');
                 PutSymbol(b, l, 'a');
                 PutMatch(b, l, d, 3, 10, 4);
             });
         },
         100},
        {"match before any output",
         [&] {
             return LiteralsThen(2, abLit, oneDist,
                                 [](Bits& b, auto& l, auto& d) { PutMatch(b, l, d, 3, 10, 1); });
         },
         100},
        {"over-full code",
         [] {
             return TableThenSymbols(3, {{3, 1}});
         },
         10},
        {"over-full code with a long tail",
         [] {
             // 1/2 + 1/4 + ... + 2/2^31 fills the space; one more 31-bit code overflows it.
             std::vector<std::pair<unsigned, unsigned>> runs = {{3, 31}};
             for (unsigned L = 30; L >= 1; --L) runs.push_back({1, L});
             return TableThenSymbols(33, runs);
         },
         10},
        {"run longer than the symbols left",
         [] {
             // Cut short to the two symbols left, the run would give a complete code.
             return TableThenSymbols(3, {{1, 1}, {3, 2}});
         },
         10},
        {"empty literal alphabet",
         [] {
             Bits b;
             PutHeader(b, 0);
             PutTableRuns(b, 0, {});
             PutTableRuns(b, 0, {});
             b.Put(0, 4);
             b.Put(0xFFFFFFFFu, 32);
             return b;
         },
         1},
        {"bits that begin no code",
         [] {
             // Symbol 1 has the code 1; nothing starts with 0.
             return LiteralsThen(0, Lengths(2, {{1, 1}}), {}, [](Bits& b, auto& l, auto&) {
                 PutSymbol(b, l, 1);
                 b.Put(0, 1);
             });
         },
         2},
        {"bits that begin no long code",
         [] {
             // Codes of 1 to 11 bits leave the eleven-zero prefix uncoded.
             std::vector<uint8_t> lit(11);
             for (unsigned s = 0; s < 11; ++s) lit[s] = uint8_t(s + 1);
             return LiteralsThen(0, lit, {}, [](Bits& b, auto& l, auto&) {
                 PutSymbol(b, l, 10);
                 b.Put(0, 12);
             });
         },
         2},
        {"length symbol past the length codes",
         [] {
             return LiteralsThen(0, Lengths(286, {{'a', 1}, {285, 1}}), Lengths(1, {}),
                                 [](Bits& b, auto& l, auto&) {
                                     PutSymbol(b, l, 'a');
                                     PutSymbol(b, l, 285);
                                 });
         },
         10},
        {"distance symbol past the distance codes",
         [] {
             return LiteralsThen(0, Lengths(257, {{'a', 1}, {256, 1}}),
                                 Lengths(31, {{0, 1}, {30, 1}}), [](Bits& b, auto& l, auto& d) {
                                     PutSymbol(b, l, 'a');
                                     PutSymbol(b, l, 256);
                                     PutSymbol(b, d, 30);
                                 });
         },
         10},
        {"bad table in a later block",
         [] {
             Bits b;
             PutHeader(b, 0);
             PutTableRuns(b, 1, {{1, 0}});
             PutTableRuns(b, 0, {});
             b.Put(0, 4);
             PutTableRuns(b, 2, {{1, 0}, {2, 0}});  // run past symbol 0 in block 2
             PutTableRuns(b, 0, {});
             b.Put(0, 4);
             b.Put(0xFFFFFFFFu, 32);
             return b;
         },
         5000},
        {"second kind of match",
         [] {
             Bits b;
             b.Put(1, 4);
             b.Put(2, 4);
             b.Put(2, 4);
             auto lit = Lengths(286, {{'a', 1}, {285, 1}});
             PutTable(b, lit);
             PutTable(b, Lengths(1, {}));
             PutTable(b, Lengths(1, {}));
             b.Put(0, 4);
             auto codes = Codes(lit);
             PutSymbol(b, codes, 'a');
             PutSymbol(b, codes, 285);
             b.Put(0xFFFFFFFFu, 32);
             return b;
         },
         20},
        {"bad third table",
         [] {
             Bits b;
             b.Put(1, 4);
             b.Put(2, 4);
             b.Put(2, 4);
             PutTable(b, Lengths(1, {}));
             PutTable(b, Lengths(1, {}));
             PutTableRuns(b, 4, {{4, 1}});
             b.Put(0, 4);
             b.Put(0xFFFFFFFFu, 32);
             return b;
         },
         20},
    };
    for (const CorruptCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out;
        EXPECT_EQ(Decode(c.build().Bytes(), c.dstLen, out), 0);
        EXPECT_TRUE(LoggedOnce(kCorrupt));
    }
}

TEST_F(CmpDecompressTest, UnknownMethodsFail) {
    for (unsigned method = 2; method < 16; ++method) {
        SCOPED_TRACE(method);
        Bits b;
        b.Put(method, 4);
        b.Put(0, 28);
        b.Put(0xFFFFFFFFu, 32);
        Bytes out;
        EXPECT_EQ(Decode(b.Bytes(), 16, out), 0);
        EXPECT_TRUE(LoggedOnce(kCorrupt));
        // Even when there is nothing to output, the method is checked.
        EXPECT_EQ(Decode(b.Bytes(), 0, out), 0);
        EXPECT_TRUE(LoggedOnce(kCorrupt));
    }
}

TEST_F(CmpDecompressTest, StreamCutShortFails) {
    // 40 literals of 2-bit codes after the tables need a word the cut stream lacks. Zero
    // bits past the end would decode as literals and hide the loss.
    auto lit = Lengths(4, {{0, 2}, {1, 2}, {2, 2}, {3, 2}});
    auto codes = Codes(lit);
    Bits b;
    PutHeader(b, 0);
    PutTable(b, lit);
    PutTableRuns(b, 0, {});
    b.Put(0, 4);
    Bytes expected;
    for (unsigned i = 0; i < 40; ++i) {
        expected.push_back(uint8_t(3 - i % 4));
        PutSymbol(b, codes, expected.back());
    }
    Bytes full = b.Bytes(), out;
    ASSERT_EQ(Decode(full, expected.size(), out), 1);
    ASSERT_EQ(out, expected);
    for (size_t cut = 1; cut <= full.size(); ++cut) {
        SCOPED_TRACE(cut);
        Bytes shortened(full.begin(), full.end() - long(cut));
        EXPECT_EQ(Decode(shortened, expected.size(), out), 0);
        EXPECT_TRUE(LoggedOnce(kCorrupt));
    }
}

// ---- Random streams built from the format's rules ----

// Random code lengths for the given symbols by random binary splitting; sometimes leaves a
// branch empty so the code is incomplete. Random splits stop at depth 20 and halving takes
// over, so for up to 512 symbols no code is longer than 29 bits.
void RandomLengths(std::mt19937& rng, const std::vector<unsigned>& symbols, size_t begin,
                   size_t end, unsigned depth, std::vector<uint8_t>& lengths) {
    size_t count = end - begin;
    if (count == 1 && depth > 0) {
        lengths[symbols[begin]] = uint8_t(depth);
        return;
    }
    if (depth < 15 && rng() % 8 == 0) {  // an empty sibling: the code stays incomplete
        RandomLengths(rng, symbols, begin, end, depth + 1, lengths);
        return;
    }
    size_t split = depth >= 20 || count < 2 ? count / 2 : 1 + rng() % (count - 1);
    if (count == 1) {  // depth 0 with one symbol: a one-bit code
        lengths[symbols[begin]] = 1;
        return;
    }
    RandomLengths(rng, symbols, begin, begin + split, depth + 1, lengths);
    RandomLengths(rng, symbols, begin + split, end, depth + 1, lengths);
}

std::vector<unsigned> Pick(std::mt19937& rng, unsigned lo, unsigned hi, unsigned most) {
    std::vector<unsigned> all;
    for (unsigned s = lo; s < hi; ++s) all.push_back(s);
    std::shuffle(all.begin(), all.end(), rng);
    all.resize(std::min<size_t>(all.size(), 1 + rng() % most));
    return all;
}

struct RandomStream {
    Bytes stream;
    Bytes expected;
};

RandomStream MakeRandomStream(std::mt19937& rng, unsigned method, size_t size) {
    Bits b;
    b.Put(method, 4);
    const unsigned k = rng() % 16, minMatch = k + 1;
    b.Put(k, 4);
    if (method == 1) b.Put(rng() % 16, 4);

    Bytes out;
    out.reserve(size);
    while (out.size() < size) {
        std::vector<unsigned> lits = Pick(rng, 0, 256, 1 + rng() % 256);
        std::vector<unsigned> lens = Pick(rng, 256, 285, rng() % 2 ? 29 : 3);
        std::vector<unsigned> dists = Pick(rng, 0, 30, rng() % 2 ? 30 : 3);
        std::vector<unsigned> litSyms = lits;
        litSyms.insert(litSyms.end(), lens.begin(), lens.end());
        if (rng() % 4 == 0) litSyms.push_back(285 + rng() % 20);  // coded, never sent

        unsigned litN = *std::max_element(litSyms.begin(), litSyms.end()) + 1 + rng() % 3;
        std::vector<uint8_t> litLengths(litN, 0), distLengths;
        RandomLengths(rng, litSyms, 0, litSyms.size(), 0, litLengths);
        unsigned distN = *std::max_element(dists.begin(), dists.end()) + 1;
        distLengths.assign(distN, 0);
        RandomLengths(rng, dists, 0, dists.size(), 0, distLengths);
        PutTable(b, litLengths);
        PutTable(b, distLengths);
        if (method == 1) PutTable(b, Lengths(1 + rng() % 80, {}));
        auto litCodes = Codes(litLengths), distCodes = Codes(distLengths);

        const unsigned c = rng() % 3;
        b.Put(c, 4);
        for (unsigned n = (c + 1) * 4096; n != 0 && out.size() < size; --n) {
            unsigned room = unsigned(std::min<size_t>(size - out.size(), 400));
            if (rng() % 3 == 0 && !out.empty()) {
                unsigned j = lens[rng() % lens.size()] - 256;
                unsigned d = dists[rng() % dists.size()];
                unsigned length = minMatch + kLenBase[j] + rng() % (1u << kLenExtra[j]);
                unsigned distance = 1 + kDistBase[d] + rng() % (1u << DistExtra(d));
                if (length <= room && distance <= out.size()) {
                    PutSymbol(b, litCodes, 256 + j);
                    b.Put(length - minMatch - kLenBase[j], kLenExtra[j]);
                    PutSymbol(b, distCodes, d);
                    b.Put(distance - 1 - kDistBase[d], DistExtra(d));
                    for (unsigned i = 0; i < length; ++i) out.push_back(out[out.size() - distance]);
                    continue;
                }
            }
            unsigned lit = lits[rng() % lits.size()];
            PutSymbol(b, litCodes, lit);
            out.push_back(uint8_t(lit));
        }
    }
    return {b.Bytes(), out};
}

TEST_F(CmpDecompressTest, RandomBuiltStreamsDecode) {
    std::mt19937 rng(12345);
    for (int i = 0; i < 120; ++i) {
        const unsigned method = i % 2;
        const size_t size = 1 + rng() % (i % 10 == 0 ? 40000 : 3000);
        RandomStream s = MakeRandomStream(rng, method, size);
        if (s.stream.size() == s.expected.size()) continue;  // would be taken as stored
        SCOPED_TRACE(testing::Message() << "stream " << i << " method " << method);
        Bytes out;
        ASSERT_EQ(Decode(s.stream, s.expected.size(), out), 1);
        ASSERT_EQ(out, s.expected);
    }
    EXPECT_TRUE(NothingLogged());
}

TEST_F(CmpDecompressTest, DamagedRandomStreamsStayInTheirBuffers) {
    // Flipped bits and cut streams either fail with one message or decode to exactly the
    // asked size; the decoder's guards are checked by Decode.
    std::mt19937 rng(99);
    int failures = 0;
    for (int i = 0; i < 300; ++i) {
        RandomStream s = MakeRandomStream(rng, i % 2, 1 + rng() % 2000);
        Bytes damaged = s.stream;
        if (i % 3 == 0) {
            damaged.resize(rng() % damaged.size());
        } else {
            for (unsigned flips = 1 + rng() % 4; flips != 0; --flips)
                damaged[rng() % damaged.size()] ^= uint8_t(1u << (rng() % 8));
        }
        if (damaged.size() == s.expected.size()) continue;
        Bytes out;
        int result = Decode(damaged, s.expected.size(), out);
        if (result == 0) {
            ++failures;
            EXPECT_TRUE(LoggedOnce(kCorrupt));
        } else {
            EXPECT_EQ(result, 1);
            EXPECT_TRUE(NothingLogged());
        }
    }
    // Most damage is caught (every cut one is).
    EXPECT_GT(failures, 150);
}

}  // namespace
