// Two faulty chips meeting in one on-die word of the DDR5 stack: the exact
// law of what the word's two lines give under each rule and line rule, over
// every value the two faults can put there, through the chips' on-die
// decoders and the rank code. The lifetime sum over two faults
// (estimate/two_chips.h) is built from it.
#ifndef RS_LIFETIME_DDR5STACK_PAIRS_H
#define RS_LIFETIME_DDR5STACK_PAIRS_H

#include "module/module.h"
#include "x4/decide.h"

#include <array>
#include <vector>

namespace lifetime {

// A line's outcome: restored, refused (DUE), delivered wrong (SDC).
enum LineClass { line_restored = 0, line_due = 1, line_sdc = 2 };
constexpr int kLineClasses = 3;
constexpr int kSlots = 4;  // 2 * line rule + rule, as the outputs' rules

// Per slot, the joint law of the word's two lines: entry 3 * o0 + o1 is
// P(half 0 gives o0 and half 1 gives o1).
using HalvesLaw = std::array<std::array<double, kLineClasses * kLineClasses>, kSlots>;

// The word's law with chip i holding fault a's component and chip j != i
// holding fault b's (components as component(m, f) gives them: a cell, a
// nonzero nibble in a column, kWhole), no chip marked, nothing else wrong.
// A cell or a nibble is enumerated (1 or 15 values) through the module's
// on-die decoder; a whole chip's decoded data are uniform over 2^128 (its
// error over the 136 cells is uniform and H's check part is invertible), so
// each of its bytes is an independent uniform byte. Kept per module layer.
HalvesLaw two_chips_in_word(const Module& m, Component a, int i, Component b, int j);
// The same at every ordered pair of chips (i, j), index i * 10 + j: the law
// is everywhere + at[i * 10 + j], at[] holding each pair's own part where
// own[] says so (the values whose bytes never share a codeword give the
// same lines wherever the chips are).
struct PairLaws {
    HalvesLaw everywhere{};
    std::vector<HalvesLaw> at;
    std::vector<bool> own;
};
// Into all, whose storage it reuses.
void two_chips_at_every_pair(const Module& m, Component a, Component b, PairLaws& all);

// Whether the argument above holds for the module's layer: without it, or
// with a matrix whose 8 check columns are independent.
bool whole_chip_uniform(const Module& m);

}  // namespace lifetime

#endif
