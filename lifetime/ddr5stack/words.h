// What faults put into the on-die words they cover on the DDR5 stack, a
// word's chips after their on-die decoders, and the patterns whose lines are
// restored whatever the values.
#ifndef RS_LIFETIME_DDR5STACK_WORDS_H
#define RS_LIFETIME_DDR5STACK_WORDS_H

#include "module/module.h"
#include "x4/overlap.h"

#include "ddr5/stack.h"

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

}  // namespace lifetime

#endif
