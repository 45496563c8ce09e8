// The estimators of the fast and plain methods (estimators.h).
#include "estimate/estimators.h"

#include "ddr5stack/classes.h"
#include "estimate/analytic.h"
#include "estimate/fault_count.h"
#include "run/stats.h"
#include "weak/terms.h"

#include <algorithm>
#include <cmath>

namespace lifetime {

namespace {

constexpr double kZ95 = 1.959963984540054;
// -ln(0.025): with no sample showing an outcome, its probability per sample
// is below this over the number of samples at 95%.
constexpr double kNoneSeen = 3.6888794541139363;

}  // namespace

Estimate estimate(const Module& m, Method method, const Sums& s, int rule, int year, int outcome)
{
    const std::size_t i = s.at(rule, year, outcome);
    Estimate e;
    if (s.samples == 0) {
        e.high = 1;
        return e;
    }
    const auto n = static_cast<double>(s.samples);
    const double sum = to_double(s.sum[i]);
    if (method == Method::plain) {
        const auto count = static_cast<std::uint64_t>(s.sum[i] >> kFixedBits);
        const engine::Interval w = engine::wilson95(count, s.samples);
        e.p = sum / n;
        e.low = w.low;
        e.high = w.high;
        return e;
    }
    const double weight = sampled_weight(m);
    const double mean = sum / n;
    const double var = s.samples > 1 ? std::max(0.0, (to_double(s.sumsq[i]) - n * mean * mean) / (n - 1)) : 1.0;
    const double half = kZ95 * weight * std::sqrt(var / n);
    const bool ddr5_sum = ddr5_one_fault_summed(m);
    const double exact = m.weak() && !m.ddr5 ? weak_exact(m).p[i]
                         : ddr5_sum          ? ddr5_weak_exact(m).exact.p[i]
                         : two_faults_exact(m) ? exactly_two(m) * two_faults(m).p[i]
                                               : 0.0;
    // What a sum leaves out can only add to it: its bound widens the upper end.
    const double rest = ddr5_sum ? ddr5_weak_exact(m).rest[static_cast<std::size_t>(rule * m.years + year - 1)] : 0.0;
    e.p = exact + weight * mean;
    e.low = std::max(exact, e.p - half);
    // The normal interval says nothing where only a handful of samples saw
    // the outcome: its upper end is never below what seeing it in none
    // would allow.
    e.high = std::min(1.0, std::max(e.p + half, exact + weight * kNoneSeen / n) + rest);
    return e;
}

double share(const Module& m, Method method, const Sums& s, int rule, int pair)
{
    const bool exact = method == Method::fast && two_faults_exact(m);
    const double n = std::max(1.0, static_cast<double>(s.samples));
    const double weight = method == Method::fast ? sampled_weight(m) : 1.0;
    auto mass = [&](int p) {
        const std::size_t i = static_cast<std::size_t>(rule * kPairs + p);
        return weight * to_double(s.pairs[i]) / n + (exact ? exactly_two(m) * two_faults(m).pairs[i] : 0.0);
    };
    double total = 0;
    for (int p = 0; p < kPairs; p++) {
        total += mass(p);
    }
    return total == 0 ? 0.0 : mass(pair) / total;
}

double cause_share(const Module& m, Method method, const Sums& s, int rule, int cause)
{
    const bool fast = method == Method::fast;
    const double n = std::max(1.0, static_cast<double>(s.samples));
    const double weight = fast ? sampled_weight(m) : 1.0;
    auto mass = [&](int c) {
        const auto i = static_cast<std::size_t>(rule * kCauses + c);
        const double exact = !fast || !m.weak()        ? 0.0
                             : !m.ddr5                 ? weak_exact(m).causes[i]
                             : ddr5_one_fault_summed(m) ? ddr5_weak_exact(m).exact.causes[i]
                                                        : 0.0;
        return weight * to_double(s.causes[i]) / n + exact;
    };
    double total = 0;
    for (int c = 0; c < kCauses; c++) {
        total += mass(c);
    }
    return total == 0 ? 0.0 : mass(cause) / total;
}

}  // namespace lifetime
