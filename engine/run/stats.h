// Interval estimates and scores for a count of n Bernoulli trials.
#ifndef RS_ENGINE_RUN_STATS_H
#define RS_ENGINE_RUN_STATS_H

#include <cstdint>

namespace engine {

struct Interval {
    double low;
    double high;
};

// The Wilson score interval at 95% for count successes in n trials (n > 0).
Interval wilson95(std::uint64_t count, std::uint64_t n);

// (count - n p) / sqrt(n p (1 - p)). With p = 0 or 1 the count is either
// exactly as expected (0) or impossible (+-infinity).
double z_score(std::uint64_t count, std::uint64_t n, double p);

}  // namespace engine

#endif
