// PCG32 generator.
#include "pcg_basic.h"

namespace {

constexpr std::uint64_t kMultiplier = 6364136223846793005ULL;  // 0x5851f42d4c957f2d

// Serves the variants without the _r suffix.
pcg32_rng pcg32_global = {0x853c49e6748fea9bULL, 0xda3e39cb94b95bdbULL};

}  // namespace

void pcg32_srandom_r(pcg32_rng* rng, std::uint64_t seed, std::uint64_t seq)
{
    // Seeding runs two steps. From state 0 the first step leaves state equal to the increment;
    // seed is then added, and the second step multiplies it through the state before the first
    // output is drawn.
    rng->state = 0U;
    rng->increment = (seq << 1U) | 1U;
    pcg32_random_r(rng);
    rng->state += seed;
    pcg32_random_r(rng);
}

void pcg32_srandom(std::uint64_t seed, std::uint64_t seq)
{
    pcg32_srandom_r(&pcg32_global, seed, seq);
}

std::uint32_t pcg32_random_r(pcg32_rng* rng)
{
    const std::uint64_t old = rng->state;
    // Unsigned arithmetic wraps, which gives the reduction modulo 2^64.
    rng->state = old * kMultiplier + rng->increment;
    const auto xorshifted = static_cast<std::uint32_t>(((old >> 18U) ^ old) >> 27U);
    const auto rot = static_cast<std::uint32_t>(old >> 59U);
    // Rotates right by rot. The mask turns the left shift for rot = 0 into 0; a shift by 32 would
    // be undefined.
    return (xorshifted >> rot) | (xorshifted << ((0U - rot) & 31U));
}

std::uint32_t pcg32_random()
{
    return pcg32_random_r(&pcg32_global);
}

std::uint32_t pcg32_boundedrand_r(pcg32_rng* rng, std::uint32_t bound)
{
    // (2^32 - bound) mod bound: rejecting the outputs below it leaves a whole
    // number of copies of 0 .. bound-1.
    const std::uint32_t threshold = (0U - bound) % bound;
    // For bound = 6 the threshold is 4, so outputs 0 to 3 are drawn again.
    for (;;) {
        const std::uint32_t r = pcg32_random_r(rng);
        if (r >= threshold) {
            return r % bound;
        }
    }
}

std::uint32_t pcg32_boundedrand(std::uint32_t bound)
{
    return pcg32_boundedrand_r(&pcg32_global, bound);
}
