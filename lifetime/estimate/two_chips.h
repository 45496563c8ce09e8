// Lifetimes of exactly two faults on the DDR5 stack without weak cells,
// summed exactly as analytic.h sums them on the x4 stack: every pair of
// kinds and modes, every relation of their ranks and on-die words, the
// faults' cells and columns, and the two orders of their times relative to
// the scrubs; per word the law of its two lines from ddr5stack/pairs.h,
// averaged over the chips' positions outside the chance that some word of
// the event fails.
#ifndef RS_LIFETIME_ESTIMATE_TWO_CHIPS_H
#define RS_LIFETIME_ESTIMATE_TWO_CHIPS_H

#include "estimate/analytic.h"
#include "module/module.h"

#include <array>

namespace lifetime {

// Whether the sum covers the module: the DDR5 stack without weak cells or
// marking (a fault density is summed too), and a layer under which a whole
// chip's decoded data are uniform.
bool ddr5_two_faults_exact(const Module& m);
TwoFaults ddr5_two_faults(const Module& m);

// One event of n words alike, each with the joint law j of its two lines
// (entry 3 * o0 + o1, as pairs.h), read in a uniform order over its 2n
// lines: P(the first failing line is a DUE), and an SDC.
std::array<double, 2> first_failing_line(const std::array<double, 9>& j, double n);

}  // namespace lifetime

#endif
