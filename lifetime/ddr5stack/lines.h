// Lifetimes on the DDR5 stack: the lines of an event read in a uniform order,
// each decided through the stack's own steps (each chip's on-die decoder,
// then the rank code's eight codewords), until every rule and line rule has
// met one it does not restore; the start of service with weak cells.
#ifndef RS_LIFETIME_DDR5STACK_LINES_H
#define RS_LIFETIME_DDR5STACK_LINES_H

#include "ddr5stack/start.h"
#include "history/events.h"
#include "history/sums.h"
#include "module/module.h"
#include "weak/sparse.h"

#include "ddr5/stack.h"
#include "pcg_basic.h"

#include <cstdint>
#include <vector>

namespace lifetime {

// One lifetime's events on the DDR5 stack (their states kept): in each
// event its lines come in a uniform order, each decided by the stack, until
// every slot still alive has met one it does not restore. The values come
// from key, so that a word read again holds the same ones: values drawn
// afresh at each event fail about 1.5 % fewer lifetimes at --fit-scale 100.
// With weak cells (weak not null; events every_event's) the start of
// service is read first, and each event also reads the words it brings that
// hold weak cells.
void ddr5_lifetime(const Module& m, const std::vector<Event>& events, std::uint64_t key, pcg32_rng* rng, Sample& x,
                   WeakCells* weak = nullptr);

// Where the DDR5 stack's weak cells lie: an on-die word's cells in each of
// its 10 chips (cell j of chip c as weak bit c * chip_bits + j), C/32 words
// a row.
WeakGeometry ddr5_weak_geometry(const Module& m);

// A line of the start of service (year 1, no fault) from the chips' errors
// after their decoders: the slots alive that it fails end.
void read_start_line(const Module& m, const engine::ddr5::ChipError chips[engine::ddr5::kChips], int half,
                     unsigned& alive, Sample& x);

// One lifetime of these faults (ids set) on the DDR5 stack, its values and
// reading orders drawn from seed, as ddr5_lifetime gives it.
Sample ddr5_sample(const Module& m, const std::vector<Fault>& faults, std::uint64_t seed);

}  // namespace lifetime

#endif
