// The lines a --ber point's exact sum leaves out (docs/ddr5.md), in strata
// by how many chips are not quiet and how many of those are heavy, each
// with its exact binomial probability, and lines drawn conditioned on a
// stratum: the rest of the point is estimated by drawing them.
#ifndef RS_ENGINE_MODEL_LINE_STRATA_H
#define RS_ENGINE_MODEL_LINE_STRATA_H

#include "ddr5/stack.h"
#include "model/scenario.h"
#include "pcg_basic.h"

#include <vector>

namespace engine {

// A chip is quiet when nothing of it reaches the rank code by its weight
// alone (no flip; one flip on die, which the chip restores), light when its
// weight is a chip fault the sum covers (two flips on die; one or two
// without the layer), heavy with three flips or more.
struct Stratum {
    int chips = 0;  // not quiet
    int heavy = 0;  // of them
    // The least weight of its heavy chips: 3, but 4 for one light chip
    // beside one heavy on die (a DE chip beside three flips is summed).
    int least_heavy = 3;
    long double weight = 0;  // the probability of a line in the stratum
};

struct Strata {
    int bits = 0;        // of a chip: 136 with the layer, 128 without
    int least_light = 0;  // a light chip's least weight: 2 on die, 1 without
    long double quiet = 0;  // a chip's chance of each kind
    long double light = 0;
    long double heavy = 0;
    // The remainder: every stratum of two or more chips not quiet but the
    // two light chips the sum covers; total their weight.
    std::vector<Stratum> rest;
    long double total = 0;
    std::vector<double> rest_cdf;  // P(stratum <= i | the remainder)
    double light_single = 0;       // P(one flip | light), 0 on die
    std::vector<double> heavy_cdf;   // P(weight <= 3 + i | heavy)
    std::vector<double> heavy4_cdf;  // P(weight <= 4 + i | four or more flips)
};

// The strata of a --ber point of the ddr5 stack, from p in long double.
Strata line_strata(const Scenario& s);

// The carried permutations of the chips and of a chip's bits (any
// permutation gives uniform draws).
struct StrataDraws {
    StrataDraws();
    unsigned char chips[ddr5::kChips];
    unsigned char bits[ddr5::kWordBits];
};

// A line of stratum (chips, heavy), 1 <= chips <= 10: that many distinct
// uniform chips, the first heavy ones heavy (of least_heavy flips or more,
// 3 or 4), the others light, each with a weight drawn given its kind and a
// pattern uniform given its weight; the
// quiet chips left clean (on die a single flip is always restored). The
// chips' errors as stored, before the on-die decoder; returns the half read.
int draw_in_stratum(pcg32_rng* rng, const Strata& st, int chips, int heavy, int least_heavy, StrataDraws& d,
                    ddr5::ChipError out[ddr5::kChips]);

// A line of the remainder: its stratum drawn by weight (index to *drawn).
int draw_remainder_line(pcg32_rng* rng, const Strata& st, StrataDraws& d, ddr5::ChipError out[ddr5::kChips],
                        int* drawn = nullptr);

}  // namespace engine

#endif
