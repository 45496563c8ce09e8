// The trials of a scenario on the generic codec (codes/parity_codec.h): beyond two
// parity bytes, or with --correct, where the strict rule is scored beside
// as-built and bounded.
#ifndef RS_ENGINE_MODEL_PARITY_TRIAL_H
#define RS_ENGINE_MODEL_PARITY_TRIAL_H

#include "model/scenario.h"
#include "model/trial.h"

#include <cstdint>

namespace engine {

// As run_chunk, for a scenario with s.generic(): per trial the message bytes
// (four to a PCG32 output), the codeword, inject, the syndromes and one
// decode, scored under all three rules. The draws are run_chunk's, so at two
// parity bytes the as-built and bounded counts are those of the
// experiment's codec.
PointCounts run_parity_chunk(std::uint64_t seed, const Scenario& s, std::uint64_t chunk, std::uint64_t trials);

}  // namespace engine

#endif
