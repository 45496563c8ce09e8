// Exact outcome probabilities of a trial with k random byte errors, for both
// rules, from the codec's verdict on every syndrome pair and the exact
// distribution of the syndromes of k errors (method in docs/derivations.md).
#ifndef RS_SWEEP_EXACT_H
#define RS_SWEEP_EXACT_H

#include "plan.h"
#include "trial.h"

#include <gmpxx.h>

#include <array>
#include <cstdint>

namespace sweep {

// What the codec does with a word whose syndromes are (S0, S1), no erasures.
enum class Verdict : std::uint8_t {
    undetected,    // both zero
    refused,       // correct_errors_erasures returned 0
    consistent,    // accepted, and the corrected word has zero syndromes
    inconsistent,  // accepted, but the corrected word still has nonzero syndromes
};
constexpr int kVerdicts = 4;

struct ExactRates {
    mpq_class dce;
    mpq_class due;
    mpq_class dme;
    mpq_class gs;
};

// exact[k][rule] for k = 1..18 (index 0 unused).
using ExactTable = std::array<std::array<ExactRates, kRules>, kMaxErrors + 1>;

// The verdict for every syndrome pair, index S0 * 256 + S1, found by running
// correct_errors_erasures on an 18-byte word with synBytes set. Initialises
// the codec and overwrites its state.
std::array<Verdict, 65536> verdict_table();

// All of it, computed on first use (about 0.1 s); overwrites the codec state.
const ExactTable& exact_rates();

}  // namespace sweep

#endif
