// The exact rates of a scenario on the generic codec (Scenario::generic),
// rule by rule, where they are known: strict under byte errors from the MDS
// weight distribution (exact/mds.h); as-built and bounded at two parity bytes as
// for the experiment's codec (exact/codeword.h), and under byte errors at three or
// four parity bytes with at most one marked byte from the census (exact/census.h).
// Every other rate is left to the trials.
#ifndef RS_ENGINE_EXACT_PARITY_H
#define RS_ENGINE_EXACT_PARITY_H

#include "exact/codeword.h"
#include "model/scenario.h"
#include "model/trial.h"

#include <array>
#include <optional>

namespace engine {

using ParityRates = std::array<std::optional<ExactRates>, kMaxRules>;

// Whether the rule's rate of the scenario is exact (without computing it).
bool parity_rate_is_exact(const Scenario& s, int rule);

// The rates, computed on first use and kept; the census runs on up to jobs
// threads and the exact rates at two parity bytes on up to jobs processes
// (exact/codeword.h, whose errors it throws).
const ParityRates& parity_exact_rates(const Scenario& s, unsigned jobs);

}  // namespace engine

#endif
