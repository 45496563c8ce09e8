// The random draws of rs-lifetime: seeds mixed from a run's seed and a
// chunk's index, uniform reals and bounded integers from a pcg32 stream, and
// the Poisson number of a lifetime's faults by inversion.
#ifndef RS_LIFETIME_MODULE_DRAWS_H
#define RS_LIFETIME_MODULE_DRAWS_H

#include "pcg_basic.h"

#include <cstdint>

namespace lifetime {

// A 64-bit mix of x (splitmix64): seeds for independent streams.
std::uint64_t splitmix(std::uint64_t x);

// Uniform in [0, 1) with 53 random bits.
double uniform(pcg32_rng* rng);
// Uniform in (0, 1].
double uniform_open(pcg32_rng* rng);
// Uniform in 0 .. bound - 1.
int draw(pcg32_rng* rng, int bound);
std::uint64_t draw64(pcg32_rng* rng, std::uint64_t bound);

// The Poisson(rate) count whose distribution function first reaches u.
int poisson(double rate, double u);
// The same for the count conditioned on at least k0, u a share of
// P(K >= k0): the terms e^-L L^k / k! from k = k0 on until u is used up.
int poisson_at_least(double rate, int k0, double u);

// A Binomial(n, q) count drawn from the stream by libstdc++'s law (exact at
// any n, where summing its terms from 0 or 1 would underflow); 0 for n = 0
// or q <= 0, q above 1 taken as 1.
std::uint64_t binomial(std::uint64_t n, double q, pcg32_rng* rng);

}  // namespace lifetime

#endif
