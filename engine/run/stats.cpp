#include "run/stats.h"

#include <cmath>
#include <limits>

namespace engine {

namespace {

constexpr double kZ95 = 1.959963984540054;  // the 97.5% quantile of the normal distribution

}  // namespace

Interval wilson95(std::uint64_t count, std::uint64_t n)
{
    const auto nn = static_cast<double>(n);
    const double p = static_cast<double>(count) / nn;
    const double z2 = kZ95 * kZ95;
    const double denom = 1.0 + z2 / nn;
    const double centre = (p + z2 / (2.0 * nn)) / denom;
    const double half = kZ95 * std::sqrt(p * (1.0 - p) / nn + z2 / (4.0 * nn * nn)) / denom;
    // At count 0 or n one bound is exactly 0 or 1; rounding must not cross it.
    return {count == 0 ? 0.0 : std::fmax(0.0, centre - half), count == n ? 1.0 : std::fmin(1.0, centre + half)};
}

double z_score(std::uint64_t count, std::uint64_t n, double p)
{
    const auto nn = static_cast<double>(n);
    const double diff = static_cast<double>(count) - nn * p;
    const double var = nn * p * (1.0 - p);
    if (var <= 0.0) {
        if (diff == 0.0) {
            return 0.0;
        }
        return diff > 0 ? std::numeric_limits<double>::infinity()
                        : -std::numeric_limits<double>::infinity();
    }
    return diff / std::sqrt(var);
}

}  // namespace engine
