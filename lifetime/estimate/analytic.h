// Lifetimes with exactly two faults, summed exactly rather than sampled:
// every pair of kinds and modes, every relation of their ranks and
// placements that changes what they cover together, and the two orders of
// their times relative to the scrubs, each with its probability. What the
// fast method samples is then only the lifetimes with three or more faults.
#ifndef RS_LIFETIME_ESTIMATE_ANALYTIC_H
#define RS_LIFETIME_ESTIMATE_ANALYTIC_H

#include "module/module.h"
#include "x4/overlap.h"

#include <vector>

namespace lifetime {

// Up to this many devices per rank the sum runs over every pair of
// positions; beyond it the fast method samples lifetimes with two faults too.
constexpr int kAnalyticDevices = 40;
bool two_faults_exact(const Module& m);

struct TwoFaults {
    int years = 0;
    std::vector<double> p;      // [rule][year - 1][outcome]: P(outcome by year | K = 2)
    std::vector<double> pairs;  // [rule][pair]: P(failure by the last year from the pair | K = 2)
};

// Computed on first use for a module and kept; overwrites the codec state.
const TwoFaults& two_faults(const Module& m);

// The times of the two faults, t1 < t2, relative to the scrubs: in one
// scrub interval, or in different ones. The events come at t2 or at the
// scrub after it (s2). two_fault_time_weight is P(class, the role's time
// <= y hours) for t1 < t2 drawn as the two order statistics of uniform
// times in [0, T].
enum TimeClass { same_interval = 0, different_intervals = 1 };
enum Role { at_second = 0, at_scrub = 1 };
double two_fault_time_weight(const Module& m, int cls, int role, double y);

// The pairs of mode and kind of two faults (a the earlier), each with its
// share of all pairs, rate(a) rate(b) / total^2; those of share 0 left out.
struct KindPair {
    Fault a;
    Fault b;
    double weight = 0;
};
std::vector<KindPair> kind_pairs(const Module& m);

// One axis on which both faults of a pair name a value: the same one (with
// weight 1/size) or another; where not both name one, a single choice.
struct AxisChoice {
    int value;
    double weight;
};
std::vector<AxisChoice> same_or_not(bool both, int size);

}  // namespace lifetime

#endif
