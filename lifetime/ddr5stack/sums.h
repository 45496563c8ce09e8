// The DDR5 stack's per-word sums of a class of single faults beside the
// other chips' weak patterns, counted by the weight of the pattern (so
// independent of the cell-ber): chip c uniform (a fault of row or larger),
// known (a cell, a nibble), or marked; kept per layer.
#ifndef RS_LIFETIME_DDR5STACK_SUMS_H
#define RS_LIFETIME_DDR5STACK_SUMS_H

#include "ddr5stack/patterns.h"

#include "ddr5/stack.h"

#include <array>
#include <utility>
#include <vector>

namespace lifetime {

// What a covered word gives, per slot (2 * line rule + rule) and summed
// over the other chips' weak patterns: with f_h, d_h and s_h the chance
// that line h fails, is refused or is delivered wrong, the sums of
// d_0 + d_1, s_0 + s_1, f_0 f_1, d_0 f_1 + d_1 f_0 and s_0 f_1 + s_1 f_0
// (what the first failing line among many words needs).
constexpr int kWordSums = 5;
using WordSums = std::array<std::array<double, kWordSums>, 4>;

// The same per weight of the other chip's pattern (ChipPatterns::weights),
// as counts of patterns: independent of the cell-ber.
struct ClassSums {
    std::vector<WordSums> by_weight;
};

// Chip c's error in a corrupted word: uniform (a fault of mode row or
// larger), or one of these errors (weights summing to 1) as its fault and
// its own weak cells leave it past its decoder.
struct ChipCase {
    bool uniform = false;
    std::vector<std::pair<engine::ddr5::ChipError, double>> errors;
};
// (only >= 0: beside that one other chip alone, for the checks.)
ClassSums class_sums(const ChipPatterns& patterns, int chip, const ChipCase& chip_case, int only = -1);

// The kept sums of the module's layer: a fault of row or larger in chip c;
// a nibble in column i of chip c, value uniform over the 15 (word, column);
// one cell of chip c, uniform (bit). Chip c's own weak cells are none here,
// beside a fault that is not uniform.
const ClassSums& uniform_sums(const engine::ddr5::OnDie& layer, int chip);
const ClassSums& nibble_sums(const engine::ddr5::OnDie& layer, int chip, int column);
const ClassSums& cell_sums(const engine::ddr5::OnDie& layer, int chip);
// At a marking scrub: chip c marked, right (its weak cells quiet, no fault
// covering the word), beside the other chip's error.
const ClassSums& marked_sums(const engine::ddr5::OnDie& layer, int chip);

}  // namespace lifetime

#endif
