// Exact line outcome probabilities of the DDR5 stack under chip faults, as
// fractions, for both rules and line rules (method in docs/ddr5.md).
#ifndef RS_ENGINE_EXACT_LINE_H
#define RS_ENGINE_EXACT_LINE_H

#include "ddr5/stack.h"
#include "model/scenario.h"

#include <gmpxx.h>

#include <array>
#include <optional>
#include <utility>
#include <vector>

namespace engine {

// [line rule][rule][clean, dce, due, sdc].
using LineRates = std::array<std::array<std::array<mpq_class, ddr5::kLineOutcomes>, 2>, ddr5::kLineRules>;

// Whether the exact method covers scenario s (stack ddr5): chip faults with
// at most one chip whose error survives to the line as a fixed pattern (a DE
// chip, or an SE chip without the layer), any number of CK chips and of SE
// chips on die, and a matrix whose check columns are independent; or two
// such chips beside SE chips on die and no CK chip.
bool line_exact_covers(const Scenario& s);

// The exact rates of s, computed on first use and kept; nullopt where
// line_exact_covers is false. Overwrites the codec state.
const std::optional<LineRates>& line_exact_rates(const Scenario& s);

// A --ber point (docs/ddr5.md): sum holds each outcome's probability over
// the lines with at most one chip whose error survives the on-die decoder
// (one chip's error alone is always corrected), those with two such chips
// of two flips at most, and on die a chip of two flips beside one of three;
// the rest can only add, up to rest (rest_failing, kept for its readers, is
// the same: every line left out has two or more chips in error). exact:
// rest is below 1 % of every due and sdc rate of sum, and the point reports
// sum; else the rest is drawn by strata (model/line_strata.h).
struct BerRates {
    LineRates sum;
    mpq_class rest;
    mpq_class rest_failing;
    bool exact = false;
};

// On die: the rates of a DE chip beside a chip of three flips, each at
// every ordered placement (a term of a --ber point's sum); computed once per
// matrix and kept.
const LineRates& line_de_beside_three_rates(const Scenario& s);

// For a chip alone in its line, per weight w (0..bits), how many of its
// C(bits, w) patterns leave the line clean, summed over both halves.
std::vector<mpz_class> line_clean_alone_counts(const Scenario& s);

// The bounded rates of a --ber point of the ddr5 stack, computed on first
// use and kept; nullopt for other points. Overwrites the codec state.
const std::optional<BerRates>& line_ber_rates(const Scenario& s);
std::optional<BerRates> compute_line_ber_rates(const Scenario& s);

// A --ber point of the ddr5 stack that is not exact: its trials are lines
// of the remainder, drawn by strata, and its rates the sum plus their
// estimate.
bool line_stratified(const Scenario& s);
// Sets draw_rest of every point where line_stratified holds; the exact
// rates are computed on the way, and kept.
void mark_line_rest(std::vector<Scenario>& points);

// The bound an outcome (0 clean .. 3 sdc) of a --ber point is known to.
const mpq_class& ber_bound(const BerRates& r, int outcome);

// The same, computed afresh every call (for measuring it).
std::optional<LineRates> compute_line_exact_rates(const Scenario& s);

// The rates of lines with two fixed chips and nothing else wrong: the first
// at d1 holding one of first (its error after the on-die decoder), the
// second at d2 one of second, every pattern and placement (d1, d2) equally
// likely, both halves.
LineRates two_fixed_chip_rates(const std::vector<ddr5::ChipError>& first, const std::vector<ddr5::ChipError>& second,
                               const std::vector<std::pair<int, int>>& placements);

// The factors of one codeword in the line's products (docs/ddr5.md) as
// probabilities: CK chips ck, the fixed chip (-1 for none) with byte v.
// enumerate runs every value of the CK bytes through the codec instead of
// the method's count over syndromes (which it checks, for up to two).
std::vector<mpq_class> codeword_factors(const std::vector<int>& ck, int fixed, int v, bool enumerate);

}  // namespace engine

#endif
