// PCG32: a 64-bit linear congruential state with the XSH RR output function,
// 32-bit outputs, and a selectable stream.
#ifndef PCG_BASIC_H
#define PCG_BASIC_H

#include <cstdint>

struct pcg32_rng {
    std::uint64_t state;      // LCG state
    std::uint64_t increment;  // LCG increment; odd once seeded; selects the stream
};

// Seeds rng. Only the low 63 bits of seq matter: the increment is (seq << 1) | 1.
void pcg32_srandom_r(pcg32_rng* rng, std::uint64_t seed, std::uint64_t seq);
void pcg32_srandom(std::uint64_t seed, std::uint64_t seq);

// Next 32-bit output, computed from the state before the step.
std::uint32_t pcg32_random_r(pcg32_rng* rng);
std::uint32_t pcg32_random();

// Unbiased value in 0 .. bound-1. bound must be at least 1.
std::uint32_t pcg32_boundedrand_r(pcg32_rng* rng, std::uint32_t bound);
std::uint32_t pcg32_boundedrand(std::uint32_t bound);

#endif
