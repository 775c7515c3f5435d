/*
 * Packs buffers of many shapes and checks that unpacking restores them byte for byte. The tests
 * send their inputs through the fixture's RoundTrip, which checks size, bounds, content and an
 * empty log, then returns the packed size so that a test can add its own limit on it. Random
 * inputs come from generators with fixed seeds, so a failing one comes back on the next run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "compress/Compress.h"
#include "compress/LogCapture.h"
#include "compress/TestData.h"

namespace {

using namespace cmptest;
using Bytes = std::vector<uint8_t>;

class CmpCompressTest : public LogCaptureTest {
protected:
    // Packs and unpacks; returns the packed size.
    static size_t RoundTrip(const Bytes& input) {
        Bytes packed;
        EXPECT_TRUE(CmpCompress(input.data(), input.size(), packed));
        // Equal sizes mark stored data for the decompressor, so a packed form may match the
        // input's size but never exceed it.
        EXPECT_LE(packed.size(), input.size());
        Bytes exact(packed);  // exact size, so sanitizers see over-reads
        // The call is told of input.size() bytes only; the 16 after them must keep 0x5A, or it
        // wrote too far.
        Bytes out(input.size() + 16, 0x5A);
        EXPECT_EQ(CmpDecompress(exact.data(), exact.size(), out.data(), input.size()), 1);
        EXPECT_TRUE(std::all_of(out.end() - 16, out.end(), [](uint8_t b) { return b == 0x5A; }));
        out.resize(input.size());
        EXPECT_TRUE(out == input) << "round trip of " << input.size() << " bytes differs";
        EXPECT_TRUE(NothingLogged());
        return packed.size();
    }
};

Bytes Concat(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bytes AllFxText() {
    std::vector<Bytes> parts;
    for (const auto& f : FxFiles()) parts.push_back(ReadFile(f));
    return Concat(parts);
}

TEST_F(CmpCompressTest, SmallAndDegenerateInputs) {
    std::mt19937 rng(1);
    for (size_t n = 0; n <= 70; ++n) {
        Bytes random(n), same(n, 'q'), two(n);
        for (auto& b : random) b = uint8_t(rng());
        for (size_t i = 0; i < n; ++i) two[i] = "ab"[rng() % 2];
        RoundTrip(random);
        RoundTrip(same);
        RoundTrip(two);
    }
}

TEST_F(CmpCompressTest, EffectFilesRoundTripAndShrink) {
    const auto files = FxFiles();
    ASSERT_GE(files.size(), 10u);
    for (const auto& f : files) {
        SCOPED_TRACE(f.filename().string());
        Bytes text = ReadFile(f);
        ASSERT_FALSE(text.empty());
        size_t packed = RoundTrip(text);
        EXPECT_LT(packed, text.size() * 6 / 10);
    }
    Bytes all = AllFxText();
    // In one stream, text can also be copied from earlier files, hence 35% here against 60% for a
    // single file.
    EXPECT_LT(RoundTrip(all), all.size() * 35 / 100);
}

TEST_F(CmpCompressTest, MeshBufferRoundTripsAndShrinks) {
    Bytes mesh = MeshLikeBuffer(200);
    EXPECT_LT(RoundTrip(mesh), mesh.size() * 9 / 10);
}

TEST_F(CmpCompressTest, IncompressibleInputIsStored) {
    std::mt19937 rng(2);
    Bytes random(200000);
    for (auto& b : random) b = uint8_t(rng());
    Bytes packed;
    ASSERT_TRUE(CmpCompress(random.data(), random.size(), packed));
    EXPECT_EQ(packed, random);
    RoundTrip(random);
}

TEST_F(CmpCompressTest, LongRepeatsUseLongMatches) {
    // A megabyte of one byte value: maximal matches at distance 1, many blocks of symbols.
    Bytes zeros(1 << 20, 0);
    EXPECT_LT(RoundTrip(zeros), 2000u);

    // Repeats right at and around the largest distance.
    std::mt19937 rng(3);
    for (size_t period : {32767u, 32768u, 32769u, 40000u}) {
        SCOPED_TRACE(period);
        Bytes unit(period);
        for (auto& b : unit) b = uint8_t('a' + rng() % 4);
        Bytes data = Concat({unit, unit, unit});
        size_t packed = RoundTrip(data);
        // At 32769 and 40000 the previous unit is out of a match's reach, so only the round trip
        // is checked.
        if (period <= 32768) {
            EXPECT_LT(packed, period);  // the copies cost next to nothing
        }
    }
}

TEST_F(CmpCompressTest, RandomStructuredInputsRoundTrip) {
    // Inputs mixing random literals from small alphabets, runs and copies of earlier data at
    // random distances, across block boundaries.
    std::mt19937 rng(4);
    for (int i = 0; i < 150; ++i) {
        // Every fifteenth input may reach 399999 bytes, the others 19999.
        size_t size = rng() % (i % 15 == 0 ? 400000 : 20000);
        unsigned alphabet = 1 + rng() % 256;
        Bytes data;
        while (data.size() < size) {
            switch (rng() % 4) {
                case 0:
                case 1:
                    data.push_back(uint8_t(rng() % alphabet));
                    break;
                case 2:
                    data.insert(data.end(), rng() % 300, uint8_t(rng()));
                    break;
                default:
                    if (!data.empty()) {
                        // The distance back is 1 to 40000, so some copies lie beyond the largest
                        // match distance: with 50000 bytes, a draw of 39999 gives from = 10000.
                        size_t from =
                            data.size() - 1 - rng() % std::min<size_t>(data.size(), 40000);
                        size_t len = rng() % 600;
                        // The source may run into bytes this loop has just added: from the last
                        // byte, it repeats that byte len times.
                        for (size_t k = 0; k < len; ++k) data.push_back(data[from + k]);
                    }
            }
        }
        // The last run or copy can overshoot the drawn size.
        data.resize(size);
        SCOPED_TRACE(testing::Message() << "input " << i << " size " << size);
        RoundTrip(data);
        if (HasFailure()) break;
    }
}

}  // namespace
