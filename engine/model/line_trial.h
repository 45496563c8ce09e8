// The trials of the DDR5 stack: one 64-byte line each, its chips' faults
// drawn, decoded on die and by the rank's RS(10,8), scored under both rules
// and both line rules.
#ifndef RS_ENGINE_MODEL_LINE_TRIAL_H
#define RS_ENGINE_MODEL_LINE_TRIAL_H

#include "ddr5/stack.h"
#include "pcg_basic.h"
#include "model/scenario.h"
#include "model/trial.h"

#include <cstdint>

namespace engine {

// One line's chip errors as they are stored (before the on-die decoder) and
// the half it reads, drawn for scenario s (stack ddr5) from rng. order holds a
// permutation of the chips, carried from line to line.
int draw_line(pcg32_rng* rng, const Scenario& s, unsigned char order[ddr5::kChips], ddr5::ChipError chips[ddr5::kChips]);

// Runs trials lines of scenario s (stack ddr5) on the chunk's generator.
// initialize_ecc must have run.
PointCounts run_line_chunk(std::uint64_t seed, const Scenario& s, std::uint64_t chunk, std::uint64_t trials);

}  // namespace engine

#endif
