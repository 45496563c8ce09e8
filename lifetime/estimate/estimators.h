// The estimators: from the sums of a method's samples, the probability of
// a DUE and of an SDC by every year with its 95% interval, and the share of
// failures by pair of modes. For the fast method, P(K = 2) times the exact
// sum over lifetimes of two faults (analytic.h) plus P(K >= 3) times the
// mean of the sampled lifetimes, with a normal interval; for the plain
// method, the share of failed lifetimes with a Wilson interval.
#ifndef RS_LIFETIME_ESTIMATE_ESTIMATORS_H
#define RS_LIFETIME_ESTIMATE_ESTIMATORS_H

#include "estimate/samplers.h"
#include "history/sums.h"
#include "module/module.h"

namespace lifetime {

struct Estimate {
    double p = 0;
    double low = 0;
    double high = 0;
};

// The estimate of (rule, year, outcome) from sums of samples of method; for
// the fast method, with the exact sum over lifetimes of two faults.
Estimate estimate(const Module& m, Method method, const Sums& s, int rule, int year, int outcome);
// The share of a rule's failures by the last year that came from a pair of
// modes (pair_index of the larger and the smaller).
double share(const Module& m, Method method, const Sums& s, int rule, int pair);
// With weak cells: the share of a rule's failures by the last year by what
// covers the failing codeword (Cause).
double cause_share(const Module& m, Method method, const Sums& s, int rule, int cause);

}  // namespace lifetime

#endif
