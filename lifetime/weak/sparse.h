// The weak cells of one lifetime as the plain method draws them: sparsely,
// only where a read needs them. Each codeword independently has no weak bit,
// one, or two or more. Those with two or more are few (about L (8Np)^2 / 2
// of the module's L codewords) and are drawn at the start of service, when
// every codeword is read and only they can fail; those with one are drawn
// block by block (rows of one bank, about 32 such codewords a block) from a
// stream keyed by the lifetime and the block, so that a block read again
// holds the same weak cells.
#ifndef RS_LIFETIME_WEAK_SPARSE_H
#define RS_LIFETIME_WEAK_SPARSE_H

#include "module/module.h"
#include "x4/overlap.h"

#include "pcg_basic.h"

#include <cstdint>
#include <map>
#include <vector>

namespace lifetime {

// A weak bit of a codeword: bit b of byte i as 8 i + b.
using WeakBit = std::uint16_t;

struct WeakWord {
    int row = 0;
    int pair = 0;
    std::vector<WeakBit> bits;
};

// Where the weak cells lie: words of `bits` cells each (weak bits 0 ..
// bits - 1), `words` of them per row, in rows of banks of ranks, addressed
// as a Box (rank, bank, row, word). A stack gives its own.
struct WeakGeometry {
    double p = 0;
    int bits = 0;
    int words = 0;
    int rows = 0;
    int banks = 0;
    int ranks = 0;
    std::uint64_t total() const;
};
// The x4 stack's: a codeword's 8N bits, C/2 codewords a row. The DDR5
// stack's (ddr5stack/lines.h): an on-die word's cells in each of its 10 chips.
WeakGeometry x4_weak_geometry(const Module& m);

struct WeakCells {
    WeakGeometry geometry;
    std::uint64_t key = 0;
    double multi = 0;   // P(two or more weak bits in a codeword)
    double single = 0;  // P(exactly one | not two or more)
    int block_rows = 1;               // rows per block, a power of two
    std::vector<double> singles_cdf;  // of the number of such codewords in a block
    std::vector<double> multi_cdf;    // of a codeword's weak bits given two or more
    // By block: the codewords with two or more weak bits, once placed, and
    // the block's codewords with weak bits once drawn (those with two or
    // more first).
    std::map<std::uint64_t, std::vector<WeakWord>> placed;
    std::map<std::uint64_t, std::vector<WeakWord>> blocks;
};

// The weak cells of a lifetime keyed by key, none drawn yet.
void weak_begin(WeakCells& w, const WeakGeometry& g, std::uint64_t key);

// The start of service: the number of codewords with two or more weak bits,
// and one such codeword's weak bits, drawn from rng.
std::uint64_t draw_multi_count(const WeakCells& w, pcg32_rng* rng);
std::vector<WeakBit> draw_multi_bits(const WeakCells& w, pcg32_rng* rng);
// Places those codewords (their bits as drawn) at distinct codewords
// uniformly: needed once some rule outlives the start.
void place_multi(WeakCells& w, std::vector<std::vector<WeakBit>> bits, pcg32_rng* rng);

// The codewords of a block that hold weak cells: rows row0 .. row0 +
// block_rows - 1 of a bank.
const std::vector<WeakWord>& weak_block(WeakCells& w, int rank, int bank, int row0);
// The weak bits of the codeword at c (nullptr: none).
const std::vector<WeakBit>* weak_at(WeakCells& w, const Box& c);

struct Event;
// The codewords (on-die words) with weak cells that an event brings: in the
// arriving fault's cover, or in the ranks a scrub marks in.
std::vector<Box> weak_in_event(const Module& m, WeakCells& weak, const Event& e);

}  // namespace lifetime

#endif
