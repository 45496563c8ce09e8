// Lifetimes on the DDR5 stack: what faults put into the on-die words they
// cover, the lines of a word decided through the stack's own steps (each
// chip's on-die decoder, then the rank code's eight codewords), and the
// lines of an event read in a uniform order until every rule and line rule
// has met one it does not restore.
#ifndef RS_LIFETIME_DDR5_LINES_H
#define RS_LIFETIME_DDR5_LINES_H

#include "ddr5_start.h"
#include "events.h"
#include "module.h"
#include "sums.h"
#include "weak_plain.h"

#include "ddr5/stack.h"
#include "pcg_basic.h"

#include <array>
#include <cstdint>
#include <vector>

namespace lifetime {

// A word's address as one number, for the streams its values come from.
std::uint64_t word_address(const Box& w);

// What fault f puts into the on-die word at w of its chip: its cell, a
// nonzero 4-bit value in its column (DQ d of column 32w + i is bit 4i + d),
// or every cell of the word (136, or the 128 data cells without the layer)
// flipping with probability 1/2. The value is drawn from a stream keyed by
// key, the fault and the word, so that a word read again holds it again.
engine::ddr5::ChipError fault_error(const Module& m, const Fault& f, const Box& w, std::uint64_t key);

// Whether fault f corrupts the word at w it covers: always below mode row,
// else with the fault density, once per fault and word (keyed as its values).
bool corrupts_word(const Module& m, const Fault& f, const Box& w, std::uint64_t key);

// The ten chips' errors in the word at w after their on-die decoders (as
// they are without the layer): every present fault covering w XORed into
// its chip, with the values of key.
void word_errors(const Module& m, const std::vector<Fault>& present, const std::vector<Box>& boxes, const Box& w,
                 std::uint64_t key, engine::ddr5::ChipError chips[engine::ddr5::kChips]);

// The chips of rank at marked in state s, as decide_line takes them.
unsigned marked_chips(const Module& m, const State& s, int rank);

// Per half of a cell's words, the slots (bit 2 * line rule + rule) that
// restore every line of it whatever the values: no codeword holds a byte
// that can be wrong beside another such byte or a marked chip, and under
// one-chip at most one unmarked chip can be wrong in the line. Computed
// from the pattern's components, every value of its 4-bit ones run through
// the on-die decoder.
std::array<unsigned, engine::ddr5::kHalves> sure_slots(const Module& m, const std::vector<std::uint8_t>& key);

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

// The on-die decoder of the module's layer run on a chip's error (nothing
// without the layer).
void decode_on_die(const Module& m, engine::ddr5::ChipError& e);

// A line of the start of service (year 1, no fault) from the chips' errors
// after their decoders: the slots alive that it fails end.
void read_start_line(const Module& m, const engine::ddr5::ChipError chips[engine::ddr5::kChips], int half,
                     unsigned& alive, Sample& x);

// One lifetime of these faults (ids set) on the DDR5 stack, its values and
// reading orders drawn from seed, as ddr5_lifetime gives it.
Sample ddr5_sample(const Module& m, const std::vector<Fault>& faults, std::uint64_t seed);

}  // namespace lifetime

#endif
