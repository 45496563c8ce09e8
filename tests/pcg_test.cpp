#include "pcg_basic.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace {

// First outputs of the PCG32 reference demo (pcg32-demo, seed 42, stream 54).
TEST(Pcg32, ReferenceSequence)
{
    constexpr std::array<std::uint32_t, 6> expected = {0xa15c02b7, 0x7b47f409, 0xba1d3330,
                                                       0x83d2f293, 0xbfa4784b, 0xcbed606e};
    pcg32_rng rng;
    pcg32_srandom_r(&rng, 42U, 54U);
    for (std::uint32_t v : expected) {
        EXPECT_EQ(pcg32_random_r(&rng), v);
    }
    pcg32_srandom(42U, 54U);
    for (std::uint32_t v : expected) {
        EXPECT_EQ(pcg32_random(), v);
    }
}

TEST(Pcg32, GlobalGeneratorStartsFromItsFixedState)
{
    // Re-executed in a fresh process, so nothing else has touched the global.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    pcg32_rng copy = {0x853c49e6748fea9bULL, 0xda3e39cb94b95bdbULL};
    const std::uint32_t first = pcg32_random_r(&copy);
    const std::uint32_t second = pcg32_random_r(&copy);
    EXPECT_EXIT(
        {
            const bool same = pcg32_random() == first && pcg32_random() == second;
            std::exit(same ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(Pcg32, TopBitOfStreamHasNoEffect)
{
    pcg32_rng a;
    pcg32_rng b;
    pcg32_srandom_r(&a, 12345U, 0x0123456789abcdefULL);
    pcg32_srandom_r(&b, 12345U, 0x0123456789abcdefULL | (1ULL << 63U));
    EXPECT_EQ(a.increment, b.increment);
    for (int i = 0; i < 100; i++) {
        ASSERT_EQ(pcg32_random_r(&a), pcg32_random_r(&b));
    }
}

// With bound 1 or a power of two the threshold is 0: one step, r mod bound.
TEST(Pcg32, BoundedDrawTakesOneStepWhenNothingIsRejected)
{
    for (std::uint32_t bound : {1U, 2U, 16U, 256U, 1U << 31U}) {
        pcg32_rng rng;
        pcg32_srandom_r(&rng, 7U, 3U);
        for (int i = 0; i < 50; i++) {
            pcg32_rng stepped = rng;
            const std::uint32_t raw = pcg32_random_r(&stepped);
            ASSERT_EQ(pcg32_boundedrand_r(&rng, bound), raw % bound) << "bound " << bound;
            ASSERT_EQ(rng.state, stepped.state) << "bound " << bound;
        }
    }
    pcg32_srandom(1U, 1U);
    EXPECT_EQ(pcg32_boundedrand(1U), 0U);
}

// bound = 3 * 2^30: plain r mod bound would give the first third of the range
// half of all draws; with the rejection each third gets one third.
TEST(Pcg32, BoundedDrawIsUnbiased)
{
    pcg32_rng rng;
    pcg32_srandom_r(&rng, 2026U, 12U);
    constexpr std::uint32_t third = 1U << 30U;
    constexpr int draws = 90000;
    std::array<int, 3> thirds = {};
    for (int i = 0; i < draws; i++) {
        const std::uint32_t v = pcg32_boundedrand_r(&rng, 3U * third);
        ASSERT_LT(v, 3U * third);
        thirds[v / third]++;
    }
    // Standard deviation of each count is about 141.
    for (int count : thirds) {
        EXPECT_NEAR(count, draws / 3, 5 * 141);
    }

    // A small bound: chi-square with 5 degrees of freedom, p about 1e-5.
    std::array<int, 6> counts = {};
    for (int i = 0; i < 60000; i++) {
        counts[pcg32_boundedrand_r(&rng, 6U)]++;
    }
    double chi2 = 0;
    for (int c : counts) {
        chi2 += (c - 10000.0) * (c - 10000.0) / 10000.0;
    }
    EXPECT_LT(chi2, 28.0);
}

// The rejection threshold itself is a value to keep: seed 42, stream 54,
// whose second output 0x7b47f409 is exactly (2^32 - bound) mod bound.
TEST(Pcg32, BoundedDrawKeepsAValueAtItsThreshold)
{
    pcg32_rng rng;
    pcg32_srandom_r(&rng, 42, 54);
    pcg32_random_r(&rng);
    constexpr std::uint32_t bound = 0x84b80bf7U;
    ASSERT_EQ((0U - bound) % bound, 0x7b47f409U);
    EXPECT_EQ(pcg32_boundedrand_r(&rng, bound), 0x7b47f409U);
}

}  // namespace
