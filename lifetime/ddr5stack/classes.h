// The DDR5 stack's lifetimes of one fault beside weak cells, summed: per
// class of single faults (mode, chip, column of a nibble) the outcome of a
// word it corrupts given that the word passed the start of service, from
// the other chips' weak patterns enumerated by weight (counts done once per
// matrix, each cell-ber a few multiplications), with a bound on what the
// enumeration leaves out; the one-fault term they give, and how the fast
// method weighs it.
#ifndef RS_LIFETIME_DDR5STACK_CLASSES_H
#define RS_LIFETIME_DDR5STACK_CLASSES_H

#include "ddr5stack/patterns.h"
#include "ddr5stack/sums.h"
#include "history/sums.h"
#include "module/module.h"
#include "weak/terms.h"

#include <array>
#include <vector>

namespace lifetime {

// The per-word figures of a class at the module's cell-ber: per slot the
// sums above as expectations, and the chance of what the enumeration left
// out (the rest: a word where a chip other than c leaves an error and the
// case is not enumerated), which can only add to a word's failure.
struct WordOdds {
    WordSums sums{};
    double rest = 0;
    double prefactor = 0;  // the other eight chips quiet, and c as the case needs
};
WordOdds word_odds(const ChipPatterns& patterns, double p, const ClassSums& s, bool uniform);

// P(first failing line among n words is refused), P(... delivered wrong),
// each word corrupted with x, from its sums: exact over the uniform order.
std::array<double, 2> first_failing(const std::array<double, kWordSums>& w, double x, double n);

// The classes of single faults with their per-word outcomes (FaultClass as
// the x4 stack's, with marking the word at the marking scrub), at the point
// of the enumeration (high: per_word the failure with its rest added, and
// divided by the chance a word passes the start, at least 1 - able_word).
std::vector<FaultClass> ddr5_fault_classes(const Module& m, bool high = false);

// Per slot an upper bound on the mark term (mark_term over the classes):
// the arrival with the fewest failures, the scrub with the most, and the
// covered words that came through their arrival failing at the scrub where
// the other chip is wrong.
Outcomes ddr5_mark_high(const Module& m);

// Whether the fast method sums the lifetimes of one fault beside weak cells
// on the DDR5 stack.
bool ddr5_one_fault_summed(const Module& m);

// The summed part (p by rule, year and outcome; causes; rest, an upper bound
// per rule and year on what the sum leaves out). The start of service is
// drawn (lines.h, able_lifetime): the lifetimes of one fault without an able
// word, P(K = 1)(1 - able_start), are summed here; those with one are drawn
// with the start and take the fault's term where they survive it
// (one_fault_after_start).
struct Ddr5WeakExact {
    WeakExact exact;
    std::vector<double> rest;  // [rule][year - 1]
    Outcomes one{};            // the one-fault term per slot, given the start survived
    Outcomes marked{};         // with marking, the mark term per slot, given the same
    std::vector<double> mark_years;  // the share of the marking scrubs in each year
};
const Ddr5WeakExact& ddr5_weak_exact(const Module& m);

// How the start of service weighs the lifetimes of no fault and of one, in
// one place, so that a start summed in closed form slots in: the summed
// one-fault term's weight (P(K = 1) times the chance its start is survived
// without being drawn: 1 - able_start), the drawn starts' weight (P(K = 0)
// and P(K = 1) times able_start) and the share of those that have a fault.
// With the start's term S summed exactly, these become P(K = 1)(1 - S), 0
// and 0.
struct StartWeights {
    double summed = 0;
    double drawn = 0;
    double with_one = 0;
};
StartWeights ddr5_start_weights(const Module& m);

// A drawn start of service standing for lifetimes of no fault and of one
// (share: P(K = 1) over the two): each slot the start left alive takes
// share times the fault's term, its arrival uniform over the years.
void one_fault_after_start(const Module& m, double share, Sample& x);

}  // namespace lifetime

#endif
