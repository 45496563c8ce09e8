// The random draws of rs-lifetime (draws.h).
#include "module/draws.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace lifetime {

// Turns raw pcg32 output, or a uniform number the caller supplies, into the distributions a
// simulation samples. Functions taking a pcg32_rng advance that stream, so the order of calls on
// it decides the values; splitmix and the two Poisson functions keep no state and depend on their
// arguments alone.
std::uint64_t splitmix(std::uint64_t x)
{
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30U)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27U)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31U);
}

double uniform(pcg32_rng* rng)
{
    const std::uint64_t hi = pcg32_random_r(rng);
    const std::uint64_t lo = pcg32_random_r(rng);
    // Of the 64 bits 53 are kept, as many as a double holds exactly; more could round up to 1.0.
    return static_cast<double>(((hi << 32U) | lo) >> 11U) * 0x1p-53;
}

double uniform_open(pcg32_rng* rng)
{
    return 1.0 - uniform(rng);
}

int draw(pcg32_rng* rng, int bound)
{
    return static_cast<int>(pcg32_boundedrand_r(rng, static_cast<std::uint32_t>(bound)));
}

std::uint64_t draw64(pcg32_rng* rng, std::uint64_t bound)
{
    // A multiple of bound, which must not be 0, so that remainders below it are equally likely:
    // for bound 10 the top 6 values are redrawn.
    const std::uint64_t limit = ~0ULL - (~0ULL % bound);
    for (;;) {
        const std::uint64_t r = static_cast<std::uint64_t>(pcg32_random_r(rng)) << 32U | pcg32_random_r(rng);
        if (r < limit) {
            return r % bound;
        }
    }
}

int poisson_at_least(double rate, int k0, double u)
{
    double term = std::exp(-rate);
    for (int k = 1; k <= k0; k++) {
        term *= rate / k;
    }
    int k = k0;
    // With rate 1, k0 2 and u 0.2 the first term, 0.184, is used up and 3 returned; the cap ends
    // the loop should rounded terms never exhaust u.
    while (u > term && k < 100000) {
        u -= term;
        k++;
        term *= rate / k;
    }
    return k;
}

int poisson(double rate, double u)
{
    double term = std::exp(-rate);
    int k = 0;
    while (u > term && k < 100000) {
        u -= term;
        k++;
        term *= rate / k;
    }
    return k;
}

namespace {

// A pcg32 stream as a standard random bit generator, for the binomial law.
struct StreamBits {
    using result_type = std::uint32_t;
    pcg32_rng* rng;
    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return 0xFFFFFFFFU; }
    result_type operator()() { return pcg32_random_r(rng); }
};

}  // namespace

std::uint64_t binomial(std::uint64_t n, double q, pcg32_rng* rng)
{
    if (n == 0 || q <= 0) {
        return 0;
    }
    StreamBits b{rng};
    return std::binomial_distribution<std::uint64_t>(n, std::min(q, 1.0))(b);
}

}  // namespace lifetime
