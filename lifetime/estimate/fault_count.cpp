// The law of a lifetime's number of faults (fault_count.h).
#include "estimate/fault_count.h"

#include "ddr5stack/classes.h"
#include "ddr5stack/lines.h"
#include "estimate/analytic.h"
#include "weak/terms.h"

#include <cmath>

namespace lifetime {

double at_least(const Module& m, int k0)
{
    const double rate = module_rate(m) * m.hours();
    if (rate > 1) {
        double below = 0;
        double term = std::exp(-rate);
        for (int k = 0; k < k0; k++) {
            below += term;
            term *= rate / (k + 1);
        }
        return 1.0 - below;
    }
    // Summed from its terms: 1 - P(K < k0) loses digits for small L.
    double term = 1;
    for (int k = 1; k <= k0; k++) {
        term *= rate / k;
    }
    double sum = 0;
    for (int k = k0 + 1; term > sum * 1e-18 && k < 200; k++) {
        sum += term;
        term *= rate / k;
    }
    return std::exp(-rate) * sum;
}

double two_or_more(const Module& m)
{
    return at_least(m, 2);
}

double exactly_two(const Module& m)
{
    const double rate = module_rate(m) * m.hours();
    return std::exp(-rate) * rate * rate / 2;
}

int sampled_from(const Module& m)
{
    if (m.weak()) {
        // On the DDR5 stack lifetimes of two or more faults are drawn (of one
        // too with marking), and of fewer only where weak cells can fail the
        // start (ddr5stack/lines.h); lifetimes of one fault are summed
        // (ddr5stack/classes.h).
        return m.ddr5 ? (ddr5_one_fault_summed(m) ? 2 : 1) : weak_sampled_from(m);
    }
    return two_faults_exact(m) ? 3 : 2;
}

double sampled_weight(const Module& m)
{
    if (m.ddr5 && m.weak()) {
        return at_least(m, sampled_from(m)) + ddr5_start_weights(m).drawn;
    }
    return at_least(m, sampled_from(m));
}

}  // namespace lifetime
