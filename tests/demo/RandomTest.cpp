// The shared random generator.
#include <gtest/gtest.h>

#include <cstdint>

#include "runtime/Random.h"

namespace {

// Taken during static initialisation, before any test can draw: the process starts in
// state 1. Reseeding with 1 afterwards leaves the generator as it was found.
const uint32_t g_firstDraws[3] = {RandNext(), RandNext(), RandNext()};
const bool g_restored = (RandSeed(1), true);

TEST(SharedRandom, StartsInStateOne) {
    ASSERT_TRUE(g_restored);
    // state 1 * 214013 + 2531011 = 2745024, >> 16 = 41, and onwards.
    EXPECT_EQ(g_firstDraws[0], 41u);
    EXPECT_EQ(g_firstDraws[1], 18467u);
    EXPECT_EQ(g_firstDraws[2], 6334u);
}

TEST(SharedRandom, FollowsTheCongruenceFromAnySeed) {
    for (uint32_t seed : {0u, 1u, 12345u, 0xFFFFFFFFu}) {
        RandSeed(seed);
        uint64_t state = seed;
        for (int i = 0; i < 5000; ++i) {
            state = (state * 214013 + 2531011) & 0xFFFFFFFFu;
            uint32_t expected = uint32_t(state >> 16) & 32767;
            ASSERT_EQ(RandNext(), expected) << "seed " << seed << " draw " << i;
        }
    }
}

}  // namespace
