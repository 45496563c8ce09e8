// The on-die decoding that both halves of the DDR5 stack's lifetimes use
// (words.cpp, lines.cpp): a matrix's decoder, and a word read through it.
// Not for use outside ddr5stack/.
#ifndef RS_LIFETIME_DDR5STACK_ON_DIE_H
#define RS_LIFETIME_DDR5STACK_ON_DIE_H

#include "module/module.h"
#include "weak/sparse.h"
#include "x4/overlap.h"

#include "ddr5/stack.h"

#include <cstdint>
#include <vector>

namespace lifetime {

// The decoder of the module's matrix, built once per matrix and thread.
const engine::ddr5::Decoder& decoder(const engine::ddr5::Columns& h);

// The chips' errors of the word at w: the faults covering it (those that
// corrupt it, counted in covering) and its weak cells (weak may be null),
// XORed before the on-die decoders.
void read_word(const Module& m, const std::vector<Fault>& present, const std::vector<Box>& boxes, const Box& w,
               std::uint64_t key, WeakCells* weak, engine::ddr5::ChipError chips[engine::ddr5::kChips], int& covering);

}  // namespace lifetime

#endif
