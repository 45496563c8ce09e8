// Exact outcome probabilities of a trial of any scenario, for both rules:
// from the codec's verdict on every syndrome pair (and every erasure set),
// and the Walsh-Hadamard transform of the syndrome distribution of the
// scenario's errors (method in docs/derivations.md).
#ifndef RS_ENGINE_EXACT_CODEWORD_H
#define RS_ENGINE_EXACT_CODEWORD_H

#include "model/scenario.h"
#include "model/trial.h"

#include <gmpxx.h>

#include <array>
#include <cstdint>

namespace engine {

// What the codec does with a word whose syndromes are (S0, S1).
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
    mpq_class clean;
};
using ExactPair = std::array<ExactRates, kRules>;

// The double nearest to q (GMP's own conversion truncates).
double nearest_double(const mpq_class& q);

// The exact rates of one outcome (dce, due, dme, gs, sdc, clean: 0..5).
mpq_class exact_outcome(const ExactRates& e, int outcome);

// The verdict for every syndrome pair, index S0 * 256 + S1, found by running
// correct_errors_erasures without erasures on a zero word of length bytes
// with synBytes set. Initialises the codec and overwrites its state.
std::array<Verdict, 65536> verdict_table(int length);

// The exact rates of a scenario, computed on first use and kept; overwrites
// the codec state. The work shared by scenarios of one length (the verdicts,
// and with one erasure the verdicts for every erased byte) is done once; with
// one erasure it runs on at most jobs worker processes (run/pool.h, whose
// RunError and Interrupted it throws), and the rates are the same for any
// jobs.
const ExactPair& exact_rates(const Scenario& s, unsigned jobs);

// The Krawtchouk value K_k(x; n) = sum_j (-1)^j C(x, j) C(n - x, k - j), for
// x = 0..n: the transform behind k random bit errors among n bits.
std::vector<mpz_class> krawtchouk(int n, int k);

}  // namespace engine

#endif
