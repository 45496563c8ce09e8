// Lifetimes on the DDR5 stack: the lines of an event read in a uniform order,
// each decided through the stack's own steps (each chip's on-die decoder,
// then the rank code's eight codewords), until every rule and line rule has
// met one it does not restore; the start of service with weak cells.
#ifndef RS_LIFETIME_DDR5STACK_LINES_H
#define RS_LIFETIME_DDR5STACK_LINES_H

#include "history/events.h"
#include "history/sums.h"
#include "module/module.h"
#include "weak/sparse.h"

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

// The start of service of a lifetime without faults, on the fast method.
// Only a word in which two or more chips hold enough weak cells to keep an
// error past their on-die decoders (two, or one without the layer) can fail
// a line: such a word is "able". able_start is the chance that a lifetime
// has at least one; able_lifetime draws the start of service given that
// (the number of able words, their weak cells given able, the lines read in
// a uniform order), so that a lifetime of no fault is sampled with the
// weight able_start rather than whole.
double able_word(const Module& m);
double able_start(const Module& m);
void able_lifetime(const Module& m, pcg32_rng* rng, Sample& x);

// One lifetime of these faults (ids set) on the DDR5 stack, its values and
// reading orders drawn from seed, as ddr5_lifetime gives it.
Sample ddr5_sample(const Module& m, const std::vector<Fault>& faults, std::uint64_t seed);

}  // namespace lifetime

#endif
