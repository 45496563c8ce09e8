// The law of a lifetime's number of faults K (Poisson, mean the module's
// rate times its hours) as the estimators weigh it: P(K >= k), P(K = 2),
// and from which K on the fast method samples lifetimes rather than sums
// them exactly.
#ifndef RS_LIFETIME_ESTIMATE_FAULT_COUNT_H
#define RS_LIFETIME_ESTIMATE_FAULT_COUNT_H

#include "module/module.h"

namespace lifetime {

// P(K >= k0) for the module's number of faults K.
double at_least(const Module& m, int k0);
double two_or_more(const Module& m);
double exactly_two(const Module& m);
// The fast method draws lifetimes with at least this many faults (3 where
// those with two are summed exactly), each standing for P(K >= that).
int sampled_from(const Module& m);
double sampled_weight(const Module& m);

}  // namespace lifetime

#endif
